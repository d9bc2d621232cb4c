// Time conversions of the MDF library. Timestamps are unsigned nanoseconds
// since 1970-01-01 00:00:00 UTC. The local-time functions follow the
// machine's time zone (TZ).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

uint64_t CurrentTimeNs();
// Seconds by which local time (daylight saving included) is ahead of UTC now.
int64_t LocalOffsetSeconds();
uint64_t UtcToLocalNs(uint64_t ns);
// Standard-time offset of the local zone (daylight saving excluded), in ns.
int64_t LocalTimezoneOffsetNs();
// 3 600 000 000 000 while daylight saving is in force now, else 0.
int64_t LocalDstOffsetNs();

// "%Y-%m-%d %H:%M:%S" local, with ".mmm" when the milliseconds are not 0.
std::string NsToLocalIsoText(uint64_t ns);
// "%d:%m:%Y" and "%H:%M:%S".
std::string NsToLocalDateText(uint64_t ns);
std::string NsToLocalTimeText(uint64_t ns);
std::string NsToUtcDateText(uint64_t ns);
std::string NsToUtcTimeText(uint64_t ns);
std::string NsToTzDateText(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min);
std::string NsToTzTimeText(uint64_t ns, int16_t tz_offset_min, int16_t dst_offset_min);

// The display name of a header's time quality class (the same codes in
// both format versions): "" for a class without a name.
std::string TimeQualityText(unsigned time_class);

// CANopen TIME_OF_DAY (6 bytes: ms after midnight, days since 1984-01-01,
// counted from local midnight) and the 7-byte CANopen date.
std::vector<uint8_t> NsToCanOpenTime(uint64_t ns);
uint64_t CanOpenTimeToNs(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> NsToCanOpenDate(uint64_t ns);
uint64_t CanOpenDateToNs(const std::vector<uint8_t>& bytes);

}  // namespace mdf
