/*
 * Tests the MDF 4 file-history block in three ways: reading it from an in-memory file built block
 * by block, creating it fresh, and writing it out. Each read test first sets the stream to the
 * block's position, because Read starts at the current position. The write test compares the
 * written bytes with a block built by the same builder. It then reads them back into a second
 * block and checks that a block already on file is not grown by a later Write. Row looks up
 * ListProperties rows by label.
 */
#include "mdf4/fh4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "mdf/imetadata.h"
#include "timeconv.h"

using mdf::detail::Fh4Block;
using testutil::MemoryStreamBuf;

namespace {

// Nanoseconds since the epoch: a whole number of seconds times 1e9, plus 250. The 250 ns remainder
// must show up in the ISO time row.
constexpr uint64_t kTime = 1619863200ULL * 1'000'000'000ULL + 250;
// The tool_vendor element is empty, so ElementText must answer an empty string for it rather than
// fail.
const std::string kFhComment =
    "<FHcomment><TX>created</TX><tool_id>QZ</tool_id><tool_vendor></tool_vendor>"
    "<tool_version>1.0</tool_version></FHcomment>";

// The FH field bytes after the links, 16 in all: an 8-byte time, zone and DST offsets in minutes
// as 16-bit values, one flag byte and three reserved zero bytes.
std::vector<uint8_t> FhData(uint64_t time, int16_t tz, int16_t dst, uint8_t flags) {
  return testutil::ByteWriter().U64(time).I16(tz).I16(dst).U8(flags).Zeros(3).bytes();
}

// Answers the first row with that label, or nullptr. The tests dereference the result directly, so
// they assume the row exists.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

}  // namespace

TEST(Fh4Block, ReadsTimeAndComment) {
  testutil::MdfFile file;
  // The comment is written with its terminating zero byte, hence size + 1.
  const int64_t md = file.Add4("##MD", {}, testutil::TextBytes(kFhComment, kFhComment.size() + 1));
  // The links are {next FH, comment}. Zone offset 60 and flag byte 2 make the read report time
  // kind 3.
  const int64_t fh = file.Add4("##FH", {0, md}, FhData(kTime, 60, 0, 2));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, fh);

  Fh4Block block;
  // Read reports 53 bytes: the 24-byte header, 16 link bytes and the 13 field bytes up to the flag
  // byte. The three reserved bytes are not counted, which is why Write below reports 56.
  EXPECT_EQ(block.Read(buffer), 53u);
  EXPECT_EQ(block.Index(), fh);
  EXPECT_EQ(block.BlockType(), "FH");
  EXPECT_EQ(block.Time(), kTime);
  EXPECT_EQ(block.TimeRecord()->TimezoneOffsetMin(), 60);
  EXPECT_EQ(block.TimeRecord()->TimeKind(), 3);
  ASSERT_NE(block.MetaData(), nullptr);
  EXPECT_EQ(block.MetaData()->ElementText("tool_id"), "QZ");
  EXPECT_EQ(block.MetaData()->ElementText("tool_vendor"), "");

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  // The row keeps the link as its value, and its description carries the TX element of the MD
  // comment.
  EXPECT_EQ(Row(rows, "Comment MD")->LinkValue(), static_cast<uint64_t>(md));
  EXPECT_EQ(Row(rows, "Comment MD")->description, "created");
  EXPECT_EQ(Row(rows, "FH Info")->kind, mdf::PropertyKind::Heading);
  // The text gives the time, the 250 ns remainder and the zone: GMT+1 from the 60-minute offset,
  // and DST offset 0 reads as no DST.
  EXPECT_EQ(Row(rows, "ISO Time")->value, "2021-05-01 11:00:00 + 250 ns[GMT+1, no DST]");
}

TEST(Fh4Block, WithoutCommentCreatesMetaDataOnDemand) {
  testutil::MdfFile file;
  // Both links are zero, so there is no comment block on file.
  const int64_t fh = file.Add4("##FH", {0, 0}, FhData(kTime, 0, 0, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, fh);
  Fh4Block block;
  block.Read(buffer);
  EXPECT_EQ(block.MetaData(), nullptr);
  // CreateMetaData makes the missing comment on demand, with FHcomment as its XML root.
  mdf::IMetaData* metadata = block.CreateMetaData();
  ASSERT_NE(metadata, nullptr);
  EXPECT_NE(metadata->XmlBody().find("<FHcomment"), std::string::npos);
}

TEST(Fh4Block, ShortBlockFails) {
  testutil::MdfFile file;
  // Only 5 field bytes, fewer than the 13 Read consumes, so Read throws ios_base::failure.
  const int64_t fh = file.Add4("##FH", {0, 0}, testutil::Zeros(5));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, fh);
  Fh4Block block;
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

TEST(Fh4Block, NewEntry) {
  // The time is taken from the clock at construction, so it must lie between two CurrentTimeNs
  // readings taken around it.
  const uint64_t before = mdf::CurrentTimeNs();
  Fh4Block block;
  EXPECT_GE(block.Time(), before);
  EXPECT_LE(block.Time(), mdf::CurrentTimeNs());
  EXPECT_EQ(block.TimeRecord()->TimeKind(), 0);
  EXPECT_EQ(block.Index(), 0);
  EXPECT_EQ(block.MetaData(), nullptr);
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  // Links show as hex text, so a zero link reads 0x0.
  EXPECT_EQ(Row(rows, "Next FH")->value, "0x0");
  EXPECT_EQ(Row(rows, "Comment MD")->value, "0x0");
}

TEST(Fh4Block, WritesGoldenBlockThenComment) {
  Fh4Block block;
  // DST offset 60 as well as zone offset 60; the expected bytes below still carry flag byte 2.
  block.Time(mdf::TimezoneTimestamp(kTime, 60, 60));
  block.Links() = {0, 0, 77};  // surplus links are dropped
  block.CreateMetaData()->ElementText("tool_id", "QZ");

  // 13 leading bytes of 0xEE: Write zero-pads up to the next multiple of 8, so the block lands at
  // 16.
  MemoryStreamBuf buffer(std::vector<uint8_t>(13, 0xEE));
  EXPECT_EQ(block.Write(buffer), 56u);
  EXPECT_EQ(block.Index(), 16);
  const int64_t comment = block.Link(1);
  // The comment is written right after the 56-byte block: 16 + 56 = 72.
  EXPECT_EQ(comment, 16 + 56);

  std::vector<uint8_t> expected(13, 0xEE);
  expected.resize(16, 0);
  const auto fh = testutil::Block4("##FH", {0, comment}, FhData(kTime, 60, 60, 2));
  expected.insert(expected.end(), fh.begin(), fh.end());
  ASSERT_GT(buffer.bytes().size(), expected.size());
  // Only the first 72 bytes are compared: the prefix, the padding and the FH block. The MD block
  // follows them.
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin(), buffer.bytes().begin() + 72), expected);

  // Read back through the reader.
  mdf::detail::SetStreamPosition(buffer, 16);
  Fh4Block copy;
  copy.Read(buffer);
  EXPECT_EQ(copy.Time(), kTime);
  EXPECT_EQ(copy.TimeRecord()->DstOffsetMin(), 60);
  ASSERT_NE(copy.MetaData(), nullptr);
  EXPECT_EQ(copy.MetaData()->ElementText("tool_id"), "QZ");

  // A second write writes nothing.
  const size_t size = buffer.bytes().size();
  // Even a changed time leaves the file untouched: Write still answers 56 and the buffer size is
  // unchanged.
  block.Time(5);
  EXPECT_EQ(block.Write(buffer), 56u);
  EXPECT_EQ(buffer.bytes().size(), size);
}
