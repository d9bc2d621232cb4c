// The time fields of the MDF 3 header: date and time of day as texts, the
// time stamp in nanoseconds of local time, the UTC offset in hours, the time
// quality and the timer identification. The header reads and writes them as
// part of its own block.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/imdftimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Mdf3Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  Mdf3Timestamp();
  ~Mdf3Timestamp() override = default;

  // The local date, time and offset of a UTC time.
  void SetTime(uint64_t utc_ns) override;
  // By the kind of value; a kind other than UTC, local or time zone changes
  // nothing.
  void SetTime(const ITimestamp& timestamp) override;
  [[nodiscard]] uint64_t TimeNs() const override { return time_stamp; }
  [[nodiscard]] int16_t TimezoneOffsetMin() const override { return static_cast<int16_t>(utc_offset * 60); }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] int TimeKind() const override { return MdfTimeKind::Mdf3; }

  // Headers before version 3.20 hold no time stamp and no zone: the date and
  // time fields, taken as UTC, become the time stamp and the offset is 0. A
  // field that is no valid "DD:MM:YYYY" or "HH:MM:SS" (or lies outside the
  // time stamp's range) is logged and makes the time stamp 0.
  void TimeFromFields();

  // Not a block of its own: reads nothing.
  uint64_t Read(std::streambuf& buffer) override;

  // The fields as the header block holds them.
  std::string date = "01:01:1970";
  std::string time = "00:00:00";
  uint64_t time_stamp = 0;
  int16_t utc_offset = 0;
  uint16_t time_quality = 0;
  std::string timer_id = "Local PC Reference Time";

 private:
  void SetLocalSource(int16_t hours);
};

}  // namespace mdf::detail
