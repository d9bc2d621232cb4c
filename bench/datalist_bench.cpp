// Inflating DZ-compressed record data through the data-list copy, beside
// zlib's own inflate of the very same streams. Figures in bench/README.md.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf4/dl4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::DataListBlock;
using mdf::detail::Dz4Block;

// Layout that MakeRecords writes into each record: an 8-byte time at offset 0, a byte of 1 or 2 at
// 8, a 4-byte identifier at 9, a length byte at 15 and up to 64 payload bytes from 16, so bytes
// 13, 14 and 80 to 83 stay zero.
constexpr size_t kRecordSize = 84;  // a CAN FD record: time, id, flags, 64 data bytes
// 64 MiB rounded down to whole records: 67108864 / 84 = 798915 records, which is 67108860 bytes.
constexpr size_t kPayloadSize = (64u << 20) / kRecordSize * kRecordSize;
// 4 MiB rounded down to whole records (49932 records, 4194288 bytes), so no record straddles two
// DZ blocks; the payload splits into 16 full blocks plus a last one of 252 bytes.
constexpr size_t kBlockSize = (4u << 20) / kRecordSize * kRecordSize;

// Bus-log-like records: rising time stamps, a few identifiers, payloads of
// random length and content.
std::vector<uint8_t> MakeRecords() {
  // Zero-filled, so the bytes a record's payload does not reach stay zero.
  std::vector<uint8_t> data(kPayloadSize, 0);
  // A fixed seed and a fixed linear congruential step make every run produce the same bytes; next
  // returns the top 31 bits of the 64-bit state.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  };
  double time = 0.0;
  for (size_t at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
    // Each step adds between 0.0001 and 0.005, so time stamps strictly rise.
    time += 0.0001 * (1 + next() % 50);
    std::memcpy(&data[at], &time, sizeof time);
    data[at + 8] = static_cast<uint8_t>(1 + next() % 2);
    // One of 40 identifiers, 0x100 to 0x127, stored in host byte order.
    const uint32_t id = 0x100 + next() % 40;
    std::memcpy(&data[at + 9], &id, sizeof id);
    // A length from 0 to 64, so at most bytes 16 to 79 are filled.
    const size_t length = next() % 65;
    data[at + 15] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; ++i) data[at + 16 + i] = static_cast<uint8_t>(next());
  }
  return data;
}

class ListOwner : public DataListBlock {
 public:
  // Read is stubbed: the owner's own block is never read, only its links are set by hand and its
  // children read from them.
  uint64_t Read(std::streambuf&) override { return 0; }
};

// An HL -> DL -> DZ... file image written by the library, and the list read
// back from it.
struct Fixture {
  std::string image;
  // A stream over a copy of image, which the list reads from on every copy.
  std::unique_ptr<std::stringbuf> buffer;
  ListOwner owner;
  std::vector<std::pair<int64_t, uint64_t>> streams;  // position and size of each zlib stream
};

Fixture& Prepared(bool transposed) {
  // One fixture per layout, built on first use and kept for the process, so the file is written
  // and parsed only once.
  static std::unique_ptr<Fixture> fixtures[2];
  std::unique_ptr<Fixture>& fixture = fixtures[transposed ? 1 : 0];
  if (fixture) return *fixture;
  fixture = std::make_unique<Fixture>();

  const std::vector<uint8_t> records = MakeRecords();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("busrow_datalist_bench_" + std::to_string(transposed))).string();
  {
    // Scoped so the file is closed and flushed before it is read back below.
    std::filebuf file;
    file.open(path, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    file.sputn("MDF     4.20    ", 16);
    mdf::detail::Hl4Block hl;
    // The transposed layout sets type 1 on the HL and DZ blocks and passes the record size as the
    // DZ parameter; the plain layout uses 0 for all three.
    hl.Type(transposed ? 1 : 0);
    auto dl = std::make_unique<mdf::detail::Dl4Block>();
    for (size_t at = 0; at < records.size(); at += kBlockSize) {
      const size_t size = std::min(kBlockSize, records.size() - at);
      auto dz = std::make_unique<Dz4Block>();
      dz->Type(transposed ? 1 : 0);
      dz->Parameter(transposed ? kRecordSize : 0);
      dz->SetData(std::vector<uint8_t>(records.begin() + static_cast<long>(at),
                                       records.begin() + static_cast<long>(at + size)));
      dl->DataBlockList().push_back(std::move(dz));
    }
    hl.DataBlockList().push_back(std::move(dl));
    hl.Write(file);
    // Read after Write, which gives the HL block its file position; this single link is where
    // ReadChildBlocks starts.
    fixture->owner.Links() = {hl.FilePosition()};
  }
  std::ifstream in(path, std::ios::binary);
  fixture->image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);

  fixture->buffer = std::make_unique<std::stringbuf>(fixture->image, std::ios::in | std::ios::out);
  // Reads HL, DL and the DZ blocks from the owner's link; GetDataBlockList then flattens them into
  // the data blocks.
  fixture->owner.ReadChildBlocks(*fixture->buffer, 0);
  std::vector<DataBlock*> blocks;
  fixture->owner.GetDataBlockList(blocks);
  for (const DataBlock* block : blocks) {
    // Only DZ blocks were written under the list, so the cast result is used unchecked.
    const auto* dz = dynamic_cast<const Dz4Block*>(block);
    // Compressed bytes' position in image and their length, so the zlib and libdeflate rows
    // inflate straight from the image without the list.
    fixture->streams.emplace_back(dz->DataPosition(), dz->CompressedLength());
  }
  return *fixture;
}

void BM_DataListCopy(benchmark::State& state) {
  Fixture& fixture = Prepared(state.range(0) != 0);
  std::vector<uint8_t> out(fixture.owner.DataSize());
  for (auto _ : state) {
    // The copy advances index as it writes, so it restarts at 0 each pass.
    uint64_t index = 0;
    fixture.owner.CopyPayloadToBuffer(*fixture.buffer, out, index);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts inflated bytes; compressed_MiB is the whole file image, headers included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  state.counters["compressed_MiB"] = static_cast<double>(fixture.image.size()) / (1 << 20);
}

// zlib alone over the same streams into the same buffer: the floor.
void BM_ZlibInflate(benchmark::State& state) {
  Fixture& fixture = Prepared(state.range(0) != 0);
  std::vector<uint8_t> out(fixture.owner.DataSize());
  for (auto _ : state) {
    size_t index = 0;
    for (const auto& [position, size] : fixture.streams) {
      // In: room left in out; uncompress replaces it with the bytes it wrote, which advances index
      // to the next stream's place.
      uLongf produced = out.size() - index;
      uncompress(out.data() + index, &produced, reinterpret_cast<const Bytef*>(fixture.image.data() + position),
                 size);
      index += produced;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// libdeflate's whole-buffer inflate over the same streams: what a whole DZ
// block costs when its compressed bytes are in memory.
void BM_LibdeflateInflate(benchmark::State& state) {
  Fixture& fixture = Prepared(state.range(0) != 0);
  std::vector<uint8_t> out(fixture.owner.DataSize());
  // Allocated once outside the timed loop and freed after it.
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    size_t index = 0;
    for (const auto& [position, size] : fixture.streams) {
      size_t produced = 0;
      libdeflate_zlib_decompress(decompressor, fixture.image.data() + position, size, out.data() + index,
                                 out.size() - index, &produced);
      index += produced;
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// Each row runs once for the plain layout and once for the transposed one.
BENCHMARK(BM_DataListCopy)->ArgName("transposed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->ArgName("transposed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibdeflateInflate)->ArgName("transposed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
