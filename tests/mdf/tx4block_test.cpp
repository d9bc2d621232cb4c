/*
 * Checks the MDF 4 text block, written as ##TX or as ##MD for text that starts with '<'. Reading
 * stops at the zero byte, trims blanks and refuses lengths the header or the file cannot hold.
 * Writing happens once, at the next multiple of 8, with the padding kept outside the block length.
 * The display helpers shorten long texts. Expected blocks come from the test builder, so any
 * layout error shows as a byte difference.
 */
#include "mdf4/tx4block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/mdf_builder.h"

using mdf::detail::Tx4Block;
using testutil::MemoryStreamBuf;

namespace {

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  // Copies count bytes starting at from; the caller keeps from + count inside bytes.
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count)};
}

// The whole ##TX/##MD block as this library must write it.
std::vector<uint8_t> Expected4(const std::string& id, const std::string& text) {
  // The text as written: its characters, then one zero byte, with no padding.
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return testutil::Block4(id, {}, data);
}

}  // namespace

TEST(Tx4Block, ReadsTextUpToTheZeroByteAndConsumesTheBlock) {
  struct Case {
    std::vector<uint8_t> data;
    const char* text;
  };
  // Reading stops at the first zero byte and trims blanks and line breaks on both sides, so the
  // second case gives "ab" and its trailing 'x' is never seen; data with no zero byte is taken
  // whole.
  const Case cases[] = {
      {{'a', 'b', 'c', 0, 0, 0, 0, 0}, "abc"},
      {{' ', ' ', 'a', 'b', ' ', '\n', 0, 'x'}, "ab"},
      {{'n', 'o', 'z', 'e', 'r', 'o'}, "nozero"},  // taken whole
      {{}, ""},
  };
  for (const auto& c : cases) {
    testutil::MdfFile file;
    const int64_t at = file.Add4("##TX", {}, c.data);
    // With a block after the text, the read cannot end at the file end by accident; the position
    // check shows it stops at the text block's own end.
    file.Add4("##XX", {}, {});  // something after the block
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    Tx4Block block;
    // The 24-byte header (id, reserved, length, link count) plus the data.
    EXPECT_EQ(block.Read(buffer), 24 + c.data.size());
    EXPECT_EQ(block.Text(), c.text);
    EXPECT_EQ(block.BlockType(), "TX");
    EXPECT_EQ(buffer.position(), at + 24 + static_cast<int64_t>(c.data.size()));
  }
}

TEST(Tx4Block, RefusesLengthsTheBlockOrFileCannotHold) {
  struct Case {
    int64_t length;
    int64_t link_count;
  };
  // 23 is one short of the header; 40 with three 8-byte links needs 48; the last two lengths reach
  // past the file end.
  const Case cases[] = {
      {23, 0},                       // below the header
      {40, 3},                       // links reach past the length
      {0x7FFFFFFFFFFFFFF0, 0},       // far past the end of the file
      {24 + 64, 0},                  // past the end of the file
  };
  for (const auto& c : cases) {
    testutil::MdfFile file;
    const int64_t at = file.Append(testutil::Block4("##TX", {}, {'a', 'b', 0, 0, 0, 0, 0, 0}, c.length,
                                                    c.link_count), 8);
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    Tx4Block block;
    EXPECT_ANY_THROW(block.Read(buffer)) << c.length;
  }
}

TEST(Tx4Block, WritesTheExactBytesOnceAndAligned) {
  struct Case {
    const char* text;
    const char* id;
    uint64_t length;
  };
  // Length is 24 plus the text and its zero byte, e.g. "abc" gives 24 + 3 + 1 = 28; a text
  // starting with '<' is written as ##MD, one starting with a blank stays ##TX, and blanks are
  // written as given.
  const Case cases[] = {
      {"abc", "##TX", 28},
      {"", "##TX", 25},
      {"<CNcomment/>", "##MD", 37},
      {" <x/>", "##TX", 30},
      {"  two blanks  ", "##TX", 39},
  };
  for (const auto& c : cases) {
    MemoryStreamBuf buffer(testutil::MdfFile().bytes());
    buffer.bytes().push_back(0xAA);  // end of file at 65: the block starts at 72
    Tx4Block block(c.text);
    EXPECT_EQ(block.Write(buffer), c.length);
    EXPECT_EQ(block.FilePosition(), 72);
    EXPECT_EQ(block.BlockId(), c.id);
    EXPECT_EQ(block.BlockLength(), c.length);
    ASSERT_EQ(buffer.bytes().size(), 72 + c.length);
    // The seven padding bytes before the block are zeros.
    EXPECT_EQ(Slice(buffer.bytes(), 65, 7), std::vector<uint8_t>(7, 0));
    EXPECT_EQ(Slice(buffer.bytes(), 72, c.length), Expected4(c.id, c.text)) << c.text;

    // Written once: a second call adds nothing and answers the length.
    EXPECT_EQ(block.Write(buffer), c.length);
    EXPECT_EQ(buffer.bytes().size(), 72 + c.length);

    // The next block starts at the next multiple of 8; reading trims.
    Tx4Block next("n");
    next.Write(buffer);
    // The block length leaves out the padding: for "abc", 72 + 28 = 100, so the next block starts
    // at 104.
    EXPECT_EQ(next.FilePosition(), static_cast<int64_t>((72 + c.length + 7) / 8 * 8));
    mdf::detail::SetStreamPosition(buffer, 72);
    Tx4Block read;
    EXPECT_EQ(read.Read(buffer), c.length);
    // Both sides go through Text(), so the read is compared with what a block built from the same
    // input reports, not with the raw input.
    EXPECT_EQ(read.Text(), Tx4Block(c.text).Text());
  }
}

TEST(Tx4Block, DisplayRowsAndTexts) {
  Tx4Block block("  a comment  ");
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "Comment");
  EXPECT_EQ(rows[0].value, "a comment");
  EXPECT_EQ(rows[0].description, "");
  EXPECT_EQ(rows[0].kind, mdf::PropertyKind::Value);
  EXPECT_EQ(block.DisplayText(), "a comment");
  // A 50-character text is cut to its first 40 characters plus " ...".
  EXPECT_EQ(Tx4Block(std::string(50, 'x')).DisplayText(), std::string(40, 'x') + " ...");
}

TEST(Tx4Block, ShortText) {
  using mdf::detail::ShortText;
  EXPECT_EQ(ShortText(std::string(39, 'a'), 40), std::string(39, 'a'));
  // Exactly 40 characters already get the suffix, so only texts shorter than the limit stay whole.
  EXPECT_EQ(ShortText(std::string(40, 'a'), 40), std::string(40, 'a') + " ...");
  EXPECT_EQ(ShortText(std::string(100, 'a'), 40), std::string(40, 'a') + " ...");
  EXPECT_EQ(ShortText("", 40), "");
}

TEST(Tx4Block, IsTxBlock) {
  struct Case {
    const char* id;
    bool plain;
  };
  // The "##" prefix is required and "TX" matches in either letter case; ##MD does not count as
  // plain text.
  const Case cases[] = {{"##TX", true}, {"##tx", true}, {"##MD", false},
                        {"TX", false},  {"", false},    {"##T", false}};
  for (const auto& c : cases) {
    Tx4Block block;
    block.SetBlockId(c.id);
    EXPECT_EQ(mdf::detail::IsTxBlock(block), c.plain) << c.id;
  }
}
