// The LZSS decoder fed in chunks of varying size and drained into buffers of
// varying size, then the same bits through the LZSS stream read in varying
// chunks. The first bytes choose window and lookahead bits, the decoder's
// input buffer size and the seed of the chunk sizes; the rest is the bit
// stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "support/byte_stream.h"
#include "support/lzss.h"

namespace {

// Output beyond this is not needed to reach any state; it only costs time.
constexpr size_t kMaxOutput = size_t{1} << 18;

class Sizes {
 public:
  explicit Sizes(uint32_t seed) : state_(seed | 1) {}
  size_t Next(size_t max) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % max;
  }

 private:
  uint32_t state_;
};

void Decode(const std::vector<uint8_t>& bits, uint8_t window_bits, uint8_t lookahead_bits,
            uint16_t input_buffer_size, uint32_t seed) {
  lzss_decoder* decoder = lzss_decoder_alloc(input_buffer_size, window_bits, lookahead_bits);
  if (decoder == nullptr) return;
  Sizes sizes(seed);
  uint8_t output[97];
  size_t offset = 0;
  size_t total = 0;
  int stalled = 0;
  while (offset < bits.size() && total < kMaxOutput) {
    size_t accepted = 0;
    const size_t chunk = std::min(sizes.Next(40), bits.size() - offset);
    if (lzss_decoder_feed(decoder, bits.data() + offset, chunk, &accepted) < 0) abort();
    if (accepted > chunk) abort();
    offset += accepted;
    size_t produced = 0;
    const int result = lzss_decoder_output(decoder, output, sizes.Next(sizeof output), &produced);
    if (result == -2) break;  // corrupt state is a refusal, not a fault
    if (result < 0) abort();
    total += produced;
    // A decoder that neither takes input nor gives output would never end.
    stalled = accepted == 0 && produced == 0 ? stalled + 1 : 0;
    if (stalled > 2) abort();
  }
  for (int round = 0; round < 1 << 16 && total < kMaxOutput && lzss_decoder_finish(decoder) == 1; ++round) {
    size_t produced = 0;
    if (lzss_decoder_output(decoder, output, sizes.Next(sizeof output), &produced) < 0) break;
    total += produced;
    if (produced == 0) break;
  }
  lzss_decoder_free(decoder);
}

void ReadStream(const std::vector<uint8_t>& bits, uint8_t window_bits, uint8_t lookahead_bits,
                uint32_t seed) {
  byte_stream* inner = memory_stream_new();
  if (inner == nullptr) return;
  if (!bits.empty()) stream_write(inner, bits.data(), static_cast<int64_t>(bits.size()));
  stream_seek(inner, 0, STREAM_SEEK_SET);
  byte_stream* lzss = lzss_stream_new(inner, window_bits, lookahead_bits);
  if (lzss != nullptr) {
    Sizes sizes(seed ^ 0x9E3779B9u);
    uint8_t output[4096];
    size_t total = 0;
    for (;;) {
      const int64_t want = static_cast<int64_t>(sizes.Next(sizeof output));
      const int64_t got = stream_read(lzss, output, want);
      if (got > want) abort();
      if (got <= 0) break;
      total += static_cast<size_t>(got);
      if (total >= kMaxOutput) break;
    }
    stream_close(lzss);
  }
  stream_close(inner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FuzzInput input(data, size);
  const uint8_t window_bits = static_cast<uint8_t>(4 + input.Byte() % 12);
  const uint8_t lookahead_bits = static_cast<uint8_t>(3 + input.Byte() % (window_bits - 3));
  const uint16_t input_buffer_size = static_cast<uint16_t>(1 + input.Byte() % 64);
  const uint32_t seed = input.U16();
  const std::vector<uint8_t> bits = input.Rest();
  Decode(bits, window_bits, lookahead_bits, input_buffer_size, seed);
  ReadStream(bits, window_bits, lookahead_bits, seed);
  return 0;
}
