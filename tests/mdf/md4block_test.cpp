/*
 * Tests the MDF4 comment block: how it picks its ##MD or ##TX id from the text, how it reads and
 * writes its bytes, and what it derives from its XML: display text, a rewritten TX element and
 * property tags. Blocks are built either from text or by Read at a stream position set with
 * SetStreamPosition. Write places a copy after the bytes of an empty test file. Log output is
 * captured so the tests can count parser errors or require that none occur.
 */
#include "mdf4/md4block.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mdf_builder.h"
#include "common/test_files.h"
#include "logcapture.h"

using mdf::detail::Md4Block;
using testutil::MemoryStreamBuf;

namespace {

// Makes a block payload from the text's bytes followed by `zeros` zero bytes; the tests pass 1, so
// "abc" gives 4 bytes: the text and its terminator.
std::vector<uint8_t> Payload(const std::string& text, size_t zeros) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.insert(data.end(), zeros, 0);
  return data;
}

}  // namespace

// Only a '<' as the very first character selects ##MD. A leading space, an empty text or plain
// words give ##TX, while the default constructor starts as ##MD.
TEST(Md4Block, ConstructorsChooseTheIdFromTheText) {
  struct Case {
    const char* text;
    const char* id;
  };
  const Case cases[] = {{"<CNcomment/>", "##MD"}, {" <CNcomment/>", "##TX"}, {"", "##TX"}, {"plain", "##TX"}};
  for (const auto& c : cases) {
    Md4Block block(c.text);
    EXPECT_EQ(block.BlockId(), c.id) << c.text;
    EXPECT_EQ(block.XmlBody(), c.text);  // kept untrimmed
  }
  EXPECT_EQ(Md4Block().BlockId(), "##MD");
  EXPECT_EQ(Md4Block().BlockType(), "MD");

  Md4Block block("plain");
  block.XmlBody("<a/>");  // the id waits for the first write
  EXPECT_EQ(block.BlockId(), "##TX");
  // Through the IMetaData interface the type is the id without its ## prefix, and a block that was
  // never read or written has index 0.
  const mdf::IMetaData& face = block;
  EXPECT_EQ(face.BlockType(), "TX");
  EXPECT_EQ(face.Index(), 0);
}

// For each id, the block is built into a test file, read back and then copied into a fresh file.
// The size that Read and Write return is the 24-byte block header plus the payload, e.g. 24 + 16
// for "a plain comment" and its terminator.
TEST(Md4Block, ReadsBothIdsAndWritesByteForByte) {
  const std::string xml = "<FHcomment><TX>logger</TX><tool_id>QZ</tool_id></FHcomment>";
  struct Case {
    const char* id;
    std::string text;
  };
  const Case cases[] = {{"##MD", xml}, {"##TX", "a plain comment"}};
  for (const auto& c : cases) {
    testutil::MdfFile file;
    const std::vector<uint8_t> data = Payload(c.text, 1);
    const int64_t at = file.Add4(c.id, {}, data);
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    Md4Block block;
    EXPECT_EQ(block.Read(buffer), 24 + data.size());
    EXPECT_EQ(block.BlockId(), c.id);
    EXPECT_EQ(block.XmlBody(), c.text);
    // Index is the file position the block was read from.
    EXPECT_EQ(block.Index(), at);

    // Written to a new file, the block has the same bytes.
    MemoryStreamBuf out(testutil::MdfFile().bytes());
    Md4Block copy(block.XmlBody());
    EXPECT_EQ(copy.Write(out), 24 + data.size());
    // Only the bytes from the copy's position on are compared, because the output stream starts
    // with the empty file's own bytes.
    EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin() + copy.Index(), out.bytes().end()),
              testutil::Block4(c.id, {}, data));
  }
}

// Write derives the id again from the current body, overriding the constructor's choice in either
// direction.
TEST(Md4Block, WriteDecidesTheIdFromTheFirstCharacter) {
  MemoryStreamBuf out(testutil::MdfFile().bytes());
  Md4Block block;  // "##MD" while empty
  block.XmlBody("text without markup");
  block.Write(out);
  EXPECT_EQ(block.BlockId(), "##TX");
  Md4Block xml("plain");
  xml.XmlBody("<HDcomment/>");
  xml.Write(out);
  EXPECT_EQ(xml.BlockId(), "##MD");
}

TEST(Md4Block, DisplayText) {
  testutil::MdfLogCapture log;
  struct Case {
    std::string text;
    std::string shown;
  };
  // DisplayText takes the trimmed TX text and, above 40 characters, keeps 40 and appends " ...":
  // 50 'd' become 40 'd' plus " ...". No TX element, unparsable XML or an empty body all give an
  // empty string.
  const Case cases[] = {
      {"<CNcomment><TX>" + std::string(50, 'd') + "</TX></CNcomment>", std::string(40, 'd') + " ..."},
      {"<CNcomment><TX>  short </TX></CNcomment>", "short"},
      {"<CNcomment><unit>s</unit></CNcomment>", ""},
      {"<CNcomment><TX>kept?</TX><broken</CNcomment>", ""},  // does not parse
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md4Block(c.text).DisplayText(), c.shown) << c.text;
  }
  // A plain text comment is shown as a text block shows it.
  Md4Block plain("  " + std::string(45, 'p'));
  // Trimming the two spaces leaves 45 'p'; that is over 40, so 40 'p' plus " ..." are shown.
  EXPECT_EQ(plain.DisplayText(), std::string(40, 'p') + " ...");
}

TEST(Md4Block, SetTxElement) {
  testutil::MdfLogCapture log;
  // SetTxElement rewrites the whole body with two-space indentation and a trailing newline,
  // escapes & as &amp; and keeps the other children in their place.
  Md4Block block("<CNcomment><TX>old</TX><unit>s</unit></CNcomment>");
  block.SetTxElement("new & better");
  EXPECT_EQ(block.XmlBody(), "<CNcomment>\n  <TX>new &amp; better</TX>\n  <unit>s</unit>\n</CNcomment>\n");
  EXPECT_EQ(block.DisplayText(), "new & better");

  // A root with no TX child gets one added.
  Md4Block without_tx("<CGcomment/>");
  without_tx.SetTxElement("t");
  EXPECT_EQ(without_tx.XmlBody(), "<CGcomment>\n  <TX>t</TX>\n</CGcomment>\n");

  // An empty body cannot be parsed, so the text is lost and one parser error is logged. The id
  // still becomes ##MD, unlike the ##TX that an empty text gets from the constructor.
  Md4Block empty("");
  empty.SetTxElement("lost?");
  EXPECT_EQ(empty.BlockId(), "##MD");
  EXPECT_EQ(empty.XmlBody(), "");
  EXPECT_EQ(log.Count("XML parser error."), 1u);
}

// The header and file-history comments of the independently written sample
// files, at the offsets their manifests list.
TEST(Md4Block, SampleFileComments) {
  struct Case {
    const char* file;
    int64_t fh_comment;
    const char* tool_vendor;
    const char* serial;
    const char* split;
  };
  const Case cases[] = {
      {"can_lin_dz_transposed_v411.mf4", 0x8b8, "", "00A1B203", "4"},
      {"can_lin_v420.mf4", 0x630, "", "00A1B204", "5"},
      {"can_native_fixed64_v411.mf4", 0x5c8, "", "00A1B200", "1"},
      {"can_packed_fixed8_ticks_v411.mf4", 0x2f8, "", "00A1B201", "2"},
      {"can_packed_vlsd_v411.mf4", 0x2c8, "", "00A1B202", "3"},
      {"can_vlsd_dz_v420.mf4", 0x360, "", "00A1B205", "6"},
      {"refused_program_id.mf4", 0x328, "", "00A1B206", "7"},
      {"refused_tool_vendor.mf4", 0x328, "Example Vendor", "00A1B207", "8"},
  };
  // Each sample file has its own log capture, so the final check sees only that file's messages.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testutil::MdfLogCapture log;
    MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile(std::string("mdf/") + c.file)));

    Md4Block history;
    mdf::detail::SetStreamPosition(buffer, c.fh_comment);
    history.Read(buffer);
    EXPECT_EQ(history.BlockType(), "MD");
    EXPECT_EQ(history.ElementText("tool_id"), "QZ");
    EXPECT_EQ(history.ElementText("tool_vendor"), c.tool_vendor);
    EXPECT_EQ(history.ElementText("tool_version"), "1.0");
    EXPECT_EQ(history.DisplayText(), "logger");

    Md4Block header;
    // 0xa8 is 168: the 64-byte ID block plus the 104-byte header block. Read returns 280, the
    // 24-byte block header plus a 256-byte payload.
    mdf::detail::SetStreamPosition(buffer, 0xa8);
    EXPECT_EQ(header.Read(buffer), 280u);
    EXPECT_EQ(header.DisplayText(), "fixture");
    // The tags form a tree: the first has three named children, and the second carries a value
    // directly.
    const mdf::PropertyTagList tags = header.PropertyTags();
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].name, "Device");
    ASSERT_EQ(tags[0].children.size(), 3u);
    EXPECT_EQ(tags[0].children[0].name, "serial number");
    EXPECT_EQ(tags[0].children[0].Value(), c.serial);
    EXPECT_EQ(tags[0].children[1].name, "session");
    EXPECT_EQ(tags[0].children[1].Value(), "2");
    EXPECT_EQ(tags[0].children[2].name, "split");
    EXPECT_EQ(tags[0].children[2].Value(), c.split);
    EXPECT_EQ(tags[1].name, "logger");
    EXPECT_EQ(tags[1].Value(), "fixture writer");
    EXPECT_TRUE(log.messages.empty());
  }
}
