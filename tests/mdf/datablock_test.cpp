/*
 * Tests how the data-carrying block kinds handle their payload. Each kind is built into an
 * in-memory file, and a MemoryStreamBuf is set at the block before it is read. The block is then
 * checked for its data size, its data position and the bytes it copies into a buffer, into a
 * stream or into its own Data. RecordingOutput stands in for the destination stream, so the chunk
 * sizes and short writes can be seen. Further tests write Dt4Block and Sd4Block and read them
 * back, compare Init under a data group with Init under a plain list, and derive a length from the
 * file end with UpdateDataSize.
 */
#include "datablock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "datalistblock.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf4/di4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/rd4block.h"
#include "mdf4/ri4block.h"
#include "mdf4/rv4block.h"
#include "mdf4/sd4block.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::Dt4Block;
using mdf::detail::Sd4Block;
using testutil::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

// Gives bytes that differ from one position to the next, so a shifted or cut copy cannot compare
// equal. Byte i is the low 8 bits of i*31+seed: i=9 with seed 0 gives 279-256 = 23.
Bytes Pattern(size_t size, uint8_t seed = 0) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

// Read consumes from the current stream position, so the position must be set to the block header
// before Read is called.
template <typename Block>
std::unique_ptr<Block> ReadAt(MemoryStreamBuf& buffer, int64_t position) {
  auto block = std::make_unique<Block>();
  mdf::detail::SetStreamPosition(buffer, position);
  block->Read(buffer);
  return block;
}

// Records every chunk offered and takes at most `limit` bytes in total.
class RecordingOutput : public std::streambuf {
 public:
  // The default limit of SIZE_MAX means every byte offered is taken.
  explicit RecordingOutput(size_t limit = SIZE_MAX) : limit_(limit) {}
  // One entry per xsputn call in call order, including calls that take nothing, so tests can check
  // how the payload was split.
  std::vector<size_t> offers;
  Bytes taken;

 protected:
  // Returns fewer than n bytes once the limit is reached, which the stream copy sees as a refusal.
  // limit_ - taken.size() cannot go below zero, because taken never grows past limit_.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    offers.push_back(static_cast<size_t>(n));
    const size_t take = std::min(static_cast<size_t>(n), limit_ - taken.size());
    taken.insert(taken.end(), s, s + take);
    return static_cast<std::streamsize>(take);
  }

 private:
  size_t limit_;
};

// Pairs a block id with a factory for the matching class, so one loop can drive every kind through
// the DataBlock interface.
struct KindCase {
  const char* id;
  std::function<std::unique_ptr<DataBlock>()> make;
};

const KindCase kKinds[] = {
    {"##DT", [] { return std::make_unique<Dt4Block>(); }},
    {"##SD", [] { return std::make_unique<Sd4Block>(); }},
    {"##RD", [] { return std::make_unique<mdf::detail::Rd4Block>(); }},
    {"##DV", [] { return std::make_unique<mdf::detail::Dv4Block>(); }},
    {"##DI", [] { return std::make_unique<mdf::detail::Di4Block>(); }},
    {"##RV", [] { return std::make_unique<mdf::detail::Rv4Block>(); }},
    {"##RI", [] { return std::make_unique<mdf::detail::Ri4Block>(); }},
};

// Adds each kind with no links and 37 payload bytes, then appends 5 unrelated bytes to show that
// the size comes from the block length and not from the file end.
TEST(DataBlock, EveryKindKeepsItsPayloadInTheFile) {
  for (const KindCase& kind : kKinds) {
    testutil::MdfFile file;
    const Bytes payload = Pattern(37);
    const int64_t at = file.Add4(kind.id, {}, payload);
    file.Append(Pattern(5, 99));  // bytes after the block are not payload
    MemoryStreamBuf buffer(file.bytes());
    auto block = kind.make();
    mdf::detail::SetStreamPosition(buffer, at);
    // Read consumes only the 24-byte header. The payload stays in the file, so Data is empty until
    // LoadData is called.
    EXPECT_EQ(block->Read(buffer), 24u) << kind.id;
    // BlockType is the id without its first two characters, so "##DT" gives "DT".
    EXPECT_EQ(block->BlockType(), std::string(kind.id).substr(2));
    EXPECT_EQ(block->DataPosition(), at + 24);
    EXPECT_EQ(block->DataSize(), 37u);
    EXPECT_TRUE(block->Data().empty());

    Bytes copy(37);
    uint64_t index = 0;
    // The copy writes at index and moves index forward by the bytes copied, 0 + 37 = 37 here.
    EXPECT_EQ(block->CopyPayloadToBuffer(buffer, copy, index), 37u);
    EXPECT_EQ(index, 37u);
    EXPECT_EQ(copy, payload);

    EXPECT_EQ(block->LoadData(buffer), 37u);
    EXPECT_EQ(block->Data(), payload);
  }
}

TEST(DataBlock, LengthBelowHeaderMeansNoPayload) {
  // A length of 10 is shorter than the 24-byte header, and DataSize then reports 0.
  const Bytes bytes = testutil::Block4("##DT", {}, {}, /*length=*/10);
  MemoryStreamBuf buffer(bytes);
  auto block = ReadAt<Dt4Block>(buffer, 0);
  EXPECT_EQ(block->DataSize(), 0u);
  Bytes dest(4, 0xAA);
  // index starts at 1 to show that a copy of zero bytes neither moves it nor touches any byte of
  // dest.
  uint64_t index = 1;
  EXPECT_EQ(block->CopyPayloadToBuffer(buffer, dest, index), 0u);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(dest, Bytes(4, 0xAA));
  RecordingOutput out;
  // The stream copy of an empty payload returns 0 and passes no bytes on.
  EXPECT_EQ(block->CopyPayloadToStream(buffer, out), 0u);
  EXPECT_TRUE(out.taken.empty());
}

// A link in a data block is not payload.
TEST(DataBlock, LinksAreNotCountedAsPayload) {
  testutil::MdfFile file;
  // The single zero link takes 8 bytes, so the payload starts at 24 + 8 = 32, and DataSize counts
  // only the 16 bytes after the link.
  const int64_t at = file.Add4("##DT", {0}, Pattern(16));
  MemoryStreamBuf buffer(file.bytes());
  auto block = ReadAt<Dt4Block>(buffer, at);
  EXPECT_EQ(block->DataSize(), 16u);
  EXPECT_EQ(block->DataPosition(), at + 32);
}

TEST(DataBlock, BufferCopyChecksTheRoom) {
  testutil::MdfFile file;
  const int64_t first = file.Add4("##DT", {}, Pattern(100, 1));
  const int64_t second = file.Add4("##DT", {}, Pattern(50, 2));
  MemoryStreamBuf buffer(file.bytes());
  auto a = ReadAt<Dt4Block>(buffer, first);
  auto b = ReadAt<Dt4Block>(buffer, second);

  // dest holds both payloads exactly: a fills indexes 0 to 99 and b fills 100 to 149, leaving
  // index at 150.
  Bytes dest(150);
  uint64_t index = 0;
  a->CopyPayloadToBuffer(buffer, dest, index);
  b->CopyPayloadToBuffer(buffer, dest, index);
  EXPECT_EQ(index, 150u);
  Bytes expected = Pattern(100, 1);
  const Bytes tail = Pattern(50, 2);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(dest, expected);

  struct Room {
    size_t size;
    uint64_t index;
  } const too_small[] = {{99, 0}, {150, 51}, {150, 151}, {150, UINT64_MAX - 10}};
  for (const Room& room : too_small) {
    Bytes small(room.size, 0x11);
    uint64_t at = room.index;
    EXPECT_EQ(testutil::FailureText([&] { a->CopyPayloadToBuffer(buffer, small, at); }),
              "Buffer overflow detected.")
        << room.size << "/" << room.index;
    // A refused copy must leave both the index and every byte of the destination unchanged.
    EXPECT_EQ(at, room.index);
    EXPECT_EQ(small, Bytes(room.size, 0x11));
  }
}

TEST(DataBlock, StreamCopyGoesInChunksAndStopsWhenRefused) {
  testutil::MdfFile file;
  const Bytes payload = Pattern(25000);
  const int64_t at = file.Add4("##DT", {}, payload);
  MemoryStreamBuf buffer(file.bytes());
  auto block = ReadAt<Dt4Block>(buffer, at);

  RecordingOutput all;
  EXPECT_EQ(block->CopyPayloadToStream(buffer, all), 25000u);
  // The payload is offered in pieces of at most 10000 bytes, so 25000 becomes 10000 + 10000 +
  // 5000.
  EXPECT_EQ(all.offers, (std::vector<size_t>{10000, 10000, 5000}));
  EXPECT_EQ(all.taken, payload);

  RecordingOutput partial(4000);
  // The output takes 4000 of the first 10000-byte offer. The short return stops the copy after one
  // offer, and the count returned is what was taken.
  EXPECT_EQ(block->CopyPayloadToStream(buffer, partial), 4000u);
  EXPECT_EQ(partial.offers.size(), 1u);
}

// The file ends inside the payload: the block is refused when read, before
// its size can reach a caller's allocation.
TEST(DataBlock, PayloadBeyondTheFileIsRefused) {
  Bytes bytes = testutil::Block4("##DT", {}, Pattern(100));
  // Removing the last byte leaves the file one byte short of the length in the header. Read must
  // fail rather than leave a size that a caller could allocate for.
  bytes.resize(bytes.size() - 1);
  MemoryStreamBuf buffer(bytes);
  Dt4Block block;
  EXPECT_EQ(testutil::FailureText([&] { block.Read(buffer); }).rfind("Invalid number of bytes read", 0), 0u);

  // A length of INT64_MAX over an 8-byte payload must also fail in Read.
  const Bytes huge = testutil::Block4("##DT", {}, Pattern(8), /*length=*/INT64_MAX);
  MemoryStreamBuf huge_buffer(huge);
  Dt4Block huge_block;
  EXPECT_ANY_THROW(huge_block.Read(huge_buffer));
}

// A file that no longer holds the whole payload when it is copied (it was
// cut after the tree was read) fails the copy instead of shifting records.
TEST(DataBlock, CopyFromAShortenedFileFails) {
  const Bytes full = testutil::Block4("##DT", {}, Pattern(20000));
  MemoryStreamBuf buffer(full);
  auto block = ReadAt<Dt4Block>(buffer, 0);
  // shorter holds the same block minus its last byte. The block was read from full, so its
  // recorded size no longer fits the stream it copies from.
  MemoryStreamBuf shorter(Bytes(full.begin(), full.end() - 1));
  Bytes dest(20000);
  uint64_t index = 0;
  EXPECT_EQ(testutil::FailureText([&] { block->CopyPayloadToBuffer(shorter, dest, index); })
                .rfind("Invalid number of bytes read", 0),
            0u);
  // After the failed copy, index is still 0.
  EXPECT_EQ(index, 0u);
  RecordingOutput out;
  EXPECT_ANY_THROW(block->CopyPayloadToStream(shorter, out));
}

TEST(Dt4Block, WritesOnceAndReadsBack) {
  MemoryStreamBuf buffer(Bytes(13, 0));  // the block lands at the next multiple of 8
  Dt4Block block;
  EXPECT_EQ(block.BlockId(), "##DT");
  const Bytes payload = Pattern(77);
  block.SetData(payload);
  // Write returns header plus payload, 24 + 77 = 101. The block lands at 16, the first multiple of
  // 8 at or after the 13-byte end, and its data lands at 16 + 24 = 40.
  EXPECT_EQ(block.Write(buffer), 24u + 77u);
  EXPECT_EQ(block.FilePosition(), 16);
  EXPECT_EQ(block.DataPosition(), 40);
  EXPECT_EQ(block.BlockLength(), 101u);

  const Bytes written = buffer.bytes();
  mdf::detail::SetFirstStreamPosition(buffer);
  // A block already written is not written again, even when the stream points elsewhere. The call
  // returns the same length, the bytes stay the same and the stream ends at the data position.
  EXPECT_EQ(block.Write(buffer), 101u);
  EXPECT_EQ(buffer.bytes(), written);
  EXPECT_EQ(mdf::detail::GetStreamPosition(buffer), 40);

  auto back = ReadAt<Dt4Block>(buffer, 16);
  EXPECT_EQ(back->DataSize(), 77u);
  back->LoadData(buffer);
  EXPECT_EQ(back->Data(), payload);
}

// A list block that also implements IDataGroup, so Init has a data group to find. Every IDataGroup
// member returns an empty or null answer, Index reports FilePosition, and Read consumes nothing.
class FakeDataGroup : public mdf::detail::DataListBlock, public mdf::IDataGroup {
 public:
  FakeDataGroup() { block_id_ = "##DG"; }
  uint64_t Read(std::streambuf&) override { return 0; }
  [[nodiscard]] int64_t Index() const override { return FilePosition(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  [[nodiscard]] std::string Description() const override { return {}; }
  [[nodiscard]] std::vector<mdf::IChannelGroup*> ChannelGroups() const override { return {}; }
  [[nodiscard]] mdf::IChannelGroup* CreateChannelGroup() override { return nullptr; }
  [[nodiscard]] mdf::IChannelGroup* OwningChannelGroup(const mdf::IChannel&) const override { return nullptr; }
};

// A list block that is not an IDataGroup, used to show that Init then records no data group.
class FakeList : public mdf::detail::DataListBlock {
 public:
  uint64_t Read(std::streambuf&) override { return 0; }
};

TEST(Dt4Block, InitRemembersOnlyADataGroup) {
  FakeDataGroup group;
  group.SetByteOrder(1);
  group.SetVersionNumber(411);
  Dt4Block block;
  // Init takes the parent, its byte order and its version number from the block passed in.
  block.Init(group);
  EXPECT_EQ(block.DataGroup(), static_cast<mdf::IDataGroup*>(&group));
  EXPECT_EQ(block.Parent(), &group);
  EXPECT_EQ(block.ByteOrder(), 1);
  EXPECT_EQ(block.VersionNumber(), 411);

  FakeList list;
  Dt4Block other;
  other.Init(list);
  // With a parent that is not an IDataGroup, DataGroup stays null.
  EXPECT_EQ(other.DataGroup(), nullptr);
}

TEST(Dt4Block, UpdateDataSizeTakesTheLengthFromTheFileEnd) {
  std::vector<std::string> texts;
  // Collects the log text so the messages from UpdateDataSize can be checked. The callback is
  // reset at the end so later tests do not write into texts.
  mdf::MdfLogStream::SetLogCallback(
      [&](const MdfLocation&, mdf::MdfLogSeverity, const std::string& text) { texts.push_back(text); });

  // An unfinalized file: the length says 24 but 30 payload bytes follow.
  Bytes bytes = testutil::Block4("##DT", {}, {}, 24);
  const Bytes extra = Pattern(30);
  bytes.insert(bytes.end(), extra.begin(), extra.end());
  MemoryStreamBuf buffer(bytes);
  auto block = ReadAt<Dt4Block>(buffer, 0);
  // The length becomes the bytes from the block start to the end of the file, 24 + 30 = 54, which
  // gives a data size of 30.
  block->UpdateDataSize(buffer);
  EXPECT_EQ(block->BlockLength(), 54u);
  EXPECT_EQ(block->DataSize(), 30u);

  MemoryStreamBuf bare(testutil::Block4("##DT", {}, {}, 24));
  auto empty = ReadAt<Dt4Block>(bare, 0);
  empty->UpdateDataSize(bare);
  // With nothing after the header the length stays 24, and the logged size is 0.
  EXPECT_EQ(empty->BlockLength(), 24u);

  mdf::MdfLogStream::SetLogCallback({});
  EXPECT_EQ(texts, (std::vector<std::string>{"Updated the last DT block data size. Size: 30",
                                             "Updated the last DT block data size. Size: 0"}));
}

TEST(Sd4Block, AppendsLengthPrefixedValuesOnce) {
  Sd4Block block;
  // Each value is stored as a 4-byte little-endian length followed by its bytes, and the call
  // returns where the entry starts. {1,2,3} takes 4 + 3 = 7 bytes at 0, the empty value takes 4
  // bytes at 7, and "ab" starts at 11.
  EXPECT_EQ(block.AppendValue({1, 2, 3}), 0);
  EXPECT_EQ(block.AppendValue({}), 7);
  EXPECT_EQ(block.AppendText("ab"), 11);
  // A value already present returns its earlier offset and adds no bytes.
  EXPECT_EQ(block.AppendValue({1, 2, 3}), 0);
  EXPECT_EQ(block.AppendText("ab"), 11);
  // Text is stored with a terminating zero, so "ab" is recorded with length 3.
  EXPECT_EQ(block.Data(), (Bytes{3, 0, 0, 0, 1, 2, 3, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 0}));
}

TEST(Sd4Block, WritesOnceAndReadsBack) {
  MemoryStreamBuf buffer(Bytes(64, 0));
  Sd4Block block;
  block.AppendText("hello");
  const Bytes data = block.Data();
  EXPECT_EQ(block.Write(buffer), 24 + data.size());
  EXPECT_EQ(block.BlockId(), "##SD");
  const size_t size = buffer.bytes().size();
  // The second Write returns the same length and leaves the buffer size unchanged.
  EXPECT_EQ(block.Write(buffer), 24 + data.size());
  EXPECT_EQ(buffer.bytes().size(), size);

  // Reading the block back at its file position and copying its payload gives the bytes built in
  // memory.
  auto back = ReadAt<Sd4Block>(buffer, block.FilePosition());
  Bytes copy(back->DataSize());
  uint64_t index = 0;
  back->CopyPayloadToBuffer(buffer, copy, index);
  EXPECT_EQ(copy, data);
}

}  // namespace
