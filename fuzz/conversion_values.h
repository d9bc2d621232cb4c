// A conversion applied to channel values the way observers apply it: every
// channel value type (unsigned, signed, float) into every engineering type
// (text and each arithmetic type), over values at and beyond the edges of
// each type.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "mdf/ichannelconversion.h"

namespace fuzzutil {

template <typename T>
void ConvertInto(const mdf::IChannelConversion& cc, const T& value) {
  std::string text;
  double f64 = 0;
  float f32 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  (void)cc.Convert(value, text);
  (void)cc.Convert(value, f64);
  (void)cc.Convert(value, f32);
  (void)cc.Convert(value, u8);
  (void)cc.Convert(value, u16);
  (void)cc.Convert(value, u32);
  (void)cc.Convert(value, u64);
  (void)cc.Convert(value, i8);
  (void)cc.Convert(value, i16);
  (void)cc.Convert(value, i32);
  (void)cc.Convert(value, i64);
}

inline void ConvertAllTypes(const mdf::IChannelConversion& cc) {
  for (const uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{255}, uint64_t{1} << 63,
                               std::numeric_limits<uint64_t>::max()}) {
    ConvertInto(cc, value);
  }
  for (const int64_t value : {int64_t{0}, int64_t{-1}, int64_t{3}, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()}) {
    ConvertInto(cc, value);
  }
  for (const double value : {0.0, 1.0, -1.0, 2.5, 1e10, -1e300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    ConvertInto(cc, value);
  }
}

}  // namespace fuzzutil
