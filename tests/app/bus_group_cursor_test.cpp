#include "app/bus_group_cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus_log_builder.h"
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

CursorRun RunCursor(const BusLog& log) {
  CursorRun run;
  auto file = std::make_shared<testutil::MemoryStreamBuf>(log.Bytes());
  mdf::MdfReader reader(file);
  EXPECT_TRUE(reader.ReadEverythingButData());
  const mdf::IDataGroup* data_group = reader.GetFile()->Header()->DataGroups().at(0);
  const mdf::IChannelGroup* group = data_group->ChannelGroups().at(0);
  const bus_group_kind* kind = find_bus_group_kind("CAN_DataFrame");
  cBusGroupCursor cursor(*file, *data_group, *group, *kind, 0.0);
  run.readers = cursor.ValueReaders();
  cBusMsgHelper_t message;
  while (cursor.Next(message)) run.messages.push_back(message);
  run.failed = cursor.Failed();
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

}  // namespace
