/*
 * Tests the version-3 channel block: reading it with its conversion, extension, dependency and
 * text blocks in both byte orders, how the block size decides which optional trailing fields are
 * read, the mapping between signal data type codes and channel data types, setters that keep the
 * version-3 offset and name layout, writing once and reading back, and the bytes consumed by
 * extension and dependency variants. Child blocks are added to the file first, so their positions
 * can go into the channel's links. Fixture then reads from a fresh stream at a given position
 * after Init with an owner whose byte order governs the decoding.
 */
#include "mdf3/cn3block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mdf3/cc3block.h"
#include "mdf3/cd3block.h"
#include "mdf3/ce3block.h"
#include "mdf3fixture.h"

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::ConversionType;
using mdf::detail::Cn3Block;
using mdf3test::Owner;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// Fields of the fixed part; the defaults place the channel at start bit 12 with 16 bits.
struct CnFields {
  uint16_t channel_type = 0;
  std::string name = "speed";
  std::string description = "vehicle speed";
  uint16_t start_offset = 12;
  uint16_t bits = 16;
  uint16_t data_type = 0;
};

// The 218 bytes of the fixed part after the header and links.
ByteWriter CnData(Endian endian, const CnFields& fields) {
  ByteWriter data(endian);
  data.U16(fields.channel_type).Text(fields.name, 32).Text(fields.description, 128);
  data.U16(fields.start_offset).U16(fields.bits).U16(fields.data_type);
  // The range-valid flag, the range minimum and maximum, then the sampling rate, read back as
  // RangeMax 300 and SamplingRate 0.01.
  data.U16(1).F64(-10).F64(300).F64(0.01);
  return data;
}

struct Fixture {
  explicit Fixture(Endian endian) : owner(endian, "CG"), file(mdf3test::Mdf3Id(endian)) {}
  // Copies the current file bytes into a new stream on every call, so blocks added earlier are
  // visible; Init comes before Read so the owner's byte order applies, and the result is the
  // number of bytes consumed.
  uint64_t Read(Cn3Block& channel, int64_t at) {
    buffer = std::make_unique<MemoryStreamBuf>(file.bytes());
    channel.Init(owner);
    mdf::detail::SetStreamPosition(*buffer, at);
    return channel.Read(*buffer);
  }
  Owner owner;
  testutil::MdfFile file;
  std::unique_ptr<MemoryStreamBuf> buffer;
};

}  // namespace

TEST(Cn3Block, ReadsTheBlockWithItsChildBlocksInBothByteOrders) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Fixture fixture(endian);
    auto& file = fixture.file;
    ByteWriter cc(endian);
    cc.U16(0).F64(0).F64(0).Text("km/h", 20).U16(0).U16(2).F64(1).F64(2);
    const int64_t cc_at = file.Add3("CC", {}, cc.bytes());
    ByteWriter ce(endian);
    ce.U16(19).U32(0x123).U32(2).Text("Msg", 36).Text("Ecu", 36);
    const int64_t ce_at = file.Add3("CE", {}, ce.bytes());
    ByteWriter cd(endian);
    cd.U16(1).U16(1).U32(1).U32(2).U32(3);
    const int64_t cd_at = file.Add3("CD", {}, cd.bytes());
    const int64_t comment = file.Add3("TX", {}, testutil::TextBytes("a comment", 10));
    const int64_t long_name = file.Add3("TX", {}, testutil::TextBytes("a rather long signal name", 26));
    const int64_t display = file.Add3("TX", {}, testutil::TextBytes("Speed", 6));
    // The links point at the conversion, extension, dependency and comment blocks, with the first
    // left at zero.
    const std::vector<uint32_t> links = {0, static_cast<uint32_t>(cc_at), static_cast<uint32_t>(ce_at),
                                         static_cast<uint32_t>(cd_at), static_cast<uint32_t>(comment)};
    CnFields fields;
    const int64_t cn_at = file.Add3(
        "CN", links,
        CnData(endian, fields).U32(static_cast<uint32_t>(long_name)).U32(static_cast<uint32_t>(display)).U16(8192).bytes());

    Cn3Block channel;
    // 218 + 4 + 4 + 2 = 228 bytes consumed.
    EXPECT_EQ(fixture.Read(channel, cn_at), 228u);
    EXPECT_EQ(channel.BlockType(), "CN");
    // The long-name text takes precedence over the 32-byte short name for Name.
    EXPECT_EQ(channel.Name(), "a rather long signal name");
    EXPECT_EQ(channel.ShortName(), "speed");
    EXPECT_EQ(channel.DisplayName(), "Speed");
    EXPECT_EQ(channel.Description(), "vehicle speed");
    EXPECT_EQ(channel.Comment(), "a comment");
    EXPECT_EQ(channel.Unit(), "km/h");
    EXPECT_TRUE(channel.IsUnitValid());
    EXPECT_EQ(channel.BitCount(), 16u);
    // Start bit 12 is byte 1, bit 4; adding 8192 gives byte 8193.
    EXPECT_EQ(channel.BitOffset(), 4);
    EXPECT_EQ(channel.ByteOffset(), 8193u);
    EXPECT_EQ(channel.SamplingRate(), 0.01);
    EXPECT_EQ(channel.RangeMax(), 300.0);
    EXPECT_EQ(channel.Type(), ChannelType::Fixed);
    // Code 0 follows the file's byte order.
    EXPECT_EQ(channel.DataType(),
              endian == Endian::Big ? ChannelDataType::UnsignedIntegerBe : ChannelDataType::UnsignedIntegerLe);
    ASSERT_NE(channel.ChannelConversion(), nullptr);
    EXPECT_EQ(channel.ChannelConversion()->Parameter(1), 2.0);
    ASSERT_NE(channel.Extension(), nullptr);
    EXPECT_EQ(channel.Extension()->CanId(), 0x123u);
    EXPECT_EQ(channel.Extension()->SenderName(), "Ecu");
    ASSERT_NE(channel.Dependency(), nullptr);
    ASSERT_EQ(channel.Dependency()->Dependencies().size(), 1u);
    EXPECT_EQ(channel.Dependency()->Dependencies()[0][2], 3u);
    // The conversion answers for its own position, the extension does not.
    EXPECT_EQ(channel.Find(cc_at), channel.Conversion());
    EXPECT_EQ(channel.Find(cn_at), &channel);
    EXPECT_EQ(channel.Find(ce_at), nullptr);
    EXPECT_EQ(channel.ChannelGroup(), nullptr);  // the owner is no channel group
  }
}

TEST(Cn3Block, BlockSizeDecidesTheOptionalTail) {
  struct Case {
    int size;
    uint64_t consumed;
    bool long_name_link;
  };
  // A size of 220 ends 2 bytes into the 4-byte long-name link, which is still read whole: 218 + 4
  // = 222.
  const Case cases[] = {
      {218, 218, false},
      {220, 222, true},   // a field that starts inside the block is read whole
      {240, 240, true},   // unknown trailing bytes are skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Fixture fixture(Endian::Little);
    const int64_t text = fixture.file.Add3("TX", {}, testutil::TextBytes("long one", 9));
    ByteWriter data = CnData(Endian::Little, CnFields());
    // The full tail plus 12 extra bytes; the block size passed to Block3 decides how much of it
    // counts.
    data.U32(static_cast<uint32_t>(text)).U32(0).U16(0).Zeros(12);
    const int64_t at = fixture.file.Append(testutil::Block3("CN", {0, 0, 0, 0, 0}, data.bytes(), Endian::Little, c.size));
    Cn3Block channel;
    EXPECT_EQ(fixture.Read(channel, at), c.consumed);
    EXPECT_EQ(channel.Name(), c.long_name_link ? "long one" : "speed");
    EXPECT_EQ(channel.AdditionalByteOffset(), 0);
    EXPECT_EQ(channel.ChannelConversion(), nullptr);
    // There is no conversion link, so there is no unit.
    EXPECT_EQ(channel.Unit(), "");
    EXPECT_FALSE(channel.IsUnitValid());
  }
}

TEST(Cn3Block, SignalDataTypesMapOntoChannelDataTypes) {
  struct Case {
    uint16_t code;
    ChannelDataType little;
    ChannelDataType big;
  };
  // Codes 9, 10 and 12 to 15 fix their byte order whatever the file's order; 3 and 6 both map to
  // float; the unknown 99 falls back to the file's unsigned type.
  const Case cases[] = {
      {0, ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerBe},
      {1, ChannelDataType::SignedIntegerLe, ChannelDataType::SignedIntegerBe},
      {3, ChannelDataType::FloatLe, ChannelDataType::FloatBe},
      {6, ChannelDataType::FloatLe, ChannelDataType::FloatBe},
      {7, ChannelDataType::StringAscii, ChannelDataType::StringAscii},
      {8, ChannelDataType::ByteArray, ChannelDataType::ByteArray},
      {9, ChannelDataType::UnsignedIntegerBe, ChannelDataType::UnsignedIntegerBe},
      {10, ChannelDataType::SignedIntegerBe, ChannelDataType::SignedIntegerBe},
      {12, ChannelDataType::FloatBe, ChannelDataType::FloatBe},
      {13, ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerLe},
      {14, ChannelDataType::SignedIntegerLe, ChannelDataType::SignedIntegerLe},
      {15, ChannelDataType::FloatLe, ChannelDataType::FloatLe},
      {99, ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerBe},
  };
  for (const auto& c : cases) {
    for (const Endian endian : mdf3test::kEndians) {
      Owner owner(endian);
      Cn3Block channel;
      channel.Init(owner);
      channel.SignalDataType(c.code);
      EXPECT_EQ(channel.DataType(), endian == Endian::Big ? c.big : c.little) << c.code;
    }
  }
  // The reverse mapping picks the native code where the file order fits.
  struct Back {
    ChannelDataType type;
    uint16_t little;
    uint16_t big;
    uint32_t bits;
  };
  // After setting only the data type, the bit count is as listed: 48 for ByteArray and 32 for the
  // others.
  const Back backs[] = {
      {ChannelDataType::UnsignedIntegerLe, 0, 13, 32}, {ChannelDataType::UnsignedIntegerBe, 9, 0, 32},
      {ChannelDataType::SignedIntegerLe, 1, 14, 32},   {ChannelDataType::SignedIntegerBe, 10, 1, 32},
      {ChannelDataType::FloatLe, 2, 15, 32},           {ChannelDataType::FloatBe, 11, 2, 32},
      {ChannelDataType::StringUtf8, 7, 7, 32},         {ChannelDataType::ByteArray, 8, 8, 48},
      {ChannelDataType::MimeSample, 0, 0, 32},
  };
  for (const auto& b : backs) {
    for (const Endian endian : mdf3test::kEndians) {
      Owner owner(endian);
      Cn3Block channel;
      channel.Init(owner);
      channel.DataType(b.type);
      EXPECT_EQ(channel.SignalDataType(), endian == Endian::Big ? b.big : b.little) << int(b.type);
      EXPECT_EQ(channel.BitCount(), b.bits);
    }
  }
}

TEST(Cn3Block, SettersFollowTheVersion3Layout) {
  Cn3Block channel;
  channel.BitCount(64);
  channel.DataType(ChannelDataType::FloatLe);
  EXPECT_EQ(channel.SignalDataType(), 3);  // 8 bytes: double
  EXPECT_EQ(channel.Decimals(), 17);

  Cn3Block fl;
  // With code 15 set, eight data bytes change the code to 16 and the bit count to 64; four bytes
  // give 9 decimals.
  fl.SignalDataType(15);
  fl.DataByteCount(8);
  EXPECT_EQ(fl.SignalDataType(), 16);
  EXPECT_EQ(fl.BitCount(), 64u);
  fl.DataByteCount(4);
  EXPECT_EQ(fl.Decimals(), 9);

  Cn3Block date;
  // A CANopen date becomes code 8 with 56 bits and a conversion of code 132, yet DataType still
  // reports CanOpenDate; CanOpenTime switches to 48 bits.
  date.DataType(ChannelDataType::CanOpenDate);
  EXPECT_EQ(date.SignalDataType(), 8);
  EXPECT_EQ(date.BitCount(), 56u);
  ASSERT_NE(date.Conversion(), nullptr);
  EXPECT_EQ(date.Conversion()->Code(), 132);
  EXPECT_EQ(date.DataType(), ChannelDataType::CanOpenDate);
  date.DataType(ChannelDataType::CanOpenTime);
  EXPECT_EQ(date.BitCount(), 48u);
  EXPECT_EQ(date.DataType(), ChannelDataType::CanOpenTime);

  Cn3Block offset;
  // 10000 bytes is 80000 bits, too many for the 16-bit start offset, so 8192 goes to the
  // additional byte offset and (10000 − 8192) × 8 = 14464 bits go to the start offset.
  offset.ByteOffset(10000);
  EXPECT_EQ(offset.StartOffset(), 14464);
  EXPECT_EQ(offset.AdditionalByteOffset(), 8192);
  EXPECT_EQ(offset.ByteOffset(), 10000u);
  EXPECT_EQ(offset.BitOffset(), 0);
  // 70000 cannot be placed, so it throws and the earlier offset stays in place.
  EXPECT_THROW(offset.ByteOffset(70000), std::out_of_range);
  EXPECT_EQ(offset.ByteOffset(), 10000u);

  // Each offset setter keeps the other's part of the start position.
  Cn3Block bit_first;
  bit_first.BitOffset(3);
  bit_first.ByteOffset(2);
  Cn3Block byte_first;
  byte_first.ByteOffset(2);
  byte_first.BitOffset(3);
  for (const Cn3Block* placed : {&bit_first, &byte_first}) {
    EXPECT_EQ(placed->ByteOffset(), 2u);
    EXPECT_EQ(placed->BitOffset(), 3);
    // 2 × 8 + 3 = 19 in either order.
    EXPECT_EQ(placed->StartOffset(), 19);
  }
  // Setting the bit offset afterwards keeps both byte parts.
  offset.BitOffset(5);
  EXPECT_EQ(offset.ByteOffset(), 10000u);
  EXPECT_EQ(offset.BitOffset(), 5);
  EXPECT_EQ(offset.AdditionalByteOffset(), 8192);

  Cn3Block named;
  // 31 characters fit the short name, so no long name is kept; 32 characters cut the short name to
  // 31 and keep the full text as Name.
  named.Name(std::string(31, 'a'));
  EXPECT_EQ(named.LongName(), "");
  named.Name(std::string(31, 'b') + "c");
  EXPECT_EQ(named.ShortName(), std::string(31, 'b'));
  EXPECT_EQ(named.Name(), std::string(31, 'b') + "c");

  Cn3Block time;
  // A master channel gets type code 1 and a default unit of "s"; setting another unit creates a
  // conversion block that carries it.
  time.Type(ChannelType::Master);
  EXPECT_EQ(time.ChannelTypeCode(), 1);
  EXPECT_EQ(time.Unit(), "s");
  EXPECT_TRUE(time.IsUnitValid());
  time.Unit("ms");
  ASSERT_NE(time.Conversion(), nullptr);
  EXPECT_EQ(time.Conversion()->Code(), 65535);
  EXPECT_EQ(time.Unit(), "ms");
  // VirtualMaster has no version-3 code and comes back as Fixed.
  time.Type(ChannelType::VirtualMaster);
  EXPECT_EQ(time.Type(), ChannelType::Fixed);
}

TEST(Cn3Block, WritesGoldenBytesOnceAndReadsThemBack) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Owner owner(endian, "CG");
    MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(endian)).bytes());
    Cn3Block channel;
    channel.Init(owner);
    channel.Name("speed");
    channel.Description("vehicle speed");
    channel.BitOffset(12);
    channel.BitCount(16);
    // StoredRange and SamplingRate match CnData's defaults, so the golden bytes can reuse it.
    channel.StoredRange(true, -10, 300);
    channel.SamplingRate(0.01);
    channel.DisplayName("Speed");
    channel.Comment("a comment");
    channel.Unit("km/h");

    EXPECT_EQ(channel.Write(buffer), 228u);
    // The display-name text precedes the channel; conversion and comment follow.
    const int64_t display_at = 64;
    // The display-name text block sits at 64 and takes 10 bytes, so the channel starts at 74.
    EXPECT_EQ(channel.FilePosition(), display_at + 10);
    // The conversion follows the 228-byte channel, and the comment follows 46 bytes after the
    // conversion.
    const int64_t cc_at = channel.FilePosition() + 228;
    const int64_t comment_at = cc_at + 46;
    ByteWriter data = CnData(endian, CnFields());
    data.U32(0).U32(static_cast<uint32_t>(display_at)).U16(0);
    const auto expected = testutil::Block3(
        "CN", {0, static_cast<uint32_t>(cc_at), 0, 0, static_cast<uint32_t>(comment_at)}, data.bytes(), endian);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), channel.FilePosition(), 228), expected);
    const size_t size = buffer.bytes().size();
    // A second write returns the same size without appending to the file.
    EXPECT_EQ(channel.Write(buffer), 228u);
    EXPECT_EQ(buffer.bytes().size(), size);

    Cn3Block back;
    back.Init(owner);
    mdf::detail::SetStreamPosition(buffer, channel.FilePosition());
    EXPECT_EQ(back.Read(buffer), 228u);
    EXPECT_EQ(back.Name(), "speed");
    EXPECT_EQ(back.DisplayName(), "Speed");
    EXPECT_EQ(back.Comment(), "a comment");
    EXPECT_EQ(back.Unit(), "km/h");
    EXPECT_EQ(back.StartOffset(), 12);
  }
}

TEST(Cn3Block, ExtensionAndDependencyBlocksConsumeTheirVariant) {
  struct Case {
    const char* id;
    std::vector<uint8_t> data;
    uint64_t consumed;
  };
  ByteWriter dim;
  // Each consumed count is the 4-byte block header plus the fields the variant reads: 4 + 2 + 2 +
  // 4 + 80 + 32 = 124, 4 + 2 + 4 + 4 + 36 + 36 = 86, and 6 for a type code with no known layout.
  dim.U16(2).U16(1).U32(0x100).Text("desc", 80).Text("ecu", 32);
  ByteWriter can;
  can.U16(19).U32(1).U32(2).Text("m", 36).Text("s", 36);
  ByteWriter other;
  other.U16(7);
  ByteWriter nd;
  // 6 dependencies of three 32-bit values each, then two 16-bit dimensions: 4 + 4 + 72 + 4 = 84.
  nd.U16(258).U16(6);
  for (int i = 0; i < 18; ++i) nd.U32(i);
  nd.U16(3).U16(2);
  ByteWriter none;
  // Only the two 16-bit fields are consumed here: 4 + 4 = 8 bytes.
  none.U16(0).U16(5);
  const Case cases[] = {
      {"CE", dim.bytes(), 124}, {"CE", can.bytes(), 86}, {"CE", other.bytes(), 6},
      {"CD", nd.bytes(), 84},   {"CD", none.bytes(), 8},
  };
  for (const auto& c : cases) {
    MemoryStreamBuf buffer(testutil::Block3(c.id, {}, c.data));
    if (std::string(c.id) == "CE") {
      mdf::detail::Ce3Block block;
      EXPECT_EQ(block.Read(buffer), c.consumed);
    } else {
      mdf::detail::Cd3Block block;
      EXPECT_EQ(block.Read(buffer), c.consumed);
      if (c.consumed == 84) {
        EXPECT_EQ(block.Dependencies().size(), 6u);
        EXPECT_EQ(block.Dimensions(), (std::vector<uint16_t>{3, 2}));
      }
    }
  }
  // A dependency count that the file cannot hold fails before any allocation.
  ByteWriter lying;
  // A count of 60000 dependencies would need far more bytes than the single 32-bit value present.
  lying.U16(1).U16(60000).U32(1);
  MemoryStreamBuf buffer(testutil::Block3("CD", {}, lying.bytes()));
  mdf::detail::Cd3Block block;
  EXPECT_ANY_THROW(block.Read(buffer));
}
