// The time record that a header or a file-history block holds. Holders hand
// out a non-owning pointer; the record is never deleted through it.
#pragma once

#include <cstdint>

#include "mdf/itimestamp.h"

namespace mdf {

// What kind of time a record holds (TimeKind).
namespace MdfTimeKind {
constexpr int Utc = 0;
constexpr int Local = 1;
// The MDF 3 header's record.
constexpr int Mdf3 = 2;
constexpr int UtcWithOffsets = 3;
}  // namespace MdfTimeKind

class IMdfTimestamp {
 public:
  // The time as UTC; both offsets and the flags are cleared.
  virtual void SetTime(uint64_t utc_ns) = 0;
  virtual void SetTime(const ITimestamp& timestamp) = 0;
  // The stored time, not corrected to UTC.
  [[nodiscard]] virtual uint64_t TimeNs() const = 0;
  [[nodiscard]] virtual int16_t TimezoneOffsetMin() const = 0;
  [[nodiscard]] virtual int16_t DstOffsetMin() const = 0;
  // One of MdfTimeKind.
  [[nodiscard]] virtual int TimeKind() const = 0;

 protected:
  IMdfTimestamp() = default;
  ~IMdfTimestamp() = default;
  IMdfTimestamp(const IMdfTimestamp&) = default;
  IMdfTimestamp& operator=(const IMdfTimestamp&) = default;
};

}  // namespace mdf
