/*
 * Tests the text helpers: hex formatting, whitespace trimming, number formatting with a unit, and
 * conversions between ISO 8859-1, UTF-8, wide strings and UTF-16 bytes. Each conversion is checked
 * against its reverse where there is one, and the tests pin down which bad input is dropped
 * quietly and which throws std::range_error.
 */
#include "textconv.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace {

TEST(TextConv, HexText) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0x0"}, {255, "0xFF"}, {4096, "0x1000"}, {UINT64_MAX, "0xFFFFFFFFFFFFFFFF"}};
  // Digits are upper case after a 0x prefix with no leading zeros, and 0 still gives one digit.
  for (const auto& [value, text] : cases) EXPECT_EQ(mdf::HexText(value), text);
}

TEST(TextConv, Trim) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\n", "a b"}, {"\t \n", ""}, {"", ""}, {"\v\f\rx\r", "x"}, {"\xA0x\xA0", "\xA0x\xA0"}};
  for (const auto& [in, out] : cases) {
    std::string text = in;
    mdf::Trim(text);
    EXPECT_EQ(text, out) << in;
  }
}

TEST(TextConv, FixedDoubleText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int decimals;
    bool fixed;
    const char* unit;
    const char* text;
  } cases[] = {
      {1.5, 2, false, "V", "1.5 V"},
      {2.0, 2, false, "", "2"},
      {1.25, 0, false, "", "1"},
      {2.5, 0, false, "", "3"},
      {-0.4, 0, false, "", "0"},
      {-2.5, 0, false, "", "-2"},
      {1234567.0, 0, false, "", "1.23457E+06"},
      {0.000123, 3, false, "", "0"},
      {1.5, 2, true, "", "1.50"},
      {2.0, 2, true, "", "2.00"},
      {100.0, 3, false, "ms", "100 ms"},
      {0.5, 25, false, "", "0.5"},
      {nan, 0, false, "", "nan"},
      {nan, 2, false, "V", "nan V"},
      {inf, 0, false, "", "inf"},
      {-inf, 3, false, "", "-inf"},
      {1e300, 0, false, "", "1E+300"},
      {-1e300, 2, false, "", "-1E+300"},
      {9223372036854775808.0, 2, false, "", "9.22337E+18"},
      {-9223372036854775808.0, 1, false, "", "-9.22337E+18"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::FixedDoubleText(c.value, static_cast<uint8_t>(c.decimals), c.fixed, c.unit), c.text)
        << c.value << " " << c.decimals;
  }
}

TEST(TextConv, Latin1ToUtf8) {
  EXPECT_EQ(mdf::Latin1ToUtf8(""), "");
  // Each byte from 0x80 up becomes two bytes. 0xE9 gives C3 A9 and 0xFF gives C3 BF, while ASCII
  // bytes pass through.
  EXPECT_EQ(mdf::Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(mdf::Latin1ToUtf8("\xFF"), "\xC3\xBF");
  EXPECT_EQ(mdf::Latin1ToUtf8("\x80" "a"), "\xC2\x80" "a");
  // Built from a C string, the text ends at its zero byte. Built with an explicit length of 3, the
  // zero and the following 'b' are kept.
  EXPECT_EQ(mdf::TextToBytes("a\0b"), (std::vector<uint8_t>{'a'}));
  EXPECT_EQ(mdf::TextToBytes(std::string("a\0b", 3)), (std::vector<uint8_t>{'a', 0, 'b'}));
}

// Texts written into version-3 files: every Latin-1 character comes back
// as it was read, anything else is one '?'.
TEST(TextConv, Utf8ToLatin1) {
  const struct {
    const char* utf8;
    const char* latin1;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xC2\x80\xC3\xBF", "\x80\xFF"},
      {"\xE2\x82\xAC 5", "? 5"},             // the euro sign has no Latin-1 byte
      {"\xF0\x9F\x98\x80!", "?!"},            // four bytes, one '?'
      {"a\xC3", "a?"},                        // cut sequence at the end
      {"\xC3(", "?("},                        // lead byte without continuation
      {"\xA9x", "?x"},                        // stray continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(mdf::Utf8ToLatin1(c.utf8), c.latin1);
    // Only a text that lost a character says so.
    bool replaced = false;
    EXPECT_EQ(mdf::Utf8ToLatin1(c.utf8, &replaced), c.latin1);
    // The flag is set exactly when the output holds a '?', which is a fair test here because no
    // input contains a real '?'.
    EXPECT_EQ(replaced, std::string(c.latin1).find('?') != std::string::npos);
  }
  // Every nonzero byte survives UTF-8 and back without a replacement. Byte 0 is left out of the
  // loop.
  for (int byte = 1; byte < 256; ++byte) {
    const std::string latin1(1, static_cast<char>(byte));
    bool replaced = false;
    EXPECT_EQ(mdf::Utf8ToLatin1(mdf::Latin1ToUtf8(latin1), &replaced), latin1) << byte;
    EXPECT_FALSE(replaced) << byte;
  }
}

TEST(TextConv, WideToUtf8) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"", ""},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{L'a', 0xE9, 0x20AC}, "a\xC3\xA9\xE2\x82\xAC"},
      {{L'a', 0xD83D}, "a"},                  // a high surrogate at the very end is left out
      {{static_cast<wchar_t>(0x10041)}, "A"},  // elements are cut to 16 bits
  };
  for (const auto& c : cases) EXPECT_EQ(mdf::WideToUtf8(c.wide), c.utf8);
  // A low surrogate without a high one before it, or a high surrogate followed by a non-surrogate,
  // throws std::range_error.
  EXPECT_THROW(mdf::WideToUtf8({0xDE00}), std::range_error);
  EXPECT_THROW(mdf::WideToUtf8({0xD83D, L'a'}), std::range_error);
}

TEST(TextConv, Utf8ToWide) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"\xC3\xA9", {0xE9}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"a\xE2\x82", L"a"},  // an incomplete sequence at the very end is left out
  };
  for (const auto& c : cases) EXPECT_EQ(mdf::Utf8ToWide(c.utf8), c.wide);
  // An invalid lead byte, or a lead byte followed by ASCII, throws. Only a sequence cut at the
  // very end is dropped quietly.
  EXPECT_THROW(mdf::Utf8ToWide("\xFF"), std::range_error);
  EXPECT_THROW(mdf::Utf8ToWide("\xC3" "a"), std::range_error);
  const std::string text = "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80";
  // Two- and four-byte sequences survive a trip through the wide form and back.
  EXPECT_EQ(mdf::WideToUtf8(mdf::Utf8ToWide(text)), text);
}

}  // namespace

// UTF-16 is read in either byte order up to the first zero unit. An odd trailing byte is ignored,
// and a surrogate pair becomes one four-byte UTF-8 sequence.
TEST(TextConv, Utf16BytesToUtf8) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool little_endian;
    std::string expected;
  };
  const Case cases[] = {
      {{'A', 0, 0xE4, 0}, true, "A\xC3\xA4"},               // "Aä"
      {{0, 'A', 0, 0xE4}, false, "A\xC3\xA4"},
      {{'A', 0, 0, 0, 'B', 0}, true, "A"},                  // ends at a zero unit
      {{'A', 0, 'B'}, true, "A"},                           // a half unit at the end is dropped
      {{0x3D, 0xD8, 0x00, 0xDE}, true, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {{}, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::Utf16BytesToUtf8(c.bytes.data(), c.bytes.size(), c.little_endian), c.expected);
  }
  const std::vector<uint8_t> lone_surrogate = {0x3D, 0xD8, 'A', 0};
  // A high surrogate followed by 'A' rather than a low surrogate throws std::range_error.
  EXPECT_THROW(mdf::Utf16BytesToUtf8(lone_surrogate.data(), lone_surrogate.size(), true), std::range_error);
}
