// zlib deflate/inflate between byte vectors, stream buffers and files, and the
// byte transposition that MDF 4 DZ blocks apply before deflating records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {

// Rows of `columns` bytes are rewritten column by column; the bytes after the
// last whole row stay where they are. 0 or 1 column, or fewer bytes than
// columns, leave the vector unchanged.
void Transpose(std::vector<uint8_t>& data, uint64_t columns);
void InvTranspose(std::vector<uint8_t>& data, uint64_t columns);

// Out-of-place InvTranspose: `out` receives `size` bytes in record order.
// The two ranges must not overlap.
void InvTransposeCopy(const uint8_t* in, uint8_t* out, size_t size, uint64_t columns);

// One-call deflate of the whole input. The output is given at least the
// room zlib says the input can need, so data that fits never fails.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// One-call inflate. The caller sizes the output to the expected length; a
// shorter result shrinks it. True only when the zlib stream ended and used up
// the whole input.
bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// Outcome of inflating into a fixed memory range.
struct InflateResult {
  bool complete = false;  // the zlib stream ended and no input was left over
  size_t produced = 0;    // bytes written to the output range
};
// Inflates `in` into at most `out_size` bytes at `out`; never writes past it.
InflateResult InflateMemory(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// Inflates exactly `in_size` bytes read from `in` (16 KiB at a time) into at
// most `out_size` bytes at `out`. Input the stream cannot deliver leaves the
// result incomplete.
InflateResult InflateStreamToMemory(std::streambuf& in, uint64_t in_size, uint8_t* out, size_t out_size);

// Inflate from a stream buffer in 16 KiB chunks, reading at most `in_limit`
// bytes (or until the input ends or the zlib stream ends).
bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_limit);
bool InflateStream(std::streambuf& in, std::streambuf& out);
bool DeflateStream(std::streambuf& in, std::streambuf& out);
bool InflateToStream(const std::vector<uint8_t>& in, std::streambuf& out);

// Deflates the content of a file into `out`.
bool DeflateFile(const std::string& filename, std::vector<uint8_t>& out);

}  // namespace mdf
