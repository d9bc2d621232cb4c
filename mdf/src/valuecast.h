// How a decoded channel value or a conversion result becomes the caller's
// value type. Integers take doubles and number texts through the library's
// one saturating conversion (NaN gives 0, out-of-range values saturate).
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <type_traits>

#include "saturate.h"

namespace mdf::detail {

template <typename T>
T ValueFromDouble(double value) {
  if constexpr (std::is_integral_v<T>) {
    return SaturatingCast<T>(value);
  } else {
    return static_cast<T>(value);
  }
}

// A decoded number as an observer's getters answer it as V: integers keep
// their low bits, a double reaches an integer V through a saturating
// unsigned 32-bit truncation.
template <typename V, typename N>
V NumberTo(N number) {
  if constexpr (std::is_same_v<V, double>) {
    return static_cast<double>(number);
  } else if constexpr (std::is_floating_point_v<N>) {
    return static_cast<V>(SaturatingCast<uint32_t>(number));
  } else {
    return static_cast<V>(number);
  }
}

// A text read as formatted numeric input: leading blanks skipped, the number
// taken as far as it goes, 0 when there is none. The 8-bit types take the
// code of the first non-blank character instead, and stay untouched when the
// text is blank.
template <typename T>
void ValueFromText(const std::string& text, T& dest) {
  if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
    for (const char c : text) {
      if (std::isspace(static_cast<unsigned char>(c)) == 0) {
        dest = static_cast<T>(static_cast<unsigned char>(c));
        return;
      }
    }
  } else if constexpr (std::is_integral_v<T>) {
    dest = TextToInteger<T>(text);
  } else {
    dest = static_cast<T>(TextToDouble(text));
  }
}

}  // namespace mdf::detail
