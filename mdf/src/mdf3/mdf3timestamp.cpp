/*
 * Converts between time values and the time fields of the MDF 3 header. SetTime fills the date and
 * time texts, a nanosecond time stamp in local time and the offset in whole hours, picking the
 * conversion by the kind of value given. TimeFromFields works the other way for old headers: it
 * parses the texts as UTC. Either a valid date and time both, or time stamp 0 with a logged
 * warning.
 */
#include "mdf3/mdf3timestamp.h"

#include <limits>

#include "mdf/mdflogstream.h"
#include "timeconv.h"

namespace mdf::detail {

namespace {

constexpr int64_t kNsPerHour = 3'600'000'000'000;
constexpr int64_t kNsPerMinute = 60'000'000'000;

// Truncated to whole hours toward zero. Example: an offset of +5:30 gives 5.
int16_t LocalOffsetHours() { return static_cast<int16_t>(LocalTimezoneOffsetNs() / kNsPerHour); }

// Three two-digit or four-digit numbers separated by ':' ("DD:MM:YYYY",
// "HH:MM:SS"), nothing else.
bool SplitField(const std::string& text, size_t last_width, int (&parts)[3]) {
  // A date needs 10 characters (6 + 4) and a time needs 8 (6 + 2). Example: "1:2:1970" has the
  // wrong length and is rejected.
  if (text.size() != 6 + last_width || text[2] != ':' || text[5] != ':') return false;
  const size_t starts[3] = {0, 3, 6};
  const size_t widths[3] = {2, 2, last_width};
  for (int i = 0; i < 3; ++i) {
    int value = 0;
    for (size_t k = 0; k < widths[i]; ++k) {
      const char c = text[starts[i] + k];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    parts[i] = value;
  }
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysSinceEpoch(int year, int month, int day) {
  // Days before each month in a common year.
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = 0;
  // Counts year by year from 1970, so the cost grows with the year.
  for (int y = 1970; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
  // Example: 1 March 1972 gives 730 (for 1970 and 1971) + 59 + 1 (leap day) + 0 = 790.
  days += kDaysBefore[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
  return days + day - 1;
}

// The seconds since 1970 of a "DD:MM:YYYY" date, or -1.
int64_t DateSeconds(const std::string& date) {
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int parts[3] = {};
  if (!SplitField(date, 4, parts)) return -1;
  const int day = parts[0];
  const int month = parts[1];
  const int year = parts[2];
  // Years before 1970 are rejected, and the month range keeps the table index valid.
  if (year < 1970 || month < 1 || month > 12 || day < 1) return -1;
  const int days_in_month = kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > days_in_month) return -1;
  return DaysSinceEpoch(year, month, day) * 86400;
}

// The seconds after midnight of a "HH:MM:SS" time, or -1.
int64_t TimeSeconds(const std::string& time) {
  int parts[3] = {};
  if (!SplitField(time, 2, parts)) return -1;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return -1;
  // Example: "12:30:05" gives 12×3600 + 30×60 + 5 = 45005 seconds.
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace

// No block id: the header writes these fields itself.
Mdf3Timestamp::Mdf3Timestamp() { block_id_.clear(); }

void Mdf3Timestamp::SetLocalSource(int16_t hours) {
  utc_offset = hours;
  time_quality = 0;
  timer_id = "Local PC Reference Time";
}

void Mdf3Timestamp::SetTime(uint64_t utc_ns) {
  date = NsToLocalDateText(utc_ns);
  time = NsToLocalTimeText(utc_ns);
  // The stored time stamp is local time, that is UTC plus the local zone offset.
  time_stamp = utc_ns + static_cast<uint64_t>(LocalTimezoneOffsetNs());
  SetLocalSource(LocalOffsetHours());
}

void Mdf3Timestamp::SetTime(const ITimestamp& timestamp) {
  const uint64_t ns = timestamp.TimeNs();
  if (dynamic_cast<const UtcTimestamp*>(&timestamp) != nullptr) {
    SetTime(ns);
  } else if (dynamic_cast<const LocalTimestamp*>(&timestamp) != nullptr) {
    // A local time is already the wall-clock time to show.
    date = NsToUtcDateText(ns);
    time = NsToUtcTimeText(ns);
    time_stamp = ns - static_cast<uint64_t>(LocalDstOffsetNs());
    SetLocalSource(LocalOffsetHours());
  } else if (dynamic_cast<const TimezoneTimestamp*>(&timestamp) != nullptr) {
    const int16_t tz = timestamp.TimezoneOffsetMin();
    date = NsToTzDateText(ns, tz, timestamp.DstOffsetMin());
    time = NsToTzTimeText(ns, tz, timestamp.DstOffsetMin());
    // Minutes times ns per minute. Example: tz 120 adds 7.2e12 ns and gives an offset of 2 hours.
    // Integer division turns tz 90 into 1 hour.
    time_stamp = ns + static_cast<uint64_t>(static_cast<int64_t>(tz) * kNsPerMinute);
    SetLocalSource(static_cast<int16_t>(tz / 60));
  }
}

void Mdf3Timestamp::TimeFromFields() {
  // Largest whole second whose nanoseconds still fit in uint64. Dates within a day of it are
  // rejected, so adding up to 86399 time seconds cannot pass it.
  constexpr int64_t kMaxSeconds = static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / 1'000'000'000ULL);
  // Cleared first, so any invalid field leaves both at 0.
  utc_offset = 0;
  time_stamp = 0;
  int64_t date_seconds = DateSeconds(date);
  if (date_seconds > kMaxSeconds - 86400) date_seconds = -1;
  const int64_t time_seconds = TimeSeconds(time);
  if (date_seconds < 0) {
    MDF_WARNING() << "The header's date '" << date << "' is no date DD:MM:YYYY from 1970 on: the start time is 0.";
  }
  if (time_seconds < 0) {
    MDF_WARNING() << "The header's time '" << time << "' is no time HH:MM:SS: the start time is 0.";
  }
  if (date_seconds < 0 || time_seconds < 0) return;
  // Example: "02:01:1970" and "00:00:01" give 86400 + 1 s, that is 86401e9 ns.
  time_stamp = static_cast<uint64_t>(date_seconds + time_seconds) * 1'000'000'000ULL;
}

uint64_t Mdf3Timestamp::Read(std::streambuf& /*buffer*/) { return 0; }

}  // namespace mdf::detail
