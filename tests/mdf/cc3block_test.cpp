/*
 * Tests the version-3 conversion block in both byte orders. It covers reading each kind of
 * parameter, table and text data, mapping between numeric codes and conversion types, range-table
 * lookups, and writing with separate TX blocks for range texts. CcHead builds the fields after the
 * block header up to the conversion code, and each test appends the count and data that code
 * expects. Reader holds an owner built for one byte order and an in-memory file. Each of its reads
 * makes a fresh buffer from the file's current bytes, Inits the block to the owner and reads at an
 * offset, so blocks added after construction are seen.
 */
#include "mdf3/cc3block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "mdf/ichannel.h"
#include "mdf3fixture.h"
#include "treereadscope.h"

using mdf::ConversionType;
using mdf::detail::Cc3Block;
using mdf3test::Owner;
using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// The CC fields after the header up to and including the code.
ByteWriter CcHead(Endian endian, uint16_t code, const std::string& unit = "V") {
  // In order: a range-valid flag of 1, a minimum of -1.5, a maximum of 2.5, a 20-byte unit and the
  // 16-bit code. With the 4-byte header these 40 bytes make the 44-byte bare block.
  ByteWriter data(endian);
  data.U16(1).F64(-1.5).F64(2.5).Text(unit, 20).U16(code);
  return data;
}

struct Reader {
  explicit Reader(Endian endian) : owner(endian), file(mdf3test::Mdf3Id(endian)) {}
  uint64_t Read(Cc3Block& block, int64_t at) {
    // A new buffer for each read takes the file's bytes as they are at that moment.
    buffer = std::make_unique<MemoryStreamBuf>(file.bytes());
    block.Init(owner);
    mdf::detail::SetStreamPosition(*buffer, at);
    return block.Read(*buffer);
  }
  Owner owner;
  testutil::MdfFile file;
  std::unique_ptr<MemoryStreamBuf> buffer;
};

}  // namespace

TEST(Cc3Block, ReadsEveryKindOfConversionDataInBothByteOrders) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Reader reader(endian);
    auto& file = reader.file;
    // A linear block with the two parameters 3.0 and 0.5.
    const int64_t linear = file.Add3("CC", {}, CcHead(endian, 0).U16(2).F64(3.0).F64(0.5).bytes());
    // Two value pairs: (0, 10) and (4, 50).
    const int64_t table = file.Add3("CC", {}, CcHead(endian, 1).U16(2).F64(0).F64(10).F64(4).F64(50).bytes());
    // A 12-byte formula field whose text has padding spaces.
    const int64_t formula = file.Add3("CC", {}, CcHead(endian, 10).U16(12).Text(" x*2+1 ", 12).bytes());
    // Two value/text entries, each an 8-byte value and a 32-byte text.
    const int64_t text = file.Add3(
        "CC", {}, CcHead(endian, 11).U16(2).F64(1.0).Text("one", 32).F64(2.0).Text("two", 32).bytes());
    const int64_t tx_a = file.Add3("TX", {}, testutil::TextBytes("A", 2));
    // Two range entries: the first, with link 0, is the default; the second covers 0 to 10 and
    // links to the TX block.
    const int64_t range = file.Add3("CC", {},
                                    CcHead(endian, 12)
                                        .U16(2)
                                        .F64(0)
                                        .F64(0)
                                        .U32(0)
                                        .F64(0)
                                        .F64(10)
                                        .U32(static_cast<uint32_t>(tx_a))
                                        .bytes());
    // A 44-byte block carries no value count at all.
    const int64_t bare = file.Add3("CC", {}, CcHead(endian, 0).bytes());

    Cc3Block block;
    // 44 bytes plus a 2-byte count and two 8-byte parameters make 62.
    EXPECT_EQ(reader.Read(block, linear), 62u);
    EXPECT_EQ(block.BlockType(), "CC");
    EXPECT_EQ(block.Type(), ConversionType::Linear);
    EXPECT_EQ(block.Unit(), "V");
    EXPECT_TRUE(block.RangeValid());
    EXPECT_EQ(block.RangeMin(), -1.5);
    EXPECT_EQ(block.NofValues(), 2);
    double value = 0.0;
    ASSERT_TRUE(block.ConvertLinear(4.0, value));
    // 3.0 + 0.5 × 4.0 gives 5.0.
    EXPECT_EQ(value, 5.0);

    EXPECT_EQ(reader.Read(block, table), 78u);
    EXPECT_EQ(block.Type(), ConversionType::ValueToValueInterpolation);
    ASSERT_TRUE(block.ConvertValueToValueInterpolated(2.0, value));
    // Input 2 lies halfway between 0 and 4, so the result lies halfway between 10 and 50: 30.
    EXPECT_EQ(value, 30.0);

    // 44 + 2 + 12 = 58, and the formula comes back trimmed.
    EXPECT_EQ(reader.Read(block, formula), 58u);
    EXPECT_EQ(block.Type(), ConversionType::Algebraic);
    EXPECT_EQ(block.Formula(), "x*2+1");
    EXPECT_EQ(block.Parameter(0), 0.0);  // the parameters of the earlier read are gone

    // 44 + 2 + 2 × 40 = 126.
    EXPECT_EQ(reader.Read(block, text), 126u);
    std::string out = "kept";
    EXPECT_TRUE(block.ConvertValueToText(2.0, out));
    EXPECT_EQ(out, "two");
    out = "kept";
    // No entry matches 1.5, so the call returns false and leaves the output as it was.
    EXPECT_FALSE(block.ConvertValueToText(1.5, out));
    EXPECT_EQ(out, "kept");

    // 44 + 2 + 2 × 20 = 86; a zero link gives an empty text.
    EXPECT_EQ(reader.Read(block, range), 86u);
    ASSERT_EQ(block.RangeTable().size(), 2u);
    EXPECT_EQ(block.RangeTable()[0].text, "");
    EXPECT_EQ(block.RangeTable()[1].text, "A");

    Cc3Block fresh;
    // A fresh block read from 44 bytes finds no count, so it stays linear with no values.
    EXPECT_EQ(reader.Read(fresh, bare), 44u);
    EXPECT_EQ(fresh.NofValues(), 0);
    EXPECT_EQ(fresh.Type(), ConversionType::Linear);
  }
}

TEST(Cc3Block, CodesMapOntoConversionTypesAndBack) {
  struct Case {
    uint16_t code;
    ConversionType type;
    const char* text;
  };
  const Case cases[] = {
      {0, ConversionType::Linear, "Linear"},
      {1, ConversionType::ValueToValueInterpolation, "Tabular Interpolation"},
      {2, ConversionType::ValueToValue, "Tabular"},
      {6, ConversionType::Polynomial, "Polynomial"},
      {7, ConversionType::Exponential, "Exponential"},
      {8, ConversionType::Logarithmic, "Logarithmic"},
      {9, ConversionType::Rational, "Rational"},
      {10, ConversionType::Algebraic, "Formula"},
      {11, ConversionType::ValueToText, "Text Table"},
      {12, ConversionType::ValueRangeToText, "Text Range Table"},
      {132, ConversionType::Date, "Date"},
      {133, ConversionType::Time, "Time"},
      {65535, ConversionType::NoConversion, "No Conversion"},
  };
  for (const auto& c : cases) {
    Cc3Block block;
    block.Type(c.type);
    // Code and type convert both ways, and Cc3CodeText names each code.
    EXPECT_EQ(block.Code(), c.code);
    EXPECT_EQ(block.Type(), c.type);
    EXPECT_EQ(mdf::detail::Cc3CodeText(c.code), c.text);
  }
  Cc3Block block;
  // A type with no version-3 code is stored as 65535 and so reads back as NoConversion.
  block.Type(ConversionType::ValueRangeToValue);  // no MDF 3 code
  EXPECT_EQ(block.Code(), 65535);
  EXPECT_EQ(block.Type(), ConversionType::NoConversion);
  // An unmapped code such as 3 also gives NoConversion, but the property row keeps the raw number
  // with "Unknown".
  block.Code(3);
  EXPECT_EQ(block.Type(), ConversionType::NoConversion);
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  const auto* row = mdf3test::Row(rows, "Conversion Type");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->value, "3");
  EXPECT_EQ(row->description, "Unknown");
  // Defaults of a block that was never read.
  EXPECT_EQ(block.Decimals(), 17);
  EXPECT_FALSE(block.IsDecimalUsed());
  EXPECT_TRUE(block.IsUnitValid());
}

TEST(Cc3Block, RangeTableTakesEntryZeroAsDefaultAndBoundsByChannelType) {
  Cc3Block block;
  // Entry 0, (0, 0), holds the default text; entries 1 and 2 cover [0, 10] and [10, 20].
  block.RangeTable() = {{0, 0, 0, "D"}, {0, 10, 0, "A"}, {10, 20, 0, "B"}};
  struct Case {
    mdf::ChannelDataType channel;
    double value;
    const char* expected;
  };
  // For an integer channel 10 falls in the first range and for a float in the second, so the upper
  // bound counts only for integers. A value outside every range gives the default, and so does a
  // string channel.
  const Case cases[] = {
      {mdf::ChannelDataType::UnsignedIntegerLe, 10, "A"},
      {mdf::ChannelDataType::FloatLe, 10, "B"},
      {mdf::ChannelDataType::SignedIntegerBe, 25, "D"},
      {mdf::ChannelDataType::StringAscii, 5, "D"},  // no entry matches other types
  };
  for (const auto& c : cases) {
    block.SetChannelDataType(static_cast<uint8_t>(c.channel));
    std::string text;
    EXPECT_TRUE(block.ConvertValueRangeToText(c.value, text));
    EXPECT_EQ(text, c.expected);
  }
  // With only the default entry any value gives it; with no entries the conversion fails.
  block.RangeTable().resize(1);
  std::string text;
  EXPECT_TRUE(block.ConvertValueRangeToText(1234, text));
  EXPECT_EQ(text, "D");
  block.RangeTable().clear();
  EXPECT_FALSE(block.ConvertValueRangeToText(1, text));
}

TEST(Cc3Block, WritesGoldenBytesOnceInBothByteOrders) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    Owner owner(endian);
    MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(endian)).bytes());

    Cc3Block linear;
    linear.Init(owner);
    linear.Type(ConversionType::Linear);
    linear.Unit("km/h");
    linear.StoredRange(true, -1.5, 2.5);
    linear.Parameter(0, 3.0);
    linear.Parameter(1, 0.5);
    EXPECT_EQ(linear.Write(buffer), 62u);
    // The block goes right after the 64 bytes of the identification block.
    EXPECT_EQ(linear.FilePosition(), 64);
    const auto expected =
        testutil::Block3("CC", {}, CcHead(endian, 0, "km/h").U16(2).F64(3.0).F64(0.5).bytes(), endian);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), 64), expected);
    // A second write returns the length without appending.
    EXPECT_EQ(linear.Write(buffer), 62u);  // already in the file
    EXPECT_EQ(buffer.bytes().size(), 64u + 62u);

    // Five table values make two pairs; every value is still written.
    Cc3Block table;
    table.Init(owner);
    table.Type(ConversionType::ValueToValue);
    for (uint16_t i = 0; i < 5; ++i) table.Parameter(i, 1.0 + i);
    const int64_t at = static_cast<int64_t>(buffer.bytes().size());
    EXPECT_EQ(table.Write(buffer), 86u);
    // The count is in pairs, 5 / 2 rounded down to 2, while the size is 46 + 5 × 8 = 86 because
    // every value is still written.
    EXPECT_EQ(table.NofValues(), 2);
    ByteWriter head(endian);
    // Range flag 0, zero limits, an empty unit, code 2 and count 2.
    head.U16(0).F64(0).F64(0).Text("", 20).U16(2).U16(2);
    for (int i = 0; i < 5; ++i) head.F64(1.0 + i);
    EXPECT_EQ(mdf3test::Tail(buffer.bytes(), at), testutil::Block3("CC", {}, head.bytes(), endian));

    Cc3Block plain;
    plain.Init(owner);
    // 44 bytes plus the count, with no parameters.
    EXPECT_EQ(plain.Write(buffer), 46u);
    EXPECT_EQ(plain.NofValues(), 0);

    // Texts go to TX blocks written before the conversion; an empty text
    // gets no block and link 0.
    Cc3Block range;
    range.Init(owner);
    range.Type(ConversionType::ValueRangeToText);
    // Entry 0's link 99 ends up 0 because its text is empty.
    range.RangeTable() = {{0, 0, 99, ""}, {1, 2, 0, "low"}};
    const auto tx_at = static_cast<int64_t>(buffer.bytes().size());
    EXPECT_EQ(range.Write(buffer), 86u);
    // The TX block for "low" takes 8 bytes (a 4-byte header, three letters and a zero), so the
    // conversion follows at tx_at + 8.
    EXPECT_EQ(range.FilePosition(), tx_at + 8);
    EXPECT_EQ(range.RangeTable()[0].link, 0u);
    EXPECT_EQ(range.RangeTable()[1].link, static_cast<uint32_t>(tx_at));

    Cc3Block back;
    back.Init(owner);
    // Reading back follows the stored link to the TX block for the text.
    mdf::detail::SetStreamPosition(buffer, range.FilePosition());
    EXPECT_EQ(back.Read(buffer), 86u);
    ASSERT_EQ(back.RangeTable().size(), 2u);
    EXPECT_EQ(back.RangeTable()[1].text, "low");
    EXPECT_EQ(back.RangeTable()[1].upper, 2.0);

    Cc3Block text;
    text.Init(owner);
    text.Type(ConversionType::ValueToText);
    text.TextTable() = {{7.0, "seven"}};
    text.Write(buffer);
    mdf::detail::SetStreamPosition(buffer, text.FilePosition());
    // One 40-byte entry makes 44 + 2 + 40 = 86.
    EXPECT_EQ(back.Read(buffer), 86u);
    std::string out;
    EXPECT_TRUE(back.ConvertValueToText(7.0, out));
    EXPECT_EQ(out, "seven");
  }
}

TEST(Cc3Block, RefusesCountsTheFileOrTheBlockSizeCannotHold) {
  Reader reader(Endian::Little);
  // 40000 parameters promised, 2 present.
  const int64_t at = reader.file.Add3("CC", {}, CcHead(Endian::Little, 0).U16(40000).F64(1).F64(2).bytes());
  Cc3Block block;
  EXPECT_ANY_THROW(reader.Read(block, at));

  MemoryStreamBuf buffer;
  Cc3Block huge;
  huge.Type(ConversionType::ValueToText);
  // The empty buffer shows the size is checked before anything is emitted.
  huge.TextTable().resize(2000);  // 46 + 40 x 2000 bytes: beyond a 16-bit size
  EXPECT_THROW(huge.Write(buffer), std::runtime_error);
  EXPECT_TRUE(buffer.bytes().empty());
}

TEST(Cc3Block, SharedRangeTextsCannotMultiplyReadsBeyondTheFile) {
  Reader reader(Endian::Little);
  const int64_t tx = reader.file.Add3("TX", {}, testutil::TextBytes("same", 5));
  ByteWriter data = CcHead(Endian::Little, 12);
  data.U16(2000);
  // All 2000 range entries link to the same TX block.
  for (int i = 0; i < 2000; ++i) data.F64(i).F64(i + 1).U32(static_cast<uint32_t>(tx));
  const int64_t at = reader.file.Add3("CC", {}, data.bytes());
  // One table whose entries all name one text block is a valid file.
  Cc3Block block;
  EXPECT_NO_THROW(reader.Read(block, at));
  EXPECT_EQ(block.RangeTable().back().text, "same");
  // The block read again and again within one tree read (its owners share
  // it through the read's cache; a reader that does not) ends at the file's
  // room for blocks.
  mdf::detail::TreeReadScope scope(*reader.buffer);
  EXPECT_THROW(
      for (int i = 0; i < 2000; ++i) {
        mdf::detail::SetStreamPosition(*reader.buffer, at);
        block.Read(*reader.buffer);
      },
      std::runtime_error);
}

// A table may hold no more entries than its own block has room for, however
// much of the file follows it.
TEST(Cc3Block, TableEntriesAreBoundedByTheBlockSize) {
  struct Case {
    const char* what;
    uint16_t code;
    size_t entry_size;
  };
  // Entry sizes: 8 + 8 + 4 bytes for a range entry and 8 + 32 for a value text entry.
  for (const Case c : {Case{"range to text", 12, 20}, Case{"value to text", 11, 40}}) {
    for (const uint16_t stated : {3, 4}) {
      Reader reader(Endian::Little);
      ByteWriter data = CcHead(Endian::Little, c.code);
      data.U16(stated);
      for (int i = 0; i < 4; ++i) {
        if (c.code == 12) {
          data.F64(i).F64(i + 1).U32(0);
        } else {
          data.F64(i).Text("v", 32);
        }
      }
      // The block's size covers 3 entries; the fourth lies after it.
      const int size = static_cast<int>(4 + 2 + 16 + 20 + 2 + 2 + 3 * c.entry_size);
      const int64_t at = reader.file.Append(testutil::Block3("CC", {}, data.bytes(), Endian::Little, size));
      Cc3Block block;
      const std::string failure = testutil::FailureText([&] { reader.Read(block, at); });
      // Stating 3 entries reads without failure; stating 4 fails, even though the fourth entry's
      // bytes follow in the file.
      EXPECT_EQ(failure == "(no failure)", stated == 3) << c.what << " " << stated << ": " << failure;
    }
  }
}

// Texts of a version-3 file are ISO 8859-1: conversion texts come out as
// UTF-8, as the file's text channels do.
TEST(Cc3Block, ConversionTextsAreDecodedFromLatin1) {
  // The same text in the two encodings.
  const std::string latin1 = "Gr\xFC\xDF" "e \xC4\xD6\xDC";
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xC3\x84\xC3\x96\xC3\x9C";
  Reader reader(Endian::Little);
  // One entry with its text inline in the table.
  const int64_t table =
      reader.file.Add3("CC", {}, CcHead(Endian::Little, 11).U16(1).F64(1.0).Text(latin1, 32).bytes());
  const int64_t tx = reader.file.Add3("TX", {}, testutil::TextBytes(latin1, latin1.size() + 1));
  // The range entry's text comes from a TX block, so both sources of text are checked.
  const int64_t range = reader.file.Add3(
      "CC", {},
      CcHead(Endian::Little, 12).U16(2).F64(0).F64(0).U32(0).F64(0).F64(10).U32(static_cast<uint32_t>(tx)).bytes());
  std::string text;
  Cc3Block value_block;
  reader.Read(value_block, table);
  EXPECT_TRUE(value_block.ConvertValueToText(1.0, text));
  // The inline text comes out as UTF-8.
  EXPECT_EQ(text, utf8);
  Cc3Block range_block;
  reader.Read(range_block, range);
  EXPECT_TRUE(range_block.ConvertValueRangeToText(5.0, text));
  EXPECT_EQ(text, utf8);
}

// What the writer puts into a version-3 file is ISO 8859-1 too, so that a
// written table reads back as it was given.
TEST(Cc3Block, ConversionTextsRoundTripThroughLatin1) {
  const std::string latin1 = "Gr\xFC\xDF" "e \xC4\xD6\xDC";
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xC3\x84\xC3\x96\xC3\x9C";
  Owner owner(Endian::Little);
  MemoryStreamBuf buffer(testutil::MdfFile(mdf3test::Mdf3Id(Endian::Little)).bytes());
  Cc3Block table;
  table.Init(owner);
  table.Type(ConversionType::ValueToText);
  // Given UTF-8 text, the file ends up holding the Latin-1 bytes and not the UTF-8 ones.
  table.TextTable() = {{1.0, utf8}};
  table.Write(buffer);
  Cc3Block range;
  range.Init(owner);
  range.Type(ConversionType::ValueRangeToText);
  // Entry 0 is the empty default.
  range.RangeTable() = {{0, 0, 0, ""}, {0, 10, 0, utf8}};
  range.Write(buffer);
  const std::string file(buffer.bytes().begin(), buffer.bytes().end());
  EXPECT_NE(file.find(latin1), std::string::npos);
  EXPECT_EQ(file.find(utf8), std::string::npos);

  std::string text;
  Cc3Block back;
  back.Init(owner);
  mdf::detail::SetStreamPosition(buffer, table.FilePosition());
  back.Read(buffer);
  EXPECT_TRUE(back.ConvertValueToText(1.0, text));
  EXPECT_EQ(text, utf8);
  Cc3Block back_range;
  back_range.Init(owner);
  mdf::detail::SetStreamPosition(buffer, range.FilePosition());
  back_range.Read(buffer);
  EXPECT_TRUE(back_range.ConvertValueRangeToText(5.0, text));
  EXPECT_EQ(text, utf8);
}

// Text blocks that overlap (a "TX" header every 4 bytes, each block 64 KiB
// long) give every entry of a table a text of its own far larger than the
// file: the texts count against the read's byte budget.
TEST(Cc3Block, RangeTextsCountAgainstTheReadsBytes) {
  for (const int entries : {10, 1500}) {
    Reader reader(Endian::Little);
    ByteWriter overlapping;
    // Each 4-byte step holds "TX" and a size of 0xFFFF, so each entry's text block starts 4 bytes
    // after the previous one and runs 64 KiB. Enough steps are written that the last entry's block
    // ends inside the file.
    for (int i = 0; i < (0xFFFF + 4 * entries) / 4 + 1; ++i) overlapping.Text("TX", 2).U16(0xFFFF);
    const int64_t texts = reader.file.Append(overlapping.bytes());
    ByteWriter data = CcHead(Endian::Little, 12);
    data.U16(static_cast<uint16_t>(entries));
    // Entry i links to offset texts + 4i.
    for (int i = 0; i < entries; ++i) data.F64(i).F64(i + 1).U32(static_cast<uint32_t>(texts + 4 * i));
    const int64_t at = reader.file.Add3("CC", {}, data.bytes());
    Cc3Block block;
    // Ten texts of about 64 KiB each pass, but 1500 of them, about 98 MB, exceed the budget.
    EXPECT_EQ(testutil::FailureText([&] { reader.Read(block, at); }),
              entries == 10 ? "(no failure)" : "The read loads more bytes than the file can hold.")
        << entries;
  }
}
