/*
 * Checks that an MDF 3 timestamp starts at the epoch with the local timer source. SetTime turns
 * UTC, local and zone-offset values into local date and time strings, a local-clock TimeNs and a
 * whole-hour utc_offset. TimeZone pins TZ and calls tzset for each test so the conversions give
 * fixed results, then restores the previous setting.
 */
#include "mdf3/mdf3timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "mdf/itimestamp.h"

using mdf::detail::Mdf3Timestamp;

namespace {

// Runs the test body in a fixed time zone and restores the old one.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // The old value is copied into a string before setenv, which may reuse the storage getenv
    // pointed to.
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Unset and empty TZ differ, so an absent variable is removed rather than set empty; tzset makes
  // the library reread it.
  ~TimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

constexpr uint64_t kNoon = 1'600'000'000'000'000'000;  // 2020-09-13 12:26:40 UTC
// One hour in nanoseconds: 3600 × 10^9.
constexpr int64_t kHour = 3'600'000'000'000;

}  // namespace

TEST(Mdf3Timestamp, StartsAtTheEpochWithTheLocalTimerSource) {
  Mdf3Timestamp stamp;
  EXPECT_EQ(stamp.date, "01:01:1970");
  EXPECT_EQ(stamp.time, "00:00:00");
  EXPECT_EQ(stamp.timer_id, "Local PC Reference Time");
  EXPECT_EQ(stamp.TimeKind(), 2);
  EXPECT_EQ(stamp.BlockType(), "");
}

TEST(Mdf3Timestamp, UtcTimeBecomesLocalDateTimeAndOffset) {
  TimeZone zone("EST5");  // five hours behind UTC, no daylight saving
  Mdf3Timestamp stamp;
  stamp.time_quality = 10;
  // Worked: 12:26:40 UTC, five hours back, is 07:26:40, and TimeNs holds that wall clock, so it
  // equals kNoon − 5 × kHour.
  stamp.SetTime(kNoon);
  EXPECT_EQ(stamp.date, "13:09:2020");
  EXPECT_EQ(stamp.time, "07:26:40");
  EXPECT_EQ(stamp.TimeNs(), kNoon - 5 * kHour);
  EXPECT_EQ(stamp.utc_offset, -5);
  // The hour offset −5 reads back as −5 × 60 = −300 minutes.
  EXPECT_EQ(stamp.TimezoneOffsetMin(), -300);
  EXPECT_EQ(stamp.DstOffsetMin(), 0);
  // SetTime resets the quality set to 10 above.
  EXPECT_EQ(stamp.time_quality, 0);

  Mdf3Timestamp from_utc;
  // A UtcTimestamp gives the same result as the raw number.
  from_utc.SetTime(mdf::UtcTimestamp(kNoon));
  EXPECT_EQ(from_utc.TimeNs(), stamp.TimeNs());
  EXPECT_EQ(from_utc.time, stamp.time);
}

TEST(Mdf3Timestamp, LocalAndTimezoneValuesKeepTheirWallClock) {
  TimeZone zone("EST5");
  Mdf3Timestamp local;
  // A local value already holds the wall clock, so it is kept as is, while utc_offset still comes
  // from TZ.
  local.SetTime(mdf::LocalTimestamp(kNoon));
  EXPECT_EQ(local.time, "12:26:40");
  EXPECT_EQ(local.TimeNs(), kNoon);
  EXPECT_EQ(local.utc_offset, -5);

  Mdf3Timestamp zoned;
  zoned.SetTime(mdf::TimezoneTimestamp(kNoon, 90, 60));
  // 12:26:40 plus 90 and 60 minutes is 14:56:40.
  EXPECT_EQ(zoned.time, "14:56:40");  // both offsets shown
  EXPECT_EQ(zoned.TimeNs(), kNoon + 90 * 60'000'000'000ULL);  // the DST offset is not added
  // 90 minutes yields a utc_offset of 1 whole hour.
  EXPECT_EQ(zoned.utc_offset, 1);
}
