// Small bus logs, each showing one way the streamed messages once parted
// from the observers' (values without bytes in the record, signal data read
// as numbers or text, a byte-array time, damage in groups that are not
// written, VLSD groups counting more records than they hold, record ids
// that do not tell groups apart, a written group flagged VLSD, times that
// are not numbers). Shared by the tests and the fuzz seeds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "bus_log_builder.h"

namespace apptest {

inline BusGroup& LinGroup(BusLog& log) {
  return log.Group({Master(), Bytes("LIN_Frame", 8, 12), Unsigned("LIN_Frame.BusChannel", 8, 8),
                    Bits("LIN_Frame.ID", 9, 0, 6), Bits("LIN_Frame.Dir", 10, 0, 1),
                    Bits("LIN_Frame.ReceivedDataByteCount", 11, 0, 4), Bytes("LIN_Frame.DataBytes", 12, 8)},
                   20);
}

inline void LinFrame(BusGroup& g, double t, uint8_t id, uint8_t count) {
  g.Record().F64(0, t).U(8, 1, 3).U(9, 1, id | 0xC0).U(10, 1, 1).U(11, 1, count).Raw(12, {1, 2, 3, 4, 5, 6, 7, 8});
}

struct CraftedLog {
  const char* what;
  const char* name;  // a file name for it
  void (*build)(BusLog&);
  bool damaged_dz = false;  // the first DZ block's data is damaged
  // Above 0: the id of this CG block (counted from 1 in file order) reads
  // ##XG, so that its channels do not lead back to a channel group.
  int stray_group = 0;
  // Above 0: the id of this CN block reads ##CG, so that the channel does
  // not lead back to its channel group.
  int stray_channel = 0;
  // Above 0: the id of this DG block reads ##DX; the groups it lists are
  // still its own.
  int stray_data_group = 0;
};

// A CAN group whose channels are given, with DLC 8 payloads at byte 16.
inline BusGroup& PlainCan(BusLog& log, BusChannel time, BusChannel id, BusChannel dlc) {
  return log.Group({std::move(time), std::move(id), std::move(dlc), Bytes("CAN_DataFrame.DataBytes", 16, 8)}, 24);
}

inline void PlainFrame(BusGroup& g, double t, uint64_t id_field, uint64_t dlc_field, uint8_t fill) {
  g.Record().F64(0, t).U(8, 4, id_field).U(12, 4, dlc_field).Raw(16, std::vector<uint8_t>(8, fill));
}

// A CAN group at record id 1 (as PlainCan) sharing its data group with a
// group the converter does not write, at record id 2, made of `channels`;
// answers both.
inline std::pair<BusGroup*, BusGroup*> CanBesideCountedGroup(BusLog& log, std::vector<BusChannel> channels,
                                                            uint32_t record_size) {
  BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
  can.record_id_size = 1;
  can.record_id = 1;
  BusGroup& counted = log.Group(std::move(channels), record_size);
  counted.joins_previous = true;
  counted.record_id = 2;
  return {&can, &counted};
}

// Two data groups of CAN frames whose times interleave, each in DT blocks
// of 500 records, so that a read meets both groups' records all along the
// file. With `missing_payload`, data group 1's payloads lie in signal data
// and that of sample frames / 2 is not in the file.
inline void InterleavedDataGroups(BusLog& log, int frames, bool missing_payload) {
  BusGroup& first = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
  if (missing_payload) first.channels.back() = VlsdBytes("CAN_DataFrame.DataBytes", 16);
  BusGroup& second = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
  for (int i = 0; i < frames; ++i) {
    const uint8_t fill = static_cast<uint8_t>(i);
    if (missing_payload) {
      const uint64_t offset = i == frames / 2 ? uint64_t{1} << 40 : first.Vlsd(std::vector<uint8_t>(8, fill));
      first.Record().F64(0, 0.001 * i).U(8, 4, 0x100).U(12, 4, 8).U(16, 8, offset);
    } else {
      PlainFrame(first, 0.001 * i, 0x100, 8, fill);
    }
    PlainFrame(second, 0.001 * i + 0.0005, 0x200, 8, fill);
  }
  for (BusGroup* group : {&first, &second}) {
    group->piece_records.assign(static_cast<size_t>(frames / 500), 500);
    group->pieces.assign(static_cast<size_t>(frames / 500), Piece::kDt);
  }
}

// A CAN group at record id 1 whose payload (or time, or id) is read from
// the VLSD channel group at record id 2 of the same data group.
inline BusGroup& CanWithVlsdGroup(BusLog& log, BusChannel vlsd_channel) {
  const int vlsd_index = static_cast<int>(log.groups.size()) + 1;
  vlsd_channel.vlsd_group = vlsd_index;
  std::vector<BusChannel> channels = {Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                      Unsigned("CAN_DataFrame.DLC", 12, 8), std::move(vlsd_channel)};
  BusGroup& can = log.Group(channels, 24);
  can.record_id_size = 1;
  can.record_id = 1;
  BusGroup& vlsd = log.Group({}, 0);
  vlsd.joins_previous = true;
  vlsd.flags = 0x0001;
  vlsd.record_id = 2;
  return can;
}

// `groups` CAN groups at record ids 1, 2, ... of one data group, each
// reading its payload from a VLSD channel group of the same data group (at
// the record ids after theirs): one of its own, or with `shared` one that
// all name. Answers the CAN groups, then the VLSD groups.
inline std::vector<BusGroup*> CansWithVlsdGroups(BusLog& log, int groups, bool shared) {
  const int first_vlsd = static_cast<int>(log.groups.size()) + groups;
  std::vector<BusGroup*> out;
  for (int g = 0; g < groups; ++g) {
    BusGroup& can = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                               VlsdIn("CAN_DataFrame.DataBytes", 10, 16, first_vlsd + (shared ? 0 : g))},
                              24);
    can.joins_previous = g > 0;
    can.record_id_size = 1;
    can.record_id = static_cast<uint64_t>(g + 1);
    out.push_back(&can);
  }
  for (int v = 0; v < (shared ? 1 : groups); ++v) {
    BusGroup& vlsd = log.Group({}, 0);
    vlsd.joins_previous = true;
    vlsd.flags = 0x0001;
    vlsd.record_id = static_cast<uint64_t>(groups + 1 + v);
    out.push_back(&vlsd);
  }
  return out;
}

// A CAN group the converter writes (record id 1) beside a group of GPS
// channels that it only counts (record id 2), one data group, and a VLSD
// channel group (record id 3) that the counted group names, and with
// `can_names_values` the CAN group too. Every value (64 bytes, value i for
// sample i of each) follows every plain record, so that the counted group
// reads on past all the others' records for its first value.
inline void WrittenAndCountedSharingValuesAfter(BusLog& log, int records, bool can_names_values) {
  const int values_at = static_cast<int>(log.groups.size()) + 2;
  BusGroup& can = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                             can_names_values ? VlsdIn("CAN_DataFrame.DataBytes", 10, 16, values_at)
                                              : Bytes("CAN_DataFrame.DataBytes", 16, 8)},
                            24);
  can.record_id_size = 1;
  can.record_id = 1;
  BusGroup& counted = log.Group({Master(), Unsigned("GPS.Speed", 8, 16), VlsdIn("GPS.Track", 10, 16, values_at)}, 24);
  counted.joins_previous = true;
  counted.record_id = 2;
  BusGroup& values = log.Group({}, 0);
  values.joins_previous = true;
  values.flags = 0x0001;
  values.record_id = 3;
  for (int i = 0; i < records; ++i) {
    BusRecord& frame = can.Record().F64(0, 0.001 * i).U(8, 4, 0x100 + i % 64).U(12, 1, 8);
    if (!can_names_values) frame.Raw(16, std::vector<uint8_t>(8, static_cast<uint8_t>(i)));
    counted.Record().F64(0, 0.001 * i + 0.0005).U(8, 4, 0x200 + i % 64).U(12, 1, 8);
  }
  for (int i = 0; i < records; ++i) {
    std::vector<uint8_t> value(64);
    for (size_t b = 0; b < value.size(); ++b) value[b] = static_cast<uint8_t>(i + b);
    values.VlsdRecord(value);
  }
}

// Where the masters of a version 4.20 log's CAN and LIN groups lie.
enum class MasterAt {
  kOtherDataGroup,  // a group of its own in another data group, before the bus group
  kSameDataGroup,   // a group of the bus group's data group, told apart by record id
  kDz,              // in another data group, both groups' records in DZ and DT pieces
  kAfter,           // in a data group after the bus groups'
  kVirtual,         // a virtual master: the record's index through a linear conversion
  kBusGroup,        // the LIN group's master is the CAN group's own
};

constexpr int kRemoteFrames = 5;
inline double CanTime(int i) { return 0.2 + 0.45 * i; }
inline double LinTime(int i, MasterAt at) { return at == MasterAt::kBusGroup ? CanTime(i) : 0.1 + 0.4 * i; }

// A 4.20 log of 5 CAN and 5 LIN frames. With `remote`, the bus groups have
// no master channel: each names a remote master laid out as `at` says, and
// the bytes where their own master would lie hold other times. Without, the
// same frames with masters of their own: the log the remote one must read as.
inline void RemoteMasterLog(BusLog& log, MasterAt at, bool remote) {
  log.id.version = "4.20";
  log.id.version_number = 420;
  const bool virtual_master = at == MasterAt::kVirtual;
  if (!remote) {
    BusGroup& can = PlainCan(log, virtual_master ? VirtualMaster(0.2, 0.45) : Master(),
                             Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
    BusGroup& lin = LinGroup(log);
    if (virtual_master) lin.channels[0] = VirtualMaster(0.1, 0.4);
    for (int i = 0; i < kRemoteFrames; ++i) {
      PlainFrame(can, CanTime(i), 0x100 + i, 8, static_cast<uint8_t>(i));
      LinFrame(lin, LinTime(i, at), static_cast<uint8_t>(i), 4);
    }
    return;
  }
  const auto time_group = [&](double offset, double factor) -> BusGroup& {
    if (virtual_master) return log.Group({VirtualMaster(offset, factor), Unsigned("Counter", 0, 8)}, 1);
    return log.Group({Master()}, 8);
  };
  const auto can_group = [&]() -> BusGroup& {
    return log.Group({Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                      Bytes("CAN_DataFrame.DataBytes", 16, 8)},
                     24);
  };
  const auto lin_group = [&]() -> BusGroup& {
    BusGroup& lin = LinGroup(log);
    lin.channels.erase(lin.channels.begin());
    return lin;
  };
  const int first = static_cast<int>(log.groups.size());
  BusGroup* can_time = nullptr;
  BusGroup* lin_time = nullptr;
  BusGroup* can = nullptr;
  BusGroup* lin = nullptr;
  switch (at) {
    case MasterAt::kAfter:
      can = &can_group();
      lin = &lin_group();
      can_time = &time_group(0.2, 0.45);
      lin_time = &time_group(0.1, 0.4);
      can->remote_master = first + 2;
      lin->remote_master = first + 3;
      break;
    case MasterAt::kBusGroup:
      can = &PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
      lin = &lin_group();
      lin->remote_master = first;
      break;
    default:
      can_time = &time_group(0.2, 0.45);
      can = &can_group();
      lin_time = &time_group(0.1, 0.4);
      lin = &lin_group();
      can->remote_master = first;
      lin->remote_master = first + 2;
      break;
  }
  if (at == MasterAt::kSameDataGroup) {
    can_time->record_id_size = 1;
    int id = 1;
    for (BusGroup* g : {can_time, can, lin_time, lin}) {
      g->record_id = static_cast<uint64_t>(id++);
      g->joins_previous = g != can_time;
    }
  }
  for (int i = 0; i < kRemoteFrames; ++i) {
    if (can_time != nullptr) {
      if (virtual_master)
        can_time->Record().U(0, 1, 0x40 + i);
      else
        can_time->Record().F64(0, CanTime(i));
    }
    // Bytes 0 to 7 are no channel's: a time there is not the frame's.
    PlainFrame(*can, at == MasterAt::kBusGroup ? CanTime(i) : 99.0 + i, 0x100 + i, 8, static_cast<uint8_t>(i));
    if (lin_time != nullptr) {
      if (virtual_master)
        lin_time->Record().U(0, 1, 0x50 + i);
      else
        lin_time->Record().F64(0, LinTime(i, at));
    }
    LinFrame(*lin, 77.0 + i, static_cast<uint8_t>(i), 4);
  }
  if (at == MasterAt::kDz) {
    for (BusGroup* g : {can_time, can, lin_time, lin}) {
      g->piece_records = {2, 3};
      g->pieces = {g == can || g == lin_time ? Piece::kDzTransposed : Piece::kDz, Piece::kDt};
    }
  }
}

// A 4.20 CAN log whose group names a remote master that gives no times:
// the link leads to the header block (`shape` 0), is 0 (1), or leads to a
// group without master channel (2) or to one of another record count (3).
inline void BrokenRemoteMasterLog(BusLog& log, int shape) {
  log.id.version = "4.20";
  log.id.version_number = 420;
  BusGroup* time = nullptr;
  if (shape == 2) time = &log.Group({Unsigned("GPS.Speed", 0, 16)}, 2);
  if (shape == 3) time = &log.Group({Master()}, 8);
  BusGroup& can = log.Group({Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                             Bytes("CAN_DataFrame.DataBytes", 16, 8)},
                            24);
  if (shape == 0) can.remote_master_at = 64;
  if (shape == 1) can.flags = 0x0008;
  if (time != nullptr) can.remote_master = 0;
  for (int i = 0; i < 3; ++i) {
    PlainFrame(can, 5.0 + i, 0x200 + i, 8, 1);
    if (shape == 2) time->Record().U(0, 2, 10 * i);
    if (shape == 3) time->Record().F64(0, i);
  }
  if (shape == 3) time->Record().F64(0, 3.0);
}

// `lanes` CAN groups, each in a data group of its own, whose VLSD payloads
// all lie in one DZ signal-data block (the first group's) that the payload
// channel of each names; the lanes' frames in turn, so that each lane reads
// the block from its start to its end. After each round of frames the block
// holds an entry of `filler` bytes of noise that no record points to.
inline void SharedSignalDataLog(BusLog& log, int lanes = 3, int frames = 40, size_t filler = 0) {
  const size_t first = log.groups.size();
  for (int g = 0; g < lanes; ++g) {
    BusGroup& can = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                               VlsdBytes("CAN_DataFrame.DataBytes", 16)},
                              24);
    can.signal_data_dz = g == 0;
    can.signal_data_of = g == 0 ? -1 : 0;
  }
  BusGroup& owner = log.groups[first];
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    for (int g = 0; g < lanes; ++g) {
      std::vector<uint8_t> payload(static_cast<size_t>(1 + (i + g) % 8));
      for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i * 37 + g * 11 + k * 5);
      BusGroup& can = log.groups[first + static_cast<size_t>(g)];
      can.Record().F64(0, 0.01 * i + 0.0001 * g).U(8, 4, 0x100 + g).U(12, 4, payload.size()).U(16, 8, owner.Vlsd(payload));
    }
    if (filler == 0) continue;
    std::vector<uint8_t> bytes(filler);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    owner.Vlsd(bytes);
  }
}

// `groups` data groups of one CAN group of `frames` frames each, their
// times in turn, whose payloads (1 to 8 bytes) lie in the group's signal
// data: in the order of their frames, or with `shuffled` in an order of
// their own (each record names its value's offset), so that both logs hold
// the same frames. With `split`, the signal data is a DL list of an SD
// block of its first `split` bytes and a DZ block of the rest. With
// `filler`, a value of that many bytes that no record names follows each
// payload (signal data far larger than its records, as of long frames).
inline void SignalDataLog(BusLog& log, int groups, int frames, bool shuffled, size_t split = 0, size_t filler = 0) {
  const size_t first = log.groups.size();
  uint32_t noise = 4711;
  const auto next = [&noise] { return noise = noise * 1103515245u + 12345u; };
  std::vector<std::vector<uint64_t>> offsets(static_cast<size_t>(groups));
  for (int g = 0; g < groups; ++g) {
    BusGroup& can =
        log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                   Unsigned("CAN_DataFrame.DLC", 12, 8), VlsdBytes("CAN_DataFrame.DataBytes", 16)},
                  24);
    can.signal_data_split = split;
    std::vector<int> order(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) order[static_cast<size_t>(i)] = i;
    for (size_t i = order.size(); shuffled && i > 1; --i) std::swap(order[i - 1], order[next() % i]);
    std::vector<uint64_t>& at = offsets[static_cast<size_t>(g)];
    at.resize(order.size());
    for (const int i : order) {
      std::vector<uint8_t> payload(static_cast<size_t>(1 + (i + g) % 8));
      for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i * 31 + g * 7 + k);
      at[static_cast<size_t>(i)] = can.Vlsd(payload);
      if (filler > 0) can.Vlsd(std::vector<uint8_t>(filler, static_cast<uint8_t>(i)));
    }
  }
  for (int i = 0; i < frames; ++i) {
    for (int g = 0; g < groups; ++g) {
      BusGroup& can = log.groups[first + static_cast<size_t>(g)];
      can.Record()
          .F64(0, 0.001 * i + 1e-6 * g)
          .U(8, 4, 0x100 + g)
          .U(12, 4, static_cast<uint64_t>(1 + (i + g) % 8))
          .U(16, 8, offsets[static_cast<size_t>(g)][static_cast<size_t>(i)]);
    }
  }
}

inline const std::vector<CraftedLog>& CraftedLogs() {
  static const std::vector<CraftedLog> logs = {
      {"fault 1: a virtual master with a linear conversion", "crafted_virtual_master.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, VirtualMaster(0.5, 0.001), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 4; ++i) PlainFrame(g, 0, 0x100 + i, 8, static_cast<uint8_t>(i));
       }},
      {"fault 1: a virtual ID channel", "crafted_virtual_id.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, Master(), VirtualData("CAN_DataFrame.ID"),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 4; ++i) PlainFrame(g, 0.25 * i, 0, 8, static_cast<uint8_t>(i));
       }},
      {"fault 1: a DLC in signal data", "crafted_vlsd_dlc.mf4",
       [](BusLog& log) {
         BusChannel dlc = Channel("CAN_DataFrame.DLC", 1, 0, 12, 64);
         dlc.signal_data = SignalData({{8}, {4}, {15}});
         BusGroup& g = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), dlc,
                                  Bytes("CAN_DataFrame.DataBytes", 20, 8)},
                                 28);
         for (int i = 0; i < 3; ++i)
           g.Record().F64(0, i).U(8, 4, 0x10 + i).U(12, 8, 5 * i).Raw(20, std::vector<uint8_t>(8, static_cast<uint8_t>(i)));
       }},
      {"fault 1: the time read from a VLSD channel group", "crafted_vlsd_group_time.mf4",
       [](BusLog& log) {
         BusGroup& can = CanWithVlsdGroup(log, VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
         can.channels[0] = VlsdIn("Timestamp", 4, 0, static_cast<int>(log.groups.size()) - 1);
         can.channels.back().vlsd_group = -1;
         can.channels.back() = Bytes("CAN_DataFrame.DataBytes", 16, 8);
         BusGroup& vlsd = log.groups.back();
         for (int i = 0; i < 3; ++i) {
           can.Record().U(8, 4, 0x20 + i).U(12, 1, 8).Raw(16, std::vector<uint8_t>(8, 0x33));
           double t = 1.5 + i;
           std::vector<uint8_t> bytes(8);
           std::memcpy(bytes.data(), &t, 8);
           vlsd.VlsdRecord(bytes);
         }
       }},
      {"fault 1: a time and an ID given as text in signal data", "crafted_vlsd_text_time_id.mf4",
       [](BusLog& log) {
         BusChannel time = Channel("Timestamp", 1, 7, 0, 64);
         time.signal_data = SignalData({{'1', '.', '2', '5'}, {'2'}});
         BusChannel id = Channel("CAN_DataFrame.ID", 1, 7, 8, 64);
         id.signal_data = SignalData({{'2', '9', '1'}, {'7'}});
         BusGroup& g = log.Group({time, id, Unsigned("CAN_DataFrame.DLC", 16, 8),
                                  Bytes("CAN_DataFrame.DataBytes", 17, 8)},
                                 25);
         g.Record().U(0, 8, 0).U(8, 8, 0).U(16, 1, 8);
         g.Record().U(0, 8, 8).U(8, 8, 7).U(16, 1, 8);
       }},
      {"fault 2: a byte-array time out of order", "crafted_byte_array_time.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, Channel("Timestamp", 2, 10, 0, 64),
                                Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         // A byte array read as a number is its first byte.
         const uint8_t times[] = {3, 1, 2};
         for (int i = 0; i < 3; ++i) {
           PlainFrame(g, 0, 0x30 + i, 8, static_cast<uint8_t>(i));
           g.records.back().U(0, 1, times[i]);
         }
         BusGroup& other = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                    Unsigned("CAN_DataFrame.DLC", 12, 8));
         PlainFrame(other, 0.5, 0x40, 8, 9);
       }},
      {"fault 3: a damaged DZ block in a group that is not written", "crafted_unwritten_damaged_dz.mf4",
       [](BusLog& log) {
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                  Unsigned("CAN_DataFrame.DLC", 12, 8));
         PlainFrame(can, 1.0, 0x50, 8, 1);
         BusGroup& gps = log.Group({Master(), Unsigned("GPS.Speed", 8, 16)}, 10);
         for (int i = 0; i < 200; ++i) gps.Record().F64(0, i).U(8, 2, static_cast<uint64_t>(i * 7));
         gps.piece_records = {100, 100};
         gps.pieces = {Piece::kDt, Piece::kDz};
       },
       true},
      {"fault 3: a group that is not written counting more records than it holds", "crafted_unwritten_short.mf4",
       [](BusLog& log) {
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                  Unsigned("CAN_DataFrame.DLC", 12, 8));
         PlainFrame(can, 1.0, 0x51, 8, 1);
         BusGroup& gps = log.Group({Master(), Unsigned("GPS.Speed", 8, 16)}, 10);
         for (int i = 0; i < 3; ++i) gps.Record().F64(0, i).U(8, 2, 1);
         gps.cycle_count = 5;
       }},
      {"fault 3: damaged signal data of a group that is not written", "crafted_unwritten_damaged_signal_data.mf4",
       [](BusLog& log) {
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         PlainFrame(can, 1.0, 0x52, 8, 1);
         BusGroup& gps = log.Group({Master(), Unsigned("GPS.Speed", 8, 16), VlsdBytes("GPS.Track", 10)}, 18);
         gps.signal_data_dz = true;
         for (int i = 0; i < 50; ++i)
           gps.Record().F64(0, i).U(8, 2, 1).U(10, 8, gps.Vlsd(std::vector<uint8_t>(40, static_cast<uint8_t>(i))));
       },
       true},
      {"damaged signal data where no record points", "crafted_unreferenced_damaged_signal_data.mf4",
       [](BusLog& log) {
         BusGroup& g = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                                  VlsdBytes("CAN_DataFrame.DataBytes", 13)},
                                 21);
         for (int i = 0; i < 4; ++i) g.Record().F64(0, i).U(8, 4, 0x60 + i).U(12, 1, 8).U(13, 8, g.Vlsd({1, 2, 3, 4, 5, 6, 7, 8}));
         // The DZ block after the split holds an entry no record names.
         g.signal_data_split = g.signal_data.size();
         g.Vlsd(std::vector<uint8_t>(64, 0xAB));
       },
       true},
      {"fault 4: a VLSD channel group counting more records than its data holds", "crafted_vlsd_group_short.mf4",
       [](BusLog& log) {
         BusGroup& can = CanWithVlsdGroup(log, VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
         BusGroup& vlsd = log.groups.back();
         for (int i = 0; i < 3; ++i) {
           can.Record().F64(0, i).U(8, 4, 0x60 + i).U(12, 1, 8);
           vlsd.VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(i)));
         }
         vlsd.cycle_count = 5;
       }},
      {"payloads named in a channel group not flagged as a VLSD channel group", "crafted_vlsd_group_unflagged.mf4",
       [](BusLog& log) {
         BusGroup& can = CanWithVlsdGroup(log, VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
         BusGroup& values = log.groups.back();
         values.flags = 0;
         for (int i = 0; i < 3; ++i) {
           can.Record().F64(0, i).U(8, 4, 0x70 + i).U(12, 1, 2);
           values.Record();
         }
       }},
      {"fault 4: VLSD values in their own channel group, all there", "crafted_vlsd_group_whole.mf4",
       [](BusLog& log) {
         BusGroup& can = CanWithVlsdGroup(log, VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
         BusGroup& vlsd = log.groups.back();
         for (int i = 0; i < 5; ++i) {
           can.Record().F64(0, 0.5 * i).U(8, 4, 0x68 + i).U(12, 1, 8);
           if (i % 2 == 1) vlsd.VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(i - 1)));
           vlsd.VlsdRecord(std::vector<uint8_t>(static_cast<size_t>(i + 3), static_cast<uint8_t>(i)));
         }
         vlsd.cycle_count = 5;
         vlsd.records.pop_back();
         vlsd.record_sequence.pop_back();
         vlsd.VlsdRecord({0xEE});
       }},
      {"CAN groups of one data group, each with a VLSD channel group of its own, values before frames",
       "crafted_vlsd_groups_own.mf4",
       [](BusLog& log) {
         const std::vector<BusGroup*> g = CansWithVlsdGroups(log, 3, false);
         for (int i = 0; i < 4; ++i) {
           for (int k = 0; k < 3; ++k) {
             g[3 + k]->VlsdRecord(std::vector<uint8_t>(static_cast<size_t>(2 + k + i), static_cast<uint8_t>(16 * k + i)));
             g[k]->Record().F64(0, 0.5 * i + 0.1 * k).U(8, 4, 0x300 + 16 * k + i).U(12, 1, 8);
           }
         }
       }},
      {"CAN groups of one data group, each with a VLSD channel group of its own, values after all frames",
       "crafted_vlsd_groups_own_behind.mf4",
       [](BusLog& log) {
         const std::vector<BusGroup*> g = CansWithVlsdGroups(log, 3, false);
         for (int i = 0; i < 4; ++i)
           for (int k = 0; k < 3; ++k) g[k]->Record().F64(0, 0.5 * i + 0.1 * (2 - k)).U(8, 4, 0x310 + 16 * k + i).U(12, 1, 8);
         for (int k = 2; k >= 0; --k)
           for (int i = 0; i < 4; ++i) g[3 + k]->VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(16 * k + i)));
       }},
      {"CAN groups of one data group naming one VLSD channel group", "crafted_vlsd_group_shared.mf4",
       [](BusLog& log) {
         const std::vector<BusGroup*> g = CansWithVlsdGroups(log, 3, true);
         // The groups count 2, 4 and 3 records; sample i of each reads
         // value i, some before and some after the frames.
         const int counts[] = {2, 4, 3};
         for (int i = 0; i < 4; ++i) {
           if (i < 2) g[3]->VlsdRecord(std::vector<uint8_t>(static_cast<size_t>(3 + i), static_cast<uint8_t>(0x40 + i)));
           for (int k = 0; k < 3; ++k)
             if (i < counts[k]) g[k]->Record().F64(0, 0.25 * i + 0.05 * k).U(8, 4, 0x320 + 16 * k + i).U(12, 1, 8);
         }
         for (int i = 2; i < 4; ++i) g[3]->VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(0x40 + i)));
       }},
      {"CAN groups of one data group naming one VLSD channel group, one value missing",
       "crafted_vlsd_group_shared_short.mf4",
       [](BusLog& log) {
         const std::vector<BusGroup*> g = CansWithVlsdGroups(log, 2, true);
         for (int i = 0; i < 3; ++i) {
           if (i < 2) g[2]->VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(0x50 + i)));
           for (int k = 0; k < 2; ++k) g[k]->Record().F64(0, 0.25 * i + 0.05 * k).U(8, 4, 0x330 + 16 * k + i).U(12, 1, 8);
         }
         g[2]->cycle_count = 3;
       }},
      {"CAN groups of one data group with VLSD channel groups of their own, one value missing",
       "crafted_vlsd_groups_own_short.mf4",
       [](BusLog& log) {
         const std::vector<BusGroup*> g = CansWithVlsdGroups(log, 2, false);
         for (int i = 0; i < 3; ++i) {
           for (int k = 0; k < 2; ++k) {
             if (k == 0 || i < 2) g[2 + k]->VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(0x60 + i)));
             g[k]->Record().F64(0, 0.25 * i + 0.05 * k).U(8, 4, 0x340 + 16 * k + i).U(12, 1, 8);
           }
         }
         g[3]->cycle_count = 3;
       }},
      {"CAN groups of one data group with VLSD channel groups of their own, the last value cut",
       "crafted_vlsd_groups_own_cut.mf4",
       [](BusLog& log) {
         const std::vector<BusGroup*> g = CansWithVlsdGroups(log, 2, false);
         for (int i = 0; i < 3; ++i) {
           for (int k = 0; k < 2; ++k) {
             g[k]->Record().F64(0, 0.25 * i + 0.05 * k).U(8, 4, 0x350 + 16 * k + i).U(12, 1, 8);
             g[2 + k]->VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(0x70 + i)));
           }
         }
         // The last record of the data: its length runs past the end.
         g[3]->records.back().U(0, 4, 4000);
       }},
      {"a written and a counted group of one data group naming one VLSD channel group, values after all records",
       "crafted_vlsd_group_after_counted.mf4",
       [](BusLog& log) { WrittenAndCountedSharingValuesAfter(log, 40, true); }},
      {"a counted group naming a VLSD channel group beside a written one that names none, values after all records",
       "crafted_vlsd_group_after_counted_only.mf4",
       [](BusLog& log) { WrittenAndCountedSharingValuesAfter(log, 40, false); }},
      {"the only group of its data group under a record id its records do not carry", "crafted_only_group_other_id.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         g.record_id_size = 1;
         g.record_id = 7;
         for (int i = 0; i < 3; ++i) PlainFrame(g, i, 0x30 + i, 8, 2);
         g.data_record_id = 9;
       }},
      {"records without bytes in a data group without data", "crafted_records_without_bytes.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(g, i, 0x40 + i, 8, 4);
         BusGroup& empty = log.Group({}, 0);
         empty.cycle_count = 760;
         empty.no_data = true;
       }},
      {"more records without bytes than the file can hold", "crafted_too_many_records_without_bytes.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(g, i, 0x48 + i, 8, 5);
         BusGroup& empty = log.Group({}, 0);
         empty.cycle_count = int64_t{1} << 50;
         empty.no_data = true;
       }},
      {"fault 5: two groups with one record id", "crafted_same_record_id.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 1;
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         b.joins_previous = true;
         b.record_id = 1;
         for (int i = 0; i < 3; ++i) {
           PlainFrame(a, i, 0x70 + i, 8, 1);
           PlainFrame(b, i + 0.5, 0x80 + i, 8, 2);
         }
       }},
      {"fault 5: two groups in a data group without record ids", "crafted_no_record_ids.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         b.joins_previous = true;
         for (int i = 0; i < 3; ++i) {
           PlainFrame(a, i, 0x90 + i, 8, 1);
           PlainFrame(b, i + 0.5, 0xA0 + i, 8, 2);
         }
       }},
      {"fault 5: two groups told apart by record id", "crafted_record_ids.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 3;
         BusGroup& b = LinGroup(log);
         b.joins_previous = true;
         b.record_id = 4;
         for (int i = 0; i < 6; ++i) {
           PlainFrame(a, 0.5 * i, 0x90 + i, 8, 1);
           LinFrame(b, 0.25 * i, static_cast<uint8_t>(i), 2);
         }
       }},
      {"fault 6: a written group flagged VLSD", "crafted_written_group_vlsd.mf4",
       [](BusLog& log) {
         BusGroup& g = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(g, i, 0xB0 + i, 8, 3);
         // Its records are values of variable length, each a whole frame.
         BusGroup& vlsd = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                   Unsigned("CAN_DataFrame.DLC", 12, 8));
         vlsd.flags = 0x0001;
         for (int i = 0; i < 3; ++i) {
           BusRecord frame(24);
           frame.F64(0, i + 0.5).U(8, 4, 0xB8 + i).U(12, 4, 8);
           vlsd.VlsdRecord(frame.bytes());
         }
       }},
      {"a written group flagged VLSD whose times go back", "crafted_written_group_vlsd_unordered.mf4",
       [](BusLog& log) {
         // Ahead of the group whose slots it takes, so that its frames
         // are written.
         BusGroup& vlsd = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                   Unsigned("CAN_DataFrame.DLC", 12, 8));
         vlsd.flags = 0x0001;
         const double times[] = {0.25, 2.5, 1.25};
         for (int i = 0; i < 3; ++i) {
           BusRecord frame(24);
           frame.F64(0, times[i]).U(8, 4, 0xB8 + i).U(12, 4, 8);
           vlsd.VlsdRecord(frame.bytes());
         }
         BusGroup& g = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(g, i, 0xB0 + i, 8, 3);
       }},
      {"a written group flagged VLSD ahead of the groups whose slots it takes", "crafted_vlsd_group_first.mf4",
       [](BusLog& log) {
         BusGroup& vlsd = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                   Unsigned("CAN_DataFrame.DLC", 12, 8));
         vlsd.flags = 0x0001;
         for (int i = 0; i < 3; ++i) {
           BusRecord frame(24);
           frame.F64(0, 0.5 * i + 0.25).U(8, 4, 0xC8 + i).U(12, 4, 8).Raw(16, std::vector<uint8_t>(8, 7));
           vlsd.VlsdRecord(frame.bytes());
         }
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(a, 2.0 - 0.5 * i, 0xD8 + i, 8, 3);
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 2; ++i) PlainFrame(b, i, 0xE8 + i, 8, 4);
       }},
      {"a virtual payload channel", "crafted_virtual_payload.mf4",
       [](BusLog& log) {
         BusGroup& g = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                                  Channel("CAN_DataFrame.DataBytes", 6, 10, 0, 0)},
                                 16);
         for (int i = 0; i < 3; ++i) g.Record().F64(0, i).U(8, 4, 0x120 + i).U(12, 4, 8);
       }},
      {"a DLC and an ID as byte arrays in signal data, read as numbers", "crafted_vlsd_bytes_as_numbers.mf4",
       [](BusLog& log) {
         BusGroup& g = log.Group({Master(), Vlsd("CAN_DataFrame.ID", 8, {}), Vlsd("CAN_DataFrame.DLC", 16, {}),
                                  Bytes("CAN_DataFrame.DataBytes", 24, 8)},
                                 32);
         for (int i = 0; i < 3; ++i) {
           const uint64_t id = g.Vlsd({static_cast<uint8_t>(0x40 + i), 0x99});
           // The last record's DLC has no entry in the signal data.
           const uint64_t dlc = i == 2 ? 1000 : g.Vlsd({static_cast<uint8_t>(4 + i)});
           g.Record().F64(0, i).U(8, 8, id).U(16, 8, dlc).Raw(24, std::vector<uint8_t>(8, static_cast<uint8_t>(i)));
         }
       }},
      {"an ID read from a VLSD channel group as a number", "crafted_vlsd_group_id.mf4",
       [](BusLog& log) {
         BusGroup& can = CanWithVlsdGroup(log, VlsdIn("CAN_DataFrame.ID", 0, 8, -1));
         can.channels[1] = Bytes("CAN_DataFrame.DataBytes", 16, 8);
         BusGroup& vlsd = log.groups.back();
         for (int i = 0; i < 4; ++i) {
           can.Record().F64(0, i).U(12, 1, 8).Raw(16, std::vector<uint8_t>(8, 0x44));
           // Each value holds the identifier at the channel's byte offset;
           // the last one is too short to.
           BusRecord value(i == 3 ? 10 : 16);
           if (i < 3) value.U(8, 8, 0x500 + i);
           vlsd.VlsdRecord(value.bytes());
         }
       }},
      {"a second group of a record id counting no records", "crafted_same_record_id_empty_second.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 1;
         BusGroup& b = LinGroup(log);
         b.joins_previous = true;
         b.record_id = 1;
         b.cycle_count = 0;
         for (int i = 0; i < 3; ++i) PlainFrame(a, i, 0x170 + i, 8, 1);
       }},
      {"the first group of a record id counting no records, the second its records", "crafted_same_record_id_empty_first.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 1;
         a.cycle_count = 0;
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         b.joins_previous = true;
         b.record_id = 1;
         for (int i = 0; i < 3; ++i) PlainFrame(b, i, 0x180 + i, 8, 2);
       }},
      {"a written group whose channels do not lead back to it", "crafted_stray_written_group.mf4",
       [](BusLog& log) {
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(can, i, 0x190 + i, 8, 1);
         BusGroup& lin = LinGroup(log);
         for (int i = 0; i < 2; ++i) LinFrame(lin, 0.5 + i, static_cast<uint8_t>(i), 4);
       },
       false, 2},
      {"written channels that do not lead back to their group", "crafted_stray_channels.mf4",
       [](BusLog& log) {
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         can.channels.push_back(Unsigned("CAN_DataFrame.Dir", 13, 8));
         for (int i = 0; i < 3; ++i) {
           PlainFrame(can, i, 0x1B0 + i, 8 - i, 1);
           can.records.back().U(13, 1, 1);
         }
       },
       false, 0, 3},
      {"a key channel that does not lead back to its group", "crafted_stray_key_channel.mf4",
       [](BusLog& log) {
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(can, i, 0x1C0 + i, 8, 1);
       },
       false, 0, 2},
      {"a group not written whose channels do not lead back to it", "crafted_stray_counted_group.mf4",
       [](BusLog& log) {
         BusGroup& gps = log.Group({Master(), Unsigned("GPS.Speed", 8, 16)}, 10);
         for (int i = 0; i < 4; ++i) gps.Record().F64(0, i).U(8, 2, 1);
         BusGroup& can = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 3; ++i) PlainFrame(can, i, 0x1A0 + i, 8, 1);
         BusGroup& other = log.Group({Master(), Unsigned("GPS.Height", 8, 16)}, 10);
         for (int i = 0; i < 2; ++i) other.Record().F64(0, i).U(8, 2, 1);
       },
       false, 1},
      {"a payload channel of a data type no observer is made for", "crafted_unknown_data_type.mf4",
       [](BusLog& log) {
         BusGroup& g = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                                  Channel("CAN_DataFrame.DataBytes", 0, 67, 16, 64)},
                                 24);
         for (int i = 0; i < 3; ++i) PlainFrame(g, i, 0xE0 + i, 8, 6);
       }},
      {"fault 7: times that are not numbers", "crafted_nan_times.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         const double times[] = {1.0, 2.0, NAN, 0.5, NAN, 3.0};
         for (int i = 0; i < 6; ++i) PlainFrame(a, times[i], 0xC0 + i, 8, 4);
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         PlainFrame(b, NAN, 0xD0, 8, 5);
         PlainFrame(b, 1.5, 0xD1, 8, 5);
       }},
      {"remote masters in another data group", "crafted_remote_master.mf4",
       [](BusLog& log) { RemoteMasterLog(log, MasterAt::kOtherDataGroup, true); }},
      {"remote masters beside their groups", "crafted_remote_master_same_data_group.mf4",
       [](BusLog& log) { RemoteMasterLog(log, MasterAt::kSameDataGroup, true); }},
      {"groups of one data group going back beside one in order, times shared", "crafted_groups_back_one_dg.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 1;
         BusGroup& b = LinGroup(log);
         b.joins_previous = true;
         b.record_id = 2;
         BusGroup& c = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         c.joins_previous = true;
         c.record_id = 3;
         const double a_times[] = {1, 0.5, 2, 2, 3, 2.5};
         const double c_times[] = {2, 1, 0.5, 2.5, 3, 3};
         for (int i = 0; i < 6; ++i) {
           PlainFrame(a, a_times[i], 0x10 + i, 8, 1);
           LinFrame(b, 0.5 * i, static_cast<uint8_t>(i), 2);
           PlainFrame(c, c_times[i], 0x20 + i, 8, 2);
         }
       }},
      {"two groups of one data group going back over 300 frames each, beside LIN frames in DZ blocks",
       "crafted_groups_back_many_frames.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 1;
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         b.joins_previous = true;
         b.record_id = 2;
         BusGroup& c = LinGroup(log);
         for (int i = 0; i < 300; ++i) {
           PlainFrame(a, (i * 7919) % 300 * 0.01, 0x50 + i % 16, 8, static_cast<uint8_t>(i));
           PlainFrame(b, (i * 104729) % 300 * 0.01 + 0.005, 0x60 + i % 16, 8, static_cast<uint8_t>(i));
           LinFrame(c, i * 0.01, static_cast<uint8_t>(i % 60), 2);
         }
         c.piece_records = {100, 100, 100};
         c.pieces = {Piece::kDz, Piece::kDz, Piece::kDz};
       }},
      {"a group going back ahead of a damaged DZ block in another data group", "crafted_back_then_damaged_dz.mf4",
       [](BusLog& log) {
         BusGroup& a = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 4; ++i) PlainFrame(a, i == 1 ? 0 : i, 0x30 + i, 8, 3);
         BusGroup& b = PlainCan(log, Master(), Unsigned("CAN_DataFrame.ID", 8, 32),
                                Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < 8; ++i) PlainFrame(b, 0.5 + i, 0x40 + i, 8, 4);
         b.piece_records = {4, 4};
         b.pieces = {Piece::kDt, Piece::kDz};
       },
       true},
      {"three data groups whose payloads lie in one DZ signal-data block they all name",
       "crafted_shared_signal_data.mf4", [](BusLog& log) { SharedSignalDataLog(log); }},
      {"three data groups naming one damaged DZ signal-data block", "crafted_shared_signal_data_damaged.mf4",
       [](BusLog& log) { SharedSignalDataLog(log); }, true},
      {"remote masters in DZ blocks", "crafted_remote_master_dz.mf4",
       [](BusLog& log) { RemoteMasterLog(log, MasterAt::kDz, true); }},
      {"virtual remote masters", "crafted_remote_master_virtual.mf4",
       [](BusLog& log) { RemoteMasterLog(log, MasterAt::kVirtual, true); }},
      {"a remote master link to no channel group", "crafted_remote_master_no_group.mf4",
       [](BusLog& log) { BrokenRemoteMasterLog(log, 0); }},
      {"a remote master group without master channel", "crafted_remote_master_no_master.mf4",
       [](BusLog& log) { BrokenRemoteMasterLog(log, 2); }},
      {"a remote master counting another number of records", "crafted_remote_master_other_count.mf4",
       [](BusLog& log) { BrokenRemoteMasterLog(log, 3); }},
      {"a remote master in a data group whose block id is damaged", "crafted_remote_master_stray_data_group.mf4",
       [](BusLog& log) { RemoteMasterLog(log, MasterAt::kOtherDataGroup, true); }, false, 0, 0, 1},
      {"a remote master group whose channels do not lead back to it", "crafted_remote_master_stray_group.mf4",
       [](BusLog& log) { RemoteMasterLog(log, MasterAt::kOtherDataGroup, true); }, false, 1},
      {"payloads in signal data marked invalid by their records, one past the data's end, one missing",
       "crafted_vlsd_payload_marked.mf4",
       [](BusLog& log) {
         BusChannel payload = VlsdBytes("CAN_DataFrame.DataBytes", 16);
         payload.flags = 0x02;
         BusGroup& can = log.Group({Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
                                    payload},
                                   24);
         can.invalid_bytes = 1;
         for (int i = 0; i < 6; ++i) {
           const uint64_t offset = can.Vlsd(std::vector<uint8_t>(static_cast<size_t>(3 * i), static_cast<uint8_t>(i)));
           BusRecord& record = can.Record().F64(0, i).U(8, 4, 0x1D0 + i).U(12, 1, 8);
           record.U(16, 8, i == 2 || i == 4 ? offset + 4096 : offset).U(24, 1, i == 1 || i == 2 ? 1 : 0);
         }
       }},
      {"payloads in a VLSD channel group whose offset field lies past the record's end",
       "crafted_vlsd_group_offset_outside.mf4",
       [](BusLog& log) {
         BusGroup& can = CanWithVlsdGroup(log, VlsdIn("CAN_DataFrame.DataBytes", 10, 20, -1));
         BusGroup& vlsd = log.groups.back();
         can.channels[0].flags = 0x02;
         can.invalid_bytes = 1;
         for (int i = 0; i < 4; ++i) {
           vlsd.VlsdRecord(std::vector<uint8_t>(static_cast<size_t>(4 + 3 * i), static_cast<uint8_t>(0x40 + i)));
           can.Record().F64(0, i).U(8, 4, 0x1E0 + i).U(12, 1, 8).U(24, 1, i < 2 ? 1 : 0);
         }
       }},
  };
  return logs;
}

// The bytes of a crafted log, its DZ block damaged where it says so.
inline std::vector<uint8_t> CraftedLogBytes(const CraftedLog& crafted) {
  BusLog log;
  log.start_ns = 1685620800000000000ull;
  crafted.build(log);
  std::vector<uint8_t> bytes = log.Bytes();
  int groups = 0;
  for (size_t at = 0; crafted.stray_group > 0 && at + 4 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##CG", 4) != 0 || ++groups != crafted.stray_group) continue;
    bytes[at + 2] = 'X';
    break;
  }
  int data_groups = 0;
  for (size_t at = 0; crafted.stray_data_group > 0 && at + 4 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DG", 4) != 0 || ++data_groups != crafted.stray_data_group) continue;
    bytes[at + 3] = 'X';
    break;
  }
  int channels = 0;
  for (size_t at = 0; crafted.stray_channel > 0 && at + 4 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##CN", 4) != 0 || ++channels != crafted.stray_channel) continue;
    bytes[at + 3] = 'G';
    break;
  }
  if (!crafted.damaged_dz) return bytes;
  for (size_t at = 0; at + 64 < bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DZ", 4) != 0) continue;
    for (size_t i = 0; i < 6; ++i) bytes[at + 48 + 8 + i] ^= 0x5A;
    break;
  }
  return bytes;
}

}  // namespace apptest
