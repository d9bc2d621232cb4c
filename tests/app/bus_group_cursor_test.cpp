#include "app/bus_group_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus_log_builder.h"
#include "crafted_bus_logs.h"
#include "common/mdf_builder.h"
#include "mdf/idatagroup.h"
#include "mdf/ichannelgroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"

namespace {

using apptest::BusChannel;
using apptest::BusLog;

// Reads the built log's block tree and answers the messages of its first
// group through a cursor, with the number of value readers the cursor holds.
struct CursorRun {
  size_t readers = 0;
  std::vector<cBusMsgHelper_t> messages;
  bool failed = false;
};

// `by_fields`: field by field, not by a compiled plan; `planned` tells
// whether the plan decoded the last record.
CursorRun RunCursor(const BusLog& log, const char* prefix = "CAN_DataFrame", bool by_fields = false,
                    bool* planned = nullptr) {
  CursorRun run;
  auto file = std::make_shared<testutil::MemoryStreamBuf>(log.Bytes());
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  const mdf::IDataGroup* data_group = reader.GetFile()->Header()->DataGroups().at(0);
  const mdf::IChannelGroup* group = data_group->ChannelGroups().at(0);
  cBusGroupCursor cursor(*file, *data_group, *group, *find_bus_group_kind(prefix), 100.0);
  if (by_fields) cursor.DecodeFieldByField();
  run.readers = cursor.ValueReaders();
  cBusMsgHelper_t message;
  while (cursor.Next(message)) run.messages.push_back(message);
  run.failed = cursor.Failed();
  if (planned != nullptr) *planned = cursor.DecodedByPlan();
  return run;
}

// A cursor is open for every recognised group of a file at once, so the
// fields decoded by their plan (one-byte fields, a plain identifier) keep
// no value reader, nor does a payload at a fixed place that every record
// holds: only the time needs one.
TEST(BusGroupCursor, OnlyFieldsOutsideThePlanHoldAValueReader) {
  BusChannel scaled_id = apptest::Unsigned("CAN_DataFrame.ID", 8, 32);
  scaled_id.linear_offset = 1;
  scaled_id.linear_factor = 1;
  BusChannel marked_dlc = apptest::Bits("CAN_DataFrame.DLC", 12, 0, 4);
  marked_dlc.flags = 0x02;
  struct Case {
    const char* what;
    BusChannel id;
    BusChannel dlc;
    size_t readers;
  };
  const Case cases[] = {
      {"plain identifier and DLC", apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
       apptest::Bits("CAN_DataFrame.DLC", 12, 0, 4), 1},
      {"identifier through a conversion", scaled_id, apptest::Bits("CAN_DataFrame.DLC", 12, 0, 4), 2},
      {"DLC with an invalidation bit", apptest::Unsigned("CAN_DataFrame.ID", 8, 32), marked_dlc, 2},
  };
  for (const Case& c : cases) {
    BusLog log;
    apptest::BusGroup& g =
        log.Group({apptest::Master(), c.id, c.dlc, apptest::Bits("CAN_DataFrame.IDE", 13, 0, 1),
                   apptest::Unsigned("CAN_DataFrame.BusChannel", 14, 8), apptest::Bits("CAN_DataFrame.Dir", 15, 0, 1),
                   apptest::Bytes("CAN_DataFrame.DataBytes", 16, 8)},
                  24);
    g.invalid_bytes = 1;
    g.Record().F64(0, 0.5).U(8, 4, 0x123).U(12, 1, 8).U(13, 1, 0).U(14, 1, 2).U(15, 1, 1).Raw(16, {1, 2, 3, 4, 5, 6, 7, 8});
    CursorRun run = RunCursor(log);
    EXPECT_EQ(run.readers, c.readers) << c.what;
    ASSERT_EQ(run.messages.size(), 1u) << c.what;
    EXPECT_FALSE(run.failed) << c.what;
  }
}

// The planned decode answers as the value reader also where fewer than 8
// record bytes follow a field's first byte: fields at the end of a record,
// bit fields, and a field past the record's end (a value of 0).
TEST(BusGroupCursor, PlannedFieldsAtTheEndOfTheRecordDecodeAsTheValueReader) {
  BusLog log;
  apptest::BusGroup& g =
      log.Group({apptest::Master(), apptest::Bits("CAN_DataFrame.ID", 17, 3, 29),
                 apptest::Bits("CAN_DataFrame.DLC", 21, 4, 4), apptest::Unsigned("CAN_DataFrame.BusChannel", 22, 8),
                 apptest::Bits("CAN_DataFrame.Dir", 22, 7, 1), apptest::Bits("CAN_DataFrame.IDE", 23, 0, 8),
                 apptest::Unsigned("CAN_DataFrame.EDL", 24, 8), apptest::Bytes("CAN_DataFrame.DataBytes", 8, 8)},
                24);
  const uint64_t id = 0x1ABCDEF5;
  g.Record().F64(0, 1.0).U(17, 4, id << 3 | 0x5).U(21, 1, 0xA3).U(22, 1, 0x85).U(23, 1, 0x01).Raw(8, {9, 8, 7, 6, 5, 4, 3, 2});
  CursorRun run = RunCursor(log);
  ASSERT_EQ(run.messages.size(), 1u);
  const cBusMsgHelper_t& m = run.messages[0];
  EXPECT_EQ(m.id, (id & 0x1FFFFFFF) | 0x80000000u);  // IDE set: an extended identifier
  EXPECT_EQ(m.can.dlc, 0xA);
  EXPECT_EQ(m.bus_channel, 0x85);
  EXPECT_EQ(m.can.dir, 1);
  EXPECT_EQ(m.can.edl, 0);  // past the record's end
  EXPECT_EQ(run.readers, 1u);
}

// The messages of the built log's first group, read by its compiled plan
// where one covers the layout and field by field.
struct TwoWays {
  CursorRun compiled;
  CursorRun by_fields;
  bool planned = false;
};

TwoWays ReadTwoWays(const BusLog& log, const char* prefix) {
  TwoWays two;
  two.compiled = RunCursor(log, prefix, false, &two.planned);
  two.by_fields = RunCursor(log, prefix, true);
  return two;
}

void ExpectSameMessages(const TwoWays& two, const std::string& what) {
  EXPECT_EQ(two.compiled.failed, two.by_fields.failed) << what;
  ASSERT_EQ(two.compiled.messages.size(), two.by_fields.messages.size()) << what;
  for (size_t i = 0; i < two.compiled.messages.size(); ++i) {
    const cBusMsgHelper_t& a = two.compiled.messages[i];
    const cBusMsgHelper_t& b = two.by_fields.messages[i];
    uint64_t time_a = 0;
    uint64_t time_b = 0;
    std::memcpy(&time_a, &a.time, 8);
    std::memcpy(&time_b, &b.time, 8);
    EXPECT_EQ(time_a, time_b) << what << ", message " << i;
    EXPECT_EQ(a.id, b.id) << what << ", message " << i;
    EXPECT_EQ(a.bus_channel, b.bus_channel) << what << ", message " << i;
    EXPECT_EQ(a.kind, b.kind) << what << ", message " << i;
    EXPECT_EQ(0, std::memcmp(&a.can_error, &b.can_error, sizeof a.can_error)) << what << ", message " << i;
    const std::string data_a(sso_string_data(&a.data), static_cast<size_t>(sso_string_size(&a.data)));
    const std::string data_b(sso_string_data(&b.data), static_cast<size_t>(sso_string_size(&b.data)));
    EXPECT_EQ(data_a, data_b) << what << ", message " << i;
  }
}

// Records with every field's bits set by a running pattern, so that bits
// next to a field show up in it when a plan reads past its edges.
void FillPatterned(apptest::BusGroup& group, size_t count, size_t time_at) {
  const size_t size = group.record_size + group.invalid_bytes;
  for (size_t r = 0; r < count; ++r) {
    apptest::BusRecord& record = group.Record();
    for (size_t i = 0; i < size; ++i) record.U(i, 1, (r * 37 + i * 11 + (r % 3 == 0 ? 0xFF : 0)) & 0xFF);
    if (time_at != SIZE_MAX) record.F64(time_at, 0.25 * static_cast<double>(r) + 1e-7);
  }
}

// The compiled plan decodes every layout it takes as the field-by-field
// decoding does: fields on byte and bit boundaries, near the record's end,
// flags of any value, payloads shorter or longer than their frame's
// length, records that span data blocks; a layout it does not take (other
// byte orders, conversions, invalidation bits on a field, records too
// short for a key value) is read field by field with the same messages.
TEST(BusGroupCursor, CompiledPlanDecodesAsTheFieldByFieldDecoding) {
  using apptest::Bits;
  using apptest::Bytes;
  using apptest::Master;
  using apptest::Unsigned;
  BusChannel big_endian_id = Unsigned("CAN_DataFrame.ID", 9, 32);
  big_endian_id.data_type = 1;
  BusChannel big_endian_time = Master();
  big_endian_time.data_type = 5;
  BusChannel scaled_time = Master();
  scaled_time.linear_offset = 3;
  scaled_time.linear_factor = 2;
  BusChannel marked_time = Master();
  marked_time.flags = 0x02;
  marked_time.invalid_bit = 1;
  BusChannel marked_dir = Bits("CAN_DataFrame.Dir", 23, 2, 1);
  marked_dir.flags = 0x02;
  BusChannel float_time = Master();
  float_time.bit_count = 32;
  const std::vector<BusChannel> logger = {
      Master(),
      Unsigned("CAN_DataFrame.BusChannel", 8, 8),
      Unsigned("CAN_DataFrame.ID", 9, 32),
      Unsigned("CAN_DataFrame.IDE", 13, 8),
      Unsigned("CAN_DataFrame.DLC", 14, 8),
      Unsigned("CAN_DataFrame.DataLength", 15, 8),
      Bytes("CAN_DataFrame.DataBytes", 16, 64),
      Unsigned("CAN_DataFrame.Dir", 80, 8),
      Unsigned("CAN_DataFrame.EDL", 81, 8),
      Unsigned("CAN_DataFrame.BRS", 82, 8),
      Unsigned("CAN_DataFrame.ESI", 83, 8)};
  const std::vector<BusChannel> packed = {
      Master(),
      Bits("CAN_DataFrame.ID", 8, 3, 29),
      Bits("CAN_DataFrame.IDE", 12, 0, 1),
      Bits("CAN_DataFrame.DLC", 12, 1, 4),
      Bits("CAN_DataFrame.EDL", 12, 5, 1),
      Bits("CAN_DataFrame.BRS", 12, 6, 2),
      Bytes("CAN_DataFrame.DataBytes", 13, 8),
      Bits("CAN_DataFrame.BusChannel", 21, 3, 5),
      Bits("CAN_DataFrame.ESI", 22, 7, 1),
      Bits("CAN_DataFrame.Dir", 23, 2, 1)};
  // Every field but the payload in the record's last bytes.
  const std::vector<BusChannel> at_the_end = {
      Bytes("CAN_DataFrame.DataBytes", 0, 4),
      Master(),
      Bits("CAN_DataFrame.ID", 12, 4, 32),
      Bits("CAN_DataFrame.DLC", 16, 4, 4),
      Unsigned("CAN_DataFrame.BusChannel", 17, 8),
      Bits("CAN_DataFrame.IDE", 18, 7, 1),
      Bits("CAN_DataFrame.EDL", 18, 3, 3)};
  // Master() sits at byte 0; the at_the_end layout moves it.
  std::vector<BusChannel> at_the_end_fixed = at_the_end;
  at_the_end_fixed[1].byte_offset = 4;
  struct Case {
    const char* what;
    const char* prefix;
    std::vector<BusChannel> channels;
    uint32_t record_size;
    uint32_t invalid_bytes;
    size_t time_at;
    bool planned;
    std::vector<size_t> piece_records = {};
    std::vector<apptest::Piece> pieces = {};
  };
  std::vector<Case> cases = {
      {"the logger's layout", "CAN_DataFrame", logger, 84, 0, 0, true},
      {"fields packed on bit boundaries", "CAN_DataFrame", packed, 24, 0, 0, true},
      {"fields in the record's last 8 bytes", "CAN_DataFrame", at_the_end_fixed, 19, 0, 4, true},
      {"a remote frame", "CAN_RemoteFrame",
       {Master(), Bits("CAN_RemoteFrame.ID", 8, 0, 11), Bits("CAN_RemoteFrame.DLC", 9, 3, 4),
        Unsigned("CAN_RemoteFrame.Dir", 10, 8), Unsigned("CAN_RemoteFrame.BusChannel", 11, 8)},
       12, 0, 0, true},
      {"a LIN frame whose byte count passes its payload", "LIN_Frame",
       {Master(), Unsigned("LIN_Frame.BusChannel", 8, 8), Bits("LIN_Frame.ID", 9, 0, 6),
        Unsigned("LIN_Frame.ReceivedDataByteCount", 10, 8), Bytes("LIN_Frame.DataBytes", 11, 8),
        Bits("LIN_Frame.Dir", 19, 1, 1)},
       20, 0, 0, true},
      {"a LIN checksum error", "LIN_ChecksumError",
       {Master(), Unsigned("LIN_ChecksumError.ID", 8, 8), Unsigned("LIN_ChecksumError.Checksum", 9, 8),
        Bits("LIN_ChecksumError.ChecksumModel", 10, 1, 2), Bits("LIN_ChecksumError.ReceivedDataByteCount", 11, 0, 4),
        Bytes("LIN_ChecksumError.DataBytes", 12, 4)},
       16, 0, 0, true},
      {"no payload channel", "CAN_DataFrame",
       {Master(), Unsigned("CAN_DataFrame.ID", 8, 16), Unsigned("CAN_DataFrame.DLC", 10, 8)}, 11, 0, 0, true},
      {"a time with an invalidation bit", "CAN_DataFrame",
       {marked_time, Unsigned("CAN_DataFrame.ID", 8, 32), Unsigned("CAN_DataFrame.DLC", 12, 8),
        Bytes("CAN_DataFrame.DataBytes", 13, 8)},
       21, 1, 0, true},
      {"records spanning DT and DZ blocks", "CAN_DataFrame", packed, 24, 1, 0, true, {3, 5, 2, 100},
       {apptest::Piece::kDt, apptest::Piece::kDz, apptest::Piece::kDt, apptest::Piece::kDzTransposed}},
      {"records in DT and DZ blocks", "CAN_DataFrame", logger, 84, 0, 0, true, {4, 6, 100},
       {apptest::Piece::kDz, apptest::Piece::kDt, apptest::Piece::kDzTransposed}},
      {"a big-endian identifier", "CAN_DataFrame",
       {Master(), big_endian_id, Unsigned("CAN_DataFrame.DLC", 14, 8), Bytes("CAN_DataFrame.DataBytes", 16, 8)}, 24, 0,
       0, false},
      {"a big-endian time", "CAN_DataFrame",
       {big_endian_time, Unsigned("CAN_DataFrame.ID", 9, 32), Bytes("CAN_DataFrame.DataBytes", 16, 8)}, 24, 0, 0,
       false},
      {"a time through a conversion", "CAN_DataFrame",
       {scaled_time, Unsigned("CAN_DataFrame.ID", 9, 32), Bytes("CAN_DataFrame.DataBytes", 16, 8)}, 24, 0, 0, false},
      {"a 4-byte float time", "CAN_DataFrame",
       {float_time, Unsigned("CAN_DataFrame.ID", 9, 32), Bytes("CAN_DataFrame.DataBytes", 16, 8)}, 24, 0, 0, false},
      {"a field with an invalidation bit", "CAN_DataFrame",
       {Master(), Unsigned("CAN_DataFrame.ID", 9, 32), Bytes("CAN_DataFrame.DataBytes", 13, 8), marked_dir}, 24, 1, 0,
       false},
      {"two fields filling one byte", "CAN_DataFrame",
       {Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Bits("CAN_DataFrame.IDE", 12, 0, 1),
        Bits("CAN_DataFrame.IDE", 12, 1, 1), Bytes("CAN_DataFrame.DataBytes", 16, 8)},
       24, 0, 0, false},
      {"an identifier wider than 32 bits", "CAN_DataFrame",
       {Master(), Unsigned("CAN_DataFrame.ID", 8, 40), Bytes("CAN_DataFrame.DataBytes", 16, 8)}, 24, 0, 0, false},
      {"a payload past the record's end", "CAN_DataFrame",
       {Master(), Unsigned("CAN_DataFrame.ID", 8, 32), Bytes("CAN_DataFrame.DataBytes", 12, 16)}, 24, 0, 0, false},
      {"a record shorter than a word", "LIN_Frame",
       {Unsigned("LIN_Frame.ID", 0, 8), Unsigned("LIN_Frame.ReceivedDataByteCount", 1, 8),
        Bytes("LIN_Frame.DataBytes", 2, 4)},
       6, 0, SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    BusLog log;
    apptest::BusGroup& group = log.Group(c.channels, c.record_size);
    group.invalid_bytes = c.invalid_bytes;
    group.piece_records = c.piece_records;
    group.pieces = c.pieces;
    FillPatterned(group, 17, c.time_at);
    const TwoWays two = ReadTwoWays(log, c.prefix);
    EXPECT_EQ(two.planned, c.planned) << c.what;
    EXPECT_EQ(two.compiled.messages.size(), c.planned ? 17u : two.by_fields.messages.size()) << c.what;
    ExpectSameMessages(two, c.what);
  }
}

// A payload of variable length (in signal data or in a VLSD channel group)
// is copied from where the record cursor reads it while the plan decodes
// the record's other fields: the messages, the values missing from the
// file and where the cursor ends are those of the field-by-field decoding,
// whatever the values' order in the file and their lengths against the
// frame's, and whether the logger marked them invalid.
TEST(BusGroupCursor, CompiledPlanTakesPayloadsOfVariableLengthAsTheFieldByFieldDecoding) {
  using apptest::BusGroup;
  constexpr size_t kFrames = 12;
  // Value i: i bytes (shorter and longer than the frames' 8).
  auto value_of = [](size_t i) { return std::vector<uint8_t>(i, static_cast<uint8_t>(0xA0 + i)); };
  auto frame = [](BusGroup& can, size_t i) -> apptest::BusRecord& {
    return can.Record().F64(0, 0.5 * static_cast<double>(i)).U(8, 4, 0x100 + i).U(12, 1, 8);
  };
  // Payloads in signal data: `offset_at` is where the record holds the
  // value's offset; `marked` records have the payload's invalidation bit
  // set; the value of `lost` lies past the signal data's end.
  struct InSignalData {
    uint32_t offset_at = 16;
    bool dz = false;
    std::vector<size_t> marked = {};
    size_t lost = SIZE_MAX;
  };
  auto signal_data_log = [&](const InSignalData& c) {
    BusLog log;
    apptest::BusChannel payload = apptest::VlsdBytes("CAN_DataFrame.DataBytes", c.offset_at);
    payload.flags = c.marked.empty() ? 0 : 0x02;
    BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), payload},
                              24);
    can.invalid_bytes = c.marked.empty() ? 0 : 1;
    can.signal_data_dz = c.dz;
    for (size_t i = 0; i < kFrames; ++i) {
      const uint64_t offset = can.Vlsd(value_of(i));
      apptest::BusRecord& record = frame(can, i);
      if (c.offset_at + 8 <= 24) record.U(c.offset_at, 8, i == c.lost ? 1u << 20 : offset);
      const bool marked = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
      if (marked) record.U(24, 1, 1);
    }
    return log;
  };
  // Payloads in a VLSD channel group: `ahead` values before their frames,
  // else each after its frame; `values` of them (fewer: the last missing);
  // `marked_time` frames have the time's invalidation bit set; the
  // payload channel is named `name`.
  struct InVlsdGroup {
    uint32_t offset_at = 16;
    bool ahead = false;
    size_t values = kFrames;
    std::vector<size_t> marked_time = {};
    const char* name = "CAN_DataFrame.DataBytes";
  };
  auto vlsd_group_log = [&](const InVlsdGroup& c) {
    BusLog log;
    BusGroup& can = apptest::CanWithVlsdGroup(log, apptest::VlsdIn(c.name, 10, c.offset_at, -1));
    BusGroup& vlsd = log.groups.back();
    if (!c.marked_time.empty()) {
      can.channels[0].flags = 0x02;
      can.invalid_bytes = 1;
    }
    if (c.ahead)
      for (size_t i = 0; i < c.values; ++i) vlsd.VlsdRecord(value_of(i));
    for (size_t i = 0; i < kFrames; ++i) {
      apptest::BusRecord& record = frame(can, i);
      if (std::find(c.marked_time.begin(), c.marked_time.end(), i) != c.marked_time.end()) record.U(24, 1, 1);
      if (!c.ahead && i < c.values) vlsd.VlsdRecord(value_of(i));
    }
    vlsd.cycle_count = static_cast<int64_t>(kFrames);
    return log;
  };
  struct Case {
    const char* what;
    BusLog log;
    size_t messages;
  };
  std::vector<Case> cases;
  cases.push_back({"payloads in signal data", signal_data_log({}), kFrames});
  cases.push_back({"payloads in a DZ block of signal data", signal_data_log({16, true}), kFrames});
  cases.push_back({"payloads in signal data, some marked invalid", signal_data_log({16, false, {0, 3, 11}}), kFrames});
  cases.push_back({"a payload past the signal data's end", signal_data_log({16, false, {}, 5}), 5});
  cases.push_back(
      {"a payload past the signal data's end, marked invalid", signal_data_log({16, false, {5}, 5}), kFrames});
  cases.push_back({"a record too short for the payload's offset", signal_data_log({20}), 0});
  cases.push_back({"payloads in a VLSD channel group after their frames", vlsd_group_log({}), kFrames});
  cases.push_back({"payloads in a VLSD channel group ahead of their frames", vlsd_group_log({16, true}), kFrames});
  cases.push_back({"a payload missing from the VLSD channel group", vlsd_group_log({16, false, kFrames - 2}),
                   kFrames - 2});
  cases.push_back({"a payload missing from the VLSD channel group, ahead", vlsd_group_log({16, true, 7}), 7});
  cases.push_back({"a record too short for the offset of a value of a VLSD channel group", vlsd_group_log({20}), 0});
  cases.push_back({"a record too short for the offset, the key values marked invalid",
                   vlsd_group_log({20, false, kFrames, {0, 1, 2}}), 3});
  // A payload of another kind's name fills the message but is no key value.
  cases.push_back({"a record too short for the offset of a payload that is no key channel",
                   vlsd_group_log({20, false, kFrames, {}, "LIN_Frame.DataBytes"}), kFrames});
  for (const Case& c : cases) {
    const TwoWays two = ReadTwoWays(c.log, "CAN_DataFrame");
    EXPECT_TRUE(two.planned) << c.what;
    EXPECT_EQ(two.compiled.messages.size(), c.messages) << c.what;
    EXPECT_EQ(two.compiled.failed, c.messages < kFrames) << c.what;
    ExpectSameMessages(two, c.what);
  }
}

}  // namespace
