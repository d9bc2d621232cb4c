/*
 * Checks the SI block reader and writer against block images built in memory with MdfFile, whose
 * offsets serve as file positions. Reading follows the three links (name TX, path TX, comment MD)
 * and decodes source type, bus type and flags, which ListProperties then renders as display rows.
 * Writing emits the linked TX block before the SI block and writes nothing more on a second call.
 * The last test compares each SI block listed in the sample-file manifests with what Read returns.
 */
#include "mdf4/si4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "common/mdf_manifest.h"
#include "common/test_files.h"

using mdf::detail::Si4Block;
using testutil::MemoryStreamBuf;

namespace {

// Builds the 8-byte data part: source type, bus type and flags, then five zero bytes, so each SI
// block is 24 header bytes, three 8-byte links and these 8 bytes, 56 in all.
std::vector<uint8_t> SiData(uint8_t source, uint8_t bus, uint8_t flags) {
  return testutil::ByteWriter().U8(source).U8(bus).U8(flags).Zeros(5).bytes();
}

// Returns the first row with the given label or nullptr; callers dereference it at once, so each
// label they ask for must be listed.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

}  // namespace

TEST(Si4Block, ReadsFieldsNamePathAndComment) {
  testutil::MdfFile file;
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("ECU1", 8));
  const int64_t path = file.Add4("##TX", {}, testutil::TextBytes("bus/ecu", 8));
  const int64_t comment = file.Add4("##MD", {}, testutil::TextBytes("<SIcomment><TX>front</TX></SIcomment>", 40));
  // The links are given in the order name, path, comment; the data bytes 1, 3, 1 should come back
  // as Ecu, Lin and the flag value 1.
  const int64_t at = file.Add4("##SI", {name, path, comment}, SiData(1, 3, 1));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);

  Si4Block block;
  EXPECT_EQ(block.Read(buffer), 56u);
  EXPECT_EQ(block.Index(), at);
  EXPECT_EQ(block.BlockType(), "SI");
  EXPECT_EQ(block.Name(), "ECU1");
  EXPECT_EQ(block.Path(), "bus/ecu");
  // The description is the text of the TX element inside the MD comment, not the raw XML.
  EXPECT_EQ(block.Description(), "front");
  EXPECT_EQ(block.SourceType(), mdf::SourceType::Ecu);
  EXPECT_EQ(block.BusType(), mdf::BusType::Lin);
  EXPECT_EQ(block.Flags(), 1);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Row(rows, "Source Type")->value, "ECU");
  EXPECT_EQ(Row(rows, "Bus Type")->value, "LIN");
  EXPECT_EQ(Row(rows, "Flags")->value, "Simulated");
  EXPECT_EQ(Row(rows, "Path TX")->description, "bus/ecu");
  // A link row keeps the linked block's offset as its link value, here the offset of the path TX
  // block.
  EXPECT_EQ(Row(rows, "Path TX")->LinkValue(), static_cast<uint64_t>(path));
  EXPECT_EQ(Row(rows, "Comment MD")->description, "front");
}

TEST(Si4Block, DisplayNames) {
  struct Case {
    uint8_t source, bus, flags;
    const char *source_text, *bus_text, *flag_text;
  };
  // The cases show that 0x3 still reads as Simulated while 0x2 reads as empty, that bus 0 shows no
  // text, and that an out-of-range source (9) or bus (9) shows Unknown.
  const Case cases[] = {{2, 2, 0x3, "Bus", "CAN", "Simulated"},
                        {0, 0, 0x2, "Other", "", ""},
                        {9, 8, 0, "Unknown", "USB", ""},
                        {5, 9, 0, "User", "Unknown", ""}};
  for (const auto& c : cases) {
    Si4Block block;
    block.SourceType(static_cast<mdf::SourceType>(c.source));
    block.BusType(static_cast<mdf::BusType>(c.bus));
    block.Flags(c.flags);
    mdf::PropertyItemList rows;
    block.ListProperties(rows);
    EXPECT_EQ(Row(rows, "Source Type")->value, c.source_text);
    EXPECT_EQ(Row(rows, "Bus Type")->value, c.bus_text);
    EXPECT_EQ(Row(rows, "Flags")->value, c.flag_text);
  }
}

TEST(Si4Block, WritesGoldenBytesOnce) {
  MemoryStreamBuf out(testutil::MdfFile().bytes());
  Si4Block block;
  block.Name("CAN");  // the path stays empty: no TX block, link 1 = 0
  block.SourceType(mdf::SourceType::Bus);
  block.BusType(mdf::BusType::Can);
  EXPECT_EQ(block.Write(out), 56u);

  testutil::MdfFile expected;
  // The expected image repeats the writer's order: the name TX block first, then the SI block
  // linking to it with zero path and comment links.
  const int64_t name = expected.Add4("##TX", {}, testutil::TextBytes("CAN", 4));
  const int64_t si = expected.Add4("##SI", {name, 0, 0}, SiData(2, 2, 0));
  EXPECT_EQ(block.Index(), si);
  EXPECT_EQ(out.bytes(), expected.bytes());

  // Written again: nothing more.
  EXPECT_EQ(block.Write(out), 56u);
  EXPECT_EQ(out.bytes(), expected.bytes());
}

TEST(Si4Block, DescriptionCreatesAMetadataComment) {
  Si4Block block;
  EXPECT_EQ(block.Description(), "");
  block.Description("gateway");
  // Setting a description on a block without a comment creates the MD block that holds it.
  ASSERT_NE(block.MetaData(), nullptr);
  EXPECT_EQ(block.Description(), "gateway");

  MemoryStreamBuf out(testutil::MdfFile().bytes());
  block.Write(out);
  MemoryStreamBuf in(out.bytes());
  mdf::detail::SetStreamPosition(in, block.Index());
  Si4Block copy;
  copy.Read(in);
  EXPECT_EQ(copy.Description(), "gateway");
  // After the write and read back, the comment is an MD block rather than a TX block.
  EXPECT_EQ(copy.CommentBlock()->BlockId(), "##MD");
}

TEST(Si4Block, ShortBlockFailsToRead) {
  testutil::MdfFile file;
  const int64_t at = file.Add4("##SI", {0, 0, 0}, {2, 2});  // 3 of the 8 data bytes missing
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  Si4Block block;
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

TEST(Si4Block, SampleFilesReadAsListed) {
  int checked = 0;
  for (const auto& name : testutil::SampleFileNames()) {
    MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/" + name + ".mf4")));
    for (const auto& listed : testutil::ManifestBlocks(name + ".md", "##SI")) {
      SCOPED_TRACE(name + " at " + std::to_string(listed.offset));
      mdf::detail::SetStreamPosition(buffer, listed.offset);
      Si4Block block;
      // Read returns the number of bytes it consumed, compared with the block length the manifest
      // lists.
      EXPECT_EQ(block.Read(buffer), listed.Number("length"));
      EXPECT_EQ(block.Name(), listed.Field("name"));
      EXPECT_EQ(block.Path(), listed.Field("path"));
      EXPECT_EQ(static_cast<uint64_t>(block.SourceType()), listed.Number("source_type"));
      EXPECT_EQ(static_cast<uint64_t>(block.BusType()), listed.Number("bus_type"));
      EXPECT_EQ(block.Flags(), listed.Number("flags"));
      ++checked;
    }
  }
  // Requiring a minimum count keeps the test from passing when no sample file or manifest entry is
  // found.
  EXPECT_GE(checked, 8);
}
