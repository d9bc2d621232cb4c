// Large bus-logger MDF 4 files for the converter's benchmarks, written block
// by block from the file format (not through the library's writer) and
// streamed to disk, so that logs of millions of frames never sit in memory.
//
//   benchutil::BusLogShape shape;
//   shape.can_frames = 1000000;
//   shape.lin_frames = 100000;
//   shape.layout = benchutil::Layout::kDz;
//   benchutil::WriteBusLog("/tmp/log.mf4", shape);
//
// A CAN data-frame group and a LIN frame group, each in a data group of its
// own, with times interleaved (CAN every 100 us, LIN every millisecond). The
// flag fields are bit-packed into one byte, as loggers pack them. The data
// of each group is a DL list of DT blocks (kDt) or DZ blocks (kDz, and
// kDzTransposed with the bytes of each record column by column), about
// 1 MiB of records per block.
//
// Below WriteBusLog, Layouts(): files of other shapes (groups out of time
// order, virtual channels, large DZ blocks of records or signal data, VLSD
// values ahead of their frames, blocks many owners share), each one row of
// the layout benchmark.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/mdf_builder.h"

namespace benchutil {

enum class Layout { kDt, kDz, kDzTransposed };

struct BusLogShape {
  uint64_t can_frames = 1000000;
  uint64_t lin_frames = 100000;
  Layout layout = Layout::kDt;
  uint32_t can_payload = 8;  // 8 (classic) or 64 (FD)
  bool vlsd_payload = false;  // CAN payloads as VLSD signal data in SD blocks
  uint64_t block_records = 0;  // records per data block; 0: about 1 MiB of records
  uint64_t start_ns = 1685620800000000000ull;
  // Above 0: that many classic CAN groups in one data group (2-byte record
  // ids), the CAN frames taking the groups in turn, no LIN group.
  uint32_t groups = 0;
  // With groups: each group's first two records hold each other's times,
  // so that every group goes back in time once.
  bool swap_first_two = false;
  // With groups: each group's last two records hold each other's times.
  bool swap_last_two = false;
};

namespace detail {

// An output file with its write position and 8-byte block alignment.
class Out {
 public:
  explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "wb+")) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
  }
  ~Out() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  uint64_t Put(const std::vector<uint8_t>& bytes) { return Put(bytes.data(), bytes.size()); }
  uint64_t Put(const uint8_t* bytes, size_t size) {
    const uint64_t at = position_;
    if (size > 0 && std::fwrite(bytes, 1, size, file_) != size) throw std::runtime_error("write failed");
    position_ += size;
    return at;
  }
  uint64_t Position() const { return position_; }
  void Align() {
    static const uint8_t zeros[8] = {};
    Put(zeros, (8 - position_ % 8) % 8);
  }
  // A block: header, links, then `data` (its length counted in the header
  // as `data_size`, which the caller may still have to write).
  uint64_t Block(const char* id, const std::vector<int64_t>& links, const std::vector<uint8_t>& data,
                 uint64_t data_size) {
    Align();
    testutil::ByteWriter head;
    head.Text(id, 4).Zeros(4).U64(24 + 8 * links.size() + data_size).U64(links.size());
    for (int64_t link : links) head.I64(link);
    const uint64_t at = Put(head.bytes());
    Put(data);
    return at;
  }
  uint64_t Block(const char* id, const std::vector<int64_t>& links, const std::vector<uint8_t>& data) {
    return Block(id, links, data, data.size());
  }
  void Patch(uint64_t offset, int64_t value) {
    testutil::ByteWriter w;
    w.I64(value);
    std::fflush(file_);
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 || std::fwrite(w.bytes().data(), 1, 8, file_) != 8 ||
        std::fseek(file_, 0, SEEK_END) != 0)
      throw std::runtime_error("patch failed");
  }

 private:
  std::FILE* file_;
  uint64_t position_ = 0;
};

struct Channel {
  std::string name;
  uint8_t type;       // 0 fixed, 1 VLSD, 2 master, 3 virtual master, 6 virtual data
  uint8_t data_type;  // 0 unsigned LE, 4 float LE, 10 byte array
  uint32_t byte_offset;
  uint8_t bit_offset;
  uint32_t bit_count;
  // Links other than the chain's own; 0 for none. A name link stands for
  // `name` (many channels naming one text block).
  int64_t name_link = 0;
  int64_t composition = 0;
  int64_t conversion = 0;
  int64_t comment = 0;
};

inline uint64_t Text(Out& out, const std::string& text, const char* id = "##TX") {
  return out.Block(id, {}, testutil::TextBytes(text, (text.size() + 8) / 8 * 8));
}

inline std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, data.data(), data.size(), 6) != Z_OK) throw std::runtime_error("deflate");
  packed.resize(size);
  return packed;
}

inline std::vector<uint8_t> Transpose(const std::vector<uint8_t>& data, size_t columns) {
  std::vector<uint8_t> out(data);
  const size_t rows = data.size() / columns;
  for (size_t row = 0; row < rows; ++row)
    for (size_t col = 0; col < columns; ++col) out[col * rows + row] = data[row * columns + col];
  return out;
}

// Collects records into ~1 MiB pieces and writes each as a DT or DZ block;
// at the end, the DL block that lists them.
class DataWriter {
 public:
  DataWriter(Out& out, Layout layout, size_t record_size, const char* type = "DT", uint64_t block_records = 0)
      : out_(out), layout_(layout), record_size_(record_size), type_(type) {
    piece_records_ = block_records != 0 ? block_records : (size_t{1} << 20) / record_size;
  }
  void Add(const uint8_t* record, size_t size) {
    piece_.insert(piece_.end(), record, record + size);
    if (++records_ == piece_records_) Flush();
  }
  // Variable-length entries (no whole records): flushed by size.
  uint64_t AddEntry(const uint8_t* bytes, size_t size) {
    const uint64_t offset = total_;
    piece_.insert(piece_.end(), bytes, bytes + size);
    total_ += size;
    if (piece_.size() >= (size_t{1} << 20)) Flush();
    return offset;
  }
  // The DL block over every piece; 0 without data.
  int64_t Finish() {
    Flush();
    if (blocks_.empty()) return 0;
    std::vector<int64_t> links{0};
    testutil::ByteWriter dl;
    dl.U8(0).Zeros(3).U32(static_cast<uint32_t>(blocks_.size()));
    uint64_t offset = 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      links.push_back(static_cast<int64_t>(blocks_[i]));
      dl.U64(offset);
      offset += sizes_[i];
    }
    return static_cast<int64_t>(out_.Block("##DL", links, dl.bytes()));
  }

 private:
  void Flush() {
    if (piece_.empty()) return;
    if (layout_ == Layout::kDt) {
      blocks_.push_back(out_.Block((std::string("##") + type_).c_str(), {}, piece_));
    } else {
      const bool transpose = layout_ == Layout::kDzTransposed && std::string(type_) == "DT";
      const std::vector<uint8_t> packed = Compress(transpose ? Transpose(piece_, record_size_) : piece_);
      testutil::ByteWriter dz;
      dz.Text(type_, 2).U8(transpose ? 1 : 0).U8(0).U32(transpose ? static_cast<uint32_t>(record_size_) : 0);
      dz.U64(piece_.size()).U64(packed.size()).Bytes(packed);
      blocks_.push_back(out_.Block("##DZ", {}, dz.bytes()));
    }
    sizes_.push_back(piece_.size());
    piece_.clear();
    records_ = 0;
  }

  Out& out_;
  Layout layout_;
  size_t record_size_;
  const char* type_;
  size_t piece_records_ = 1;
  size_t records_ = 0;
  uint64_t total_ = 0;
  std::vector<uint8_t> piece_;
  std::vector<uint64_t> blocks_;
  std::vector<uint64_t> sizes_;
};

// CN blocks of a group, chained; answers the first. `signal_data` is the
// data link of the VLSD channel, if any.
inline int64_t Channels(Out& out, const std::vector<Channel>& channels, int64_t signal_data) {
  int64_t next = 0;
  for (auto it = channels.rbegin(); it != channels.rend(); ++it) {
    const int64_t name = it->name_link != 0 ? it->name_link : static_cast<int64_t>(Text(out, it->name));
    testutil::ByteWriter cn;
    const bool master = it->type == 2 || it->type == 3;
    cn.U8(it->type).U8(master ? 1 : 0).U8(it->data_type).U8(it->bit_offset);
    cn.U32(it->byte_offset).U32(it->bit_count).U32(0).U32(0).U8(0).U8(0).U16(0);
    cn.F64(0).F64(0).F64(0).F64(0).F64(0).F64(0);
    const int64_t data = it->type == 1 ? signal_data : 0;
    next = static_cast<int64_t>(
        out.Block("##CN", {next, it->composition, name, 0, it->conversion, data, 0, it->comment}, cn.bytes()));
  }
  return next;
}

inline int64_t ChannelGroup(Out& out, const std::vector<Channel>& channels, int64_t signal_data, uint64_t cycles,
                            uint32_t record_size, uint64_t record_id = 0) {
  const int64_t first_cn = Channels(out, channels, signal_data);
  testutil::ByteWriter cg;
  cg.U64(record_id).U64(cycles).U16(0).U16(0).Zeros(4).U32(record_size).U32(0);
  return static_cast<int64_t>(out.Block("##CG", {0, first_cn, 0, 0, 0, 0}, cg.bytes()));
}

inline int64_t Group(Out& out, const std::vector<Channel>& channels, int64_t data, int64_t signal_data,
                     uint64_t cycles, uint32_t record_size) {
  const int64_t cg_at = ChannelGroup(out, channels, signal_data, cycles, record_size);
  testutil::ByteWriter dg;
  dg.U8(0).Zeros(7);
  return static_cast<int64_t>(out.Block("##DG", {0, cg_at, data, 0}, dg.bytes()));
}

inline void PutLe(uint8_t* at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The ID block, the HD block with the logger's properties and one file
// history; answers the HD block's position.
inline uint64_t StartFile(Out& out, uint64_t start_ns) {
  testutil::IdFields id;
  id.program = "QZ";
  id.version = "4.11";
  id.version_number = 411;
  out.Put(testutil::IdBlock(id));
  testutil::ByteWriter hd_data;
  hd_data.U64(start_ns).I16(0).I16(0).U8(2).U8(0).U8(0).U8(0).F64(0).F64(0);
  const uint64_t hd = out.Block("##HD", {0, 0, 0, 0, 0, 0}, hd_data.bytes());
  const std::string header_xml =
      "<HDcomment><TX>benchmark</TX><common_properties><tree name=\"Device\">"
      "<e name=\"serial number\">00B3C4D5</e><e name=\"session\">1</e><e name=\"split\">1</e>"
      "</tree></common_properties></HDcomment>";
  out.Patch(hd + 24 + 5 * 8, static_cast<int64_t>(Text(out, header_xml, "##MD")));
  const int64_t fh_md = static_cast<int64_t>(
      Text(out,
           "<FHcomment><TX>logger</TX><tool_id>QZ</tool_id><tool_vendor></tool_vendor>"
           "<tool_version>1.0</tool_version></FHcomment>",
           "##MD"));
  testutil::ByteWriter fh_data;
  fh_data.U64(start_ns).I16(0).I16(0).U8(2).Zeros(3);
  out.Patch(hd + 24 + 1 * 8, static_cast<int64_t>(out.Block("##FH", {0, fh_md}, fh_data.bytes())));
  return hd;
}

}  // namespace detail

inline void WriteBusLog(const std::string& path, const BusLogShape& shape) {
  using detail::Channel;
  detail::Out out(path);
  const uint64_t hd = detail::StartFile(out, shape.start_ns);

  // CAN: time, bus channel, 29-bit id, one byte of flags (IDE, Dir, EDL,
  // BRS, ESI), DLC, data length, then the payload or its VLSD offset.
  const uint32_t payload_field = shape.vlsd_payload ? 8 : shape.can_payload;
  const uint32_t can_size = 16 + payload_field;
  std::vector<Channel> can = {
      {"Timestamp", 2, 4, 0, 0, 64},
      {"CAN_DataFrame", 0, 10, 8, 0, 8 * (can_size - 8)},
      {"CAN_DataFrame.BusChannel", 0, 0, 8, 0, 8},
      {"CAN_DataFrame.ID", 0, 0, 9, 0, 29},
      {"CAN_DataFrame.IDE", 0, 0, 13, 0, 1},
      {"CAN_DataFrame.Dir", 0, 0, 13, 1, 1},
      {"CAN_DataFrame.EDL", 0, 0, 13, 2, 1},
      {"CAN_DataFrame.BRS", 0, 0, 13, 3, 1},
      {"CAN_DataFrame.ESI", 0, 0, 13, 4, 1},
      {"CAN_DataFrame.DLC", 0, 0, 14, 0, 4},
      {"CAN_DataFrame.DataLength", 0, 0, 15, 0, 8},
      shape.vlsd_payload ? Channel{"CAN_DataFrame.DataBytes", 1, 10, 16, 0, 64}
                        : Channel{"CAN_DataFrame.DataBytes", 0, 10, 16, 0, 8 * shape.can_payload},
  };
  const uint32_t lin_size = 24;
  std::vector<Channel> lin = {
      {"Timestamp", 2, 4, 0, 0, 64},
      {"LIN_Frame", 0, 10, 8, 0, 8 * 16},
      {"LIN_Frame.BusChannel", 0, 0, 8, 0, 8},
      {"LIN_Frame.ID", 0, 0, 9, 0, 6},
      {"LIN_Frame.Dir", 0, 0, 10, 0, 1},
      {"LIN_Frame.ReceivedDataByteCount", 0, 0, 11, 0, 4},
      {"LIN_Frame.DataLength", 0, 0, 12, 0, 4},
      {"LIN_Frame.DataBytes", 0, 0, 13, 0, 64},
  };
  lin.back().data_type = 10;

  const uint8_t fd_dlc = shape.can_payload > 8 ? 15 : 8;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto random = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };

  if (shape.groups > 0) {
    // One data group: each record behind its group's 2-byte record id.
    detail::DataWriter data(out, shape.layout, 2 + can_size);
    std::vector<uint8_t> keyed(2 + can_size);
    for (uint64_t i = 0; i < shape.can_frames; ++i) {
      std::fill(keyed.begin(), keyed.end(), 0);
      detail::PutLe(keyed.data(), 1 + i % shape.groups, 2);
      uint8_t* r = keyed.data() + 2;
      const uint64_t k = i / shape.groups;
      // The frames of each group (whole rounds of the groups).
      const uint64_t rounds = shape.can_frames / shape.groups;
      uint64_t slot = shape.swap_first_two && k < 2 && shape.can_frames >= 2ull * shape.groups
                          ? (1 - k) * shape.groups + i % shape.groups
                          : i;
      if (shape.swap_last_two && rounds >= 2 && k + 2 >= rounds && k < rounds)
        slot = (2 * rounds - 3 - k) * shape.groups + i % shape.groups;
      const double time = static_cast<double>(slot) * 1e-4;
      std::memcpy(r, &time, 8);
      const uint64_t bits = random();
      r[8] = 1;
      detail::PutLe(&r[9], (bits >> 16) & 0x7FF, 4);
      r[14] = 8;
      r[15] = 8;
      detail::PutLe(&r[16], random(), 8);
      data.Add(keyed.data(), keyed.size());
    }
    const int64_t list = data.Finish();
    std::vector<int64_t> groups;
    for (uint32_t g = 0; g < shape.groups; ++g) {
      const uint64_t cycles = shape.can_frames / shape.groups + (g < shape.can_frames % shape.groups ? 1 : 0);
      groups.push_back(detail::ChannelGroup(out, can, 0, cycles, can_size, g + 1));
    }
    for (size_t g = 0; g + 1 < groups.size(); ++g) out.Patch(static_cast<uint64_t>(groups[g]) + 24, groups[g + 1]);
    testutil::ByteWriter dg;
    dg.U8(2).Zeros(7);
    out.Patch(hd + 24, static_cast<int64_t>(out.Block("##DG", {0, groups.front(), list, 0}, dg.bytes())));
    return;
  }

  detail::DataWriter can_data(out, shape.layout, can_size, "DT", shape.block_records);
  detail::DataWriter signal(out, Layout::kDt, 1, "SD");
  std::vector<uint8_t> record(can_size);
  std::vector<uint8_t> entry(4 + shape.can_payload);
  for (uint64_t i = 0; i < shape.can_frames; ++i) {
    std::fill(record.begin(), record.end(), 0);
    const double time = static_cast<double>(i) * 1e-4;
    std::memcpy(record.data(), &time, 8);
    const uint64_t r = random();
    const bool extended = (r & 0x100) != 0;
    record[8] = static_cast<uint8_t>(1 + (r & 1));
    detail::PutLe(&record[9], extended ? (r >> 16) & 0x1FFFFFFF : (r >> 16) & 0x7FF, 4);
    const bool fd = shape.can_payload > 8;
    record[13] = static_cast<uint8_t>((extended ? 1 : 0) | ((r >> 9) & 1) << 1 | (fd ? 1 : 0) << 2 |
                                      (fd ? 1 : 0) << 3);
    record[14] = fd ? fd_dlc : 8;
    record[15] = static_cast<uint8_t>(shape.can_payload);
    uint8_t* payload = shape.vlsd_payload ? entry.data() + 4 : &record[16];
    for (uint32_t b = 0; b < shape.can_payload; b += 8) detail::PutLe(payload + b, random(), 8);
    if (shape.vlsd_payload) {
      detail::PutLe(entry.data(), shape.can_payload, 4);
      detail::PutLe(&record[16], signal.AddEntry(entry.data(), entry.size()), 8);
    }
    can_data.Add(record.data(), record.size());
  }
  const int64_t can_list = can_data.Finish();
  const int64_t signal_list = shape.vlsd_payload ? signal.Finish() : 0;

  detail::DataWriter lin_data(out, shape.layout, lin_size, "DT", shape.block_records);
  record.assign(lin_size, 0);
  for (uint64_t i = 0; i < shape.lin_frames; ++i) {
    std::fill(record.begin(), record.end(), 0);
    const double time = static_cast<double>(i) * 1e-3 + 5e-5;
    std::memcpy(record.data(), &time, 8);
    const uint64_t r = random();
    record[8] = 1;
    record[9] = static_cast<uint8_t>(r & 0x3F);
    record[10] = static_cast<uint8_t>((r >> 6) & 1);
    record[11] = 8;
    record[12] = 8;
    detail::PutLe(&record[13], random(), 8);
    lin_data.Add(record.data(), record.size());
  }
  const int64_t lin_list = lin_data.Finish();

  const int64_t can_dg = detail::Group(out, can, can_list, signal_list, shape.can_frames, can_size);
  const int64_t lin_dg = detail::Group(out, lin, lin_list, 0, shape.lin_frames, lin_size);
  out.Patch(static_cast<uint64_t>(can_dg) + 24, lin_dg);
  out.Patch(hd + 24, can_dg);
}

// ---------------------------------------------------------------------------
// Layouts a logger or another writer may choose, each sized as one benchmark
// row measures it: groups out of time order, virtual channels, record-less
// groups, large DZ blocks of records and of signal data, VLSD values ahead of
// their frames, many lanes interleaved in the file, blocks shared by many
// owners. Written block by block and streamed to disk as above.
//
//   const benchutil::LayoutRow* row = benchutil::FindLayout("out_of_order_groups");
//   uint64_t frames = row->write("/tmp/x.mf4", row->n);
//
// Each row has one size parameter `n` (lanes, frames, data groups or
// channels, as its `n_means` says); the other sizes are fixed by the row.
// Converter rows are converted by the busrow program; library rows are read
// through mdf::MdfReader (bench/library_reads.h) in the way `route` names.
namespace layouts {

using detail::Channel;
using detail::Out;
using detail::PutLe;

struct Random {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  uint64_t operator()() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  }
};

// The classic CAN data-frame group of WriteBusLog: 24-byte records, the
// payload (or with `vlsd` its offset in the signal data) at byte 16.
inline std::vector<Channel> CanChannels(bool vlsd) {
  return {
      {"Timestamp", 2, 4, 0, 0, 64},
      {"CAN_DataFrame", 0, 10, 8, 0, 8 * 16},
      {"CAN_DataFrame.BusChannel", 0, 0, 8, 0, 8},
      {"CAN_DataFrame.ID", 0, 0, 9, 0, 29},
      {"CAN_DataFrame.IDE", 0, 0, 13, 0, 1},
      {"CAN_DataFrame.Dir", 0, 0, 13, 1, 1},
      {"CAN_DataFrame.EDL", 0, 0, 13, 2, 1},
      {"CAN_DataFrame.BRS", 0, 0, 13, 3, 1},
      {"CAN_DataFrame.ESI", 0, 0, 13, 4, 1},
      {"CAN_DataFrame.DLC", 0, 0, 14, 0, 4},
      {"CAN_DataFrame.DataLength", 0, 0, 15, 0, 8},
      Channel{"CAN_DataFrame.DataBytes", static_cast<uint8_t>(vlsd ? 1 : 0), 10, 16, 0, 64},
  };
}

constexpr uint32_t kCanRecord = 24;

// One classic frame: bus channel 1, an 11-bit id, DLC 8, eight payload bytes
// (or the payload's offset in the signal data).
inline void CanFrame(uint8_t* record, double time, uint64_t bits, uint64_t payload) {
  std::memset(record, 0, kCanRecord);
  std::memcpy(record, &time, 8);
  record[8] = 1;
  PutLe(&record[9], (bits >> 16) & 0x7FF, 4);
  record[14] = 8;
  record[15] = 8;
  PutLe(&record[16], payload, 8);
}

// Frame i of lane g of `lanes`: the lanes take turns, 10 us apart.
inline double LaneTime(uint64_t i, uint64_t lanes, uint64_t g) {
  return static_cast<double>(i * lanes + g) * 1e-5;
}

struct GroupSpec {
  std::vector<Channel> channels;
  int64_t signal_data = 0;  // data link of the VLSD channels
  uint64_t cycles = 0;
  uint32_t record_size = 0;   // a VLSD group: low half of its value bytes
  uint32_t invalid_bytes = 0; // a VLSD group: high half
  uint64_t record_id = 0;
  uint16_t flags = 0;
  int64_t next = 0;
  int64_t reduction = 0;  // first SR block
};

inline int64_t WriteGroup(Out& out, const GroupSpec& g) {
  const int64_t first_cn = g.channels.empty() ? 0 : detail::Channels(out, g.channels, g.signal_data);
  testutil::ByteWriter cg;
  cg.U64(g.record_id).U64(g.cycles).U16(g.flags).U16(0).Zeros(4).U32(g.record_size).U32(g.invalid_bytes);
  return static_cast<int64_t>(out.Block("##CG", {g.next, first_cn, 0, 0, g.reduction, 0}, cg.bytes()));
}

// Offset of the cycle count in a CG block written by WriteGroup.
constexpr uint64_t kCgCycles = 24 + 6 * 8 + 8;

inline int64_t WriteDataGroup(Out& out, int64_t first_group, int64_t data, uint8_t record_id_size) {
  testutil::ByteWriter dg;
  dg.U8(record_id_size).Zeros(7);
  return static_cast<int64_t>(out.Block("##DG", {0, first_group, data, 0}, dg.bytes()));
}

// Data groups in the order added, chained from the HD block at the end.
class DataGroupChain {
 public:
  void Add(int64_t dg) { groups_.push_back(dg); }
  void Finish(Out& out, uint64_t hd) {
    for (size_t i = 0; i + 1 < groups_.size(); ++i) out.Patch(static_cast<uint64_t>(groups_[i]) + 24, groups_[i + 1]);
    if (!groups_.empty()) out.Patch(hd + 24, groups_.front());
  }

 private:
  std::vector<int64_t> groups_;
};

inline int64_t DataList(Out& out, const std::vector<uint64_t>& blocks, const std::vector<uint64_t>& sizes) {
  std::vector<int64_t> links{0};
  testutil::ByteWriter dl;
  dl.U8(0).Zeros(3).U32(static_cast<uint32_t>(blocks.size()));
  uint64_t offset = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    links.push_back(static_cast<int64_t>(blocks[i]));
    dl.U64(offset);
    offset += sizes[i];
  }
  return static_cast<int64_t>(out.Block("##DL", links, dl.bytes()));
}

// A DZ block standing for a block of type `type` ("DT", "SD", "RD").
inline uint64_t DzBlock(Out& out, const char* type, const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> packed = detail::Compress(data);
  testutil::ByteWriter dz;
  dz.Text(type, 2).U8(0).U8(0).U32(0).U64(data.size()).U64(packed.size()).Bytes(packed);
  return out.Block("##DZ", {}, dz.bytes());
}

inline int64_t Linear(Out& out, double offset, double factor) {
  testutil::ByteWriter cc;
  cc.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(offset).F64(factor);
  return static_cast<int64_t>(out.Block("##CC", {0, 0, 0, 0}, cc.bytes()));
}

// `count` 8-byte values spread over `size` bytes of signal data, value k at
// k x stride (answered), each gap one zero-filled entry of its own, so that
// the data stays a chain of length-prefixed entries and deflates to little.
inline std::vector<uint8_t> SpreadValues(uint64_t count, uint64_t size, Random& random, uint64_t& stride) {
  stride = count == 0 ? size : size / count / 4 * 4;
  if (stride < 16 || size % 4 != 0) throw std::runtime_error("signal data too small for its values");
  std::vector<uint8_t> data(size, 0);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t at = k * stride;
    const uint64_t next = k + 1 < count ? at + stride : size;
    PutLe(&data[at], 8, 4);
    PutLe(&data[at + 4], random(), 8);
    PutLe(&data[at + 12], next - at - 16, 4);
  }
  return data;
}

// Writes a file: ID, HD, FH, then what `body` writes; answers body's answer.
template <typename Body>
uint64_t WithFile(const std::string& path, Body body) {
  Out out(path);
  const uint64_t hd = detail::StartFile(out, 1685620800000000000ull);
  return body(out, hd);
}

// `lanes` CAN groups, each in a data group of its own with `frames` frames
// in DT blocks under a DL list; with `swap` each group's first two records
// change places, so that the group is out of time order from its start.
// A virtual time stands for the record's time bytes with `virtual_time`.
inline uint64_t CanLanes(const std::string& path, uint64_t lanes, uint64_t frames, bool swap, bool virtual_time,
                         Layout layout = Layout::kDt, uint64_t block_records = 0) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    std::vector<uint8_t> record(kCanRecord);
    for (uint64_t g = 0; g < lanes; ++g) {
      detail::DataWriter data(out, layout, kCanRecord, "DT", block_records);
      for (uint64_t i = 0; i < frames; ++i) {
        const uint64_t at = swap && i < 2 && frames >= 2 ? 1 - i : i;
        CanFrame(record.data(), LaneTime(at, lanes, g), random(), random());
        data.Add(record.data(), record.size());
      }
      const int64_t list = data.Finish();
      GroupSpec group;
      group.channels = CanChannels(false);
      if (virtual_time) {
        group.channels[0] = Channel{"Timestamp", 3, 0, 0, 0, 0};
        group.channels[0].conversion = Linear(out, 0, 1e-5 * static_cast<double>(lanes));
      }
      group.cycles = frames;
      group.record_size = kCanRecord;
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// Finishes a lane's data and adds its data group: one CAN group counting
// `cycles` records of `record_size` bytes.
inline void AddCanLane(Out& out, DataGroupChain& chain, detail::DataWriter& data, uint64_t cycles,
                       uint32_t record_size) {
  const int64_t list = data.Finish();
  GroupSpec group;
  group.channels = CanChannels(false);
  group.cycles = cycles;
  group.record_size = record_size;
  chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
}

// `lanes` CAN lanes of one DZ block of 8 MiB each, and after them a CAN
// group (DT) of as many frames whose first two records are swapped: the
// merge sorts that group in memory while every lane holds its block.
inline uint64_t SortBesideDzLanes(const std::string& path, uint64_t lanes) {
  const uint64_t frames = (uint64_t{8} << 20) / kCanRecord;
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    std::vector<uint8_t> record(kCanRecord);
    for (uint64_t g = 0; g <= lanes; ++g) {
      const bool sorted = g == lanes;
      detail::DataWriter data(out, sorted ? Layout::kDt : Layout::kDz, kCanRecord, "DT", sorted ? 0 : frames);
      for (uint64_t i = 0; i < frames; ++i) {
        const uint64_t at = sorted && i < 2 ? 1 - i : i;
        CanFrame(record.data(), LaneTime(at, lanes + 1, g), random(), random());
        data.Add(record.data(), record.size());
      }
      AddCanLane(out, chain, data, frames, kCanRecord);
    }
    chain.Finish(out, hd);
    return (lanes + 1) * frames;
  });
}

// `groups` CAN groups of `frames` frames in one data group, their records
// in turn; with `swap` each group's last two records hold each other's
// times, so that every group goes back once, at its end.
inline uint64_t ShortGroupsOneDataGroup(const std::string& path, uint64_t groups, uint64_t frames, bool swap) {
  BusLogShape shape;
  shape.can_frames = groups * frames;
  shape.lin_frames = 0;
  shape.groups = static_cast<uint32_t>(groups);
  shape.swap_last_two = swap;
  WriteBusLog(path, shape);
  return shape.can_frames;
}

// A CAN group of `frames` frames in a data group of its own (with `swap`
// its first two records swapped, so that it goes back), then `short_groups`
// data groups of `short_frames` frames each, their times among the long
// group's.
inline uint64_t LongBesideShortDataGroups(const std::string& path, uint64_t short_groups, uint64_t frames,
                                          uint64_t short_frames, bool swap) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    std::vector<uint8_t> record(kCanRecord);
    for (uint64_t g = 0; g <= short_groups; ++g) {
      const bool long_group = g == 0;
      const uint64_t count = long_group ? frames : short_frames;
      detail::DataWriter data(out, Layout::kDt, kCanRecord, "DT");
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = long_group && swap && i < 2 && count >= 2 ? 1 - i : i;
        const double time = long_group ? static_cast<double>(at) * 1e-4
                                       : static_cast<double>(g * frames / (short_groups + 1) + i) * 1e-4 + 5e-5;
        CanFrame(record.data(), time, random(), random());
        data.Add(record.data(), record.size());
      }
      AddCanLane(out, chain, data, count, kCanRecord);
    }
    chain.Finish(out, hd);
    return frames + short_groups * short_frames;
  });
}

// `lanes` CAN lanes, each a data group of one DZ block of 8 MiB of which
// only the first `counted` records are counted (the cycle count): the rest
// of each block is zeros, which deflate to next to nothing.
inline uint64_t DzPastCount(const std::string& path, uint64_t lanes, uint64_t counted) {
  const uint64_t frames = (uint64_t{8} << 20) / kCanRecord;
  counted = std::min(counted, frames);
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    std::vector<uint8_t> record(kCanRecord);
    const std::vector<uint8_t> zeros(kCanRecord, 0);
    for (uint64_t g = 0; g < lanes; ++g) {
      detail::DataWriter data(out, Layout::kDz, kCanRecord, "DT", frames);
      for (uint64_t i = 0; i < frames; ++i) {
        if (i < counted) {
          CanFrame(record.data(), LaneTime(i, lanes, g), random(), random());
          data.Add(record.data(), record.size());
        } else {
          data.Add(zeros.data(), zeros.size());
        }
      }
      AddCanLane(out, chain, data, counted, kCanRecord);
    }
    chain.Finish(out, hd);
    return lanes * counted;
  });
}

// One data group without record ids holding the CAN group of `frames`
// frames and a second, empty CAN group: two groups with one record id.
inline uint64_t TwoGroupsOneId(const std::string& path, uint64_t frames) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    Random random;
    std::vector<uint8_t> record(kCanRecord);
    detail::DataWriter data(out, Layout::kDt, kCanRecord);
    for (uint64_t i = 0; i < frames; ++i) {
      CanFrame(record.data(), LaneTime(i, 1, 0), random(), random());
      data.Add(record.data(), record.size());
    }
    const int64_t list = data.Finish();
    GroupSpec empty;
    empty.channels = CanChannels(false);
    empty.record_size = kCanRecord;
    GroupSpec can = empty;
    can.cycles = frames;
    can.next = WriteGroup(out, empty);
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, WriteGroup(out, can), list, 0));
    chain.Finish(out, hd);
    return frames;
  });
}

// A CAN group whose channels are all virtual (time, identifier): `records`
// records without a byte, no data block. The file is padded so that the
// count is within what the file can hold (1032 x its size / 8).
inline uint64_t AllVirtual(const std::string& path, uint64_t records) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    out.Put(std::vector<uint8_t>(records * 8 / 1032 + 4096, 0));
    GroupSpec group;
    group.channels = {Channel{"Timestamp", 3, 0, 0, 0, 0}, Channel{"CAN_DataFrame.ID", 6, 0, 0, 0, 0}};
    group.channels[0].conversion = Linear(out, 0, 1e-5);
    group.cycles = records;
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, WriteGroup(out, group), 0, 0));
    chain.Finish(out, hd);
    return records;
  });
}

// `lanes` CAN groups with VLSD payloads, each with `frames` frames (DT) and
// signal data of `blocks` DZ blocks of `block_bytes` each (one DZ block
// linked directly, more under a DL list); frame i's value lies in block
// i % blocks, the values of a block spread over all of it.
inline uint64_t SignalDataLanes(const std::string& path, uint64_t lanes, uint64_t frames, uint64_t blocks,
                                uint64_t block_bytes) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    std::vector<uint8_t> record(kCanRecord);
    for (uint64_t g = 0; g < lanes; ++g) {
      std::vector<uint64_t> dz;
      std::vector<uint64_t> strides(blocks);
      for (uint64_t b = 0; b < blocks; ++b) {
        const uint64_t count = frames > b ? (frames - b + blocks - 1) / blocks : 0;
        dz.push_back(DzBlock(out, "SD", SpreadValues(count, block_bytes, random, strides[b])));
      }
      const int64_t signal =
          blocks == 1 ? static_cast<int64_t>(dz[0]) : DataList(out, dz, std::vector<uint64_t>(blocks, block_bytes));
      detail::DataWriter data(out, Layout::kDt, kCanRecord);
      for (uint64_t i = 0; i < frames; ++i) {
        const uint64_t b = i % blocks;
        CanFrame(record.data(), LaneTime(i, lanes, g), random(), b * block_bytes + i / blocks * strides[b]);
        data.Add(record.data(), record.size());
      }
      GroupSpec group;
      group.channels = CanChannels(true);
      group.signal_data = signal;
      group.cycles = frames;
      group.record_size = kCanRecord;
      const int64_t list = data.Finish();
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// `lanes` data groups of one CAN group of `frames` frames each (DT), the
// payloads of all of them in one DZ signal-data block of `block_bytes`
// that every group's VLSD channel names; frame i of lane g holds value
// i x lanes + g, so that the lanes in time order walk the block front to
// back together, each of them over all of it.
inline uint64_t SharedSignalDataLanes(const std::string& path, uint64_t lanes, uint64_t frames, uint64_t block_bytes) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    uint64_t stride = 0;
    const int64_t signal =
        static_cast<int64_t>(DzBlock(out, "SD", SpreadValues(lanes * frames, block_bytes, random, stride)));
    std::vector<uint8_t> record(kCanRecord);
    for (uint64_t g = 0; g < lanes; ++g) {
      detail::DataWriter data(out, Layout::kDt, kCanRecord);
      for (uint64_t i = 0; i < frames; ++i) {
        CanFrame(record.data(), LaneTime(i, lanes, g), random(), (i * lanes + g) * stride);
        data.Add(record.data(), record.size());
      }
      GroupSpec group;
      group.channels = CanChannels(true);
      group.signal_data = signal;
      group.cycles = frames;
      group.record_size = kCanRecord;
      const int64_t list = data.Finish();
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// `lanes` CAN groups of records of `record_size` bytes (the frame in the
// first 24), each group's records one transposed DZ block of `block_bytes`.
inline uint64_t TransposedLanes(const std::string& path, uint64_t lanes, uint32_t record_size, uint64_t block_bytes) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    const uint64_t frames = block_bytes / record_size;
    std::vector<uint8_t> record(record_size, 0);
    for (uint64_t g = 0; g < lanes; ++g) {
      detail::DataWriter data(out, Layout::kDzTransposed, record_size, "DT", frames);
      for (uint64_t i = 0; i < frames; ++i) {
        CanFrame(record.data(), LaneTime(i, lanes, g), random(), random());
        data.Add(record.data(), record.size());
      }
      AddCanLane(out, chain, data, frames, record_size);
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// `lanes` data groups (1-byte record ids) of a CAN group (id 1) whose
// payloads are the records of a VLSD channel group (id 2): all values first,
// then all frames.
inline uint64_t VlsdGroupAhead(const std::string& path, uint64_t lanes, uint64_t frames) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    std::vector<uint8_t> entry(1 + 4 + 8);
    std::vector<uint8_t> record(1 + kCanRecord);
    for (uint64_t g = 0; g < lanes; ++g) {
      detail::DataWriter data(out, Layout::kDt, 1);
      for (uint64_t i = 0; i < frames; ++i) {
        entry[0] = 2;
        PutLe(&entry[1], 8, 4);
        PutLe(&entry[5], random(), 8);
        data.AddEntry(entry.data(), entry.size());
      }
      for (uint64_t i = 0; i < frames; ++i) {
        record[0] = 1;
        CanFrame(&record[1], LaneTime(i, lanes, g), random(), i * 12);
        data.AddEntry(record.data(), record.size());
      }
      const int64_t list = data.Finish();
      GroupSpec values;
      values.cycles = frames;
      values.record_size = static_cast<uint32_t>(frames * 12);
      values.invalid_bytes = static_cast<uint32_t>((frames * 12) >> 32);
      values.record_id = 2;
      values.flags = 1;
      GroupSpec can;
      can.next = WriteGroup(out, values);
      can.channels = CanChannels(true);
      can.signal_data = can.next;
      can.cycles = frames;
      can.record_size = kCanRecord;
      can.record_id = 1;
      chain.Add(WriteDataGroup(out, WriteGroup(out, can), list, 1));
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// `groups` CAN groups in one data group (2-byte record ids), `frames`
// frames in all taking turns in time, the payloads the records of VLSD
// channel groups: with `shared` all groups name one (record id groups + 1),
// else each group its own (record id groups + 1 + g). Each frame's value is
// written just before it.
inline uint64_t VlsdGroupsOneDataGroup(const std::string& path, uint64_t groups, uint64_t frames, bool shared) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    Random random;
    std::vector<uint8_t> entry(2 + 4 + 8);
    std::vector<uint8_t> record(2 + kCanRecord);
    const uint64_t per_group = frames / groups;
    detail::DataWriter data(out, Layout::kDt, 1);
    for (uint64_t i = 0; i < per_group; ++i) {
      for (uint64_t g = 0; g < groups; ++g) {
        PutLe(entry.data(), shared ? groups + 1 : groups + 1 + g, 2);
        PutLe(&entry[2], 8, 4);
        PutLe(&entry[6], random(), 8);
        data.AddEntry(entry.data(), entry.size());
        PutLe(record.data(), g + 1, 2);
        const uint64_t value = shared ? i * groups + g : i;
        CanFrame(&record[2], LaneTime(i, groups, g), random(), value * 12);
        data.AddEntry(record.data(), record.size());
      }
    }
    const int64_t list = data.Finish();
    std::vector<int64_t> values(shared ? 1 : groups);
    for (size_t v = values.size(); v > 0; --v) {
      GroupSpec group;
      group.cycles = shared ? per_group * groups : per_group;
      group.record_size = static_cast<uint32_t>(group.cycles * 12);
      group.invalid_bytes = static_cast<uint32_t>((group.cycles * 12) >> 32);
      group.record_id = groups + v;
      group.flags = 1;
      group.next = v < values.size() ? values[v] : 0;
      values[v - 1] = WriteGroup(out, group);
    }
    int64_t next = values.front();
    for (uint64_t g = groups; g > 0; --g) {
      GroupSpec group;
      group.channels = CanChannels(true);
      group.signal_data = values[shared ? 0 : g - 1];
      group.cycles = per_group;
      group.record_size = kCanRecord;
      group.record_id = g;
      group.next = next;
      next = WriteGroup(out, group);
    }
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, next, list, 2));
    chain.Finish(out, hd);
    return groups * per_group;
  });
}

// `lanes` CAN groups with payloads in signal data: the records written in
// rounds of `chunk` frames, each lane's DT block in turn, and each lane's
// signal data one SD block after all records, so that a reader of the
// lanes in time order reads the records in one place and the values in as
// many places as there are lanes.
inline uint64_t InterleavedSignalData(const std::string& path, uint64_t lanes, uint64_t frames, uint64_t chunk) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    Random random;
    std::vector<std::vector<uint64_t>> dt(lanes), dt_sizes(lanes);
    std::vector<std::vector<uint8_t>> values(lanes);
    std::vector<uint8_t> record(kCanRecord);
    for (uint64_t first = 0; first < frames; first += chunk) {
      const uint64_t count = std::min(chunk, frames - first);
      for (uint64_t g = 0; g < lanes; ++g) {
        std::vector<uint8_t> records;
        for (uint64_t i = first; i < first + count; ++i) {
          CanFrame(record.data(), LaneTime(i, lanes, g), random(), values[g].size());
          records.insert(records.end(), record.begin(), record.end());
          const size_t at = values[g].size();
          values[g].resize(at + 12);
          PutLe(&values[g][at], 8, 4);
          PutLe(&values[g][at + 4], random(), 8);
        }
        dt[g].push_back(out.Block("##DT", {}, records));
        dt_sizes[g].push_back(records.size());
      }
    }
    DataGroupChain chain;
    for (uint64_t g = 0; g < lanes; ++g) {
      GroupSpec group;
      group.channels = CanChannels(true);
      group.signal_data = static_cast<int64_t>(out.Block("##SD", {}, values[g]));
      group.cycles = frames;
      group.record_size = kCanRecord;
      const int64_t list = DataList(out, dt[g], dt_sizes[g]);
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// `lanes` CAN groups, each in a data group of its own with `frames` frames
// (DT) whose 8-byte payloads lie in one SD block of the lane's, written
// before its records: in the order of their frames, or with `shuffled` in
// an order of their own (each record names its value's offset: a log whose
// records a tool sorted), the frames and the CSV the same. With `composed`,
// CAN_DataFrame is a structure whose members are its fields, the payload's
// VLSD channel among them.
inline uint64_t SignalDataOrderLanes(const std::string& path, uint64_t lanes, uint64_t frames, bool shuffled,
                                     bool composed) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    DataGroupChain chain;
    Random random;
    Random placing;
    std::vector<uint8_t> record(kCanRecord);
    std::vector<uint64_t> bits(frames), payloads(frames), order(frames), offsets(frames);
    for (uint64_t g = 0; g < lanes; ++g) {
      for (uint64_t i = 0; i < frames; ++i) {
        bits[i] = random();
        payloads[i] = random();
        order[i] = i;
      }
      for (uint64_t i = frames; shuffled && i > 1; --i) std::swap(order[i - 1], order[placing() % i]);
      std::vector<uint8_t> values(frames * 12);
      for (uint64_t k = 0; k < frames; ++k) {
        PutLe(&values[k * 12], 8, 4);
        PutLe(&values[k * 12 + 4], payloads[order[k]], 8);
        offsets[order[k]] = k * 12;
      }
      const int64_t signal = static_cast<int64_t>(out.Block("##SD", {}, values));
      detail::DataWriter data(out, Layout::kDt, kCanRecord);
      for (uint64_t i = 0; i < frames; ++i) {
        CanFrame(record.data(), LaneTime(i, lanes, g), bits[i], offsets[i]);
        data.Add(record.data(), record.size());
      }
      const int64_t list = data.Finish();
      GroupSpec group;
      group.channels = CanChannels(true);
      if (composed) {
        const std::vector<Channel> members(group.channels.begin() + 2, group.channels.end());
        group.channels.resize(2);
        group.channels[1].composition = detail::Channels(out, members, signal);
      }
      group.signal_data = signal;
      group.cycles = frames;
      group.record_size = kCanRecord;
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return lanes * frames;
  });
}

// `groups` CAN groups of `frames` frames in one data group (2-byte record
// ids), their records in turn in the file, while each group's times all
// follow the group before's: a reader in time order wants one group's
// records from all over the data group while the others' wait.
inline uint64_t GroupsOneDataGroupFarApart(const std::string& path, uint64_t groups, uint64_t frames) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    Random random;
    std::vector<uint8_t> record(2 + kCanRecord);
    detail::DataWriter data(out, Layout::kDt, record.size());
    for (uint64_t i = 0; i < frames; ++i) {
      for (uint64_t g = 0; g < groups; ++g) {
        PutLe(record.data(), g + 1, 2);
        CanFrame(&record[2], LaneTime(g * frames + i, 1, 0), random(), random());
        data.Add(record.data(), record.size());
      }
    }
    const int64_t list = data.Finish();
    int64_t next = 0;
    for (uint64_t g = groups; g > 0; --g) {
      GroupSpec group;
      group.channels = CanChannels(false);
      group.cycles = frames;
      group.record_size = kCanRecord;
      group.record_id = g;
      group.next = next;
      next = WriteGroup(out, group);
    }
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, next, list, 2));
    chain.Finish(out, hd);
    return groups * frames;
  });
}

// Library layouts: a small group (time and one 64-bit value, 10 records).
inline std::vector<Channel> ValueChannels() {
  return {{"Timestamp", 2, 4, 0, 0, 64}, {"Value", 0, 0, 8, 0, 64}};
}

inline int64_t ValueRecords(Out& out, uint64_t count) {
  detail::DataWriter data(out, Layout::kDt, 16);
  std::vector<uint8_t> record(16, 0);
  for (uint64_t i = 0; i < count; ++i) {
    const double time = static_cast<double>(i) * 1e-3;
    std::memcpy(record.data(), &time, 8);
    PutLe(&record[8], i, 8);
    data.Add(record.data(), record.size());
  }
  return data.Finish();
}

// Reduction data of 8 MiB (zeros, one DZ block of type RD) for groups of
// 16-byte records; answers the block and the reduction's sample count.
inline uint64_t ReductionBlock(Out& out, uint64_t& samples) {
  samples = (uint64_t{8} << 20) / 48;
  return DzBlock(out, "RD", std::vector<uint8_t>(samples * 48, 0));
}

inline int64_t Reduction(Out& out, int64_t next, uint64_t data, uint64_t samples) {
  testutil::ByteWriter sr;
  sr.U64(samples).F64(0.1).U8(1).U8(0).Zeros(6);
  return static_cast<int64_t>(out.Block("##SR", {next, static_cast<int64_t>(data)}, sr.bytes()));
}

// `groups` data groups, each group's one sample reduction naming the same
// DZ block of 8 MiB reduction data.
inline uint64_t SharedReductionGroups(const std::string& path, uint64_t groups) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    uint64_t samples = 0;
    const uint64_t data = ReductionBlock(out, samples);
    DataGroupChain chain;
    for (uint64_t g = 0; g < groups; ++g) {
      GroupSpec group;
      group.channels = ValueChannels();
      group.cycles = 10;
      group.record_size = 16;
      group.reduction = Reduction(out, 0, data, samples);
      const int64_t list = ValueRecords(out, 10);
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return groups;
  });
}

// One group with a chain of `count` sample reductions, all naming the same
// DZ block of 8 MiB reduction data.
inline uint64_t SharedReductionChain(const std::string& path, uint64_t count) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    uint64_t samples = 0;
    const uint64_t data = ReductionBlock(out, samples);
    int64_t first = 0;
    for (uint64_t i = 0; i < count; ++i) first = Reduction(out, first, data, samples);
    GroupSpec group;
    group.channels = ValueChannels();
    group.cycles = 10;
    group.record_size = 16;
    group.reduction = first;
    const int64_t list = ValueRecords(out, 10);
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    chain.Finish(out, hd);
    return count;
  });
}

// `groups` data groups of 16 records each, whose VLSD channel names one
// value of 1 MiB in signal data (one DZ block that every group links).
inline uint64_t VlsdValueGroups(const std::string& path, uint64_t groups) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    std::vector<uint8_t> value(4 + (size_t{1} << 20), 0);
    PutLe(value.data(), size_t{1} << 20, 4);
    const uint64_t signal = DzBlock(out, "SD", value);
    DataGroupChain chain;
    const uint64_t records = 16;
    for (uint64_t g = 0; g < groups; ++g) {
      detail::DataWriter data(out, Layout::kDt, 16);
      std::vector<uint8_t> record(16, 0);
      for (uint64_t i = 0; i < records; ++i) {
        const double time = static_cast<double>(i) * 1e-3;
        std::memcpy(record.data(), &time, 8);
        data.Add(record.data(), record.size());
      }
      const int64_t list = data.Finish();
      GroupSpec group;
      group.channels = {{"Timestamp", 2, 4, 0, 0, 64}, {"Value", 1, 10, 8, 0, 64}};
      group.signal_data = static_cast<int64_t>(signal);
      group.cycles = records;
      group.record_size = 16;
      chain.Add(WriteDataGroup(out, WriteGroup(out, group), list, 0));
    }
    chain.Finish(out, hd);
    return groups * records;
  });
}

// `groups` data groups of one record-less group each (a virtual master and
// three virtual data channels, no data block), each counting as many
// records as the file can hold (1032 x its size / 8).
inline uint64_t RecordlessGroups(const std::string& path, uint64_t groups) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    const int64_t time = Linear(out, 0, 1e-3);
    DataGroupChain chain;
    std::vector<uint64_t> counts;
    for (uint64_t g = 0; g < groups; ++g) {
      GroupSpec group;
      group.channels = {Channel{"Timestamp", 3, 0, 0, 0, 0}};
      group.channels[0].conversion = time;
      for (int c = 1; c <= 3; ++c) group.channels.push_back(Channel{"Index" + std::to_string(c), 6, 0, 0, 0, 0});
      const int64_t cg = WriteGroup(out, group);
      counts.push_back(static_cast<uint64_t>(cg) + kCgCycles);
      chain.Add(WriteDataGroup(out, cg, 0, 0));
    }
    chain.Finish(out, hd);
    out.Align();
    const uint64_t cap = out.Position() * 1032 / 8;
    for (uint64_t at : counts) out.Patch(at, static_cast<int64_t>(cap));
    return groups * cap;
  });
}

// `channels` channels of one group whose comment (or name) is one text
// block of 1,000,000 characters that all of them link.
inline uint64_t SharedText(const std::string& path, uint64_t channels, bool name) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    const int64_t text = static_cast<int64_t>(detail::Text(out, std::string(1000000, 'x')));
    GroupSpec group;
    for (uint64_t c = 0; c < channels; ++c) {
      Channel channel{"Channel" + std::to_string(c), 0, 0, static_cast<uint32_t>(c % 8), 0, 8};
      (name ? channel.name_link : channel.comment) = text;
      group.channels.push_back(channel);
    }
    group.record_size = 8;
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, WriteGroup(out, group), 0, 0));
    chain.Finish(out, hd);
    return channels;
  });
}

// `channels` channels of one group that all link one array block of
// 131,072 elements with a fixed axis (its 131,072 axis values).
inline uint64_t SharedArray(const std::string& path, uint64_t channels) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    const uint64_t elements = 131072;
    testutil::ByteWriter ca;
    ca.U8(0).U8(0).U16(1).U32(0x20).I32(1).U32(0).U64(elements);
    for (uint64_t i = 0; i < elements; ++i) ca.F64(static_cast<double>(i));
    const int64_t array = static_cast<int64_t>(out.Block("##CA", {0}, ca.bytes()));
    GroupSpec group;
    for (uint64_t c = 0; c < channels; ++c) {
      Channel channel{"Channel" + std::to_string(c), 0, 0, 0, 0, 8};
      channel.composition = array;
      group.channels.push_back(channel);
    }
    group.record_size = static_cast<uint32_t>(elements);
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, WriteGroup(out, group), 0, 0));
    chain.Finish(out, hd);
    return channels;
  });
}

// `channels` one-byte channels of one group of 16 M one-byte records (16 MiB
// of zeros in one DZ block): observers sized for 16 M samples each.
inline uint64_t WideObservers(const std::string& path, uint64_t channels) {
  return WithFile(path, [&](Out& out, uint64_t hd) {
    const uint64_t records = uint64_t{16} << 20;
    const int64_t data = static_cast<int64_t>(DzBlock(out, "DT", std::vector<uint8_t>(records, 0)));
    GroupSpec group;
    for (uint64_t c = 0; c < channels; ++c)
      group.channels.push_back(Channel{"Signal" + std::to_string(c), 0, 0, 0, 0, 8});
    group.cycles = records;
    group.record_size = 1;
    DataGroupChain chain;
    chain.Add(WriteDataGroup(out, WriteGroup(out, group), data, 0));
    chain.Finish(out, hd);
    return channels * records;
  });
}

}  // namespace layouts

// How a row reads its file.
enum class Route {
  kConverter,         // the busrow program converts it
  kLibraryData,       // MdfReader: the tree, then every data group with observers of all its channels, all kept
  kLibraryTree,       // MdfReader: the block tree only (ReadEverythingButData)
  kLibraryReductions  // MdfReader: the tree, then ReadSrData on every sample reduction, all kept
};

struct LayoutRow {
  const char* name;
  const char* what;
  Route route;
  uint64_t n;  // default size
  const char* n_means;
  // Writes the file; answers the frames a conversion writes (converter
  // rows) or the values or blocks the library read takes.
  uint64_t (*write)(const std::string& path, uint64_t n);
};

inline const std::vector<LayoutRow>& Layouts() {
  using namespace layouts;
  static const std::vector<LayoutRow> rows = {
      {"plain_dt", "classic CAN + LIN (a tenth of it), DT blocks of 1 MiB under DL lists", Route::kConverter, 4000000,
       "CAN frames",
       [](const std::string& path, uint64_t n) {
         BusLogShape shape;
         shape.can_frames = n;
         shape.lin_frames = n / 10;
         WriteBusLog(path, shape);
         return n + n / 10;
       }},
      {"plain_dz", "the same in DZ blocks", Route::kConverter, 4000000, "CAN frames",
       [](const std::string& path, uint64_t n) {
         BusLogShape shape;
         shape.can_frames = n;
         shape.lin_frames = n / 10;
         shape.layout = Layout::kDz;
         WriteBusLog(path, shape);
         return n + n / 10;
       }},
      {"fd64_dt", "CAN FD with 64-byte payloads + LIN (a tenth of it), DT blocks (the containers' payload)",
       Route::kConverter, 4000000, "CAN frames",
       [](const std::string& path, uint64_t n) {
         BusLogShape shape;
         shape.can_frames = n;
         shape.lin_frames = n / 10;
         shape.can_payload = 64;
         WriteBusLog(path, shape);
         return n + n / 10;
       }},
      {"out_of_order_groups", "CAN groups of 2,000 frames, each in its own data group, first two records swapped",
       Route::kConverter, 200, "groups",
       [](const std::string& path, uint64_t n) { return CanLanes(path, n, 2000, true, false); }},
      {"groups_one_dg_out_of_order",
       "CAN groups in one data group taking 400,000 frames in turn, each group's first two records swapped",
       Route::kConverter, 1000, "groups",
       [](const std::string& path, uint64_t n) {
         BusLogShape shape;
         shape.can_frames = 400000;
         shape.lin_frames = 0;
         shape.groups = static_cast<uint32_t>(n);
         shape.swap_first_two = true;
         WriteBusLog(path, shape);
         return shape.can_frames;
       }},
      {"groups_one_dg_last_two_swapped",
       "CAN groups of 21 frames in one data group, records in turn, each group's last two records swapped",
       Route::kConverter, 20000, "groups",
       [](const std::string& path, uint64_t n) { return ShortGroupsOneDataGroup(path, n, 21, true); }},
      {"groups_one_dg_short_in_order", "the same in time order", Route::kConverter, 20000, "groups",
       [](const std::string& path, uint64_t n) { return ShortGroupsOneDataGroup(path, n, 21, false); }},
      {"groups_one_dg_observers", "groups_one_dg_short_in_order's file read through observers of every channel",
       Route::kLibraryData, 20000, "groups",
       [](const std::string& path, uint64_t n) { return ShortGroupsOneDataGroup(path, n, 21, false); }},
      {"long_back_beside_short_dgs",
       "one CAN group of 150,000 frames, its first two records swapped, beside data groups of 4 frames each",
       Route::kConverter, 20000, "short data groups",
       [](const std::string& path, uint64_t n) { return LongBesideShortDataGroups(path, n, 150000, 4, true); }},
      {"long_beside_short_dgs_in_order", "the same in time order", Route::kConverter, 20000, "short data groups",
       [](const std::string& path, uint64_t n) { return LongBesideShortDataGroups(path, n, 150000, 4, false); }},
      {"small_dgs_in_order", "CAN groups of 2 frames, each in its own data group, records of all groups in turn",
       Route::kConverter, 120000, "data groups",
       [](const std::string& path, uint64_t n) { return CanLanes(path, n, 2, false, false); }},
      {"small_dgs_back", "the same, each group's two records in reverse order", Route::kConverter, 120000,
       "data groups", [](const std::string& path, uint64_t n) { return CanLanes(path, n, 2, true, false); }},
      {"lanes_dt", "CAN groups of 2,000 frames, each in its own data group of one DT block, all open at once",
       Route::kConverter, 3000, "groups",
       [](const std::string& path, uint64_t n) { return CanLanes(path, n, 2000, false, false); }},
      // The same file as small_dgs_in_order at its size (whose data groups
      // lie so too), under the name the block tree's figures give it.
      {"metadata_beside_dgs",
       "small_dgs_in_order at 15,000 data groups, byte for byte: each data group's blocks beside its DT block",
       Route::kConverter, 15000, "data groups",
       [](const std::string& path, uint64_t n) { return CanLanes(path, n, 2, false, false); }},
      {"lanes_dz", "CAN groups of 2,000 frames, each in its own data group of one DZ block, all open at once",
       Route::kConverter, 4000, "groups",
       [](const std::string& path, uint64_t n) { return CanLanes(path, n, 2000, false, false, Layout::kDz); }},
      {"sort_beside_dz_lanes",
       "CAN lanes of one 8 MiB DZ block each, beside a group of as many frames sorted in memory (first two swapped)",
       Route::kConverter, 12, "lanes", [](const std::string& path, uint64_t n) { return SortBesideDzLanes(path, n); }},
      {"dz_past_count", "CAN lanes of one 8 MiB DZ block each, of which 1,000 records are counted",
       Route::kConverter, 200, "lanes", [](const std::string& path, uint64_t n) { return DzPastCount(path, n, 1000); }},
      {"first_two_swapped", "one CAN group, its first two records swapped", Route::kConverter, 4000000, "frames",
       [](const std::string& path, uint64_t n) { return CanLanes(path, 1, n, true, false); }},
      {"virtual_time", "one CAN group whose time is a virtual master (a used field virtual)", Route::kConverter,
       4000000, "frames", [](const std::string& path, uint64_t n) { return CanLanes(path, 1, n, false, true); }},
      {"two_groups_one_id", "a CAN group and an empty one in one data group without record ids", Route::kConverter,
       4000000, "frames", [](const std::string& path, uint64_t n) { return TwoGroupsOneId(path, n); }},
      {"all_virtual", "a CAN group of virtual time and identifier, records without bytes", Route::kConverter,
       20000000, "records", [](const std::string& path, uint64_t n) { return AllVirtual(path, n); }},
      {"sd_dz_64mib", "CAN lanes of 1,000 frames, signal data one DZ block of 64 MiB each", Route::kConverter, 20,
       "lanes",
       [](const std::string& path, uint64_t n) { return SignalDataLanes(path, n, 1000, 1, uint64_t{64} << 20); }},
      {"transposed_64kib_records", "CAN lanes of 128 records of 64 KiB, one transposed DZ block of 8 MiB each",
       Route::kConverter, 200, "lanes",
       [](const std::string& path, uint64_t n) { return TransposedLanes(path, n, 65536, uint64_t{8} << 20); }},
      {"transposed_8mib", "CAN lanes of 8,192 records of 1 KiB, one transposed DZ block of 8 MiB each",
       Route::kConverter, 100, "lanes",
       [](const std::string& path, uint64_t n) { return TransposedLanes(path, n, 1024, uint64_t{8} << 20); }},
      {"vlsd_group_ahead", "CAN lanes of 116,000 frames, payloads in a VLSD channel group written before the frames",
       Route::kConverter, 40, "lanes",
       [](const std::string& path, uint64_t n) { return VlsdGroupAhead(path, n, 116000); }},
      {"vlsd_groups_one_dg",
       "CAN groups in one data group taking 200,000 frames in turn, each group's payloads in a VLSD channel group "
       "of its own, each value just before its frame",
       Route::kConverter, 100, "groups",
       [](const std::string& path, uint64_t n) { return VlsdGroupsOneDataGroup(path, n, 200000, false); }},
      {"vlsd_shared_one_dg",
       "CAN groups in one data group taking 200,000 frames in turn, all payloads named in one VLSD channel group, "
       "each value just before its frame",
       Route::kConverter, 200, "groups",
       [](const std::string& path, uint64_t n) { return VlsdGroupsOneDataGroup(path, n, 200000, true); }},
      {"sd_interleaved",
       "CAN lanes of 24,000 frames, DT blocks of 1,000 frames in turn, each lane's payloads one SD block at the end",
       Route::kConverter, 40, "lanes",
       [](const std::string& path, uint64_t n) { return InterleavedSignalData(path, n, 24000, 1000); }},
      {"sd_8_dz_alternating", "one CAN group, signal data 8 DZ blocks of 4 MiB, frame i's value in block i % 8",
       Route::kConverter, 36000, "frames",
       [](const std::string& path, uint64_t n) { return SignalDataLanes(path, 1, n, 8, uint64_t{4} << 20); }},
      {"dl_one_record_dz", "one CAN group, a DL list of one-record DZ blocks", Route::kConverter, 1000000, "frames",
       [](const std::string& path, uint64_t n) { return CanLanes(path, 1, n, false, false, Layout::kDz, 1); }},
      {"vlsd_2_dz_32mib", "one CAN group, signal data 2 DZ blocks of 32 MiB, values alternating", Route::kConverter,
       300, "frames",
       [](const std::string& path, uint64_t n) { return SignalDataLanes(path, 1, n, 2, uint64_t{32} << 20); }},
      {"sd_shared_dz_dgs",
       "data groups of one CAN group of 50 frames, all naming one shared DZ signal-data block of 32 MiB",
       Route::kConverter, 200, "data groups",
       [](const std::string& path, uint64_t n) { return SharedSignalDataLanes(path, n, 50, uint64_t{32} << 20); }},
      {"sd_shared_dz_96mib",
       "the same, the shared DZ signal-data block of 96 MiB: larger than the read budget",
       Route::kConverter, 200, "data groups",
       [](const std::string& path, uint64_t n) { return SharedSignalDataLanes(path, n, 50, uint64_t{96} << 20); }},
      {"sd_lanes_in_order",
       "CAN lanes of 3,000 frames, each lane's payloads one SD block before its records, in the frames' order",
       Route::kConverter, 100, "lanes",
       [](const std::string& path, uint64_t n) { return SignalDataOrderLanes(path, n, 3000, false, false); }},
      {"sd_lanes_shuffled", "the same, the values in an order of their own (the records name their offsets)",
       Route::kConverter, 100, "lanes",
       [](const std::string& path, uint64_t n) { return SignalDataOrderLanes(path, n, 3000, true, false); }},
      {"sd_one_group_in_order", "one CAN group, its payloads one SD block before its records, in the frames' order",
       Route::kConverter, 300000, "frames",
       [](const std::string& path, uint64_t n) { return SignalDataOrderLanes(path, 1, n, false, false); }},
      {"sd_one_group_shuffled", "the same, the values in an order of their own", Route::kConverter, 300000, "frames",
       [](const std::string& path, uint64_t n) { return SignalDataOrderLanes(path, 1, n, true, false); }},
      {"sd_lanes_composed",
       "sd_lanes_in_order with CAN_DataFrame a structure whose members are its fields (the VLSD payload among them)",
       Route::kConverter, 100, "lanes",
       [](const std::string& path, uint64_t n) { return SignalDataOrderLanes(path, n, 3000, false, true); }},
      {"groups_one_dg_far_apart",
       "CAN groups of 400 frames in one data group, records in turn, each group's times after the group before's",
       Route::kConverter, 1000, "groups",
       [](const std::string& path, uint64_t n) { return GroupsOneDataGroupFarApart(path, n, 400); }},
      {"groups_one_dg_far_apart_long", "the same with groups of 4,000 frames: more waits than the read budget holds",
       Route::kConverter, 1000, "groups",
       [](const std::string& path, uint64_t n) { return GroupsOneDataGroupFarApart(path, n, 4000); }},
      {"reductions_per_group", "data groups whose one sample reduction names one shared DZ block of 8 MiB",
       Route::kLibraryData, 50, "data groups",
       [](const std::string& path, uint64_t n) { return SharedReductionGroups(path, n); }},
      {"vlsd_value_groups", "data groups of 16 records naming one shared 1 MiB VLSD value", Route::kLibraryData, 30,
       "data groups", [](const std::string& path, uint64_t n) { return VlsdValueGroups(path, n); }},
      {"recordless_groups", "data groups of a record-less group (4 virtual channels) at the count cap",
       Route::kLibraryData, 20, "data groups",
       [](const std::string& path, uint64_t n) { return RecordlessGroups(path, n); }},
      {"shared_comment", "channels sharing one comment of 1,000,000 characters", Route::kLibraryTree, 2000, "channels",
       [](const std::string& path, uint64_t n) { return SharedText(path, n, false); }},
      {"shared_name", "channels sharing one name of 1,000,000 characters", Route::kLibraryTree, 2000, "channels",
       [](const std::string& path, uint64_t n) { return SharedText(path, n, true); }},
      {"shared_array", "channels sharing one array block of 131,072 elements (fixed axis)", Route::kLibraryTree, 1000,
       "channels", [](const std::string& path, uint64_t n) { return SharedArray(path, n); }},
      {"wide_observers", "one-byte channels of one group of 16 M one-byte records in one DZ block",
       Route::kLibraryData, 64, "channels", [](const std::string& path, uint64_t n) { return WideObservers(path, n); }},
      {"reduction_chain", "sample reductions of one group, all naming one DZ block of 8 MiB", Route::kLibraryReductions,
       100, "reductions", [](const std::string& path, uint64_t n) { return SharedReductionChain(path, n); }},
  };
  return rows;
}

inline const LayoutRow* FindLayout(const std::string& name) {
  for (const LayoutRow& row : Layouts())
    if (name == row.name) return &row;
  return nullptr;
}

}  // namespace benchutil
