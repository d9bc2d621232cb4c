// UTF-8 code points: encoding, bounded decoding, validation, caseless
// comparison, the simple case mappings and Unicode group membership.
//
// Case mappings and groups cover the Basic Multilingual Plane of Unicode
// 15.0; code points above U+FFFF are never mapped and belong to no group.
// Decoding never reads outside the text it is given: a byte that does not
// start a complete, well-formed sequence is taken as a code point of its own
// (its byte value) one byte long.
#pragma once

#include <cstdint>

enum utf8_group {
  UTF8_GROUP_CC = 0,
  UTF8_GROUP_LT = 1,
  UTF8_GROUP_ND = 2,
  UTF8_GROUP_NL = 3,
  UTF8_GROUP_PC = 4,
  UTF8_GROUP_PD = 5,
  UTF8_GROUP_PF = 6,
  UTF8_GROUP_PI = 7,
  UTF8_GROUP_SC = 8,
  UTF8_GROUP_ZL = 9,
  UTF8_GROUP_ZP = 10,
  UTF8_GROUP_ZS = 11,
  UTF8_GROUP_ARABIC = 12,
  UTF8_GROUP_CYRILLIC = 13,
  UTF8_GROUP_DEVANAGARI = 14,
  UTF8_GROUP_GREEK = 15,
  UTF8_GROUP_HAN = 16,
  UTF8_GROUP_LATIN = 17,
  UTF8_GROUP_COUNT = 18,
};

// Longest encoding of one code point.
enum { UTF8_MAX_BYTES = 4 };

// True for a byte that continues a sequence (10xxxxxx) rather than starting one.
inline bool utf8_is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Encodes cp into out (room for UTF8_MAX_BYTES) and answers the bytes
// written: 1 to 4, or 0 (nothing written) for U+D800..U+DFFF and values
// above U+10FFFF.
int32_t utf8_write_codepoint(char* out, uint32_t cp);

struct utf8_decoded {
  uint32_t codepoint;
  int32_t length;  // bytes taken: 1..4, 0 only at the end of the text
  bool valid;      // false: an ill-formed or truncated sequence, codepoint is the byte
};

// Decodes the code point that starts at p, reading no byte at or after end.
// At p >= end answers {0, 0, false}.
utf8_decoded utf8_decode(const char* p, const char* end);

// Moves from p over offset code-point starts (bytes not of the form
// 10xxxxxx), forward for a positive offset and backward for a negative one,
// then decodes the code point there. Never reads before begin or at/after
// end: a move that would leave the text answers 0, as does a position at end.
uint32_t utf8_decode_at(const char* begin, const char* end, const char* p, int64_t offset);

// True when the bytes up to length, or up to the first NUL when that comes
// first, are complete well-formed UTF-8.
bool utf8_validate(const char* bytes, int64_t length);

// Compares under simple case folding: the difference of the first pair of
// folded code points that differ, else length_a - length_b (0 also when
// both reach a U+0000 together).
int32_t utf8_compare_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b);

uint32_t utf8_casefold(uint32_t cp);
uint32_t utf8_tolower(uint32_t cp);
uint32_t utf8_toupper(uint32_t cp);

bool utf8_in_group(utf8_group group, uint32_t cp);

// ASCII letters, or from U+0080 the Latin, Nl, Greek, Cyrillic, Han,
// Devanagari and Arabic groups.
bool utf8_isalpha(uint32_t cp);
// ASCII letters, or from U+0080 a code point that has a case mapping or is
// title case.
bool utf8_iscased(uint32_t cp);
// Underscore, ASCII letters and digits, or from U+0080 utf8_isalpha, Nd or Pc.
bool utf8_isword(uint32_t cp);
