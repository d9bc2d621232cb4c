#include "large_data_seeds.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/bus_log_builder.h"
#include "app/crafted_bus_logs.h"
#include "common/data_blocks.h"

namespace fuzzseeds {

namespace {

using apptest::BusGroup;
using apptest::BusLog;
using apptest::Piece;

// The blocks of an MDF 4 file image from offset 64 on, one after another
// as the builder lays them out: (offset, id).
std::vector<std::pair<size_t, std::string>> Blocks(const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<size_t, std::string>> blocks;
  for (size_t at = 64; at + 24 <= bytes.size();) {
    uint64_t length = 0;
    std::memcpy(&length, &bytes[at + 8], 8);
    if (bytes[at] != '#' || length < 24 || length > bytes.size() - at) break;
    blocks.emplace_back(at, std::string(reinterpret_cast<const char*>(&bytes[at]), 4));
    at += (length + 7) / 8 * 8;
  }
  return blocks;
}

// Every link to `from` made a link to `to`.
void Relink(std::vector<uint8_t>& bytes, int64_t from, int64_t to) {
  for (const auto& [at, id] : Blocks(bytes)) {
    uint64_t links = 0;
    std::memcpy(&links, &bytes[at + 16], 8);
    for (uint64_t i = 0; i < links && at + 24 + 8 * (i + 1) <= bytes.size(); ++i) {
      int64_t link = 0;
      std::memcpy(&link, &bytes[at + 24 + 8 * i], 8);
      if (link == from) std::memcpy(&bytes[at + 24 + 8 * i], &to, 8);
    }
  }
}

// Appends a block of `id` with `links` and `data` (8-byte aligned, as the
// builder does); answers its offset.
int64_t AppendBlock(std::vector<uint8_t>& bytes, const std::string& id, const std::vector<int64_t>& links,
                    const std::vector<uint8_t>& data) {
  bytes.resize((bytes.size() + 7) / 8 * 8, 0);
  const auto at = static_cast<int64_t>(bytes.size());
  testutil::ByteWriter block;
  block.Text(id, 4).Zeros(4).U64(24 + 8 * links.size() + data.size()).U64(links.size());
  for (const int64_t link : links) block.U64(static_cast<uint64_t>(link));
  block.Bytes(data);
  bytes.insert(bytes.end(), block.bytes().begin(), block.bytes().end());
  return at;
}

// The `index`th block of `id` in the file (counted from 0).
size_t NthBlock(const std::vector<uint8_t>& bytes, const std::string& id, size_t index) {
  for (const auto& [at, block_id] : Blocks(bytes))
    if (block_id == id && index-- == 0) return at;
  return 0;
}

// The records of a group that has its data group to itself, back to back.
std::vector<uint8_t> RecordBytes(const BusGroup& group) {
  std::vector<uint8_t> bytes;
  for (const apptest::BusRecord& record : group.records)
    bytes.insert(bytes.end(), record.bytes().begin(), record.bytes().end());
  return bytes;
}

// Payload bytes that vary from frame to frame but compress well.
std::vector<uint8_t> Payload(int frame) {
  std::vector<uint8_t> bytes(8);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(frame / 16 + i);
  return bytes;
}

BusGroup& Can(BusLog& log) {
  return apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                           apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
}

void CanFrames(BusGroup& can, int frames, double start, double step) {
  for (int i = 0; i < frames; ++i) {
    can.Record().F64(0, start + step * i).U(8, 4, 0x100 + i % 32).U(12, 4, 8).Raw(16, Payload(i));
  }
}

// A CAN group whose payloads lie in signal data (a VLSD channel).
BusGroup& CanInSignalData(BusLog& log) {
  return log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                    apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), apptest::VlsdBytes("CAN_DataFrame.DataBytes", 16)},
                   24);
}

// A CAN group whose records are wider than a transposed block's window
// holds 16 of: transposed, they are read from strips.
BusGroup& WideCan(BusLog& log) {
  return log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                    apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), apptest::Bytes("CAN_DataFrame.DataBytes", 16, 8),
                    apptest::Unsigned("Counter", 24, 32)},
                   48);
}

// Records of `group` in DZ blocks of `per_block` records each, of `kind`.
void InDz(BusGroup& group, size_t per_block, Piece kind) {
  for (size_t done = 0; done < group.records.size(); done += per_block) {
    group.piece_records.push_back(per_block);
    group.pieces.push_back(kind);
  }
}

// One DZ block of CAN records past the read budget, inflated piece by
// piece (or, transposed, spilled in strips), beside LIN frames in a DT
// block read through windows.
std::vector<uint8_t> DzPastBudget(Piece kind, bool wide) {
  BusLog log;
  BusGroup& can = wide ? WideCan(log) : Can(log);
  constexpr int kFrames = 900;
  for (int i = 0; i < kFrames; ++i) {
    apptest::BusRecord& record = can.Record().F64(0, 0.001 * i).U(8, 4, 0x100 + i % 32).U(12, 4, 8).Raw(16, Payload(i));
    if (wide) record.U(24, 4, static_cast<uint64_t>(i));
  }
  // The first block past the budget, the second within it.
  can.piece_records = {kFrames - 100, 100};
  can.pieces = {kind, kind};
  BusGroup& lin = apptest::LinGroup(log);
  for (int i = 0; i < 40; ++i) apptest::LinFrame(lin, 0.0225 * i, static_cast<uint8_t>(i % 60), 4);
  return log.Bytes();
}

// Three data groups read side by side: a transposed block of wide records
// held whole (in strips), one that does not fit beside it, and plain records
// read through windows that shrink while the budget is taken. Made for the
// first to yield its block to a spill file, which it no longer does since
// the lanes' state counts in the budget (HeldBlockYields does).
std::vector<uint8_t> TransposedSideBySide() {
  BusLog log;
  BusGroup& first = WideCan(log);
  for (int i = 0; i < 300; ++i)
    first.Record().F64(0, 0.014 * i).U(8, 4, 0x100 + i % 32).U(12, 4, 8).Raw(16, Payload(i)).U(24, 4, i);
  InDz(first, 300, Piece::kDzTransposed);
  BusGroup& second = apptest::LinGroup(log);
  for (int i = 0; i < 380; ++i) apptest::LinFrame(second, 0.005 + 0.011 * i, static_cast<uint8_t>(i % 60), 8);
  InDz(second, 380, Piece::kDzTransposed);
  BusGroup& third = Can(log);
  CanFrames(third, 300, 0.002, 0.014);
  return log.Bytes();
}

// Two data groups read side by side, each one DZ block: the first fits the
// budget beside what the lanes hold, held whole when transposed, inflated
// piece by piece when `in_order` (too large to hold whole); the second, a
// transposed block, does not fit and takes its room to be spilled past the
// budget's bound, so that the first yields its block (or the rest of it,
// inflated on) to a spill file.
std::vector<uint8_t> HeldBlockYields(bool in_order) {
  BusLog log;
  BusGroup& held = Can(log);
  const int frames = in_order ? 200 : 80;
  CanFrames(held, frames, 0.0, 0.01);
  InDz(held, static_cast<size_t>(frames), in_order ? Piece::kDz : Piece::kDzTransposed);
  BusGroup& spilled = Can(log);
  CanFrames(spilled, 200, 0.005, 0.01);
  InDz(spilled, 200, Piece::kDzTransposed);
  return log.Bytes();
}

// CAN payloads in a VLSD channel group whose records all come before the
// frames': past the values a cursor reads ahead, they are read again where
// they lie.
std::vector<uint8_t> VlsdGroupFarAhead(bool in_dz) {
  BusLog log;
  BusGroup& can = apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
  BusGroup& vlsd = log.groups.back();
  constexpr int kFrames = 96;
  for (int i = 0; i < kFrames; ++i) vlsd.VlsdRecord(Payload(i));
  for (int i = 0; i < kFrames; ++i) can.Record().F64(0, 0.01 * i).U(8, 4, 0x300 + i % 8).U(12, 1, 8);
  BusGroup& lin = apptest::LinGroup(log);
  for (int i = 0; i < 20; ++i) apptest::LinFrame(lin, 0.05 * i, static_cast<uint8_t>(i), 4);
  if (in_dz) {
    lin.piece_records = {20};
    lin.pieces = {Piece::kDz};
  }
  return log.Bytes();
}

// CAN payloads in signal data past the read budget, in a DZ block (after
// an SD block when `split`): inflated front to back as the frames ask, and
// spilled once a frame asks for a value behind the one read last
// (`shuffled`).
std::vector<uint8_t> SignalDataPastBudget(bool shuffled, bool split) {
  BusLog log;
  BusGroup& can = CanInSignalData(log);
  constexpr int kFrames = 1500;
  std::vector<uint64_t> offsets;
  for (int i = 0; i < kFrames; ++i) offsets.push_back(can.Vlsd(Payload(i)));
  for (int i = 0; i < kFrames; ++i) {
    const int value = shuffled ? (i * 7) % kFrames : i;
    can.Record().F64(0, 0.001 * i).U(8, 4, 0x400 + i % 16).U(12, 4, 8).U(16, 8, offsets[static_cast<size_t>(value)]);
  }
  can.signal_data_dz = true;
  if (split) can.signal_data_split = 1000;
  InDz(can, 1000, Piece::kDz);
  return log.Bytes();
}

// Groups whose times go back, past what the merge sorts in memory: one
// alone in its data group (sorted from the data group's feed), or two
// sharing one (their records interleaved, times the same across them),
// beside a LIN group in time order.
std::vector<uint8_t> OutOfOrderPastSort(bool shared_data_group) {
  BusLog log;
  BusGroup& a = Can(log);
  // Fewer frames when shared: the fuzz build's sort, its room taken by the
  // lanes of the shared feed, spills them a run per message.
  const int kFrames = shared_data_group ? 60 : 240;
  for (int i = 0; i < kFrames; ++i)
    a.Record().F64(0, (i * 7919) % kFrames * 0.01).U(8, 4, 0x500 + i % 16).U(12, 4, 8).Raw(16, Payload(i));
  if (shared_data_group) {
    a.record_id_size = 1;
    a.record_id = 1;
    BusGroup& b = Can(log);
    b.joins_previous = true;
    b.record_id = 2;
    // Times the first group's have too, some twice: ties across the runs.
    for (int i = 0; i < kFrames; ++i)
      b.Record().F64(0, (i * 104729) % kFrames / 2 * 0.02).U(8, 4, 0x600 + i % 16).U(12, 4, 8).Raw(16, Payload(i));
  }
  BusGroup& lin = apptest::LinGroup(log);
  for (int i = 0; i < 60; ++i) apptest::LinFrame(lin, 0.04 * i, static_cast<uint8_t>(i), 2);
  return log.Bytes();
}

// A group whose times go back, its payloads in a VLSD channel group: its
// data group is read by each of its groups, so the merge sorts the group
// from a cursor of its own.
std::vector<uint8_t> OutOfOrderVlsdGroup() {
  BusLog log;
  BusGroup& can = apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
  BusGroup& vlsd = log.groups.back();
  constexpr int kFrames = 150;
  for (int i = 0; i < kFrames; ++i) {
    can.Record().F64(0, (i * 31) % kFrames * 0.01).U(8, 4, 0x700 + i % 8).U(12, 1, 8);
    vlsd.VlsdRecord(Payload(i));
  }
  return log.Bytes();
}

// DZ blocks past the budget made otherwise than zlib makes them at its
// default level: a stored stream, whose checksum lies in the compressed
// bytes read after the last piece's, and a transposed block of more rows
// than a strip holds of two columns (spilled a column at a time) whose
// column count does not divide it (bytes after the last whole row).
std::vector<uint8_t> DzMadeOtherwise() {
  BusLog log;
  // Records of 25 bytes: 737 of them end a stored stream's payload at a
  // multiple of the 128 compressed bytes read at a time, so that its
  // checksum is read after the last piece is out.
  BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                             apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                             apptest::Bytes("CAN_DataFrame.DataBytes", 16, 8), apptest::Unsigned("Counter", 24, 8)},
                            25);
  for (int i = 0; i < 737; ++i)
    can.Record().F64(0, 0.002 * i).U(8, 4, 0x100 + i % 32).U(12, 4, 8).Raw(16, Payload(i)).U(24, 1, i);
  BusGroup& lin = apptest::LinGroup(log);
  for (int i = 0; i < 1300; ++i) apptest::LinFrame(lin, 0.0013 * i, static_cast<uint8_t>(i % 60), 4);
  // Made as DZ blocks of zlib's, then replaced.
  InDz(can, 737, Piece::kDz);
  InDz(lin, 1300, Piece::kDz);
  std::vector<uint8_t> bytes = log.Bytes();
  Relink(bytes, static_cast<int64_t>(NthBlock(bytes, "##DZ", 0)),
         AppendBlock(bytes, "##DZ", {}, testutil::DzStoredOf(RecordBytes(can))));
  // 1300 records of 20 bytes as 21 columns of 1238 rows and 2 bytes after.
  Relink(bytes, static_cast<int64_t>(NthBlock(bytes, "##DZ", 1)),
         AppendBlock(bytes, "##DZ", {}, testutil::DzOf(RecordBytes(lin), 21)));
  return bytes;
}

// Four groups of one data group far behind a fifth in time: their records
// queue up, more than the queues hold, and however many chunks the queues
// spilled last, the others hold a few hundred bytes. Beside them a LIN
// group's second block, transposed, does not fit beside what the queues
// hold and fits once they yield it: it is inflated whole and spilled. Since
// the lanes' state counts in the budget, the queues find no room and spill
// each record at once (QueuesYieldToSpilledBlock makes them yield).
std::vector<uint8_t> QueuesYieldToTransposedBlock() {
  BusLog log;
  std::vector<BusGroup*> late;
  for (uint64_t id = 1; id <= 4; ++id) {
    BusGroup& group = Can(log);
    group.record_id_size = 1;
    group.record_id = id;
    group.joins_previous = id > 1;
    late.push_back(&group);
  }
  BusGroup& early = Can(log);
  early.joins_previous = true;
  early.record_id = 5;
  constexpr int kFrames = 120;
  for (int i = 0; i < kFrames; ++i) {
    early.Record().F64(0, 0.01 * i).U(8, 4, 0x200 + i % 8).U(12, 4, 8).Raw(16, Payload(i));
    for (BusGroup* group : late)
      group->Record().F64(0, 100.0 + 0.01 * i).U(8, 4, 0x100 + i % 8).U(12, 4, 8).Raw(16, Payload(i));
  }
  BusGroup& lin = apptest::LinGroup(log);
  for (int i = 0; i < 100; ++i) apptest::LinFrame(lin, 0.0095 * i, static_cast<uint8_t>(i % 60), 4);
  // 15360 bytes: with the two read windows and its own window of rows,
  // 12 bytes short of the budget.
  for (int i = 0; i < 768; ++i) apptest::LinFrame(lin, 1.0 + 0.001 * i, static_cast<uint8_t>(i % 60), 4);
  lin.piece_records = {100, 768};
  lin.pieces = {Piece::kDt, Piece::kDzTransposed};
  return log.Bytes();
}

// Two groups of one data group far apart in time, the later one's records
// larger than the queues hold: each goes to the spill file on its own and
// is read back a record at a time. The data group counts more records than
// the converter reads whole ahead of the merge (64), so that its groups
// stream and the early group's cursor queues the late group's records.
std::vector<uint8_t> LargeRecordsQueued() {
  BusLog log;
  BusGroup& late = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                              apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                              apptest::Bytes("CAN_DataFrame.DataBytes", 16, 8), apptest::Bytes("Trailer", 24, 1200)},
                             1224);
  late.record_id_size = 1;
  late.record_id = 1;
  BusGroup& early = Can(log);
  early.joins_previous = true;
  early.record_id = 2;
  // A large record after every fifth small one: 12 and 60.
  for (int i = 0; i < 60; ++i) {
    if (i % 5 == 0) late.Record().F64(0, 50.0 + i).U(8, 4, 0x100 + i / 5).U(12, 4, 8).Raw(16, Payload(i));
    early.Record().F64(0, 0.1 * i).U(8, 4, 0x200 + i % 16).U(12, 4, 8).Raw(16, Payload(i));
  }
  return log.Bytes();
}

// Two groups of one data group far apart in time, in a DT block and then
// a transposed DZ block: the later group's records read from the DT block
// are queued in memory, and the DZ block, which does not fit beside them,
// takes its room to be spilled past the budget's bound, so that the queues
// yield their chunks to the spill file.
std::vector<uint8_t> QueuesYieldToSpilledBlock() {
  BusLog log;
  BusGroup& late = Can(log);
  late.record_id_size = 1;
  late.record_id = 1;
  BusGroup& early = Can(log);
  early.joins_previous = true;
  early.record_id = 2;
  constexpr int kFrames = 130;
  for (int i = 0; i < kFrames; ++i) {
    late.Record().F64(0, 50.0 + 0.01 * i).U(8, 4, 0x100 + i % 8).U(12, 4, 8).Raw(16, Payload(i));
    early.Record().F64(0, 0.01 * i).U(8, 4, 0x200 + i % 8).U(12, 4, 8).Raw(16, Payload(i));
  }
  // Pieces are counted in records of 24 bytes; those of the data group
  // carry a record id too.
  late.piece_records = {12, 2 * kFrames};
  late.pieces = {Piece::kDt, Piece::kDzTransposed};
  return log.Bytes();
}

// Signal data in a list of blocks, each DZ block past the budget: an SD
// block, a DZ block in order whose last entries no frame asks for (inflated
// to its end when the frames are done), a transposed DZ block (spilled as a
// whole when first asked for), and a DZ block in order and a transposed one
// that no frame asks for (inflated, or spilled, for their checks alone).
std::vector<uint8_t> SignalDataBlocks() {
  BusLog log;
  BusGroup& can = CanInSignalData(log);
  // Entries of 12 bytes; the blocks' bounds fall between entries.
  constexpr int kEntries = 6900;
  std::vector<uint64_t> offsets;
  for (int i = 0; i < kEntries; ++i) offsets.push_back(can.Vlsd(Payload(i)));
  const std::vector<size_t> bounds = {0, 600 * 12, 2400 * 12, 3900 * 12, 5400 * 12, kEntries * 12};
  // Frames ask for the SD block's entries, the first block's up to 2000,
  // the transposed block's.
  int frame = 0;
  const auto ask = [&](int entry) {
    can.Record().F64(0, 0.001 * frame).U(8, 4, 0x400 + frame % 16).U(12, 4, 8).U(16, 8, offsets[static_cast<size_t>(entry)]);
    ++frame;
  };
  for (int i = 0; i < 600; i += 3) ask(i);
  for (int i = 600; i < 2000; i += 2) ask(i);
  for (int i = 2400; i < 3900; i += 3) ask(i);
  // The builder's SD block holds a placeholder: the list below replaces it.
  const std::vector<uint8_t> data = std::move(can.signal_data);
  can.signal_data = {0, 0, 0, 0};
  std::vector<uint8_t> bytes = log.Bytes();
  const auto part = [&](size_t i) {
    return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                                data.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]));
  };
  const size_t sd = NthBlock(bytes, "##SD", 0);
  const int64_t first = AppendBlock(bytes, "##SD", {}, part(0));
  const int64_t second = AppendBlock(bytes, "##DZ", {}, testutil::DzOf(part(1), 0, "SD"));
  const int64_t third = AppendBlock(bytes, "##DZ", {}, testutil::DzOf(part(2), 12, "SD"));
  const int64_t fourth = AppendBlock(bytes, "##DZ", {}, testutil::DzOf(part(3), 0, "SD"));
  const int64_t fifth = AppendBlock(bytes, "##DZ", {}, testutil::DzOf(part(4), 12, "SD"));
  const int64_t list = AppendBlock(bytes, "##DL", {0, first, second, third, fourth, fifth},
                                   testutil::DlData(5, {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4]}));
  Relink(bytes, static_cast<int64_t>(sd), list);
  return bytes;
}

// CAN payloads in signal data of two DZ blocks, each small enough for the
// read's budget beside the group's reader, not both at once: the frames
// ask for the first block's entries, which is held whole, then for the
// second's, for which the first leaves the cache.
std::vector<uint8_t> SignalDataEvicted() {
  BusLog log;
  BusGroup& can = CanInSignalData(log);
  constexpr int kEntries = 1000;
  std::vector<uint64_t> offsets;
  for (int i = 0; i < kEntries; ++i) offsets.push_back(can.Vlsd(Payload(i)));
  for (int i = 0; i < kEntries; i += 8)
    can.Record().F64(0, 0.001 * i).U(8, 4, 0x400 + i % 16).U(12, 4, 8).U(16, 8, offsets[static_cast<size_t>(i)]);
  // The builder's SD block holds a placeholder: the list below replaces it.
  const std::vector<uint8_t> data = std::move(can.signal_data);
  can.signal_data = {0, 0, 0, 0};
  std::vector<uint8_t> bytes = log.Bytes();
  const size_t half = data.size() / 24 * 12;
  const size_t sd = NthBlock(bytes, "##SD", 0);
  const int64_t first = AppendBlock(bytes, "##DZ", {}, testutil::DzOf({data.begin(), data.begin() + half}, 0, "SD"));
  const int64_t second = AppendBlock(bytes, "##DZ", {}, testutil::DzOf({data.begin() + half, data.end()}, 0, "SD"));
  const int64_t list = AppendBlock(bytes, "##DL", {0, first, second}, testutil::DlData(2, {0, half}));
  Relink(bytes, static_cast<int64_t>(sd), list);
  return bytes;
}

// Several CAN groups of one record each whose payload channels all name one
// DZ block of signal data, larger than the read's budget: shared, it is
// inflated once onto the spill file for all of them. The block's stream
// breaks after its first 64 bytes, so that inflating it fails, and each
// later reader is answered with the failure kept for the block; the
// observers' read, which loads it whole, fails too.
std::vector<uint8_t> SharedSignalDataBroken() {
  BusLog log;
  constexpr int kGroups = 8;
  constexpr size_t kSignalBytes = size_t{256} << 10;
  for (int g = 0; g < kGroups; ++g) {
    BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                               apptest::VlsdBytes("CAN_DataFrame.DataBytes", 16)},
                              24);
    can.record_id = static_cast<uint64_t>(g + 1);
    can.record_id_size = 1;
    can.joins_previous = g > 0;
    can.Record().F64(0, 0.1).U(8, 4, 0x10 + g).U(12, 4, 0);
  }
  // The first group's signal data: zeros, entries of no bytes.
  log.groups.front().signal_data = std::vector<uint8_t>(kSignalBytes, 0);
  log.groups.front().signal_data_dz = true;
  std::vector<uint8_t> bytes = log.Bytes();
  // The DZ block, and every other payload channel's (empty) SD block
  // replaced by it.
  int64_t dz = 0;
  for (size_t at = 0; at + 24 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DZ", 4) == 0) {
      dz = static_cast<int64_t>(at);
      break;
    }
  }
  for (size_t at = 0; dz > 0 && at + 24 + 6 * 8 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##CN", 4) != 0) continue;
    int64_t data = 0;
    std::memcpy(&data, &bytes[at + 24 + 5 * 8], 8);
    if (data <= 0 || static_cast<size_t>(data) + 4 > bytes.size() || std::memcmp(&bytes[data], "##SD", 4) != 0) continue;
    std::memcpy(&bytes[at + 24 + 5 * 8], &dz, 8);
  }
  // Past its first 64 bytes the compressed stream (about 260) turns to
  // bytes of an invalid block type.
  const size_t stream = static_cast<size_t>(dz) + 24 + 24;
  for (size_t at = stream + 64; at < stream + 80 && at < bytes.size(); ++at) bytes[at] = 0xFF;
  return bytes;
}

// The bytes with zero bytes after them up to the first size the converter
// target reads as the input alone, with passwords, its output base free and
// no file-system call failing.
std::vector<uint8_t> ConverterAlone(std::vector<uint8_t> bytes) {
  size_t size = bytes.size();
  while (size / 4 % 4 != 0 || size / 16 % 4 == 3 || size / 64 % 8 == 7 || (size >= 16384 && size / 512 % 8 != 0))
    ++size;
  bytes.resize(size, 0);
  return bytes;
}

}  // namespace

void LargeDataSeeds(const SeedWriter& write) {
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> logs = {
      {"large_dz_in_order.mf4", DzPastBudget(Piece::kDz, false)},
      {"large_dz_transposed.mf4", DzPastBudget(Piece::kDzTransposed, false)},
      {"large_dz_transposed_wide.mf4", DzPastBudget(Piece::kDzTransposed, true)},
      {"transposed_side_by_side.mf4", TransposedSideBySide()},
      {"held_block_yields.mf4", HeldBlockYields(false)},
      {"inflating_block_yields.mf4", HeldBlockYields(true)},
      {"vlsd_group_far_ahead.mf4", VlsdGroupFarAhead(false)},
      {"vlsd_group_far_ahead_dz.mf4", VlsdGroupFarAhead(true)},
      {"large_signal_data_streamed.mf4", SignalDataPastBudget(false, true)},
      {"large_signal_data_shuffled.mf4", SignalDataPastBudget(true, false)},
      {"out_of_order_past_sort.mf4", OutOfOrderPastSort(false)},
      {"out_of_order_past_sort_shared.mf4", OutOfOrderPastSort(true)},
      {"out_of_order_vlsd_group.mf4", OutOfOrderVlsdGroup()},
      {"dz_made_otherwise.mf4", DzMadeOtherwise()},
      {"queues_yield_to_transposed_block.mf4", QueuesYieldToTransposedBlock()},
      {"large_records_queued.mf4", LargeRecordsQueued()},
      {"queues_yield_to_spilled_block.mf4", QueuesYieldToSpilledBlock()},
      {"signal_data_blocks.mf4", SignalDataBlocks()},
      {"signal_data_evicted.mf4", SignalDataEvicted()},
  };
  for (const auto& [name, bytes] : logs) {
    write("bus_log", name, bytes);
    write("converter", name, ConverterAlone(bytes));
  }
  // Both routes fail on the block's broken stream.
  const std::vector<uint8_t> broken = SharedSignalDataBroken();
  write("bus_log", "signal_data_shared_broken.mf4", broken);
  write("converter", "signal_data_shared_broken.mf4", ConverterAlone(broken));
}

}  // namespace fuzzseeds
