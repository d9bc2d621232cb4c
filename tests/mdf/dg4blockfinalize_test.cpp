/*
 * Checks how a data group read from a file whose writer stopped early is completed.
 * FinalizeDtBlocks stretches the last DT block to the end of the file. FinalizeCgAndVlsdBlocks
 * then walks that block's records by record id and adds what it finds to each channel group's
 * sample count and to the VLSD group's data size. Most cases build a file with the test builder,
 * read the group back through ReadDataGroup, and call the two methods in that order, because the
 * walk covers only the bytes the DT block states. Other cases cover cut records, unknown ids,
 * groups without a last DT block, a wrong block class and a round trip through the writer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "group_builder.h"
#include "logcapture.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dt4block.h"

using mdf::detail::Dg4Block;
using testutil::ByteWriter;
using testutil::CgFields;
using testutil::MemoryStreamBuf;

namespace {

// A data group of a fixed group (record id 1: 2 data bytes, 1 invalidation
// byte) and a VLSD group (record id 2) with record-id size 1, whose DT block
// is the last block of the file and says it holds `dt_length_data` bytes.
struct UnfinishedFile {
  // Builds the file, then overwrites the DT block's 8-byte length field at offset 8 with the
  // 24-byte header plus stated_data, so the block claims fewer bytes than follow it (with 0 it
  // reads as empty). The group is read only after this patch, so the reader sees the unfinished
  // length. Read values are fixed_cycles, vlsd_cycles and a VLSD size of vlsd_size.
  UnfinishedFile(const std::vector<uint8_t>& records, int64_t stated_data, uint64_t fixed_cycles = 1,
                 uint64_t vlsd_cycles = 0, uint32_t vlsd_size = 6) {
    testutil::MdfFile file;
    CgFields fixed;
    fixed.record_id = 1;
    fixed.cycles = fixed_cycles;
    fixed.data_bytes = 2;
    fixed.invalid_bytes = 1;
    const int64_t cg1 = testutil::AddGroup(file, "fixed", fixed, {});
    CgFields vlsd;
    vlsd.record_id = 2;
    vlsd.cycles = vlsd_cycles;
    vlsd.flags = mdf::CgFlag::VlsdChannel;
    vlsd.data_bytes = vlsd_size;
    const int64_t cg2 = testutil::AddGroup(file, "vlsd", vlsd, {});
    // The second argument is the record-id size, here 1 byte in front of every record.
    dg = testutil::AddDataGroup(file, 1, {cg1, cg2}, 0);
    dt = file.Add4("##DT", {}, records);
    // Link 2 of a DG block is its data link.
    file.SetLink4(dg, 2, dt);
    // The writer stopped before it fixed the length.
    file.Place(dt + 8, ByteWriter().U64(24 + static_cast<uint64_t>(stated_data)).bytes());
    buffer = std::make_unique<MemoryStreamBuf>(file.bytes());
    group = testutil::ReadDataGroup(*buffer, dg);
  }

  // Fixed and Vlsd rely on the groups being listed in the order cg1, cg2 passed to AddDataGroup.
  mdf::detail::Cg4Block& Fixed() const { return *group->Cg4List()[0]; }
  mdf::detail::Cg4Block& Vlsd() const { return *group->Cg4List()[1]; }

  int64_t dg = 0;
  int64_t dt = 0;
  std::unique_ptr<MemoryStreamBuf> buffer;
  std::unique_ptr<Dg4Block> group;
};

// 3 fixed records and 2 VLSD records of 5 and 0 value bytes.
std::vector<uint8_t> MixedRecords() {
  // A fixed record takes 4 bytes (id, 2 data, 1 invalidation). A VLSD record takes 5 bytes plus
  // its value (id, 4-byte length, value). The whole is 4 + 10 + 4 + 5 + 4 = 27 bytes, and the VLSD
  // values count (4 + 5) + (4 + 0) = 13 bytes.
  return ByteWriter()
      .U8(1).U8(0x11).U8(0x12).U8(0)
      .U8(2).U32(5).Bytes({'h', 'e', 'l', 'l', 'o'})
      .U8(1).U8(0x21).U8(0x22).U8(0)
      .U8(2).U32(0)
      .U8(1).U8(0x31).U8(0x32).U8(0)
      .bytes();
}

}  // namespace

// The DT block states 0 bytes. FinalizeDtBlocks sets its data size to all 27 bytes up to the end
// of the file and its block length to 24 + 27 = 51.
TEST(Dg4BlockFinalize, LastDtBlockReachesToTheEndOfTheFile) {
  const std::vector<uint8_t> records = MixedRecords();
  UnfinishedFile file(records, 0);
  // The last block in the data list is the DT block patched by UnfinishedFile.
  auto* dt = dynamic_cast<mdf::detail::Dt4Block*>(file.group->DataBlockList().back().get());
  ASSERT_NE(dt, nullptr);
  EXPECT_EQ(dt->DataSize(), 0u);
  EXPECT_TRUE(file.group->FinalizeDtBlocks(*file.buffer));
  EXPECT_EQ(dt->DataSize(), records.size());
  EXPECT_EQ(dt->BlockLength(), 24 + records.size());
}

TEST(Dg4BlockFinalize, CountsAreAddedToTheValuesRead) {
  struct Case {
    bool update_cg, update_vlsd;
    uint64_t fixed_cycles, vlsd_cycles, vlsd_size;
  };
  // Read: fixed 1 cycle, VLSD 0 cycles and a VLSD size of 6.
  const Case cases[] = {
      {true, true, 4, 2, 6 + 13},
      {true, false, 4, 2, 6},
      {false, true, 1, 0, 6 + 13},
      {false, false, 1, 0, 6},
  };
  for (const auto& c : cases) {
    UnfinishedFile file(MixedRecords(), 0);
    // Run first so the walk sees all 27 bytes rather than the stated 0.
    ASSERT_TRUE(file.group->FinalizeDtBlocks(*file.buffer));
    EXPECT_TRUE(file.group->FinalizeCgAndVlsdBlocks(*file.buffer, c.update_cg, c.update_vlsd));
    EXPECT_EQ(file.Fixed().NofSamples(), c.fixed_cycles) << c.update_cg << c.update_vlsd;
    EXPECT_EQ(file.Vlsd().NofSamples(), c.vlsd_cycles) << c.update_cg << c.update_vlsd;
    EXPECT_EQ(file.Vlsd().VlsdDataSize(), c.vlsd_size) << c.update_cg << c.update_vlsd;
    // A fixed group's byte counts are its record layout, never a size.
    EXPECT_EQ(file.Fixed().NofDataBytes(), 2u);
    EXPECT_EQ(file.Fixed().NofInvalidBytes(), 1u);
  }
}

// The 4 stated bytes cover exactly the first fixed record. The fixed count becomes 1 + 1 = 2, and
// no VLSD record is reached.
TEST(Dg4BlockFinalize, WalksOnlyWhatTheDtBlockStates) {
  // Without the length repair only the stated first record is walked.
  UnfinishedFile file(MixedRecords(), 4);
  EXPECT_TRUE(file.group->FinalizeCgAndVlsdBlocks(*file.buffer, true, true));
  EXPECT_EQ(file.Fixed().NofSamples(), 2u);
  EXPECT_EQ(file.Vlsd().NofSamples(), 0u);
}

// The only group has record id 0, while the ids in the data differ from it. With a single group,
// every 2-byte record (1 id byte, 1 data byte) is counted without matching its id, giving 3 from 6
// bytes.
TEST(Dg4BlockFinalize, SingleGroupCountsEveryRecordWhateverItsId) {
  testutil::MdfFile file;
  CgFields fixed;
  fixed.record_id = 0;
  fixed.data_bytes = 1;
  const int64_t cg = testutil::AddGroup(file, "", fixed, {});
  const int64_t dg = testutil::AddDataGroup(file, 1, {cg}, 0);
  const int64_t dt = file.Add4("##DT", {}, ByteWriter().U8(7).U8(1).U8(9).U8(2).U8(200).U8(3).bytes());
  file.SetLink4(dg, 2, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto group = testutil::ReadDataGroup(buffer, dg);
  EXPECT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, true));
  EXPECT_EQ(group->Cg4List()[0]->NofSamples(), 3u);
}

TEST(Dg4BlockFinalize, UnknownRecordIdEndsTheWalkAndKeepsTheCounts) {
  testutil::MdfLogCapture log;
  std::vector<uint8_t> records = MixedRecords();
  // Inserted right after the first 4-byte fixed record. The walk counts that record, meets id 9,
  // which no group carries, and stops there while keeping the counts: fixed 1 + 1 = 2, VLSD none.
  // The stop is logged once at debug level and the call still succeeds.
  const std::vector<uint8_t> tail = ByteWriter().U8(9).U8(1).U8(2).U8(3).U8(1).U8(0).U8(0).U8(0).bytes();
  records.insert(records.begin() + 4, tail.begin(), tail.end());
  UnfinishedFile file(records, 0);
  ASSERT_TRUE(file.group->FinalizeDtBlocks(*file.buffer));
  EXPECT_TRUE(file.group->FinalizeCgAndVlsdBlocks(*file.buffer, true, true));
  EXPECT_EQ(file.Fixed().NofSamples(), 2u);
  EXPECT_EQ(file.Vlsd().NofSamples(), 0u);
  EXPECT_EQ(log.Count("Failed to find the CG block. Record ID: 9"), 1u);
  EXPECT_EQ(log.severities.back(), mdf::MdfLogSeverity::Debug);
}

// Wherever the end of the file cuts the last record (payload, VLSD length),
// the complete records before it count.
TEST(Dg4BlockFinalize, RecordCutShortByTheEndOfTheFileIsNotCounted) {
  // Each tail follows the 27 complete bytes: a fixed record with 1 of its 3 bytes, a VLSD length
  // far past the single value byte present, a length with 2 of its 4 bytes, and a lone id. Every
  // case must give the counts of MixedRecords alone: 1 + 3, 0 + 2 and 6 + 13 = 19.
  const struct {
    const char* what;
    std::vector<uint8_t> tail;
  } cases[] = {
      {"fixed record", ByteWriter().U8(1).U8(0x41).bytes()},
      {"VLSD value", ByteWriter().U8(2).U32(0xFFFFFFF0u).U8('x').bytes()},
      {"VLSD length", ByteWriter().U8(2).U8(3).U8(0).bytes()},
      {"VLSD length, id only", ByteWriter().U8(2).bytes()},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> records = MixedRecords();
    records.insert(records.end(), c.tail.begin(), c.tail.end());
    UnfinishedFile file(records, 0);
    ASSERT_TRUE(file.group->FinalizeDtBlocks(*file.buffer));
    // Comparing with "(no failure)" requires that the cut record raises no test failure inside the
    // call.
    EXPECT_EQ(testutil::FailureText([&] {
                EXPECT_TRUE(file.group->FinalizeCgAndVlsdBlocks(*file.buffer, true, true));
              }),
              "(no failure)")
        << c.what;
    EXPECT_EQ(file.Fixed().NofSamples(), 4u) << c.what;
    EXPECT_EQ(file.Vlsd().NofSamples(), 2u) << c.what;
    EXPECT_EQ(file.Vlsd().VlsdDataSize(), 19u) << c.what;
  }
}

// Record ids of 2, 4 and 8 bytes cut after their first byte.
TEST(Dg4BlockFinalize, RecordIdCutShortIsNotCounted) {
  // The DG's record-id size is the width. Each complete record is a zero id of that width plus 1
  // data byte, so 2 records are counted and the single trailing id byte is not.
  for (const uint8_t width : {uint8_t{2}, uint8_t{4}, uint8_t{8}}) {
    testutil::MdfFile file;
    CgFields fixed;
    fixed.data_bytes = 1;
    const int64_t cg = testutil::AddGroup(file, "", fixed, {});
    const int64_t dg = testutil::AddDataGroup(file, width, {cg}, 0);
    ByteWriter records;
    for (int i = 0; i < 2; ++i) records.Zeros(width).U8(static_cast<uint8_t>(i));
    records.U8(0);  // the first byte of the third record's id
    const int64_t dt = file.Add4("##DT", {}, records.bytes());
    file.SetLink4(dg, 2, dt);
    MemoryStreamBuf buffer(file.bytes());
    auto group = testutil::ReadDataGroup(buffer, dg);
    ASSERT_TRUE(group->FinalizeDtBlocks(buffer));
    EXPECT_EQ(testutil::FailureText([&] { EXPECT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, true)); }),
              "(no failure)")
        << int{width};
    EXPECT_EQ(group->Cg4List()[0]->NofSamples(), 2u) << int{width};
  }
}

// Default CgFields with record-id size 0 give records of no bytes. Such a record cannot advance
// through the 8 zero bytes, so the walk ends with no sample counted.
TEST(Dg4BlockFinalize, RecordsOfNoBytesEndTheWalk) {
  testutil::MdfFile file;
  const int64_t cg = testutil::AddGroup(file, "", CgFields(), {});
  const int64_t dg = testutil::AddDataGroup(file, 0, {cg}, 0);
  const int64_t dt = file.Add4("##DT", {}, testutil::Zeros(8));
  file.SetLink4(dg, 2, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto group = testutil::ReadDataGroup(buffer, dg);
  EXPECT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, true));
  EXPECT_EQ(group->Cg4List()[0]->NofSamples(), 0u);
}

// Neither case has a DT block at the end of the data list: one has no data link at all, the other
// a DL block listing one DT. Each of the two calls logs the case once at debug level and returns
// true, leaving the data size and the 5 cycles read untouched.
TEST(Dg4BlockFinalize, DataGroupsWithoutALastDtBlock) {
  struct Case {
    const char* what;
    const char* message;
  };
  const Case cases[] = {{"no data", "No last data block to update."},
                        {"data list", "Last data block is not a DT block."}};
  for (const auto& c : cases) {
    testutil::MdfFile file;
    CgFields fixed;
    fixed.data_bytes = 1;
    fixed.cycles = 5;
    const int64_t cg = testutil::AddGroup(file, "", fixed, {});
    const int64_t dg = testutil::AddDataGroup(file, 0, {cg}, 0);
    if (std::string(c.what) == "data list") {
      const int64_t dt = file.Add4("##DT", {}, {1, 2, 3});
      // The DL's one data link is the DT, so the group's last data block is the DL itself.
      const int64_t dl = file.Add4("##DL", {0, dt}, ByteWriter().U8(0).Zeros(3).U32(1).U64(0).bytes());
      file.SetLink4(dg, 2, dl);
    }
    MemoryStreamBuf buffer(file.bytes());
    auto group = testutil::ReadDataGroup(buffer, dg);
    // Taken before finalizing, to show afterwards that nothing changed.
    const uint64_t size = group->DataSize();
    testutil::MdfLogCapture log;
    EXPECT_TRUE(group->FinalizeDtBlocks(buffer)) << c.what;
    EXPECT_TRUE(group->FinalizeCgAndVlsdBlocks(buffer, true, true)) << c.what;
    EXPECT_EQ(log.Count(c.message), 2u) << c.what;
    EXPECT_EQ(log.severities.back(), mdf::MdfLogSeverity::Debug);
    EXPECT_EQ(group->DataSize(), size) << c.what;
    EXPECT_EQ(group->Cg4List()[0]->NofSamples(), 5u) << c.what;
  }
}

// A block whose id reads ##DT but whose class is not Dt4Block. Both methods fail, and each logs
// the failed cast once at error level.
TEST(Dg4BlockFinalize, DtBlockOfAnotherClassIsAnError) {
  class OtherDt : public mdf::detail::MdfBlock {
   public:
    OtherDt() { SetBlockId("##DT"); }
    // Never read; the block is pushed into the data list directly.
    uint64_t Read(std::streambuf&) override { return 0; }
  };
  Dg4Block group;
  group.DataBlockList().push_back(std::make_unique<OtherDt>());
  MemoryStreamBuf buffer;
  testutil::MdfLogCapture log;
  EXPECT_FALSE(group.FinalizeDtBlocks(buffer));
  EXPECT_FALSE(group.FinalizeCgAndVlsdBlocks(buffer, true, true));
  EXPECT_EQ(log.Count("Invalid DT block type-cast."), 2u);
  EXPECT_EQ(log.severities.back(), mdf::MdfLogSeverity::Error);
}

// The DG, both prepared groups and an empty DT are written. Records are then appended without
// rewriting the DT length or any count, so the read-back group shows 0 samples until it is
// finalized.
TEST(Dg4BlockFinalize, CompletesWhatTheWriterLeftUnfinished) {
  // The writer wrote the blocks and an empty DT block, then streamed records
  // after it and stopped before it rewrote any count.
  Dg4Block dg;
  auto* fixed = dynamic_cast<mdf::detail::Cg4Block*>(dg.CreateChannelGroup());
  auto* vlsd = dynamic_cast<mdf::detail::Cg4Block*>(dg.CreateChannelGroup());
  vlsd->Flags(mdf::CgFlag::VlsdChannel);
  auto* channel = dynamic_cast<mdf::detail::Cn4Block*>(fixed->CreateChannel());
  channel->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
  channel->BitCount(16);
  fixed->PrepareForWriting();
  vlsd->PrepareForWriting();
  auto dt = std::make_unique<mdf::detail::Dt4Block>();
  dt->Init(dg);
  dg.DataBlockList().push_back(std::move(dt));
  MemoryStreamBuf buffer(testutil::MdfFile().bytes());
  dg.Write(buffer);

  // Appending starts at the end of the stream, after the DT block, so the records fall inside the
  // range FinalizeDtBlocks later gives that block.
  mdf::detail::SetStreamPosition(buffer, mdf::detail::GetLastStreamPosition(buffer));
  // Two groups give a 1-byte record id.
  const uint8_t id_size = dg.RecordIdSize();
  fixed->WriteSample(buffer, id_size, {1, 2});
  vlsd->WriteVlsdSample(buffer, id_size, {'a', 'b', 'c'});
  fixed->WriteSample(buffer, id_size, {3, 4});
  vlsd->WriteVlsdSample(buffer, id_size, {});
  fixed->WriteSample(buffer, id_size, {5, 6});

  auto read = testutil::ReadDataGroup(buffer, dg.Index());
  ASSERT_EQ(read->Cg4List().size(), 2u);
  EXPECT_EQ(read->Cg4List()[0]->NofSamples(), 0u);
  EXPECT_TRUE(read->FinalizeDtBlocks(buffer));
  EXPECT_TRUE(read->FinalizeCgAndVlsdBlocks(buffer, true, true));
  EXPECT_EQ(read->Cg4List()[0]->NofSamples(), 3u);
  EXPECT_EQ(read->Cg4List()[1]->NofSamples(), 2u);
  // The writer and the completion count alike: 4 + L per value.
  EXPECT_EQ(read->Cg4List()[1]->VlsdDataSize(), 4u + 3 + 4);
  // vlsd is the writer-side block; WriteVlsdSample kept its size in step with the values written.
  EXPECT_EQ(vlsd->VlsdDataSize(), 4u + 3 + 4);
}
