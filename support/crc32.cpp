#include "support/crc32.h"

#include <zlib.h>

namespace {

// The classic byte table, for single bytes; runs of bytes go through
// zlib's CRC-32, which folds in several words at a time.
struct crc32_table {
  uint32_t t[256];
  crc32_table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int round = 0; round < 8; ++round) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
  }
};

// Built on first use; the function-local static makes concurrent first calls safe.
const crc32_table& table() {
  static const crc32_table built;
  return built;
}

}  // namespace

uint32_t crc32_update_byte(uint32_t crc_register, uint8_t byte) {
  return table().t[(crc_register ^ byte) & 0xFF] ^ (crc_register >> 8);
}

uint32_t crc32_update(uint32_t crc_register, const void* bytes, size_t count) {
  if (count == 0) return crc_register;
  // zlib takes and answers the inverted register (the CRC value itself).
  return ~static_cast<uint32_t>(crc32_z(~crc_register & 0xFFFFFFFFu, static_cast<const Bytef*>(bytes), count));
}

uint32_t crc32_buffer(const void* bytes, size_t count) {
  if (bytes == nullptr) return 0;
  return ~crc32_update(0xFFFFFFFFu, bytes, count);
}
