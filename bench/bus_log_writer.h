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
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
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
  uint8_t type;       // 0 fixed, 1 VLSD, 2 master
  uint8_t data_type;  // 0 unsigned LE, 4 float LE, 10 byte array
  uint32_t byte_offset;
  uint8_t bit_offset;
  uint32_t bit_count;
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
    const int64_t name = static_cast<int64_t>(Text(out, it->name));
    testutil::ByteWriter cn;
    cn.U8(it->type).U8(it->type == 2 ? 1 : 0).U8(it->data_type).U8(it->bit_offset);
    cn.U32(it->byte_offset).U32(it->bit_count).U32(0).U32(0).U8(0).U8(0).U16(0);
    cn.F64(0).F64(0).F64(0).F64(0).F64(0).F64(0);
    const int64_t data = it->type == 1 ? signal_data : 0;
    next = static_cast<int64_t>(out.Block("##CN", {next, 0, name, 0, 0, data, 0, 0}, cn.bytes()));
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

}  // namespace detail

inline void WriteBusLog(const std::string& path, const BusLogShape& shape) {
  using detail::Channel;
  detail::Out out(path);
  testutil::IdFields id;
  id.program = "QZ";
  id.version = "4.11";
  id.version_number = 411;
  out.Put(testutil::IdBlock(id));
  testutil::ByteWriter hd_data;
  hd_data.U64(shape.start_ns).I16(0).I16(0).U8(2).U8(0).U8(0).U8(0).F64(0).F64(0);
  const uint64_t hd = out.Block("##HD", {0, 0, 0, 0, 0, 0}, hd_data.bytes());
  const std::string header_xml =
      "<HDcomment><TX>benchmark</TX><common_properties><tree name=\"Device\">"
      "<e name=\"serial number\">00B3C4D5</e><e name=\"session\">1</e><e name=\"split\">1</e>"
      "</tree></common_properties></HDcomment>";
  out.Patch(hd + 24 + 5 * 8, static_cast<int64_t>(detail::Text(out, header_xml, "##MD")));
  const int64_t fh_md = static_cast<int64_t>(detail::Text(
      out, "<FHcomment><TX>logger</TX><tool_id>QZ</tool_id><tool_vendor></tool_vendor>"
           "<tool_version>1.0</tool_version></FHcomment>",
      "##MD"));
  testutil::ByteWriter fh_data;
  fh_data.U64(shape.start_ns).I16(0).I16(0).U8(2).Zeros(3);
  out.Patch(hd + 24 + 1 * 8, static_cast<int64_t>(out.Block("##FH", {0, fh_md}, fh_data.bytes())));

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
      const double time = static_cast<double>(i) * 1e-4;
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

}  // namespace benchutil
