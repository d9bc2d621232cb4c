// The 13-byte time record of the MDF 4 header and file-history blocks:
// nanoseconds since 1970, time-zone and daylight-saving offsets in minutes
// and the time flags. It has no block header of its own; its owner reads and
// writes it inside its data section.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/imdftimestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace TimeFlag {
constexpr uint8_t LocalTime = 0x01;
constexpr uint8_t OffsetsValid = 0x02;
}  // namespace TimeFlag

class Mdf4Timestamp : public IMdfTimestamp, public MdfBlock {
 public:
  Mdf4Timestamp() = default;
  ~Mdf4Timestamp() override = default;

  void SetTime(uint64_t utc_ns) override;
  // Throws std::runtime_error "Unknown timestamp type" for a value of
  // another kind than UTC, local or time zone, after taking its time.
  void SetTime(const ITimestamp& timestamp) override;
  [[nodiscard]] uint64_t TimeNs() const override { return time_; }
  [[nodiscard]] int16_t TimezoneOffsetMin() const override { return timezone_offset_; }
  [[nodiscard]] int16_t DstOffsetMin() const override { return dst_offset_; }
  [[nodiscard]] int TimeKind() const override;

  // Four value rows, no block header rows.
  void ListProperties(PropertyItemList& dest) const override;
  // Reads the record at the current position; answers 13.
  uint64_t Read(std::streambuf& buffer) override;
  // Writes at the position it was read from or first written at; answers 13.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint8_t Flags() const { return flags_; }
  // "2021-05-01 12:00:00 + 250 ns[GMT+1, DST+1h]": the stored time shifted
  // by both offsets, whatever the flags say.
  [[nodiscard]] std::string ToText() const;

 private:
  uint64_t time_ = 0;
  int16_t timezone_offset_ = 0;
  int16_t dst_offset_ = 0;
  uint8_t flags_ = 0;
};

}  // namespace mdf::detail
