/*
 * Converts nanosecond timestamps to local, UTC and fixed-offset date and time texts, and to and
 * from the CANopen time and date byte layouts. The C library's localtime_r, gmtime_r, mktime and
 * strftime do the calendar work. Local results follow the process's time zone at the moment of
 * each call. The CANopen epoch is recomputed by mktime on every conversion, so both directions use
 * the same local standard time.
 */
#include "timeconv.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace mdf {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNsPerMs = 1'000'000;
constexpr uint64_t kMsPerDay = 86'400'000;

// The reentrant variant fills a tm owned by the caller, not a shared static one.
std::tm LocalTm(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm fields{};
  localtime_r(&when, &fields);
  return fields;
}

std::tm UtcTm(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&when, &fields);
  return fields;
}

std::string Format(const std::tm& fields, const char* format) {
  char buffer[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which gives an empty string.
  const size_t length = std::strftime(buffer, sizeof(buffer), format, &fields);
  return std::string(buffer, length);
}

// Whole seconds, rounded down: 1 999 999 999 ns gives 1.
int64_t Seconds(uint64_t ns) { return static_cast<int64_t>(ns / kNsPerSecond); }

// 1984-01-01 00:00:00 local standard time, the CANopen day 0.
int64_t CanOpenEpoch() {
  std::tm fields{};
  fields.tm_year = 84;
  fields.tm_mon = 0;
  fields.tm_mday = 1;
  // tm_isdst 0 tells mktime the fields are standard time, so a summer offset never moves the
  // epoch.
  fields.tm_isdst = 0;
  return static_cast<int64_t>(std::mktime(&fields));
}

// Missing bytes read as 0, so a short vector decodes as if zero-padded.
uint8_t ByteAt(const std::vector<uint8_t>& bytes, size_t index) { return index < bytes.size() ? bytes[index] : 0; }

}  // namespace

uint64_t CurrentTimeNs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

int64_t LocalOffsetSeconds() {
  const std::time_t now = std::time(nullptr);
  std::tm fields = UtcTm(now);
  // The UTC fields go back through mktime as if they were local time, and -1 lets it decide
  // daylight saving; in a zone 2 h ahead it returns now - 7200, so the result is 7200.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(now) - static_cast<int64_t>(std::mktime(&fields));
}

uint64_t UtcToLocalNs(uint64_t ns) {
  // Unsigned arithmetic: a negative offset wraps back into range.
  return ns + static_cast<uint64_t>(LocalOffsetSeconds()) * kNsPerSecond;
}

int64_t LocalTimezoneOffsetNs() {
  const auto now = static_cast<int64_t>(CurrentTimeNs() / kNsPerSecond);
  std::tm local = LocalTm(now);
  std::tm utc = UtcTm(now);
  // The local fields keep their own daylight flag, so mktime gives back now, while the UTC fields
  // are read as standard time; the difference is the standard offset alone.
  utc.tm_isdst = 0;
  const auto local_seconds = static_cast<int64_t>(std::mktime(&local));
  const auto utc_seconds = static_cast<int64_t>(std::mktime(&utc));
  return (local_seconds - utc_seconds) * static_cast<int64_t>(kNsPerSecond);
}

int64_t LocalDstOffsetNs() {
  const std::tm local = LocalTm(static_cast<int64_t>(CurrentTimeNs() / kNsPerSecond));
  return local.tm_isdst > 0 ? 3'600'000'000'000 : 0;
}

std::string NsToLocalIsoText(uint64_t ns) {
  std::string text = Format(LocalTm(Seconds(ns)), "%Y-%m-%d %H:%M:%S");
  // Milliseconds within the second, truncated: 1 234 500 000 ns gives ".234".
  const auto ms = static_cast<unsigned>((ns / kNsPerMs) % 1000);
  if (ms != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof(fraction), ".%03u", ms);
    text += fraction;
  }
  return text;
}

std::string NsToLocalDateText(uint64_t ns) { return Format(LocalTm(Seconds(ns)), "%d:%m:%Y"); }
std::string NsToLocalTimeText(uint64_t ns) { return Format(LocalTm(Seconds(ns)), "%H:%M:%S"); }
std::string NsToUtcDateText(uint64_t ns) { return Format(UtcTm(Seconds(ns)), "%d:%m:%Y"); }
std::string NsToUtcTimeText(uint64_t ns) { return Format(UtcTm(Seconds(ns)), "%H:%M:%S"); }

std::string NsToTzDateText(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  // The stored offsets shift the seconds before a UTC split: 3600 s with tz 60 and dst 60 minutes
  // shows 03:00:00.
  return Format(UtcTm(Seconds(ns) + (int64_t{tz_offset_min} + dst_offset_min) * 60), "%d:%m:%Y");
}

std::string NsToTzTimeText(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min) {
  return Format(UtcTm(Seconds(ns) + (int64_t{tz_offset_min} + dst_offset_min) * 60), "%H:%M:%S");
}

std::vector<uint8_t> NsToCanOpenTime(uint64_t ns) {
  // Unsigned on purpose: times before 1984 wrap instead of overflowing.
  const uint64_t ms = ns / kNsPerMs - static_cast<uint64_t>(CanOpenEpoch()) * 1000;
  // Bytes 0 to 3 hold the milliseconds in the day and bytes 4 and 5 the day count, little-endian:
  // 90 000 000 ms past the epoch gives in_day 3 600 000 and days 1.
  const uint64_t in_day = ms % kMsPerDay;
  const uint64_t days = ms / kMsPerDay;
  return {static_cast<uint8_t>(in_day),        static_cast<uint8_t>(in_day >> 8),
          static_cast<uint8_t>(in_day >> 16),  static_cast<uint8_t>(in_day >> 24),
          static_cast<uint8_t>(days),          static_cast<uint8_t>(days >> 8)};
}

uint64_t CanOpenTimeToNs(const std::vector<uint8_t>& bytes) {
  const uint64_t ms = uint64_t{ByteAt(bytes, 0)} | uint64_t{ByteAt(bytes, 1)} << 8 |
                      uint64_t{ByteAt(bytes, 2)} << 16 | uint64_t{ByteAt(bytes, 3)} << 24;
  const uint64_t days = uint64_t{ByteAt(bytes, 4)} | uint64_t{ByteAt(bytes, 5)} << 8;
  return ms * kNsPerMs + days * 86'400 * kNsPerSecond + static_cast<uint64_t>(CanOpenEpoch()) * kNsPerSecond;
}

std::vector<uint8_t> NsToCanOpenDate(uint64_t ns) {
  // Layout: ms within the minute (two bytes), minute, hour with bit 7 for daylight saving, day of
  // month plus weekday times 32 (Sunday as 7), month from 1, two-digit year.
  const auto ms = static_cast<uint16_t>((ns / kNsPerMs) % 60'000);
  const std::tm local = LocalTm(Seconds(ns));
  const int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
  return {static_cast<uint8_t>(ms),
          static_cast<uint8_t>(ms >> 8),
          static_cast<uint8_t>(local.tm_min),
          static_cast<uint8_t>(local.tm_hour | (local.tm_isdst != 0 ? 0x80 : 0)),
          static_cast<uint8_t>(local.tm_mday + weekday * 32),
          static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_year % 100)};
}

uint64_t CanOpenDateToNs(const std::vector<uint8_t>& bytes) {
  std::tm fields{};
  fields.tm_sec = 0;
  fields.tm_min = ByteAt(bytes, 2) & 0x3F;
  fields.tm_hour = ByteAt(bytes, 3) & 0x1F;
  // The daylight flag tells mktime which offset the fields carry; mktime ignores tm_wday on input.
  fields.tm_isdst = (ByteAt(bytes, 3) & 0x80) != 0 ? 1 : 0;
  fields.tm_mday = ByteAt(bytes, 4) & 0x1F;
  const int weekday = ByteAt(bytes, 4) / 32;
  fields.tm_wday = weekday == 7 ? 0 : weekday;
  fields.tm_mon = (ByteAt(bytes, 5) & 0x3F) - 1;
  fields.tm_year = ByteAt(bytes, 6) & 0x7F;
  // Two-digit years map to 1970 to 2069: 23 becomes tm_year 123 (2023), and 85 stays 85 (1985).
  if (fields.tm_year < 70) fields.tm_year += 100;
  const uint64_t ms = uint64_t{ByteAt(bytes, 0)} | uint64_t{ByteAt(bytes, 1)} << 8;
  // tm_sec is 0, so the milliseconds, up to 59 999 within the minute, restore the seconds
  // NsToCanOpenDate folded into them.
  return static_cast<uint64_t>(static_cast<int64_t>(std::mktime(&fields))) * kNsPerSecond + ms * kNsPerMs;
}

std::string TimeQualityText(unsigned time_class) {
  switch (time_class) {
    case 0:
      return "PC Time";
    case 10:
      return "External";
    case 16:
      return "NTP/PTP";
    default:
      return {};
  }
}

}  // namespace mdf
