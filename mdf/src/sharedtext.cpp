/*
 * Implements the 16-byte text holder. Short texts are copied into bytes_, with their size in the
 * tag byte. Longer ones go into one heap block headed by a Rep, whose atomic count copies raise
 * and Release lowers. Moves hand over the bytes and zero the source, so a moved-from holder is
 * empty and releases nothing.
 */
#include "sharedtext.h"

#include <cstring>
#include <new>

namespace mdf::detail {

SharedText::SharedText() noexcept : bytes_{} {}

SharedText::SharedText(std::string_view text) : bytes_{} {
  if (text.size() <= kInPlace) {
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    // Example: a 3-character text gives tag 3, and the rest of bytes_ stays zero.
    bytes_[kTag] = static_cast<unsigned char>(text.size());
    return;
  }
  // The text follows the Rep in the same allocation; std::string's sizes
  // leave room for the Rep before any sum could wrap.
  void* memory = ::operator new(sizeof(Rep) + text.size());
  Rep* rep = new (memory) Rep{{1}, text.size()};
  std::memcpy(reinterpret_cast<char*>(rep + 1), text.data(), text.size());
  std::memcpy(bytes_, &rep, sizeof rep);
  bytes_[kTag] = kShared;
}

SharedText::SharedText(const SharedText& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // A relaxed increment is enough here, since other already holds a reference.
  if (Rep* rep = Shared(); rep != nullptr) rep->holders.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText&& other) noexcept : bytes_{} { Steal(other); }

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (this != &other) {
    SharedText copy(other);
    Release();
    Steal(copy);
  }
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    Release();
    Steal(other);
  }
  return *this;
}

SharedText::~SharedText() { Release(); }

std::string_view SharedText::view() const noexcept {
  if (const Rep* rep = Shared(); rep != nullptr) return {reinterpret_cast<const char*>(rep + 1), rep->size};
  return {reinterpret_cast<const char*>(bytes_), bytes_[kTag]};
}

SharedText::Rep* SharedText::Shared() const noexcept {
  if (bytes_[kTag] != kShared) return nullptr;
  Rep* rep = nullptr;
  std::memcpy(&rep, bytes_, sizeof rep);
  return rep;
}

void SharedText::Release() noexcept {
  Rep* rep = Shared();
  std::memset(bytes_, 0, sizeof bytes_);
  // Only the holder that drops the count from 1 destroys and frees the Rep. acq_rel orders every
  // other holder's use before that delete.
  if (rep == nullptr || rep->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  rep->~Rep();
  ::operator delete(rep);
}

void SharedText::Steal(SharedText& other) noexcept {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  std::memset(other.bytes_, 0, sizeof other.bytes_);
}

}  // namespace mdf::detail
