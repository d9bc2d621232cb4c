// Speed of the input road: CRC-32, LZSS decoding and container decryption,
// next to memcpy on the same machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/container_builder.h"
#include "common/lzss_encoder.h"
#include "support/byte_stream.h"
#include "support/crc32.h"
#include "support/generic_file.h"
#include "support/lzss.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 1048576 bytes; the buffers below are 16 or 8 of these.
constexpr size_t kMiB = 1024 * 1024;

// A fixed seed of 42 gives every run and every benchmark the same bytes. Each draw fills 8 bytes,
// and the last copy takes only size - i bytes, so a size of 12 copies 8 and then 4 without writing
// past the end.
Bytes RandomBytes(size_t size) {
  std::mt19937_64 rng(42);
  Bytes out(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng();
    memcpy(out.data() + i, &v, std::min<size_t>(8, size - i));
  }
  return out;
}

// Records shaped like a CAN bus log: a rising timestamp, a few identifiers,
// payloads that change a little from frame to frame.
Bytes BusLogLike(size_t size) {
  // A fixed seed of 7 gives the LZSS stream benchmarks and the plain loop the same log.
  std::mt19937 rng(7);
  Bytes out;
  out.reserve(size);
  uint64_t time = 0;
  uint8_t payload[4][8] = {};
  while (out.size() < size) {
    // Four identifiers, each with its own payload row. Time rises by 100 to 107 per record. Only
    // one record in four changes a payload byte, so most frames repeat their last payload, which
    // is what makes the log compress.
    uint32_t id = rng() % 4;
    time += 100 + rng() % 8;
    if (rng() % 4 == 0) payload[id][rng() % 8]++;
    // The record layout is: byte 0 is 1, bytes 1-8 the time, 9-12 the identifier, 13 the length 8,
    // 14-21 the payload, and 22-23 stay zero.
    uint8_t record[24] = {1};
    memcpy(record + 1, &time, 8);
    // This gives 0x100, 0x120, 0x140 or 0x160.
    uint32_t can_id = 0x100 + id * 0x20;
    memcpy(record + 9, &can_id, 4);
    record[13] = 8;
    memcpy(record + 14, payload[id], 8);
    // The last record is cut short so that the output is exactly size bytes.
    for (uint8_t b : record) {
      if (out.size() < size) out.push_back(b);
    }
  }
  return out;
}

// This is the baseline. DoNotOptimize and ClobberMemory keep the copy from being dropped as
// unused.
void BM_Memcpy(benchmark::State& state) {
  Bytes src = RandomBytes(16 * kMiB), dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Throughput is the iterations times 16 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Crc32(benchmark::State& state) {
  Bytes data = RandomBytes(16 * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(crc32_buffer(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond);

// The CRC stream as the compressed opener uses it, in 1024-byte reads.
void BM_Crc32Stream(benchmark::State& state) {
  Bytes data = RandomBytes(16 * kMiB);
  // The memory stream is filled once; the timed loop only reads it.
  byte_stream* memory = memory_stream_new();
  stream_write(memory, data.data(), static_cast<int64_t>(data.size()));
  uint8_t chunk[1024];
  for (auto _ : state) {
    // Each iteration rewinds first, because the previous one read to the end. A new CRC stream
    // each time makes the value start afresh.
    stream_seek(memory, 0, STREAM_SEEK_SET);
    byte_stream* crc = crc_stream_new(memory);
    while (stream_read(crc, chunk, sizeof chunk) > 0) {
    }
    benchmark::DoNotOptimize(crc_stream_value(crc));
    stream_close(crc);
  }
  stream_close(memory);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32Stream)->Unit(benchmark::kMillisecond);

// Decodes a whole bit stream through the LZSS stream; bytes are output bytes.
void DecodeLzss(benchmark::State& state, const Bytes& payload, int window_bits, int lookahead_bits) {
  // Encoding happens once, outside the timed loop, so only decoding is measured.
  Bytes bits = testutil::LzssEncode(payload, window_bits, lookahead_bits);
  byte_stream* memory = memory_stream_new();
  stream_write(memory, bits.data(), static_cast<int64_t>(bits.size()));
  Bytes chunk(GENERIC_FILE_PIECE);  // the piece the opener copies with
  for (auto _ : state) {
    stream_seek(memory, 0, STREAM_SEEK_SET);
    // A new LZSS stream each iteration starts the decoder with fresh state over the rewound bits.
    byte_stream* lzss = lzss_stream_new(memory, static_cast<uint8_t>(window_bits),
                                        static_cast<uint8_t>(lookahead_bits));
    int64_t total = 0;
    for (int64_t got; (got = stream_read(lzss, chunk.data(), GENERIC_FILE_PIECE)) > 0;) total += got;
    stream_close(lzss);
    benchmark::DoNotOptimize(chunk.data());
    // Any decoded length other than the payload's marks the run as failed.
    if (total != static_cast<int64_t>(payload.size())) state.SkipWithError("decoded size differs");
  }
  stream_close(memory);
  // This is payload bytes per encoded byte: 2.0 means the bit stream is half the payload's size.
  state.counters["ratio"] = static_cast<double>(payload.size()) / static_cast<double>(bits.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}

void BM_LzssCompressible(benchmark::State& state) {
  DecodeLzss(state, BusLogLike(8 * kMiB), static_cast<int>(state.range(0)),
             static_cast<int>(state.range(1)));
}
BENCHMARK(BM_LzssCompressible)->Args({13, 9})->Args({8, 4})->Unit(benchmark::kMillisecond);

// What the decoder is measured against: a plain loop over the whole bit
// stream in memory with a 64-bit bit buffer, into one output buffer that
// serves as its own window (the window's starting zeros in front).
size_t PlainLzssLoop(const Bytes& bits, int window_bits, int lookahead_bits, Bytes& out) {
  // For window_bits 13, lookahead_bits 9: window 8192, and a match item is 1 + 13 + 9 = 23 bits,
  // flag bit first. A literal is 9 bits, flag 1 then the byte.
  const size_t window = size_t{1} << window_bits;
  const unsigned item = 1 + window_bits + lookahead_bits;
  const unsigned longest = item > 9 ? item : 9;
  uint64_t acc = 0;
  unsigned held = 0;
  // Bits sit at the top of acc and held counts them. pos starts past the window, so a distance up
  // to window never reaches below index 0.
  size_t in = 0, pos = window;
  for (;;) {
    // Each byte goes just below the bits already held, so refilling stops at 64 held bits at most.
    while (held <= 56 && in < bits.size()) {
      acc |= uint64_t{bits[in++]} << (56 - held);
      held += 8;
    }
    // The loop ends once fewer bits than the longer item remain after refilling, which includes
    // the end of the stream.
    if (held < longest) break;
    if (acc >> 63) {
      // The eight bits after the flag, bits 62 to 55, are the literal.
      out[pos++] = static_cast<uint8_t>(acc >> 55);
      acc <<= 9;
      held -= 9;
      continue;
    }
    // For 13/9: (acc >> 50) & 0x1FFF gives distance 1..8192, and (acc >> 41) & 0x1FF gives count
    // 1..512.
    const size_t distance = ((acc >> (63 - window_bits)) & (window - 1)) + 1;
    const size_t count = ((acc >> (63 - item + 1)) & ((size_t{1} << lookahead_bits) - 1)) + 1;
    acc <<= item;
    held -= item;
    if (pos + count > out.size()) break;
    // Copying byte by byte lets a match overlap what it writes: distance 1 with count 5 repeats
    // the last byte five times.
    for (size_t i = 0; i < count; ++i, ++pos) out[pos] = out[pos - distance];
  }
  // The result is the bytes produced, without the window in front.
  return pos - window;
}

void BM_LzssPlainLoop(benchmark::State& state) {
  const int window_bits = static_cast<int>(state.range(0)), lookahead_bits = static_cast<int>(state.range(1));
  const Bytes payload = BusLogLike(8 * kMiB);
  const Bytes bits = testutil::LzssEncode(payload, window_bits, lookahead_bits);
  // Zeroed once: the window of zeros in front, the payload, then room for one longest match. Later
  // iterations rewrite the same positions.
  Bytes out((size_t{1} << window_bits) + payload.size() + (size_t{1} << lookahead_bits), 0);
  for (auto _ : state) {
    const size_t total = PlainLzssLoop(bits, window_bits, lookahead_bits, out);
    benchmark::DoNotOptimize(out.data());
    if (total < payload.size()) state.SkipWithError("decoded size differs");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_LzssPlainLoop)->Args({13, 9})->Args({8, 4})->Unit(benchmark::kMillisecond);

void BM_LzssRandom(benchmark::State& state) {
  DecodeLzss(state, RandomBytes(8 * kMiB), static_cast<int>(state.range(0)),
             static_cast<int>(state.range(1)));
}
BENCHMARK(BM_LzssRandom)->Args({13, 9})->Args({8, 4})->Unit(benchmark::kMillisecond);

// A 16 MiB encrypted container through the opener. Iteration count 1 leaves
// PBKDF2 out (one HMAC); 10000 is the count of the sample containers.
void BM_DecryptContainer(benchmark::State& state) {
  const uint32_t iterations = static_cast<uint32_t>(state.range(0));
  // The container is built once. The PBKDF2 iteration count comes from the argument.
  Bytes file = testutil::Encrypted(RandomBytes(16 * kMiB), "bench-password", iterations);
  byte_stream* memory = memory_stream_new();
  stream_write(memory, file.data(), static_cast<int64_t>(file.size()));
  generic_file_header header;
  generic_file_read_header(memory, &header);
  for (auto _ : state) {
    // 14 is the length of the password text.
    byte_stream* plain = generic_file_open_encrypted(memory, &header, "bench-password", 14);
    if (plain == nullptr) state.SkipWithError("decryption failed");
    stream_close(plain);
  }
  stream_close(memory);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (file.size() - 68)));
}
BENCHMARK(BM_DecryptContainer)->Arg(1)->Arg(10000)->Unit(benchmark::kMillisecond);

// The compressed opener end to end: window, CRC and LZSS streams into memory.
void BM_OpenCompressedContainer(benchmark::State& state) {
  Bytes payload = BusLogLike(8 * kMiB);
  // The container is built once, before timing, with the 13/9 encoding.
  Bytes file = testutil::Compressed(payload, 13, 9, testutil::Footer::right);
  byte_stream* memory = memory_stream_new();
  stream_write(memory, file.data(), static_cast<int64_t>(file.size()));
  generic_file_header header;
  generic_file_read_header(memory, &header);
  for (auto _ : state) {
    // Each iteration opens the container from the header that was read once. Throughput is counted
    // in payload bytes.
    byte_stream* plain = generic_file_open_compressed(memory, &header);
    if (plain == nullptr) state.SkipWithError("decompression failed");
    stream_close(plain);
  }
  stream_close(memory);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_OpenCompressedContainer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
