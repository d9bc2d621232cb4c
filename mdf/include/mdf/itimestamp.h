// Time values with which callers set the time of a header or a file-history
// entry: a UTC time, a local time, or a UTC time with the time-zone and
// daylight-saving offsets of where it was taken.
#pragma once

#include <cstdint>

namespace mdf {

class ITimestamp {
 public:
  virtual ~ITimestamp() = default;
  // The time as held, in nanoseconds since 1970-01-01.
  [[nodiscard]] virtual uint64_t TimeNs() const = 0;
  [[nodiscard]] virtual int16_t TimezoneOffsetMin() const = 0;
  [[nodiscard]] virtual int16_t DstOffsetMin() const = 0;
  // The time converted to UTC, in nanoseconds since 1970-01-01.
  [[nodiscard]] virtual uint64_t UtcTimeNs() const = 0;

 protected:
  ITimestamp() = default;
  explicit ITimestamp(uint64_t time_ns) : time_ns_(time_ns) {}
  uint64_t time_ns_ = 0;
};

class UtcTimestamp : public ITimestamp {
 public:
  explicit UtcTimestamp(uint64_t utc_ns) : ITimestamp(utc_ns) {}
  [[nodiscard]] uint64_t TimeNs() const override { return time_ns_; }
  [[nodiscard]] int16_t TimezoneOffsetMin() const override { return 0; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return 0; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return time_ns_; }
};

// A local time. The offsets are those of the machine's zone when the value
// is made; UtcTimeNs uses the machine's offset at the time of the call.
class LocalTimestamp : public ITimestamp {
 public:
  explicit LocalTimestamp(uint64_t local_ns);
  [[nodiscard]] uint64_t TimeNs() const override { return time_ns_; }
  [[nodiscard]] int16_t TimezoneOffsetMin() const override { return timezone_offset_min_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_min_; }
  [[nodiscard]] uint64_t UtcTimeNs() const override;

 private:
  int16_t timezone_offset_min_ = 0;
  int16_t dst_offset_min_ = 0;
};

// A UTC time with the offsets of the place where it was taken.
class TimezoneTimestamp : public ITimestamp {
 public:
  TimezoneTimestamp(uint64_t utc_ns, int16_t timezone_offset_min, int16_t dst_offset_min)
      : ITimestamp(utc_ns), timezone_offset_min_(timezone_offset_min), dst_offset_min_(dst_offset_min) {}
  [[nodiscard]] uint64_t TimeNs() const override { return time_ns_; }
  [[nodiscard]] int16_t TimezoneOffsetMin() const override { return timezone_offset_min_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_min_; }
  [[nodiscard]] uint64_t UtcTimeNs() const override { return time_ns_; }

 private:
  int16_t timezone_offset_min_ = 0;
  int16_t dst_offset_min_ = 0;
};

}  // namespace mdf
