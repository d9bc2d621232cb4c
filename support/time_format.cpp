#include "support/time_format.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 10;
constexpr uint64_t kMicro = 1000000;

// "00" to "99", the digits of each number below 100.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The magnitude times 10^6, rounded as printf rounds: to nearest, an exact
// tie to even. The double is m x 2^-shift with an integer m below 2^53, so
// m x 10^6 (below 2^73) is exact in 128 bits and the shift gives the
// quotient and the exact remainder. False when the result does not fit 64
// bits.
bool scaled_micro(double magnitude, uint64_t* scaled) {
  uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0 && mantissa == 0) {
    *scaled = 0;
    return true;
  }
  // magnitude = mantissa x 2^-shift; subnormals have no implicit bit.
  int shift = 1074;
  if (biased != 0) {
    mantissa |= uint64_t{1} << 52;
    shift = 1075 - biased;
  }
  const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * kMicro;
  if (shift <= 0) {
    if (shift < -63 || product > (UINT64_MAX >> -shift)) return false;
    *scaled = static_cast<uint64_t>(product) << -shift;
    return true;
  }
  if (shift >= 127) {
    *scaled = 0;  // below 2^73 x 2^-127: far under one half
    return true;
  }
  const unsigned __int128 quotient = product >> shift;
  const unsigned __int128 remainder = product - (quotient << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  unsigned __int128 rounded = quotient;
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++rounded;
  if ((rounded >> 64) != 0) return false;
  *scaled = static_cast<uint64_t>(rounded);
  return true;
}

size_t format_slow(double value, char* out) {
  char text[kTimeColumnMax];
  const int n = std::snprintf(text, sizeof text, "%10.6f", value);
  if (n <= 0) return 0;
  const size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  std::memcpy(out, text, length);
  return length;
}

}  // namespace

size_t format_time_column(double value, char* out) {
  if (!std::isfinite(value)) return format_slow(value, out);
  uint64_t scaled = 0;
  if (!scaled_micro(std::fabs(value), &scaled)) return format_slow(value, out);

  // Digits from the right, two at a time: six decimals, the point, then the
  // integer part (at least one digit), the sign of any negative value (also
  // one that rounds to zero, as printf writes it), and blanks up to the
  // width.
  char digits[32];
  char* p = digits + sizeof digits;
  uint64_t whole = scaled / kMicro;
  auto micro = static_cast<uint32_t>(scaled % kMicro);
  for (int i = 0; i < 3; ++i) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (micro % 100), 2);
    micro /= 100;
  }
  *--p = '.';
  // The times of a log follow each other closely: most share their whole
  // seconds with the time before, whose digits are kept.
  thread_local uint64_t last_whole = UINT64_MAX;
  thread_local char last_digits[20];
  thread_local size_t last_length = 0;
  if (whole != last_whole) {
    char* const end = p;
    const uint64_t key = whole;
    while (whole >= 100) {
      p -= 2;
      std::memcpy(p, kPairs + 2 * (whole % 100), 2);
      whole /= 100;
    }
    if (whole >= 10) {
      p -= 2;
      std::memcpy(p, kPairs + 2 * whole, 2);
    } else {
      *--p = static_cast<char>('0' + whole);
    }
    last_whole = key;
    last_length = static_cast<size_t>(end - p);
    std::memcpy(last_digits, p, last_length);
  } else {
    p -= last_length;
    std::memcpy(p, last_digits, last_length);
  }
  if (std::signbit(value)) *--p = '-';
  const size_t length = static_cast<size_t>(digits + sizeof digits - p);
  const size_t pad = length < kWidth ? kWidth - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, p, length);
  return pad + length;
}
