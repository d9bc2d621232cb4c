#include "bitfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using mdf::detail::HalfToFloat;
using mdf::detail::ReadBitsDouble;
using mdf::detail::ReadBitsFloat;
using mdf::detail::ReadBitsHalfFloat;
using mdf::detail::ReadBitsSigned;
using mdf::detail::ReadBitsUnsigned;

// The field read one bit at a time, most significant bit first, exactly as
// the MDF bit order is defined; only the low 64 bits survive the shifts.
uint64_t ReferenceBits(bool little_endian, uint64_t p, uint32_t w, const std::vector<uint8_t>& b) {
  auto bit_at = [&](uint64_t q) { return (b[q / 8] >> (q % 8)) & 1U; };
  uint64_t value = 0;
  if (little_endian) {
    for (uint64_t k = w; k-- > 0;) value = (value << 1) | bit_at(p + k);
    return value;
  }
  // Big endian: from bit ((m + w - 1) mod 8) of the first byte downwards,
  // then bits 7..0 of each following byte.
  uint64_t byte = p / 8;
  int bit = static_cast<int>(((p % 8) + w - 1) % 8);
  for (uint32_t k = 0; k < w; ++k) {
    value = (value << 1) | ((b[byte] >> bit) & 1U);
    if (--bit < 0) {
      bit = 7;
      ++byte;
    }
  }
  return value;
}

TEST(BitFieldTest, WorkedExampleOfBothByteOrders) {
  const std::vector<uint8_t> record = {0xB4, 0x3C, 0x5A};
  struct Case {
    bool little_endian;
    uint64_t position;
    uint32_t count;
    uint64_t unsigned_value;
    int64_t signed_value;
  };
  const Case cases[] = {
      {true, 4, 12, 0x3CB, 971},    {false, 4, 12, 0xB43, -1213},
      {true, 6, 10, 0x0F2, 0x0F2},  {false, 6, 10, 0x2D0, 0x2D0 - 1024},
      {true, 0, 24, 0x5A3CB4, 0x5A3CB4}, {false, 0, 24, 0xB43C5A, 0xB43C5A - (1 << 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "le=" << c.little_endian << " p=" << c.position
                                      << " w=" << c.count);
    uint64_t u = 0;
    int64_t s = 0;
    ASSERT_TRUE(ReadBitsUnsigned(c.little_endian, c.position, c.count, record.data(),
                                 record.size(), u));
    EXPECT_EQ(u, c.unsigned_value);
    ASSERT_TRUE(
        ReadBitsSigned(c.little_endian, c.position, c.count, record.data(), record.size(), s));
    EXPECT_EQ(s, c.signed_value);
  }
}

// Every bit offset 0..7 with widths that stay in one byte, cross bytes, fill
// 63 and 64 bits (a 64-bit field at a non-zero offset touches nine bytes)
// and exceed 64 bits, in both byte orders, against the bit-by-bit reading.
TEST(BitFieldTest, MatchesBitByBitReadingForEveryOffsetAndWidth) {
  std::mt19937_64 random(7);
  std::vector<uint8_t> record(24);
  for (auto& byte : record) byte = static_cast<uint8_t>(random());
  const uint32_t widths[] = {1, 3, 4, 7, 8, 9, 12, 16, 17, 31, 32, 33, 48, 57, 63, 64, 65, 72, 100};
  for (const bool little_endian : {true, false}) {
    for (uint64_t byte = 0; byte < 3; ++byte) {
      for (uint64_t bit = 0; bit < 8; ++bit) {
        for (const uint32_t w : widths) {
          const uint64_t p = byte * 8 + bit;
          SCOPED_TRACE(::testing::Message() << "le=" << little_endian << " p=" << p << " w=" << w);
          uint64_t u = 0;
          ASSERT_TRUE(ReadBitsUnsigned(little_endian, p, w, record.data(), record.size(), u));
          const uint64_t expected = ReferenceBits(little_endian, p, w, record);
          EXPECT_EQ(u, expected);
          int64_t s = 0;
          ASSERT_TRUE(ReadBitsSigned(little_endian, p, w, record.data(), record.size(), s));
          if (w > 64) {
            EXPECT_EQ(s, 0);
          } else if (w == 64) {
            EXPECT_EQ(static_cast<uint64_t>(s), expected);
          } else {
            const bool negative = (expected >> (w - 1)) & 1U;
            const int64_t want = static_cast<int64_t>(negative ? expected | (~uint64_t{0} << w)
                                                               : expected);
            EXPECT_EQ(s, want);
          }
        }
      }
    }
  }
}

// The same readings where the field ends on the record's last byte, so that
// the word loads cannot borrow bytes past it.
TEST(BitFieldTest, FieldsEndingAtTheRecordEnd) {
  std::mt19937_64 random(11);
  for (const bool little_endian : {true, false}) {
    for (const uint32_t w : {1U, 5U, 8U, 13U, 16U, 40U, 63U, 64U}) {
      for (uint64_t bit = 0; bit < 8; ++bit) {
        const uint64_t bytes = (bit + w + 7) / 8;
        std::vector<uint8_t> record(bytes + 1);
        for (auto& byte : record) byte = static_cast<uint8_t>(random());
        const uint64_t p = 8 + bit;  // the field starts in byte 1 and fills the rest
        std::vector<uint8_t> exact(record.begin(), record.end());
        uint64_t u = 0;
        ASSERT_TRUE(ReadBitsUnsigned(little_endian, p, w, exact.data(), exact.size(), u))
            << "le=" << little_endian << " w=" << w << " bit=" << bit;
        EXPECT_EQ(u, ReferenceBits(little_endian, p, w, exact));
      }
    }
  }
}

TEST(BitFieldTest, FieldPastTheRecordIsNoValueAndLeavesTheOutput) {
  const std::vector<uint8_t> record = {0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    uint64_t position;
    uint32_t count;
  };
  const Case cases[] = {
      {1, 32},                                   // one bit beyond the last byte
      {32, 1},                                   // starts right after the record
      {0, 33},                                   // the whole record and one bit more
      {25, 8},                                   // last byte and one bit of the next
      {std::numeric_limits<uint64_t>::max(), 8}, // position near 2^64
      {std::numeric_limits<uint64_t>::max() - 3, 64},
      {0, std::numeric_limits<uint32_t>::max()},
  };
  for (const Case& c : cases) {
    for (const bool little_endian : {true, false}) {
      uint64_t u = 0x1234;
      int64_t s = 0x1234;
      float f = 1.5F;
      double d = 2.5;
      float h = 3.5F;
      EXPECT_FALSE(ReadBitsUnsigned(little_endian, c.position, c.count, record.data(),
                                    record.size(), u));
      EXPECT_FALSE(
          ReadBitsSigned(little_endian, c.position, c.count, record.data(), record.size(), s));
      EXPECT_FALSE(
          ReadBitsFloat(little_endian, c.position, c.count, record.data(), record.size(), f));
      EXPECT_FALSE(
          ReadBitsDouble(little_endian, c.position, c.count, record.data(), record.size(), d));
      if (c.count <= 16 || c.position >= 32) {
        EXPECT_FALSE(ReadBitsHalfFloat(little_endian, c.position, c.count, record.data(),
                                       record.size(), h));
      }
      EXPECT_EQ(u, 0x1234U);
      EXPECT_EQ(s, 0x1234);
      EXPECT_EQ(f, 1.5F);
      EXPECT_EQ(d, 2.5);
      EXPECT_EQ(h, 3.5F);
    }
  }
  // An empty record holds only the empty field.
  uint64_t u = 9;
  EXPECT_TRUE(ReadBitsUnsigned(true, 0, 0, nullptr, 0, u));
  EXPECT_EQ(u, 0U);
  EXPECT_FALSE(ReadBitsUnsigned(true, 0, 1, nullptr, 0, u));
}

TEST(BitFieldTest, SignedEdgeWidths) {
  const std::vector<uint8_t> record = {0x01, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  int64_t s = 5;
  ASSERT_TRUE(ReadBitsSigned(true, 0, 1, record.data(), record.size(), s));
  EXPECT_EQ(s, -1);  // one bit set: the sign alone
  ASSERT_TRUE(ReadBitsSigned(true, 1, 1, record.data(), record.size(), s));
  EXPECT_EQ(s, 0);
  ASSERT_TRUE(ReadBitsSigned(true, 0, 0, record.data(), record.size(), s));
  EXPECT_EQ(s, 0);
  ASSERT_TRUE(ReadBitsSigned(true, 0, 65, record.data(), record.size(), s));
  EXPECT_EQ(s, 0);
  ASSERT_TRUE(ReadBitsSigned(true, 15, 64, record.data(), record.size(), s));
  EXPECT_EQ(s, -1);  // bits 15..78 are all set
  ASSERT_TRUE(ReadBitsSigned(false, 16, 64, record.data(), record.size(), s));
  EXPECT_EQ(s, -129);  // FF FF FF FF FF FF FF 7F taken big endian
  // A 12-bit big-endian field holding 0xB43 is -1213.
  const std::vector<uint8_t> be = {0xB4, 0x30};
  ASSERT_TRUE(ReadBitsSigned(false, 4, 12, be.data(), be.size(), s));
  EXPECT_EQ(s, -1213);
}

// Half precision through an independent formula: every one of the 65536
// patterns widens exactly (signed zeros, subnormals, infinities, NaN).
TEST(BitFieldTest, HalfFloatWidensEveryPatternExactly) {
  for (uint32_t pattern = 0; pattern <= 0xFFFF; ++pattern) {
    const bool negative = (pattern & 0x8000U) != 0;
    const int exponent = static_cast<int>((pattern >> 10) & 0x1F);
    const int mantissa = static_cast<int>(pattern & 0x3FF);
    const float got = HalfToFloat(static_cast<uint16_t>(pattern));
    if (exponent == 0x1F) {
      if (mantissa == 0) {
        EXPECT_TRUE(std::isinf(got)) << pattern;
        EXPECT_EQ(std::signbit(got), negative) << pattern;
      } else {
        EXPECT_TRUE(std::isnan(got)) << pattern;
      }
      continue;
    }
    const double magnitude = exponent == 0 ? std::ldexp(mantissa, -24)
                                           : std::ldexp(1024 + mantissa, exponent - 25);
    const double want = negative ? -magnitude : magnitude;
    ASSERT_EQ(static_cast<double>(got), want) << pattern;
    EXPECT_EQ(std::signbit(got), negative) << pattern;
  }
}

TEST(BitFieldTest, HalfFloatFromRecordsOfBothOrders) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool little_endian;
    uint32_t count;
    float expected;
  };
  const Case cases[] = {
      {{0x00, 0x3C}, true, 16, 1.0F},
      {{0x00, 0xC0}, true, 16, -2.0F},
      {{0x3C, 0x00}, false, 16, 1.0F},
      {{0x01, 0x00}, true, 16, std::ldexp(1.0F, -24)},  // smallest subnormal
      {{0xFF, 0x7B}, true, 16, 65504.0F},                // largest finite
      {{0x00, 0x3C, 0xAA}, true, 24, 1.0F},              // only the first 16 bits count
  };
  for (const Case& c : cases) {
    float value = 0.0F;
    ASSERT_TRUE(
        ReadBitsHalfFloat(c.little_endian, 0, c.count, c.bytes.data(), c.bytes.size(), value));
    EXPECT_EQ(value, c.expected);
  }
  // A half at bit offset 4 of a little-endian record.
  const std::vector<uint8_t> shifted = {0x00, 0xC0, 0x03};
  float value = 0.0F;
  ASSERT_TRUE(ReadBitsHalfFloat(true, 4, 16, shifted.data(), shifted.size(), value));
  EXPECT_EQ(value, 1.0F);
}

TEST(BitFieldTest, FloatAndDoublePatterns) {
  const float f = -1.25F;
  const double d = 1234.5678;
  std::vector<uint8_t> record(1 + sizeof f + sizeof d);
  std::memcpy(record.data() + 1, &f, sizeof f);
  std::memcpy(record.data() + 1 + sizeof f, &d, sizeof d);
  float got_f = 0.0F;
  double got_d = 0.0;
  ASSERT_TRUE(ReadBitsFloat(true, 8, 32, record.data(), record.size(), got_f));
  EXPECT_EQ(got_f, f);
  ASSERT_TRUE(ReadBitsDouble(true, 40, 64, record.data(), record.size(), got_d));
  EXPECT_EQ(got_d, d);
  // Big-endian copies of the same patterns.
  std::vector<uint8_t> be(record.rbegin(), record.rend());
  ASSERT_TRUE(ReadBitsDouble(false, 0, 64, be.data(), be.size(), got_d));
  EXPECT_EQ(got_d, d);
  ASSERT_TRUE(ReadBitsFloat(false, 64, 32, be.data(), be.size(), got_f));
  EXPECT_EQ(got_f, f);
  ASSERT_TRUE(ReadBitsDouble(true, 0, 0, record.data(), record.size(), got_d));
  EXPECT_EQ(got_d, 0.0);
}

}  // namespace
