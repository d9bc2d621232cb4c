// The comment layer of the block base.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/mdf_builder.h"
#include "logcapture.h"
#include "mdf4/md4block.h"
#include "mdfblock.h"

using mdf::detail::Md4Block;
using mdf::detail::MdfBlock;
using testutil::MemoryStreamBuf;

namespace {

// A block of any type with its links as given.
class LinkedBlock : public MdfBlock {
 public:
  // Sets the protected id and link list directly, so each test can give a block any links without
  // reading one from a file.
  explicit LinkedBlock(const std::string& id, std::vector<int64_t> links = {}) {
    block_id_ = id;
    link_list_ = std::move(links);
  }
  // Only the version-4 header is read, so a block read this way gets its id, links and length but
  // no body fields.
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

// Appends the terminating zero byte that stored texts carry, so "abc" becomes the four bytes a, b,
// c, 0.
std::vector<uint8_t> Zeroed(const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

}  // namespace

TEST(BlockComment, LoadMdCommentReadsOnceFromAUsableLink) {
  testutil::MdfFile file;
  const int64_t tx = file.Add4("##TX", {}, Zeroed("plain comment"));
  const int64_t md = file.Add4("##MD", {}, Zeroed("<CNcomment><TX>xml</TX></CNcomment>"));
  MemoryStreamBuf buffer(file.bytes());

  // Three link lists without a usable link 0: zero, negative and absent. Index 5 lies past every
  // list too, and none of these may give a comment or metadata.
  for (const std::vector<int64_t>& links : {std::vector<int64_t>{0}, {-8}, {}}) {
    LinkedBlock block("##CN", links);
    block.LoadMdComment(buffer, 0);
    block.LoadMdComment(buffer, 5);
    EXPECT_EQ(block.CommentBlock(), nullptr);
    EXPECT_EQ(block.MetaData(), nullptr);
  }

  // Link 0 leads to the TX block and link 1 to the MD block; only the index passed to
  // LoadMdComment decides which one is read.
  LinkedBlock block("##CN", {tx, md});
  block.LoadMdComment(buffer, 0);
  ASSERT_NE(block.MdComment(), nullptr);
  EXPECT_EQ(block.MdComment()->BlockId(), "##TX");
  EXPECT_EQ(block.MdComment()->Index(), tx);
  // The loaded comment is owned by the block and names it as its parent.
  EXPECT_EQ(block.MdComment()->Parent(), &block);
  // A plain text comment is answered as metadata too.
  ASSERT_NE(block.MetaData(), nullptr);
  EXPECT_EQ(block.MetaData()->BlockType(), "TX");
  EXPECT_EQ(block.Comment(), "plain comment");
  {
    // The capture counts logged lines only within this scope, so exactly the one parser error of
    // this call is seen.
    testutil::MdfLogCapture log;
    EXPECT_EQ(block.MetaData()->ElementText("TX"), "");  // plain text holds no XML
    EXPECT_EQ(log.Count("XML parser error."), 1u);
  }

  // A comment already held makes a second load do nothing, even with another index, so the TX
  // block stays and Find still reaches it by its file position.
  block.LoadMdComment(buffer, 1);  // comments are read once
  EXPECT_EQ(block.MdComment()->Index(), tx);
  EXPECT_EQ(block.Find(tx), block.MdComment());
}

TEST(BlockComment, FailedCommentReadKeepsNoComment) {
  testutil::MdfFile file;
  // The MD block is appended so that reading it fails; the throw must leave the block without a
  // half-read comment.
  const int64_t bad = file.Append(testutil::Block4("##MD", {}, Zeroed("<a/>"), 4000), 8);
  MemoryStreamBuf buffer(file.bytes());
  LinkedBlock block("##CN", {bad});
  EXPECT_ANY_THROW(block.LoadMdComment(buffer, 0));
  EXPECT_EQ(block.CommentBlock(), nullptr);
}

TEST(BlockComment, LoadTx4AndLoadTx3) {
  testutil::MdfFile file;
  const int64_t tx = file.Add4("##TX", {}, Zeroed("  Timestamp "));
  MemoryStreamBuf buffer(file.bytes());
  LinkedBlock block("##CN", {0, tx});
  // LoadTx4 puts back the stream position it found, here 3, on every path, the empty ones
  // included.
  mdf::detail::SetStreamPosition(buffer, 3);
  EXPECT_EQ(block.LoadTx4(buffer, 0), "");
  EXPECT_EQ(block.LoadTx4(buffer, 7), "");
  EXPECT_EQ(buffer.position(), 3);  // not moved
  // Link 1 is read, and the padding spaces around the text are trimmed.
  EXPECT_EQ(block.LoadTx4(buffer, 1), "Timestamp");

  // Version-3 links are read in the file's byte order, so the block is told the order before
  // LoadTx3; both orders must give the same text.
  for (const testutil::Endian endian : {testutil::Endian::Little, testutil::Endian::Big}) {
    testutil::IdFields id;
    id.version = "3.30";
    id.version_number = 330;
    id.byte_order = endian == testutil::Endian::Big ? 1 : 0;
    id.endian = endian;
    testutil::MdfFile file3(id);
    const int64_t tx3 = file3.Add3("TX", {}, Zeroed("unit"));
    MemoryStreamBuf buffer3(file3.bytes());
    LinkedBlock block3("CN", {0, tx3});
    block3.SetByteOrder(id.byte_order);
    EXPECT_EQ(block3.LoadTx3(buffer3, 1), "unit");
    // Link 0 is zero, so no text is read.
    EXPECT_EQ(block3.LoadTx3(buffer3, 0), "");
  }
}

TEST(BlockComment, CreateMetaDataConvertsPlainTextToXml) {
  LinkedBlock channel("##CN");
  // Assigning text with no XML in it makes a TX comment block.
  channel.AssignMdComment("a < b");
  EXPECT_EQ(channel.MdComment()->BlockId(), "##TX");
  mdf::IMetaData* metadata = channel.CreateMetaData();
  ASSERT_NE(metadata, nullptr);
  // The plain text becomes a TX element under a root named from the block id without its "##",
  // with "<" escaped as "&lt;", and the comment block turns into MD.
  EXPECT_EQ(metadata->XmlBody(), "<CNcomment>\n  <TX>a &lt; b</TX>\n</CNcomment>\n");
  EXPECT_EQ(channel.MdComment()->BlockId(), "##MD");
  EXPECT_EQ(metadata->ElementText("TX"), "a < b");

  // Already XML: nothing changes.
  EXPECT_EQ(channel.CreateMetaData(), metadata);
  EXPECT_EQ(metadata->XmlBody(), "<CNcomment>\n  <TX>a &lt; b</TX>\n</CNcomment>\n");

  LinkedBlock header("##HD");
  // A block without a comment gets an empty root element, and setting the TX element through the
  // metadata becomes its comment.
  EXPECT_EQ(header.CreateMetaData()->XmlBody(), "<HDcomment/>\n");
  header.CreateMetaData()->ElementText("TX", "now set");
  EXPECT_EQ(header.Comment(), "now set");
}

TEST(BlockComment, CommentAndCommentText) {
  LinkedBlock block("##CG");
  EXPECT_EQ(block.Comment(), "");
  EXPECT_EQ(block.CommentText(), "");

  const std::string long_text(60, 'c');
  block.AssignMdComment("  " + long_text + "  ");
  // Comment trims the outer spaces and keeps the first 40 characters followed by " ...".
  EXPECT_EQ(block.Comment(), std::string(40, 'c') + " ...");
  EXPECT_EQ(block.CommentText(), long_text);  // a plain description in full

  block.AssignMdComment("<CGcomment><TX>" + long_text + "</TX></CGcomment>");
  EXPECT_EQ(block.Comment(), std::string(40, 'c') + " ...");
  // For an XML comment, both accessors shorten the TX element the same way.
  EXPECT_EQ(block.CommentText(), std::string(40, 'c') + " ...");
}

TEST(BlockComment, StoreMdCommentWritesOnceAndLinks) {
  MemoryStreamBuf buffer(testutil::MdfFile().bytes());
  LinkedBlock block("##CN", {0, 0});
  // Without a comment nothing is written: the buffer keeps only its 64 initial bytes.
  block.StoreMdComment(buffer, 1);  // no comment: nothing
  EXPECT_EQ(buffer.bytes().size(), 64u);

  // Writing first gives the block a file position, which lets StoreMdComment patch link 1 in the
  // file bytes as well as in memory.
  block.Write(buffer);  // in the file, so the link is patched there too
  const int64_t at = block.FilePosition();
  block.AssignMdComment("<CNcomment><TX>t</TX></CNcomment>");
  block.StoreMdComment(buffer, 1);
  const int64_t comment = block.MdComment()->Index();
  EXPECT_GT(comment, at);
  EXPECT_EQ(block.Link(1), comment);
  int64_t in_file = 0;
  // Link 1 lies after the 24-byte header and the 8-byte link 0.
  std::memcpy(&in_file, buffer.bytes().data() + at + 24 + 8, 8);
  EXPECT_EQ(in_file, comment);

  // A link that is set is left alone, also for a replaced comment.
  const size_t size = buffer.bytes().size();
  block.AssignMdComment("other");
  block.StoreMdComment(buffer, 1);
  EXPECT_EQ(buffer.bytes().size(), size);
  EXPECT_EQ(block.Link(1), comment);

  // Beyond the links: the comment is written, then the link fails.
  EXPECT_THROW(block.StoreMdComment(buffer, 2), std::runtime_error);
  EXPECT_GT(buffer.bytes().size(), size);
}

TEST(BlockComment, StoreTx4) {
  MemoryStreamBuf buffer(testutil::MdfFile().bytes());
  LinkedBlock block("##CN", {0, 0});
  // Empty text writes no block and leaves link 0 at zero.
  block.StoreTx4(buffer, 0, "");
  EXPECT_EQ(buffer.bytes().size(), 64u);
  EXPECT_EQ(block.Link(0), 0);

  block.StoreTx4(buffer, 0, "Timestamp");
  // The TX block lands right after the 64 initial bytes, with the same bytes as a TX block built
  // directly.
  EXPECT_EQ(block.Link(0), 64);
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin() + 64, buffer.bytes().end()),
            testutil::Block4("##TX", {}, Zeroed("Timestamp")));
  EXPECT_EQ(block.LoadTx4(buffer, 0), "Timestamp");

  const size_t size = buffer.bytes().size();
  // Link 0 is already set, so nothing more is written.
  block.StoreTx4(buffer, 0, "again");
  EXPECT_EQ(buffer.bytes().size(), size);
  // Link 5 lies past the block's two links, so the store throws.
  EXPECT_THROW(block.StoreTx4(buffer, 5, "beyond"), std::runtime_error);
}
