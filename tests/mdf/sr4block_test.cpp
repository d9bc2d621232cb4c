/*
 * Tests the version-4 SR block: where a mean, minimum or maximum record sits in reduction data of
 * either layout (RD with whole records, or RV values followed by RI invalidation bytes), reading
 * fields and display rows, and loading reduction data from RD, DZ, DL or LD arrangements laid end
 * to end. It checks the limits on that load and on the block tree (a repeated block, the read's
 * byte budget, nesting depth, block count) and decodes values through a Cg4Block and its channel.
 * Lookups that cannot be served leave the caller's values alone, and ReductionData stays empty
 * until ReadReductionData is called.
 */
#include "mdf4/sr4block.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dl4block.h"
#include "textconv.h"
#include "treereadscope.h"

using mdf::PropertyItem;
using mdf::PropertyItemList;
using mdf::PropertyKind;
using mdf::ReductionValue;
using mdf::detail::CopyReductionRecord;
using mdf::detail::ReductionLayout;
using mdf::detail::Sr4Block;
using testutil::MdfFile;
using testutil::MemoryStreamBuf;

namespace {

// Bytes 0, 1, 2 and so on, wrapping at 256, so every byte shows its own offset.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

// The data part of an SR block.
std::vector<uint8_t> SrData(uint64_t cycles, double interval, uint8_t sync_type, uint8_t flags) {
  // The fields in order: 8-byte cycle count, 8-byte interval, sync type, flags and six zero bytes,
  // 24 bytes in all.
  testutil::ByteWriter writer;
  writer.U64(cycles).F64(interval).U8(sync_type).U8(flags).Zeros(6);
  return writer.bytes();
}

// Flattens each row into one text line with its kind as a number, so comparing two renders checks
// every field and a mismatch prints as readable text.
std::string Render(const PropertyItemList& rows) {
  std::ostringstream out;
  for (const auto& row : rows) {
    out << static_cast<int>(row.kind) << '|' << row.label << '|' << row.value << '|' << row.description << '\n';
  }
  return out.str();
}

// ---- record layout ---------------------------------------------------------

TEST(Sr4Block, RecordLayouts) {
  // A group of 4 data bytes and 1 invalidation byte, 2 reduction samples:
  // 30 bytes of reduction data holding 0, 1, 2, ...
  const std::vector<uint8_t> data = Counting(30);
  // A case's record is the expected copy; when it is empty, CopyReductionRecord must return false
  // and leave the output as it was filled.
  struct Case {
    const char* name;
    bool whole_records;
    uint64_t sample;
    uint64_t kind;
    std::vector<uint8_t> record;  // empty: outside the data
  };
  // Worked offsets: with whole records each record is 4 + 1 = 5 bytes and record index 3 * sample
  // + kind starts at index times 5, so sample 1's min is index 4, bytes 20 to 24. In the RV/RI
  // layout the 2 * 3 * 4 = 24 value bytes come first at index times 4 and the invalidation byte
  // sits at 24 + index, so sample 1's mean is bytes 12 to 15 plus byte 27.
  const Case cases[] = {
      {"RD mean of sample 1", true, 1, 0, {15, 16, 17, 18, 19}},
      {"RD min of sample 1", true, 1, 1, {20, 21, 22, 23, 24}},
      {"RD max of sample 1", true, 1, 2, {25, 26, 27, 28, 29}},
      {"RD mean of sample 0", true, 0, 0, {0, 1, 2, 3, 4}},
      {"RD sample 2 lies beyond the data", true, 2, 0, {}},
      {"RV/RI mean of sample 1", false, 1, 0, {12, 13, 14, 15, 27}},
      {"RV/RI min of sample 1", false, 1, 1, {16, 17, 18, 19, 28}},
      {"RV/RI max of sample 1", false, 1, 2, {20, 21, 22, 23, 29}},
      {"RV/RI mean of sample 0", false, 0, 0, {0, 1, 2, 3, 24}},
      {"RV/RI sample 2 lies beyond the data", false, 2, 0, {}},
      {"an offset that overflows", true, std::numeric_limits<uint64_t>::max() / 3, 2, {}},
      {"an offset that overflows (RV/RI)", false, std::numeric_limits<uint64_t>::max() / 4, 1, {}},
  };
  // The last two cases pick samples whose offset times the record size wraps past 2^64; the copy
  // must refuse them rather than read at the wrapped position.
  for (const auto& c : cases) {
    ReductionLayout layout;
    layout.data_bytes = 4;
    layout.invalid_bytes = 1;
    layout.nof_samples = 2;
    layout.whole_records = c.whole_records;
    // The output is prefilled with 0xEE so that any write made by a refused copy shows.
    std::vector<uint8_t> record(5, 0xEE);
    const bool inside = CopyReductionRecord(data, layout, c.sample, c.kind, record);
    EXPECT_EQ(inside, !c.record.empty()) << c.name;
    EXPECT_EQ(record, c.record.empty() ? std::vector<uint8_t>(5, 0xEE) : c.record) << c.name;
  }
}

TEST(Sr4Block, RecordPartlyBeyondTheDataIsNotCopied) {
  // With 29 bytes, sample 1's max record (bytes 25 to 29) lacks its last byte; in the RV/RI layout
  // its invalidation byte would be byte 24 + 5 = 29, which is missing too.
  ReductionLayout layout;
  layout.data_bytes = 4;
  layout.invalid_bytes = 1;
  layout.nof_samples = 2;
  std::vector<uint8_t> record(5, 0xEE);
  // The last record ends one byte after the loaded data.
  EXPECT_FALSE(CopyReductionRecord(Counting(29), layout, 1, 2, record));
  // The invalidation byte of the last record is missing.
  layout.whole_records = false;
  EXPECT_FALSE(CopyReductionRecord(Counting(29), layout, 1, 2, record));
  // Neither refused copy wrote to the output.
  EXPECT_EQ(record, std::vector<uint8_t>(5, 0xEE));
}

// ---- reading and display -----------------------------------------------------

TEST(Sr4Block, ReadsFieldsAndChildren) {
  MdfFile file;
  const int64_t rd = file.Add4("##RD", {}, Counting(30));
  const int64_t next = file.Add4("##SR", {0, 0}, SrData(0, 0, 0, 0));
  // The top SR links to a next SR and to the RD block that holds the data.
  const int64_t at = file.Add4("##SR", {next, rd}, SrData(2, 0.5, 1, 1));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  Sr4Block sr;
  // Read counts only this block: a 24-byte header, two 8-byte links and the 24-byte data part; the
  // next SR is not among its data blocks.
  EXPECT_EQ(sr.Read(buffer), 24 + 16 + 24u);
  EXPECT_EQ(sr.NofSamples(), 2u);
  EXPECT_EQ(sr.Interval(), 0.5);
  EXPECT_EQ(sr.SyncType(), mdf::ChannelSyncType::Time);
  EXPECT_EQ(sr.Flags(), 1);
  EXPECT_EQ(sr.BlockType(), "SR");
  EXPECT_EQ(sr.Index(), at);
  ASSERT_EQ(sr.DataBlockList().size(), 1u);
  EXPECT_EQ(sr.DataBlockList()[0]->BlockType(), "RD");
  EXPECT_TRUE(sr.ReductionData().empty());  // loaded only on demand
  // Without Init the block has no channel group.
  EXPECT_EQ(sr.ChannelGroup(), nullptr);
}

TEST(Sr4Block, ShortBlockFailsTheRead) {
  MdfFile file;
  // Length covers the header and links but not the 24-byte data part.
  testutil::ByteWriter block;
  // The declared length of 24 + 16 + 8 stops eight bytes into the data part, so Read fails; rfind
  // at position 0 checks only that the message begins with the expected text.
  block.Bytes(testutil::Block4("##SR", {0, 0}, SrData(2, 1, 1, 0), 24 + 16 + 8));
  const int64_t at = file.Append(block.bytes(), 8);
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  Sr4Block sr;
  EXPECT_EQ(testutil::FailureText([&] { sr.Read(buffer); }).rfind("Invalid number of bytes read", 0), 0u);
}

TEST(Sr4Block, DisplayRows) {
  struct Case {
    uint8_t sync_type;
    uint8_t flags;
    const char* sync_text;
    const char* flags_text;
  };
  // Sync types 1 to 4 have names, 0 shows no text and anything above shows Unknown; flag bit 0
  // reads Invalid while the value 2 shows nothing.
  const Case cases[] = {{0, 0, "", ""},          {1, 1, "Timer", "Invalid"}, {2, 2, "Angle", ""},
                        {3, 0, "Distance", ""}, {4, 0, "Index", ""},        {5, 0, "Unknown", ""}};
  for (const auto& c : cases) {
    MdfFile file;
    const int64_t rd = file.Add4("##RD", {}, Counting(8));
    const int64_t at = file.Add4("##SR", {0, rd}, SrData(1234567, 0.1, c.sync_type, c.flags));
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    Sr4Block sr;
    sr.Read(buffer);

    PropertyItemList expected;
    // The qualified call yields only the rows every block lists, which the SR's own rows must
    // follow unchanged.
    sr.MdfBlock::ListProperties(expected);
    // The interval is listed under the label Length, and the data link row carries the RD block's
    // offset.
    const PropertyItemList own = {{"Links", "", "", PropertyKind::Heading},
                                  {"Next SR", mdf::HexText(0), "Link to next sample reduction", PropertyKind::Link},
                                  {"Data", mdf::HexText(rd), "Link to data", PropertyKind::Link},
                                  {"", "", "", PropertyKind::Blank},
                                  {"Information", "", "", PropertyKind::Heading},
                                  {"Samples", "1234567"},
                                  {"Length", "0.1"},
                                  {"Sync Type", c.sync_text},
                                  {"Flags", c.flags_text}};
    expected.insert(expected.end(), own.begin(), own.end());
    PropertyItemList rows;
    sr.ListProperties(rows);
    EXPECT_EQ(Render(rows), Render(expected)) << int{c.sync_type};
  }
}

// ---- loading the reduction data -----------------------------------------------

struct Loaded {
  // A built file together with the offset of the SR block whose data it loads.
  MdfFile file;
  int64_t sr = 0;
};

// The 30 bytes 0..29 behind an SR block in several block arrangements.
std::vector<std::pair<const char*, std::function<Loaded()>>> Arrangements() {
  const std::vector<uint8_t> bytes = Counting(30);
  // Splitting after 24 bytes serves both as two RD halves and as 24 value bytes in RV with 6
  // invalidation bytes in RI.
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 24);
  const std::vector<uint8_t> tail(bytes.begin() + 24, bytes.end());
  return {
      {"RD", [=] {
         Loaded l;
         const int64_t rd = l.file.Add4("##RD", {}, bytes);
         l.sr = l.file.Add4("##SR", {0, rd}, SrData(2, 1, 1, 0));
         return l;
       }},
      {"DZ of RD", [=] {
         Loaded l;
         // DzOf wraps the same 30 bytes in a DZ block declared to hold RD data.
         const int64_t dz = l.file.Add4("##DZ", {}, testutil::DzOf(bytes, 0, "RD"));
         l.sr = l.file.Add4("##SR", {0, dz}, SrData(2, 1, 1, 0));
         return l;
       }},
      {"DL of two RD", [=] {
         Loaded l;
         const int64_t rd1 = l.file.Add4("##RD", {}, head);
         const int64_t rd2 = l.file.Add4("##RD", {}, tail);
         // The DL lists both RD blocks with their start offsets in the joined data, 0 and 24.
         const int64_t dl = l.file.Add4("##DL", {0, rd1, rd2}, testutil::DlData(2, {0, 24}));
         l.sr = l.file.Add4("##SR", {0, dl}, SrData(2, 1, 1, 0));
         return l;
       }},
      {"LD of RV and RI", [=] {
         Loaded l;
         const int64_t rv = l.file.Add4("##RV", {}, head);
         const int64_t ri = l.file.Add4("##RI", {}, tail);
         testutil::ByteWriter ld;
         ld.U32(0).U32(2).U64(0).U64(2);
         // The LD list links the RV and RI blocks; the loaded data must hold the RV bytes followed
         // by the RI bytes.
         const int64_t list = l.file.Add4("##LD", {0, rv, ri}, ld.bytes());
         l.sr = l.file.Add4("##SR", {0, list}, SrData(2, 1, 1, 0));
         return l;
       }},
  };
}

TEST(Sr4Block, ReadReductionDataLaysBlocksEndToEnd) {
  // Every arrangement must load as the same 30 bytes in order.
  for (const auto& [name, arrange] : Arrangements()) {
    Loaded l = arrange();
    MemoryStreamBuf buffer(l.file.bytes());
    mdf::detail::SetStreamPosition(buffer, l.sr);
    Sr4Block sr;
    sr.Read(buffer);
    sr.ReadReductionData(buffer);
    EXPECT_EQ(sr.ReductionData(), Counting(30)) << name;
    // ContainsRdBlock is true for the three RD-based arrangements and false for the RV/RI list.
    EXPECT_EQ(sr.ContainsRdBlock(), std::string(name).find("RD") != std::string::npos) << name;
    sr.ReadReductionData(buffer);  // loads afresh rather than appending
    EXPECT_EQ(sr.ReductionData().size(), 30u) << name;
    sr.ClearData();
    EXPECT_TRUE(sr.ReductionData().empty()) << name;
  }
}

TEST(Sr4Block, ReductionDataInDzBlocksAtEveryChunkEdge) {
  // Payload sizes around the compression chunk edges, each with a column setting of 0 and of 6,
  // must come out byte for byte and without failure.
  for (const size_t size : testutil::ChunkEdgePayloadSizes()) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{3});
    for (const uint32_t columns : {0u, 6u}) {
      MdfFile file;
      const int64_t dz = file.Add4("##DZ", {}, testutil::DzStoredOf(bytes, columns, "RD"));
      const int64_t at = file.Add4("##SR", {0, dz}, SrData(2, 1, 1, 0));
      MemoryStreamBuf buffer(file.bytes());
      mdf::detail::SetStreamPosition(buffer, at);
      Sr4Block sr;
      sr.Read(buffer);
      EXPECT_EQ(testutil::FailureText([&] { sr.ReadReductionData(buffer); }), "(no failure)")
          << size << "/" << columns;
      EXPECT_EQ(sr.ReductionData(), bytes) << size << "/" << columns;
    }
  }
}

// Each data block is bounded by the file, but one block listed many times
// would let a small list size the buffer far beyond it.
TEST(Sr4Block, ADataBlockListedTwiceIsRefused) {
  MdfFile file;
  const int64_t rd = file.Add4("##RD", {}, Counting(30));
  // The list links one RD block twice, at offsets 0 and 30; the load is refused before anything is
  // kept.
  const int64_t dl = file.Add4("##DL", {0, rd, rd}, testutil::DlData(2, {0, 30}));
  const int64_t at = file.Add4("##SR", {0, dl}, SrData(2, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  Sr4Block sr;
  sr.Read(buffer);
  EXPECT_EQ(testutil::FailureText([&] { sr.ReadReductionData(buffer); }),
            "The reduction data lists one data block twice.");
  EXPECT_TRUE(sr.ReductionData().empty());
}

// The reduction data count against the byte budget of the read that loads
// them, with the other data it loads.
TEST(Sr4Block, ReductionDataCountAgainstTheReadsBytes) {
  MdfFile file;
  const int64_t rd = file.Add4("##RD", {}, Counting(30));
  const int64_t at = file.Add4("##SR", {0, rd}, SrData(2, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  // Starting at budget - 30 leaves room for exactly the 30 reduction bytes; starting at budget -
  // 29 is one byte short.
  const uint64_t budget = file.bytes().size() * 1032;
  for (const uint64_t loaded_before : {budget - 30, budget - 29}) {
    mdf::detail::SetStreamPosition(buffer, at);
    Sr4Block sr;
    sr.Read(buffer);
    // The scope keeps one byte count for the read on this buffer; CountBytes adds bytes as if
    // other data had already been loaded in it.
    mdf::detail::TreeReadScope read(buffer);
    read.CountBytes(loaded_before);
    const bool fits = loaded_before + 30 <= budget;
    EXPECT_EQ(testutil::FailureText([&] { sr.ReadReductionData(buffer); }),
              fits ? "(no failure)" : "The read loads more bytes than the file can hold.")
        << loaded_before;
    // A refused load keeps nothing.
    EXPECT_EQ(sr.ReductionData().size(), fits ? 30u : 0u) << loaded_before;
  }
}

TEST(Sr4Block, NothingToLoadLeavesTheDataEmpty) {
  MdfFile file;
  const int64_t empty_rd = file.Add4("##RD", {}, {});
  // One SR has no data link and the other links an RD block with no payload; both must load
  // nothing without failing.
  const int64_t without_data = file.Add4("##SR", {0, 0}, SrData(2, 1, 1, 0));
  const int64_t with_empty = file.Add4("##SR", {0, empty_rd}, SrData(2, 1, 1, 0));
  for (const int64_t at : {without_data, with_empty}) {
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    Sr4Block sr;
    sr.Read(buffer);
    sr.ReadReductionData(buffer);
    EXPECT_TRUE(sr.ReductionData().empty());
  }
}

TEST(Sr4Block, ChainInADataListBecomesSampleReductions) {
  MdfFile file;
  const int64_t sr2 = file.Add4("##SR", {0, 0}, SrData(7, 1, 1, 0));
  const int64_t sr1 = file.Add4("##SR", {sr2, 0}, SrData(3, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::Dl4Block owner;
  // The list owner links only the first SR; reading its children follows that SR's next link, so
  // both blocks appear in chain order.
  owner.Links() = {sr1};
  owner.ReadChildBlocks(buffer, 0);
  ASSERT_EQ(owner.DataBlockList().size(), 2u);
  const auto* first = dynamic_cast<const Sr4Block*>(owner.DataBlockList()[0].get());
  const auto* second = dynamic_cast<const Sr4Block*>(owner.DataBlockList()[1].get());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->NofSamples(), 3u);
  EXPECT_EQ(second->NofSamples(), 7u);
}

TEST(Sr4Block, ChainBackToItselfEndsWithAnError) {
  MdfFile file;
  const int64_t sr = file.Add4("##SR", {0, 0}, SrData(1, 1, 1, 0));
  // The SR's next link, link 0, points back at the SR itself.
  file.SetLink4(sr, 0, sr);
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::Dl4Block owner;
  owner.Links() = {sr};
  // Any error will do, as long as the read ends instead of following the loop.
  EXPECT_NE(testutil::FailureText([&] { owner.ReadChildBlocks(buffer, 0); }), "(no failure)");
}

// ---- values -------------------------------------------------------------------

// A group of 4 data bytes and 1 invalidation byte with one 32-bit unsigned
// channel whose invalidation bit is bit 0.
struct Group {
  // 4 data bytes and 1 invalidation byte make the 5-byte record the reduction lookups step by.
  Group() {
    cg.NofDataBytes(4);
    cg.NofInvalidBytes(1);
    channel = cg.CreateChannel();
    channel->DataType(mdf::ChannelDataType::UnsignedIntegerLe);
    channel->BitCount(32);
    channel->Flags(mdf::CnFlag::InvalidValid);
    channel->InvalidBitPosition(0);
  }
  mdf::detail::Cg4Block cg;
  mdf::detail::Cn4Block* channel = nullptr;
};

// The little-endian bytes of a 32-bit value.
std::vector<uint8_t> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Two reduction samples: sample n has mean 100n + 10, min 100n + 1 and
// max 100n + 20; only the minimum of sample 1 is marked invalid.
std::vector<uint8_t> ReductionBytes(bool whole_records) {
  // Whole records put each value's flag byte right after its 4 bytes; otherwise all six flags
  // follow the 24 value bytes, matching the RD and RV/RI layouts.
  std::vector<uint8_t> values;
  std::vector<uint8_t> invalid;
  for (uint32_t n = 0; n < 2; ++n) {
    for (const uint32_t value : {100 * n + 10, 100 * n + 1, 100 * n + 20}) {
      const std::vector<uint8_t> bytes = Le32(value);
      // Only the min of sample 1 (101) gets a flag, and bit 0 is the channel's invalidation bit.
      const uint8_t flag = (n == 1 && value == 101) ? 1 : 0;
      values.insert(values.end(), bytes.begin(), bytes.end());
      if (whole_records) {
        values.push_back(flag);
      } else {
        invalid.push_back(flag);
      }
    }
  }
  values.insert(values.end(), invalid.begin(), invalid.end());
  return values;
}

TEST(Sr4Block, MeanMinMaxInBothLayouts) {
  for (const bool whole_records : {true, false}) {
    Group group;
    MdfFile file;
    const int64_t data = file.Add4(whole_records ? "##RD" : "##RV", {}, ReductionBytes(whole_records));
    const int64_t at = file.Add4("##SR", {0, data}, SrData(2, 1, 1, 0));
    MemoryStreamBuf buffer(file.bytes());
    Sr4Block sr;
    sr.Init(group.cg);
    mdf::detail::SetStreamPosition(buffer, at);
    sr.Read(buffer);
    sr.ReadReductionData(buffer);
    EXPECT_EQ(sr.ChannelGroup(), &group.cg);

    ReductionValue<uint64_t> value;
    // Sample 1 reads 110, 101 and 120 in both layouts, with only the min marked invalid by its
    // flag.
    sr.GetReductionValue(*group.channel, 1, 0, value);
    EXPECT_EQ(value.mean, 110u) << whole_records;
    EXPECT_EQ(value.min, 101u) << whole_records;
    EXPECT_EQ(value.max, 120u) << whole_records;
    EXPECT_TRUE(value.mean_valid) << whole_records;
    EXPECT_FALSE(value.min_valid) << whole_records;
    EXPECT_TRUE(value.max_valid) << whole_records;

    ReductionValue<double> real;
    sr.GetReductionValue(*group.channel, 0, 0, real);
    EXPECT_EQ(real.mean, 10.0);
    EXPECT_EQ(real.min, 1.0);
    EXPECT_EQ(real.max, 20.0);
    EXPECT_TRUE(real.min_valid && real.mean_valid && real.max_valid);

    // Sample 2 lies past the data: the values stay as given and every valid flag is cleared.
    ReductionValue<int64_t> beyond{-1, -2, -3, true, true, true};
    sr.GetReductionValue(*group.channel, 2, 0, beyond);
    EXPECT_EQ(beyond.mean, -1);
    EXPECT_EQ(beyond.min, -2);
    EXPECT_EQ(beyond.max, -3);
    EXPECT_FALSE(beyond.mean_valid || beyond.min_valid || beyond.max_valid);

    ReductionValue<std::string> text;
    sr.GetReductionText(*group.channel, 1, 0, text);
    EXPECT_EQ(text.mean, "110");
    EXPECT_EQ(text.max, "120");
    EXPECT_FALSE(text.min_valid);
    ReductionValue<std::string> scaled;
    sr.GetScaledReductionText(*group.channel, 1, 0, scaled);  // no conversion: the raw text
    EXPECT_EQ(scaled.mean, "110");
    EXPECT_TRUE(scaled.mean_valid);
  }
}

TEST(Sr4Block, RvRecordsWithoutTheirInvalidationBytesAreInvalid) {
  // Only the value bytes were loaded: no record's invalidation byte lies in
  // the data, so nothing may be decoded from what the buffer held before.
  Group group;
  // Keeping 24 bytes drops exactly the six invalidation bytes that follow the values.
  std::vector<uint8_t> values = ReductionBytes(false);
  values.resize(24);
  MdfFile file;
  const int64_t rv = file.Add4("##RV", {}, values);
  const int64_t at = file.Add4("##SR", {0, rv}, SrData(2, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  Sr4Block sr;
  sr.Init(group.cg);
  mdf::detail::SetStreamPosition(buffer, at);
  sr.Read(buffer);
  sr.ReadReductionData(buffer);
  // The values stay 7, 8 and 9 and every valid flag is cleared.
  ReductionValue<uint64_t> value{7, 8, 9, true, true, true};
  sr.GetReductionValue(*group.channel, 0, 0, value);
  EXPECT_EQ(value.mean, 7u);
  EXPECT_EQ(value.max, 9u);
  EXPECT_FALSE(value.mean_valid || value.min_valid || value.max_valid);

  // A group whose record is larger than all the loaded data.
  group.cg.NofDataBytes(0xFFFFFFFF);
  group.cg.NofInvalidBytes(0xFFFFFFFF);
  for (const uint64_t sample : {uint64_t{0}, ~uint64_t{0}}) {
    ReductionValue<uint64_t> huge{7, 8, 9, true, true, true};
    sr.GetReductionValue(*group.channel, sample, 0, huge);
    EXPECT_EQ(huge.min, 8u);
    EXPECT_FALSE(huge.mean_valid || huge.min_valid || huge.max_valid);
  }
}

// Compares all six fields, so a lookup that should do nothing must also leave the valid flags as
// they were.
void ExpectSame(const ReductionValue<double>& value, const ReductionValue<double>& before) {
  EXPECT_EQ(value.mean, before.mean);
  EXPECT_EQ(value.min, before.min);
  EXPECT_EQ(value.max, before.max);
  EXPECT_EQ(value.mean_valid, before.mean_valid);
  EXPECT_EQ(value.min_valid, before.min_valid);
  EXPECT_EQ(value.max_valid, before.max_valid);
}

TEST(Sr4Block, NoDataOrNoGroupChangesNothing) {
  Group group;
  MdfFile file;
  const int64_t rd = file.Add4("##RD", {}, ReductionBytes(true));
  const int64_t at = file.Add4("##SR", {0, rd}, SrData(2, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  // The mixed valid flags show whether a lookup changed them in either direction.
  const ReductionValue<double> before{1.5, 2.5, 3.5, true, false, true};

  // Read alone loads no reduction data, so the lookup has nothing to decode.
  Sr4Block unloaded;
  unloaded.Init(group.cg);
  mdf::detail::SetStreamPosition(buffer, at);
  unloaded.Read(buffer);
  ReductionValue<double> value = before;
  unloaded.GetReductionValue(*group.channel, 0, 0, value);
  ExpectSame(value, before);

  // Without Init there is no channel group to size the records, so even loaded data is not
  // decoded.
  Sr4Block orphan;
  mdf::detail::SetStreamPosition(buffer, at);
  orphan.Read(buffer);
  orphan.ReadReductionData(buffer);
  ASSERT_FALSE(orphan.ReductionData().empty());
  orphan.GetReductionValue(*group.channel, 0, 0, value);
  ExpectSame(value, before);
}

// The defaults of the interface serve the version-3 block.
class MinimalReduction : public mdf::ISampleReduction {
 public:
  // Only the members the interface requires are given; SyncType and Flags come from the interface
  // defaults, whose setters keep nothing and whose getters return Time and 0.
  int64_t Index() const override { return 0; }
  std::string BlockType() const override { return "SR"; }
  void NofSamples(uint64_t) override {}
  uint64_t NofSamples() const override { return 0; }
  void Interval(double) override {}
  double Interval() const override { return 0; }
  mdf::IChannelGroup* ChannelGroup() const override { return nullptr; }
  void ClearData() override {}
  void GetReductionValue(const mdf::IChannel&, uint64_t, uint64_t, ReductionValue<uint64_t>&) const override {}
  void GetReductionValue(const mdf::IChannel&, uint64_t, uint64_t, ReductionValue<int64_t>&) const override {}
  void GetReductionValue(const mdf::IChannel&, uint64_t, uint64_t, ReductionValue<double>&) const override {}
};

TEST(Sr4Block, InterfaceDefaults) {
  MinimalReduction reduction;
  reduction.SyncType(mdf::ChannelSyncType::Angle);
  reduction.Flags(1);
  EXPECT_EQ(reduction.SyncType(), mdf::ChannelSyncType::Time);
  EXPECT_EQ(reduction.Flags(), 0);
}

}  // namespace

// An SR block's data link may lead to a further SR chain, and each level is
// read by recursion: a nesting no real file has ends the read with an error
// instead of exhausting the stack.
TEST(Sr4Block, DeepNestingEndsTheReadWithAnError) {
  MdfFile file;
  int64_t top = 0;
  // Each new SR's data link points at the one built before it, so the last one built is the top of
  // 100000 levels.
  for (int level = 0; level < 100000; ++level) top = file.Add4("##SR", {0, top}, SrData(1, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, top);
  Sr4Block sr;
  EXPECT_EQ(testutil::FailureText([&] { sr.Read(buffer); }), "The block tree is nested too deep.");
}

// Sample reductions whose data links share one nested chain multiply the
// reads with each level; the tree may not read more blocks than the file
// could hold.
TEST(Sr4Block, SharedNestedChainsCannotMultiplyWithoutBound) {
  MdfFile file;
  int64_t below = 0;
  for (int level = 0; level < 12; ++level) {
    std::vector<int64_t> chain;
    // Each level is a chain of 8 SR blocks whose data links all point at the first block of the
    // level below.
    for (int i = 0; i < 8; ++i) chain.push_back(file.Add4("##SR", {0, below}, SrData(1, 1, 1, 0)));
    // Next links join the 8 blocks of a level into one chain.
    for (size_t i = 0; i + 1 < chain.size(); ++i) file.SetLink4(chain[i], 0, chain[i + 1]);
    below = chain[0];
  }
  // Reading from the top would visit 8^12 blocks if each shared chain were read again for every
  // link to it.
  const int64_t top = file.Add4("##SR", {0, below}, SrData(1, 1, 1, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, top);
  Sr4Block sr;
  EXPECT_EQ(testutil::FailureText([&] { sr.Read(buffer); }),
            "The block tree reads more blocks than the file holds.");
}
