// Table-driven UTF-8 decoding: each byte has a class, and state + class
// indexes the next state. States are multiples of 12; 0 accepts, 12 rejects.
#include "support/utf8.h"

#include "support/unicode_tables.h"

namespace {

// The walk in utf8_decode stops only at these two states; any other state value means a sequence
// is still open and more continuation bytes are expected.
enum { UTF8_ACCEPT = 0, UTF8_REJECT = 12 };

// Gives each byte value its class, which indexes the transition table; utf8_decode also uses a
// lead byte's class as the shift count that masks its payload bits.
const uint8_t byte_class[256] = {
    // 00..7F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 80..8F, 90..9F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    // A0..BF
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    // C0..DF
    8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // E0..EF
    10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3,
    // F0..FF
    11, 6, 6, 6, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

// Nine rows of twelve entries, one row per state; a state's value is the offset of its row, so
// state plus byte class picks the next state directly.
const uint8_t transition[108] = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,  // 0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 12
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12,  // 24
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,  // 36
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,  // 48
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,  // 60
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 72
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 84
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 96
};

}  // namespace

// Picks the length by range, then places the bits under the lead marker, six per continuation
// byte: U+00E9 gives 0xC0|(0xE9>>6)=0xC3, then 0x80|0x29=0xA9, and answers 2.
int32_t utf8_write_codepoint(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  // Nothing is written past U+10FFFF, so a caller has to take 0 as failure and not advance its
  // output.
  if (cp > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

utf8_decoded utf8_decode(const char* p, const char* end) {
  if (p >= end) return {0, 0, false};
  const uint8_t first = static_cast<uint8_t>(*p);
  uint8_t cls = byte_class[first];
  // 0xFF shifted right by the class keeps only the lead byte's payload bits, and row 0 of the
  // transition table gives the state after that first byte.
  uint32_t cp = first & (0xFFu >> cls);
  uint32_t state = transition[cls];
  const char* q = p + 1;
  // Stops at the reject state and at the end, so that a broken or cut-off
  // sequence never pulls in bytes beyond the text.
  while (state != UTF8_ACCEPT && state != UTF8_REJECT && q < end) {
    const uint8_t b = static_cast<uint8_t>(*q++);
    // Bits are shifted in before the new state is known; if the state turns to reject, the partly
    // built value is dropped at the check below.
    cp = (cp << 6) | (b & 0x3Fu);
    state = transition[state + byte_class[b]];
  }
  // A rejected sequence and one cut off by end are both answered as the lone first byte with
  // length 1, so a caller always advances at least one byte.
  if (state != UTF8_ACCEPT) return {first, 1, false};
  return {cp, static_cast<int32_t>(q - p), true};
}

uint32_t utf8_decode_at(const char* begin, const char* end, const char* p, int64_t offset) {
  if (p < begin || p > end) return 0;
  // Each forward step passes the byte at p and any continuation bytes after it, so stray
  // continuation bytes at p are skipped as part of the first step.
  for (; offset > 0; --offset) {
    // Step past the current code point start and its continuation bytes.
    if (p >= end) return 0;
    ++p;
    while (p < end && utf8_is_continuation(*p)) ++p;
  }
  // Each backward step goes back to the nearest byte that is not a continuation, and answers 0
  // when that would mean going before begin.
  for (; offset < 0; ++offset) {
    do {
      if (p <= begin) return 0;
      --p;
    } while (utf8_is_continuation(*p));
  }
  return utf8_decode(p, end).codepoint;
}

bool utf8_validate(const char* bytes, int64_t length) {
  uint32_t state = UTF8_ACCEPT;
  // A NUL stops the walk like the end of the length does; because the final state must be accept,
  // a sequence cut off at either point fails.
  for (int64_t i = 0; i < length && bytes[i] != '\0'; ++i) {
    state = transition[state + byte_class[static_cast<uint8_t>(bytes[i])]];
    if (state == UTF8_REJECT) return false;
  }
  return state == UTF8_ACCEPT;
}

int32_t utf8_compare_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b) {
  const char* end_a = a + length_a;
  const char* end_b = b + length_b;
  while (a < end_a && b < end_b) {
    const utf8_decoded da = utf8_decode(a, end_a);
    const utf8_decoded db = utf8_decode(b, end_b);
    const uint32_t fa = utf8_casefold(da.codepoint);
    const uint32_t fb = utf8_casefold(db.codepoint);
    if (fa != fb) return static_cast<int32_t>(fa - fb);
    // When b's code point is U+0000 and a's folds to the same value, the texts count as equal,
    // whatever follows in either of them.
    if (db.codepoint == 0) return 0;
    a += da.length;
    b += db.length;
  }
  // One text ran out with every pair equal, so the length difference decides: lengths 5 and 3
  // answer 2.
  return static_cast<int32_t>(length_a - length_b);
}
