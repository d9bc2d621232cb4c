// MD5 message digest (RFC 1321), used for the checksums of embedded
// attachments. None of the project's dependencies provides it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mdf::detail {

class Md5 {
 public:
  using Digest = std::array<uint8_t, 16>;

  Md5();
  void Update(const void* data, size_t size);
  // Pads the message and answers the digest; the object then starts over.
  Digest Final();

 private:
  void Transform(const uint8_t* block);

  std::array<uint32_t, 4> state_{};
  uint64_t length_ = 0;  // bytes fed so far
  std::array<uint8_t, 64> buffer_{};
};

}  // namespace mdf::detail
