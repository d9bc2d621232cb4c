// MD5 message digest (RFC 1321), used for the checksums of embedded
// attachments. None of the project's dependencies provides it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

namespace mdf {

// MD5 of a file's content into 16 bytes. A missing or unreadable file answers
// false after an error message; the digest vector is 16 bytes either way.
bool CreateMd5FileChecksum(const std::string& filename, std::vector<uint8_t>& md5);
// The MD5 of a file as 32 upper-case hex digits; "" when it cannot be made.
std::string Md5FileText(const std::string& filename);

}  // namespace mdf
