/*
 * Checks Mdf4File end to end. A default file has ID and HD blocks, and the version, program id and
 * header fields set on them survive a Write into an in-memory stream and a read back through
 * MdfReader. Created data groups and attachments hang under the header. A file built with nullptr
 * has no blocks: getters return empty values, Id and Hd throw, and Write logs once and fails. A
 * hand-built image checks that an array channel reports the product of its dimensions.
 */
#include "mdf4/mdf4file.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "logcapture.h"
#include "mdf/ichannel.h"
#include "mdf/ifilehistory.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/mdfreader.h"

using mdf::detail::Mdf4File;
using testutil::MemoryStreamBuf;

TEST(Mdf4File, NewFileWritesAndReadsBack) {
  Mdf4File file;
  ASSERT_NE(file.Header(), nullptr);
  EXPECT_EQ(file.Version(), "4.20");
  EXPECT_EQ(file.ProgramId(), "RirOvido");
  file.ProgramId("QZ");
  file.MinorVersion(11);
  // The version text is "4." followed by the minor version, so 11 gives "4.11".
  EXPECT_EQ(file.Version(), "4.11");
  mdf::IHeader& header = *file.Header();
  header.StartTime(1234567890123456789ULL);
  header.Author("Ann");
  header.CreateFileHistory()->CreateMetaData()->ElementText("tool_id", "QZ");

  // The reader takes the same shared buffer that Write filled, so the round trip never touches
  // disk.
  auto buffer = std::make_shared<MemoryStreamBuf>();
  EXPECT_TRUE(file.Write(*buffer));
  mdf::MdfReader reader(buffer);
  ASSERT_NE(reader.GetFile(), nullptr);
  // Reading everything but the data is enough for the header, history and metadata fields checked
  // below.
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.GetFile()->ProgramId(), "QZ");
  EXPECT_EQ(reader.GetFile()->MinorVersion(), 11);
  const mdf::IHeader* copy = reader.HeaderOf();
  EXPECT_EQ(copy->StartTime(), 1234567890123456789ULL);
  EXPECT_EQ(copy->Author(), "Ann");
  ASSERT_EQ(copy->FileHistories().size(), 1u);
  EXPECT_EQ(copy->FileHistories()[0]->MetaData()->ElementText("tool_id"), "QZ");
}

TEST(Mdf4File, CreatesBlocksUnderTheHeader) {
  Mdf4File file;
  mdf::IDataGroup* group = file.CreateDataGroup();
  ASSERT_NE(group, nullptr);
  // The newest group becomes the header's last data group.
  EXPECT_EQ(file.Header()->LastDataGroup(), group);
  EXPECT_NE(file.CreateAttachment(), nullptr);
  std::vector<mdf::IDataGroup*> groups;
  file.DataGroups(groups);
  EXPECT_EQ(groups.size(), 1u);
  std::vector<mdf::IAttachment*> attachments;
  file.Attachments(attachments);
  EXPECT_EQ(attachments.size(), 1u);
  // Hd returns the same object that Header points to.
  EXPECT_EQ(&file.Hd(), file.Header());
  EXPECT_EQ(file.Find(0), nullptr);
}

TEST(Mdf4File, WithoutBlocks) {
  Mdf4File file(nullptr);
  EXPECT_EQ(file.Header(), nullptr);
  EXPECT_EQ(file.Version(), "");
  EXPECT_EQ(file.ProgramId(), "");
  EXPECT_EQ(file.CreateDataGroup(), nullptr);
  EXPECT_EQ(file.CreateAttachment(), nullptr);
  // Both outputs start at 7 to show that IsFinalized overwrites them with 0.
  uint16_t standard = 7;
  uint16_t custom = 7;
  EXPECT_TRUE(file.IsFinalized(standard, custom));
  EXPECT_EQ(standard, 0);
  EXPECT_EQ(custom, 0);
  EXPECT_THROW((void)file.Id(), std::domain_error);
  EXPECT_THROW((void)file.Hd(), std::domain_error);
  testutil::MdfLogCapture log;
  MemoryStreamBuf buffer;
  EXPECT_FALSE(file.Write(buffer));
  EXPECT_EQ(log.Count("No ID or HD block defined. Invalid use of function."), 1u);
}

TEST(Mdf4File, ChannelsTakeTheValueCountOfTheirArray) {
  testutil::MdfFile image;
  // The HD's six links start null; link 0 is patched to the DG at the end, once the DG's address
  // exists.
  const int64_t hd = image.Add4("##HD", {0, 0, 0, 0, 0, 0},
                                testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  // Channel data in which only the bit width is set, so the two channels differ only by width and
  // by the array link.
  const auto cn_data = [](uint32_t bits) {
    return testutil::ByteWriter().U8(0).U8(0).U8(0).U8(0).U32(0).U32(bits).U32(0).U32(0).U8(0).U8(0).U16(0).Zeros(
        48).bytes();
  };
  // A 3 x 4 array of 16-bit values, and a plain channel.
  const int64_t ca = image.Add4(
      "##CA", {0}, testutil::ByteWriter().U8(0).U8(0).U16(2).U32(0).I32(0).U32(0).U64(3).U64(4).bytes());
  const int64_t plain = image.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, cn_data(8));
  // Blocks are added bottom-up so that every link target already has an address: this channel
  // links to the plain one first and to the CA block second.
  const int64_t array = image.Add4("##CN", {plain, ca, 0, 0, 0, 0, 0, 0}, cn_data(16));
  const int64_t cg = image.Add4("##CG", {0, array, 0, 0, 0, 0},
                                testutil::ByteWriter().U64(0).U64(0).U16(0).U16(0).U32(0).U32(25).U32(0).bytes());
  const int64_t dg = image.Add4("##DG", {0, cg, 0, 0}, testutil::ByteWriter().U8(0).Zeros(7).bytes());
  // The DG address is known only now, so the HD link is patched in place.
  image.SetLink4(hd, 0, dg);

  MemoryStreamBuf buffer(image.bytes());
  Mdf4File file(nullptr);
  // A file built with nullptr is filled from the stream by this read.
  file.ReadEverythingButData(buffer);
  ASSERT_EQ(file.Hd().Dg4List().size(), 1u);
  ASSERT_EQ(file.Hd().Dg4List()[0]->Cg4List().size(), 1u);
  const auto channels = file.Hd().Dg4List()[0]->Cg4List()[0]->Channels();
  ASSERT_EQ(channels.size(), 2u);
  // The 3 × 4 array gives 12 values; the plain channel, which has no array, gives 1.
  EXPECT_EQ(channels[0]->NofArrayValues(), 12u);
  EXPECT_EQ(channels[1]->NofArrayValues(), 1u);
  // The parent search walks from a channel up to the only data group.
  EXPECT_EQ(file.FindParentDataGroup(*channels[1]), file.Hd().LastDataGroup());
}
