/*
 * Builds MDF3 files with CG, CN, SR, CC, CD and TX blocks and checks how Cg3Block reads and writes
 * a channel group. A group is initialised with an owner, positioned and read, and its channel and
 * reduction lists are read in separate later calls, ReadCnList, ReadSrList and ReadSrData. Write
 * tests prepare the group's layout first, then check that reductions are written before the group
 * and channels after it. The remaining tests let many channels or reductions name one conversion,
 * dependency or data section, and check that shared blocks are read once or that the read stops
 * once it would exceed the file.
 */
#include "mdf3/cg3block.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "mdf/ichannelconversion.h"
#include "mdf3/cc3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/sr3block.h"
#include "mdf3fixture.h"
#include "treereadscope.h"

using mdf::detail::Cg3Block;
using mdf3test::Owner;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// CN data: channel type, a 32-byte name, a 128-byte description, then fields laid out as in the
// two-data-type test, here data type 0 and width 8, and three doubles.
std::vector<uint8_t> CnData(uint16_t channel_type, const char* name) {
  ByteWriter data;
  data.U16(channel_type).Text(name, 32).Text("", 128).U16(0).U16(8).U16(0).U16(0).F64(0).F64(0).F64(0);
  return data.bytes();
}

// Reads the CG at `at` and its channels as one tree read; answers the
// failure text, or "(no failure)".
std::string ReadChannelsInOneTreeRead(Owner& owner, MemoryStreamBuf& buffer, int64_t at, Cg3Block& group) {
  // The group header is read first, outside the scope.
  group.Init(owner);
  mdf::detail::SetStreamPosition(buffer, at);
  group.Read(buffer);
  // The scope opens after the header read, so only the channel list read counts toward the shared
  // limits.
  mdf::detail::TreeReadScope scope(buffer);
  return testutil::FailureText([&] { group.ReadCnList(buffer); });
}

}  // namespace

// One case without an SR link and one whose CG data ends with a link to a chain of two reductions.
TEST(Cg3Block, ReadsChannelsAndReductionsByBlockSize) {
  struct Case {
    bool with_sr_link;
    size_t reductions;
  };
  for (const Case c : {Case{false, 0}, Case{true, 2}}) {
    SCOPED_TRACE(c.with_sr_link);
    Owner owner(Endian::Little, "DG");
    testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
    // The second channel has channel type 1, which makes it the x-axis found for the first channel
    // below.
    const int64_t cn2 = file.Add3("CN", {0, 0, 0, 0, 0}, CnData(1, "time"));
    const int64_t cn1 = file.Add3("CN", {static_cast<uint32_t>(cn2), 0, 0, 0, 0}, CnData(0, "value"));
    ByteWriter sr;
    sr.U32(4).F64(0.5);
    const int64_t sr2 = file.Add3("SR", {0, 0}, sr.bytes());
    const int64_t sr1 = file.Add3("SR", {static_cast<uint32_t>(sr2), 0}, sr.bytes());
    const int64_t comment = file.Add3("TX", {}, testutil::TextBytes("group", 6));
    ByteWriter cg;
    // Record ID 3, two channels, record size 1, ten samples, as the expectations below confirm.
    cg.U16(3).U16(2).U16(1).U32(10);
    if (c.with_sr_link) cg.U32(static_cast<uint32_t>(sr1));
    const int64_t at = file.Add3("CG", {0, static_cast<uint32_t>(cn1), static_cast<uint32_t>(comment)}, cg.bytes());
    MemoryStreamBuf buffer(file.bytes());
    Cg3Block group;
    group.Init(owner);
    mdf::detail::SetStreamPosition(buffer, at);
    // 4 header bytes, 3 links × 4 = 12 and 10 data bytes give 26; the extra SR link adds 4 for 30.
    EXPECT_EQ(group.Read(buffer), c.with_sr_link ? 30u : 26u);
    EXPECT_EQ(group.RecordId(), 3u);
    EXPECT_EQ(group.RecordSize(), 1);
    EXPECT_EQ(group.NofSamples(), 10u);
    EXPECT_EQ(group.Description(), "group");
    group.ReadCnList(buffer);
    group.ReadSrList(buffer);
    ASSERT_EQ(group.Channels().size(), 2u);
    EXPECT_EQ(group.Channels()[0]->Name(), "value");
    EXPECT_EQ(group.Channels()[0]->ChannelGroup(), &group);
    EXPECT_EQ(group.SampleReductions().size(), c.reductions);
    const mdf::IChannel* x_axis = group.XAxisChannel(*group.Channels()[0]);
    EXPECT_EQ(x_axis, group.Channels()[1]);
    EXPECT_EQ(group.Find(cn2), dynamic_cast<mdf::detail::MdfBlock*>(group.Channels()[1]));
    // The lists are read once.
    group.ReadCnList(buffer);
    EXPECT_EQ(group.Channels().size(), 2u);
  }
}

// The record ID keeps the low 16 bits, so 0x10001 becomes 1, and the sample count keeps the low 32
// bits, so 2^32 + 5 becomes 5.
TEST(Cg3Block, SettersKeepTheFieldWidths) {
  Cg3Block group;
  group.RecordId(0x10001);
  EXPECT_EQ(group.RecordId(), 1u);
  group.NofSamples((uint64_t{1} << 32) + 5);
  EXPECT_EQ(group.NofSamples(), 5u);
  group.Name("ignored");
  // Setting a name has no effect on this block.
  EXPECT_EQ(group.Name(), "");
  auto* channel = group.CreateChannel();
  EXPECT_EQ(group.XAxisChannel(*channel), nullptr);
  // New blocks find their owners before anything is written.
  EXPECT_EQ(channel->ChannelGroup(), &group);
  EXPECT_EQ(group.NofChannels(), 1);
}

// A master float of 8 bytes followed by a 2-byte integer. Preparing places the integer at byte 8
// and gives a record of 10 bytes, checked in both byte orders.
TEST(Cg3Block, PrepareLaysOutTheChannelsAndWriteLinksThem) {
  for (const Endian endian : mdf3test::kEndians) {
    Owner owner(endian, "DG");
    MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(endian)).bytes());
    Cg3Block group;
    group.Init(owner);
    auto* time = group.CreateChannel();
    time->Type(mdf::ChannelType::Master);
    time->DataType(mdf::ChannelDataType::FloatLe);
    time->DataByteCount(8);
    auto* value = group.CreateChannel();
    value->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
    value->DataByteCount(2);
    value->BitOffset(3);
    group.PrepareGroupForWriting();
    EXPECT_EQ(value->ByteOffset(), 8u);
    EXPECT_EQ(value->BitOffset(), 3);  // placing the channel keeps its bit offset
    EXPECT_EQ(group.RecordSize(), 10);
    EXPECT_EQ(group.SampleBuffer().size(), 10u);
    group.SampleReductions().push_back(std::make_unique<mdf::detail::Sr3Block>());
    group.SampleReductions().back()->Init(group);

    // 30 is the CG length with the SR link.
    EXPECT_EQ(group.Write(buffer), 30u);
    // The reduction precedes the group, the channels follow it.
    const int64_t sr_at = 64;
    // The empty image ends at 64, where the 24-byte reduction is written, so the group starts at
    // 88 and its first channel at 88 + 30.
    EXPECT_EQ(group.FilePosition(), sr_at + 24);
    const int64_t cn1 = group.FilePosition() + 30;
    ByteWriter data(endian);
    // Expected CG data: record ID 0, two channels, record size 10, zero samples and the link to
    // the reduction.
    data.U16(0).U16(2).U16(10).U32(0).U32(static_cast<uint32_t>(sr_at));
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), group.FilePosition(), 30),
              testutil::Block3("CG", {0, static_cast<uint32_t>(cn1), 0}, data.bytes(), endian));

    // Reading the written bytes back must restore offsets, types and the reduction.
    MemoryStreamBuf copy(buffer.bytes());
    Cg3Block back;
    back.Init(owner);
    mdf::detail::SetStreamPosition(copy, group.FilePosition());
    back.Read(copy);
    back.ReadCnList(copy);
    back.ReadSrList(copy);
    ASSERT_EQ(back.Channels().size(), 2u);
    EXPECT_EQ(back.Channels()[1]->ByteOffset(), 8u);
    EXPECT_EQ(back.Channels()[1]->BitOffset(), 3);
    EXPECT_EQ(back.Channels()[0]->Type(), mdf::ChannelType::Master);
    EXPECT_EQ(back.SampleReductions().size(), 1u);
  }
}

// Valid files share one conversion between many channels; each channel reads
// it, with the text blocks of its range table, again. The tree read of the
// header counts all channels of a group together.
TEST(Cg3Block, ChannelsSharingOneRangeTableRead) {
  // One range table of 16 entries, every entry naming the same text, is shared by 1000 channels
  // linked in a chain.
  Owner owner(Endian::Little, "DG");
  testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
  const int64_t text = file.Add3("TX", {}, testutil::TextBytes("state", 6));
  ByteWriter table;
  table.U16(0).F64(0).F64(0).Text("", 20).U16(12).U16(16);
  for (int i = 0; i < 16; ++i) table.F64(i).F64(i + 1).U32(static_cast<uint32_t>(text));
  const int64_t conversion = file.Add3("CC", {}, table.bytes());
  std::vector<int64_t> channels;
  for (int i = 0; i < 1000; ++i) {
    channels.push_back(file.Add3("CN", {0, static_cast<uint32_t>(conversion), 0, 0, 0}, CnData(0, "signal")));
  }
  for (size_t i = 0; i + 1 < channels.size(); ++i) {
    file.SetLink3(channels[i], 0, static_cast<uint32_t>(channels[i + 1]));
  }
  ByteWriter cg;
  cg.U16(0).U16(1000).U16(1).U32(0);
  const int64_t at = file.Add3("CG", {0, static_cast<uint32_t>(channels[0]), 0}, cg.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Cg3Block group;
  EXPECT_EQ(ReadChannelsInOneTreeRead(owner, buffer, at, group), "(no failure)");
  ASSERT_EQ(group.Channels().size(), 1000u);
  std::string value;
  ASSERT_NE(group.Channels().back()->ChannelConversion(), nullptr);
  // Every entry holds "state", so 20.0 converts to that text.
  EXPECT_TRUE(group.Channels().back()->ChannelConversion()->ConvertValueRangeToText(20.0, value));
  EXPECT_EQ(value, "state");
}

// Channels that all name one large dependency block would each hold a copy
// of its lists: a small file could make the reader fill any amount of memory.
TEST(Cg3Block, ChannelsSharingOneDependencyCannotMultiplyReadsBeyondTheFile) {
  // A dependency block of 20000 entries, 12 bytes each, named by 200 channels; separate copies
  // would be 4 million entries read from a file of about 240 KB.
  Owner owner(Endian::Little, "DG");
  testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
  ByteWriter dependency;
  dependency.U16(1).U16(20000);
  for (int i = 0; i < 20000; ++i) dependency.U32(0).U32(0).U32(0);
  const int64_t cd = file.Add3("CD", {}, dependency.bytes());
  int64_t first = 0;
  for (int i = 0; i < 200; ++i) {
    first = file.Add3("CN", {static_cast<uint32_t>(first), 0, 0, static_cast<uint32_t>(cd), 0}, CnData(0, "signal"));
  }
  ByteWriter cg;
  cg.U16(0).U16(200).U16(1).U32(0);
  const int64_t at = file.Add3("CG", {0, static_cast<uint32_t>(first), 0}, cg.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Cg3Block group;
  EXPECT_EQ(ReadChannelsInOneTreeRead(owner, buffer, at, group),
            "The block tree reads more blocks than the file holds.");
}

// Reduction blocks that all name one data section load it once and share
// it; sections at distinct places may not load more than the file holds.
TEST(Cg3Block, ReductionsNamingOneDataSectionShareIt) {
  // Case 0 points all 200 reductions at one data section; case 1 moves each one byte further, so
  // the sections are distinct.
  Owner owner(Endian::Little, "DG");
  for (const int spread : {0, 1}) {
    testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
    // The section holds 3 × 1000 × 10 + 200 bytes, enough for one load of 30000 bytes from any of
    // the 200 start offsets.
    const int64_t data = file.Append(std::vector<uint8_t>(3 * 1000 * 10 + 200, 7));
    ByteWriter sr;
    sr.U32(10).F64(0.5);
    int64_t first = 0;
    for (int i = 0; i < 200; ++i) {
      const auto at = static_cast<uint32_t>(data + spread * i);
      first = file.Add3("SR", {static_cast<uint32_t>(first), at}, sr.bytes());
    }
    ByteWriter cg;
    // Record size 1000 and a link to the chain of reductions; each reduction gives a count of 10.
    cg.U16(0).U16(0).U16(1000).U32(0).U32(static_cast<uint32_t>(first));
    const int64_t at = file.Add3("CG", {0, 0, 0}, cg.bytes());
    MemoryStreamBuf buffer(file.bytes());
    Cg3Block group;
    group.Init(owner);
    mdf::detail::SetStreamPosition(buffer, at);
    group.Read(buffer);
    group.ReadSrList(buffer);
    ASSERT_EQ(group.SampleReductions().size(), 200u);
    if (spread == 1) {
      // 200 distinct sections of 30000 bytes would load far more than the file holds, so loading
      // must throw.
      EXPECT_THROW(group.ReadSrData(buffer), std::ios_base::failure);
      continue;
    }
    group.ReadSrData(buffer);
    const std::vector<uint8_t>& loaded = group.SampleReductions()[0]->ReductionData();
    EXPECT_EQ(loaded.size(), 30000u);
    // Every reduction refers to the one loaded vector, not a copy of it.
    for (const auto& reduction : group.SampleReductions()) EXPECT_EQ(&reduction->ReductionData(), &loaded);
  }
}

// 1000 channels that name one range table of 1000 text blocks: a valid file
// of about 260 KB. The conversion and its texts are read once and shared.
TEST(Cg3Block, ChannelsSharingALargeRangeTableReadItOnce) {
  // 1000 texts, one range table with an entry per text, and 1000 channels all naming it.
  Owner owner(Endian::Little, "DG");
  testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
  std::vector<int64_t> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(file.Add3("TX", {}, testutil::TextBytes("t" + std::to_string(i), 6)));
  ByteWriter table;
  table.U16(0).F64(0).F64(0).Text("", 20).U16(12).U16(1000);
  for (int i = 0; i < 1000; ++i) table.F64(i).F64(i + 1).U32(static_cast<uint32_t>(texts[i]));
  const int64_t conversion = file.Add3("CC", {}, table.bytes());
  int64_t first = 0;
  for (int i = 0; i < 1000; ++i) {
    first = file.Add3("CN", {static_cast<uint32_t>(first), static_cast<uint32_t>(conversion), 0, 0, 0},
                      CnData(0, "signal"));
  }
  ByteWriter cg;
  cg.U16(0).U16(1000).U16(1).U32(0);
  const int64_t at = file.Add3("CG", {0, static_cast<uint32_t>(first), 0}, cg.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Cg3Block group;
  EXPECT_EQ(ReadChannelsInOneTreeRead(owner, buffer, at, group), "(no failure)");
  ASSERT_EQ(group.Channels().size(), 1000u);
  const mdf::IChannelConversion* shared = group.Channels().front()->ChannelConversion();
  ASSERT_NE(shared, nullptr);
  // Every channel holds the same conversion object.
  for (const auto* channel : group.Channels()) EXPECT_EQ(channel->ChannelConversion(), shared);
  std::string value;
  // 999.5 falls in the last range, from 999 to 1000, whose text is "t999".
  EXPECT_TRUE(shared->ConvertValueRangeToText(999.5, value));
  EXPECT_EQ(value, "t999");
}

// Channels of two data types that name one range table each get their own
// conversion, but every entry of both refers to the one text they name.
TEST(Cg3Block, RangeEntriesReferToTheOneTextTheyName) {
  // One 1000-character text named by 3000 range entries, and two channels of data types 0 and 2
  // naming that table.
  Owner owner(Endian::Little, "DG");
  testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
  const int64_t text = file.Add3("TX", {}, testutil::TextBytes(std::string(1000, 'x'), 1001));
  constexpr int kEntries = 3000;
  ByteWriter table;
  table.U16(0).F64(0).F64(0).Text("", 20).U16(12).U16(kEntries);
  for (int i = 0; i < kEntries; ++i) table.F64(i).F64(i + 1).U32(static_cast<uint32_t>(text));
  const int64_t conversion = file.Add3("CC", {}, table.bytes());
  int64_t first = 0;
  for (const uint16_t data_type : {0, 2}) {
    ByteWriter cn;
    cn.U16(0).Text("signal", 32).Text("", 128).U16(0).U16(data_type == 2 ? 32 : 8).U16(data_type);
    cn.U16(0).F64(0).F64(0).F64(0);
    first = file.Add3("CN", {static_cast<uint32_t>(first), static_cast<uint32_t>(conversion), 0, 0, 0}, cn.bytes());
  }
  ByteWriter cg;
  cg.U16(0).U16(2).U16(4).U32(0);
  const int64_t at = file.Add3("CG", {0, static_cast<uint32_t>(first), 0}, cg.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Cg3Block group;
  EXPECT_EQ(ReadChannelsInOneTreeRead(owner, buffer, at, group), "(no failure)");
  ASSERT_EQ(group.Channels().size(), 2u);
  std::vector<const mdf::detail::Cc3Block*> conversions;
  for (const auto* channel : group.Channels()) {
    conversions.push_back(dynamic_cast<const mdf::detail::Cc3Block*>(channel->ChannelConversion()));
    ASSERT_NE(conversions.back(), nullptr);
    ASSERT_EQ(conversions.back()->RangeTable().size(), static_cast<size_t>(kEntries));
  }
  // Channels of different data types get separate conversion objects.
  EXPECT_NE(conversions[0], conversions[1]) << "one conversion per data type";
  const std::string& shared = conversions[0]->RangeTable()[0].text;
  EXPECT_EQ(shared, std::string(1000, 'x'));
  size_t copies = 0;
  // Copies are counted by comparing addresses, so a text read again into a new string counts even
  // when its content is equal.
  for (const auto* conversion : conversions) {
    for (const auto& entry : conversion->RangeTable()) {
      const std::string& entry_text = entry.text;
      if (&entry_text != &shared) ++copies;
    }
  }
  EXPECT_EQ(copies, 0u);
}
