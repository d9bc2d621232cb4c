// Channel value decoding, the converter's hot path: every value of every
// observed channel passes through IChannel::DecodeRecordValue.
//
// 10 million 64-byte records, 8 channels each (unsigned, signed and float,
// byte-aligned and not, both byte orders), decoded as the observers do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common/fake_channel.h"

namespace {

using mdf::ChannelDataType;
using testutil::FakeChannel;

// Records decoded per benchmark iteration; they cycle through kDistinctRecords buffers instead of
// being generated one by one.
constexpr size_t kRecords = 10'000'000;
constexpr size_t kRecordSize = 64;
// With r % 4096 picking the buffer, only 4096 × 64 bytes = 256 KiB of record data is touched,
// however many records are decoded.
constexpr size_t kDistinctRecords = 4096;

// Each Layout entry becomes one FakeChannel, so the decoder sees eight mixed channel kinds on
// every record.
std::vector<std::unique_ptr<FakeChannel>> MakeChannels() {
  struct Layout {
    ChannelDataType type;
    uint32_t byte_offset;
    uint16_t bit_offset;
    uint32_t bit_count;
  };
  const Layout layouts[] = {
      {ChannelDataType::UnsignedIntegerLe, 0, 0, 8},
      {ChannelDataType::UnsignedIntegerBe, 1, 0, 16},
      {ChannelDataType::UnsignedIntegerLe, 3, 0, 32},
      {ChannelDataType::UnsignedIntegerLe, 7, 4, 12},  // not byte-aligned
      {ChannelDataType::UnsignedIntegerBe, 9, 3, 20},  // not byte-aligned
      {ChannelDataType::FloatLe, 12, 0, 32},
      {ChannelDataType::FloatBe, 16, 0, 64},
      {ChannelDataType::SignedIntegerLe, 24, 5, 29},  // not byte-aligned
  };
  std::vector<std::unique_ptr<FakeChannel>> channels;
  for (const Layout& l : layouts) {
    channels.push_back(
        std::make_unique<FakeChannel>(l.type, l.byte_offset, l.bit_offset, l.bit_count));
  }
  return channels;
}

std::vector<std::vector<uint8_t>> MakeRecords() {
  // A fixed seed makes the record bytes, and so the decoded values, the same on every run.
  std::mt19937_64 random(1);
  std::vector<std::vector<uint8_t>> records(kDistinctRecords, std::vector<uint8_t>(kRecordSize));
  for (auto& record : records) {
    for (auto& byte : record) byte = static_cast<uint8_t>(random());
  }
  return records;
}

template <typename T>
void DecodeRecords(benchmark::State& state) {
  const auto channels = MakeChannels();
  const auto records = MakeRecords();
  for (auto _ : state) {
    // The sum and the success count are fed to DoNotOptimize below, so the compiler cannot drop
    // the decoding as unused work.
    T sum{};
    size_t valid = 0;
    for (size_t r = 0; r < kRecords; ++r) {
      const std::vector<uint8_t>& record = records[r % kDistinctRecords];
      for (const auto& channel : channels) {
        T value{};
        valid += channel->DecodeRecordValue(record, value, 0) ? 1 : 0;
        // The value starts at T{} and is added whether or not decoding succeeded.
        sum += value;
      }
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(valid);
  }
  // Iterations(3) makes this 30 million records; kIsRate divides by the elapsed time, and values/s
  // scales that by the eight channels.
  const double records_done = static_cast<double>(state.iterations()) * kRecords;
  state.counters["records/s"] = benchmark::Counter(records_done, benchmark::Counter::kIsRate);
  state.counters["values/s"] = benchmark::Counter(
      records_done * static_cast<double>(channels.size()), benchmark::Counter::kIsRate);
}

// Both instantiations decode the same records into different value types.
BENCHMARK_TEMPLATE(DecodeRecords, double)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(DecodeRecords, uint64_t)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
