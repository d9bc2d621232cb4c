/*
 * Tests the time helpers: nanosecond timestamps as local, UTC and fixed-offset date and time
 * texts, the local zone offsets, and the CANopen date and time byte layouts in both directions.
 * The TimeZone fixture sets TZ before each test and restores it afterwards, so every expected
 * local value assumes its central European rule or the zone a test switches to with Use.
 */
#include "timeconv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

constexpr uint64_t kNs = 1'000'000'000;

// Pins the time zone for the test and restores the previous one.
class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Whether TZ was set at all is kept, so TearDown can unset it rather than leave an empty value
    // behind.
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    Use("CET-1CEST,M3.5.0,M10.5.0/3");
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library reread TZ. Without it, the restored zone would not apply to the
    // tests that follow.
    tzset();
  }
  static void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(TimeZone, DateAndTimeTexts) {
  const uint64_t ns = 1734603329 * kNs;  // 2024-12-19 10:15:29 UTC, 11:15:29 CET
  EXPECT_EQ(mdf::NsToLocalIsoText(ns), "2024-12-19 11:15:29");
  // Milliseconds appear only when nonzero and are truncated, so an extra 42 999 999 ns prints as
  // .042.
  EXPECT_EQ(mdf::NsToLocalIsoText(ns + 1'000'000), "2024-12-19 11:15:29.001");
  EXPECT_EQ(mdf::NsToLocalIsoText(ns + 42'999'999), "2024-12-19 11:15:29.042");
  EXPECT_EQ(mdf::NsToLocalDateText(ns), "19:12:2024");
  // Time texts drop the fraction rather than round it, so adding 999 999 999 ns stays in the same
  // second.
  EXPECT_EQ(mdf::NsToLocalTimeText(ns + 999'999'999), "11:15:29");
  EXPECT_EQ(mdf::NsToUtcDateText(ns), "19:12:2024");
  EXPECT_EQ(mdf::NsToUtcTimeText(ns), "10:15:29");
  struct Case {
    int16_t tz;
    int16_t dst;
    const char* date;
    const char* time;
  } cases[] = {{60, 60, "01:01:1970", "02:00:00"}, {-60, 0, "31:12:1969", "23:00:00"}, {0, 0, "01:01:1970", "00:00:00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::NsToTzDateText(0, c.tz, c.dst), c.date);
    EXPECT_EQ(mdf::NsToTzTimeText(0, c.tz, c.dst), c.time);
  }
  // Even the largest uint64_t value still formats as a date without failing.
  EXPECT_EQ(mdf::NsToUtcDateText(UINT64_MAX), "21:07:2554");
}

TEST_F(TimeZone, Offsets) {
  Use("XST-2");  // two hours east, no daylight saving
  // A POSIX TZ offset has the opposite sign, so XST-2 is +7200 seconds and XST+3 is -10800.
  EXPECT_EQ(mdf::LocalOffsetSeconds(), 7200);
  EXPECT_EQ(mdf::LocalTimezoneOffsetNs(), 7200 * static_cast<int64_t>(kNs));
  EXPECT_EQ(mdf::LocalDstOffsetNs(), 0);
  EXPECT_EQ(mdf::UtcToLocalNs(10 * kNs), 7210 * kNs);
  Use("XST+3");
  EXPECT_EQ(mdf::LocalOffsetSeconds(), -3 * 3600);
  EXPECT_EQ(mdf::UtcToLocalNs(4 * 3600 * kNs), 3600 * kNs);
  const uint64_t now = mdf::CurrentTimeNs();
  // CurrentTimeNs must agree with time() to within one second either way.
  EXPECT_LE(static_cast<int64_t>(now / kNs) - std::time(nullptr), 1);
  EXPECT_GE(static_cast<int64_t>(now / kNs) - std::time(nullptr), -1);
}

TEST_F(TimeZone, CanOpenDate) {
  // 30 000 ms, 12:30, summer-time bit clear, day 5 weekday 1, June, year 24:
  // read as local standard time (CET), that is 11:30:30 UTC.
  EXPECT_EQ(mdf::CanOpenDateToNs({0x30, 0x75, 30, 12, 0x25, 6, 24}), (1717587000 + 30) * kNs);
  // Year byte 70 lands about 155 days after the epoch and 69 about 99 years after, so two-digit
  // years below 70 are taken as the following century.
  EXPECT_EQ(mdf::CanOpenDateToNs({0, 0, 30, 12, 0x25, 6, 70}), 13433400 * kNs);
  EXPECT_EQ(mdf::CanOpenDateToNs({0, 0, 30, 12, 0x25, 6, 69}), 3137657400 * kNs);
  EXPECT_NO_THROW(mdf::CanOpenDateToNs({}));  // short input reads no further than it holds

  // Thursday 2024-12-19 11:15:29.042 CET.
  EXPECT_EQ(mdf::NsToCanOpenDate(1734603329 * kNs + 42'000'000),
            (std::vector<uint8_t>{0x72, 0x71, 15, 11, 19 + 4 * 32, 12, 24}));
  // Monday 2024-07-01 12:00 CEST: summer-time bit set.
  const uint64_t summer = 1719828000 * kNs;
  // The summer-time flag is the top bit of the hour byte. The weekday sits above the day in the
  // day byte as weekday × 32, so day 1, weekday 1 is 33.
  EXPECT_EQ(mdf::NsToCanOpenDate(summer), (std::vector<uint8_t>{0, 0, 0, 12 | 0x80, 1 + 32, 7, 24}));
  // Decoding the encoded summer time gives back the same instant, flag included.
  EXPECT_EQ(mdf::CanOpenDateToNs(mdf::NsToCanOpenDate(summer)), summer);
  // A Sunday is weekday 7.
  EXPECT_EQ(mdf::NsToCanOpenDate(1734217200 * kNs)[4], 15 + 7 * 32);
}

TEST_F(TimeZone, CanOpenTime) {
  // All-zero bytes give the layout's epoch, taken as local time.
  EXPECT_EQ(mdf::CanOpenTimeToNs({0, 0, 0, 0, 0, 0}), 441759600 * kNs);  // 1984-01-01 00:00 CET
  const uint64_t ns = 1734603329 * kNs + 42'000'000;
  const auto bytes = mdf::NsToCanOpenTime(ns);
  ASSERT_EQ(bytes.size(), 6u);
  // The first four bytes are the milliseconds of the day, little-endian, and the next two are the
  // days since the epoch.
  const uint64_t ms = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint64_t>(bytes[3]) << 24;
  const uint64_t days = bytes[4] | bytes[5] << 8;
  EXPECT_EQ(ms, (11 * 3600 + 15 * 60 + 29) * 1000 + 42u);
  EXPECT_EQ(days, (1734603329u - 441759600u) / 86400);
  EXPECT_EQ(mdf::CanOpenTimeToNs(bytes), ns);
  // With every byte at 0xFF, both fields are used at full width and add up without wrapping.
  EXPECT_EQ(mdf::CanOpenTimeToNs({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            0xFFFFFFFFull * 1'000'000 + 0xFFFFull * 86400 * kNs + 441759600 * kNs);
  // A one-byte input is accepted without throwing.
  EXPECT_NO_THROW(mdf::CanOpenTimeToNs({1}));
}

}  // namespace
