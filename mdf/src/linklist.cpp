/*
 * Storage rules of the block link list. data_ points either at room lent by the owning block or at
 * a heap array the list owns, and on_heap_ decides whether the destructor and reserve free it.
 */
#include "linklist.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mdf::detail {

LinkList::~LinkList() {
  if (on_heap_ != 0) delete[] data_;
}

LinkList& LinkList::operator=(std::initializer_list<int64_t> links) { return Assign(links.begin(), links.size()); }

LinkList& LinkList::operator=(const std::vector<int64_t>& links) { return Assign(links.data(), links.size()); }

LinkList& LinkList::Assign(const int64_t* links, size_t count) {
  // Clearing first means reserve copies no old links into a grown array.
  clear();
  reserve(count);
  if (count > 0) std::copy(links, links + count, data_);
  size_ = static_cast<uint32_t>(count);
  return *this;
}

void LinkList::Lend(int64_t* room, size_t count) noexcept {
  // Refused when links are already held or heap storage exists, so no data or ownership is lost.
  if (on_heap_ != 0 || size_ != 0 || count > kMaxSize) return;
  data_ = room;
  capacity_ = static_cast<uint32_t>(count);
}

void LinkList::reserve(size_t count) {
  if (count <= capacity_) return;
  if (count > kMaxSize) throw std::length_error("Too many links for one block");
  auto grown = std::make_unique<int64_t[]>(count);
  std::copy(begin(), end(), grown.get());
  // Lent room is left to its owner; only an array the list owns is freed.
  if (on_heap_ != 0) delete[] data_;
  data_ = grown.release();
  capacity_ = static_cast<uint32_t>(count);
  on_heap_ = 1;
}

void LinkList::resize(size_t count, int64_t value) {
  reserve(count);
  if (count > size_) std::fill(data_ + size_, data_ + count, value);
  size_ = static_cast<uint32_t>(count);
}

void LinkList::assign(size_t count, int64_t value) {
  clear();
  resize(count, value);
}

void LinkList::push_back(int64_t value) {
  if (size_ == capacity_) {
    if (size_ >= kMaxSize) throw std::length_error("Too many links for one block");
    // Capacity doubles with a minimum of 4: 0, 4, 8, 16. A list lent room for 8 moves to a heap
    // array of 16 on the ninth link.
    reserve(std::min(kMaxSize, std::max<size_t>(4, size_t{capacity_} * 2)));
  }
  data_[size_++] = value;
}

bool operator==(const LinkList& list, const std::vector<int64_t>& links) {
  // Both ranges are given, so lists of different lengths compare unequal.
  return std::equal(list.begin(), list.end(), links.begin(), links.end());
}

}  // namespace mdf::detail
