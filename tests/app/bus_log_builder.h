// Small bus-logger MDF 4 files made byte by byte: an HD block with the
// logger's properties, one file history, and one data group per channel
// group (record id size 0) with its records in one DT block, or in a DL list
// of DT and DZ pieces; VLSD channels take their values from one SD block (or
// a DZ block holding it). A channel may be a structure whose members its
// composition link chains.
//
//   BusLog log;
//   BusGroup& can = log.Group({Master(), Byte("CAN_DataFrame.ID", 8, 32), ...}, 13);
//   can.Record().F64(0, 0.5).U(8, 4, 0x12);
//   std::vector<uint8_t> bytes = log.Bytes();
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"

namespace apptest {

struct BusChannel {
  std::string name;
  uint8_t cn_type = 0;    // 2 master, 1 VLSD
  uint8_t data_type = 0;  // 0 unsigned LE, 4 float LE, 10 byte array
  uint32_t byte_offset = 0;
  uint32_t bit_count = 8;
  uint32_t flags = 0;            // 0x02: the channel has an invalidation bit
  uint32_t invalid_bit = 0;      // its position in the invalidation bytes
  std::vector<uint8_t> signal_data;  // VLSD: the SD block's data section
  uint8_t bit_offset = 0;
  // VLSD: index (in the log) of the VLSD channel group holding the values
  // instead of signal data; -1 none.
  int vlsd_group = -1;
  // A linear conversion (offset, factor); none when factor is 0.
  double linear_offset = 0;
  double linear_factor = 0;
  // A structure's members (its composition), written before it and chained
  // from its composition link.
  std::vector<BusChannel> members;
};

inline BusChannel Channel(const std::string& name, uint8_t cn_type, uint8_t data_type, uint32_t byte_offset,
                          uint32_t bit_count) {
  BusChannel channel;
  channel.name = name;
  channel.cn_type = cn_type;
  channel.data_type = data_type;
  channel.byte_offset = byte_offset;
  channel.bit_count = bit_count;
  return channel;
}
inline BusChannel Master() { return Channel("Timestamp", 2, 4, 0, 64); }
// A master channel without bytes in the record: the value is the sample
// index through the linear conversion.
inline BusChannel VirtualMaster(double offset, double factor) {
  BusChannel channel = Channel("Timestamp", 3, 0, 0, 0);
  channel.linear_offset = offset;
  channel.linear_factor = factor;
  return channel;
}
// A data channel without bytes in the record (the sample index).
inline BusChannel VirtualData(const std::string& name) { return Channel(name, 6, 0, 0, 0); }
// A VLSD channel whose values are the records of the VLSD channel group
// `group` (its index in the log) of the same data group.
inline BusChannel VlsdIn(const std::string& name, uint8_t data_type, uint32_t byte_offset, int group) {
  BusChannel channel = Channel(name, 1, data_type, byte_offset, 64);
  channel.vlsd_group = group;
  return channel;
}
inline BusChannel Unsigned(const std::string& name, uint32_t byte_offset, uint32_t bits) {
  return Channel(name, 0, 0, byte_offset, bits);
}
inline BusChannel Bits(const std::string& name, uint32_t byte_offset, uint8_t bit_offset, uint32_t bits) {
  BusChannel channel = Channel(name, 0, 0, byte_offset, bits);
  channel.bit_offset = bit_offset;
  return channel;
}
// A VLSD byte-array channel: its 64-bit field holds the value's offset in
// the group's signal data.
inline BusChannel VlsdBytes(const std::string& name, uint32_t byte_offset) {
  return Channel(name, 1, 10, byte_offset, 64);
}
inline BusChannel Bytes(const std::string& name, uint32_t byte_offset, uint32_t count) {
  return Channel(name, 0, 10, byte_offset, 8 * count);
}
// A byte array in signal data: the record holds a 64-bit offset into it.
inline BusChannel Vlsd(const std::string& name, uint32_t byte_offset, std::vector<uint8_t> signal_data) {
  BusChannel channel = Channel(name, 1, 10, byte_offset, 64);
  channel.signal_data = std::move(signal_data);
  return channel;
}
// Signal data entries: a 32-bit length, then the bytes, one after another.
inline std::vector<uint8_t> SignalData(const std::vector<std::vector<uint8_t>>& values) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& value : values) {
    const auto length = static_cast<uint32_t>(value.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

// One record, filled by byte offset.
class BusRecord {
 public:
  explicit BusRecord(size_t size) : bytes_(size, 0) {}
  BusRecord& F64(size_t offset, double value) {
    std::memcpy(&bytes_.at(offset), &value, 8);
    return *this;
  }
  BusRecord& U(size_t offset, size_t width, uint64_t value) {
    for (size_t i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
  BusRecord& Raw(size_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes_.at(offset + i) = bytes[i];
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// How a piece of a group's records is stored in its DL list.
enum class Piece { kDt, kDz, kDzTransposed };

struct BusGroup {
  std::vector<BusChannel> channels;
  uint32_t record_size = 0;  // data bytes, without the invalidation bytes
  uint16_t flags = 0;
  std::vector<BusRecord> records;
  int64_t cycle_count = -1;  // -1: the number of records
  uint32_t invalid_bytes = 0;
  // Records per piece and each piece's kind; empty: one DT block.
  std::vector<size_t> piece_records;
  std::vector<Piece> pieces;
  // Signal data of the group's VLSD channels: length-prefixed entries.
  std::vector<uint8_t> signal_data;
  bool signal_data_dz = false;
  // Above 0: the signal data in a DL list, its first this many bytes in an
  // SD block and the rest in a DZ block.
  size_t signal_data_split = 0;
  // Above -1: the group's VLSD channels name the signal data of the group
  // at this index of the log (one made before it) instead of data of their
  // own.
  int signal_data_of = -1;
  // The group shares the data group of the group before it; their records
  // go into one DT block in the order they were made, each after its
  // record id of `record_id_size` bytes (that of the data group's first
  // group).
  bool joins_previous = false;
  uint64_t record_id = 0;
  int64_t data_record_id = -1;  // the id its records carry; -1: record_id
  bool no_data = false;          // its data group links no data block
  uint8_t record_id_size = 0;
  // Index (in the log) of the group holding this group's master channel:
  // the group is flagged with a remote master and its block carries the
  // seventh link, to that group. -1 none (a group flagged all the same has
  // a seventh link of 0).
  int remote_master = -1;
  // Above 0: the seventh link's position instead, wherever it leads.
  int64_t remote_master_at = 0;
  std::shared_ptr<uint64_t> sequence = std::make_shared<uint64_t>(0);
  std::vector<uint64_t> record_sequence;

  BusRecord& Record() {
    records.emplace_back(record_size + invalid_bytes);
    record_sequence.push_back((*sequence)++);
    return records.back();
  }
  // A record of a VLSD channel group: a 32-bit length, then the bytes.
  void VlsdRecord(const std::vector<uint8_t>& value) {
    records.emplace_back(4 + value.size());
    records.back().U(0, 4, value.size()).Raw(4, value);
    record_sequence.push_back((*sequence)++);
  }
  // Appends a VLSD value; answers its offset for the record.
  uint64_t Vlsd(const std::vector<uint8_t>& value) {
    const uint64_t offset = signal_data.size();
    for (int i = 0; i < 4; ++i) signal_data.push_back(static_cast<uint8_t>(value.size() >> (8 * i)));
    signal_data.insert(signal_data.end(), value.begin(), value.end());
    return offset;
  }
};

struct BusLog {
  testutil::IdFields id;
  uint64_t start_ns = 1685620800000000000ull;
  std::string header_xml =
      "<HDcomment><TX>test</TX><common_properties><tree name=\"Device\">"
      "<e name=\"serial number\">00C0DE00</e><e name=\"session\">5</e><e name=\"split\">2</e>"
      "</tree></common_properties></HDcomment>";
  std::vector<std::string> history_xml = {
      "<FHcomment><TX>logger</TX><tool_id>QZ</tool_id><tool_vendor></tool_vendor>"
      "<tool_version>1.0</tool_version></FHcomment>"};
  std::deque<BusGroup> groups;  // a deque: references to groups stay valid as groups are added
  // Each group's DT block after every other block, so that the last one ends
  // the file (as an unfinished file's open DT block does); its length field
  // then claims data_length_claimed bytes when that is not negative.
  bool data_at_end = false;
  int64_t data_length_claimed = -1;

  std::shared_ptr<uint64_t> sequence_ = std::make_shared<uint64_t>(0);

  BusLog() {
    id.program = "QZ";
    id.version = "4.11";
    id.version_number = 411;
  }

  BusGroup& Group(std::vector<BusChannel> channels, uint32_t record_size) {
    groups.emplace_back();
    groups.back().channels = std::move(channels);
    groups.back().record_size = record_size;
    groups.back().sequence = sequence_;
    return groups.back();
  }

  std::vector<uint8_t> Bytes() const {
    testutil::MdfFile file(id);
    testutil::ByteWriter hd_data;
    hd_data.U64(start_ns).I16(0).I16(0).U8(2).U8(0).U8(0).U8(0).F64(0).F64(0);
    const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0}, hd_data.bytes());
    file.SetLink4(hd, 5, Md(file, header_xml));

    int64_t previous_fh = -1;
    for (const std::string& xml : history_xml) {
      testutil::ByteWriter fh_data;
      fh_data.U64(start_ns).I16(0).I16(0).U8(2).Zeros(3);
      const int64_t fh = file.Add4("##FH", {0, Md(file, xml)}, fh_data.bytes());
      if (previous_fh < 0)
        file.SetLink4(hd, 1, fh);
      else
        file.SetLink4(previous_fh, 0, fh);
      previous_fh = fh;
    }

    int64_t previous_dg = -1;
    int64_t previous_cg = -1;
    std::vector<int64_t> cg_of(groups.size(), 0);
    std::vector<int64_t> signal_of(groups.size(), 0);
    std::vector<std::pair<int64_t, int>> vlsd_links;  // CN, group index
    std::vector<std::pair<int64_t, size_t>> remote_links;  // CG, group index
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> data_at_end_of;  // DG, records
    for (size_t index = 0; index < groups.size(); ++index) {
      const BusGroup& head = groups[index];
      if (head.joins_previous) continue;
      size_t last = index;
      while (last + 1 < groups.size() && groups[last + 1].joins_previous) ++last;
      std::vector<uint8_t> records;
      if (last == index && head.record_id_size == 0) {
        for (const BusRecord& r : head.records) records.insert(records.end(), r.bytes().begin(), r.bytes().end());
      } else {
        // Records of the data group's groups in the order they were made.
        std::vector<std::pair<uint64_t, std::pair<size_t, size_t>>> order;
        for (size_t g = index; g <= last; ++g)
          for (size_t r = 0; r < groups[g].records.size(); ++r) order.push_back({groups[g].record_sequence[r], {g, r}});
        std::sort(order.begin(), order.end());
        for (const auto& entry : order) {
          const BusGroup& owner = groups[entry.second.first];
          const uint64_t id = owner.data_record_id >= 0 ? static_cast<uint64_t>(owner.data_record_id) : owner.record_id;
          for (uint8_t b = 0; b < head.record_id_size; ++b) records.push_back(static_cast<uint8_t>(id >> (8 * b)));
          const std::vector<uint8_t>& bytes = owner.records[entry.second.second].bytes();
          records.insert(records.end(), bytes.begin(), bytes.end());
        }
      }
      const int64_t dt = data_at_end || head.no_data ? 0
                         : head.piece_records.empty() ? file.Add4("##DT", {}, records)
                                                       : Pieces(file, head, records);
      previous_cg = -1;
      int64_t first_cg = 0;
      for (size_t member = index; member <= last; ++member) {
        const BusGroup& group = groups[member];
        int64_t signal = 0;
        if (!group.signal_data.empty() && group.signal_data_split > 0) {
          const size_t split = std::min(group.signal_data_split, group.signal_data.size());
          const std::vector<uint8_t> head(group.signal_data.begin(), group.signal_data.begin() + static_cast<std::ptrdiff_t>(split));
          const std::vector<uint8_t> tail(group.signal_data.begin() + static_cast<std::ptrdiff_t>(split), group.signal_data.end());
          const int64_t sd = file.Add4("##SD", {}, head);
          const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(tail, 0, "SD"));
          signal = file.Add4("##DL", {0, sd, dz}, testutil::DlData(2, {0, split}));
        } else if (!group.signal_data.empty()) {
          signal = group.signal_data_dz ? file.Add4("##DZ", {}, testutil::DzOf(group.signal_data, 0, "SD"))
                                        : file.Add4("##SD", {}, group.signal_data);
        } else if (group.signal_data_of >= 0) {
          signal = signal_of.at(static_cast<size_t>(group.signal_data_of));
        }
        signal_of[member] = signal;
        // A chain of channels, a structure's members before it (depth
        // first: a member may be a structure too); answers the first.
        std::function<int64_t(const std::vector<BusChannel>&)> chain = [&](const std::vector<BusChannel>& channels) {
          int64_t previous_cn = -1;
          int64_t first_cn = 0;
          for (const BusChannel& channel : channels) {
            const int64_t composition = channel.members.empty() ? 0 : chain(channel.members);
            const int64_t name = Tx(file, channel.name);
            const bool own_signal_data = channel.cn_type == 1 && (signal == 0 || !channel.signal_data.empty());
            const int64_t sd = own_signal_data ? file.Add4("##SD", {}, channel.signal_data) : 0;
            testutil::ByteWriter cn;
            const bool master = channel.cn_type == 2 || channel.cn_type == 3;
            cn.U8(channel.cn_type).U8(master ? 1 : 0).U8(channel.data_type).U8(channel.bit_offset);
            cn.U32(channel.byte_offset).U32(channel.bit_count).U32(channel.flags).U32(channel.invalid_bit);
            cn.U8(0).U8(0).U16(0);
            cn.F64(0).F64(0).F64(0).F64(0).F64(0).F64(0);
            // A channel's own signal data, else the group's.
            const int64_t data = channel.cn_type != 1 || channel.vlsd_group >= 0 ? 0 : sd != 0 ? sd : signal;
            int64_t conversion = 0;
            if (channel.linear_factor != 0) {
              testutil::ByteWriter cc;
              cc.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(channel.linear_offset).F64(channel.linear_factor);
              conversion = file.Add4("##CC", {0, 0, 0, 0}, cc.bytes());
            }
            const int64_t at = file.Add4("##CN", {0, composition, name, 0, conversion, data, 0, 0}, cn.bytes());
            if (channel.vlsd_group >= 0) vlsd_links.emplace_back(at, channel.vlsd_group);
            if (previous_cn < 0)
              first_cn = at;
            else
              file.SetLink4(previous_cn, 0, at);
            previous_cn = at;
          }
          return first_cn;
        };
        const int64_t first_cn = chain(group.channels);
        testutil::ByteWriter cg;
        const uint64_t cycles = group.cycle_count >= 0 ? static_cast<uint64_t>(group.cycle_count) : group.records.size();
        const bool remote = (group.flags & 0x0008) != 0 || group.remote_master >= 0 || group.remote_master_at > 0;
        const uint16_t flags = remote ? group.flags | 0x0008 : group.flags;
        cg.U64(group.record_id).U64(cycles).U16(flags).U16(0).Zeros(4).U32(group.record_size).U32(group.invalid_bytes);
        std::vector<int64_t> cg_links = {0, first_cn, 0, 0, 0, 0};
        if (remote) cg_links.push_back(group.remote_master_at > 0 ? group.remote_master_at : 0);
        const int64_t cg_at = file.Add4("##CG", cg_links, cg.bytes());
        if (group.remote_master >= 0 && group.remote_master_at <= 0)
          remote_links.emplace_back(cg_at, static_cast<size_t>(group.remote_master));
        cg_of[member] = cg_at;
        if (previous_cg < 0)
          first_cg = cg_at;
        else
          file.SetLink4(previous_cg, 0, cg_at);
        previous_cg = cg_at;
      }
      testutil::ByteWriter dg;
      dg.U8(head.record_id_size).Zeros(7);
      const int64_t dg_at = file.Add4("##DG", {0, first_cg, dt, 0}, dg.bytes());
      if (previous_dg < 0)
        file.SetLink4(hd, 0, dg_at);
      else
        file.SetLink4(previous_dg, 0, dg_at);
      previous_dg = dg_at;
      if (data_at_end && !head.no_data) data_at_end_of.emplace_back(dg_at, std::move(records));
    }
    for (auto& [dg_at, records] : data_at_end_of) {
      const int64_t dt = file.Add4("##DT", {}, records);
      file.SetLink4(dg_at, 2, dt);
      if (data_length_claimed >= 0) file.Place(dt + 8, testutil::ByteWriter().U64(24 + data_length_claimed).bytes());
    }
    for (const auto& [cn, vlsd_group] : vlsd_links) file.SetLink4(cn, 5, cg_of.at(static_cast<size_t>(vlsd_group)));
    for (const auto& [cg, master] : remote_links) file.SetLink4(cg, 6, cg_of.at(master));
    return file.bytes();
  }

 private:
  // The records as a DL list of DT and DZ blocks.
  static int64_t Pieces(testutil::MdfFile& file, const BusGroup& group, const std::vector<uint8_t>& records) {
    std::vector<int64_t> links{0};
    std::vector<uint64_t> offsets;
    size_t at = 0;
    for (size_t i = 0; i < group.piece_records.size(); ++i) {
      const size_t bytes = std::min(records.size() - at, group.piece_records[i] * group.record_size);
      const std::vector<uint8_t> piece(records.begin() + static_cast<std::ptrdiff_t>(at),
                                       records.begin() + static_cast<std::ptrdiff_t>(at + bytes));
      const Piece kind = i < group.pieces.size() ? group.pieces[i] : Piece::kDt;
      offsets.push_back(at);
      if (kind == Piece::kDt) {
        links.push_back(file.Add4("##DT", {}, piece));
      } else {
        links.push_back(file.Add4("##DZ", {}, testutil::DzOf(piece, kind == Piece::kDzTransposed ? group.record_size : 0)));
      }
      at += bytes;
    }
    return file.Add4("##DL", links, testutil::DlData(static_cast<uint32_t>(offsets.size()), offsets));
  }

  static int64_t Tx(testutil::MdfFile& file, const std::string& text) {
    return file.Add4("##TX", {}, testutil::TextBytes(text, (text.size() + 8) / 8 * 8));
  }
  static int64_t Md(testutil::MdfFile& file, const std::string& xml) {
    return file.Add4("##MD", {}, testutil::TextBytes(xml, (xml.size() + 8) / 8 * 8));
  }
};

}  // namespace apptest
