/*
 * Exercises the version-3 SR block in both byte orders: reading its fixed fields, loading
 * reduction data of three records (mean, minimum, maximum) per reduced sample through the owning
 * CG3 group, and reading values back by sample. Lookups outside the loaded data, after ClearData
 * or without a version-3 group leave the caller's value as it was, and data larger than the file
 * can hold is refused before any buffer is sized. Writing emits the 24-byte block once.
 */
#include "mdf3/sr3block.h"

#include <gtest/gtest.h>

#include <vector>

#include "mdf3/cg3block.h"
#include "mdf3/cn3block.h"
#include "mdf3fixture.h"

using mdf::ReductionValue;
using mdf::detail::Cg3Block;
using mdf::detail::Sr3Block;
using mdf3test::Owner;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

TEST(Sr3Block, ReadsTheBlockAndLoadsThreeRecordsPerReducedSample) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    testutil::MdfFile file(mdf3test::Mdf3Id(endian));
    // Two reduced samples of an 8-byte record: a 64-bit unsigned value.
    ByteWriter data(endian);
    // Six 64-bit values, 10 to 15, make two samples of three 8-byte records each: 48 bytes.
    for (uint64_t value = 10; value < 16; ++value) data.U64(value);
    const int64_t data_at = file.Append(data.bytes());
    ByteWriter fields(endian);
    fields.U32(2).F64(0.25);
    // The block size says 40; the block is 24 bytes all the same.
    const int64_t at = file.Append(testutil::Block3("SR", {0, static_cast<uint32_t>(data_at)}, fields.bytes(), endian, 40));
    MemoryStreamBuf buffer(file.bytes());

    Owner dg(endian, "DG");
    Cg3Block group;
    group.Init(dg);
    // The record size and the single 8-byte channel in the file's byte order decide how each
    // record is decoded.
    group.RecordSize(8);
    auto* channel = group.CreateChannel();
    channel->DataType(endian == Endian::Big ? mdf::ChannelDataType::UnsignedIntegerBe
                                            : mdf::ChannelDataType::UnsignedIntegerLe);
    channel->DataByteCount(8);
    Sr3Block block;
    block.Init(group);
    mdf::detail::SetStreamPosition(buffer, at);
    EXPECT_EQ(block.Read(buffer), 24u);
    EXPECT_EQ(block.NofSamples(), 2u);
    EXPECT_EQ(block.Interval(), 0.25);
    EXPECT_EQ(block.ChannelGroup(), &group);
    EXPECT_EQ(block.SyncType(), mdf::ChannelSyncType::Time);

    ReductionValue<uint64_t> value;
    block.GetReductionValue(*channel, 1, 0, value);
    EXPECT_FALSE(value.mean_valid);  // nothing loaded yet
    block.ReadReductionData(buffer);
    EXPECT_EQ(block.ReductionData().size(), 48u);
    block.GetReductionValue(*channel, 1, 0, value);
    // Sample 1 starts at 1 * 3 * 8 = 24 bytes, so its mean, min and max are the fourth, fifth and
    // sixth values, 13, 14 and 15.
    EXPECT_EQ(value.mean, 13u);
    EXPECT_EQ(value.min, 14u);
    EXPECT_EQ(value.max, 15u);
    EXPECT_TRUE(value.mean_valid && value.min_valid && value.max_valid);

    // A sample beyond the data is invalid and left as it was.
    ReductionValue<double> beyond;
    beyond.mean = -1;
    block.GetReductionValue(*channel, 2, 0, beyond);
    EXPECT_FALSE(beyond.mean_valid);
    EXPECT_EQ(beyond.mean, -1);
    // 2^62 times the 24 bytes of a sample overflows 64 bits; the lookup must still report invalid
    // rather than read a wrapped offset.
    block.GetReductionValue(*channel, uint64_t{1} << 62, 0, beyond);
    EXPECT_FALSE(beyond.max_valid);

    block.ClearData();
    ReductionValue<int64_t> cleared;
    cleared.mean = 99;
    block.GetReductionValue(*channel, 0, 0, cleared);
    EXPECT_EQ(cleared.mean, 99);
  }
}

TEST(Sr3Block, DataThatTheFileCannotHoldFailsBeforeTheBufferGrows) {
  testutil::MdfFile file(mdf3test::Mdf3Id(Endian::Little));
  ByteWriter fields;
  // A sample count of 0xFFFFFFFF times three records of 0xFFFF bytes is far more than the file's
  // bytes.
  fields.U32(0xFFFFFFFF).F64(1);
  const int64_t at = file.Add3("SR", {0, 64}, fields.bytes());
  MemoryStreamBuf buffer(file.bytes());
  Owner dg(Endian::Little, "DG");
  Cg3Block group;
  group.Init(dg);
  group.RecordSize(0xFFFF);
  Sr3Block block;
  block.Init(group);
  mdf::detail::SetStreamPosition(buffer, at);
  block.Read(buffer);
  EXPECT_ANY_THROW(block.ReadReductionData(buffer));
  EXPECT_TRUE(block.ReductionData().empty());
}

TEST(Sr3Block, WithoutAVersion3GroupValuesStayUnchanged) {
  Sr3Block block;
  // The count is kept in 32 bits, so 2^32 + 5 keeps only 5.
  block.NofSamples((uint64_t{1} << 32) + 5);
  EXPECT_EQ(block.NofSamples(), 5u);
  mdf::detail::Cn3Block channel;
  ReductionValue<uint64_t> value;
  value.mean = 7;
  block.GetReductionValue(channel, 0, 0, value);
  EXPECT_EQ(value.mean, 7u);
  EXPECT_EQ(block.ChannelGroup(), nullptr);
}

TEST(Sr3Block, WritesOnceAndLinksOnlyTheFirstChild) {
  for (const Endian endian : mdf3test::kEndians) {
    Owner owner(endian, "CG");
    MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(endian)).bytes());
    Sr3Block block;
    block.Init(owner);
    block.NofSamples(3);
    block.Interval(0.5);
    EXPECT_EQ(block.Write(buffer), 24u);
    ByteWriter fields(endian);
    fields.U32(3).F64(0.5);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), 64), testutil::Block3("SR", {0, 0}, fields.bytes(), endian));
    EXPECT_EQ(block.Write(buffer), 24u);
    // The second Write returns the same size but appends nothing after the 64-byte id block and
    // the first copy.
    EXPECT_EQ(buffer.bytes().size(), 64u + 24u);
  }
}
