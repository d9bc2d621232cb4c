// Encoding, bounded decoding, validation and caseless comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/utf8.h"

namespace {

// Text in a heap block of exactly its length, so that the sanitizer build
// reports any read outside it.
struct ExactText {
  // Copies the bytes so the buffer ends exactly at the text's size. The begin and end pointers
  // stay usable only while this object lives and is not modified.
  explicit ExactText(const std::string& s) : bytes(s.begin(), s.end()) {}
  const char* begin() const { return bytes.data(); }
  const char* end() const { return bytes.data() + bytes.size(); }
  // Returned as int64_t to match the length parameters of utf8_compare_nocase.
  int64_t size() const { return static_cast<int64_t>(bytes.size()); }
  std::vector<char> bytes;
};

// Covers every value from 0 to 0x10FFFF. Surrogates must write zero bytes, and every other value
// must encode to the expected length and decode back to itself with the same length.
TEST(Utf8Write, RoundTripsEveryScalarValue) {
  char buf[UTF8_MAX_BYTES];
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const int32_t n = utf8_write_codepoint(buf, cp);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      ASSERT_EQ(0, n);
      continue;
    }
    // The thresholds pick the expected length: 0x7F gives 1, 0x80 gives 2, 0xFFFF gives 3 and
    // 0x10000 gives 4.
    ASSERT_EQ(cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4, n) << cp;
    const utf8_decoded d = utf8_decode(buf, buf + n);
    ASSERT_TRUE(d.valid) << cp;
    ASSERT_EQ(cp, d.codepoint);
    ASSERT_EQ(n, d.length);
  }
}

TEST(Utf8Write, RejectsWhatCannotBeEncoded) {
  // The buffer is prefilled with 'x' so that the memcmp after the rejected calls shows a failing
  // call writes nothing.
  char buf[UTF8_MAX_BYTES] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0, utf8_write_codepoint(buf, 0xD800));
  EXPECT_EQ(0, utf8_write_codepoint(buf, 0xDFFF));
  EXPECT_EQ(0, utf8_write_codepoint(buf, 0x110000));
  EXPECT_EQ(0, utf8_write_codepoint(buf, 0xFFFFFFFF));
  EXPECT_EQ(0, memcmp(buf, "xxxx", 4));
  EXPECT_EQ(4, utf8_write_codepoint(buf, 0x10FFFF));
  EXPECT_EQ(0, memcmp(buf, "\xF4\x8F\xBF\xBF", 4));
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  uint32_t cp;
  int32_t length;
  bool valid;
};

// Every ill-formed, overlong, surrogate, out-of-range or truncated input yields valid false,
// length 1 and the lead byte's value as codepoint, so a caller can advance one byte and continue.
// For "\xE9t", 't' cannot continue the sequence, so the result is 0xE9 with length 1. Inputs
// holding a zero byte are built with an explicit length so the literal is not cut at that byte.
TEST(Utf8Decode, IllFormedAndTruncatedTakeOneByte) {
  const DecodeCase cases[] = {
      {"ascii", "A", 'A', 1, true},
      {"two", "\xC3\xA9", 0xE9, 2, true},
      {"three", "\xE2\x82\xAC", 0x20AC, 3, true},
      {"four", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"lone continuation", "\x80", 0x80, 1, false},
      {"overlong C0", std::string("\xC0\x80", 2), 0xC0, 1, false},
      {"overlong E0", "\xE0\x80\x80", 0xE0, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xED, 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0xF4, 1, false},
      {"F5", "\xF5\x80\x80\x80", 0xF5, 1, false},
      {"truncated two", "\xC3", 0xC3, 1, false},
      {"truncated three", "\xE2\x82", 0xE2, 1, false},
      {"truncated four", "\xF0\x9F\x98", 0xF0, 1, false},
      {"latin-1 e acute then ascii", "\xE9t", 0xE9, 1, false},
      {"broken by NUL", std::string("\xE2\x00\xAC", 3), 0xE2, 1, false},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExactText t(c.bytes);
    const utf8_decoded d = utf8_decode(t.begin(), t.end());
    EXPECT_EQ(c.cp, d.codepoint);
    EXPECT_EQ(c.length, d.length);
    EXPECT_EQ(c.valid, d.valid);
  }
  // An empty range decodes with length 0, the only case here below 1, so a caller looping on
  // length must stop at the end before calling.
  EXPECT_EQ(0, utf8_decode(nullptr, nullptr).length);
}

TEST(Utf8Decode, NeverLeavesAnyShortText) {
  // Every one- and two-byte text, and every lead byte followed by one or two
  // continuation-like bytes: walking the text code point by code point must
  // stay inside it and make progress.
  for (int a = 0; a < 256; ++a) {
    // b and extra start at -1, meaning no byte is added, so one-byte and two-byte texts are
    // covered as well as the three-byte ones.
    for (int b = -1; b < 256; ++b) {
      std::string s(1, static_cast<char>(a));
      if (b >= 0) s += static_cast<char>(b);
      for (int extra : {-1, 0x80, 0xBF}) {
        std::string u = s;
        if (extra >= 0) u += static_cast<char>(extra);
        ExactText t(u);
        const char* p = t.begin();
        while (p < t.end()) {
          const utf8_decoded d = utf8_decode(p, t.end());
          ASSERT_GE(d.length, 1);
          ASSERT_LE(p + d.length, t.end());
          p += d.length;
        }
        // The results are ignored. These calls only need to stay inside the exact-size buffer for
        // offsets up to four code points past either end.
        for (int64_t off = -4; off <= 4; ++off) {
          utf8_decode_at(t.begin(), t.end(), t.begin(), off);
          utf8_decode_at(t.begin(), t.end(), t.end(), off);
        }
      }
    }
  }
}

TEST(Utf8DecodeAt, MovesByCodePointsInsideTheText) {
  // Offsets count code points, not bytes: offset 3 from begin skips 'a' (1 byte), 0xE9 (2 bytes)
  // and 0x20AC (3 bytes) and lands on byte 6. Any position at or past either end yields 0, as
  // offset 5 from begin, offset -6 from end and offset -1 from begin show.
  ExactText t("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");  // a é € 😀 z
  EXPECT_EQ('a', utf8_decode_at(t.begin(), t.end(), t.begin(), 0));
  EXPECT_EQ(0xE9u, utf8_decode_at(t.begin(), t.end(), t.begin(), 1));
  EXPECT_EQ(0x20ACu, utf8_decode_at(t.begin(), t.end(), t.begin(), 2));
  EXPECT_EQ(0x1F600u, utf8_decode_at(t.begin(), t.end(), t.begin(), 3));
  EXPECT_EQ('z', utf8_decode_at(t.begin(), t.end(), t.begin(), 4));
  EXPECT_EQ(0u, utf8_decode_at(t.begin(), t.end(), t.begin(), 5));
  EXPECT_EQ(0u, utf8_decode_at(t.begin(), t.end(), t.begin(), 9));
  EXPECT_EQ('z', utf8_decode_at(t.begin(), t.end(), t.end(), -1));
  EXPECT_EQ(0x1F600u, utf8_decode_at(t.begin(), t.end(), t.end(), -2));
  EXPECT_EQ('a', utf8_decode_at(t.begin(), t.end(), t.end(), -5));
  EXPECT_EQ(0u, utf8_decode_at(t.begin(), t.end(), t.end(), -6));
  EXPECT_EQ(0u, utf8_decode_at(t.begin(), t.end(), t.begin(), -1));
}

TEST(Utf8DecodeAt, BackwardOverOnlyContinuationBytesStopsAtTheStart) {
  // Text that begins with continuation bytes (a cut-off sequence): moving
  // back must not step before the first byte looking for a lead byte.
  ExactText t("\x82\xAC\xBF");
  // All three bytes are continuation bytes, so stepping back finds no lead byte and the result is
  // 0.
  EXPECT_EQ(0u, utf8_decode_at(t.begin(), t.end(), t.end(), -1));
  ExactText u("\xAC" "b");
  EXPECT_EQ('b', utf8_decode_at(u.begin(), u.end(), u.end(), -1));
  // Stepping back two code points from the end passes 'b' and lands on the lone continuation byte
  // at the start, which yields 0.
  EXPECT_EQ(0u, utf8_decode_at(u.begin(), u.end(), u.end(), -2));
  // Forward from a truncated lead byte at the end.
  ExactText v("a\xF0");
  // Offset 1 lands on 0xF0 with nothing after it, and the truncated-sequence rule returns the lead
  // byte itself.
  EXPECT_EQ(0xF0u, utf8_decode_at(v.begin(), v.end(), v.begin(), 1));
}

// The length is passed apart from the bytes. Validation stops at a NUL, so "ab\0\xFF" is valid
// because the 0xFF after the NUL is never checked, while "\xE2\0\xAC" is invalid because the NUL
// interrupts the sequence. An empty text of length 0 is valid.
TEST(Utf8Validate, Cases) {
  struct {
    std::string bytes;
    int64_t length;
    bool valid;
  } cases[] = {
      {"", 0, true},
      {"plain", 5, true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, true},
      {std::string("\xC0\x80", 2), 2, false},
      {"\xED\xA0\x80", 3, false},
      {"\xF4\x90\x80\x80", 4, false},
      {"\xE2\x82", 2, false},
      {"\xE2\x82\xAC", 2, false},                   // length cuts the sequence
      {std::string("ab\0\xFF", 4), 4, true},        // stops at the NUL
      {std::string("\xE2\0\xAC", 3), 3, false},     // NUL inside a sequence
  };
  for (const auto& c : cases) {
    ExactText t(c.bytes);
    EXPECT_EQ(c.valid, utf8_validate(t.begin(), c.length)) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8CompareNocase, Cases) {
  struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"Hello World", "hELLO wORLD", 0},
      {"abc", "abd", -1},
      {"abd", "abc", 1},
      {"ab", "abc", -1},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},  // Été
      {"\xE2\x84\xAA", "k", 1},                           // Kelvin sign folds to k, lengths differ
      {std::string("a\0x", 3), std::string("A\0y", 3), 0},  // stops at a shared NUL
      {"\xE9", "\xC9", 0},  // Latin-1 bytes taken as code points of their own
      {"\xE2\x82", "\xE2\x82\xAC", -1},
  };
  for (const auto& c : cases) {
    ExactText a(c.a), b(c.b);
    const int32_t r = utf8_compare_nocase(a.begin(), a.size(), b.begin(), b.size());
    // Only the sign is pinned for these cases, so r is reduced to -1, 0 or 1. A proper prefix
    // sorts first, and a truncated sequence sorts before the complete one.
    EXPECT_EQ(c.sign, (r > 0) - (r < 0)) << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
  // Beyond the sign, these two exact results are pinned, and they equal the difference of the byte
  // lengths: 2 − 3 = −1 and 3 − 1 = 2.
  ExactText sharp("\xC3\x9F"), capital_sharp("\xE1\xBA\x9E");
  EXPECT_EQ(-1, utf8_compare_nocase(sharp.begin(), 2, capital_sharp.begin(), 3));
  ExactText kelvin("\xE2\x84\xAA"), k("k");
  EXPECT_EQ(2, utf8_compare_nocase(kelvin.begin(), 3, k.begin(), 1));
}

}  // namespace
