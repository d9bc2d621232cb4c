// Records per second through the record reader into channel observers: a
// bus-log data group (CAN records of 78 bytes, LIN records of 18 bytes, a
// 1-byte record id), stored in DT blocks read in place or in DZ blocks,
// chained by a DL block. Figures in bench/README.md.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"

namespace {

using mdf::detail::ChannelObserver;
using mdf::detail::Dg4Block;

// 200000 records, each a 1-byte record id followed by kCanBytes or kLinBytes.
constexpr size_t kRecords = 200000;
// Record bytes per DT or DZ block; records are not aligned to it, so a record can span two blocks.
constexpr size_t kBlockBytes = 1u << 20;
constexpr uint32_t kCanBytes = 78;
constexpr uint32_t kLinBytes = 18;

class FileImage {
 public:
  // The first 64 bytes stay zero, so no block starts at position 0 and 0 can mean "no link".
  FileImage() : bytes_(64, 0) {}

  // Pads to an 8-byte boundary, then writes the 4-character id, 4 zero bytes, the block length (24
  // header bytes + 8 per link + data), the link count, the links and the data; returns the block's
  // start. A CN block with 8 links and 72 data bytes is 24 + 64 + 72 = 160 bytes.
  int64_t Add(const char* id, const std::vector<int64_t>& links, const std::vector<uint8_t>& data) {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
    const auto at = static_cast<int64_t>(bytes_.size());
    bytes_.insert(bytes_.end(), id, id + 4);
    Put<uint32_t>(0);
    Put<uint64_t>(24 + 8 * links.size() + data.size());
    Put<uint64_t>(links.size());
    for (const int64_t link : links) Put(link);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }
  // Link index sits 24 + 8 × index bytes past the block start; used to patch a link once the later
  // block's position is known.
  void SetLink(int64_t block, size_t index, int64_t value) {
    std::memcpy(&bytes_[static_cast<size_t>(block) + 24 + 8 * index], &value, 8);
  }
  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }

  template <typename T>
  void Put(T value) {
    // Host byte order.
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
  }

 private:
  std::vector<uint8_t> bytes_;
};

template <typename T>
void Append(std::vector<uint8_t>& out, T value) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), raw, raw + sizeof(T));
}

// 4 single bytes, two 32-bit fields, a 64-bit and a 32-bit zero field, then 48 zero bytes: 72
// bytes in all.
std::vector<uint8_t> Channel(uint8_t type, uint8_t data_type, uint32_t byte_offset, uint32_t bits) {
  std::vector<uint8_t> data;
  data.push_back(type);
  data.push_back(0);
  data.push_back(data_type);
  data.push_back(0);
  Append<uint32_t>(data, byte_offset);
  Append<uint32_t>(data, bits);
  Append<uint64_t>(data, 0);  // flags, invalidation bit
  Append<uint32_t>(data, 0);  // precision, reserved, attachments
  data.resize(data.size() + 48, 0);
  return data;
}

// 32 bytes: record id, cycle count, two 16-bit fields, then three 32-bit fields with the record's
// data byte count in the middle.
std::vector<uint8_t> Group(uint64_t record_id, uint64_t cycles, uint32_t data_bytes) {
  std::vector<uint8_t> data;
  Append<uint64_t>(data, record_id);
  Append<uint64_t>(data, cycles);
  Append<uint16_t>(data, 0);
  Append<uint16_t>(data, '/');
  Append<uint32_t>(data, 0);
  Append<uint32_t>(data, data_bytes);
  Append<uint32_t>(data, 0);
  return data;
}

// One group's channels: time, bus channel, identifier, DLC, payload.
int64_t AddGroup(FileImage& file, uint64_t record_id, uint64_t cycles, uint32_t data_bytes, uint32_t id_bits,
                 uint32_t payload_bytes) {
  // Payload sits at the record's end: CAN 78 − 64 = 14 with 512 bits, LIN 18 − 4 = 14 with 32
  // bits, both at byte 14 where Records writes it.
  const std::vector<std::vector<uint8_t>> channels = {
      Channel(2, 4, 0, 64), Channel(0, 0, 8, 8), Channel(0, 0, 9, id_bits), Channel(0, 0, 13, 4),
      Channel(0, 10, data_bytes - payload_bytes, payload_bytes * 8)};
  int64_t previous = 0;
  int64_t first = 0;
  for (const auto& channel : channels) {
    const int64_t at = file.Add("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, channel);
    // 0 marks "no block yet", which cannot clash with a real position because FileImage starts at
    // 64; link 0 chains each CN to the next.
    if (previous != 0) file.SetLink(previous, 0, at);
    if (first == 0) first = at;
    previous = at;
  }
  // Link 1 points at the first channel; link 0 is left 0 here and later set to chain the CAN group
  // to the LIN group.
  return file.Add("##CG", {0, first, 0, 0, 0, 0}, Group(record_id, cycles, data_bytes));
}

std::vector<uint8_t> Records(size_t& can_count, size_t& lin_count) {
  std::vector<uint8_t> data;
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  double time = 0.0;
  for (size_t i = 0; i < kRecords; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    time += 0.0001;
    // LIN when the top 4 state bits are zero, about 1 record in 16.
    const bool lin = (state >> 60) == 0;
    data.push_back(lin ? 2 : 1);
    const size_t at = data.size();
    data.resize(at + (lin ? kLinBytes : kCanBytes));
    std::memcpy(&data[at], &time, 8);
    data[at + 8] = 1;
    // Identifier from state bits 40 to 63; the bus byte is always 1 and the DLC byte always 8.
    const auto id = static_cast<uint32_t>(state >> 40);
    std::memcpy(&data[at + 9], &id, 4);
    data[at + 13] = 8;
    for (size_t b = at + 14; b < data.size(); ++b) data[b] = static_cast<uint8_t>(state >> (b % 56));
    // Counts are added to, not reset; the caller starts them at zero.
    ++(lin ? lin_count : can_count);
  }
  return data;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  // Starts at the worst-case size; compress2 shrinks size to the bytes written, which resize then
  // keeps.
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

struct BusLog {
  std::string bytes;
  int64_t data_group = 0;
};

BusLog MakeBusLog(bool compressed) {
  FileImage file;
  size_t can_count = 0;
  size_t lin_count = 0;
  const std::vector<uint8_t> records = Records(can_count, lin_count);
  std::vector<int64_t> blocks;
  for (size_t at = 0; at < records.size(); at += kBlockBytes) {
    const std::vector<uint8_t> part(records.begin() + static_cast<std::ptrdiff_t>(at),
                                    records.begin() + static_cast<std::ptrdiff_t>(std::min(records.size(), at + kBlockBytes)));
    if (!compressed) {
      blocks.push_back(file.Add("##DT", {}, part));
      continue;
    }
    // DZ data: "DT", two zero bytes, a zero 32-bit field, the inflated size, the compressed size,
    // then the zlib stream.
    std::vector<uint8_t> dz = {'D', 'T', 0, 0};
    Append<uint32_t>(dz, 0);
    Append<uint64_t>(dz, part.size());
    const std::vector<uint8_t> packed = Deflate(part);
    Append<uint64_t>(dz, packed.size());
    dz.insert(dz.end(), packed.begin(), packed.end());
    blocks.push_back(file.Add("##DZ", {}, dz));
  }
  // DL data: a zero byte padded to 4, the block count, then one offset per block.
  std::vector<uint8_t> dl;
  dl.push_back(0);
  dl.resize(4, 0);
  Append<uint32_t>(dl, static_cast<uint32_t>(blocks.size()));
  uint64_t offset = 0;
  // Offsets step by kBlockBytes, which holds because every part but the last is exactly
  // kBlockBytes.
  for (size_t i = 0; i < blocks.size(); ++i, offset += kBlockBytes) Append<uint64_t>(dl, offset);
  // Link 0 (no next list) is 0, then one link per data block in order.
  std::vector<int64_t> links{0};
  links.insert(links.end(), blocks.begin(), blocks.end());
  const int64_t list = file.Add("##DL", links, dl);
  const int64_t can = AddGroup(file, 1, can_count, kCanBytes, 29, 64);
  const int64_t lin = AddGroup(file, 2, lin_count, kLinBytes, 8, 4);
  file.SetLink(can, 0, lin);
  std::vector<uint8_t> dg_data{1, 0, 0, 0, 0, 0, 0, 0};
  BusLog log;
  // Link 1 heads the CG chain, link 2 the data list.
  log.data_group = file.Add("##DG", {0, can, list, 0}, dg_data);
  log.bytes.assign(file.bytes().begin(), file.bytes().end());
  return log;
}

std::unique_ptr<mdf::IChannelObserver> Observe(Dg4Block& dg, const mdf::IChannelGroup& group,
                                               const mdf::IChannel& channel) {
  // Time becomes double, payload a byte vector; other channels take uint32 above 8 bits, else
  // uint8, so the 29-bit CAN identifier is uint32 and the 8-bit LIN identifier uint8.
  switch (channel.DataType()) {
    case mdf::ChannelDataType::FloatLe:
      return std::make_unique<ChannelObserver<double>>(dg, group, channel);
    case mdf::ChannelDataType::ByteArray:
      return std::make_unique<ChannelObserver<std::vector<uint8_t>>>(dg, group, channel);
    default:
      // The explicit unique_ptr gives both ternary arms one type.
      return channel.BitCount() > 8 ? std::unique_ptr<mdf::IChannelObserver>(
                                          std::make_unique<ChannelObserver<uint32_t>>(dg, group, channel))
                                    : std::make_unique<ChannelObserver<uint8_t>>(dg, group, channel);
  }
}

// Arg 0: DT or DZ blocks; arg 1: observe both groups, or only CAN (the LIN
// records are skipped).
void BM_ReadDataIntoObservers(benchmark::State& state) {
  const bool compressed = state.range(0) != 0;
  const bool all_groups = state.range(1) != 0;
  // Built outside the timed loop, as are the block tree reads below.
  const BusLog log = MakeBusLog(compressed);
  std::stringbuf buffer(log.bytes, std::ios_base::in | std::ios_base::out | std::ios_base::binary);
  Dg4Block dg;
  mdf::detail::SetStreamPosition(buffer, log.data_group);
  // Order matters: the DG header first, then its CG chain, then each group's channels, which the
  // observers need.
  dg.Read(buffer);
  dg.ReadCgList(buffer);
  for (const auto& group : dg.Cg4List()) group->ReadCnList(buffer);
  for (auto _ : state) {
    // Fresh observers each pass, so their setup is timed with the read; with all off only record
    // id 1 (CAN) is observed.
    std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
    for (const auto& group : dg.Cg4List()) {
      if (!all_groups && group->RecordId() != 1) continue;
      for (mdf::IChannel* channel : group->Channels()) observers.push_back(Observe(dg, *group, *channel));
    }
    dg.ReadData(buffer);
    benchmark::DoNotOptimize(observers.front().get());
  }
  // Items count all 200000 records even when LIN ones are skipped.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dg.DataSize()));
}

// Four runs: DT or DZ, each with both groups or CAN only.
BENCHMARK(BM_ReadDataIntoObservers)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"dz", "all"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
