// zlib deflate/inflate between byte vectors, stream buffers and files, and the
// byte transposition that MDF 4 DZ blocks apply before deflating records.
// A stream held whole in memory inflates with libdeflate (InflateWhole),
// about twice as fast as zlib; streams inflated piece by piece use zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf {

// Deflate cannot expand data by more than this factor: a stream of n bytes
// never inflates to more than n times this.
inline constexpr uint64_t kMaxDeflateRatio = 1032;

// Rows of `columns` bytes are rewritten column by column; the bytes after the
// last whole row stay where they are. 0 or 1 column, or fewer bytes than
// columns, leave the vector unchanged.
void Transpose(std::vector<uint8_t>& data, uint64_t columns);
void InvTranspose(std::vector<uint8_t>& data, uint64_t columns);

// Out-of-place InvTranspose: `out` receives `size` bytes in record order.
// The two ranges must not overlap.
void InvTransposeCopy(const uint8_t* in, uint8_t* out, size_t size, uint64_t columns);

// Part of InvTransposeCopy: rows first_row .. first_row + row_count - 1 of
// `size` bytes stored column by column (more than 1 column, `size` at least
// `columns`, the rows within the size / columns whole rows) into `out` in
// record order, row_count * columns bytes.
void InvTransposeRows(const uint8_t* in, size_t size, uint64_t columns, size_t first_row, size_t row_count,
                      uint8_t* out);

// One-call deflate of the whole input. The output is given at least the
// room zlib says the input can need, so data that fits never fails.
bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// One zlib stream inflated piece by piece: the caller hands in the
// compressed bytes as it gets them and takes the inflated bytes into ranges
// of its own, so that neither side has to be in memory as a whole.
//
//   Inflater inflater;
//   inflater.Input(chunk, chunk_size);          // again when InputLeft() is 0
//   size_t got = inflater.Output(out, room);    // as often as needed
//
// A stream is inflated completely when it ended (Ended()) exactly where its
// input ends: input of a known length that holds bytes after the stream's
// end is not a valid stream of that length (see InflateComplete).
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The next input; the bytes must stay valid until InputLeft() is 0.
  void Input(const uint8_t* data, size_t size);
  [[nodiscard]] size_t InputLeft() const;
  // Inflates into at most `size` bytes at `out` and answers the bytes
  // written. Returns when the input is used up, the stream ended or failed,
  // or the range is full. A full range still lets zlib read what needs no
  // room (the end of the last block and the checksum), so a stream whose
  // output fills the range exactly can end in this call.
  size_t Output(uint8_t* out, size_t size);
  [[nodiscard]] bool Ended() const { return ended_; }
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  void FeedZlib();

  struct State;
  std::unique_ptr<State> state_;
  const uint8_t* in_next_ = nullptr;
  size_t in_left_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// The one rule for the end of a stream of known input length: the stream
// ended, and no input byte follows its end (`all_input_given`: the input of
// that length was handed in whole).
[[nodiscard]] bool InflateComplete(const Inflater& inflater, bool all_input_given);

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

// InflateMemory's answer by libdeflate, which inflates a stream held whole
// in one call: `complete` as InflateMemory answers it, and `produced` the
// stream's length when complete (0 otherwise: libdeflate does not tell how
// far a failed stream got). Never writes past the range.
InflateResult InflateWhole(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// Inflates exactly `in_size` bytes read from `in` (16 KiB at a time) into at
// most `out_size` bytes at `out`. Input the stream cannot deliver leaves the
// result incomplete.
InflateResult InflateStreamToMemory(std::streambuf& in, uint64_t in_size, uint8_t* out, size_t out_size);

// Inflate from a stream buffer in 16 KiB chunks, reading at most `in_limit`
// bytes; true when the stream ended exactly at the limit (InflateComplete).
bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_limit);
// The same without a length: reads until the input ends or the zlib stream
// ends, and whatever follows the stream is not its concern.
bool InflateStream(std::streambuf& in, std::streambuf& out);
bool DeflateStream(std::streambuf& in, std::streambuf& out);
// True when the stream ends with the vector (InflateComplete).
bool InflateToStream(const std::vector<uint8_t>& in, std::streambuf& out);

// Deflates the content of a file into `out`.
bool DeflateFile(const std::string& filename, std::vector<uint8_t>& out);

}  // namespace mdf
