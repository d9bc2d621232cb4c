// The one conversion from a double or a text to an integer type. It never
// meets undefined behaviour: NaN gives 0, values beyond the type's range
// saturate at its minimum or maximum, other values truncate toward zero.
//
//   auto count = SaturatingCast<uint32_t>(engineering_value);
//   auto session = TextToInteger<int64_t>(" 42 ");   // 42; "x" gives 0
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace mdf::detail {

template <typename T>
T SaturatingCast(double value) {
  static_assert(std::is_integral_v<T>, "integer target only");
  if (std::isnan(value)) return 0;
  if constexpr (std::is_same_v<T, bool>) {
    return value != 0.0;
  } else {
    // The limits as doubles: max of a 64-bit type rounds up to 2^63 or 2^64,
    // so the comparison is >= to stay outside the type's range.
    constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double kMaxPlusOne =
        static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    if (value <= kMin) return std::numeric_limits<T>::min();
    if (value >= kMaxPlusOne) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
  }
}

// Formatted numeric input: leading white space is skipped and the number is
// taken as far as it goes ("1.5e3" as an integer is 1, "0x1A" is 0, "inf"
// is no number); a number beyond the type's range saturates; no number at
// all gives 0.
template <typename T>
T TextToInteger(const std::string& text);

int64_t TextToInt64(const std::string& text);
uint64_t TextToUint64(const std::string& text);
double TextToDouble(const std::string& text);

template <typename T>
T TextToInteger(const std::string& text) {
  static_assert(std::is_integral_v<T>, "integer target only");
  if constexpr (std::is_signed_v<T>) {
    const int64_t value = TextToInt64(text);
    if (value < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
  } else {
    const uint64_t value = TextToUint64(text);
    if (value > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
  }
}

}  // namespace mdf::detail
