#include "mdf/itimestamp.h"

#include "timeconv.h"

namespace mdf {

namespace {

constexpr int64_t kNsPerMinute = 60'000'000'000;

}  // namespace

LocalTimestamp::LocalTimestamp(uint64_t local_ns)
    : ITimestamp(local_ns),
      timezone_offset_min_(static_cast<int16_t>(LocalTimezoneOffsetNs() / kNsPerMinute)),
      dst_offset_min_(static_cast<int16_t>(LocalDstOffsetNs() / kNsPerMinute)) {}

uint64_t LocalTimestamp::UtcTimeNs() const {
  // Unsigned arithmetic wraps like the stored time does; no overflow trap.
  return time_ns_ - static_cast<uint64_t>(LocalOffsetSeconds()) * 1'000'000'000ULL;
}

}  // namespace mdf
