// The one place where lengths, counts, offsets and links read from a file are
// checked before they size an allocation, a loop or a copy. Every block reader
// uses these instead of hand-written comparisons:
//
//   CheckedAdd / CheckedMul / CheckedSub   64-bit arithmetic that throws
//                                          std::runtime_error on overflow or
//                                          underflow instead of wrapping.
//   BytesLeft(buffer [, position])         bytes from the current (or a
//                                          given) position to the end of the
//                                          stream; 0 beyond the end. The
//                                          stream position is kept.
//   RequireBytes(buffer, count)            throws the short-read failure
//                                          ("Invalid number of bytes read")
//                                          when fewer than `count` bytes are
//                                          left from the current position.
//   RequireElements(buffer, count, size)   the same for count items of size
//                                          bytes each, with a checked product.
//   BytesInside(start, count, size)        true when count bytes from start
//                                          lie within size bytes.
//
// Typical use before sizing a vector from a file:
//   RequireElements(buffer, link_count, 8);
//   links.resize(link_count);
#pragma once

#include <cstdint>
#include <streambuf>

namespace mdf::detail {

uint64_t CheckedAdd(uint64_t a, uint64_t b);
uint64_t CheckedMul(uint64_t a, uint64_t b);
uint64_t CheckedSub(uint64_t a, uint64_t b);

uint64_t BytesLeft(std::streambuf& buffer);
uint64_t BytesLeft(std::streambuf& buffer, int64_t position);

void RequireBytes(std::streambuf& buffer, uint64_t count);
void RequireElements(std::streambuf& buffer, uint64_t count, uint64_t element_size);

// start + count <= size, without overflow.
inline bool BytesInside(uint64_t start, uint64_t count, uint64_t size) {
  return start <= size && count <= size - start;
}

// The failure every short or impossible read ends with: std::ios_base::failure
// "Invalid number of bytes read" with std::io_errc::stream.
[[noreturn]] void ThrowShortRead();

}  // namespace mdf::detail
