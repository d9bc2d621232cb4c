// An immutable text in 16 bytes, for the names a block tree holds by the
// hundred thousand. Up to 15 characters sit in place; a longer text lives in
// one reference-counted copy that copies of the holder share, so that the
// dozen names a bus log repeats in every group are held once per read
// (TreeReadScope::ShareText). Assigning another text to a holder gives that
// holder its own; a text shared with other holders is never changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mdf::detail {

class SharedText {
 public:
  SharedText() noexcept;
  explicit SharedText(std::string_view text);
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept;
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText();

  [[nodiscard]] std::string_view view() const noexcept;
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] size_t size() const noexcept { return view().size(); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }

  static constexpr size_t kInPlace = 15;

 private:
  // The shared copy: its count of holders, the text's size, then the text.
  struct Rep {
    std::atomic<uint64_t> holders;
    size_t size;
  };
  // The last byte tells how the text is held: its size (0..15) when in
  // place, kShared when bytes 0..7 hold a Rep pointer.
  static constexpr size_t kTag = 15;
  static constexpr unsigned char kShared = 0xFF;

  [[nodiscard]] Rep* Shared() const noexcept;
  void Release() noexcept;
  void Steal(SharedText& other) noexcept;

  alignas(8) unsigned char bytes_[16];
};

static_assert(sizeof(SharedText) == 16, "a name costs a block 16 bytes");

}  // namespace mdf::detail
