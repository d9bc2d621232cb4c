/*
 * Tests Dg3Block by building MDF3 files in memory, reading their DG block and catching every
 * record the data group passes to an ISampleObserver. DgFile writes one CG block per group, chains
 * the CG blocks through link 0 and points the DG block at the first of them through link 1. It
 * then appends raw record bytes and links them through link 3. Read parses the DG block and
 * attaches an observer whose callback stores each (sample index, record id, bytes) tuple. The
 * tests then call ReadData or ReadRangeData and compare the stored tuples, or they write blocks
 * and compare them with golden bytes.
 */
#include "mdf3/dg3block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "mdf/isampleobserver.h"
#include "mdf3/cg3block.h"
#include "mdf3/dt3block.h"
#include "mdf3/sr3block.h"
#include "mdf3/tr3block.h"
#include "mdf3fixture.h"
#include "samplerange.h"

using mdf::detail::Cg3Block;
using mdf::detail::Dg3Block;
using mdf3test::Owner;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// One channel group's CG data, written in the order record id, a zero u16, record size, number of
// records.
struct GroupSpec {
  uint16_t record_id;
  uint16_t record_size;
  uint32_t nof_records;
};

using Sample = std::tuple<uint64_t, uint64_t, std::vector<uint8_t>>;

// Groups, records and the samples the observer is to get from them.
struct RecordCase {
  const char* name;
  // Number of record id bytes the DG block declares; the cases use 0 (no id bytes), 1 (a leading
  // id byte) and 2 (a leading and a trailing id byte).
  uint16_t nof_ids;
  std::vector<GroupSpec> groups;
  // Raw record bytes, appended after all blocks as the data block.
  std::vector<uint8_t> records;
  // Tuples of (per-group sample index, record id, record bytes) in the order the observer must get
  // them.
  std::vector<Sample> expected;
  bool whole;  // false: the data end inside a record and the read fails
};

// A data group with one CG block per group description (26 bytes each, no channels) and
// the records given as raw bytes; no data block when `records` is empty.
struct DgFile {
  // The blocks are laid out in the order CG blocks, then the DG block, then the records, so every
  // link is known before it is patched.
  DgFile(Endian endian, uint16_t nof_ids, const std::vector<GroupSpec>& groups, const std::vector<uint8_t>& records)
      : owner(endian, "HD"), file(mdf3test::Mdf3Id(endian)) {
    // File positions of the CG blocks, in group order, used to chain them and to link the first
    // one from the DG block.
    std::vector<int64_t> cg_at;
    for (const auto& group : groups) {
      ByteWriter data(endian);
      data.U16(group.record_id).U16(0).U16(group.record_size).U32(group.nof_records);
      cg_at.push_back(file.Add3("CG", {0, 0, 0}, data.bytes()));
    }
    // Each CG's link 0 points to the next CG; the last keeps 0, which ends the chain.
    for (size_t i = 1; i < cg_at.size(); ++i) file.SetLink3(cg_at[i - 1], 0, static_cast<uint32_t>(cg_at[i]));
    ByteWriter counts(endian);
    // DG data: the number of channel groups, the number of record id bytes and a zero u32.
    counts.U16(static_cast<uint16_t>(groups.size())).U16(nof_ids).U32(0);
    // Link 1 names the first CG, or 0 when there are no groups.
    dg_at = file.Add3("DG", {0, cg_at.empty() ? 0u : static_cast<uint32_t>(cg_at[0]), 0, 0}, counts.bytes());
    // The records end the file, so a record may be cut short by its end.
    if (!records.empty()) file.SetLink3(dg_at, 3, static_cast<uint32_t>(file.Append(records)));
  }

  // Parses the DG block at dg_at and then attaches the collecting observer; the 28 bytes are a
  // 4-byte header, four 4-byte links and 8 data bytes.
  void Read() {
    buffer = std::make_unique<MemoryStreamBuf>(file.bytes());
    group = std::make_unique<Dg3Block>();
    group->Init(owner);
    mdf::detail::SetStreamPosition(*buffer, dg_at);
    EXPECT_EQ(group->Read(*buffer), 28u);
    observer = std::make_unique<mdf::ISampleObserver>(*group);
    // Returning true tells the reader to go on with the next record.
    observer->SetCallback([this](uint64_t sample, uint64_t id, const std::vector<uint8_t>& record) {
      samples.emplace_back(sample, id, record);
      return true;
    });
  }

  Owner owner;
  testutil::MdfFile file;
  int64_t dg_at = 0;
  // The stream is kept as a member because ReadData and ReadRangeData read the records from it
  // after Read.
  std::unique_ptr<MemoryStreamBuf> buffer;
  std::unique_ptr<Dg3Block> group;
  std::unique_ptr<mdf::ISampleObserver> observer;
  // Everything the callback has received, in arrival order.
  std::vector<Sample> samples;
};

}  // namespace

TEST(Dg3Block, RecordsGoToTheirGroupsByRecordId) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    // With one id byte, the records are 1,A,B (group 1, size 2), then 2,C (group 2, size 1), then
    // 1,D,E. That gives samples 0 and 1 for group 1 and sample 0 for group 2, and 8 data bytes in
    // all.
    DgFile fixture(endian, 1, {{1, 2, 2}, {2, 1, 1}}, {1, 0xA, 0xB, 2, 0xC, 1, 0xD, 0xE});
    fixture.Read();
    auto& group = *fixture.group;
    ASSERT_EQ(group.ChannelGroups().size(), 2u);
    EXPECT_EQ(group.DataSize(), 8u);
    group.ReadData(*fixture.buffer);
    const std::vector<Sample> expected = {
        {0, 1, {0xA, 0xB}}, {0, 2, {0xC}}, {1, 1, {0xD, 0xE}}};
    EXPECT_EQ(fixture.samples, expected);
    // A second read starts the counters afresh.
    fixture.samples.clear();
    group.ReadData(*fixture.buffer);
    EXPECT_EQ(fixture.samples, expected);
  }
}

TEST(Dg3Block, RecordLayoutsByNumberOfRecordIds) {
  const RecordCase cases[] = {
      // One group takes every record, whatever id byte leads it.
      {"single group", 1, {{5, 1, 2}}, {9, 0x1, 3, 0x2}, {{0, 5, {0x1}}, {1, 5, {0x2}}}, true},
      // The trailing id is read and ignored, also when it differs.
      {"two ids", 2, {{1, 1, 1}, {2, 1, 1}}, {2, 0x7, 2, 1, 0x8, 9}, {{0, 2, {0x7}}, {0, 1, {0x8}}}, true},
      // An id that no group has ends the read quietly.
      {"unknown id", 1, {{1, 1, 3}, {2, 1, 3}, {3, 1, 3}}, {1, 0x1, 7, 0x2, 2, 0x3}, {{0, 1, {0x1}}}, true},
      // Records beyond the group's number of records are read, not handed on.
      {"surplus", 0, {{0, 1, 2}}, {0x1, 0x2, 0x3}, {{0, 0, {0x1}}, {1, 0, {0x2}}}, true},
      // A record cut short by the end of the file is not handed on.
      {"short", 0, {{0, 2, 2}}, {0x1, 0x2, 0x3}, {{0, 0, {0x1, 0x2}}}, false},
      {"short with ids", 1, {{1, 2, 1}, {2, 4, 1}}, {1, 0x11, 0x22, 2, 0xAA, 0xBB}, {{0, 1, {0x11, 0x22}}}, false},
      // Fewer whole records than counted: the missing one is not invented.
      {"records missing", 0, {{0, 2, 3}}, {0x1, 0x2, 0x3, 0x4}, {{0, 0, {0x1, 0x2}}, {1, 0, {0x3, 0x4}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DgFile fixture(Endian::Little, c.nof_ids, c.groups, c.records);
    fixture.Read();
    // Cases that end inside a record must throw ios_base::failure; the samples passed on before
    // the throw must still match.
    if (c.whole) {
      fixture.group->ReadData(*fixture.buffer);
    } else {
      EXPECT_THROW(fixture.group->ReadData(*fixture.buffer), std::ios_base::failure);
    }
    EXPECT_EQ(fixture.samples, c.expected);
  }
}

TEST(Dg3Block, AnObserverThatRefusesEndsTheRead) {
  // Three one-byte records, but the callback below refuses the first one, so only that one is
  // stored.
  DgFile fixture(Endian::Little, 0, {{0, 1, 3}}, {1, 2, 3});
  fixture.Read();
  fixture.observer->SetCallback([&](uint64_t sample, uint64_t id, const std::vector<uint8_t>& record) {
    fixture.samples.emplace_back(sample, id, record);
    return false;
  });
  fixture.group->ReadData(*fixture.buffer);
  EXPECT_EQ(fixture.samples.size(), 1u);
}

TEST(Dg3Block, WithoutDataBlockNothingIsReadButTheReductions) {
  // No records, so the DG's data link stays 0 and DataSize reports 0.
  DgFile fixture(Endian::Little, 0, {{0, 8, 0}}, {});
  fixture.Read();
  EXPECT_EQ(fixture.group->DataSize(), 0u);
  fixture.group->ReadData(*fixture.buffer);
  EXPECT_TRUE(fixture.samples.empty());
}

TEST(Dg3Block, RangedReadHandsOnOnlyTheRange) {
  const RecordCase cases[] = {
      {"record id 0", 0, {{0, 1, 4}}, {1, 2, 3, 4}, {{1, 0, {2}}, {2, 0, {3}}}, true},
      // Without id bytes the range is still kept under the group's own id.
      {"record id 5, no id bytes", 0, {{5, 1, 4}}, {1, 2, 3, 4}, {{1, 5, {2}}, {2, 5, {3}}}, true},
      {"two groups with id bytes", 1, {{1, 1, 4}, {2, 1, 4}}, {1, 1, 2, 5, 1, 2, 2, 6, 1, 3, 2, 7, 1, 4, 2, 8},
       {{1, 1, {2}}, {1, 2, {6}}, {2, 1, {3}}, {2, 2, {7}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DgFile fixture(Endian::Little, c.nof_ids, c.groups, c.records);
    fixture.Read();
    // With the range 2 to 3, only the second and third records of each group (bytes 2 and 3, or 6
    // and 7) are passed on, with sample indices 1 and 2.
    mdf::detail::DataGroupSampleRange range(*fixture.group, 2, 3);
    fixture.group->ReadRangeData(*fixture.buffer, range);
    EXPECT_EQ(fixture.samples, c.expected);
    // Once the read is done, the range must report that it is finished.
    EXPECT_TRUE(range.IsFinished());
  }

  // A range far beyond the data ends at the end of the file.
  DgFile huge(Endian::Little, 0, {{0, 1, 0xFFFFFFFF}}, {1, 2});
  huge.Read();
  // Only two records exist, so a range near the u32 limit matches none, and the read ends without
  // throwing.
  mdf::detail::DataGroupSampleRange late(*huge.group, 0xFFFFFFF0, 0xFFFFFFFF);
  huge.group->ReadRangeData(*huge.buffer, late);
  EXPECT_TRUE(huge.samples.empty());
}

TEST(Dg3Block, ASecondReadKeepsTheChannelGroups) {
  DgFile fixture(Endian::Little, 1, {{1, 1, 1}, {2, 1, 1}}, {1, 0xA, 2, 0xB});
  fixture.Read();
  // A copy of the group list taken before the second Read, so the test can compare the two lists.
  const auto groups = fixture.group->ChannelGroups();
  ASSERT_EQ(groups.size(), 2u);
  mdf::detail::SetStreamPosition(*fixture.buffer, fixture.dg_at);
  EXPECT_EQ(fixture.group->Read(*fixture.buffer), 28u);
  // The second Read must leave the same channel groups in place instead of adding or replacing
  // them.
  EXPECT_EQ(fixture.group->ChannelGroups(), groups);
  EXPECT_EQ(groups[1]->NofSamples(), 1u);
  fixture.group->ReadData(*fixture.buffer);
  const std::vector<Sample> expected = {{0, 1, {0xA}}, {0, 2, {0xB}}};
  EXPECT_EQ(fixture.samples, expected);
}

TEST(Dg3Block, ReadsTriggerAndRefusesAChannelGroupCycle) {
  Owner owner(Endian::Little, "HD");
  testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
  ByteWriter tr;
  // TR data: one event whose first double is 1.5, which Events().at(0).time returns below.
  tr.U16(1).F64(1.5).F64(0).F64(0);
  const int64_t tr_at = file.Add3("TR", {0}, tr.bytes());
  ByteWriter cg;
  cg.U16(0).U16(0).U16(1).U32(0);
  const int64_t cg_at = file.Add3("CG", {0, 0, 0}, cg.bytes());
  // CG link 0 points back to the same CG, so following the chain would never end.
  file.SetLink3(cg_at, 0, static_cast<uint32_t>(cg_at));  // the chain comes back to itself
  ByteWriter counts;
  counts.U16(1).U16(0).U32(0);
  const int64_t dg_at = file.Add3("DG", {0, static_cast<uint32_t>(cg_at), static_cast<uint32_t>(tr_at), 0}, counts.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Dg3Block group;
  group.Init(owner);
  mdf::detail::SetStreamPosition(buffer, dg_at);
  // Read throws on the CG cycle, but the trigger read before it stays loaded and can still be
  // found by its file position.
  EXPECT_THROW(group.Read(buffer), std::runtime_error);
  ASSERT_NE(group.Trigger(), nullptr);
  EXPECT_EQ(group.Trigger()->Events().at(0).time, 1.5);
  EXPECT_EQ(group.Find(tr_at), group.Trigger());
}

TEST(Dg3Block, WritesGoldenBytesAndNumbersTheRecordIds) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Owner owner(endian, "HD");
    MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(endian)).bytes());
    Dg3Block group;
    group.Init(owner);
    auto* first = group.CreateChannelGroup();
    // A lone group has record id 0; adding a second one renumbers the first to 1 and gives the new
    // one 2.
    EXPECT_EQ(first->RecordId(), 0u);
    EXPECT_EQ(first->DataGroup(), &group);
    auto* second = group.CreateChannelGroup();
    EXPECT_EQ(first->RecordId(), 1u);
    EXPECT_EQ(second->RecordId(), 2u);
    first->NofSamples(3);
    first->Description("first");

    EXPECT_EQ(group.Write(buffer), 28u);
    // The file id block fills the first 64 bytes, so the DG block is written there.
    EXPECT_EQ(group.FilePosition(), 64);
    EXPECT_EQ(group.NofRecordIds(), 1);
    // The CG block is 30 bytes: a 4-byte header, three 4-byte links and 14 data bytes.
    const int64_t cg1 = 64 + 28;
    // Each group's comment follows the group.
    const int64_t tx = cg1 + 30;
    const int64_t cg2 = tx + 10;
    ByteWriter dg(endian);
    dg.U16(2).U16(1).U32(0);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), 64, 28),
              testutil::Block3("DG", {0, static_cast<uint32_t>(cg1), 0, 0}, dg.bytes(), endian));
    ByteWriter cg(endian);
    // CG data: record id 1, a zero, record size 0 (the group has no channels), 3 records, a zero
    // u32.
    cg.U16(1).U16(0).U16(0).U32(3).U32(0);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), cg1, 30),
              testutil::Block3("CG", {static_cast<uint32_t>(cg2), 0, static_cast<uint32_t>(tx)}, cg.bytes(), endian));
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), tx, 10), testutil::Block3("TX", {}, testutil::TextBytes("first", 6), endian));

    // A second write rewrites the counts and the number of records in place.
    first->NofSamples(4);
    const size_t size = buffer.bytes().size();
    EXPECT_EQ(group.Write(buffer), 28u);
    // An unchanged file size shows that the second write rewrote the blocks in place rather than
    // appending them.
    EXPECT_EQ(buffer.bytes().size(), size);
    Dg3Block back;
    back.Init(owner);
    mdf::detail::SetStreamPosition(buffer, 64);
    back.Read(buffer);
    ASSERT_EQ(back.ChannelGroups().size(), 2u);
    EXPECT_EQ(back.ChannelGroups()[0]->NofSamples(), 4u);
    EXPECT_EQ(back.ChannelGroups()[0]->Description(), "first");
    // Reading the rewritten blocks back proves that the new record count, the comment and the
    // second group's record id all reached the file.
    EXPECT_EQ(back.ChannelGroups()[1]->RecordId(), 2u);
  }
}

TEST(Dg3Block, OneGroupWritesRecordIdZeroAndADataBlockAtTheEnd) {
  MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(Endian::Little)).bytes());
  Owner owner(Endian::Little, "HD");
  Dg3Block group;
  group.Init(owner);
  (void)group.CreateChannelGroup();
  auto data = std::make_unique<mdf::detail::Dt3Block>();
  data->Init(group);
  group.DataBlockList().push_back(std::move(data));
  group.Write(buffer);
  // With a single group no record id bytes are written, and the group keeps record id 0.
  EXPECT_EQ(group.NofRecordIds(), 0);
  EXPECT_EQ(group.ChannelGroups()[0]->RecordId(), 0u);
  // After the write, the DG's data link equals the file size, so the data block's position is the
  // end of the written bytes.
  EXPECT_EQ(group.Link(3), static_cast<int64_t>(buffer.bytes().size()));
}
