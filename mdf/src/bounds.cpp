/*
 * Throwing 64-bit arithmetic and stream-length checks for sizes read from a file: an overflow,
 * underflow or shortfall ends in an exception rather than a wrapped value. BytesLeft measures by
 * seeking the input side to the end and back, so its caller's position stays where it was.
 * RequireBytes and RequireElements build on BytesLeft and fail through ThrowShortRead.
 */
#include "bounds.h"

#include <ios>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace mdf::detail {

uint64_t CheckedAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::runtime_error("Size or offset out of range");
  return sum;
}

uint64_t CheckedMul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) throw std::runtime_error("Size or offset out of range");
  return product;
}

// Underflow throws instead of wrapping: CheckedSub(3, 5) throws, while CheckedSub(5, 3) gives 2.
uint64_t CheckedSub(uint64_t a, uint64_t b) {
  if (b > a) throw std::runtime_error("Size or offset out of range");
  return a - b;
}

uint64_t BytesLeft(std::streambuf& buffer, int64_t position) {
  // Only the input side is asked and moved: a buffer opened for reading
  // alone (a std::stringbuf in input mode) refuses seeks of both sides.
  const auto current = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (current < 0) throw std::ios_base::failure("Failed to get a stream position", std::io_errc::stream);
  const auto end = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // The position is put back before either seek result is checked, so a failed end seek does not
  // leave the stream at the end.
  const auto restored = buffer.pubseekpos(current, std::ios_base::in);
  if (end < 0 || restored != current) {
    throw std::ios_base::failure("Failed to set a stream position", std::io_errc::stream);
  }
  const auto end_position = static_cast<int64_t>(end);
  // A negative position, or one at or past the end, gives 0. With an end of 100 and a position of
  // 40, it gives 60.
  if (position < 0 || position >= end_position) return 0;
  return static_cast<uint64_t>(end_position - position);
}

uint64_t BytesLeft(std::streambuf& buffer) {
  const auto current = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (current < 0) throw std::ios_base::failure("Failed to get a stream position", std::io_errc::stream);
  return BytesLeft(buffer, static_cast<int64_t>(current));
}

void RequireBytes(std::streambuf& buffer, uint64_t count) {
  if (count > BytesLeft(buffer)) ThrowShortRead();
}

void RequireElements(std::streambuf& buffer, uint64_t count, uint64_t element_size) {
  uint64_t total = 0;
  // An overflowing product is itself a short read: 2^61 items of 8 bytes each can never be left.
  if (__builtin_mul_overflow(count, element_size, &total)) ThrowShortRead();
  RequireBytes(buffer, total);
}

void ThrowShortRead() {
  throw std::ios_base::failure("Invalid number of bytes read", std::io_errc::stream);
}

}  // namespace mdf::detail
