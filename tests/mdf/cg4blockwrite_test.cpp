/*
 * Tests the writing side of the MDF 4 channel group block. It covers how PrepareForWriting lays
 * out each channel's value bytes and invalidation bits, how sample writers frame records with a
 * record id, and how Write places the block and its children in a stream. Each test builds a
 * Cg4Block in memory and adds channels through the local AddChannel helper. It calls
 * PrepareForWriting before any sample or block write, then checks the computed layout or the bytes
 * that land in a MemoryStreamBuf. Several tests read the block back with Read and ReadCnList to
 * confirm its links reach real children.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "group_builder.h"
#include "logcapture.h"
#include "mdf/ichannelarray.h"
#include "mdf/isourceinformation.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdfblock.h"
#include "timeconv.h"

using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using testutil::ByteWriter;
using mdf::ISourceInformation;
using testutil::MemoryStreamBuf;

namespace {

// Creates the channel through the group so it joins the group's channel list, then sets its
// fields. It returns a reference so a test can later read the offsets and bit positions that
// PrepareForWriting assigns to it.
Cn4Block& AddChannel(Cg4Block& group, const std::string& name, mdf::ChannelDataType type, uint32_t bits,
                     uint32_t flags = 0) {
  auto* channel = dynamic_cast<Cn4Block*>(group.CreateChannel());
  channel->Name(name);
  channel->DataType(type);
  channel->BitCount(bits);
  channel->Flags(flags);
  return *channel;
}

// Gives a stream preloaded with the bytes of a fresh builder file, so blocks written into it land
// after that content and get nonzero positions.
MemoryStreamBuf EmptyMdf() { return MemoryStreamBuf(testutil::MdfFile().bytes()); }

// Copies `size` bytes starting at `from`; the caller must keep from + size within the vector.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t from, size_t size) {
  return {bytes.begin() + from, bytes.begin() + from + static_cast<int64_t>(size)};
}

// Offsets at which two images of one size differ.
std::vector<size_t> Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> offsets;
  // Stops at the shorter image, so trailing bytes present in only one image are not reported.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) offsets.push_back(i);
  }
  return offsets;
}


}  // namespace

// Channels are packed in creation order: a takes byte 0, 16-bit b takes bytes 1 and 2, and c takes
// byte 3, giving 4 data bytes. Only b and c carry InvalidValid, so they get bits 0 and 1, which
// fit in one invalidation byte. The buffer is therefore 4 + 1 = 5 zeroed bytes.
TEST(Cg4BlockWrite, PrepareForWritingLaysOutTheRecord) {
  Cg4Block group;
  Cn4Block& a = AddChannel(group, "a", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  Cn4Block& b = AddChannel(group, "b", mdf::ChannelDataType::UnsignedIntegerLe, 16, mdf::CnFlag::InvalidValid);
  Cn4Block& c = AddChannel(group, "c", mdf::ChannelDataType::SignedIntegerLe, 8, mdf::CnFlag::InvalidValid);
  group.PrepareForWriting();
  EXPECT_EQ(a.ByteOffset(), 0u);
  EXPECT_EQ(b.ByteOffset(), 1u);
  EXPECT_EQ(c.ByteOffset(), 3u);
  EXPECT_EQ(group.NofDataBytes(), 4u);
  EXPECT_EQ(b.InvalidBitPosition(), 0u);
  EXPECT_EQ(c.InvalidBitPosition(), 1u);
  EXPECT_EQ(group.NofInvalidBytes(), 1u);
  EXPECT_EQ(group.SampleBuffer(), std::vector<uint8_t>(5, 0));
}

// The 2 x 4 array has 8 elements of 16 bits, so it takes 16 bytes after the 1-byte head. Tail
// therefore starts at 1 + 16 = 17, and the record holds 21 data bytes. Invalidation bits go to
// head (0), array elements (1 to 8) and tail (9), so 10 bits round up to 2 bytes.
TEST(Cg4BlockWrite, ArraysTakeOneValueAndOneInvalidationBitPerElement) {
  Cg4Block group;
  AddChannel(group, "head", mdf::ChannelDataType::UnsignedIntegerLe, 8, mdf::CnFlag::InvalidValid);
  Cn4Block& array = AddChannel(group, "array", mdf::ChannelDataType::UnsignedIntegerLe, 16, mdf::CnFlag::InvalidValid);
  array.CreateChannelArray()->DimensionSizes({2, 4});
  Cn4Block& tail = AddChannel(group, "tail", mdf::ChannelDataType::FloatLe, 32, mdf::CnFlag::InvalidValid);
  group.PrepareForWriting();
  EXPECT_EQ(array.ByteOffset(), 1u);
  EXPECT_EQ(tail.ByteOffset(), 1u + 2 * 8);
  EXPECT_EQ(group.NofDataBytes(), 1u + 16 + 4);
  EXPECT_EQ(array.InvalidBitPosition(), 1u);
  EXPECT_EQ(tail.InvalidBitPosition(), 9u);
  EXPECT_EQ(group.NofInvalidBytes(), 2u);  // 10 bits
}

// A group flagged VLSD has no fixed record, so PrepareForWriting zeroes both byte counts and
// clears the buffer, whatever values were set before.
TEST(Cg4BlockWrite, PrepareForWritingOfAVlsdGroupEmptiesItsRecord) {
  Cg4Block group;
  group.Flags(mdf::CgFlag::VlsdChannel);
  group.NofDataBytes(40);
  group.NofInvalidBytes(1);
  group.SampleBuffer() = {1, 2, 3};
  group.PrepareForWriting();
  EXPECT_EQ(group.NofDataBytes(), 0u);
  EXPECT_EQ(group.NofInvalidBytes(), 0u);
  EXPECT_TRUE(group.SampleBuffer().empty());
}

// Widths 1, 2, 4 and 8 put the id 0x2A little-endian in that many bytes, and width 0 writes no id.
// The case for width 3 expects the same 8 bytes as width 8.
TEST(Cg4BlockWrite, SampleWritersPutTheRecordIdInTheGivenWidth) {
  const struct {
    uint8_t size;
    std::vector<uint8_t> id;
  } cases[] = {
      {0, {}},
      {1, {0x2A}},
      {2, {0x2A, 0}},
      {4, {0x2A, 0, 0, 0}},
      {3, {0x2A, 0, 0, 0, 0, 0, 0, 0}},
      {8, {0x2A, 0, 0, 0, 0, 0, 0, 0}},
  };
  const std::vector<uint8_t> data = {0xA1, 0xA2};
  // WriteSample into a stream and AppendSample into a vector must produce identical bytes. Each
  // call adds one record and raises NofSamples by one.
  for (const auto& c : cases) {
    Cg4Block group;
    group.RecordId(0x2A);
    MemoryStreamBuf buffer;
    group.WriteSample(buffer, c.size, data);
    group.WriteSample(buffer, c.size, data);
    std::vector<uint8_t> record = c.id;
    record.insert(record.end(), data.begin(), data.end());
    std::vector<uint8_t> expected = record;
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(buffer.bytes(), expected) << int{c.size};
    EXPECT_EQ(group.NofSamples(), 2u);

    std::vector<uint8_t> appended;
    Cg4Block other;
    other.RecordId(0x2A);
    other.AppendSample(appended, c.size, data);
    other.AppendSample(appended, c.size, data);
    EXPECT_EQ(appended, expected) << int{c.size};
    EXPECT_EQ(other.NofSamples(), 2u);
  }
}

TEST(Cg4BlockWrite, VlsdSamplesAnswerTheirOffsets) {
  const std::vector<uint8_t> first = {'a', 'b', 'c'};
  const std::vector<uint8_t> second = {'d', 'e', 'f', 'g', 'h'};
  // Each record is the 1-byte id 3, a 4-byte length and then the value bytes.
  const std::vector<uint8_t> expected =
      ByteWriter().U8(3).U32(3).Bytes(first).U8(3).U32(5).Bytes(second).bytes();

  Cg4Block written;
  written.Flags(mdf::CgFlag::VlsdChannel);
  written.RecordId(3);
  written.PrepareForWriting();
  MemoryStreamBuf buffer;
  // The returned offset counts only the length field and value of earlier records, not their ids.
  // The first record adds 4 + 3 = 7, so the second call answers 7, and the total after both is 7 +
  // 9 = 16.
  EXPECT_EQ(written.WriteVlsdSample(buffer, 1, first), 0u);
  EXPECT_EQ(written.WriteVlsdSample(buffer, 1, second), 7u);
  EXPECT_EQ(buffer.bytes(), expected);
  EXPECT_EQ(written.NofSamples(), 2u);
  // Each record's payload, length field included, as the completion of an
  // unfinished file counts it.
  EXPECT_EQ(written.VlsdDataSize(), 16u);

  // AppendVlsdSample must match WriteVlsdSample byte for byte, and also in the offsets it returns
  // and the counts it keeps.
  Cg4Block appended;
  appended.Flags(mdf::CgFlag::VlsdChannel);
  appended.RecordId(3);
  appended.PrepareForWriting();
  std::vector<uint8_t> bytes;
  EXPECT_EQ(appended.AppendVlsdSample(bytes, 1, first), 0u);
  EXPECT_EQ(appended.AppendVlsdSample(bytes, 1, second), 7u);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(appended.NofSamples(), 2u);
  EXPECT_EQ(appended.VlsdDataSize(), 16u);
}

// A record cut short is logged and not counted, fixed or VLSD: readers
// would otherwise take the bytes after it for its missing part.
TEST(Cg4BlockWrite, ShortSampleWriteIsLoggedAndNotCounted) {
  // A stream that takes `room` bytes and then no more.
  class FullStream : public std::streambuf {
   public:
    explicit FullStream(std::streamsize room) : room_(room) {}

   protected:
    // Accepts at most the remaining room and reports how much it took, so any write larger than
    // the room comes back short.
    std::streamsize xsputn(const char*, std::streamsize n) override {
      const std::streamsize taken = std::min(n, room_);
      room_ -= taken;
      return taken;
    }
    // Single characters pass through the same room check and yield eof once the room is used up.
    int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }

   private:
    std::streamsize room_;
  };
  {
    testutil::MdfLogCapture log;
    Cg4Block group;
    FullStream buffer(0);
    // With no room, none of the 3 bytes go out. The log message gives the written count and, in
    // parentheses, the wanted count, and the sample count stays 0.
    group.WriteSample(buffer, 0, {1, 2, 3});
    EXPECT_EQ(group.NofSamples(), 0u);
    EXPECT_EQ(log.Count("Failed to write a sample data. Written : 0(3)"), 1u);
    EXPECT_EQ(log.severities.back(), mdf::MdfLogSeverity::Error);
  }
  {
    testutil::MdfLogCapture log;
    Cg4Block group;
    group.Flags(mdf::CgFlag::VlsdChannel);
    group.PrepareForWriting();
    FullStream buffer(1 + 4 + 2);  // id, length and 2 of 3 value bytes
    // The id and length fit, but only 2 of the 3 value bytes do. The log therefore reports 2(3),
    // and neither the sample count nor VlsdDataSize grows.
    group.WriteVlsdSample(buffer, 1, {1, 2, 3});
    EXPECT_EQ(group.NofSamples(), 0u);
    EXPECT_EQ(group.VlsdDataSize(), 0u);
    EXPECT_EQ(log.Count("Failed to write a sample data. Written : 2(3)"), 1u);
  }
}

// GetSampleRecord copies the current buffer contents and the record id, and takes a timestamp
// bounded by the two CurrentTimeNs calls. For a group with only a fixed channel, it carries no
// VLSD part.
TEST(Cg4BlockWrite, SampleRecordIsACopyOfTheBuffer) {
  Cg4Block group;
  group.RecordId(4);
  AddChannel(group, "a", mdf::ChannelDataType::UnsignedIntegerLe, 16);
  group.PrepareForWriting();
  group.SampleBuffer()[1] = 0x7F;
  const uint64_t before = mdf::CurrentTimeNs();
  const mdf::SampleRecord record = group.GetSampleRecord();
  EXPECT_GE(record.timestamp, before);
  EXPECT_LE(record.timestamp, mdf::CurrentTimeNs());
  EXPECT_EQ(record.record_id, 4u);
  EXPECT_EQ(record.record_buffer, (std::vector<uint8_t>{0, 0x7F}));
  EXPECT_FALSE(record.vlsd_data);
  EXPECT_TRUE(record.vlsd_buffer.empty());
}

// The block has 6 links, or 7 when RemoteMaster is set. Its length is therefore 24 + 6 * 8 + 32 =
// 104, or 24 + 7 * 8 + 32 = 112.
TEST(Cg4BlockWrite, FirstWriteLaysOutTheBlock) {
  for (const bool remote_master : {false, true}) {
    Cg4Block group;
    group.Name("Acquisition");
    group.RecordId(7);
    group.Flags(remote_master ? mdf::CgFlag::RemoteMaster : 0);
    group.PathSeparator(u'.');
    AddChannel(group, "a", mdf::ChannelDataType::UnsignedIntegerLe, 8);
    AddChannel(group, "b", mdf::ChannelDataType::UnsignedIntegerLe, 8, mdf::CnFlag::InvalidValid);
    group.PrepareForWriting();
    group.CreateSourceInformation()->Name("ECU");
    group.Description("acquired");
    group.NofSamples(3);

    MemoryStreamBuf buffer = EmptyMdf();
    const uint64_t length = remote_master ? 112 : 104;
    EXPECT_EQ(group.Write(buffer), length);
    EXPECT_EQ(group.BlockLength(), length);

    const auto& channels = group.Cn4List();
    // The name, source information and description set above must give nonzero links 2, 3 and 5.
    // Link 1 is the first channel, and links 0 and 4 stay 0.
    ASSERT_GT(group.Link(2), 0);
    ASSERT_GT(group.Link(3), 0);
    ASSERT_GT(group.Link(5), 0);
    std::vector<int64_t> links = {0, channels[0]->Index(), group.Link(2), group.Link(3), 0, group.Link(5)};
    if (remote_master) links.push_back(0);
    testutil::CgFields fields;
    fields.record_id = 7;
    fields.cycles = 3;
    fields.flags = remote_master ? mdf::CgFlag::RemoteMaster : 0;
    fields.data_bytes = 2;
    fields.invalid_bytes = 1;
    std::vector<uint8_t> data = testutil::CgData(fields);
    data[18] = '.';  // the path separator
    EXPECT_EQ(Slice(buffer.bytes(), group.Index(), length), testutil::Block4("##CG", links, data));
    // Every child lies before the block; the channels are chained.
    EXPECT_EQ(channels[0]->Link(0), channels[1]->Index());
    EXPECT_LT(channels[1]->Index(), group.Index());
    EXPECT_LT(group.Link(5), group.Index());

    // Read back.
    Cg4Block read;
    // Reading starts at the block's own position. ReadCnList then follows link 1 through the
    // channel chain.
    mdf::detail::SetStreamPosition(buffer, group.Index());
    read.Read(buffer);
    read.ReadCnList(buffer);
    EXPECT_EQ(read.Name(), "Acquisition");
    EXPECT_EQ(read.Description(), "acquired");
    EXPECT_EQ(read.Cn4List().size(), 2u);
    ASSERT_NE(read.SourceInformation(), nullptr);
    EXPECT_EQ(read.SourceInformation()->Name(), "ECU");
    EXPECT_EQ(read.PathSeparator(), u'.');
  }
}

// A second Write on an already placed block rewrites it in place without growing the stream. After
// 300 samples, only the count fields change.
TEST(Cg4BlockWrite, LaterWritesChangeOnlyTheCounts) {
  for (const bool vlsd : {false, true}) {
    Cg4Block group;
    group.RecordId(1);
    if (vlsd) {
      group.Flags(mdf::CgFlag::VlsdChannel);
    } else {
      AddChannel(group, "a", mdf::ChannelDataType::UnsignedIntegerLe, 32);
    }
    group.PrepareForWriting();
    MemoryStreamBuf buffer = EmptyMdf();
    group.Write(buffer);
    const std::vector<uint8_t> before = buffer.bytes();

    std::vector<uint8_t> records;
    for (int i = 0; i < 300; ++i) {
      if (vlsd) {
        group.AppendVlsdSample(records, 0, {1});
      } else {
        group.AppendSample(records, 0, group.SampleBuffer());
      }
    }
    // The VLSD size spills into the invalidation-bytes field: 0x1'0000'05DC.
    if (vlsd) group.AddVlsdSize(0x100000000);
    EXPECT_EQ(group.Write(buffer), 104u);
    EXPECT_EQ(buffer.bytes().size(), before.size());

    // Cycle count at 72 + 8 = 80 (300 = 0x12C), data bytes at 96,
    // invalidation bytes at 100.
    const auto at = static_cast<size_t>(group.Index());
    // 300 = 0x12C changes only bytes 80 and 81 of the little-endian cycle count. For VLSD, 300
    // records of 4 + 1 bytes (id width 0) give 1500 = 0x5DC. That touches bytes 96 and 97, and the
    // added 2^32 reaches the low byte at 100.
    std::vector<size_t> expected = {at + 80, at + 81};
    if (vlsd) expected.insert(expected.end(), {at + 96, at + 97, at + 100});
    EXPECT_EQ(Differences(before, buffer.bytes()), expected) << vlsd;
  }
}

// A channel and source created after the first Write are written on the next one. The group keeps
// its position, and the new channel lands after it, chained from the first channel. Link 3 then
// points at the new source.
TEST(Cg4BlockWrite, LaterWritesAddNewChildren) {
  Cg4Block group;
  Cn4Block& first = AddChannel(group, "a", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  group.PrepareForWriting();
  MemoryStreamBuf buffer = EmptyMdf();
  group.Write(buffer);
  const int64_t position = group.Index();
  Cn4Block& late = AddChannel(group, "late", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  ISourceInformation* source = group.CreateSourceInformation();
  EXPECT_EQ(group.Write(buffer), 104u);
  EXPECT_EQ(group.Index(), position);
  ASSERT_GT(late.Index(), position);
  EXPECT_EQ(first.Link(0), late.Index());
  EXPECT_EQ(group.Link(3), source->Index());

  Cg4Block read;
  mdf::detail::SetStreamPosition(buffer, position);
  read.Read(buffer);
  read.ReadCnList(buffer);
  EXPECT_EQ(read.Cn4List().size(), 2u);
  EXPECT_NE(read.SourceInformation(), nullptr);
}

// A group loaded by Read leaves its file bytes alone: even with the sample count changed to 99,
// Write returns the block length but the stream stays byte-identical.
TEST(Cg4BlockWrite, GroupReadFromAFileIsNotChangedByWriting) {
  testutil::MdfFile file;
  testutil::CgFields fields;
  fields.cycles = 5;
  fields.data_bytes = 2;
  const int64_t cn = testutil::AddChannel(file, "a", testutil::CnFields());
  const int64_t cg = testutil::AddGroup(file, "", fields, {cn});
  MemoryStreamBuf buffer(file.bytes());
  Cg4Block group;
  mdf::detail::SetStreamPosition(buffer, cg);
  group.Read(buffer);
  group.ReadCnList(buffer);
  group.NofSamples(99);
  EXPECT_EQ(group.Write(buffer), 104u);
  EXPECT_EQ(buffer.bytes(), file.bytes());
}

// At write time, the MLSD channel's signal data link is set to the position of the length channel,
// here the first channel. A plain channel keeps link 0.
TEST(Cg4BlockWrite, MaximumLengthChannelsLinkTheLengthChannel) {
  Cg4Block group;
  AddChannel(group, "Frame.DataLength", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  Cn4Block& data = AddChannel(group, "Frame.Data", mdf::ChannelDataType::ByteArray, 64);
  data.Type(mdf::ChannelType::Mlsd);
  Cn4Block& plain = AddChannel(group, "Other", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  group.PrepareForWriting();
  MemoryStreamBuf buffer = EmptyMdf();
  group.Write(buffer);
  const int64_t length_channel = group.Cn4List()[0]->Index();
  EXPECT_EQ(data.SignalDataLink(), length_channel);
  EXPECT_EQ(plain.SignalDataLink(), 0);
  // The link is in the file too.
  Cn4Block read;
  mdf::detail::SetStreamPosition(buffer, data.Index());
  read.Read(buffer);
  EXPECT_EQ(read.SignalDataLink(), length_channel);
}
