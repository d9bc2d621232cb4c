#include "mdf3/mdf3timestamp.h"

#include "timeconv.h"

namespace mdf::detail {

namespace {

constexpr int64_t kNsPerHour = 3'600'000'000'000;
constexpr int64_t kNsPerMinute = 60'000'000'000;

int16_t LocalOffsetHours() { return static_cast<int16_t>(LocalTimezoneOffsetNs() / kNsPerHour); }

}  // namespace

Mdf3Timestamp::Mdf3Timestamp() { block_id_.clear(); }

void Mdf3Timestamp::SetLocalSource(int16_t hours) {
  utc_offset = hours;
  time_quality = 0;
  timer_id = "Local PC Reference Time";
}

void Mdf3Timestamp::SetTime(uint64_t utc_ns) {
  date = NsToLocalDateText(utc_ns);
  time = NsToLocalTimeText(utc_ns);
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
    time_stamp = ns + static_cast<uint64_t>(static_cast<int64_t>(tz) * kNsPerMinute);
    SetLocalSource(static_cast<int16_t>(tz / 60));
  }
}

uint64_t Mdf3Timestamp::Read(std::streambuf& /*buffer*/) { return 0; }

}  // namespace mdf::detail
