/*
 * Checks Mdf4Timestamp, a 13-byte record made of a 64-bit nanosecond time, 16-bit zone and DST
 * offsets in minutes, and one flags byte. Record builds such bytes with the test writer, and
 * ReadRecord reads them back, expecting all 13 to be consumed. The tests cover the text, kind and
 * property rows for each flags value, extreme values, big-endian numbers, short input, rewriting
 * at the position where the record was read or first written, and SetTime from each value class.
 * ScopedTimezone pins TZ wherever a local value is made.
 */
#include "mdf4/mdf4timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/mdf_builder.h"
#include "mdf/itimestamp.h"

using mdf::detail::Mdf4Timestamp;
using testutil::MemoryStreamBuf;

namespace {

// 2021-05-01 10:00:00 UTC + 250 ns.
constexpr uint64_t kMay2021 = 1619863200ULL * 1'000'000'000ULL + 250;

// 8 + 2 + 2 + 1 = 13 bytes, with every number in the given byte order.
std::vector<uint8_t> Record(uint64_t time, int16_t tz, int16_t dst, uint8_t flags,
                            testutil::Endian endian = testutil::Endian::Little) {
  return testutil::ByteWriter(endian).U64(time).I16(tz).I16(dst).U8(flags).bytes();
}

// EXPECT_EQ inside a helper records a failure for the calling test but still returns the record.
std::unique_ptr<Mdf4Timestamp> ReadRecord(const std::vector<uint8_t>& bytes) {
  MemoryStreamBuf buffer(bytes);
  auto record = std::make_unique<Mdf4Timestamp>();
  EXPECT_EQ(record->Read(buffer), 13u);
  return record;
}

// Returns "<missing>" rather than throwing, so an absent row shows up as a plain value mismatch.
std::string Value(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return row.value;
  }
  return "<missing>";
}

// Sets TZ for one test and restores it afterwards.
class ScopedTimezone {
 public:
  // TZ is copied before setenv, which may reuse the storage getenv returned.
  explicit ScopedTimezone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Removes TZ when it was unset before, then calls tzset so later tests see the old zone.
  ~ScopedTimezone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

}  // namespace

TEST(Mdf4Timestamp, TextFormAndKindByFlags) {
  struct Case {
    int16_t tz, dst;
    uint8_t flags;
    int kind;
    const char* text;
    const char* flag_row;
  };
  // Worked: offsets of 60 + 60 minutes move 10:00 to 12:00. Flag 1 alone marks local time (kind
  // 1), and flag 2 marks valid offsets (kind 3). 330 minutes gives 15:30 and GMT+5 by whole hours,
  // and −300 − 60 minutes gives 04:00. Bits above the low two (0xFC) leave kind 0.
  const Case cases[] = {
      {0, 0, 0, 0, "2021-05-01 10:00:00 + 250 ns", "UTC,No Offset"},
      {60, 60, 2, 3, "2021-05-01 12:00:00 + 250 ns[GMT+1, DST+1h]", "UTC,Offset"},
      {60, 60, 3, 3, "2021-05-01 12:00:00 + 250 ns[GMT+1, DST+1h]", "Local,Offset"},
      {0, 0, 1, 1, "2021-05-01 10:00:00 + 250 ns [Local]", "Local,No Offset"},
      {330, 0, 2, 3, "2021-05-01 15:30:00 + 250 ns[GMT+5, no DST]", "UTC,Offset"},
      {-300, -60, 2, 3, "2021-05-01 04:00:00 + 250 ns[GMT, no DST]", "UTC,Offset"},
      // Offsets shift the text even when the flags call them invalid.
      {120, 0, 0, 0, "2021-05-01 12:00:00 + 250 ns", "UTC,No Offset"},
      {0, 0, 0xFC, 0, "2021-05-01 10:00:00 + 250 ns", "UTC,No Offset"},
  };
  for (const auto& c : cases) {
    const auto owned = ReadRecord(Record(kMay2021, c.tz, c.dst, c.flags));
    const Mdf4Timestamp& record = *owned;
    // The raw time reads back unchanged whatever the offsets and flags are.
    EXPECT_EQ(record.TimeNs(), kMay2021);
    EXPECT_EQ(record.TimeKind(), c.kind) << c.text;
    EXPECT_EQ(record.ToText(), c.text);
    mdf::PropertyItemList rows;
    record.ListProperties(rows);
    // There are four rows with the ISO text first; the others are found by label.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].label, "ISO Time");
    EXPECT_EQ(rows[0].value, c.text);
    EXPECT_EQ(Value(rows, "TZ Offset [min]"), std::to_string(c.tz));
    EXPECT_EQ(Value(rows, "DST Offset [min]"), std::to_string(c.dst));
    EXPECT_EQ(Value(rows, "Time Flags"), c.flag_row);
  }
}

TEST(Mdf4Timestamp, ExtremeValuesDoNotOverflowTheText) {
  // UINT64_MAX ns is 18446744073 s and 709551615 ns, and 32767 minutes is 546 whole hours; both
  // print without wraparound.
  const auto record = ReadRecord(Record(UINT64_MAX, INT16_MAX, INT16_MAX, 2));
  EXPECT_NE(record->ToText().find(" + 709551615 ns[GMT+546, DST+546h]"), std::string::npos);
}

TEST(Mdf4Timestamp, BigEndianSwapsNumbersButNotFlags) {
  // Byte order 1 is big-endian: the time and both offsets are swapped, while the single flags byte
  // is not.
  MemoryStreamBuf buffer(Record(kMay2021, -300, 60, 3, testutil::Endian::Big));
  Mdf4Timestamp record;
  record.SetByteOrder(1);
  record.Read(buffer);
  EXPECT_EQ(record.TimeNs(), kMay2021);
  EXPECT_EQ(record.TimezoneOffsetMin(), -300);
  EXPECT_EQ(record.DstOffsetMin(), 60);
  EXPECT_EQ(record.Flags(), 3);

  // A TimezoneTimestamp writes flags 2, not the 3 that was read above.
  record.SetTime(mdf::TimezoneTimestamp(kMay2021, -300, 60));
  // The record is written at the current position 4 of a new buffer, so only the bytes after the
  // prefix are compared.
  MemoryStreamBuf out(std::vector<uint8_t>(4, 0));
  mdf::detail::SetStreamPosition(out, 4);
  record.Write(out);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin() + 4, out.bytes().end()),
            Record(kMay2021, -300, 60, 2, testutil::Endian::Big));
}

TEST(Mdf4Timestamp, ShortReadFails) {
  // With only 12 of the 13 bytes, the read throws instead of returning a short count.
  MemoryStreamBuf buffer(std::vector<uint8_t>(12, 0));
  Mdf4Timestamp record;
  EXPECT_THROW(record.Read(buffer), std::ios_base::failure);
}

TEST(Mdf4Timestamp, RewritesInPlaceWhereItWasRead) {
  // The 0xAA filler around the record shows that a rewrite touches only its own 13 bytes.
  std::vector<uint8_t> bytes(40, 0xAA);
  const auto record_bytes = Record(kMay2021, 0, 0, 0);
  std::copy(record_bytes.begin(), record_bytes.end(), bytes.begin() + 16);
  MemoryStreamBuf buffer(bytes);
  mdf::detail::SetStreamPosition(buffer, 16);
  Mdf4Timestamp record;
  record.Read(buffer);
  EXPECT_EQ(record.Index(), 16);

  // Although the stream will stand at 35, Write seeks back to the read position 16, so the buffer
  // stays 40 bytes long.
  record.SetTime(mdf::TimezoneTimestamp(5, 60, 0));
  mdf::detail::SetStreamPosition(buffer, 35);
  EXPECT_EQ(record.Write(buffer), 13u);
  EXPECT_EQ(buffer.bytes().size(), 40u);
  std::vector<uint8_t> expected(40, 0xAA);
  const auto new_bytes = Record(5, 60, 0, 2);
  std::copy(new_bytes.begin(), new_bytes.end(), expected.begin() + 16);
  EXPECT_EQ(buffer.bytes(), expected);
}

TEST(Mdf4Timestamp, NewRecordTakesThePositionOfItsFirstWrite) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(8, 0));
  mdf::detail::SetStreamPosition(buffer, 8);
  Mdf4Timestamp record;
  // A raw number sets both offsets and the flags to 0.
  record.SetTime(kMay2021);
  record.Write(buffer);
  EXPECT_EQ(record.Index(), 8);
  mdf::detail::SetStreamPosition(buffer, 0);
  // The second write goes back to position 8, not to 0, so the buffer grows only to 8 + 13 = 21.
  record.SetTime(7);
  record.Write(buffer);
  EXPECT_EQ(buffer.bytes().size(), 21u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin() + 8, buffer.bytes().end()), Record(7, 0, 0, 0));
}

TEST(Mdf4Timestamp, SetTimeFromValues) {
  Mdf4Timestamp record;
  record.SetTime(mdf::TimezoneTimestamp(kMay2021, 120, 60));
  EXPECT_EQ(record.TimeKind(), 3);
  EXPECT_EQ(record.TimezoneOffsetMin(), 120);
  EXPECT_EQ(record.DstOffsetMin(), 60);

  {
    // In POSIX TZ text a negative offset lies east of UTC, so this zone is 5:30 ahead, or +330
    // minutes.
    ScopedTimezone zone("XST-5:30");
    const mdf::LocalTimestamp local(kMay2021);
    EXPECT_EQ(local.TimezoneOffsetMin(), 330);
    // Storing a local value keeps its wall-clock number, zeroes both offsets and sets flags 1. The
    // checks run after TZ is restored, so they cannot depend on the temporary zone.
    record.SetTime(local);
  }
  EXPECT_EQ(record.TimeNs(), kMay2021);
  EXPECT_EQ(record.TimezoneOffsetMin(), 0);
  EXPECT_EQ(record.DstOffsetMin(), 0);
  EXPECT_EQ(record.Flags(), 1);
  EXPECT_EQ(record.TimeKind(), 1);

  // A UTC value clears the flags to 0.
  record.SetTime(mdf::UtcTimestamp(3));
  EXPECT_EQ(record.Flags(), 0);
  EXPECT_EQ(record.TimeNs(), 3u);
}

TEST(Mdf4Timestamp, UnknownValueKindKeepsTimeAndThrows) {
  class OtherTimestamp : public mdf::ITimestamp {
   public:
    uint64_t TimeNs() const override { return 99; }
    int16_t TimezoneOffsetMin() const override { return 1; }
    int16_t DstOffsetMin() const override { return 1; }
    uint64_t UtcTimeNs() const override { return 99; }
  };
  Mdf4Timestamp record;
  record.SetTime(mdf::TimezoneTimestamp(kMay2021, 60, 0));
  try {
    // TimeNs is already 99 when the call throws, while the offsets and flags keep 60 and 2 from
    // the previous call.
    record.SetTime(OtherTimestamp());
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unknown timestamp type");
  }
  EXPECT_EQ(record.TimeNs(), 99u);
  EXPECT_EQ(record.TimezoneOffsetMin(), 60);
  EXPECT_EQ(record.Flags(), 2);
}

TEST(Timestamps, ValueClasses) {
  const mdf::UtcTimestamp utc(kMay2021);
  EXPECT_EQ(utc.UtcTimeNs(), kMay2021);
  EXPECT_EQ(utc.TimezoneOffsetMin(), 0);
  const mdf::TimezoneTimestamp zoned(kMay2021, 60, 60);
  EXPECT_EQ(zoned.UtcTimeNs(), kMay2021);
  EXPECT_EQ(zoned.DstOffsetMin(), 60);

  // EST5 is five hours behind UTC with no daylight saving, so a local value has offset −300 and
  // its UTC time is 300 minutes later.
  ScopedTimezone zone("EST5");
  const mdf::LocalTimestamp local(kMay2021);
  EXPECT_EQ(local.TimezoneOffsetMin(), -300);
  EXPECT_EQ(local.DstOffsetMin(), 0);
  EXPECT_EQ(local.TimeNs(), kMay2021);
  EXPECT_EQ(local.UtcTimeNs(), kMay2021 + 300ULL * 60'000'000'000ULL);
}
