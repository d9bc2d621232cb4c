/*
 * Checks MdfBlock, the base of every block, across several areas. These include reading MDF 4
 * headers and MDF 3 headers with links, and refusing link counts that the block or stream cannot
 * hold before any allocation. Number, text and byte helpers are checked in both byte orders, along
 * with writing with 8-byte alignment for MDF 4 only, patching links and lengths in place, parent
 * search, display rows and OpenMdfFile. PlainBlock exposes the link list and picks the header
 * format from its id and link count, while SparseStream reports a size far beyond the bytes it
 * holds. The last test reads real fixture files at the offsets their manifests list.
 */
#include "mdfblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/mdf_builder.h"
#include "common/test_files.h"
#include "mdf/mdflogstream.h"

namespace {

using mdf::detail::MdfBlock;
using testutil::Endian;
using testutil::MemoryStreamBuf;

// The smallest concrete block: reads its header (MDF 4) or header and a
// fixed number of links (MDF 3).
class PlainBlock : public MdfBlock {
 public:
  // block_id_ belongs to the base, so it is set in the body; links3 is the number of MDF 3 links
  // to read.
  explicit PlainBlock(std::string id = "", uint64_t links3 = 0) : links3_(links3) { block_id_ = std::move(id); }
  uint64_t Read(std::streambuf& buffer) override {
    // MDF 3 is chosen when links were asked for or the id does not begin with '#'. An empty id, as
    // in the fixture test, reads an MDF 4 header, which brings its own link count.
    if (links3_ > 0 || (!block_id_.empty() && block_id_[0] != '#')) {
      // Returns the header bytes plus 4 bytes per link.
      return ReadHeader3(buffer) + ReadLinks3(buffer, links3_);
    }
    return ReadHeader4(buffer);
  }
  using MdfBlock::link_list_;
  uint64_t links3_;
};

template <typename F>
std::string FailureText(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

// rfind from position 0 can only match at the start.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(MdfBlockHeader4, ReadsIdLengthAndLinks) {
  struct Case {
    std::vector<int64_t> links;
    size_t data;
  } cases[] = {{{}, 0}, {{}, 17}, {{0x40, 0, -1, 0x7FFFFFFFFFFFFFF8}, 8}};
  // The cases are no links, data without links, and four links including −1 and a large value,
  // which read back as the same signed numbers.
  for (const auto& c : cases) {
    testutil::MdfFile file;
    const int64_t at = file.Add4("##DG", c.links, testutil::Zeros(c.data));
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    PlainBlock block;
    // Read counts only the header and links, 24 + 8 × links, never the data.
    EXPECT_EQ(block.Read(buffer), 24 + 8 * c.links.size());
    EXPECT_EQ(block.FilePosition(), at);
    EXPECT_EQ(block.BlockId(), "##DG");
    EXPECT_EQ(block.BlockType(), "DG");
    EXPECT_TRUE(block.IsMdf4());
    EXPECT_EQ(block.BlockLength(), 24 + 8 * c.links.size() + c.data);
    // BlockSize is the low 16 bits of the 64-bit length.
    EXPECT_EQ(block.BlockSize(), block.BlockLength() & 0xFFFF);
    EXPECT_EQ(block.LinkCount(), c.links.size());
    EXPECT_EQ(block.Links(), c.links);
    // The stream is left just after the links, ready for the data section.
    EXPECT_EQ(mdf::detail::GetStreamPosition(buffer), at + 24 + 8 * static_cast<int64_t>(c.links.size()));
  }
}

TEST(MdfBlockHeader4, ShortStreamFailsWithShortReadText) {
  // 24 + 3 × 8 = 48 bytes; the cuts fall in the id, the reserved bytes, the length, the link
  // count, the first link, and one byte short of the last link.
  const auto full = testutil::Block4("##DG", {1, 2, 3}, {});
  for (size_t cut : {size_t{2}, size_t{6}, size_t{12}, size_t{20}, size_t{30}, full.size() - 1}) {
    MemoryStreamBuf buffer(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
    PlainBlock block;
    const std::string text = FailureText([&] { block.Read(buffer); });
    EXPECT_TRUE(StartsWith(text, "Invalid number of bytes read")) << cut << ": " << text;
  }
}

// Each header would need a huge link list, and the capacity check shows the read throws before
// reserving it.
TEST(MdfBlockHeader4, HugeLinkCountIsRefusedBeforeAllocating) {
  struct Case {
    uint64_t length;
    uint64_t link_count;
  } cases[] = {
      {UINT64_MAX, UINT64_MAX / 8},  // fits no file
      {64, 5},                       // more links than the length holds
      {16, 1},                       // length below the header itself
      {24 + 8 * 1000, 1000},         // fits the length, not the file
  };
  for (const auto& c : cases) {
    testutil::ByteWriter out;
    // Only one link follows the header, so the stream is 32 bytes long whatever count is claimed.
    out.Text("##DG", 4).Zeros(4).U64(c.length).U64(c.link_count).I64(0x40);
    MemoryStreamBuf buffer(out.bytes());
    PlainBlock block;
    EXPECT_THROW(block.Read(buffer), std::exception) << c.link_count;
    // A capacity of at most 8 shows the list was never reserved for the claimed count.
    EXPECT_LE(block.link_list_.capacity(), 8u);
  }
}

// A stream as long as `size` whose bytes after `head` read as zeros,
// without holding them: a file too large to build in a test.
class SparseStream : public std::streambuf {
 public:
  // head holds the leading bytes, and size is the length the stream reports.
  SparseStream(std::vector<uint8_t> head, int64_t size) : head_(std::move(head)), size_(size) {}

 protected:
  // Fills a 4096-byte window from the current position with head bytes, then zeros, never past
  // size_, and returns the first byte; at size_ it signals end of file.
  int_type underflow() override {
    const int64_t at = Position();
    if (at >= size_) return traits_type::eof();
    // Worked: at size_ − 10 only 10 bytes fit, so the window holds 10.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(sizeof window_), size_ - at);
    for (int64_t i = 0; i < n; ++i) {
      const auto from = static_cast<size_t>(at + i);
      window_[i] = from < head_.size() ? static_cast<char>(head_[from]) : '\0';
    }
    Window(at, n);
    return traits_type::to_int_type(window_[0]);
  }
  pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    // End-relative seeks count from size_; one position serves reads and writes, so which is
    // passed on unchanged.
    const int64_t from = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? Position() : size_;
    return seekpos(from + offset, which);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    // Positions outside 0 to size_ fail with −1; a successful seek leaves an empty window, so the
    // next read calls underflow at the new base.
    if (position < 0 || position > size_) return pos_type(off_type(-1));
    Window(position, 0);
    return position;
  }

 private:
  // The window base plus the get pointer's offset inside the window.
  int64_t Position() const { return base_ + (gptr() - eback()); }
  void Window(int64_t base, int64_t n) {
    base_ = base;
    setg(window_, window_, window_ + n);
  }
  std::vector<uint8_t> head_;
  int64_t size_;
  int64_t base_ = 0;
  char window_[4096] = {};
};

// The link count is held in 32 bits: a header claiming 2^32 + 1 links, in a
// file long enough for them, is refused rather than read as one link.
TEST(MdfBlockHeader4, LinkCountBeyondWhatABlockHoldsIsRefused) {
  // Worked: 24 + 8 × (2^32 + 1) is about 2^35 bytes, within the 2^36-byte stream, so neither the
  // length nor the stream size refuses it and only the count itself can.
  const uint64_t count = (uint64_t{1} << 32) + 1;
  testutil::ByteWriter out;
  out.Text("##DG", 4).Zeros(4).U64(24 + 8 * count).U64(count).I64(0x40);
  SparseStream buffer(out.bytes(), int64_t{1} << 36);
  PlainBlock block;
  EXPECT_EQ(FailureText([&] { block.Read(buffer); }), "Link count exceeds the block length");
  EXPECT_LE(block.link_list_.capacity(), 8u);
}

TEST(MdfBlockHeader3, BothByteOrders) {
  for (const Endian endian : {Endian::Little, Endian::Big}) {
    testutil::IdFields id;
    id.byte_order = endian == Endian::Big ? 1 : 0;
    id.endian = endian;
    testutil::MdfFile file(id);
    // Size 30 = 4 header bytes + 3 × 4 link bytes + 14 data bytes; Read returns only the first 16.
    const int64_t at = file.Add3("CG", {0x01020304, 0, 0xFFFFFFFF}, testutil::Zeros(14));
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    PlainBlock block("CG", 3);
    block.SetByteOrder(id.byte_order);
    EXPECT_EQ(block.Read(buffer), 4u + 12u);
    EXPECT_EQ(block.FilePosition(), at);
    EXPECT_EQ(block.BlockId(), "CG");
    EXPECT_EQ(block.BlockType(), "CG");
    EXPECT_FALSE(block.IsMdf4());
    EXPECT_EQ(block.BlockSize(), 30);
    EXPECT_EQ(block.BlockLength(), 30u);
    EXPECT_EQ(block.LinkCount(), 3u);
    // 0xFFFFFFFF reads as 4294967295, an unsigned 32-bit link, not −1.
    EXPECT_EQ(block.Links(), (std::vector<int64_t>{0x01020304, 0, 0xFFFFFFFF}));
  }
}

TEST(MdfBlockHeader3, RefusesMdf4HeaderAndShortLinks) {
  // An MDF 4 header where MDF 3 is expected is reported by its own message.
  MemoryStreamBuf mdf4(testutil::Block4("##CG", {}, {}));
  PlainBlock block("CG", 2);
  EXPECT_EQ(FailureText([&] { block.Read(mdf4); }), "MDF 4 header detected. This is not an MDF 3 file.");

  auto bytes = testutil::Block3("CG", {1, 2}, {});
  // Dropping the last byte cuts the second link short.
  bytes.resize(bytes.size() - 1);
  MemoryStreamBuf short_links(bytes);
  PlainBlock cut("CG", 2);
  EXPECT_TRUE(StartsWith(FailureText([&] { cut.Read(short_links); }), "Invalid number of bytes read"));

  MemoryStreamBuf empty_links(testutil::Block3("CG", {}, {}));
  PlainBlock huge("CG");
  // Position 4 is just past the empty-link header, at the end of the stream.
  mdf::detail::SetStreamPosition(empty_links, 4);
  // Asking for UINT64_MAX / 2 links throws without reserving room for them.
  EXPECT_THROW(huge.ReadLinks3(empty_links, UINT64_MAX / 2), std::ios_base::failure);
  EXPECT_LE(huge.link_list_.capacity(), 8u);
}

TEST(MdfBlockNumbers, ByteOrderOfEveryWidth) {
  for (const Endian endian : {Endian::Little, Endian::Big}) {
    PlainBlock block("CN");
    // The same values are checked in both orders; a bool is written and read as 16 bits, hence
    // U16(1) and a count of 2.
    block.SetByteOrder(endian == Endian::Big ? 1 : 0);
    MemoryStreamBuf buffer;
    block.WriteNumber(buffer, uint8_t{0x01});
    block.WriteNumber(buffer, uint16_t{0x0102});
    block.WriteNumber(buffer, int32_t{-2});
    block.WriteNumber(buffer, uint64_t{0x0102030405060708});
    block.WriteNumber(buffer, 1.5);
    block.WriteBool(buffer, true);
    testutil::ByteWriter expected(endian);
    expected.U8(1).U16(0x0102).I32(-2).U64(0x0102030405060708).F64(1.5).U16(1);
    EXPECT_EQ(buffer.bytes(), expected.bytes());

    // Reading restarts from the first byte of what was written.
    mdf::detail::SetFirstStreamPosition(buffer);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint64_t u64 = 0;
    double f64 = 0;
    bool flag = false;
    EXPECT_EQ(block.ReadNumber(buffer, u8), 1u);
    EXPECT_EQ(block.ReadNumber(buffer, u16), 2u);
    EXPECT_EQ(block.ReadNumber(buffer, i32), 4u);
    EXPECT_EQ(block.ReadNumber(buffer, u64), 8u);
    EXPECT_EQ(block.ReadNumber(buffer, f64), 8u);
    EXPECT_EQ(block.ReadBool(buffer, flag), 2u);
    EXPECT_EQ(u8, 1);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u64, 0x0102030405060708u);
    EXPECT_EQ(f64, 1.5);
    EXPECT_TRUE(flag);
    // A failed read past the end leaves the target at 7.
    uint32_t past_end = 7;
    EXPECT_TRUE(StartsWith(FailureText([&] { block.ReadNumber(buffer, past_end); }), "Invalid number of bytes read"));
    EXPECT_EQ(past_end, 7u);
  }
}

TEST(MdfBlockStream, TextFields) {
  // Each field is 8 bytes. The text ends at the first NUL, and leading and trailing spaces and a
  // trailing newline are dropped while an inner tab stays.
  struct Case {
    std::vector<uint8_t> field;
    std::string text;
  } cases[] = {
      {{0, 'a', 'b', 'c', 0, 0, 0, 0}, ""},
      {{' ', ' ', 'Q', 'Z', ' ', ' ', 0, 0}, "QZ"},
      {{'4', '.', '2', '0', 0, 0, 0, 0}, "4.20"},
      {{'M', 'D', 'F', ' ', ' ', ' ', ' ', ' '}, "MDF"},
      {{'a', '\t', 'b', '\n', 0, 'x', 'y', 'z'}, "a\tb"},
  };
  for (const auto& c : cases) {
    auto bytes = c.field;
    // The extra byte after the field shows that the read takes exactly 8 bytes and no more.
    bytes.push_back('!');
    MemoryStreamBuf buffer(bytes);
    // Starts as "old" to show that the output is replaced, not appended to.
    std::string text = "old";
    EXPECT_EQ(mdf::detail::ReadText(buffer, text, 8), 8u);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(mdf::detail::GetStreamPosition(buffer), 8);
  }
}

TEST(MdfBlockStream, TextFieldPastTheEndFails) {
  // A NUL inside the two or three bytes does not help: all 8 bytes must be present.
  for (const auto& bytes : {std::vector<uint8_t>{'a', 'b'}, std::vector<uint8_t>{'a', 0, 'c'}}) {
    MemoryStreamBuf buffer(bytes);
    std::string text;
    EXPECT_TRUE(StartsWith(FailureText([&] { mdf::detail::ReadText(buffer, text, 8); }),
                           "Invalid number of bytes read"));
  }
  MemoryStreamBuf buffer(std::vector<uint8_t>{0});
  std::string text;
  // An impossible width throws ios_base::failure.
  EXPECT_THROW(mdf::detail::ReadText(buffer, text, UINT64_MAX), std::ios_base::failure);
}

TEST(MdfBlockStream, WriteTextPadsOrCuts) {
  MemoryStreamBuf buffer;
  // Every write is exactly the given width: "4.20" is padded with NULs, "0123456789" is cut to
  // "01234567", and "" is written as two NULs.
  EXPECT_EQ(mdf::detail::WriteText(buffer, "4.20", 8), 8u);
  EXPECT_EQ(mdf::detail::WriteText(buffer, "0123456789", 8), 8u);
  EXPECT_EQ(mdf::detail::WriteText(buffer, "", 2), 2u);
  std::vector<uint8_t> expected = testutil::TextBytes("4.20", 8);
  for (char c : std::string("01234567")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(buffer.bytes(), expected);
}

TEST(MdfBlockStream, ReadBlockTypeOfBothVersions) {
  // MDF 4 ids consume four bytes and MDF 3 ids two; both give "CN".
  MemoryStreamBuf mdf4(testutil::Block4("##CN", {}, {}));
  EXPECT_EQ(mdf::detail::ReadBlockType(mdf4), "CN");
  EXPECT_EQ(mdf::detail::GetStreamPosition(mdf4), 4);
  MemoryStreamBuf mdf3(testutil::Block3("CN", {}, {}));
  EXPECT_EQ(mdf::detail::ReadBlockType(mdf3), "CN");
  EXPECT_EQ(mdf::detail::GetStreamPosition(mdf3), 2);
}

TEST(MdfBlockStream, BytesAndPositions) {
  MemoryStreamBuf buffer(std::vector<uint8_t>{1, 2, 3, 4, 5});
  std::vector<uint8_t> bytes{9};
  // A zero-byte read clears the output and returns 0.
  EXPECT_EQ(mdf::detail::ReadBytes(buffer, bytes, 0), 0u);
  EXPECT_TRUE(bytes.empty());
  // Returns the new position after a relative step.
  EXPECT_EQ(mdf::detail::StepStreamPosition(buffer, 1), 1);
  EXPECT_EQ(mdf::detail::ReadBytes(buffer, bytes, 3), 3u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 3, 4}));
  // The last position is the stream size, 5.
  EXPECT_EQ(mdf::detail::GetLastStreamPosition(buffer), 5);
  mdf::detail::SetStreamPosition(buffer, 2);
  std::vector<uint8_t> untouched;
  // A size beyond the stream fails with "End of stream" before the output is filled.
  EXPECT_EQ(FailureText([&] { mdf::detail::ReadBytes(buffer, untouched, UINT64_MAX); }).rfind("End of stream", 0), 0u);
  EXPECT_TRUE(untouched.empty());
  EXPECT_THROW(mdf::detail::SetStreamPosition(buffer, -1), std::ios_base::failure);
  // Each byte becomes two upper-case hex digits.
  EXPECT_EQ(mdf::detail::BytesToHexText({0x00, 0x0A, 0xFF}), "000AFF");
}

TEST(MdfBlockWrite, PadsMdf4ToEightBytesButNotMdf3) {
  for (const bool mdf4 : {true, false}) {
    // There are 27 filler bytes. MDF 4 pads to the next multiple of 8, 32, and writes its 40 bytes
    // there, while MDF 3 starts at 27 and writes only its 12 bytes.
    MemoryStreamBuf buffer(std::vector<uint8_t>(8 * 3 + 3, 0xEE));
    PlainBlock block(mdf4 ? "##DG" : "DG");
    block.link_list_ = {0x40, 0};
    // The length serves MDF 4 and the 16-bit size serves MDF 3, so both are set.
    block.SetBlockLength(40);
    block.SetBlockSize(12);
    const uint64_t written = block.Write(buffer);
    std::vector<uint8_t> expected(27, 0xEE);
    if (mdf4) {
      EXPECT_EQ(written, 40u);
      EXPECT_EQ(block.FilePosition(), 32);
      // The pad bytes from 27 to 32 are zeros.
      expected.resize(32, 0);
      const auto header = testutil::Block4("##DG", {0x40, 0}, {}, 40);
      expected.insert(expected.end(), header.begin(), header.end());
    } else {
      EXPECT_EQ(written, 12u);
      EXPECT_EQ(block.FilePosition(), 27);
      const auto header = testutil::Block3("DG", {0x40, 0}, {}, Endian::Little, 12);
      expected.insert(expected.end(), header.begin(), header.end());
    }
    EXPECT_EQ(buffer.bytes(), expected);
    // The link count is taken from the list during the write.
    EXPECT_EQ(block.LinkCount(), 2u);
  }
}

TEST(MdfBlockWrite, BigEndianMdf3Header) {
  MemoryStreamBuf buffer;
  PlainBlock block("DG");
  // Big-endian MDF 3 keeps the id as text and swaps the size and link.
  block.SetByteOrder(1);
  block.SetBlockSize(8);
  block.link_list_ = {0x01020304};
  block.Write(buffer);
  EXPECT_EQ(buffer.bytes(), testutil::Block3("DG", {0x01020304}, {}, Endian::Big, 8));
}

// Writes a block after an 8-byte prefix so that it sits at position 8.
std::vector<uint8_t> WrittenBlock(PlainBlock& block, MemoryStreamBuf& buffer) {
  // Write puts a new block at the end of the stream, as the 27-byte case shows, so the block lands
  // after the 8 filler bytes.
  buffer.bytes().assign(8, 0xAA);
  block.Write(buffer);
  return buffer.bytes();
}

TEST(MdfBlockPatch, UpdateLinkChangesOnlyTheLink) {
  for (const bool mdf4 : {true, false}) {
    MemoryStreamBuf buffer;
    PlainBlock block(mdf4 ? "##DG" : "DG");
    block.link_list_ = {0, 0, 0};
    block.SetBlockLength(48);
    auto before = WrittenBlock(block, buffer);
    block.UpdateLink(buffer, 1, 0x1122);
    EXPECT_EQ(block.Link(1), 0x1122);
    auto expected = before;
    // The MDF 4 link 1 lies after the 24-byte header and link 0; the MDF 3 link 1 lies after 2 id,
    // 2 size and 4 link-0 bytes. 0x1122 lands little-endian as 22 11.
    const size_t at = mdf4 ? 8 + 24 + 8 : 8 + 4 + 4;
    expected[at] = 0x22;
    expected[at + 1] = 0x11;
    EXPECT_EQ(buffer.bytes(), expected);

    buffer.bytes() = before;  // same value again: the file is not touched
    block.UpdateLink(buffer, 1, 0x1122);
    EXPECT_EQ(buffer.bytes(), before);
    // There are three links, so index 3 is out of range.
    EXPECT_EQ(FailureText([&] { block.UpdateLink(buffer, 3, 1); }), "index is out of bounds");
  }
}

TEST(MdfBlockPatch, UpdateLinkOfANewBlockOnlyChangesMemory) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0xAA));
  PlainBlock block("##DG");
  block.link_list_ = {0};
  // The block was never read or written, so only the in-memory link changes and the buffer keeps
  // its filler.
  block.UpdateLink(buffer, 0, 99);
  EXPECT_EQ(block.Link(0), 99);
  // An index past the list returns 0 rather than throwing.
  EXPECT_EQ(block.Link(5), 0);
  EXPECT_EQ(buffer.bytes(), std::vector<uint8_t>(64, 0xAA));
}

TEST(MdfBlockPatch, UpdateBlockSizeChangesOnlyTheLength) {
  for (const bool mdf4 : {true, false}) {
    MemoryStreamBuf buffer;
    PlainBlock block(mdf4 ? "##DT" : "DT");
    block.SetBlockLength(24);
    block.SetBlockSize(4);
    auto before = WrittenBlock(block, buffer);
    block.UpdateBlockSize(buffer, 0x0130);
    auto expected = before;
    // The MDF 4 length follows the id and reserved bytes, and the MDF 3 size follows the
    // two-letter id; 0x0130 lands as 30 01.
    const size_t at = mdf4 ? 8 + 8 : 8 + 2;
    expected[at] = 0x30;
    expected[at + 1] = 0x01;
    EXPECT_EQ(buffer.bytes(), expected);
    // MDF 4 updates the length field and MDF 3 updates the size.
    EXPECT_EQ(mdf4 ? block.BlockLength() : block.BlockSize(), 0x0130u);
  }
  PlainBlock unwritten("##DT");
  MemoryStreamBuf buffer;
  // A block with no file position has nowhere to patch.
  EXPECT_EQ(FailureText([&] { unwritten.UpdateBlockSize(buffer, 1); }), "Invalid file position");
}

TEST(MdfBlockPatch, SeekPastLinks) {
  testutil::MdfFile file;
  const int64_t at = file.Add4("##CG", {0, 0, 0}, testutil::Zeros(8));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  PlainBlock block;
  block.Read(buffer);
  mdf::detail::SetFirstStreamPosition(buffer);
  // From any position, the seek goes to the block start plus 24 + 3 × 8 = 48.
  block.SeekPastLinks(buffer);
  EXPECT_EQ(mdf::detail::GetStreamPosition(buffer), at + 48);
}

TEST(MdfBlockBase, BlockTypeFromId) {
  // The "##" prefix is dropped; other ids, even "ID", stay whole.
  const std::pair<const char*, const char*> cases[] = {{"##DG", "DG"}, {"DG", "DG"}, {"", ""}, {"ID", "ID"}};
  for (const auto& [id, type] : cases) EXPECT_EQ(PlainBlock(id).BlockType(), type) << id;
}

TEST(MdfBlockBase, InitAndParentSearch) {
  PlainBlock hd("##HD"), dg("##DG"), cg("##CG"), cn("##CN");
  hd.SetByteOrder(1);
  hd.SetVersionNumber(330);
  // Init copies byte order and version from the parent and records it as Parent, so values set at
  // the top reach every level.
  dg.Init(hd);
  cg.Init(dg);
  cn.Init(cg);
  EXPECT_EQ(cn.ByteOrder(), 1);
  EXPECT_EQ(cn.VersionNumber(), 330);
  EXPECT_EQ(cn.Parent(), &cg);
  EXPECT_EQ(cn.FindCgParent(), &cg);
  // The CG search includes the block itself, and DG has no CG above it.
  EXPECT_EQ(cg.FindCgParent(), &cg);
  EXPECT_EQ(cn.FindDgParent(), &dg);
  EXPECT_EQ(cn.FindHdParent(), &hd);
  EXPECT_EQ(dg.FindCgParent(), nullptr);
}

TEST(MdfBlockBase, FindAndDefaults) {
  PlainBlock block("##DG");
  EXPECT_EQ(block.FilePosition(), 0);
  // An unread block sits at 0 and uses version 420 and byte order 0.
  EXPECT_EQ(block.VersionNumber(), 420);
  EXPECT_EQ(block.ByteOrder(), 0);
  block.SetFilePosition(0x100);
  auto comment = std::make_unique<PlainBlock>("##TX");
  comment->SetFilePosition(0x200);
  auto* comment_ptr = comment.get();
  block.SetCommentBlock(std::move(comment));
  // Find matches the block itself or its owned comment block by file position.
  EXPECT_EQ(block.Find(0x100), &block);
  EXPECT_EQ(block.Find(0x200), comment_ptr);
  EXPECT_EQ(block.Find(0x300), nullptr);
}

TEST(MdfBlockBase, BaseDisplayRows) {
  PlainBlock block("##DG");
  block.SetFilePosition(416);
  block.SetBlockLength(64);
  block.link_list_ = {0, 0, 0, 0};
  MemoryStreamBuf buffer;
  mdf::PropertyItemList rows;
  rows.emplace_back("kept", "");
  // Rows are appended, so the caller's "kept" row stays first.
  block.ListProperties(rows);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[1].label, "Header");
  EXPECT_EQ(rows[1].kind, mdf::PropertyKind::Heading);
  EXPECT_EQ(rows[2].label, "Address");
  // 416 = 0x1A0; the address row is a link whose LinkValue gives the number back.
  EXPECT_EQ(rows[2].value, "0x1A0");
  EXPECT_EQ(rows[2].kind, mdf::PropertyKind::Link);
  EXPECT_EQ(rows[2].LinkValue(), 416u);
  EXPECT_EQ(rows[3].value, "DG");
  EXPECT_EQ(rows[4].value, "64");
  EXPECT_EQ(rows[5].label, "Links");
  EXPECT_EQ(rows[5].value, "0");  // the link count field, set by a read or a write
  EXPECT_EQ(rows[6].kind, mdf::PropertyKind::Blank);
}

TEST(OpenMdfFile, EmptyNameMissingFileAndWrongBuffer) {
  std::vector<std::string> messages;
  // The callback checks that every message is an Error from OpenMdfFile and keeps its text.
  mdf::MdfLogStream::SetLogCallback(
      [&](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
        EXPECT_EQ(severity, mdf::MdfLogSeverity::Error);
        EXPECT_EQ(location.function, "OpenMdfFile");
        messages.push_back(text);
      });
  std::filebuf file;
  // An empty name returns true, opens nothing and logs nothing.
  EXPECT_TRUE(mdf::detail::OpenMdfFile(file, "", std::ios_base::in | std::ios_base::binary));
  EXPECT_FALSE(file.is_open());

  testutil::TempDir dir;
  // A missing file returns false and logs exactly one message that names the path.
  EXPECT_FALSE(mdf::detail::OpenMdfFile(file, dir.file("missing.mf4"), std::ios_base::in | std::ios_base::binary));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "The file doesn't exist. File: " + dir.file("missing.mf4"));

  testutil::WriteFileText(dir.file("there.mf4"), "MDF");
  EXPECT_TRUE(mdf::detail::OpenMdfFile(file, dir.file("there.mf4"), std::ios_base::in | std::ios_base::binary));
  EXPECT_TRUE(file.is_open());

  MemoryStreamBuf memory;
  // The buffer must be a std::filebuf; any other streambuf throws bad_cast.
  EXPECT_THROW(mdf::detail::OpenMdfFile(memory, "x", std::ios_base::in), std::bad_cast);
  // Clears the callback, which refers to the local vector, before the test ends.
  mdf::MdfLogStream::SetLogCallback({});
}

// Every block header that the manifests of the independently written files
// list reads with the id, length and link count given there.
TEST(MdfBlockFixtures, ManifestBlockHeaders) {
  const char* names[] = {"can_lin_dz_transposed_v411", "can_lin_v420", "can_native_fixed64_v411",
                         "can_packed_fixed8_ticks_v411", "can_packed_vlsd_v411", "can_vlsd_dz_v420",
                         "refused_program_id", "refused_tool_vendor"};
  for (const char* name : names) {
    const std::string manifest = testutil::ReadFileText(testutil::DataFile(std::string("mdf/") + name + ".md"));
    std::filebuf file;
    ASSERT_TRUE(file.open(testutil::DataFile(std::string("mdf/") + name + ".mf4"),
                          std::ios_base::in | std::ios_base::binary));
    std::istringstream lines(manifest);
    int checked = 0;
    for (std::string text; std::getline(lines, text);) {
      long long offset = 0;
      char id[5] = {};
      unsigned long long length = 0;
      unsigned long long links = 0;
      // Manifest lines read as "0x<offset> <id> length=<n> links=<n>", and any line that does not
      // fill all four fields is skipped; %4s leaves room in id for the NUL.
      if (std::sscanf(text.c_str(), "0x%llx %4s length=%llu links=%llu", &offset, id, &length, &links) != 4) continue;
      mdf::detail::SetStreamPosition(file, offset);
      // An empty id makes PlainBlock read an MDF 4 header with its own link count.
      PlainBlock block;
      ASSERT_NO_THROW(block.Read(file)) << name << " " << text;
      EXPECT_EQ(block.FilePosition(), offset);
      EXPECT_EQ(block.BlockId(), id) << name << " " << text;
      EXPECT_EQ(block.BlockLength(), length) << name << " " << text;
      EXPECT_EQ(block.LinkCount(), links) << name << " " << text;
      ++checked;
    }
    // More than 20 checked lines per file guard against a manifest that silently parses to
    // nothing.
    EXPECT_GT(checked, 20) << name;
  }
}

}  // namespace
