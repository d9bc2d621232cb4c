#include "support/time_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::string Fast(double value) {
  char out[kTimeColumnMax];
  return std::string(out, format_time_column(value, out));
}

std::string Printf(double value) {
  char out[kTimeColumnMax];
  const int n = std::snprintf(out, sizeof out, "%10.6f", value);
  return std::string(out, static_cast<size_t>(n));
}

TEST(TimeFormat, EdgeValuesAsPrintfWritesThem) {
  const double edges[] = {
      0.0, -0.0, 1.0, -1.0, 3.5, 1234.5, 1685620800.123456, 1685620800.1234565,
      // ties of the sixth decimal: exact in binary, rounded to even
      0.0000005, 0.0000015, 0.0000025, 1.0000005, 2.5e-7, 7.5e-7, 0.5, 1.5, 2.5,
      0.1234565, 0.9999995, 0.99999949999999, 9.9999995, 99999.9999995, 1e-7, -1e-7, -4e-7, -5e-7, -6e-7,
      std::ldexp(1.0, -21), std::ldexp(3.0, -22), std::ldexp(1.0, -20) * 3,
      999999.9999995, 9999999999.999999, 1e10, -1e10, 1e10 + 0.5, 12345678901.25, 1e12, 1e13, 1.8e13,
      1.8446744073709552e13, 1.8446744073709551e13, 1.9e13, -1.9e13, 1e15, 1e19, 1e22, 1e300, DBL_MAX, -DBL_MAX,
      DBL_MIN, -DBL_MIN, 4.9e-324, -4.9e-324, DBL_EPSILON, 1 - DBL_EPSILON / 2, 1 + DBL_EPSILON,
      std::nextafter(0.5e-6, 0.0), std::nextafter(0.5e-6, 1.0), std::nextafter(1.5e-6, 0.0),
      std::nextafter(1.5e-6, 1.0), std::nextafter(1e10, 0.0), std::nextafter(1e10, 1e11),
      std::ldexp(1.0, 43), std::ldexp(1.0, 44), std::ldexp(1.0, 52), std::ldexp(1.0, 53), std::ldexp(1.0, 63),
      std::ldexp(1.0, 64), std::ldexp(1.0, -1074), std::ldexp(1.0, -1022), std::ldexp(1.0, -75),
      std::ldexp(1.0, -74), std::ldexp(1.0, -20), std::ldexp(1.0, -21), std::ldexp(1.0, -22),
      HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""),
  };
  for (const double value : edges) EXPECT_EQ(Fast(value), Printf(value)) << "value " << value;
}

TEST(TimeFormat, RandomDoublesAsPrintfWritesThem) {
  std::mt19937_64 random(20261214);
  struct Range {
    const char* what;
    double low;
    double high;
  };
  // Plausible time stamps, small and negative ones, values around 10^10 s
  // and beyond, and ties made on purpose.
  const Range ranges[] = {{"epoch", 1.5e9, 1.8e9}, {"small", -100, 100}, {"tiny", -1e-5, 1e-5},
                          {"large", 1e9, 1e14}, {"huge", -1e20, 1e20}};
  for (const Range& range : ranges) {
    std::uniform_real_distribution<double> uniform(range.low, range.high);
    for (int i = 0; i < 50000; ++i) {
      const double value = uniform(random);
      ASSERT_EQ(Fast(value), Printf(value)) << range.what << " " << value;
    }
  }
  // Halves of the last decimal: k + 0.5 micro, exact whenever the value is
  // a multiple of a power of two that small.
  std::uniform_int_distribution<int64_t> micros(-2000000000, 2000000000);
  for (int i = 0; i < 50000; ++i) {
    const double value = std::ldexp(static_cast<double>(micros(random)), -20);
    ASSERT_EQ(Fast(value), Printf(value)) << value;
  }
  // Any bit pattern at all.
  for (int i = 0; i < 100000; ++i) {
    const uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    ASSERT_EQ(Fast(value), Printf(value)) << bits;
  }
}

// Times that follow each other as a log's do share their whole seconds with
// the time before: what one call keeps of them must not leak into the next
// when the sign, the width or the whole seconds change.
TEST(TimeFormat, TimesInTurnAsPrintfWritesThem) {
  const double starts[] = {-3.0, -0.0002, 0.0, 9.9998, 99.9998, 1685620799.9998, 4294967295.9998, 1e13};
  for (const double start : starts) {
    for (int i = 0; i < 5000; ++i) {
      const double value = start + i * 1e-4;
      ASSERT_EQ(Fast(value), Printf(value)) << value;
    }
  }
  const double turns[] = {1.25, -1.25, 1.75, 11.25, 1.25, 0.5, -0.5, 1685620800.5, 1685620800.25, 1.5};
  for (const double value : turns) EXPECT_EQ(Fast(value), Printf(value)) << value;
}

}  // namespace
