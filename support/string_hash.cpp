// The text hash of the hash tables.
#include <cstring>

#include "support/sso_string.h"

namespace {

const uint64_t kMultiplier = 0xC6A4A7935BD1E99Dull;

// Little-endian loads (the only byte order sso_string supports).
uint64_t load64(const char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

uint32_t load32(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

uint64_t string_hash(const char* bytes, int64_t length) {
  if (length <= 0) return 1;
  if (length == 4) return load32(bytes) * kMultiplier;
  if (length == 8) return load64(bytes) * kMultiplier;
  uint64_t h = static_cast<unsigned char>(bytes[0]);
  const int64_t words = length / 8;
  for (int64_t i = 0; i < words; ++i) h += load64(bytes + 8 * i) * kMultiplier;
  for (int64_t i = words * 8; i < length; ++i) h = h * 1023 - static_cast<unsigned char>(bytes[i]);
  return h ^ ((h << 26) | (h >> 38));
}
