/*
 * Tests how mdf::IChannel reads typed values out of raw record bytes and writes values into a
 * sample buffer, using FakeChannel, FakeChannelGroup and FakeConversion as the concrete channel,
 * group and conversion. Decode tests build a record, set up a channel's data type, byte offset,
 * bit offset and bit count, then check each output type together with the returned flag. Setter
 * tests attach a FakeChannelGroup, whose sample buffer receives the stored bytes, and check the
 * (valid, index) pairs the fake records. The decode fixture switches TZ to UTC for each test so
 * the CANopen date text is the same on every host, and the setter fixture captures log messages
 * through a callback.
 */
#include "mdf/ichannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fake_channel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdflogstream.h"
#include "timeconv.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using testutil::FakeChannel;
using testutil::FakeChannelGroup;
using testutil::FakeConversion;
using Bytes = std::vector<uint8_t>;

// Short names for the six numeric data types used by the tables; the Le/Be suffix is the byte
// order of the stored value.
constexpr auto kU_LE = ChannelDataType::UnsignedIntegerLe;
constexpr auto kU_BE = ChannelDataType::UnsignedIntegerBe;
constexpr auto kS_LE = ChannelDataType::SignedIntegerLe;
constexpr auto kS_BE = ChannelDataType::SignedIntegerBe;
constexpr auto kF_LE = ChannelDataType::FloatLe;
constexpr auto kF_BE = ChannelDataType::FloatBe;

// Copies the host's in-memory bytes of the double, which is little endian only on a little-endian
// host.
Bytes DoubleLe(double value) {
  Bytes bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// Reverses the host bytes of the float, which gives big-endian order on a little-endian host.
Bytes FloatBe(float value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return Bytes(bytes.rbegin(), bytes.rend());
}

// Decodes one value of every observer type, so that a row of the dispatch
// table states all twelve answers at once.
struct Decoded {
  // Set by DecodeAll from each call's return; brace-initialising a Decoded leaves them false.
  bool ok_u8, ok_i16, ok_u32, ok_i64, ok_f, ok_d, ok_s, ok_b;
  // Sentinel start values; the no-value test compares every output against a fresh Decoded to show
  // that a failed decode wrote nothing.
  uint8_t u8 = 0xEE;
  int16_t i16 = 0x5EE;
  uint32_t u32 = 0xEEEE;
  int64_t i64 = 0xEEEE;
  float f = -99.0F;
  double d = -99.0;
  std::string s = "untouched";
  Bytes b = {0xEE};
};

// Makes one call per output type, in a fixed order, on the same record and array index; index 0 is
// the first array value.
Decoded DecodeAll(const FakeChannel& channel, const Bytes& record, uint64_t index = 0) {
  Decoded out{};
  out.ok_u8 = channel.DecodeRecordValue(record, out.u8, index);
  out.ok_i16 = channel.DecodeRecordValue(record, out.i16, index);
  out.ok_u32 = channel.DecodeRecordValue(record, out.u32, index);
  out.ok_i64 = channel.DecodeRecordValue(record, out.i64, index);
  out.ok_f = channel.DecodeRecordValue(record, out.f, index);
  out.ok_d = channel.DecodeRecordValue(record, out.d, index);
  out.ok_s = channel.DecodeRecordValue(record, out.s, index);
  out.ok_b = channel.DecodeRecordValue(record, out.b, index);
  return out;
}

class ChannelDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv's pointer may be invalidated by setenv, so the old value is copied into old_tz_
    // before TZ is overwritten.
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    // The third argument 1 overwrites any existing TZ; tzset makes the C library reread it before
    // any time conversion.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Restores the earlier TZ, or removes TZ if it was not set, so later tests see the host's
  // setting again.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// One row per data type, asked for every value type.
TEST_F(ChannelDecodeTest, DispatchOverDataTypeAndValueType) {
  // Expected results of one record for each output type; a single row checks integer narrowing,
  // float-to-integer clamping, text formatting and the byte-array form at the same time.
  struct Row {
    const char* name;
    ChannelDataType type;
    uint32_t byte_offset;
    uint16_t bit_offset;
    uint32_t bit_count;
    Bytes record;
    uint8_t u8;
    int16_t i16;
    uint32_t u32;
    int64_t i64;
    double d;  // float is checked as the nearest float of it
    const char* text;
    Bytes bytes;
  };
  // Float rows: double -2.7 gives -2 for signed outputs and 0 for unsigned ones; 1e30 and half
  // infinity (0x7C00) saturate each integer output; float 300.75 saturates u8 to 0xFF, yet its
  // byte output is 0x2C, the low byte of 300 = 0x12C. Half 0x3C00 is 1.0, 0xC000 is -2.0, and
  // 0x0001 is 2^-24. The text of a float without decimals uses six places.
  const double inf = std::numeric_limits<double>::infinity();
  // Integer traces: bytes B4 3C 5A read little endian are 0x5A3CB4, shifted right 4 and masked to
  // 12 bits give 0x3CB = 971. Read big endian, B4 3C are 0xB43C, shifted gives 0xB43, and
  // sign-extending 12 bits gives -1213. Integer sources wrap when narrowed (uint64 max gives i16
  // -1). Text sources give u8 their first non-blank character, parse decimal numbers only and
  // yield 0 for hex, inf and nan. Latin-1 0xE9 becomes UTF-8 C3 A9. Byte arrays read as uppercase
  // hex text.
  const Row rows[] = {
      {"uint16 le 0x1234", kU_LE, 1, 0, 16, {0xFF, 0x34, 0x12, 0xFF}, 0x34, 0x1234, 0x1234,
       0x1234, 4660.0, "4660", {0x34}},
      {"uint16 be 0x1234", kU_BE, 0, 0, 16, {0x12, 0x34}, 0x34, 0x1234, 0x1234, 0x1234, 4660.0,
       "4660", {0x34}},
      {"uint12 le at bit 4", kU_LE, 0, 4, 12, {0xB4, 0x3C, 0x5A}, 0xCB, 0x3CB, 0x3CB, 0x3CB,
       971.0, "971", {0xCB}},
      {"uint64 max", kU_LE, 0, 0, 64, Bytes(8, 0xFF), 0xFF, -1, 0xFFFFFFFF, -1,
       18446744073709551615.0, "18446744073709551615", {0xFF}},
      {"int12 be -1213", kS_BE, 0, 4, 12, {0xB4, 0x3C}, 0x43, -1213,
       static_cast<uint32_t>(-1213), -1213, -1213.0, "-1213", {0x43}},
      {"int8 le -1", kS_LE, 0, 0, 8, {0xFF}, 0xFF, -1, 0xFFFFFFFF, -1, -1.0, "-1", {0xFF}},
      {"double le -2.7", kF_LE, 0, 0, 64, DoubleLe(-2.7), 0, -2, 0, -2, -2.7, "-2.700000",
       {0xFE}},
      {"double le 1e30 saturates", kF_LE, 0, 0, 64, DoubleLe(1e30), 0xFF, 32767, 0xFFFFFFFF,
       std::numeric_limits<int64_t>::max(), 1e30,
       "1000000000000000019884624838656.000000", {0xFF}},
      {"float be 300.75", kF_BE, 0, 0, 32, FloatBe(300.75F), 0xFF, 300, 300, 300, 300.75,
       "300.750000", {0x2C}},
      {"half le 1.0", kF_LE, 0, 0, 16, {0x00, 0x3C}, 1, 1, 1, 1, 1.0, "1.000000", {0x01}},
      {"half le -2.0", kF_LE, 0, 0, 16, {0x00, 0xC0}, 0, -2, 0, -2, -2.0, "-2.000000", {0xFE}},
      {"half be subnormal", kF_BE, 0, 0, 16, {0x00, 0x01}, 0, 0, 0, 0, std::ldexp(1.0, -24),
       "0.000000", {0x00}},
      {"half le infinity", kF_LE, 0, 0, 16, {0x00, 0x7C}, 0xFF, 32767, 0xFFFFFFFF,
       std::numeric_limits<int64_t>::max(), inf, "inf", {0xFF}},
      {"ascii latin-1", ChannelDataType::StringAscii, 0, 0, 40, {' ', '4', '2', 0xE9, 0}, '4',
       42, 42, 42, 42.0, " 42\xC3\xA9", {' ', '4', '2', 0xC3, 0xA9}},
      {"utf-8 stops at the channel's bytes", ChannelDataType::StringUtf8, 1, 0, 24,
       {'x', '1', '2', '3', '4', '5'}, '1', 123, 123, 123, 123.0, "123", {'1', '2', '3'}},
      {"utf-8 stops at zero", ChannelDataType::StringUtf8, 0, 0, 48,
       {'1', '.', '5', 'e', '3', 0}, '1', 1, 1, 1, 1500.0, "1.5e3",
       {'1', '.', '5', 'e', '3'}},
      // Formatted numeric input: no hexadecimal, no infinity, no NaN.
      {"utf-8 hexadecimal", ChannelDataType::StringUtf8, 0, 0, 32, {'0', 'x', '1', 'A'}, '0', 0, 0, 0,
       0.0, "0x1A", {'0', 'x', '1', 'A'}},
      {"utf-8 infinity", ChannelDataType::StringUtf8, 0, 0, 24, {'i', 'n', 'f'}, 'i', 0, 0, 0, 0.0,
       "inf", {'i', 'n', 'f'}},
      {"utf-8 nan", ChannelDataType::StringUtf8, 0, 0, 24, {'n', 'a', 'n'}, 'n', 0, 0, 0, 0.0,
       "nan", {'n', 'a', 'n'}},
      {"utf-8 beyond int16", ChannelDataType::StringUtf8, 0, 0, 48, {'7', '0', '0', '0', '0', '0'}, '7',
       32767, 700000, 700000, 700000.0, "700000", {'7', '0', '0', '0', '0', '0'}},
      {"utf-16 le", ChannelDataType::StringUtf16Le, 0, 0, 64, {'7', 0, 0xE9, 0, 0, 0, '9', 0},
       '7', 7, 7, 7, 7.0, "7\xC3\xA9", {'7', 0xC3, 0xA9}},
      {"utf-16 be", ChannelDataType::StringUtf16Be, 0, 0, 48, {0, '-', 0, '5', 0, 'x'}, '-', -5,
       0, -5, -5.0, "-5x", {'-', '5', 'x'}},
      {"byte array", ChannelDataType::ByteArray, 1, 0, 16, {0x00, 0x01, 0xAB, 0x77}, 1, 1, 1, 1,
       1.0, "01AB", {0x01, 0xAB}},
      {"mime stream", ChannelDataType::MimeStream, 0, 0, 8, {0xC8}, 0xC8, 0xC8, 0xC8, 0xC8,
       200.0, "C8", {0xC8}},
  };
  // Each row gets a fresh channel; SCOPED_TRACE attaches the row name to any failure inside the
  // loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeChannel channel(row.type, row.byte_offset, row.bit_offset, row.bit_count);
    const Decoded got = DecodeAll(channel, row.record);
    // Every one of the eight calls must report a value for every row.
    EXPECT_TRUE(got.ok_u8 && got.ok_i16 && got.ok_u32 && got.ok_i64 && got.ok_f && got.ok_d &&
                got.ok_s && got.ok_b);
    EXPECT_EQ(got.u8, row.u8);
    EXPECT_EQ(got.i16, row.i16);
    EXPECT_EQ(got.u32, row.u32);
    EXPECT_EQ(got.i64, row.i64);
    // The float output is compared with the double expectation narrowed to float, so one column
    // covers both.
    EXPECT_EQ(got.f, static_cast<float>(row.d));
    EXPECT_EQ(got.d, row.d);
    EXPECT_EQ(got.s, row.text);
    EXPECT_EQ(got.b, row.bytes);
  }
}

TEST_F(ChannelDecodeTest, HalfNanAndDecimalsText) {
  FakeChannel nan_channel(kF_LE, 0, 0, 16);
  // Half 0x7E00 has all exponent bits set and a nonzero fraction, which makes it a NaN.
  const Bytes nan_record = {0x00, 0x7E};
  double d = 0.0;
  int32_t i = 5;
  ASSERT_TRUE(nan_channel.DecodeRecordValue(nan_record, d));
  EXPECT_TRUE(std::isnan(d));
  ASSERT_TRUE(nan_channel.DecodeRecordValue(nan_record, i));
  EXPECT_EQ(i, 0);  // NaN gives 0, never undefined behaviour

  // With Decimals(2) set, the expected text is 1.5 rather than the six-place form used by channels
  // without decimals.
  FakeChannel decimals(kF_LE, 0, 0, 64);
  decimals.Decimals(2);
  std::string text;
  ASSERT_TRUE(decimals.DecodeRecordValue(DoubleLe(1.5), text));
  EXPECT_EQ(text, "1.5");
}

TEST_F(ChannelDecodeTest, NoValueLeavesEveryOutputUntouched) {
  struct Case {
    const char* name;
    ChannelDataType type;
    uint32_t byte_offset;
    uint32_t bit_count;
    Bytes record;
    uint64_t index;
  };
  // Each case has no readable value: 24 bits is not a float width the dispatch table uses; 2+4 >
  // 5, 4+2 > 5 and 8 > 7 bytes run past the record; array value 2 of 16 bits needs bytes 4-5 of a
  // 4-byte record; max/8 × 16 bits overflows 64 bits; and the CANopen date (7 bytes from offset 1)
  // and time (6 bytes) need more bytes than their records hold.
  const Case cases[] = {
      {"float of 24 bits", kF_LE, 0, 24, {1, 2, 3}, 0},
      {"data type 15", static_cast<ChannelDataType>(15), 0, 8, {1}, 0},
      {"uint32 past the record", kU_LE, 2, 32, {1, 2, 3, 4, 5}, 0},
      {"int16 past the record", kS_BE, 4, 16, {1, 2, 3, 4, 5}, 0},
      {"double past the record", kF_BE, 0, 64, {1, 2, 3, 4, 5, 6, 7}, 0},
      {"array value past the record", kU_LE, 0, 16, {1, 2, 3, 4}, 2},
      {"array index overflowing 64 bits", kU_LE, 0, 16, {1, 2, 3, 4},
       std::numeric_limits<uint64_t>::max() / 8},
      {"canopen date, record too short", ChannelDataType::CanOpenDate, 1, 56, Bytes(7, 1), 0},
      {"canopen time, record too short", ChannelDataType::CanOpenTime, 0, 48, Bytes(5, 1), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel(c.type, c.byte_offset, 0, c.bit_count);
    const Decoded got = DecodeAll(channel, c.record, c.index);
    EXPECT_FALSE(got.ok_u8 || got.ok_i16 || got.ok_u32 || got.ok_i64 || got.ok_f || got.ok_d ||
                 got.ok_s || got.ok_b);
    // A default Decoded holds the sentinels, so equality shows the output was never written.
    const Decoded fresh{};
    EXPECT_EQ(got.u8, fresh.u8);
    EXPECT_EQ(got.i16, fresh.i16);
    EXPECT_EQ(got.u32, fresh.u32);
    EXPECT_EQ(got.i64, fresh.i64);
    EXPECT_EQ(got.f, fresh.f);
    EXPECT_EQ(got.d, fresh.d);
    EXPECT_EQ(got.s, fresh.s);
    EXPECT_EQ(got.b, fresh.b);
    EXPECT_EQ(channel.GetValidCalls(), 0);  // validity is not asked without a value
  }
}

TEST_F(ChannelDecodeTest, AnswerIsTheValidFlagOnceDecoded) {
  FakeChannel channel(kU_LE, 0, 0, 8);
  // The fake then answers false for validity; the decoded value is still written, and the call
  // returns the validity answer.
  channel.AnswerValid(false);
  uint32_t value = 0;
  EXPECT_FALSE(channel.DecodeRecordValue(Bytes{0x2A}, value));
  EXPECT_EQ(value, 42U);  // the value is kept, the sample is marked invalid
  std::string text;
  EXPECT_FALSE(channel.DecodeRecordValue(Bytes{0x2A}, text));
  EXPECT_EQ(text, "42");
  // One validity query per decode that produced a value.
  EXPECT_EQ(channel.GetValidCalls(), 2);
}

TEST_F(ChannelDecodeTest, ArrayValuesFollowOneAnother) {
  // Three 12-bit values packed little endian from bit 4: 0xABC, 0x123, 0xFED.
  FakeChannel channel(kU_LE, 0, 4, 12);
  // Value n sits at bit 4 + 12·n, so the three fields cover bits 4..39 of a 40-bit little-endian
  // word.
  const uint64_t packed = (0xABCULL << 4) | (0x123ULL << 16) | (0xFEDULL << 28);
  Bytes record(6);
  // Stores the packed word least significant byte first, which is the order a little-endian
  // channel reads.
  for (int i = 0; i < 6; ++i) record[i] = static_cast<uint8_t>(packed >> (8 * i));
  const uint64_t expected[] = {0xABC, 0x123, 0xFED};
  for (uint64_t n = 0; n < 3; ++n) {
    uint64_t value = 0;
    ASSERT_TRUE(channel.DecodeRecordValue(record, value, n));
    EXPECT_EQ(value, expected[n]);
  }
  uint64_t value = 7;
  // Index 3 would need bits 40..51, which reach into byte 6 of a 6-byte record, so the call fails
  // and leaves the value unchanged.
  EXPECT_FALSE(channel.DecodeRecordValue(record, value, 3));
  EXPECT_EQ(value, 7U);
}

TEST_F(ChannelDecodeTest, UnsignedReadingByChannelAndDataType) {
  const Bytes record = {0x34, 0x12};
  uint64_t value = 0;
  FakeChannel vlsd(ChannelDataType::StringUtf8, 0, 0, 16);
  // A VLSD channel's fixed bytes hold an offset, so GetUnsignedValue reads them as unsigned even
  // though the data type is text.
  vlsd.Type(ChannelType::Vlsd);
  ASSERT_TRUE(vlsd.GetUnsignedValue(record, value));
  EXPECT_EQ(value, 0x1234U);  // a VLSD offset is little endian whatever the data type
  vlsd.DataType(kU_BE);
  ASSERT_TRUE(vlsd.GetUnsignedValue(record, value));
  EXPECT_EQ(value, 0x1234U);

  // A float channel has no unsigned reading, so GetUnsignedValue fails and leaves the output as it
  // was.
  FakeChannel fixed_float(kF_LE, 0, 0, 16);
  value = 9;
  EXPECT_FALSE(fixed_float.GetUnsignedValue(record, value));
  EXPECT_EQ(value, 9U);
  FakeChannel fixed_text(ChannelDataType::StringUtf16Be, 0, 0, 16);
  // A fixed text channel also reads {0x34, 0x12} as 0x1234, little endian, even though its data
  // type is UTF-16 BE.
  ASSERT_TRUE(fixed_text.GetUnsignedValue(record, value));
  EXPECT_EQ(value, 0x1234U);
}

TEST_F(ChannelDecodeTest, CanOpenDateAndTime) {
  // 2024-01-01 00:00:00.250: 250 ms, minute 0, hour 0, day 1 (Monday), January, year 24.
  const Bytes date = {0xFA, 0x00, 0, 0, 1 | (1 << 5), 1, 24};
  // A guard byte before the date, skipped through byte offset 1.
  Bytes record = {0xAA};
  record.insert(record.end(), date.begin(), date.end());
  FakeChannel channel(ChannelDataType::CanOpenDate, 1, 3, 56);
  uint64_t ns = 0;
  ASSERT_TRUE(channel.DecodeRecordValue(record, ns, 5));  // bit offset and index play no part
  // The decoded nanoseconds must match the library's own conversion as well as the literal below;
  // 1704067200 s is midnight of the date in UTC.
  EXPECT_EQ(ns, mdf::CanOpenDateToNs(date));
  EXPECT_EQ(ns, 1704067200250000000ULL);
  std::string text;
  ASSERT_TRUE(channel.DecodeRecordValue(record, text));
  EXPECT_EQ(text, "2024-01-01 00:00:00.250");
  record[1] = 0;  // whole second
  ASSERT_TRUE(channel.DecodeRecordValue(record, text));
  EXPECT_EQ(text, "2024-01-01 00:00:00.000");

  // Round trip: the nanoseconds are encoded to a CANopen time and must decode back unchanged.
  const Bytes time = mdf::NsToCanOpenTime(1704067200250000000ULL);
  FakeChannel time_channel(ChannelDataType::CanOpenTime, 0, 0, 48);
  ASSERT_TRUE(time_channel.DecodeRecordValue(time, ns));
  EXPECT_EQ(ns, 1704067200250000000ULL);
  Bytes low;
  ASSERT_TRUE(time_channel.DecodeRecordValue(time, low));
  // A CANopen time channel's byte output is the low byte of the decoded nanoseconds.
  EXPECT_EQ(low, Bytes{static_cast<uint8_t>(ns)});
}

TEST_F(ChannelDecodeTest, TextDefaults) {
  std::string text = "old";
  // A malformed UTF-16 text fails and leaves the text empty.
  FakeChannel utf16(ChannelDataType::StringUtf16Le, 0, 0, 32);
  // Read little endian, 0x00 0xDC is the unit 0xDC00, a low surrogate with no high surrogate
  // before it, so the text is malformed.
  EXPECT_FALSE(utf16.GetTextValue(Bytes{0x00, 0xDC, 'a', 0}, text));
  EXPECT_EQ(text, "");
  // A UTF-16 text ends with the channel's own bytes.
  FakeChannel utf16_be(ChannelDataType::StringUtf16Be, 1, 0, 32);
  // Offset 1 and 32 bits select {0,'a',0,'b'}: two big-endian units, so the trailing 'c' is
  // outside the field.
  ASSERT_TRUE(utf16_be.GetTextValue(Bytes{0xFF, 0, 'a', 0, 'b', 0, 'c'}, text));
  EXPECT_EQ(text, "ab");
  // An odd last byte is not a unit.
  ASSERT_TRUE(utf16.GetTextValue(Bytes{'a', 0, 'b'}, text));
  EXPECT_EQ(text, "a");
  // A text starting beyond the record is empty.
  FakeChannel beyond(ChannelDataType::StringAscii, 9, 0, 16);
  text = "old";
  EXPECT_TRUE(beyond.GetTextValue(Bytes{'a', 'b'}, text));
  EXPECT_EQ(text, "");
  // Latin-1 stops at a zero byte or after ceil(bits / 8) bytes.
  FakeChannel latin(ChannelDataType::StringAscii, 0, 0, 20);
  // 20 bits round up to 3 bytes, so 'd' is not read.
  ASSERT_TRUE(latin.GetTextValue(Bytes{'a', 'b', 'c', 'd'}, text));
  EXPECT_EQ(text, "abc");
  // A byte array is no text.
  FakeChannel bytes(ChannelDataType::ByteArray, 0, 0, 16);
  text = "old";
  EXPECT_TRUE(bytes.GetTextValue(Bytes{'a', 'b'}, text));
  EXPECT_EQ(text, "");
  // Blank texts leave the 8-bit outputs untouched; other types read 0.
  FakeChannel blank(ChannelDataType::StringUtf8, 0, 0, 24);
  uint8_t u8 = 7;
  int8_t i8 = 7;
  int32_t i32 = 7;
  // Two blanks followed by a zero end the text before any digit.
  ASSERT_TRUE(blank.DecodeRecordValue(Bytes{' ', ' ', 0}, u8));
  ASSERT_TRUE(blank.DecodeRecordValue(Bytes{' ', ' ', 0}, i8));
  ASSERT_TRUE(blank.DecodeRecordValue(Bytes{' ', ' ', 0}, i32));
  EXPECT_EQ(u8, 7);
  EXPECT_EQ(i8, 7);
  EXPECT_EQ(i32, 0);
  ASSERT_TRUE(blank.DecodeRecordValue(Bytes{'x', 'y', 0}, i32));
  EXPECT_EQ(i32, 0);
  // An 8-bit output takes the first character '9' rather than parsing 999.
  ASSERT_TRUE(blank.DecodeRecordValue(Bytes{'9', '9', '9'}, i8));
  EXPECT_EQ(i8, '9');
}

TEST_F(ChannelDecodeTest, ByteArrayDefaults) {
  Bytes out = {9, 9, 9};
  // Byte offset 5 is ignored below, because the whole record is returned.
  FakeChannel vlsd(ChannelDataType::ByteArray, 5, 0, 8);
  vlsd.Type(ChannelType::Vlsd);
  vlsd.VlsdRecordId(3);
  ASSERT_TRUE(vlsd.GetByteArrayValue(Bytes{1, 2}, out));
  EXPECT_EQ(out, (Bytes{1, 2}));  // a VLSD group's record is the value

  FakeChannel fixed(ChannelDataType::ByteArray, 2, 0, 24);
  out = {9};
  // Offset 2 plus 3 bytes needs a 5-byte record; out is resized to 3 bytes but keeps its first
  // byte and gets no data.
  EXPECT_FALSE(fixed.GetByteArrayValue(Bytes{1, 2, 3, 4}, out));
  EXPECT_EQ(out, (Bytes{9, 0, 0}));  // sized to the value, but nothing copied
  ASSERT_TRUE(fixed.GetByteArrayValue(Bytes{1, 2, 3, 4, 5}, out));
  EXPECT_EQ(out, (Bytes{3, 4, 5}));

  // A zero bit count gives an empty value even from an empty record.
  FakeChannel empty(ChannelDataType::ByteArray, 2, 0, 0);
  EXPECT_TRUE(empty.GetByteArrayValue(Bytes{}, out));
  EXPECT_TRUE(out.empty());

  // A byte count that no record could hold is refused before any allocation.
  FakeChannel huge(ChannelDataType::ByteArray, 0, 0, 8);
  // A data byte count this large is refused, and the output is cleared instead of resized.
  huge.DataByteCount(std::numeric_limits<uint64_t>::max());
  out = {1};
  EXPECT_FALSE(huge.GetByteArrayValue(Bytes{1, 2}, out));
  EXPECT_TRUE(out.empty());
}

TEST(ChannelTest, RecordIdComesFromTheGroup) {
  FakeChannel channel;
  // With no group attached, the record id is 0.
  EXPECT_EQ(channel.RecordId(), 0U);
  FakeChannelGroup group;
  group.RecordId(17);
  channel.SetGroup(&group);
  EXPECT_EQ(channel.RecordId(), 17U);
  EXPECT_EQ(channel.VlsdRecordId(), 0U);
  EXPECT_EQ(channel.NofArrayValues(), 1U);
}

TEST(ChannelTest, FindCompositionFindsOrCreates) {
  FakeChannel parent;
  FakeChannel a;
  a.Name("a");
  FakeChannel b;
  b.Name("b");
  // A null child is stored but skipped when searching by name.
  parent.AddChild(nullptr);
  parent.AddChild(&a);
  parent.AddChild(&b);
  EXPECT_EQ(parent.FindComposition("b"), &b);
  // An unknown name creates a child with that name, and a second lookup returns the same object.
  mdf::IChannel* created = parent.FindComposition("c");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Name(), "c");
  EXPECT_EQ(parent.FindComposition("c"), created);
  // With compositions disallowed, FindComposition returns null for a name no child has.
  parent.AllowCompositions(false);
  EXPECT_EQ(parent.FindComposition("B"), nullptr);
}

TEST(ChannelTest, InterfaceDefaults) {
  FakeChannel channel;
  // The interface's setters are expected to store nothing: each getter after them reports the
  // empty default.
  channel.Flags(0xFF);
  EXPECT_EQ(channel.Flags(), 0U);
  channel.SyncType(mdf::ChannelSyncType::Time);
  EXPECT_EQ(channel.SyncType(), mdf::ChannelSyncType::None);
  channel.Range(1, 2);
  EXPECT_FALSE(channel.Range().has_value());
  EXPECT_FALSE(channel.Limit().has_value());
  EXPECT_FALSE(channel.ExtendedLimit().has_value());
  EXPECT_EQ(channel.SourceInformation(), nullptr);
  EXPECT_EQ(channel.CreateChannelArray(), nullptr);
  EXPECT_EQ(channel.MetaData(), nullptr);
  channel.AddAttachmentReference(nullptr);
  EXPECT_TRUE(channel.AttachmentReferences().empty());
}

// --- Setters -----------------------------------------------------------------

class ChannelSetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each message is stored as "function: text" with its severity, so tests can check both which
    // setter logged and what it said.
    mdf::MdfLogStream::SetLogCallback(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          logged_.push_back(location.function + ": " + text);
          severities_.push_back(severity);
        });
  }
  // The callback captures this, so it is removed before the fixture is destroyed.
  void TearDown() override { mdf::MdfLogStream::SetLogCallback({}); }

  std::vector<std::string> logged_;
  std::vector<mdf::MdfLogSeverity> severities_;
};

TEST_F(ChannelSetterTest, NumericSettersStoreWholeBytes) {
  struct Case {
    const char* name;
    uint64_t byte_count;
    void (*store)(FakeChannel&);
    // The value starts at ByteOffset + index × byte count: 1 + 1×2 = 3 for two bytes, 2 for one, 5
    // for four and 9 for eight. The buffer is sized to hold exactly that.
    Bytes expected;  // the buffer after the store, ByteOffset 1, array index 1
  };
  const Case cases[] = {
      {"unsigned be 2", 2, [](FakeChannel& c) { c.SetUnsignedValueBe(0x1234, true, 1); },
       {0, 0, 0, 0x12, 0x34, 0}},
      {"unsigned le 2", 2, [](FakeChannel& c) { c.SetUnsignedValueLe(0x1234, true, 1); },
       {0, 0, 0, 0x34, 0x12, 0}},
      {"unsigned le 1 keeps the low byte", 1,
       [](FakeChannel& c) { c.SetUnsignedValueLe(0x1234, true, 1); }, {0, 0, 0x34, 0, 0, 0}},
      {"signed be 4", 4, [](FakeChannel& c) { c.SetSignedValueBe(-2, true, 1); },
       {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0}},
      {"signed le 8", 8, [](FakeChannel& c) { c.SetSignedValueLe(-2, true, 1); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {"float be 4", 4, [](FakeChannel& c) { c.SetFloatValueBe(1.0, true, 1); },
       {0, 0, 0, 0, 0, 0x3F, 0x80, 0x00, 0x00, 0}},
      {"double le 8", 8, [](FakeChannel& c) { c.SetFloatValueLe(-2.0, true, 1); },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannelGroup group;
    // The buffer length comes from the expected bytes, so a store past its end would show up as a
    // size or content mismatch.
    group.SampleBuffer().assign(c.expected.size(), 0);
    FakeChannel channel(kU_LE, 1, 0, 8);
    channel.DataByteCount(c.byte_count);
    channel.SetGroup(&group);
    c.store(channel);
    EXPECT_EQ(group.SampleBuffer(), c.expected);
    ASSERT_EQ(channel.ValidCalls().size(), 1U);
    // Each store reports validity once, with the value passed (true) and the array index (1).
    EXPECT_EQ(channel.ValidCalls()[0], std::make_pair(true, uint64_t{1}));
  }
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ChannelSetterTest, ValuesThatDoNotFitAreMarkedInvalid) {
  FakeChannelGroup group;
  FakeChannel channel(kU_BE, 2, 0, 16);
  channel.SetGroup(&group);
  // The value starts at 2 + 1×2 = 4, and two bytes would end at 6, past a 5-byte buffer.
  group.SampleBuffer().assign(5, 0xAA);  // ByteOffset + 3: value 1 does not fit
  channel.SetUnsignedValueBe(0x1234, true, 1);
  EXPECT_EQ(group.SampleBuffer(), Bytes(5, 0xAA));
  ASSERT_EQ(channel.ValidCalls().size(), 1U);
  EXPECT_EQ(channel.ValidCalls()[0], std::make_pair(false, uint64_t{1}));

  // Sizes other than 1, 2, 4, 8 store nothing.
  FakeChannel odd(kU_LE, 0, 0, 24);
  odd.SetGroup(&group);
  odd.SetUnsignedValueLe(1, true, 0);
  odd.SetFloatValueLe(1.0, true, 0);
  EXPECT_EQ(group.SampleBuffer(), Bytes(5, 0xAA));
  EXPECT_EQ(odd.ValidCalls().back(), std::make_pair(false, uint64_t{0}));

  // An index whose offset overflows is a value that does not fit.
  FakeChannel wide(kU_LE, 0, 0, 64);
  wide.SetGroup(&group);
  // The byte offset of this index overflows 64 bits, so it is treated like a value that does not
  // fit and is not logged.
  wide.SetSignedValueLe(1, true, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(group.SampleBuffer(), Bytes(5, 0xAA));
  EXPECT_TRUE(logged_.empty());
}

TEST_F(ChannelSetterTest, EmptySampleBufferIsLogged) {
  // Without a group the channel uses its own buffer, which is empty; each setter then logs an
  // error under its own name and records no validity.
  FakeChannel channel(kU_LE, 0, 0, 16);  // no group: an empty buffer of its own
  channel.SetUnsignedValueLe(1, true, 0);
  channel.SetFloatValueBe(1.0, true, 0);
  ASSERT_EQ(logged_.size(), 2U);
  EXPECT_EQ(logged_[0], "SetUnsignedValueLe: Sample buffer not sized. Invalid use of function.");
  EXPECT_EQ(logged_[1], "SetFloatValueBe: Sample buffer not sized. Invalid use of function.");
  EXPECT_EQ(severities_[0], mdf::MdfLogSeverity::Error);
  EXPECT_TRUE(channel.ValidCalls().empty());
  EXPECT_TRUE(channel.SampleBuffer().empty());
}

TEST_F(ChannelSetterTest, FixedSizeStores) {
  FakeChannelGroup group;
  group.SampleBuffer().assign(6, 0xAA);
  FakeChannel text(ChannelDataType::StringAscii, 1, 0, 32);
  text.SetGroup(&group);
  // The 4-byte field keeps three characters and a zero terminator; the guard bytes 0xAA on each
  // side stay as they were.
  text.SetTextValue("abcdef", true);
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0xAA, 'a', 'b', 'c', 0, 0xAA}));
  text.SetTextValue("x", false);
  // A shorter text zero-fills the rest of the field, and the valid flag passed in (false) is what
  // gets recorded.
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0xAA, 'x', 0, 0, 0, 0xAA}));
  EXPECT_EQ(text.ValidCalls().back(), std::make_pair(false, uint64_t{0}));

  FakeChannel bytes(ChannelDataType::ByteArray, 2, 0, 16);
  bytes.SetGroup(&group);
  // A 2-byte field keeps only the first two of the three bytes.
  bytes.SetByteArrayValue(Bytes{1, 2, 3}, true);
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0xAA, 'x', 1, 2, 0, 0xAA}));

  // A field that the buffer cannot hold is not written and marked invalid.
  FakeChannel past(ChannelDataType::ByteArray, 4, 0, 24);
  past.SetGroup(&group);
  past.SetByteArrayValue(Bytes{7, 7, 7}, true);
  past.SetTextValue("77", true);
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0xAA, 'x', 1, 2, 0, 0xAA}));
  EXPECT_EQ(past.ValidCalls().back(), std::make_pair(false, uint64_t{0}));
  // 7 bits give 0 whole bytes, so there is no field to write and the store is marked invalid.
  FakeChannel zero_bits(ChannelDataType::ByteArray, 0, 0, 7);
  zero_bits.SetGroup(&group);
  zero_bits.SetByteArrayValue(Bytes{7}, true);
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0xAA, 'x', 1, 2, 0, 0xAA}));
  EXPECT_EQ(zero_bits.ValidCalls().back(), std::make_pair(false, uint64_t{0}));
}

TEST_F(ChannelSetterTest, SetChannelValueFromText) {
  FakeChannelGroup group;
  group.SampleBuffer().assign(4, 0);
  FakeChannel be(kU_BE, 0, 0, 16);
  be.SetGroup(&group);
  // Leading blanks are skipped and the trailing letters are ignored; 4660 is 0x1234, written big
  // endian.
  be.SetChannelValue(std::string("  4660xyz"));
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0x12, 0x34, 0, 0}));
  FakeChannel signed_le(kS_LE, 2, 0, 16);
  signed_le.SetGroup(&group);
  signed_le.SetChannelValue(std::string("-2"));
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0x12, 0x34, 0xFE, 0xFF}));
  FakeChannel floating(kF_BE, 0, 0, 32);
  floating.SetGroup(&group);
  // Overwrites bytes 0-3, including the -2 written just before at offset 2.
  floating.SetChannelValue(std::string("1.0"));
  EXPECT_EQ(group.SampleBuffer(), (Bytes{0x3F, 0x80, 0, 0}));
  FakeChannel text(ChannelDataType::StringUtf8, 0, 0, 32);
  text.SetGroup(&group);
  text.SetChannelValue(std::string("hi"));
  EXPECT_EQ(group.SampleBuffer(), (Bytes{'h', 'i', 0, 0}));
  FakeChannel bytes(ChannelDataType::ByteArray, 0, 0, 32);
  bytes.SetGroup(&group);
  // The 4-byte field takes "wxyz" and drops the '!'.
  bytes.SetChannelValue(std::string("wxyz!"));
  EXPECT_EQ(group.SampleBuffer(), (Bytes{'w', 'x', 'y', 'z'}));

  FakeChannel date(ChannelDataType::CanOpenDate, 0, 0, 56);
  date.SetGroup(&group);
  // A CANopen date cannot be set from text; index 3 is recorded as invalid.
  date.SetChannelValue(std::string("1"), true, 3);
  EXPECT_EQ(date.ValidCalls().back(), std::make_pair(false, uint64_t{3}));

  try {
    // A text with no leading number lets the parse error escape; the message is expected to name
    // stoull.
    be.SetChannelValue(std::string("none"));
    FAIL() << "a text without a number must throw";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("stoull"), std::string::npos);
  }
  // Twenty digits do not fit the 64-bit parse, so std::out_of_range propagates.
  EXPECT_THROW(signed_le.SetChannelValue(std::string("99999999999999999999")), std::out_of_range);
  EXPECT_THROW(floating.SetChannelValue(std::string("x")), std::invalid_argument);
}

TEST_F(ChannelSetterTest, SetChannelValueFromBytes) {
  FakeChannelGroup group;
  group.SampleBuffer().assign(7, 0);
  FakeChannel date(ChannelDataType::CanOpenDate, 0, 0, 56);
  date.SetGroup(&group);
  date.SetChannelValue(Bytes{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(group.SampleBuffer(), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  // Two bytes are too few for a 7-byte date; the buffer keeps the earlier date and index 2 is
  // marked invalid.
  date.SetChannelValue(Bytes{9, 9}, true, 2);
  EXPECT_EQ(group.SampleBuffer(), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(date.ValidCalls().back(), std::make_pair(false, uint64_t{2}));
  FakeChannel number(kU_LE, 0, 0, 8);
  number.SetGroup(&group);
  // A numeric channel does not accept raw bytes and only records an invalid mark.
  number.SetChannelValue(Bytes{9});
  EXPECT_EQ(number.ValidCalls().back(), std::make_pair(false, uint64_t{0}));
  FakeChannel text(ChannelDataType::StringAscii, 0, 0, 16);
  text.SetGroup(&group);
  // Only the field's 2 bytes are written, with no terminator; bytes 2-6 keep the earlier date.
  text.SetChannelValue(Bytes{'a', 'b', 'c'});
  EXPECT_EQ(group.SampleBuffer(), (Bytes{'a', 'b', 3, 4, 5, 6, 7}));
}

TEST(ChannelEngineeringTest, StoresTheRawValue) {
  struct Case {
    const char* name;
    ChannelDataType type;
    uint32_t bit_count;
    // Inverting 2 + 0.5·x for 7.0 gives (7 − 2) / 0.5 = 10, the raw byte expected.
    bool linear;      // conversion 2 + 0.5 x
    bool other_type;  // a conversion that cannot be inverted
    double value;
    Bytes expected;  // record of 1 + 8 bytes, value at ByteOffset 1
  };
  // Raw values are truncated toward zero (4660.7 gives 0x1234 and -2.9 gives -2), negative values
  // stored as unsigned become 0, and 1e9 saturates to 0xFF in one byte.
  const Case cases[] = {
      {"no conversion uint16 le", kU_LE, 16, false, false, 4660.7, {0, 0x34, 0x12, 0, 0, 0, 0, 0, 0}},
      {"linear uint8", kU_LE, 8, true, false, 7.0, {0, 10, 0, 0, 0, 0, 0, 0, 0}},
      {"negative unsigned becomes 0", kU_BE, 16, false, false, -5.0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"unsigned saturates", kU_LE, 8, false, false, 1e9, {0, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
      {"signed be 32", kS_BE, 32, false, false, -2.9, {0, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}},
      {"float be 32", kF_BE, 32, false, false, 1.0, {0, 0x3F, 0x80, 0, 0, 0, 0, 0, 0}},
      {"double le", kF_LE, 64, false, false, -2.0, {0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
      {"other conversion stores nothing", kU_LE, 8, false, true, 7.0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"3-byte integer stores nothing", kU_LE, 24, false, false, 7.0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"text stores nothing", ChannelDataType::StringAscii, 8, false, false, 7.0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The conversions are declared before the channel in each pass, so they outlive the channel
    // that points at them.
    FakeConversion linear(mdf::ConversionType::Linear);
    linear.SetValues({2.0, 0.5}, 2);
    FakeConversion other(mdf::ConversionType::Rational);
    FakeChannel channel(c.type, 1, 0, c.bit_count);
    if (c.linear) channel.SetConversion(&linear);
    if (c.other_type) channel.SetConversion(&other);
    Bytes record(9, 0);
    channel.SetEngineeringValue(record, c.value);
    EXPECT_EQ(record, c.expected);
  }
  // A linear factor of 0 cannot be inverted, so the record keeps 0x55.
  FakeConversion flat(mdf::ConversionType::Linear);
  flat.SetValues({2.0, 0.0}, 2);
  FakeChannel channel(kU_LE, 0, 0, 8);
  channel.SetConversion(&flat);
  Bytes record(1, 0x55);
  channel.SetEngineeringValue(record, 9.0);
  EXPECT_EQ(record, Bytes{0x55});
  // Offset 1 plus 2 bytes needs 3 bytes of the 1-byte record.
  FakeChannel past(kU_LE, 1, 0, 16);
  channel.SetConversion(nullptr);
  past.SetEngineeringValue(record, 9.0);  // the buffer is too short: nothing is written
  EXPECT_EQ(record, Bytes{0x55});
}

}  // namespace
