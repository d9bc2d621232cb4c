#include "support/crc32.h"

#include <cstring>

namespace {

// Slicing-by-8: table[0] is the classic byte table, table[k][i] is the
// register contribution of byte i seen k bytes earlier, so eight bytes fold in
// with eight independent look-ups.
struct crc32_tables {
  uint32_t t[8][256];
  crc32_tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int round = 0; round < 8; ++round) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

// Built on first use; the function-local static makes concurrent first calls safe.
const crc32_tables& tables() {
  static const crc32_tables built;
  return built;
}

uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

}  // namespace

uint32_t crc32_update_byte(uint32_t crc_register, uint8_t byte) {
  return tables().t[0][(crc_register ^ byte) & 0xFF] ^ (crc_register >> 8);
}

uint32_t crc32_update(uint32_t crc_register, const void* bytes, size_t count) {
  const crc32_tables& tab = tables();
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t c = crc_register;
  while (count >= 8) {
    uint32_t lo = load_le32(p) ^ c;
    uint32_t hi = load_le32(p + 4);
    c = tab.t[7][lo & 0xFF] ^ tab.t[6][(lo >> 8) & 0xFF] ^ tab.t[5][(lo >> 16) & 0xFF] ^
        tab.t[4][lo >> 24] ^ tab.t[3][hi & 0xFF] ^ tab.t[2][(hi >> 8) & 0xFF] ^
        tab.t[1][(hi >> 16) & 0xFF] ^ tab.t[0][hi >> 24];
    p += 8;
    count -= 8;
  }
  while (count-- > 0) c = tab.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t crc32_buffer(const void* bytes, size_t count) {
  if (bytes == nullptr) return 0;
  return ~crc32_update(0xFFFFFFFFu, bytes, count);
}
