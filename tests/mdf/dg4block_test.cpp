// DG and CG blocks read from hand-made bytes: fields, links, chains, the
// channel list with compositions, look-ups and display rows.
#include "mdf4/dg4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "group_builder.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf/isampleobserver.h"
#include "textconv.h"
#include "visitedguard.h"

namespace {

using mdf::detail::Cg4Block;
using mdf::detail::Dg4Block;
using testutil::CgFields;
using testutil::CnFields;
using testutil::MdfFile;
using testutil::MemoryStreamBuf;

// Returns the value of the first row with the given label, or "(none)" when no row has it. This
// lets a test tell a missing row apart from a row with empty text.
std::string RowValue(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return row.value;
  }
  return "(none)";
}

// A damaged id does not make a data group's block another kind: the groups
// it lists are its own, and their records are read through it.
TEST(Dg4Block, GroupsOfABlockWhoseIdIsDamagedBelongToIt) {
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{2, 4, 0, 0, 64, 0, 0});
  const int64_t g = testutil::AddGroup(file, "CAN", CgFields{0, 0, 0, 8, 0}, {a});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {g}, file.Add4("##DT", {}, {}));
  std::vector<uint8_t> bytes = file.bytes();
  // Offset 3 is the last letter of "##DG", so the id becomes "##DX"; BlockType then reports "DX".
  bytes[static_cast<size_t>(dg_pos) + 3] = 'X';
  MemoryStreamBuf buffer(bytes);

  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  EXPECT_EQ(dg->BlockType(), "DX");
  ASSERT_EQ(dg->Cg4List().size(), 1u);
  EXPECT_EQ(dg->Cg4List()[0]->DataGroup(), static_cast<mdf::IDataGroup*>(dg.get()));
}

TEST(Dg4Block, ReadsTheBlockAndItsChannelGroups) {
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{2, 4, 0, 0, 64, 0, 0});
  const int64_t b = testutil::AddChannel(file, "B", CnFields{0, 0, 8, 0, 8, 0, 0});
  // The expectations below show these fields coming back as record id 1, 10 samples, flags 0x6 and
  // 9 data bytes.
  const int64_t g1 = testutil::AddGroup(file, "CAN", CgFields{1, 10, 0x6, 9, 0}, {a, b});
  const int64_t g2 = testutil::AddGroup(file, "LIN", CgFields{2, 0, 0x1, 5, 1}, {});
  const int64_t dt = file.Add4("##DT", {}, {});
  // An MD comment of 48 bytes; Description returns the text of its TX element.
  const int64_t comment = file.Add4("##MD", {}, testutil::TextBytes("<DGcomment><TX>group</TX></DGcomment>", 48));
  const int64_t dg_pos = testutil::AddDataGroup(file, 2, {g1, g2}, dt);
  // DG link 3 is the comment link.
  file.SetLink4(dg_pos, 3, comment);
  MemoryStreamBuf buffer(file.bytes());

  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  EXPECT_EQ(dg->BlockType(), "DG");
  EXPECT_EQ(dg->Index(), dg_pos);
  EXPECT_EQ(dg->RecordIdSize(), 2);
  EXPECT_EQ(dg->Description(), "group");
  EXPECT_EQ(dg->DataBlockList().size(), 1u);
  ASSERT_EQ(dg->ChannelGroups().size(), 2u);

  const Cg4Block& can = *dg->Cg4List()[0];
  EXPECT_EQ(can.Name(), "CAN");
  EXPECT_EQ(can.RecordId(), 1u);
  EXPECT_EQ(can.NofSamples(), 10u);
  EXPECT_EQ(can.Flags(), 0x6);
  EXPECT_EQ(can.PathSeparator(), u'/');
  EXPECT_EQ(can.NofDataBytes(), 9u);
  EXPECT_EQ(can.DataGroup(), static_cast<mdf::IDataGroup*>(dg.get()));
  ASSERT_EQ(can.Channels().size(), 2u);
  EXPECT_EQ(can.Channels()[1]->Name(), "B");
  EXPECT_EQ(can.XAxisChannel(*can.Channels()[1]), can.Channels()[0]);
  EXPECT_EQ(can.FindChannel("B"), can.Channels()[1]);
  // An empty name matches the first channel.
  EXPECT_EQ(can.FindChannel(""), can.Channels()[0]);
  EXPECT_EQ(can.FindChannel("X"), nullptr);

  const Cg4Block& lin = *dg->Cg4List()[1];
  EXPECT_TRUE(lin.IsVlsd());
  // The last two LIN fields, 5 and 1, come back as one 64-bit size with 1 in the high 32 bits and
  // 5 in the low 32 bits.
  EXPECT_EQ(lin.VlsdDataSize(), (uint64_t{1} << 32) | 5);

  EXPECT_EQ(dg->FindCgRecordId(2), &lin);
  EXPECT_EQ(dg->FindCgRecordId(3), nullptr);
  EXPECT_EQ(dg->FindChannelGroup(uint64_t{2}), &lin);
  EXPECT_EQ(dg->FindChannelGroup("CAN"), &can);
  // Find looks up blocks by file position through the groups down to their channels.
  EXPECT_EQ(dg->Find(b), can.Cn4List()[1].get());
  EXPECT_EQ(dg->Find(g2), &lin);
  EXPECT_EQ(dg->OwningChannelGroup(*can.Channels()[1]), &can);

  mdf::PropertyItemList rows;
  dg->ListProperties(rows);
  // The "First CG" row shows the first CG's file position in hex.
  EXPECT_EQ(RowValue(rows, "First CG"), mdf::HexText(static_cast<uint64_t>(g1)));
  EXPECT_EQ(RowValue(rows, "Record ID Size [byte]"), "2");
  rows.clear();
  can.ListProperties(rows);
  EXPECT_EQ(RowValue(rows, "Name"), "CAN");
  // Flags 0x6 are listed as the names of their set bits, joined by commas.
  EXPECT_EQ(RowValue(rows, "Flags"), "Bus Event,Plain");
  EXPECT_EQ(RowValue(rows, "Nof Channels"), "2");
  EXPECT_EQ(RowValue(rows, "Path Separator"), "/");
  EXPECT_EQ(RowValue(rows, "Data Bytes"), "9");
}

TEST(Cg4Block, SeventhLinkMovesTheDataSection) {
  MdfFile file;
  const int64_t cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0, 0}, testutil::CgData(CgFields{5, 3, 0x8, 4, 1}));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  // A CG with seven links is 24 header bytes + 7 × 8 link bytes + 32 data bytes = 112 bytes.
  EXPECT_EQ(group.Read(buffer), 24u + 7 * 8 + 32);
  EXPECT_EQ(group.RecordId(), 5u);
  EXPECT_EQ(group.NofSamples(), 3u);
  EXPECT_EQ(group.RecordSize(), 5u);
  mdf::PropertyItemList rows;
  group.ListProperties(rows);
  // Flags 0x8 give an empty Flags row. The group has no name link, so no Name row is listed at
  // all.
  EXPECT_EQ(RowValue(rows, "Flags"), "");
  EXPECT_EQ(RowValue(rows, "Name"), "(none)");
}

TEST(Cg4Block, ChannelChainIsReadOnceAndEndsAtAChannelWithoutLinks) {
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{});
  // B is added with no links, so the channel chain ends at B.
  const int64_t b = file.Add4("##CN", {}, testutil::CnData(CnFields{}));
  file.SetLink4(a, 0, b);
  const int64_t cg = file.Add4("##CG", {0, a, 0, 0, 0, 0}, testutil::CgData(CgFields{}));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  group.Read(buffer);
  group.ReadCnList(buffer);
  // A second ReadCnList must not add the chain again; the group still has two channels, not four.
  group.ReadCnList(buffer);
  EXPECT_EQ(group.Channels().size(), 2u);
  // The CG's SR link is 0, so no sample reductions are read.
  group.ReadSrList(buffer);
  EXPECT_TRUE(group.Sr4List().empty());
}

TEST(Dg4Block, ReadDataLoadsTheSampleReductions) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, 0, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 2, 0, 1, 0}, {cn});
  const int64_t rd = file.Add4("##RD", {}, {1, 2, 3});
  testutil::ByteWriter sr_data;
  sr_data.U64(1).F64(1.0).U8(1).U8(0).Zeros(6);
  const int64_t sr2 = file.Add4("##SR", {0, 0}, sr_data.bytes());
  // SR link 0 is the next SR and link 1 the reduction data. sr1 heads the chain and holds the RD
  // block; sr2 has no data.
  const int64_t sr1 = file.Add4("##SR", {sr2, rd}, sr_data.bytes());
  // CG link 4 names the first SR block.
  file.SetLink4(cg, 4, sr1);
  const int64_t dt = file.Add4("##DT", {}, {7, 8});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  const Cg4Block& group = *dg->Cg4List()[0];
  ASSERT_EQ(group.Sr4List().size(), 2u);
  EXPECT_EQ(dg->Find(sr2), group.Sr4List()[1].get());
  mdf::ISampleObserver observer(*dg);
  // ReadData also loads the reduction payload into sr1, and ClearData empties it again.
  dg->ReadData(buffer);
  EXPECT_EQ(group.Sr4List()[0]->ReductionData(), (std::vector<uint8_t>{1, 2, 3}));
  dg->ClearData();
  EXPECT_TRUE(group.Sr4List()[0]->ReductionData().empty());
}

// 100 SR blocks that name one DZ block of reduction data: one read loads
// the data once and every block holds that one copy.
TEST(Dg4Block, SampleReductionsNamingOneDataBlockShareItsData) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, 0, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 2, 0, 1, 0}, {cn});
  std::vector<uint8_t> reduced(3000);
  // Bytes i × 7, cut to 8 bits, so the data is not uniform.
  for (size_t i = 0; i < reduced.size(); ++i) reduced[i] = static_cast<uint8_t>(i * 7);
  const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(reduced, 0, "RD"));
  testutil::ByteWriter sr_data;
  sr_data.U64(1000).F64(1.0).U8(1).U8(0).Zeros(6);
  int64_t first = 0;
  // Each new SR links to the one added before it, so `first` ends up as the head of a 100-long
  // chain. Every SR in the chain names the same DZ block.
  for (int i = 0; i < 100; ++i) first = file.Add4("##SR", {first, dz}, sr_data.bytes());
  file.SetLink4(cg, 4, first);
  const int64_t dt = file.Add4("##DT", {}, {7, 8});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  const Cg4Block& group = *dg->Cg4List()[0];
  ASSERT_EQ(group.Sr4List().size(), 100u);
  mdf::ISampleObserver observer(*dg);
  dg->ReadData(buffer);
  const std::vector<uint8_t>& loaded = group.Sr4List()[0]->ReductionData();
  EXPECT_EQ(loaded, reduced);
  for (const auto& reduction : group.Sr4List()) {
    // The ReductionData addresses must all be equal, not just the contents.
    EXPECT_EQ(&reduction->ReductionData(), &loaded) << "one copy for all blocks";
  }
  mdf::ReductionValue<uint64_t> value;
  // The value is read through the last SR, from the shared copy.
  group.Sr4List()[99]->GetReductionValue(*group.Channels()[0], 1, 0, value);
  EXPECT_EQ(value.max, reduced[5]);
  dg->ClearData();
  EXPECT_TRUE(group.Sr4List()[0]->ReductionData().empty());
}

TEST(Cg4Block, ComposedChannelsFollowTheirParent) {
  MdfFile file;
  const int64_t c2 = testutil::AddChannel(file, "first.c2", CnFields{});
  const int64_t c1 = testutil::AddChannel(file, "first.c1", CnFields{});
  // c1's link 0 makes c2 its sibling.
  file.SetLink4(c1, 0, c2);
  const int64_t first = testutil::AddChannel(file, "first", CnFields{});
  // Link 1 of "first" holds its composition, c1 then c2.
  file.SetLink4(first, 1, c1);
  const int64_t second = testutil::AddChannel(file, "second", CnFields{});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{}, {first, second});
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  group.Read(buffer);
  group.ReadCnList(buffer);
  std::vector<std::string> names;
  for (const mdf::IChannel* channel : group.Channels()) names.push_back(channel->Name());
  // The list has each parent first, then its composed channels, then the next channel of the main
  // chain.
  EXPECT_EQ(names, (std::vector<std::string>{"first", "first.c1", "first.c2", "second"}));
  // A name fragment such as ".c2" finds the channel whose name ends with it.
  EXPECT_EQ(group.FindChannel(".c2")->Name(), "first.c2");
  EXPECT_EQ(group.XAxisChannel(*group.Channels()[3]), nullptr) << "no master channel";
}

TEST(Cg4Block, GetChannelCreatesAMissingChannel) {
  Dg4Block dg;
  mdf::IChannelGroup* group = dg.CreateChannelGroup();
  ASSERT_NE(group, nullptr);
  mdf::IChannel* speed = group->GetChannel("Speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(speed->Name(), "Speed");
  // The name is cut at the embedded zero, so "Speed\0x" finds the existing channel instead of
  // creating a second one.
  EXPECT_EQ(group->GetChannel(std::string_view("Speed\0x", 7)), speed);
  EXPECT_EQ(group->Channels().size(), 1u);
  EXPECT_EQ(speed->ChannelGroup(), group);
}

TEST(Dg4Block, AddedChannelGroupsAreNumbered) {
  Dg4Block dg;
  (void)dg.CreateChannelGroup();
  EXPECT_EQ(dg.RecordIdSize(), 0);
  EXPECT_EQ(dg.Cg4List()[0]->RecordId(), 0u);
  (void)dg.CreateChannelGroup();
  // A second group raises the record id size to one byte and numbers the groups 1 and 2.
  EXPECT_EQ(dg.RecordIdSize(), 1);
  EXPECT_EQ(dg.Cg4List()[0]->RecordId(), 1u);
  EXPECT_EQ(dg.Cg4List()[1]->RecordId(), 2u);
  // GetChannelGroup with an empty name creates a new group, while FindChannelGroup("") returns the
  // first one.
  mdf::IChannelGroup* created = dg.GetChannelGroup("");
  EXPECT_EQ(created, dg.ChannelGroups().back());
  EXPECT_EQ(dg.ChannelGroups().size(), 3u);
  EXPECT_EQ(dg.FindChannelGroup(""), dg.ChannelGroups().front());
}

struct CycleCase {
  const char* name;
  // True makes the cycle run through channel groups; false makes it run through channels.
  bool channel_groups;  // else channels
};

class ChainCycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(ChainCycleTest, ChainBackToAnEarlierBlockFails) {
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{});
  const int64_t b = testutil::AddChannel(file, "B", CnFields{});
  const int64_t g1 = testutil::AddGroup(file, "", CgFields{}, {a, b});
  const int64_t g2 = testutil::AddGroup(file, "", CgFields{}, {});
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {g1, g2}, 0);
  if (GetParam().channel_groups) {
    // g2's link 0 back to g1 closes the cycle g1 → g2 → g1. The other branch closes A → B → A.
    file.SetLink4(g2, 0, g1);
  } else {
    file.SetLink4(b, 0, a);
  }
  MemoryStreamBuf buffer(file.bytes());
  try {
    auto dg = testutil::ReadDataGroup(buffer, dg_pos);
    FAIL() << "no failure";
  } catch (const std::runtime_error& err) {
    // Both kinds of cycle must fail with the same block-cycle text.
    EXPECT_STREQ(err.what(), mdf::detail::kBlockCycleText);
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainCycleTest,
                         ::testing::Values(CycleCase{"groups", true}, CycleCase{"channels", false}));

TEST(Dg4Block, TruncatedBlockFailsCleanly) {
  MdfFile file;
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {}, 0);
  std::vector<uint8_t> bytes = file.bytes();
  // The cut keeps the 24-byte header, the four 8-byte links and only 3 data bytes, so reading the
  // data section runs out of bytes.
  bytes.resize(static_cast<size_t>(dg_pos) + 24 + 4 * 8 + 3);
  MemoryStreamBuf buffer(bytes);
  mdf::detail::SetStreamPosition(buffer, dg_pos);
  Dg4Block dg;
  EXPECT_THROW(dg.Read(buffer), std::ios_base::failure);
}

// Observers and the record reader size their buffers by the summed payload
// of the data list; a list naming one block many times would multiply it far
// beyond what the file holds.
TEST(Dg4Block, ADataBlockListedTwiceIsRefused) {
  MdfFile file;
  const int64_t dt = file.Add4("##DT", {}, std::vector<uint8_t>(64, 1));
  // A DL whose two data links both name the same DT, with offsets 0 and 64.
  const int64_t dl = file.Add4("##DL", {0, dt, dt}, testutil::DlData(2, {0, 64}));
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {}, dl);
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, dg_pos);
  Dg4Block dg;
  EXPECT_EQ(testutil::FailureText([&] { dg.Read(buffer); }), "The data list lists one data block twice.");
}

// The same check over long lists and chains of lists, whether the blocks lie
// on 8-byte bounds or not.
TEST(Dg4Block, ADataBlockListedTwiceIsRefusedInLongLists) {
  struct Case {
    const char* what;
    int blocks;
    // Block 5 is put one byte past where it would otherwise lie.
    bool unaligned;  // one block placed at an odd position
    bool twice;      // the last link names a block listed before
    bool chained;    // the links are split over two chained DL blocks
  } const cases[] = {
      {"long aligned list", 300, false, true, false},
      {"long aligned list, no block twice", 300, false, false, false},
      {"long list with an unaligned block", 300, true, true, false},
      {"long list with an unaligned block, no block twice", 300, true, false, false},
      {"two chained lists", 300, false, true, true},
      {"two chained lists with an unaligned block", 300, true, true, true},
  };
  for (const Case& c : cases) {
    MdfFile file;
    std::vector<int64_t> links;
    for (int i = 0; i < c.blocks; ++i) {
      if (c.unaligned && i == 5) {
        // One padding byte before block 5 puts it at an odd position; Block4 is then appended as
        // raw bytes with no further alignment.
        file.Append({0});
        links.push_back(file.Append(testutil::Block4("##DT", {}, std::vector<uint8_t>(8, 2))));
      } else {
        links.push_back(file.Add4("##DT", {}, std::vector<uint8_t>(8, 1)));
      }
    }
    // The repeated link always names block 5, which is the unaligned one in the unaligned cases.
    if (c.twice) links.push_back(links[5]);
    // Chained cases split the links in half across two DL blocks; the others use a single list.
    const size_t split = c.chained ? links.size() / 2 : links.size();
    // Builds a DL block whose first link is the next DL, followed by the data links, with the link
    // count and one zero offset per data link.
    auto add_list = [&file](int64_t next, std::vector<int64_t> part) {
      std::vector<uint64_t> offsets(part.size(), 0);
      const auto count = static_cast<uint32_t>(part.size());
      part.insert(part.begin(), next);
      return file.Add4("##DL", part, testutil::DlData(count, offsets));
    };
    int64_t dl = 0;
    // The second half is written first, so its position can become the head list's next link.
    if (split < links.size()) dl = add_list(0, std::vector<int64_t>(links.begin() + split, links.end()));
    dl = add_list(dl, std::vector<int64_t>(links.begin(), links.begin() + split));
    const int64_t dg_pos = testutil::AddDataGroup(file, 1, {}, dl);
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, dg_pos);
    Dg4Block dg;
    EXPECT_EQ(testutil::FailureText([&] { dg.Read(buffer); }),
              c.twice ? "The data list lists one data block twice." : "(no failure)")
        << c.what;
  }
}

}  // namespace
