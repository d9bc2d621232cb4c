/*
 * Tests the version-3 file object in three situations: when it holds no blocks, when a write
 * fails, and when a full tree is written and read back in both byte orders. The round trip builds
 * the ID and header blocks first. It then adds a data group, a channel group and two channels with
 * a linear conversion, and prepares the group for writing. The bytes are read into a new file
 * through a separately read ID block, and the test checks the tree, the parent lookup and the
 * block lookup.
 */
#include "mdf3/mdf3file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "idblock.h"
#include "logcapture.h"
#include "mdf/ichannelconversion.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3/dg3block.h"
#include "mdf3/dt3block.h"
#include "mdf3/hd3block.h"
#include "mdf3fixture.h"

using mdf::detail::Mdf3File;
using testutil::Endian;
using testutil::MemoryStreamBuf;

TEST(Mdf3File, WithoutBlocksAnswersTheDefaults) {
  // With a null ID block the file has neither ID nor header. Queries answer empty values,
  // RequireHd3Block throws, and Write writes nothing.
  Mdf3File file(std::unique_ptr<mdf::detail::IdBlock>{});
  // Both outputs start at 7, so the test sees that IsFinalized writes zeros into them.
  uint16_t standard = 7;
  uint16_t custom = 7;
  EXPECT_TRUE(file.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_EQ(file.Version(), "");
  EXPECT_EQ(file.ProgramId(), "");
  EXPECT_EQ(file.Header(), nullptr);
  EXPECT_EQ(file.CreateDataGroup(), nullptr);
  EXPECT_FALSE(file.IsMdf4());
  EXPECT_THROW((void)file.RequireHd3Block(), std::domain_error);
  std::vector<mdf::IDataGroup*> groups;
  file.DataGroups(groups);
  EXPECT_TRUE(groups.empty());

  testutil::MdfLogCapture log;
  MemoryStreamBuf buffer;
  EXPECT_FALSE(file.Write(buffer));
  EXPECT_EQ(log.Count("No ID or HD block defined. Invalid use of function."), 1u);
  EXPECT_TRUE(buffer.bytes().empty());
}

TEST(Mdf3File, AFailingWriteIsLoggedAndAnswersFalse) {
  Mdf3File file;
  // 70000 characters exceed 65535, the most that a version-3 block's 16-bit size field can
  // express, so the write fails with a logged error.
  file.Header()->Description(std::string(70000, 'x'));  // no TX block holds it
  testutil::MdfLogCapture log;
  MemoryStreamBuf buffer;
  EXPECT_FALSE(file.Write(buffer));
  EXPECT_EQ(log.Count("Failed to write MDF3 file. Error: "), 1u);
}

TEST(Mdf3File, WrittenFileReadsBackWithItsWholeTree) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Mdf3File file;
    // The byte order goes on the ID block before Init, because the header copies its byte order
    // from the block it is given.
    file.RequireIdBlock().SetByteOrder(endian == Endian::Big ? 1 : 0);
    file.RequireHd3Block().Init(file.RequireIdBlock());
    file.ProgramId("Busrow");
    EXPECT_EQ(file.Version(), "3.30");
    auto* header = file.Header();
    header->Author("Ann");
    header->Description("a test file");
    auto* data_group = file.CreateDataGroup();
    auto* group = data_group->CreateChannelGroup();
    group->Description("engine");
    auto* time = group->CreateChannel();
    time->Name("t");
    time->Type(mdf::ChannelType::Master);
    time->DataType(mdf::ChannelDataType::FloatLe);
    time->DataByteCount(8);
    auto* rpm = group->CreateChannel();
    rpm->Name("rpm");
    rpm->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
    rpm->DataByteCount(2);
    rpm->Unit("1/min");
    auto* conversion = rpm->ChannelConversion();
    conversion->Type(mdf::ConversionType::Linear);
    conversion->Parameter(0, 0.0);
    conversion->Parameter(1, 0.25);
    auto& cg = dynamic_cast<mdf::detail::Cg3Block&>(*group);
    // Preparing assigns the byte offsets within the record, so rpm lands at byte 8, after the
    // 8-byte time channel. The sample count is then set to 0 because no records are written.
    cg.PrepareGroupForWriting();
    group->NofSamples(0);

    MemoryStreamBuf buffer;
    ASSERT_TRUE(file.Write(buffer));
    EXPECT_EQ(buffer.bytes()[0], 'M');

    // The ID block is read first and handed to the new file, which then reads the rest of the tree
    // from the same stream.
    auto id = std::make_unique<mdf::detail::IdBlock>();
    MemoryStreamBuf copy(buffer.bytes());
    id->Read(copy);
    Mdf3File back(std::move(id));
    back.ReadEverythingButData(copy);
    EXPECT_EQ(back.ProgramId(), "Busrow");
    ASSERT_NE(back.Header(), nullptr);
    EXPECT_EQ(back.Header()->Author(), "Ann");
    EXPECT_EQ(back.Header()->Description(), "a test file");
    std::vector<mdf::IDataGroup*> groups;
    back.DataGroups(groups);
    ASSERT_EQ(groups.size(), 1u);
    const auto channel_groups = groups[0]->ChannelGroups();
    ASSERT_EQ(channel_groups.size(), 1u);
    EXPECT_EQ(channel_groups[0]->Description(), "engine");
    const auto channels = channel_groups[0]->Channels();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0]->Type(), mdf::ChannelType::Master);
    EXPECT_EQ(channels[1]->Name(), "rpm");
    EXPECT_EQ(channels[1]->Unit(), "1/min");
    EXPECT_EQ(channels[1]->ByteOffset(), 8u);
    EXPECT_EQ(channels[1]->DataType(), endian == Endian::Big ? mdf::ChannelDataType::UnsignedIntegerLe
                                                             : mdf::ChannelDataType::UnsignedIntegerLe);
    ASSERT_NE(channels[1]->ChannelConversion(), nullptr);
    EXPECT_EQ(channels[1]->ChannelConversion()->Parameter(1), 0.25);
    // The parent lookup finds the group that owns a channel, and gives null for a channel that is
    // not in the file.
    EXPECT_EQ(back.FindParentDataGroup(*channels[1]), groups[0]);
    mdf::detail::Cn3Block stranger;
    EXPECT_EQ(back.FindParentDataGroup(stranger), nullptr);
    // FindBlock, given a block's file position, returns the same object that the tree holds.
    EXPECT_EQ(back.FindBlock(channels[1]->Index()), dynamic_cast<mdf::detail::MdfBlock*>(channels[1]));
  }
}
