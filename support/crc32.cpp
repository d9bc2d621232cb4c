#include "support/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>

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

uint32_t table_update(uint32_t crc_register, const uint8_t* bytes, size_t count) {
  const uint32_t* t = table().t;
  for (size_t i = 0; i < count; ++i) crc_register = t[(crc_register ^ bytes[i]) & 0xFF] ^ (crc_register >> 8);
  return crc_register;
}

#if defined(__x86_64__)
// Carry-less multiplication folds the bytes 16 at a time: a block times
// x^(distance) mod P, reflected, added to the block that distance further
// on keeps the CRC of what is left the same. Four lanes of 16 bytes are
// folded 64 bytes ahead at a time, then into one lane, and the last 16
// bytes of that lane go through the table. Several times the speed of the
// table methods on a compressed container's bytes.
constexpr size_t kFoldMinimum = 256;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint32_t folded_update(uint32_t crc_register, const uint8_t* bytes,
                                                               size_t count) {
  // x^(4*128+32) and x^(4*128-32) mod P, and the same for 128, reflected
  // and shifted for the product's alignment.
  const __m128i by_four = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i by_one = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i* in = reinterpret_cast<const __m128i*>(bytes);
  __m128i a = _mm_loadu_si128(in);
  __m128i b = _mm_loadu_si128(in + 1);
  __m128i c = _mm_loadu_si128(in + 2);
  __m128i d = _mm_loadu_si128(in + 3);
  // The register enters as the first four bytes' complement would.
  a = _mm_xor_si128(a, _mm_cvtsi32_si128(static_cast<int>(crc_register)));
  size_t done = 64;
  for (; count - done >= 64; done += 64) {
    in = reinterpret_cast<const __m128i*>(bytes + done);
    a = _mm_xor_si128(fold(a, by_four), _mm_loadu_si128(in));
    b = _mm_xor_si128(fold(b, by_four), _mm_loadu_si128(in + 1));
    c = _mm_xor_si128(fold(c, by_four), _mm_loadu_si128(in + 2));
    d = _mm_xor_si128(fold(d, by_four), _mm_loadu_si128(in + 3));
  }
  a = _mm_xor_si128(fold(a, by_one), b);
  a = _mm_xor_si128(fold(a, by_one), c);
  a = _mm_xor_si128(fold(a, by_one), d);
  for (; count - done >= 16; done += 16)
    a = _mm_xor_si128(fold(a, by_one), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done)));
  uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), a);
  return table_update(table_update(0, lane, sizeof lane), bytes + done, count - done);
}

bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return supported;
}
#endif

}  // namespace

uint32_t crc32_update_byte(uint32_t crc_register, uint8_t byte) {
  return table().t[(crc_register ^ byte) & 0xFF] ^ (crc_register >> 8);
}

uint32_t crc32_update(uint32_t crc_register, const void* bytes, size_t count) {
  if (count == 0) return crc_register;
#if defined(__x86_64__)
  if (count >= kFoldMinimum && can_fold()) return folded_update(crc_register, static_cast<const uint8_t*>(bytes), count);
#endif
  // zlib takes and answers the inverted register (the CRC value itself).
  return ~static_cast<uint32_t>(crc32_z(~crc_register & 0xFFFFFFFFu, static_cast<const Bytef*>(bytes), count));
}

uint32_t crc32_buffer(const void* bytes, size_t count) {
  if (bytes == nullptr) return 0;
  return ~crc32_update(0xFFFFFFFFu, bytes, count);
}
