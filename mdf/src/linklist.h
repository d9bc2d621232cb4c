// The links of a block, with the few vector operations the blocks use.
// Most blocks have a fixed handful of links (a channel 8, a data group 4), and
// a tree of many thousand groups would otherwise hold one small allocation
// per block for them: a block class may lend the list room for that handful
// inside its own object (Lend), and only a block with more links than that
// room takes them to the heap. The list holds 16 bytes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace mdf::detail {

class LinkList {
 public:
  using value_type = int64_t;
  using size_type = size_t;
  using iterator = int64_t*;
  using const_iterator = const int64_t*;

  // Counts above this cannot be held (a block of that many links would be
  // 16 GiB long); asking for more throws std::length_error.
  static constexpr size_t kMaxSize = INT32_MAX;

  LinkList() noexcept : capacity_(0), on_heap_(0) {}
  ~LinkList();
  LinkList(const LinkList&) = delete;
  LinkList& operator=(const LinkList&) = delete;
  LinkList& operator=(std::initializer_list<int64_t> links);
  LinkList& operator=(const std::vector<int64_t>& links);

  // Room for `count` links owned by the block that holds this list, used
  // until more are needed. Only an empty list without heap storage takes
  // it; the room must outlive every use of the list.
  void Lend(int64_t* room, size_t count) noexcept;

  [[nodiscard]] size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] int64_t* data() noexcept { return data_; }
  [[nodiscard]] const int64_t* data() const noexcept { return data_; }
  int64_t& operator[](size_t index) noexcept { return data_[index]; }
  const int64_t& operator[](size_t index) const noexcept { return data_[index]; }
  [[nodiscard]] iterator begin() noexcept { return data_; }
  [[nodiscard]] iterator end() noexcept { return data_ + size_; }
  [[nodiscard]] const_iterator begin() const noexcept { return data_; }
  [[nodiscard]] const_iterator end() const noexcept { return data_ + size_; }

  void clear() noexcept { size_ = 0; }
  void reserve(size_t count);
  // New links take `value`; links beyond `count` are dropped.
  void resize(size_t count, int64_t value = 0);
  void assign(size_t count, int64_t value);
  void push_back(int64_t value);

  friend bool operator==(const LinkList& list, const std::vector<int64_t>& links);
  friend bool operator==(const std::vector<int64_t>& links, const LinkList& list) { return list == links; }
  friend bool operator!=(const LinkList& list, const std::vector<int64_t>& links) { return !(list == links); }

 private:
  LinkList& Assign(const int64_t* links, size_t count);

  int64_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ : 31;
  // data_ was allocated by the list (not lent) and is freed by it.
  uint32_t on_heap_ : 1;
};

}  // namespace mdf::detail
