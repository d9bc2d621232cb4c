/*
 * Checks the MDF 3 trigger block and program block against byte layouts built by the test helpers,
 * in both byte orders. A trigger block is written after its comment text, then read back from its
 * own position by a fresh block given the same owner. A second test feeds hand-made blocks whose
 * event count disagrees with their size, each followed by foreign bytes. The program block is
 * checked the same way, and a size smaller than its header must be refused.
 */
#include "mdf3/tr3block.h"

#include <gtest/gtest.h>

#include "mdf3/pr3block.h"
#include "mdf3fixture.h"

using mdf::detail::Pr3Block;
using mdf::detail::Tr3Block;
using mdf3test::Owner;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

TEST(Tr3Block, WritesGoldenBytesAndReadsThemBack) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Owner owner(endian, "DG");
    MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(endian)).bytes());
    Tr3Block block;
    block.Init(owner);
    block.Comment("trig");
    block.Events() = {{1.0, 0.5, 0.25}, {2.0, 0.0, 3.0}};
    // 58 bytes: the 4-byte id and size, one 4-byte link to the comment at 64, the 2-byte event
    // count and six 8-byte times.
    EXPECT_EQ(block.Write(buffer), 58u);
    // The comment text precedes the trigger block.
    EXPECT_EQ(block.FilePosition(), 64 + 9);
    ByteWriter data(endian);
    data.U16(2).F64(1.0).F64(0.5).F64(0.25).F64(2.0).F64(0.0).F64(3.0);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), block.FilePosition()), testutil::Block3("TR", {64}, data.bytes(), endian));
    // A second Write appends nothing and answers the block size again, as the file length check
    // below confirms.
    EXPECT_EQ(block.Write(buffer), 58u);  // once only: the block size
    EXPECT_EQ(buffer.bytes().size(), static_cast<size_t>(block.FilePosition() + 58));

    Tr3Block back;
    back.Init(owner);
    // Read starts where the stream stands, so the stream is placed at the trigger block, not at
    // the file start.
    mdf::detail::SetStreamPosition(buffer, block.FilePosition());
    EXPECT_EQ(back.Read(buffer), 58u);
    EXPECT_EQ(back.Comment(), "trig");
    ASSERT_EQ(back.Events().size(), 2u);
    EXPECT_EQ(back.Events()[1].post_time, 3.0);
  }
}

TEST(Tr3Block, EventsAreReadOnlyWhileWholeInsideTheBlock) {
  struct Case {
    const char* name;
    uint16_t count;
    int events_in_block;  // 8-byte numbers after the count, inside the block
    size_t expected_events;
  };
  const Case cases[] = {
      // Size 34 holds one event; a count of 50 must not read further.
      {"count beyond the block", 50, 3, 1},
      // Size 18 holds only the trigger time of the event: the pre- and
      // post-trigger times would be the next block's bytes.
      {"event cut by the block end", 1, 1, 0},
      {"no event", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByteWriter data;
    data.U16(c.count);
    for (int i = 0; i < c.events_in_block; ++i) data.F64(1.5);
    auto bytes = testutil::Block3("TR", {0}, data.bytes());
    const size_t block_size = bytes.size();
    ByteWriter next;
    // Two numbers after the block: an event read past the block end would take 7.0 and 8.0 as its
    // times, and the post_time check below would fail.
    next.F64(7.0).F64(8.0);
    bytes.insert(bytes.end(), next.bytes().begin(), next.bytes().end());
    MemoryStreamBuf buffer(bytes);
    Tr3Block block;
    EXPECT_LE(block.Read(buffer), block_size);
    // NofEvents reports the count as stored, even when fewer events fit in the block.
    EXPECT_EQ(block.NofEvents(), c.count);
    ASSERT_EQ(block.Events().size(), c.expected_events);
    for (const auto& event : block.Events()) EXPECT_EQ(event.post_time, 1.5);
  }
}

TEST(Pr3Block, WritesTheTextWithoutTerminatorAndReadsItBack) {
  for (const Endian endian : mdf3test::kEndians) {
    Owner owner(endian);
    MemoryStreamBuf buffer;
    Pr3Block block("tool data");
    block.Init(owner);
    // 13 bytes: the 4-byte id and size, then the nine characters with no zero byte after them.
    EXPECT_EQ(block.Write(buffer), 13u);
    EXPECT_EQ(buffer.bytes(), testutil::Block3("PR", {}, testutil::TextBytes("tool data", 9), endian));
    Pr3Block back;
    back.Init(owner);
    mdf::detail::SetStreamPosition(buffer, 0);
    EXPECT_EQ(back.Read(buffer), 13u);
    EXPECT_EQ(back.Text(), "tool data");
  }
  // A stated size of 2 is below the 4-byte header, so Read must throw.
  MemoryStreamBuf short_size(std::vector<uint8_t>{'P', 'R', 2, 0});
  Pr3Block bad;
  EXPECT_ANY_THROW(bad.Read(short_size));
}
