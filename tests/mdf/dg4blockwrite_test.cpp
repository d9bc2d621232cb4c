/*
 * Checks the writing side of a data group. Adding channel groups numbers their record ids. Write
 * lays out the DG block with its channel groups before it and its DT block after it, and later
 * writes rewrite it in place. A channel's signal-data link points at the VLSD group that follows
 * its own. Each test builds blocks in memory, prepares every channel group for writing, appends
 * records through the groups' sample methods, and writes to an in-memory file. It then reads the
 * group back through ReadDataGroup to check what a reader finds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "common/mdf_builder.h"
#include "group_builder.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dt4block.h"

using mdf::detail::Cg4Block;
using mdf::detail::ChannelObserver;
using mdf::detail::Cn4Block;
using mdf::detail::Dg4Block;
using testutil::MemoryStreamBuf;

namespace {

// An empty file from the builder; written blocks land after its bytes.
MemoryStreamBuf EmptyMdf() { return MemoryStreamBuf(testutil::MdfFile().bytes()); }

// Groups are created through the DG so that it numbers their record ids and sets their back link.
Cg4Block& AddGroup(Dg4Block& dg) { return *dynamic_cast<Cg4Block*>(dg.CreateChannelGroup()); }

Cn4Block& AddChannel(Cg4Block& group, const std::string& name, uint32_t bits) {
  auto* channel = dynamic_cast<Cn4Block*>(group.CreateChannel());
  channel->Name(name);
  channel->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
  channel->BitCount(bits);
  return *channel;
}

// The returned reference points into the block now owned by the DG's data list. It stays valid
// while dg keeps that block.
mdf::detail::Dt4Block& AddDt(Dg4Block& dg, const std::vector<uint8_t>& records) {
  auto dt = std::make_unique<mdf::detail::Dt4Block>();
  dt->Init(dg);
  dt->SetData(records);
  auto* raw = dt.get();
  dg.DataBlockList().push_back(std::move(dt));
  return *raw;
}

// The caller keeps from + size within bytes.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t from, size_t size) {
  return {bytes.begin() + from, bytes.begin() + from + static_cast<int64_t>(size)};
}

}  // namespace

// A lone group keeps id 0 with no id bytes. From 2 to 255 groups they are numbered 1..n with 1 id
// byte, and the 256th group needs 2 bytes. Checking the first id at every step shows that the
// first group is renumbered from 0 to 1 once a second exists.
TEST(Dg4BlockWrite, AddingGroupsRenumbersTheRecordIds) {
  Dg4Block dg;
  const struct {
    size_t groups;
    uint8_t id_size;
  } steps[] = {{1, 0}, {2, 1}, {255, 1}, {256, 2}};
  size_t count = 0;
  for (const auto& step : steps) {
    while (count < step.groups) {
      AddGroup(dg);
      ++count;
    }
    EXPECT_EQ(dg.RecordIdSize(), step.id_size) << step.groups;
    const auto groups = dg.ChannelGroups();
    ASSERT_EQ(groups.size(), step.groups);
    EXPECT_EQ(groups.front()->RecordId(), step.groups == 1 ? 0u : 1u);
    EXPECT_EQ(groups.back()->RecordId(), step.groups == 1 ? 0u : step.groups);
    EXPECT_EQ(groups.back()->DataGroup(), &dg);
  }
}

TEST(Dg4BlockWrite, FirstWriteLaysOutTheBlockAndItsData) {
  Dg4Block dg;
  Cg4Block& first = AddGroup(dg);
  AddChannel(first, "a", 8);
  Cg4Block& second = AddGroup(dg);
  AddChannel(second, "b", 16);
  first.PrepareForWriting();
  second.PrepareForWriting();
  dg.Description("group");
  std::vector<uint8_t> records;
  first.AppendSample(records, dg.RecordIdSize(), {0x11});
  second.AppendSample(records, dg.RecordIdSize(), {0x21, 0x22});
  first.AppendSample(records, dg.RecordIdSize(), {0x12});
  auto& dt = AddDt(dg, records);

  MemoryStreamBuf buffer = EmptyMdf();
  // 64 bytes: 24-byte header, 4 links of 8 bytes and 8 bytes of data.
  EXPECT_EQ(dg.Write(buffer), 64u);
  // The description gives the DG a non-zero link 3.
  ASSERT_GT(dg.Link(3), 0);
  EXPECT_EQ(Slice(buffer.bytes(), dg.Index(), 64),
            testutil::Block4("##DG", {0, first.Index(), dt.Index(), dg.Link(3)}, testutil::DgData(1)));
  // Channel groups are chained through their first link and written before the DG; the DT is
  // written after it.
  EXPECT_EQ(first.Link(0), second.Index());
  EXPECT_LT(second.Index(), dg.Index());
  EXPECT_GT(dt.Index(), dg.Index());

  // Read back as a reader finds it.
  auto read = testutil::ReadDataGroup(buffer, dg.Index());
  EXPECT_EQ(read->RecordIdSize(), 1);
  EXPECT_EQ(read->Description(), "group");
  ASSERT_EQ(read->Cg4List().size(), 2u);
  // Counts come from the records: group 1 has 2 of the 3, group 2 has one, with record id 2 and 2
  // data bytes for its 16-bit channel.
  EXPECT_EQ(read->Cg4List()[0]->NofSamples(), 2u);
  EXPECT_EQ(read->Cg4List()[1]->NofSamples(), 1u);
  EXPECT_EQ(read->Cg4List()[1]->RecordId(), 2u);
  EXPECT_EQ(read->Cg4List()[1]->NofDataBytes(), 2u);
  EXPECT_EQ(read->DataSize(), records.size());
}

// A first Write with no data, then a DT with 3 one-byte records (one group, so no id bytes) and a
// second Write. The DG keeps its place and size, and only bytes 40 to 47 change, which hold link 2
// after the 24-byte header: the data link.
TEST(Dg4BlockWrite, LaterWritesRewriteTheCountsOfTheGroups) {
  Dg4Block dg;
  Cg4Block& group = AddGroup(dg);
  AddChannel(group, "a", 8);
  group.PrepareForWriting();
  MemoryStreamBuf buffer = EmptyMdf();
  dg.Write(buffer);
  const std::vector<uint8_t> block = Slice(buffer.bytes(), dg.Index(), 64);

  std::vector<uint8_t> records;
  for (int i = 0; i < 3; ++i) group.AppendSample(records, 0, {static_cast<uint8_t>(i)});
  AddDt(dg, records);
  EXPECT_EQ(dg.Write(buffer), 64u);
  const std::vector<uint8_t> rewritten = Slice(buffer.bytes(), dg.Index(), 64);
  // Only the data link changed in the DG block.
  EXPECT_EQ(Slice(rewritten, 0, 40), Slice(block, 0, 40));
  EXPECT_EQ(Slice(rewritten, 48, 16), Slice(block, 48, 16));

  auto read = testutil::ReadDataGroup(buffer, dg.Index());
  EXPECT_EQ(read->Cg4List()[0]->NofSamples(), 3u);
  EXPECT_EQ(read->DataSize(), 3u);
}

// Groups 2 and 3 are both VLSD groups, with record ids 2 and 3. The text channel is linked only
// when its VLSD record id names group 2, the group right after its own. Id 3 names the third
// group, which does not follow group 1 directly, so the link stays 0.
TEST(Dg4BlockWrite, VlsdGroupIsLinkedFromTheChannelOfThePrecedingGroup) {
  struct Case {
    const char* what;
    uint64_t vlsd_record_id;  // of the channel in group 1
    bool linked;
  };
  const Case cases[] = {{"next group", 2, true}, {"other id", 3, false}};
  for (const auto& c : cases) {
    Dg4Block dg;
    Cg4Block& fixed = AddGroup(dg);
    Cn4Block& text = AddChannel(fixed, "text", 64);
    text.Type(mdf::ChannelType::Vlsd);
    text.DataType(mdf::ChannelDataType::StringUtf8);
    text.VlsdRecordId(c.vlsd_record_id);
    Cg4Block& values = AddGroup(dg);
    values.Flags(mdf::CgFlag::VlsdChannel);
    Cg4Block& third = AddGroup(dg);
    third.Flags(mdf::CgFlag::VlsdChannel);
    for (Cg4Block* group : {&fixed, &values, &third}) group->PrepareForWriting();

    MemoryStreamBuf buffer = EmptyMdf();
    dg.Write(buffer);
    EXPECT_EQ(text.SignalDataLink(), c.linked ? values.Index() : 0) << c.what;

    auto read = testutil::ReadDataGroup(buffer, dg.Index());
    const auto& channel = read->Cg4List()[0]->Cn4List()[0];
    EXPECT_EQ(channel->SignalDataLink(), c.linked ? values.Index() : 0) << c.what;
    if (c.linked) {
      EXPECT_EQ(channel->VlsdRecordId(), 2u);
    }
  }
}

// Samples set through the channels and written by the groups read back
// through observers with the values that were set: the writer's record
// layout and the reader's decoding agree, VLSD values in their own group
// included.
TEST(Dg4BlockWrite, WrittenSamplesReadBackThroughObservers) {
  Dg4Block dg;
  Cg4Block& fixed = AddGroup(dg);
  Cn4Block& small = AddChannel(fixed, "small", 8);
  Cn4Block& wide = AddChannel(fixed, "wide", 32);
  Cn4Block& real = AddChannel(fixed, "real", 64);
  real.DataType(mdf::ChannelDataType::FloatLe);
  Cn4Block& text = AddChannel(fixed, "text", 64);
  text.Type(mdf::ChannelType::Vlsd);
  text.DataType(mdf::ChannelDataType::StringUtf8);
  text.VlsdRecordId(2);
  Cg4Block& values = AddGroup(dg);
  values.Flags(mdf::CgFlag::VlsdChannel);
  fixed.PrepareForWriting();
  values.PrepareForWriting();

  const struct {
    uint8_t small;
    uint32_t wide;
    double real;
    std::string text;
  } samples[] = {{7, 0x12345678, -1.25, "first"}, {255, 0, 1e10, ""}, {0, 0xFFFFFFFF, 0.5, "third value"}};
  std::vector<uint8_t> records;
  // Each VLSD value is appended before the fixed record that refers to it. The returned offset
  // becomes the text channel's value, so the reader can find the value in the VLSD group.
  for (const auto& sample : samples) {
    const uint64_t offset =
        values.AppendVlsdSample(records, dg.RecordIdSize(), std::vector<uint8_t>(sample.text.begin(), sample.text.end()));
    small.SetUnsignedValueLe(sample.small, true);
    wide.SetUnsignedValueLe(sample.wide, true);
    real.SetFloatValueLe(sample.real, true);
    text.SetUnsignedValueLe(offset, true);
    // SampleBuffer holds the values just set on the channels.
    fixed.AppendSample(records, dg.RecordIdSize(), fixed.SampleBuffer());
  }
  AddDt(dg, records);
  MemoryStreamBuf buffer = EmptyMdf();
  dg.Write(buffer);

  auto read = testutil::ReadDataGroup(buffer, dg.Index());
  ASSERT_EQ(read->Cg4List().size(), 2u);
  const Cg4Block& group = *read->Cg4List()[0];
  ASSERT_EQ(group.Cn4List().size(), 4u);
  // Observers are attached before ReadData so that they collect the samples while the data is
  // read.
  ChannelObserver<uint8_t> small_seen(*read, group, *group.Cn4List()[0]);
  ChannelObserver<uint32_t> wide_seen(*read, group, *group.Cn4List()[1]);
  ChannelObserver<double> real_seen(*read, group, *group.Cn4List()[2]);
  ChannelObserver<std::string> text_seen(*read, group, *group.Cn4List()[3]);
  read->ReadData(buffer);
  ASSERT_EQ(group.NofSamples(), 3u);
  for (uint64_t s = 0; s < 3; ++s) {
    uint64_t number = 0;
    EXPECT_TRUE(small_seen.GetSampleUnsigned(s, number, 0));
    EXPECT_EQ(number, samples[s].small) << s;
    EXPECT_TRUE(wide_seen.GetSampleUnsigned(s, number, 0));
    EXPECT_EQ(number, samples[s].wide) << s;
    double value = 0;
    EXPECT_TRUE(real_seen.GetSampleFloat(s, value, 0));
    // Exact equality holds because the 64-bit float is stored and read back bit for bit.
    EXPECT_EQ(value, samples[s].real) << s;
    std::string value_text;
    EXPECT_TRUE(text_seen.GetSampleValue(s, value_text)) << s;
    EXPECT_EQ(value_text, samples[s].text) << s;
  }
}
