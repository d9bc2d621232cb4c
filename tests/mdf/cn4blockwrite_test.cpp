/*
 * Exercises how a channel block is laid out for writing, how it stores values into its group's
 * sample record and its signal data, and how it writes its own block and its signal data blocks
 * into a file image held in memory. Tests build a Cn4Block alone or through a Cg4Block and call
 * PrepareForWriting before storing any value. They then check the record bytes, the signal data
 * bytes or the bytes in the image. Block tests compare the image with an expected block from the
 * test helpers and read it back with Read. Every test calls Write before WriteSignalData or
 * UpdateDataLink, and the read-back checks show that link 5 is then changed inside the written
 * block.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "mdf4/at4block.h"
#include "mdf4/ca4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"

using mdf::ChannelDataType;
using mdf::ChannelType;
namespace CnFlag = mdf::CnFlag;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using testutil::MemoryStreamBuf;

namespace {

// A file image holding only the ID block, ready for blocks to be appended.
MemoryStreamBuf NewFile() { return MemoryStreamBuf(testutil::MdfFile().bytes()); }

// Copies `size` bytes starting at file position `at`. The iterators are not bounds-checked, so the
// caller must keep at + size within the image.
std::vector<uint8_t> BytesAt(const MemoryStreamBuf& file, int64_t at, size_t size) {
  const auto begin = file.bytes().begin() + at;
  return {begin, begin + static_cast<std::ptrdiff_t>(size)};
}

// ---- record layout -------------------------------------------------------------

TEST(Cn4BlockWrite, PrepareForWritingBitCounts) {
  // One row per channel setup: the type, raw data type number and bit count set before
  // PrepareForWriting, and the bit count, type and invalidation flag expected after it.
  struct Case {
    const char* name;
    ChannelType type;
    uint8_t data_type;
    uint32_t bits_in;
    uint32_t bits_out;
    ChannelType type_out;
    bool invalid_bit_kept;
  };
  const auto fixed = ChannelType::Fixed;
  // Traced rows: a 12-bit value of data type 0 is widened to 64 bits, while a 7-bit value of type
  // 17 keeps its 7. Texts and byte arrays with no bit count turn fixed channels into VLSD channels
  // with a 64-bit field. Virtual channels end with 0 bits and, like the master, lose the
  // invalidation flag.
  const Case cases[] = {
      {"12-bit unsigned", fixed, 0, 12, 64, fixed, true},
      {"8-bit unsigned BE", fixed, 1, 8, 8, fixed, true},
      {"16-bit signed", fixed, 2, 16, 16, fixed, true},
      {"32-bit signed BE", fixed, 3, 32, 32, fixed, true},
      {"0-bit float", fixed, 4, 0, 64, fixed, true},
      {"16-bit float", fixed, 5, 16, 64, fixed, true},
      {"32-bit float", fixed, 4, 32, 32, fixed, true},
      {"text without size becomes VLSD", fixed, 7, 0, 64, ChannelType::Vlsd, true},
      {"fixed-size text", fixed, 6, 40, 40, fixed, true},
      {"byte array without size becomes VLSD", fixed, 10, 0, 64, ChannelType::Vlsd, true},
      {"MIME stream of 8 bits", fixed, 12, 8, 8, fixed, true},
      {"CANopen date", fixed, 13, 12, 56, fixed, true},
      {"CANopen time", fixed, 14, 0, 48, fixed, true},
      {"type 15 of 100 bits", fixed, 15, 100, 128, fixed, true},
      {"type 16 of 64 bits", fixed, 16, 64, 64, fixed, true},
      {"type 17 of 0 bits", fixed, 17, 0, 32, fixed, true},
      {"type 17 of 7 bits", fixed, 17, 7, 7, fixed, true},
      {"VLSD of 0 bits", ChannelType::Vlsd, 7, 0, 64, ChannelType::Vlsd, true},
      {"VLSD of 32 bits", ChannelType::Vlsd, 7, 32, 32, ChannelType::Vlsd, true},
      {"virtual master", ChannelType::VirtualMaster, 0, 64, 0, ChannelType::VirtualMaster, false},
      {"virtual data", ChannelType::VirtualData, 4, 32, 0, ChannelType::VirtualData, false},
      {"master has no invalidation bit", ChannelType::Master, 4, 0, 64, ChannelType::Master, false},
  };
  // Each case gets a fresh channel, so no state carries over from an earlier row.
  for (const auto& c : cases) {
    Cn4Block channel;
    channel.Type(c.type);
    channel.DataType(static_cast<ChannelDataType>(c.data_type));
    channel.BitCount(c.bits_in);
    // A bit offset of 3 and the signal data {1, 2, 3} are set only so the checks below can show
    // that PrepareForWriting resets the bit offset to 0 and empties the signal data.
    channel.BitOffset(3);
    channel.Flags(CnFlag::InvalidValid | CnFlag::Discrete);
    channel.SignalData() = {1, 2, 3};
    // The argument becomes the channel's byte offset, checked as 17 below.
    channel.PrepareForWriting(17);
    EXPECT_EQ(channel.BitCount(), c.bits_out) << c.name;
    EXPECT_EQ(channel.Type(), c.type_out) << c.name;
    EXPECT_EQ((channel.Flags() & CnFlag::InvalidValid) != 0, c.invalid_bit_kept) << c.name;
    // Only InvalidValid may be dropped; the Discrete flag survives in every row.
    EXPECT_NE(channel.Flags() & CnFlag::Discrete, 0u) << c.name;
    EXPECT_EQ(channel.ByteOffset(), 17u) << c.name;
    EXPECT_EQ(channel.BitOffset(), 0) << c.name;
    EXPECT_TRUE(channel.SignalData().empty()) << c.name;
  }
}

// The array's byte offset base follows the channel's bit count after PrepareForWriting has widened
// it: 12 bits become 64, and 64 / 8 = 8.
TEST(Cn4BlockWrite, PrepareForWritingLaysOutTheArray) {
  Cn4Block channel;
  channel.DataType(ChannelDataType::UnsignedIntegerLe);
  channel.BitCount(12);
  auto* array = dynamic_cast<mdf::detail::Ca4Block*>(channel.CreateChannelArray());
  ASSERT_NE(array, nullptr);
  channel.PrepareForWriting(0);
  EXPECT_EQ(array->ByteOffsetBase(), 8);  // the channel's 64 bits, in bytes
}

// ---- storing values --------------------------------------------------------------

// A group whose record has 8 data bytes and 1 invalidation byte.
struct Group {
  // Eight data bytes plus one invalidation byte give a 9-byte sample buffer, so index 8 is the
  // only invalidation byte.
  Group() {
    cg.NofDataBytes(8);
    cg.NofInvalidBytes(1);
    cg.SampleBuffer().assign(9, 0);
  }
  // Creates a channel inside the group with its invalidation bit at position 3, so marking a value
  // invalid shows as 0x08 in byte 8. PrepareForWriting comes last so that the layout is fixed
  // before any value is stored.
  Cn4Block* Channel(ChannelType type, ChannelDataType data_type, uint32_t bits = 0, uint32_t byte_offset = 0) {
    Cn4Block* channel = cg.CreateChannel();
    channel->Type(type);
    channel->DataType(data_type);
    channel->BitCount(bits);
    channel->Flags(CnFlag::InvalidValid);
    channel->InvalidBitPosition(3);
    channel->PrepareForWriting(byte_offset);
    return channel;
  }
  // Reads record bytes 0 to 7 as a little-endian number. The loop starts at byte 7 and shifts left
  // by 8 each step, so the bytes {8, 0, 0, 0, 0, 0, 0, 0} give 8.
  uint64_t Offset() const {
    uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) offset = (offset << 8) | cg.SampleBuffer()[static_cast<size_t>(i)];
    return offset;
  }
  Cg4Block cg;
};

// Each signal data entry is a 4-byte little-endian length followed by the value. "abc" is stored
// with its terminating zero, giving a length of 4 and 8 bytes in all. Storing the same text again
// reuses offset 0 and adds no bytes.
TEST(Cn4BlockWrite, EqualVariableLengthValuesShareOneEntry) {
  Group group;
  Cn4Block* channel = group.Channel(ChannelType::Vlsd, ChannelDataType::StringUtf8);
  channel->SetTextValue("abc", true);
  EXPECT_EQ(group.Offset(), 0u);
  channel->SetTextValue("abc", true);
  EXPECT_EQ(group.Offset(), 0u);
  EXPECT_EQ(channel->SignalData(), (std::vector<uint8_t>{4, 0, 0, 0, 'a', 'b', 'c', 0}));

  // "de" lands at offset 8 as 4 + 3 bytes, bringing the size to 15. "abc" then points back at 0
  // and the size stays 15.
  channel->SetTextValue("de", true);
  EXPECT_EQ(group.Offset(), 8u);
  channel->SetTextValue("abc", true);
  EXPECT_EQ(group.Offset(), 0u);
  EXPECT_EQ(channel->SignalData().size(), 15u);

  // AppendSignalData does not look for an equal value.
  EXPECT_EQ(channel->AppendSignalData({'a', 'b', 'c', 0}), 15u);
  EXPECT_EQ(channel->SignalData().size(), 23u);

  // A new layout starts a new signal data.
  channel->PrepareForWriting(0);
  channel->SetTextValue("de", true);
  EXPECT_EQ(group.Offset(), 0u);
}

// Byte array entries carry no terminator. {9, 8} becomes 2, 0, 0, 0, 9, 8 and the empty array
// becomes four zero bytes at offset 6. The third call matches the first entry, so the record's
// offset is 0 and the data is 10 bytes.
TEST(Cn4BlockWrite, ByteArraysGoToTheSignalDataToo) {
  Group group;
  Cn4Block* channel = group.Channel(ChannelType::Fixed, ChannelDataType::ByteArray);
  ASSERT_EQ(channel->Type(), ChannelType::Vlsd);  // no size: made VLSD
  channel->SetByteArrayValue({9, 8}, true);
  channel->SetByteArrayValue({}, true);
  channel->SetByteArrayValue({9, 8}, true);
  EXPECT_EQ(group.Offset(), 0u);
  EXPECT_EQ(channel->SignalData(), (std::vector<uint8_t>{2, 0, 0, 0, 9, 8, 0, 0, 0, 0}));
}

TEST(Cn4BlockWrite, VlsdValuesAreAlwaysMarkedValid) {
  // The invalidation byte starts as 0xFF. Storing "x" with valid set to false still clears bit 3,
  // giving 0xF7, because storing a VLSD offset marks the value valid.
  Group group;
  Cn4Block* channel = group.Channel(ChannelType::Vlsd, ChannelDataType::StringUtf8);
  group.cg.SampleBuffer()[8] = 0xFF;
  channel->SetTextValue("x", false);
  EXPECT_EQ(group.cg.SampleBuffer()[8], 0xF7);  // bit 3 cleared by the offset's store
}

// The second argument of SetValid is added to the invalidation bit position: 0 gives bit 3 (0x08)
// and 2 gives bit 5 (0x20). Marking a value valid clears only the bit that was named.
TEST(Cn4BlockWrite, SetValidTouchesOnlyTheChannelsBit) {
  Group group;
  Cn4Block* channel = group.Channel(ChannelType::Fixed, ChannelDataType::UnsignedIntegerLe);
  std::vector<uint8_t>& record = group.cg.SampleBuffer();
  channel->SetValid(false, 0);
  EXPECT_EQ(record[8], 0x08);
  channel->SetValid(false, 2);
  EXPECT_EQ(record[8], 0x28);
  channel->SetValid(true, 0);
  EXPECT_EQ(record[8], 0x20);
  // 3 + 5 = 8 lies past the single invalidation byte. Nothing is written and the record is not
  // grown.
  channel->SetValid(false, 5);  // bit 8: the byte after the record
  EXPECT_EQ(record.size(), 9u);
  // 3 + ~0 wraps around, and byte 8 stays untouched.
  channel->SetValid(false, ~uint64_t{0});  // bit number overflows
  EXPECT_EQ(record[8], 0x20);

  channel->Flags(0);  // without an invalidation bit nothing changes
  channel->SetValid(false, 0);
  EXPECT_EQ(record[8], 0x20);
}

// 32 bits give a 4-byte field at byte offset 2, so "abcdef" is cut to 'a', 'b', 'c' and a zero in
// bytes 2 to 5. Unlike the VLSD case, valid set to false does set bit 3 here, giving 0x08 in byte
// 8.
TEST(Cn4BlockWrite, FixedTextsStayInTheRecord) {
  Group group;
  Cn4Block* channel = group.Channel(ChannelType::Fixed, ChannelDataType::StringAscii, 32, 2);
  channel->SetTextValue("abcdef", false);
  EXPECT_EQ(group.cg.SampleBuffer(), (std::vector<uint8_t>{0, 0, 'a', 'b', 'c', 0, 0, 0, 0x08}));
  EXPECT_TRUE(channel->SignalData().empty());
}

// ---- the CN block -----------------------------------------------------------------

// An attachment that the file already holds at `position`.
std::unique_ptr<mdf::detail::At4Block> Attachment(int64_t position) {
  // Only a file position is needed, since the channel's attachment links receive the attachments'
  // positions, 0x1000 and 0x2000.
  auto attachment = std::make_unique<mdf::detail::At4Block>();
  attachment->SetFilePosition(position);
  return attachment;
}

TEST(Cn4BlockWrite, BlockLayout) {
  Cn4Block channel;
  channel.Type(ChannelType::Master);
  channel.SyncType(mdf::ChannelSyncType::Time);
  channel.DataType(ChannelDataType::FloatLe);
  channel.BitCount(64);
  channel.ByteOffset(4);
  channel.Decimals(3);
  channel.Range(-1.0, 1.0);
  channel.Limit(-2.0, 2.0);
  channel.ExtendedLimit(-3.0, 3.0);
  channel.Flags(channel.Flags() | CnFlag::DefaultX);
  channel.InvalidBitPosition(5);
  const auto first = Attachment(0x1000);
  const auto second = Attachment(0x2000);
  channel.AddAttachmentReference(first.get());
  channel.AddAttachmentReference(second.get());

  MemoryStreamBuf file = NewFile();
  // 200 = 24 header bytes + 13 links × 8 + 72 data bytes.
  const uint64_t bytes = channel.Write(file);
  EXPECT_EQ(bytes, 200u);
  EXPECT_EQ(channel.BlockLength(), 200u);
  ASSERT_EQ(channel.Links().size(), 13u);

  testutil::ByteWriter data;
  // The expected data section in write order: the type, sync type, data type and bit offset bytes,
  // then the byte offset and bit count.
  data.U8(2).U8(1).U8(4).U8(0).U32(4).U32(64);
  // Setting the precision, range, limit and extended limit also sets their valid flags next to
  // DefaultX.
  data.U32(CnFlag::PrecisionValid | CnFlag::RangeValid | CnFlag::LimitValid | CnFlag::ExtendedLimitValid |
           CnFlag::DefaultX);
  // The invalidation bit position, the precision, a zero byte, and the attachment count of 2.
  data.U32(5).U8(3).U8(0).U16(2);
  data.F64(-1).F64(1).F64(-2).F64(2).F64(-3).F64(3);
  const std::vector<int64_t> links = {0, 0, 0, 0, 0, 0, 0, 0, 0x1000, 0x2000, 0, 0, 0};
  const std::vector<uint8_t> golden = testutil::Block4("##CN", links, data.bytes());
  EXPECT_EQ(BytesAt(file, channel.Index(), golden.size()), golden);
  // The block ends the image, so Write appended it at its own Index.
  EXPECT_EQ(file.bytes().size(), static_cast<size_t>(channel.Index()) + golden.size());

  // Written once: a second Write adds nothing.
  const std::vector<uint8_t> before = file.bytes();
  // A block that already has a position is not written again; only its length is returned.
  EXPECT_EQ(channel.Write(file), 200u);
  EXPECT_EQ(file.bytes(), before);
}

TEST(Cn4BlockWrite, WrittenChannelReadsBackTheSame) {
  Cg4Block group;
  // Write also writes the child blocks, so every link that has a child is non-zero afterwards.
  Cn4Block* channel = group.CreateChannel();
  channel->Name("Engine.Speed");
  channel->Unit("rpm");
  channel->Description("Crankshaft speed");
  channel->Type(ChannelType::Fixed);
  channel->DataType(ChannelDataType::UnsignedIntegerBe);
  channel->BitCount(16);
  channel->ByteOffset(6);
  channel->Flags(CnFlag::InvalidValid | CnFlag::Calculated);
  channel->InvalidBitPosition(9);
  channel->Limit(0, 8000);
  channel->CreateChannelConversion();
  channel->CreateSourceInformation();
  Cn4Block* part = dynamic_cast<Cn4Block*>(channel->CreateChannelComposition());
  ASSERT_NE(part, nullptr);
  part->Name("Engine.Speed.Low");
  part->DataType(ChannelDataType::UnsignedIntegerLe);
  part->BitCount(8);

  MemoryStreamBuf file = NewFile();
  channel->Write(file);
  EXPECT_GT(channel->Link(1), 0);  // composition
  EXPECT_GT(channel->Link(2), 0);  // name
  EXPECT_GT(channel->Link(3), 0);  // source information
  EXPECT_GT(channel->Link(4), 0);  // conversion
  EXPECT_GT(channel->Link(6), 0);  // unit
  EXPECT_GT(channel->Link(7), 0);  // comment

  Cg4Block read_group;
  Cn4Block copy;
  // The copy is attached to an empty group before Read.
  copy.Init(read_group);
  mdf::detail::SetStreamPosition(file, channel->Index());
  copy.Read(file);
  EXPECT_EQ(copy.Name(), "Engine.Speed");
  EXPECT_EQ(copy.Unit(), "rpm");
  EXPECT_EQ(copy.Description(), "Crankshaft speed");
  EXPECT_EQ(copy.Type(), ChannelType::Fixed);
  EXPECT_EQ(copy.DataType(), ChannelDataType::UnsignedIntegerBe);
  EXPECT_EQ(copy.BitCount(), 16u);
  EXPECT_EQ(copy.ByteOffset(), 6u);
  EXPECT_EQ(copy.Flags(), channel->Flags());
  EXPECT_EQ(copy.InvalidBitPosition(), 9u);
  ASSERT_TRUE(copy.Limit().has_value());
  EXPECT_EQ(copy.Limit()->second, 8000.0);
  EXPECT_NE(copy.ChannelConversion(), nullptr);
  EXPECT_NE(copy.SourceInformation(), nullptr);
  ASSERT_EQ(copy.ChannelCompositions().size(), 1u);
  EXPECT_EQ(copy.ChannelCompositions()[0]->Name(), "Engine.Speed.Low");
  // 160 = 24 + 8 links × 8 + 72. With no attachments and no DefaultX flag, only eight links are
  // written, where BlockLayout writes thirteen.
  EXPECT_EQ(copy.BlockLength(), 160u);
}

// ---- signal data -------------------------------------------------------------------

// A VLSD channel written with `size` bytes of signal data, then read back
// from the file.
struct SignalDataCase {
  // `size` counts the whole signal data, including the 4-byte length prefix. `top_block` is the
  // block type found at link 5 after writing.
  const char* name;
  uint64_t size;
  bool compress;
  const char* top_block;
};

// Produces size − 4 bytes because AppendSignalData adds the 4-byte length, so the total equals
// `size`; `size` must be at least 4. A fixed-seed linear congruential generator gives reproducible
// bytes.
std::vector<uint8_t> SignalValue(uint64_t size) {
  std::vector<uint8_t> value(size - 4);
  uint32_t state = 12345;
  for (auto& byte : value) {
    state = state * 1103515245 + 12345;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return value;
}

TEST(Cn4BlockWrite, SignalDataBlocksBySize) {
  // With compression on, 100 bytes stay an SD block and 101 become a DZ block. Uncompressed data
  // of 5000 bytes stays SD. 8,000,001 bytes are split into pieces of 4,000,000, 4,000,000 and 1
  // under an HL block.
  const SignalDataCase cases[] = {
      {"small, compressed", 100, true, "SD"},
      {"one byte more, compressed", 101, true, "DZ"},
      {"large, uncompressed", 5000, false, "SD"},
      {"more than one piece", 8'000'001, true, "HL"},
  };
  for (const auto& c : cases) {
    Cn4Block channel;
    channel.Type(ChannelType::Vlsd);
    channel.DataType(ChannelDataType::ByteArray);
    channel.PrepareForWriting(0);
    channel.AppendSignalData(SignalValue(c.size));
    ASSERT_EQ(channel.SignalData().size(), c.size) << c.name;

    MemoryStreamBuf file = NewFile();
    channel.Write(file);
    EXPECT_GT(channel.WriteSignalData(file, c.compress), 0u) << c.name;
    const int64_t link = channel.Link(5);
    ASSERT_GT(link, 0) << c.name;
    mdf::detail::SetStreamPosition(file, link);
    EXPECT_EQ(mdf::detail::ReadBlockType(file), c.top_block) << c.name;

    Cn4Block copy;
    mdf::detail::SetStreamPosition(file, channel.Index());
    copy.Read(file);
    EXPECT_EQ(copy.SignalDataLink(), link) << c.name;  // patched in the file too
    copy.ReadSignalData(file);
    EXPECT_TRUE(copy.SignalData() == channel.SignalData()) << c.name;

    // Only the HL case checks the tree: one DL of equal length 4,000,000 holding three DZ blocks
    // of original type SD, whose sizes add up to 8,000,001.
    if (std::string(c.top_block) == "HL") {
      ASSERT_EQ(copy.DataBlockList().size(), 1u);
      const auto* hl = dynamic_cast<const mdf::detail::Hl4Block*>(copy.DataBlockList()[0].get());
      ASSERT_NE(hl, nullptr);
      EXPECT_EQ(hl->Flags(), 1);
      EXPECT_EQ(hl->Type(), 0);
      ASSERT_EQ(hl->DataBlockList().size(), 1u);
      const auto* dl = dynamic_cast<const mdf::detail::Dl4Block*>(hl->DataBlockList()[0].get());
      ASSERT_NE(dl, nullptr);
      EXPECT_EQ(dl->EqualLength(), 4'000'000u);
      ASSERT_EQ(dl->DataBlockList().size(), 3u);
      const uint64_t pieces[] = {4'000'000, 4'000'000, 1};
      for (size_t i = 0; i < 3; ++i) {
        const auto* dz = dynamic_cast<const mdf::detail::Dz4Block*>(dl->DataBlockList()[i].get());
        ASSERT_NE(dz, nullptr);
        EXPECT_EQ(dz->OrigBlockType(), "SD");
        EXPECT_EQ(dz->DataSize(), pieces[i]);
      }
    }
  }
}

TEST(Cn4BlockWrite, SignalDataThatIsNotWritten) {
  // Empty signal data clears the link.
  Cn4Block empty;
  empty.Type(ChannelType::Vlsd);
  empty.DataType(ChannelDataType::StringUtf8);
  MemoryStreamBuf file = NewFile();
  empty.Write(file);
  empty.UpdateDataLink(file, 0x40);
  EXPECT_EQ(empty.WriteSignalData(file, true), 0u);
  EXPECT_EQ(empty.Link(5), 0);

  // Values in a VLSD channel group, or an MLSD channel: nothing is written
  // and the link stays.
  for (const bool mlsd : {false, true}) {
    Cn4Block channel;
    channel.Type(mlsd ? ChannelType::Mlsd : ChannelType::Vlsd);
    if (!mlsd) channel.VlsdRecordId(2);
    channel.AppendSignalData({1, 2, 3});
    MemoryStreamBuf out = NewFile();
    channel.Write(out);
    channel.UpdateDataLink(out, 0x40);
    const size_t size = out.bytes().size();
    EXPECT_EQ(channel.WriteSignalData(out, false), 0u);
    EXPECT_EQ(out.bytes().size(), size);
    EXPECT_EQ(channel.Link(5), 0x40);
  }
}

TEST(Cn4BlockWrite, UpdateDataLinkPatchesTheFile) {
  // An MLSD channel's link 5 points at its length channel.
  Cn4Block length;
  Cn4Block channel;
  channel.Type(ChannelType::Mlsd);
  MemoryStreamBuf file = NewFile();
  length.Write(file);
  channel.Write(file);
  channel.UpdateDataLink(file, length.Index());
  EXPECT_EQ(channel.SignalDataLink(), length.Index());
  Cn4Block copy;
  mdf::detail::SetStreamPosition(file, channel.Index());
  copy.Read(file);
  EXPECT_EQ(copy.SignalDataLink(), length.Index());
}

}  // namespace
