// sso_string: the two forms, growth, editing, formatting, case conversion
// and the text hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/sso_string.h"

namespace {

// Copies exactly the reported size, so embedded NUL bytes survive into the std::string, as the
// find and case tests need.
std::string text(const sso_string& s) {
  return std::string(sso_string_data(&s), static_cast<size_t>(sso_string_size(&s)));
}

// Owns a string for the length of a test.
struct Str {
  Str() = default;
  // Assigns by explicit length, so a std::string holding NUL bytes is copied whole.
  explicit Str(const std::string& t) { sso_string_assign_n(&s, t.data(), static_cast<int64_t>(t.size())); }
  ~Str() { sso_string_drop(&s); }
  Str(const Str&) = delete;
  Str& operator=(const Str&) = delete;
  // Overloading unary & lets each test write &s and hand the inner sso_string straight to the C
  // functions; the Str object's own address would then need std::addressof.
  sso_string* operator&() { return &s; }
  std::string str() const { return text(s); }
  int64_t capacity() const { return sso_string_capacity(&s); }
  bool is_long() const { return sso_string_is_long(&s); }
  // Value-initialised to 24 zero bytes, which EmptyIsAllZero shows is already a valid empty short
  // string, so no init call is needed before use.
  sso_string s{};
};

// Checks the invariants every operation must keep.
void ExpectWellFormed(const sso_string* s) {
  const int64_t size = sso_string_size(s);
  EXPECT_LE(size, sso_string_capacity(s));
  // Every form keeps a NUL right after the last byte, so the data can also be read as a C string.
  EXPECT_EQ('\0', sso_string_data(s)[size]);
  if (!sso_string_is_long(s)) {
    EXPECT_LE(size, 22);
    // In the short form the last of the 24 bytes holds the size; in the long form that byte has
    // its top bit set, as InlineHeapBoundaryAndShrinkingBack checks.
    EXPECT_EQ(size, s->bytes[23]);
  }
}

TEST(SsoStringLayout, EmptyIsAllZero) {
  sso_string s{};
  static const char zeros[24] = {};
  EXPECT_EQ(0, memcmp(&s, zeros, 24));
  EXPECT_FALSE(sso_string_is_long(&s));
  EXPECT_EQ(0, sso_string_size(&s));
  // The short form holds 22 bytes of text in its 24, leaving one for the NUL and one for the size.
  EXPECT_EQ(22, sso_string_capacity(&s));
  EXPECT_STREQ("", sso_string_data(&s));
}

TEST(SsoStringLayout, InlineHeapBoundaryAndShrinkingBack) {
  Str s;
  // 22 one-byte appends fill the short form exactly: byte 22 is then the terminator and byte 23
  // the size.
  for (int i = 0; i < 22; ++i) ASSERT_TRUE(sso_string_append_n(&s, "x", 1));
  EXPECT_FALSE(s.is_long());
  EXPECT_EQ(22, s.s.bytes[23]);
  EXPECT_EQ('\0', s.s.bytes[22]);

  ASSERT_TRUE(sso_string_append_n(&s, "y", 1));  // the 23rd byte
  EXPECT_TRUE(s.is_long());
  EXPECT_NE(0, static_cast<unsigned char>(s.s.bytes[23]) & 0x80);
  // Growth gives the appended length plus one and a half times the old size: 1 + 22 * 3 / 2 = 34.
  EXPECT_EQ(1 + 22 * 3 / 2, s.capacity());
  EXPECT_EQ(std::string(22, 'x') + "y", s.str());
  ExpectWellFormed(&s);

  // Erasing does not move the string back inline by itself; only shrink does, once the size fits
  // the 22 bytes.
  sso_string_erase(&s, 0, 1);  // 22 bytes, still in the heap block
  EXPECT_TRUE(s.is_long());
  sso_string_shrink(&s);
  EXPECT_FALSE(s.is_long());
  EXPECT_EQ(std::string(21, 'x') + "y", s.str());
  ExpectWellFormed(&s);
}

TEST(SsoStringLayout, WithSizeReserveShrink) {
  sso_string s;
  // with_size sets the size and the capacity and returns the writable data; a capacity of 22 still
  // fits the short form.
  ASSERT_TRUE(sso_string_with_size(&s, 5, 22));
  EXPECT_FALSE(sso_string_is_long(&s));
  EXPECT_EQ(5, sso_string_size(&s));
  ExpectWellFormed(&s);
  sso_string_drop(&s);

  char* data = sso_string_with_size(&s, 10, 40);
  ASSERT_TRUE(data);
  memcpy(data, "0123456789", 10);
  EXPECT_TRUE(sso_string_is_long(&s));
  EXPECT_EQ(40, sso_string_capacity(&s));
  ExpectWellFormed(&s);

  ASSERT_TRUE(sso_string_reserve(&s, 30));  // never shrinks
  EXPECT_EQ(40, sso_string_capacity(&s));
  // Reserve gives exactly the requested capacity, not the half-again growth of append.
  ASSERT_TRUE(sso_string_reserve(&s, 64));
  EXPECT_EQ(64, sso_string_capacity(&s));
  EXPECT_EQ("0123456789", text(s));

  sso_string_shrink(&s);  // 10 bytes: back to the short form
  EXPECT_FALSE(sso_string_is_long(&s));
  EXPECT_EQ("0123456789", text(s));
  sso_string_drop(&s);

  ASSERT_TRUE(sso_string_with_size(&s, 30, 50));
  // A long string too big to go inline is trimmed to exactly its size: capacity 50 becomes 30.
  sso_string_shrink(&s);
  EXPECT_EQ(30, sso_string_capacity(&s));
  sso_string_shrink(&s);  // size equals capacity: untouched
  EXPECT_EQ(30, sso_string_capacity(&s));
  ExpectWellFormed(&s);
  sso_string_drop(&s);

  Str small;
  ASSERT_TRUE(sso_string_reserve(&small, 22));
  EXPECT_FALSE(small.is_long());
  // One byte past the short form switches to the heap with exactly the reserved 23.
  ASSERT_TRUE(sso_string_reserve(&small, 23));
  EXPECT_TRUE(small.is_long());
  EXPECT_EQ(23, small.capacity());
}

TEST(SsoStringAppend, GrowthIsLengthPlusHalfAgainTheSize) {
  Str s(std::string(30, 'a'));
  EXPECT_EQ(30, s.capacity());  // assign grows to exactly the length
  ASSERT_TRUE(sso_string_append_n(&s, "bcd", 3));
  // 30 bytes plus 3 exceeds capacity 30, so growth gives 3 + 30 * 3 / 2 = 48.
  EXPECT_EQ(3 + 30 * 3 / 2, s.capacity());
  ASSERT_TRUE(sso_string_append_n(&s, "e", 1));
  EXPECT_EQ(48, s.capacity());  // fits: no growth
}

TEST(SsoStringAppend, SelfAppendAcrossGrowth) {
  // Source inside the inline buffer, which the move to the heap overwrites.
  Str a("abcdefghijklmnopqrstuv");
  // The source is bytes 2 to 11 of the string's own inline buffer, and 22 + 10 = 32 bytes no
  // longer fit inline, so the append must still copy the right bytes while the string moves.
  ASSERT_TRUE(sso_string_append_n(&a, sso_string_data(&a) + 2, 10));
  EXPECT_EQ("abcdefghijklmnopqrstuvcdefghijkl", a.str());
  ExpectWellFormed(&a);

  // Source inside a heap block that is reallocated.
  Str b(std::string(40, 'q') + "tail");
  // The size is read first because the string is appended to itself and the length must be the one
  // before the append.
  const int64_t size = sso_string_size(&b);
  ASSERT_TRUE(sso_string_append_n(&b, sso_string_data(&b), size));
  EXPECT_EQ(std::string(40, 'q') + "tail" + std::string(40, 'q') + "tail", b.str());
  ExpectWellFormed(&b);

  // Assigning a part of itself.
  ASSERT_TRUE(sso_string_assign_n(&b, sso_string_data(&b) + 40, 4));
  EXPECT_EQ("tail", b.str());
}

// Short strings are resized inline: every length from every short size,
// up to and across the 22 bytes the short form holds, and a long string
// made short again, keep their bytes, the fill, the size and the NUL.
TEST(SsoStringEdit, ResizeAtEveryLengthAroundTheShortForm) {
  for (int64_t from : {0, 5, 21, 22, 23, 40}) {
    for (int64_t to : {0, 1, 5, 21, 22, 23, 40}) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      std::string before;
      // Letters cycle a to z, so a byte shifted or lost by the resize shows up in the comparison.
      for (int64_t i = 0; i < from; ++i) before += static_cast<char>('a' + i % 26);
      Str s(before.c_str());
      // Resize pads with '#' when growing and returns the data pointer, which must match
      // sso_string_data afterwards.
      char* data = sso_string_resize(&s, to, '#');
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data, sso_string_data(&s));
      std::string expected = before.substr(0, static_cast<size_t>(std::min(from, to)));
      expected.resize(static_cast<size_t>(to), '#');
      EXPECT_EQ(expected, s.str());
      EXPECT_EQ(to, sso_string_size(&s));
      EXPECT_EQ('\0', sso_string_data(&s)[to]);
      // Only a resize that starts and ends within the short form must stay inline; a long string
      // cut to a short length may keep its heap block.
      if (from <= SSO_STRING_INLINE_CAPACITY && to <= SSO_STRING_INLINE_CAPACITY) EXPECT_FALSE(sso_string_is_long(&s));
      ExpectWellFormed(&s);
    }
  }
  Str s("abc");
  // A negative size returns null and leaves the content as it was.
  EXPECT_EQ(sso_string_resize(&s, -1, '#'), nullptr);
  EXPECT_EQ("abc", s.str());
}

TEST(SsoStringEdit, ResizeMoveTailErase) {
  Str s("hello");
  ASSERT_TRUE(sso_string_resize(&s, 8, '!'));
  EXPECT_EQ("hello!!!", s.str());
  ASSERT_TRUE(sso_string_resize(&s, 2, '?'));
  EXPECT_EQ("he", s.str());
  ASSERT_TRUE(sso_string_resize(&s, 30, '.'));
  // Growing from 2 to 30 bytes crosses the short form and gives exactly 30, not half again.
  EXPECT_EQ(30, s.capacity());
  ExpectWellFormed(&s);

  Str t("abcdef");
  // move_tail(s, from, to) moves the bytes from position from onwards to position to and returns
  // the data; the caller fills the gap, here 5 - 2 = 3 bytes.
  char* d = sso_string_move_tail(&t, 2, 5);  // open a gap of 3 at 2
  ASSERT_TRUE(d);
  memcpy(d + 2, "XYZ", 3);
  EXPECT_EQ("abXYZcdef", t.str());
  ASSERT_TRUE(sso_string_move_tail(&t, 5, 2));  // and close it again
  EXPECT_EQ("abcdef", t.str());
  // A start past the size (7 in a 6-byte string) or below zero returns null.
  EXPECT_EQ(nullptr, sso_string_move_tail(&t, 7, 0));
  EXPECT_EQ(nullptr, sso_string_move_tail(&t, -1, 0));
  Str big(std::string(20, 'z'));
  ASSERT_TRUE(sso_string_move_tail(&big, 0, 10));
  // Opening 10 bytes at the front of 20 grows like an append: 10 + 20 * 3 / 2 = 40.
  EXPECT_EQ(10 + 20 * 3 / 2, big.capacity());
  EXPECT_EQ(std::string(20, 'z'), big.str().substr(10));

  struct {
    int64_t pos, count;
    const char* want;
  } erases[] = {{0, 2, "cdef"}, {4, 10, "abcd"}, {6, 1, "abcdef"}, {9, 1, "abcdef"}, {2, 0, "abcdef"}, {-1, 2, "abcdef"}};
  for (const auto& e : erases) {
    Str u("abcdef");
    sso_string_erase(&u, e.pos, e.count);
    EXPECT_EQ(e.want, u.str()) << e.pos << "," << e.count;
    ExpectWellFormed(&u);
  }
}

// Positions and counts are in code points, not bytes; a count past the end stops at the end, and a
// start equal to the number of code points removes nothing.
TEST(SsoStringEdit, EraseCodepoints) {
  struct {
    std::string in;
    int64_t pos, count;
    std::string want;
  } cases[] = {
      {"a\xC3\xA9\xE2\x82\xAC" "b", 1, 2, "ab"},
      {"a\xC3\xA9\xE2\x82\xAC" "b", 1, 9, "a"},
      {"a\xE2\x82", 0, 2, ""},        // cut-off sequence at the end
      {"\x80\x80x", 0, 1, "x"},       // stray continuation bytes go with the first
      {"abc", 3, 1, "abc"},
  };
  for (const auto& c : cases) {
    Str s(c.in);
    sso_string_erase_codepoints(&s, c.pos, c.count);
    EXPECT_EQ(c.want, s.str()) << testing::PrintToString(c.in);
  }
}

TEST(SsoStringFind, Cases) {
  Str s(std::string("find the needle\0 in needle", 26));
  // find takes the pattern by explicit length, so a pattern holding a NUL is found at 15; an
  // absent pattern yields INT64_MAX rather than a negative value.
  EXPECT_EQ(9, sso_string_find(&s, "needle", 6));
  EXPECT_EQ(0, sso_string_find(&s, "", 0));
  EXPECT_EQ(15, sso_string_find(&s, "\0 in", 4));
  EXPECT_EQ(INT64_MAX, sso_string_find(&s, "absent", 6));
  // A pattern longer than the 26-byte text cannot match.
  EXPECT_EQ(INT64_MAX, sso_string_find(&s, std::string(40, 'n').c_str(), 40));

  // find_at takes a NUL-terminated pattern and a start offset, and returns an index counted from
  // the start of the string.
  EXPECT_EQ(9, sso_string_find_at(&s, 0, "needle"));
  EXPECT_EQ(9, sso_string_find_at(&s, 9, "needle"));
  EXPECT_EQ(INT64_MAX, sso_string_find_at(&s, 10, "needle"));  // strstr stops at the NUL
  // A start past the size fails, while a start equal to the size finds the empty pattern there.
  EXPECT_EQ(INT64_MAX, sso_string_find_at(&s, 27, ""));
  EXPECT_EQ(26, sso_string_find_at(&s, 26, ""));
}

TEST(SsoStringReplace, Cases) {
  struct {
    std::string in, pattern, replacement;
    int32_t count;
    std::string want;
  } cases[] = {
      {"a.b.c", ".", "::", 0, "a::b::c"},
      {"a.b.c", ".", "::", 1, "a::b.c"},
      {"aaa", "aa", "X", 0, "Xa"},
      {"abc", "", "X", 0, "abc"},
      {"abc", "abc", "", 0, ""},
      {"xyz", "q", "r", 0, "xyz"},
      {std::string(30, 'a'), "a", "bb", 0, std::string(60, 'b')},
  };
  // A count of 0 replaces every match and 1 only the first; matches are taken left to right
  // without overlap, so "aaa" with "aa" gives "Xa", and an empty pattern leaves the text as it is.
  for (const auto& c : cases) {
    // The result is a new string the caller drops; the 30-to-60 case makes it outgrow the input's
    // length.
    sso_string r = sso_string_replace_all(c.in.data(), static_cast<int64_t>(c.in.size()), c.pattern.data(),
                                          static_cast<int64_t>(c.pattern.size()), c.replacement.data(),
                                          static_cast<int64_t>(c.replacement.size()), c.count);
    EXPECT_EQ(c.want, text(r));
    ExpectWellFormed(&r);
    sso_string_drop(&r);
  }
}

TEST(SsoStringGetdelim, ReadsFieldsAndGrows) {
  FILE* f = tmpfile();
  ASSERT_TRUE(f);
  const std::string long_line(100, 'L');
  fputs(("one\n\n" + long_line + "\nlast").c_str(), f);
  rewind(f);
  // Starts non-empty to show that each read replaces the content rather than appending to it.
  Str s("previous");
  // The delimiter is consumed but not stored.
  ASSERT_TRUE(sso_string_getdelim(&s, '\n', f));
  EXPECT_EQ("one", s.str());
  ASSERT_TRUE(sso_string_getdelim(&s, '\n', f));
  EXPECT_EQ("", s.str());
  // The 100-byte line forces the string onto the heap.
  ASSERT_TRUE(sso_string_getdelim(&s, '\n', f));
  EXPECT_EQ(long_line, s.str());
  ExpectWellFormed(&s);
  // A last field without a delimiter still counts as a successful read.
  ASSERT_TRUE(sso_string_getdelim(&s, '\n', f));
  EXPECT_EQ("last", s.str());
  // At end of file the call returns false and keeps the previous field.
  EXPECT_FALSE(sso_string_getdelim(&s, '\n', f));
  EXPECT_EQ("last", s.str());
  fclose(f);
}

TEST(SsoStringFormat, PrintfFamily) {
  Str s("0123456789");
  // printf replaces the content and returns the number of bytes written.
  EXPECT_EQ(3, sso_string_printf(&s, "%d", 42 * 10));
  EXPECT_EQ("420", s.str());
  // append_printf returns only the bytes it appended.
  EXPECT_EQ(30, sso_string_append_printf(&s, "%30s", "x"));
  EXPECT_EQ("420" + std::string(29, ' ') + "x", s.str());
  EXPECT_EQ(33, s.capacity());  // exactly position + length
  EXPECT_EQ(2, sso_string_printf(&s, "%s", "ab"));
  EXPECT_EQ("ab", s.str());
  // from_printf returns a fresh string the caller must drop.
  sso_string f = sso_string_from_printf("%s-%04d", "id", 7);
  EXPECT_EQ("id-0007", text(f));
  sso_string_drop(&f);
}

TEST(SsoStringFormat, AppendFormatIntoFullString) {
  // Short form filled to its 22 bytes.
  Str a(std::string(22, 'a'));
  // Each case starts with little or no room left, and the appended text must still come out whole
  // and NUL-terminated.
  sso_string_append_format(&a, "%d", 5);
  EXPECT_EQ(std::string(22, 'a') + "5", a.str());
  ExpectWellFormed(&a);

  // Long form filled to its capacity.
  Str b(std::string(30, 'b'));
  ASSERT_EQ(30, b.capacity());
  sso_string_append_format(&b, "%s|%x", "tail", 255);
  EXPECT_EQ(std::string(30, 'b') + "tail|ff", b.str());
  ExpectWellFormed(&b);

  // Text that fits the remaining room exactly, and an empty result.
  Str c(std::string(19, 'c'));
  // 19 + 3 = 22 fills the short form exactly.
  sso_string_append_format(&c, "%s", "xyz");
  EXPECT_EQ(std::string(19, 'c') + "xyz", c.str());
  sso_string_append_format(&c, "%s", "");
  EXPECT_EQ(std::string(19, 'c') + "xyz", c.str());
  ExpectWellFormed(&c);

  // Much longer than the room.
  Str d("start:");
  sso_string_append_format(&d, "%s", std::string(200, 'd').c_str());
  EXPECT_EQ("start:" + std::string(200, 'd'), d.str());
  ExpectWellFormed(&d);
}

TEST(SsoStringFormat, AppendHex) {
  const unsigned char bytes[] = {0x01, 0xAB};
  Str a;
  // Arguments are data, byte count, separator and flags; SSO_STRING_HEX_UPPER selects capital
  // digits.
  sso_string_append_hex(&a, bytes, 2, ':', SSO_STRING_HEX_UPPER);
  EXPECT_EQ("01:AB", a.str());
  Str b;
  // A separator of 0 means none, and flags 0 gives lower-case digits.
  sso_string_append_hex(&b, bytes, 2, 0, 0);
  EXPECT_EQ("01ab", b.str());
  // A byte count of zero appends nothing.
  sso_string_append_hex(&b, bytes, 0, ':', 0);
  EXPECT_EQ("01ab", b.str());

  std::vector<unsigned char> many(16, 0xFE);
  Str c(std::string(10, '-'));
  sso_string_append_hex(&c, many.data(), 16, 0, SSO_STRING_HEX_UPPER);
  // Room is reserved for two digits per byte plus one: 10 + 32 + 1 = 43.
  EXPECT_EQ(10 + 2 * 16 + 1, c.capacity());
  std::string want(10, '-');
  for (int i = 0; i < 16; ++i) want += "FE";
  EXPECT_EQ(want, c.str());
  Str d(std::string(10, '-'));
  sso_string_append_hex(&d, many.data(), 16, ' ', 0);
  // With a separator three bytes per input byte are reserved, 10 + 48 + 1 = 59, but the size is 57
  // because no separator follows the last byte.
  EXPECT_EQ(10 + 3 * 16 + 1, d.capacity());
  EXPECT_EQ(10 + 3 * 16 - 1, sso_string_size(&d));
  ExpectWellFormed(&d);
}

TEST(SsoStringFormat, AppendTime) {
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from zero, so tm_mon 1 prints as 02.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 29;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 9;
  Str s("at ");
  sso_string_append_time(&s, "%Y-%m-%d %H:%M:%S", &t);
  EXPECT_EQ("at 2024-02-29 13:05:09", s.str());
  // Longer than every room the first attempts offer.
  sso_string_append_time(&s, " %Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y", &t);
  // The first result is 22 bytes ("at " plus 19), then one space and 24 four-digit years: 22 + 1 +
  // 96 = 119.
  EXPECT_EQ(22 + 1 + 24 * 4, sso_string_size(&s));
  ExpectWellFormed(&s);
  // An empty format appends nothing.
  sso_string_append_time(&s, "", &t);
  EXPECT_EQ(22 + 1 + 24 * 4, sso_string_size(&s));
}

// One case: input bytes, mode and the expected output bytes.
struct CaseConversion {
  std::string in;
  utf8_case_mode mode;
  std::string want;
};

TEST(SsoStringCase, ConvertsCodePoints) {
  const CaseConversion cases[] = {
      {"MF4", UTF8_CASE_LOWER, "mf4"},
      {"mf4", UTF8_CASE_UPPER, "MF4"},
      {"\xC8\xBA", UTF8_CASE_LOWER, "\xE2\xB1\xA5"},  // U+023A becomes U+2C65
      {"\xE2\xB1\xA5", UTF8_CASE_UPPER, "\xC8\xBA"},
      {"\xE2\x84\xAA", UTF8_CASE_FOLD, "k"},            // Kelvin sign
      {"\xC3\x9F", UTF8_CASE_UPPER, "\xE1\xBA\x9E"},    // sharp s
      {"\xC4\xB0", UTF8_CASE_LOWER, "i"},               // capital I with dot
      {"\xC4\xB0", UTF8_CASE_FOLD, "\xC4\xB0"},
      {"\xC7\x85", UTF8_CASE_LOWER, "\xC7\x85"},        // title case Dz stays
      {"\xC7\x85", UTF8_CASE_FOLD, "\xC7\x86"},
      {"\xF0\x90\x90\x80", UTF8_CASE_LOWER, "\xF0\x90\x90\x80"},  // outside the plane
      {std::string("A\0B", 3), UTF8_CASE_LOWER, std::string("a\0b", 3)},
      {"", UTF8_CASE_LOWER, ""},
  };
  for (const CaseConversion& c : cases) {
    // A vector of exactly the input size puts no NUL after the input, so the conversion must keep
    // to the given length.
    std::vector<char> exact(c.in.begin(), c.in.end());
    sso_string r = sso_string_convert_case(exact.data(), static_cast<int64_t>(exact.size()), c.mode);
    EXPECT_EQ(c.want, text(r)) << testing::PrintToString(c.in) << " mode " << c.mode;
    ExpectWellFormed(&r);
    sso_string_drop(&r);
  }
}

TEST(SsoStringCase, InvalidBytesPassThroughWithoutOverflow) {
  // Latin-1 bytes would each re-encode as two bytes if taken as code points,
  // more than the reserved one and a half times the input.
  const std::string latin1[] = {
      std::string(40, '\xE9'),
      std::string(15, '\xE9'),              // short form result
      "Gr\xFC\xDF" "e.MF4",                  // Grüße in Latin-1
      "\xE2\x82",                            // cut-off sequence
      std::string(30, '\xC3'),               // lead bytes without continuations
      "\xC3\xA9\xE9\xC3\xA9",                // valid, invalid, valid
  };
  for (const std::string& in : latin1) {
    for (utf8_case_mode mode : {UTF8_CASE_FOLD, UTF8_CASE_LOWER, UTF8_CASE_UPPER}) {
      std::vector<char> exact(in.begin(), in.end());
      sso_string r = sso_string_convert_case(exact.data(), static_cast<int64_t>(exact.size()), mode);
      // Invalid bytes are copied through unchanged, so for each input and mode here the output
      // length equals the input length.
      ASSERT_EQ(in.size(), static_cast<size_t>(sso_string_size(&r))) << testing::PrintToString(in);
      ExpectWellFormed(&r);
      sso_string_drop(&r);
    }
  }
  // ASCII letters are converted while the invalid bytes between them are kept as they are.
  std::vector<char> mixed = {'G', 'r', '\xFC', '\xDF', 'e', '.', 'M', 'F', '4'};
  sso_string r = sso_string_convert_case(mixed.data(), 9, UTF8_CASE_LOWER);
  EXPECT_EQ("gr\xFC\xDF" "e.mf4", text(r));
  sso_string_drop(&r);
}

TEST(StringHash, Vectors) {
  struct {
    std::string in;
    uint64_t want;
  } cases[] = {
      {"", 1},
      {"abc", 0x609F1834D3C60B3Dull},
      {"a", 0x60CF801833Eull},
      {"abcd", 0xAA64696AD1AE9E7Dull},  // one 32-bit word
      {"abcdefgh", 0x4D75225BD1AE9E7Dull},  // one 64-bit word
      {"hello world", 0x1616324DE47DC88Bull},
      {"0123456789abcdef", 0xCC2C3D595EF3BB83ull},
  };
  // Each input is hashed from an exact-size buffer, so the hash must read only the given length;
  // the empty input gives 1.
  for (const auto& c : cases) {
    std::vector<char> exact(c.in.begin(), c.in.end());
    EXPECT_EQ(c.want, string_hash(exact.data(), static_cast<int64_t>(exact.size()))) << c.in;
  }
}

}  // namespace
