/*
 * Checks the MDF 3 text block: exact bytes in both byte orders, a new copy appended at every
 * Write, reading back, refusal of impossible sizes, and the longest text its 16-bit size field can
 * hold.
 */
#include "mdf3/tx3block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/mdf_builder.h"

using mdf::detail::Tx3Block;
using testutil::Endian;
using testutil::MemoryStreamBuf;

TEST(Tx3Block, WritesTheExactBytesWithoutPaddingAtEveryCall) {
  for (const Endian endian : {Endian::Little, Endian::Big}) {
    testutil::IdFields id;
    id.version = "3.30";
    id.version_number = 330;
    id.byte_order = endian == Endian::Big ? 1 : 0;
    id.endian = endian;
    MemoryStreamBuf buffer(testutil::MdfFile(id).bytes());
    // This extra byte makes the file 65 bytes long, so the block position checked below shows that
    // MDF 3 blocks go at the end with no alignment.
    buffer.bytes().push_back(0xAA);  // end of file at 65
    // Init gives the text block the byte order of its owner.
    Tx3Block parent;
    // The parent only carries the byte order and version that Init passes on.
    parent.SetByteOrder(id.byte_order);
    parent.SetVersionNumber(330);
    Tx3Block block("abc");
    block.Init(parent);
    // 8 bytes: 4 for the id and size, then "abc" and its zero byte.
    EXPECT_EQ(block.Write(buffer), 8u);
    EXPECT_EQ(block.FilePosition(), 65);
    const std::vector<uint8_t> expected =
        testutil::Block3("TX", {}, {'a', 'b', 'c', 0}, endian);
    ASSERT_EQ(buffer.bytes().size(), 73u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin() + 65, buffer.bytes().end()), expected);
    // MDF 3 text blocks are written again at every call.
    EXPECT_EQ(block.Write(buffer), 8u);
    EXPECT_EQ(block.FilePosition(), 73);
    EXPECT_EQ(buffer.bytes().size(), 81u);

    mdf::detail::SetStreamPosition(buffer, 65);
    Tx3Block read;
    read.Init(parent);
    EXPECT_EQ(read.Read(buffer), 8u);
    EXPECT_EQ(read.Text(), "abc");
    EXPECT_EQ(read.BlockType(), "TX");
    EXPECT_EQ(buffer.position(), 73);
  }
}

TEST(Tx3Block, ReadRefusesImpossibleSizes) {
  struct Case {
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {{'T', 'X', 3, 0}},                  // size below the header
      {{'T', 'X', 0xFF, 0xFF, 'a', 0}},    // size past the end of the file
      {{'#', '#', 'T', 'X'}},              // an MDF 4 header
  };
  for (const auto& c : cases) {
    MemoryStreamBuf buffer(c.bytes);
    Tx3Block block;
    EXPECT_ANY_THROW(block.Read(buffer));
  }
}

TEST(Tx3Block, LongestTextFitsTheBlockSizeLongerIsRefused) {
  MemoryStreamBuf buffer;
  Tx3Block longest(std::string(65530, 'x'));
  // 65530 characters, the zero byte and the 4-byte header make 65535, the largest value the 16-bit
  // size holds.
  EXPECT_EQ(longest.Write(buffer), 65535u);
  EXPECT_EQ(buffer.bytes()[2], 0xFF);
  EXPECT_EQ(buffer.bytes()[3], 0xFF);
  Tx3Block too_long(std::string(65531, 'x'));
  // One more character would need 65536, which does not fit, so Write throws before writing
  // anything.
  EXPECT_THROW(too_long.Write(buffer), std::runtime_error);
  EXPECT_EQ(buffer.bytes().size(), 65535u);  // nothing written
}
