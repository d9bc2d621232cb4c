/*
 * Tests the MDF 3 header block in both byte orders. It covers reading the fixed fields, the
 * comment, the program block and the data-group chain, deriving the start time by version, writing
 * the exact bytes, rewriting in place, and rejecting files whose data groups share blocks. HdFile
 * holds an ID block whose byte order and version the header takes through Init before any Read,
 * since both the field layout and the time rules depend on them. Reading runs in two steps: Read
 * takes the header's own fields and linked texts, then ReadMeasurementInfo follows the data-group
 * chain on the same stream.
 */
#include "mdf3/hd3block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "idblock.h"
#include "logcapture.h"
#include "mdf3/dg3block.h"
#include "mdf3/pr3block.h"
#include "mdf3fixture.h"

using mdf::detail::Hd3Block;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// The HD fields after the links, all 192 bytes of version 3.3.
ByteWriter HdFields(Endian endian, uint16_t nof_dg) {
  // After the data-group count come the date and time as fixed-width texts and four 32-byte texts.
  // Then come the later fields: a time stamp in ns, a UTC offset in hours, a time quality and a
  // 32-byte timer id. That is 192 bytes.
  ByteWriter data(endian);
  data.U16(nof_dg).Text("24:12:2019", 10).Text("18:30:05", 8);
  data.Text("Ann", 32).Text("Org", 32).Text("Proj", 32).Text("Subj", 32);
  data.U64(1577212205000000000ULL).I16(-5).U16(16).Text("GPS", 32);
  return data;
}

struct HdFile {
  // The ID block is set up rather than read: byte order 1 means big endian, and the version
  // decides which header fields count.
  explicit HdFile(Endian endian, uint16_t version = 330) : file(mdf3test::Mdf3Id(endian)) {
    id.SetByteOrder(endian == Endian::Big ? 1 : 0);
    id.SetVersionNumber(version);
  }
  // Init must run before Read so the header knows the byte order and version. Each call reads from
  // a fresh buffer, which the fixture keeps for ReadMeasurementInfo.
  uint64_t Read(Hd3Block& header, int64_t at = 64) {
    buffer = std::make_unique<MemoryStreamBuf>(file.bytes());
    header.Init(id);
    mdf::detail::SetStreamPosition(*buffer, at);
    return header.Read(*buffer);
  }
  testutil::MdfFile file;
  mdf::detail::IdBlock id;
  std::unique_ptr<MemoryStreamBuf> buffer;
};

}  // namespace

TEST(Hd3Block, ReadsTheHeaderCommentProgramAndDataGroupsInBothByteOrders) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    HdFile fixture(endian);
    auto& file = fixture.file;
    // The header is at 64: leave room for it and place it afterwards.
    file.Place(64, testutil::Zeros(208));
    const int64_t comment = file.Add3("TX", {}, testutil::TextBytes("about", 6));
    // 24 characters with no room for a terminator. The PR text still reads whole, and only the
    // property row shortens it to 20 characters plus "..".
    const int64_t program = file.Add3("PR", {}, testutil::TextBytes("a very long program text", 24));
    ByteWriter dg(endian);
    dg.U16(0).U16(0).U32(0);
    const int64_t dg2 = file.Add3("DG", {0, 0, 0, 0}, dg.bytes());
    // dg1 links to dg2, so the chain reads dg1 first and dg2 second.
    const int64_t dg1 = file.Add3("DG", {static_cast<uint32_t>(dg2), 0, 0, 0}, dg.bytes());
    file.Place(64, testutil::Block3("HD", {static_cast<uint32_t>(dg1), static_cast<uint32_t>(comment),
                                           static_cast<uint32_t>(program)},
                                    HdFields(endian, 2).bytes(), endian));
    Hd3Block header;
    // 208 bytes: a 4-byte block header, three 4-byte links and 192 field bytes.
    EXPECT_EQ(fixture.Read(header), 208u);
    EXPECT_EQ(header.BlockType(), "HD");
    EXPECT_EQ(header.Author(), "Ann");
    EXPECT_EQ(header.Department(), "Org");
    EXPECT_EQ(header.Project(), "Proj");
    EXPECT_EQ(header.Subject(), "Subj");
    EXPECT_EQ(header.Description(), "about");
    EXPECT_EQ(header.Comment(), "about");
    EXPECT_EQ(header.StartTime(), 1577212205000000000ULL);
    // The offset field counts hours, so -5 becomes -300 minutes.
    EXPECT_EQ(header.StartTimestamp()->TimezoneOffsetMin(), -300);
    EXPECT_EQ(header.Timestamp().date, "24:12:2019");
    EXPECT_EQ(header.Timestamp().timer_id, "GPS");
    ASSERT_NE(header.ProgramBlock(), nullptr);
    EXPECT_EQ(header.ProgramBlock()->Text(), "a very long program text");
    // Read alone does not follow the data-group link.
    EXPECT_TRUE(header.DataGroups().empty());
    EXPECT_EQ(header.LastDataGroup(), nullptr);

    header.ReadMeasurementInfo(*fixture.buffer);
    ASSERT_EQ(header.DataGroups().size(), 2u);
    EXPECT_EQ(header.DataGroups()[1]->Index(), dg2);
    EXPECT_EQ(header.LastDataGroup(), header.DataGroups()[1]);
    EXPECT_EQ(header.Find(dg2), dynamic_cast<mdf::detail::MdfBlock*>(header.DataGroups()[1]));
    const auto groups = header.DataGroups();
    header.ReadMeasurementInfo(*fixture.buffer);  // kept: neither rebuilt nor appended
    EXPECT_EQ(header.DataGroups(), groups);

    mdf::PropertyItemList rows;
    header.ListProperties(rows);
    const auto* program_row = mdf3test::Row(rows, "Program PR");
    ASSERT_NE(program_row, nullptr);
    EXPECT_EQ(program_row->description, "a very long program ..");
    ASSERT_NE(mdf3test::Row(rows, "Time Source"), nullptr);
    // Time quality 16 shows as NTP/PTP.
    EXPECT_EQ(mdf3test::Row(rows, "Time Source")->value, "NTP/PTP");
    EXPECT_EQ(mdf3test::Row(rows, "Subject"), nullptr);
  }
}

// The block size (the last Block3 argument) limits which fields are read. The data always holds
// every field plus 32 spare zero bytes.
TEST(Hd3Block, BlockSizeDecidesWhichFieldsAreRead) {
  struct Case {
    int size;
    uint64_t consumed;
    bool date;
    bool time;
    bool texts;
    bool stamp;
  };
  // At size 20 the date starts inside the block, so all 10 of its bytes are read, ending at 4 + 12
  // + 2 + 10 = 28.
  const Case cases[] = {
      {16, 16, false, false, false, false},
      {20, 28, true, false, false, false},  // a field that starts inside is read whole
      {164, 164, true, true, true, false},  // version 3.0 ends after the subject
      {208, 208, true, true, true, true},
      {240, 240, true, true, true, true},   // surplus bytes are skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    HdFile fixture(Endian::Little);
    ByteWriter data = HdFields(Endian::Little, 0);
    data.Zeros(32);
    fixture.file.Append(testutil::Block3("HD", {0, 0, 0}, data.bytes(), Endian::Little, c.size));
    Hd3Block header;
    // The start time set at construction, to compare against when the stamp field is not read.
    const uint64_t constructed_stamp = header.StartTime();
    EXPECT_EQ(fixture.Read(header), c.consumed);
    EXPECT_EQ(header.Timestamp().date == "24:12:2019", c.date);
    EXPECT_EQ(header.Timestamp().time == "18:30:05", c.time);
    EXPECT_EQ(header.Author() == "Ann", c.texts);
    EXPECT_EQ(header.Subject() == "Subj", c.texts);
    EXPECT_EQ(header.StartTime() == 1577212205000000000ULL, c.stamp);
    if (!c.stamp) {
      EXPECT_EQ(header.StartTime(), constructed_stamp);
      EXPECT_EQ(header.Timestamp().timer_id, "Local PC Reference Time");
    }
  }
}

// Before version 3.20 the header holds no time stamp and no zone: the start
// time is its date and time fields, read as UTC on every machine, never the
// time the file was read.
TEST(Hd3Block, HeadersBefore320TakeTheStartTimeFromTheirDateAndTimeFields) {
  // Each case gives the version, the block size, the date and time texts, the expected start in
  // ns, and the text the one log line must contain.
  struct Case {
    uint16_t version;
    int size;
    const char* date;
    const char* time;
    uint64_t start;
    const char* logged;  // the part of the log line, or nullptr
  };
  // A malformed or impossible date or time, an empty date or an out-of-range year leaves the start
  // time at 0 and logs one line naming the text or the field.
  const Case cases[] = {
      {300, 164, "24:12:2019", "18:30:05", 1577212205000000000ULL, nullptr},
      {310, 164, "29:02:2000", "00:00:00", 951782400000000000ULL, nullptr},
      {210, 164, "01:01:1970", "23:59:59", 86399000000000ULL, nullptr},
      // A 3.10 file that fills the later fields: they are no start time yet.
      {310, 208, "24:12:2019", "18:30:05", 1577212205000000000ULL, nullptr},
      {300, 164, "24.12.2019", "18:30:05", 0, "24.12.2019"},
      {300, 164, "30:02:2019", "18:30:05", 0, "30:02:2019"},
      {310, 164, "24:13:2019", "18:30:05", 0, "24:13:2019"},
      {310, 164, "", "18:30:05", 0, "date"},
      {300, 164, "24:12:2019", "24:00:00", 0, "24:00:00"},
      {300, 164, "24:12:2019", "18:3x:05", 0, "18:3x:05"},
      {300, 164, "24:12:1969", "18:30:05", 0, "24:12:1969"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.date + " " + c.time);
    HdFile fixture(Endian::Little, c.version);
    ByteWriter data(Endian::Little);
    data.U16(0).Text(c.date, 10).Text(c.time, 8).Text("Ann", 32).Text("Org", 32).Text("Proj", 32).Text("Subj", 32);
    // The later fields hold stamp 1234 and offset 3. Neither may be used before 3.20, and the zone
    // must read 0.
    data.U64(1234).I16(3).U16(0).Text("", 32);
    fixture.file.Append(testutil::Block3("HD", {0, 0, 0}, data.bytes(), Endian::Little, c.size));
    testutil::MdfLogCapture log;
    Hd3Block header;
    fixture.Read(header);
    EXPECT_EQ(header.StartTime(), c.start);
    EXPECT_EQ(header.StartTimestamp()->TimezoneOffsetMin(), 0);
    if (c.logged == nullptr) {
      EXPECT_TRUE(log.messages.empty());
    } else {
      ASSERT_EQ(log.messages.size(), 1u);
      EXPECT_EQ(log.Count(c.logged), 1u) << log.messages[0];
    }
  }
}

// With the stream ending after the 64-byte ID, the header is written at 64 and its TX, PR and DG
// blocks follow it.
TEST(Hd3Block, WritesGoldenBytesAndRewritesInPlace) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    HdFile fixture(endian);
    MemoryStreamBuf buffer(fixture.file.bytes());
    Hd3Block header;
    header.Init(fixture.id);
    header.Author("Ann");
    header.Department("Org");
    header.Project("Proj");
    header.Subject("Subj");
    auto& stamp = header.Timestamp();
    stamp.date = "24:12:2019";
    stamp.time = "18:30:05";
    stamp.time_stamp = 1577212205000000000ULL;
    stamp.utc_offset = -5;
    stamp.time_quality = 16;
    stamp.timer_id = "GPS";
    header.Description("about");
    header.ProgramBlock(std::make_unique<mdf::detail::Pr3Block>("tool"));
    auto* first = header.CreateDataGroup();

    EXPECT_EQ(header.Write(buffer), 208u);
    EXPECT_EQ(header.FilePosition(), 64);
    EXPECT_EQ(header.BlockSize(), 208);
    // The TX block starts at 64 + 208 = 272. The offsets imply a 10-byte TX ("about" plus
    // terminator) and an 8-byte PR, which puts the DG at 290.
    const int64_t tx = 64 + 208;
    const int64_t pr = tx + 10;
    const int64_t dg = pr + 8;
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), 64, 208),
              testutil::Block3("HD", {static_cast<uint32_t>(dg), static_cast<uint32_t>(tx), static_cast<uint32_t>(pr)},
                               HdFields(endian, 1).bytes(), endian));
    // The data group gets its position from the write.
    EXPECT_EQ(first->Index(), dg);

    // The second write keeps the header's place and size, writes the last
    // data group again and links the new one.
    auto* second = header.CreateDataGroup();
    // The author is changed before the rewrite, and the read-back below must show the change.
    header.Author("Bob");
    EXPECT_EQ(header.Write(buffer), 208u);
    EXPECT_EQ(header.FilePosition(), 64);
    EXPECT_EQ(header.BlockSize(), 208);
    EXPECT_GT(second->Index(), dg);

    Hd3Block back;
    MemoryStreamBuf copy(buffer.bytes());
    back.Init(fixture.id);
    mdf::detail::SetStreamPosition(copy, 64);
    back.Read(copy);
    back.ReadMeasurementInfo(copy);
    EXPECT_EQ(back.Author(), "Bob");
    // The count field reads 2, so the rewrite updated it.
    EXPECT_EQ(back.NofDataGroups(), 2);
    EXPECT_EQ(back.DataGroups().size(), 2u);
    EXPECT_EQ(back.ProgramBlock()->Text(), "tool");
  }
}

// MDF 4-only setters have no effect, and getters answer empty, zero or null. The start timestamp
// reports time kind 2.
TEST(Hd3Block, Mdf4OnlyOperationsKeepTheInterfaceDefaults) {
  Hd3Block header;
  header.MeasurementUuid("x");
  EXPECT_EQ(header.MeasurementUuid(), "");
  EXPECT_EQ(header.RecorderFileIndex(), 0);
  EXPECT_FALSE(header.StartAngle().has_value());
  EXPECT_EQ(header.CreateFileHistory(), nullptr);
  EXPECT_TRUE(header.FileHistories().empty());
  EXPECT_EQ(header.StartTimestamp()->TimeKind(), 2);
}

// Data groups that all name one channel-group chain (or one trigger block)
// would read that chain once per group: a small file could make the reader
// build blocks without end. The data groups and what they own count
// against what the file can hold.
TEST(Hd3Block, DataGroupsSharingTheirBlocksCannotMultiplyReadsBeyondTheFile) {
  struct Case {
    const char* name;
    bool share_groups;
  };
  for (const Case c : {Case{"channel groups", true}, Case{"trigger", false}}) {
    SCOPED_TRACE(c.name);
    HdFile fixture(Endian::Little);
    auto& file = fixture.file;
    int64_t first_cg = 0;
    int64_t trigger = 0;
    if (c.share_groups) {
      // 200 CG blocks chained through link 0. Every data group names the head, so each group would
      // read all 200.
      for (int i = 0; i < 200; ++i) {
        ByteWriter cg;
        cg.U16(0).U16(0).U16(1).U32(0);
        first_cg = file.Add3("CG", {static_cast<uint32_t>(first_cg), 0, 0}, cg.bytes());
      }
    } else {
      ByteWriter tr;
      tr.U16(2700);
      // One TR block holding 2700 events of three doubles, about 65 KB, named by all 200 data
      // groups.
      for (int i = 0; i < 3 * 2700; ++i) tr.F64(i);
      trigger = file.Add3("TR", {0}, tr.bytes());
    }
    int64_t first_dg = 0;
    for (int i = 0; i < 200; ++i) {
      ByteWriter counts;
      // Each DG claims one channel group.
      counts.U16(1).U16(0).U32(0);
      first_dg = file.Add3("DG",
                           {static_cast<uint32_t>(first_dg), static_cast<uint32_t>(first_cg),
                            static_cast<uint32_t>(trigger), 0},
                           counts.bytes());
    }
    // The header comes last in the file and names the last DG added, which heads the 200-long
    // chain.
    const int64_t at = file.Add3("HD", {static_cast<uint32_t>(first_dg), 0, 0}, HdFields(Endian::Little, 200).bytes());
    Hd3Block header;
    fixture.Read(header, at);
    // FailureText answers the exception text the call throws.
    EXPECT_EQ(testutil::FailureText([&] { header.ReadMeasurementInfo(*fixture.buffer); }),
              "The block tree reads more blocks than the file holds.");
  }
}

// A valid file reads whole: every block counted is a block of its own.
TEST(Hd3Block, DataGroupsWithTheirOwnBlocksRead) {
  // 50 DGs, each with its own TR and three chained CGs, so no block is counted twice.
  HdFile fixture(Endian::Little);
  auto& file = fixture.file;
  int64_t first_dg = 0;
  for (int i = 0; i < 50; ++i) {
    ByteWriter tr;
    tr.U16(1).F64(1).F64(0).F64(0);
    const int64_t trigger = file.Add3("TR", {0}, tr.bytes());
    int64_t first_cg = 0;
    for (int k = 0; k < 3; ++k) {
      ByteWriter cg;
      // Each of the three groups gets its own record id, k + 1.
      cg.U16(k + 1).U16(0).U16(1).U32(0).U32(0);
      first_cg = file.Add3("CG", {static_cast<uint32_t>(first_cg), 0, 0}, cg.bytes());
    }
    ByteWriter counts;
    counts.U16(3).U16(1).U32(0);
    first_dg = file.Add3("DG",
                         {static_cast<uint32_t>(first_dg), static_cast<uint32_t>(first_cg),
                          static_cast<uint32_t>(trigger), 0},
                         counts.bytes());
  }
  const int64_t at = file.Add3("HD", {static_cast<uint32_t>(first_dg), 0, 0}, HdFields(Endian::Little, 50).bytes());
  Hd3Block header;
  fixture.Read(header, at);
  // FailureText answers "(no failure)" when the call returns normally.
  EXPECT_EQ(testutil::FailureText([&] { header.ReadMeasurementInfo(*fixture.buffer); }), "(no failure)");
  EXPECT_EQ(header.DataGroups().size(), 50u);
}
