/*
 * Tests the version-4 channel array block. It checks the counts derived from the dimension sizes,
 * and the link and value lists whose lengths follow the type, storage and flag fields. It checks
 * that reads reject oversized or cyclic input, that links resolve through a header ancestor's
 * Find, and how the block is written. CaData lays out the fixed fields, then the sizes, axis
 * values and cycle counts, and the builder places each block in an in-memory file whose offsets
 * serve as block indexes. ReadCa seeks to an index and reads, optionally after Init to a parent,
 * and FakeHeader gives that parent a Find that searches the blocks it owns before its own.
 */
#include "mdf4/ca4block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf4/cc4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "visitedguard.h"

using mdf::ArrayStorage;
using mdf::ArrayType;
using mdf::detail::Ca4Block;
using testutil::ByteWriter;
using testutil::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

namespace {

// Body fields of a CA block; the dimension count that is written comes from the number of sizes
// and is not stored separately.
struct CaFields {
  uint8_t type = 0;
  uint8_t storage = 0;
  uint32_t flags = 0;
  int32_t byte_offset_base = 0;
  uint32_t invalid_base = 0;
  std::vector<uint64_t> sizes;
  std::vector<double> axis_values;
  std::vector<uint64_t> cycle_counts;
};

Bytes CaData(const CaFields& f) {
  ByteWriter data;
  // The 16-bit dimension count is sizes.size(), so sizes {3, 4} write 2.
  data.U8(f.type).U8(f.storage).U16(static_cast<uint16_t>(f.sizes.size())).U32(f.flags);
  data.I32(f.byte_offset_base).U32(f.invalid_base);
  for (const uint64_t size : f.sizes) data.U64(size);
  for (const double value : f.axis_values) data.F64(value);
  for (const uint64_t cycles : f.cycle_counts) data.U64(cycles);
  return data.bytes();
}

Bytes CnData() { return Bytes(72, 0); }

// Returns the first row with exactly this label, trailing spaces included, or null if none
// matches.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

// The header ancestor through whose Find the references resolve.
class FakeHeader : public mdf::detail::MdfBlock {
 public:
  FakeHeader() { block_id_ = "##HD"; }
  uint64_t Read(std::streambuf&) override { return 0; }
  // Searches each owned block's subtree before the base lookup, so a CA initialised under this
  // header finds the CG, CN and CC blocks by their file positions.
  MdfBlock* Find(int64_t index) const override {
    for (const auto& block : blocks) {
      if (MdfBlock* found = block->Find(index); found != nullptr) return found;
    }
    return MdfBlock::Find(index);
  }
  std::vector<std::unique_ptr<MdfBlock>> blocks;
};

// Init comes first so the block has its parent, and through it the header's Find, when its links
// are resolved.
std::unique_ptr<Ca4Block> ReadCa(MemoryStreamBuf& buffer, int64_t at, mdf::detail::MdfBlock* parent = nullptr) {
  auto block = std::make_unique<Ca4Block>();
  if (parent != nullptr) block->Init(*parent);
  mdf::detail::SetStreamPosition(buffer, at);
  block->Read(buffer);
  return block;
}

}  // namespace

TEST(Ca4Block, CountsAndTexts) {
  Ca4Block block;
  // With no sizes at all the value count is 1.
  EXPECT_EQ(block.ArrayValueCount(), 1u);
  block.DimensionSizes({3, 0, 4});
  // A size of 0 is left out of the product, so {3, 0, 4} gives 3 × 4 = 12, while DimensionSize
  // still reports 0; an index past the sizes, like 7, also gives 0.
  EXPECT_EQ(block.ArrayValueCount(), 12u);
  EXPECT_EQ(block.Dimensions(), 3);
  EXPECT_EQ(block.DimensionSize(1), 0u);
  EXPECT_EQ(block.DimensionSize(7), 0u);
  block.DimensionSizes({3, 4});
  // Axis values take one per element of each dimension: 3 + 4 = 7.
  EXPECT_EQ(block.NofAxisValues(), 7u);
  EXPECT_EQ(block.DimensionText(), "N[3][4]");
  block.DimensionSizes({1, 2, 3, 4, 5});
  EXPECT_EQ(block.Dimensions(), 5);
  block.DimensionSizes({1ULL << 40, 1ULL << 40});
  // Each size is 2^40, so the product 2^80 overflows 64 bits and the count clamps at the maximum.
  EXPECT_EQ(block.ArrayValueCount(), std::numeric_limits<uint64_t>::max());  // saturates, never wraps

  EXPECT_EQ(mdf::ArrayTypeToText(ArrayType::LookUp), "Look-Up");
  EXPECT_EQ(mdf::ArrayTypeToText(static_cast<ArrayType>(9)), "Unknown");
  EXPECT_EQ(mdf::StorageToText(ArrayStorage::DgTemplate), "DG Template");
  EXPECT_EQ(mdf::StorageToText(static_cast<ArrayStorage>(3)), "Unknown");
}

TEST(Ca4Block, GrowingListsFollowTheHeaderFields) {
  Ca4Block block;
  block.DimensionSizes({2, 3});
  block.Flags(mdf::CaFlag::DynamicSize | mdf::CaFlag::Axis | mdf::CaFlag::FixedAxis);
  block.Storage(ArrayStorage::DgTemplate);
  // Each list is sized by its accessor from the header fields. Sizes {2, 3} give 6 data links and
  // 6 cycle counts (the product), 2 dynamic size and 2 axis conversion entries (one per
  // dimension), and 5 axis values (the sum).
  EXPECT_EQ(block.DataLinks().size(), 6u);
  EXPECT_EQ(block.DynamicSizeList().size(), 2u);
  EXPECT_TRUE(block.InputQuantityList().empty());
  EXPECT_TRUE(block.AxisList().empty());  // fixed axis: no axis channels
  EXPECT_EQ(block.AxisConversionList().size(), 2u);
  EXPECT_EQ(block.AxisValues().size(), 5u);
  EXPECT_EQ(block.CycleCounts().size(), 6u);
  // The accessor only grows a list, so the longer list survives until ResizeArrays sets it back to
  // the product.
  block.DataLinks().resize(9);
  EXPECT_EQ(block.DataLinks().size(), 9u);  // never shrinks
  block.ResizeArrays();
  EXPECT_EQ(block.DataLinks().size(), 6u);
}

TEST(Ca4Block, LinkLayoutsByFlags) {
  struct Case {
    uint32_t flags;
    size_t links;
    size_t axis_values;
  };
  // Expected links for sizes {3, 4}. With 0x11 there is one composition, 3 × 2 dynamic size links,
  // 2 axis conversions and 3 × 2 axis links, 15 in all. Adding 0x20 drops the axis links and
  // stores 3 + 4 = 7 axis values. 0x2 | 0x4 | 0x8 gives 1 + 6 + 3 + 3 = 13.
  for (const Case& c : {Case{0x1 | 0x10, 1 + 6 + 2 + 6, 0}, Case{0x1 | 0x10 | 0x20, 1 + 6 + 2, 7},
                        Case{0x2 | 0x4 | 0x8, 1 + 6 + 3 + 3, 0}}) {
    CaFields f;
    f.flags = c.flags;
    f.sizes = {3, 4};
    f.axis_values.assign(c.axis_values, 0.5);
    testutil::MdfFile file;
    const int64_t at = file.Add4("##CA", std::vector<int64_t>(c.links, 0), CaData(f));
    MemoryStreamBuf buffer(file.bytes());
    auto block = ReadCa(buffer, at);
    EXPECT_EQ(block->Links().size(), c.links);
    EXPECT_EQ(block->AxisValues().size(), c.axis_values);
    EXPECT_EQ(block->DimensionSizes(), (std::vector<uint64_t>{3, 4}));
    // Without a header ancestor every reference stays null.
    for (const auto& triple : block->DynamicSizeList()) {
      EXPECT_EQ(triple.channel, nullptr);
      EXPECT_EQ(triple.channel_group, nullptr);
    }
    for (auto* conversion : block->AxisConversionList()) EXPECT_EQ(conversion, nullptr);
  }
}

TEST(Ca4Block, CycleCountsOnlyAsFarAsTheBlockReaches) {
  // Storage 1 with sizes {2, 2} calls for four cycle counts; when the block holds only two, the
  // other two read as 0 instead of being read past the block.
  for (const size_t present : {size_t{4}, size_t{2}}) {
    CaFields f;
    f.storage = 1;
    f.sizes = {2, 2};
    f.cycle_counts = {10, 20, 30, 40};
    f.cycle_counts.resize(present);
    testutil::MdfFile file;
    const int64_t at = file.Add4("##CA", {0}, CaData(f));
    MemoryStreamBuf buffer(file.bytes());
    auto block = ReadCa(buffer, at);
    std::vector<uint64_t> expected = {10, 20, 30, 40};
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(present), expected.end(), 0);
    EXPECT_EQ(block->CycleCounts(), expected) << present;
  }
}

TEST(Ca4Block, AbsurdSizesFail) {
  struct Case {
    const char* what;
    Bytes data;
  };
  const auto header = [](uint8_t storage, uint16_t dims, uint32_t flags) {
    // The fixed header fields in CaData's order, so each case only appends the sizes it wants.
    return ByteWriter().U8(0).U8(storage).U16(dims).U32(flags).I32(0).U32(0);
  };
  // Each case states counts its bytes cannot back, or whose products or sums overflow 64 bits.
  // Examples are 0xFFFF dimensions with one size, 2^40 × 2^40 cycle counts, 2^62 + 2^62 axis
  // values, and all-ones plus 2 wrapping to 1; every read must throw.
  const Case cases[] = {
      {"dimensions beyond the block", header(0, 0xFFFF, 0).U64(1).bytes()},
      {"size product wraps", header(1, 2, 0).U64(1ULL << 40).U64(1ULL << 40).bytes()},
      {"cycle counts far beyond the block", header(1, 1, 0).U64(1ULL << 40).bytes()},
      {"axis values beyond the block", header(0, 2, 0x20).U64(1ULL << 62).U64(1ULL << 62).bytes()},
      {"axis value sum wraps", header(0, 2, 0x20).U64(~0ULL).U64(2).bytes()},
  };
  for (const Case& c : cases) {
    testutil::MdfFile file;
    const int64_t at = file.Add4("##CA", {0}, c.data);
    MemoryStreamBuf buffer(file.bytes());
    Ca4Block block;
    mdf::detail::SetStreamPosition(buffer, at);
    EXPECT_ANY_THROW(block.Read(buffer)) << c.what;
  }
}

TEST(Ca4Block, CompositionOfEachKind) {
  testutil::MdfFile file;
  CaFields nested_fields;
  nested_fields.sizes = {2};
  const int64_t nested = file.Add4("##CA", {0}, CaData(nested_fields));
  std::vector<int64_t> channels;
  // Three CN blocks with eight zero links each; the links set below chain them through link 0.
  for (int i = 0; i < 3; ++i) channels.push_back(file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData()));
  file.SetLink4(channels[0], 0, channels[1]);
  file.SetLink4(channels[1], 0, channels[2]);
  const int64_t text = file.Add4("##TX", {}, testutil::TextBytes("x", 8));
  CaFields f;
  f.sizes = {2};
  // Each array's link 0, its composition, points at a different kind of block.
  const int64_t to_array = file.Add4("##CA", {nested}, CaData(f));
  const int64_t to_channels = file.Add4("##CA", {channels[0]}, CaData(f));
  const int64_t to_text = file.Add4("##CA", {text}, CaData(f));
  const int64_t to_self = file.Add4("##CA", {0}, CaData(f));
  file.SetLink4(to_self, 0, to_self);
  MemoryStreamBuf buffer(file.bytes());

  auto array = ReadCa(buffer, to_array);
  ASSERT_EQ(array->Compositions().size(), 1u);
  // A CA link yields the nested array as the single composition, and Find reaches it by its index.
  EXPECT_EQ(array->Compositions()[0]->BlockType(), "CA");
  EXPECT_NE(array->Find(nested), nullptr);

  auto chain = ReadCa(buffer, to_channels);
  // A CN link yields the whole chain followed through link 0: three channels in file order.
  ASSERT_EQ(chain->Compositions().size(), 3u);
  EXPECT_EQ(chain->Compositions()[2]->Index(), channels[2]);

  auto other = ReadCa(buffer, to_text);
  // A TX block is no composition and is left out.
  EXPECT_TRUE(other->Compositions().empty());

  Ca4Block self;
  mdf::detail::SetStreamPosition(buffer, to_self);
  // A composition link back to the array itself ends the read with the cycle text instead of
  // recursing.
  EXPECT_EQ(testutil::FailureText([&] { self.Read(buffer); }), mdf::detail::kBlockCycleText);
}

TEST(Ca4Block, ResolvesReferencesThroughTheHeader) {
  testutil::MdfFile file;
  const int64_t cn = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData());
  const int64_t cg = file.Add4("##CG", {0, cn, 0, 0, 0, 0}, Bytes(32, 0));
  const int64_t cc = file.Add4("##CC", {0, 0, 0, 0}, Bytes(24, 0));
  CaFields f;
  f.flags = 0x1 | 0x10;
  f.sizes = {3};
  // composition, dynamic size (DG, CG, CN), axis conversion, axis (DG, CG, CN)
  const int64_t at = file.Add4("##CA", {0, 0, cg, cn, cc, 0, cn, 0x7777}, CaData(f));
  MemoryStreamBuf buffer(file.bytes());

  FakeHeader header;
  auto group = std::make_unique<mdf::detail::Cg4Block>();
  // The group is initialised under the header and read with its channel list, so the header's Find
  // reaches the CN as well as the CG.
  group->Init(header);
  mdf::detail::SetStreamPosition(buffer, cg);
  group->Read(buffer);
  group->ReadCnList(buffer);
  auto conversion = std::make_unique<mdf::detail::Cc4Block>();
  mdf::detail::SetStreamPosition(buffer, cc);
  conversion->Read(buffer);
  // Expected pointers are taken as the interface types the array reports, before ownership moves
  // into the header.
  const auto* group_face = static_cast<mdf::IChannelGroup*>(group.get());
  const mdf::IChannel* channel = group->Cn4List()[0].get();
  const auto* conversion_face = static_cast<mdf::IChannelConversion*>(conversion.get());
  header.blocks.push_back(std::move(group));
  header.blocks.push_back(std::move(conversion));

  auto block = ReadCa(buffer, at, &header);
  ASSERT_EQ(block->DynamicSizeList().size(), 1u);
  // A zero link stays null, while the nonzero ones resolve through the header's Find.
  EXPECT_EQ(block->DynamicSizeList()[0].data_group, nullptr);
  EXPECT_EQ(block->DynamicSizeList()[0].channel_group, group_face);
  EXPECT_EQ(block->DynamicSizeList()[0].channel, channel);
  ASSERT_EQ(block->AxisConversionList().size(), 1u);
  EXPECT_EQ(block->AxisConversionList()[0], conversion_face);
  ASSERT_EQ(block->AxisList().size(), 1u);
  EXPECT_EQ(block->AxisList()[0].channel_group, nullptr);  // a CN is no channel group
  EXPECT_EQ(block->AxisList()[0].channel, nullptr);        // nothing at 0x7777

  mdf::PropertyItemList rows;
  block->ListProperties(rows);
  // The composition row is the eighth row listed.
  EXPECT_EQ(rows[7].label, "Composition Block");
  EXPECT_EQ(Row(rows, "Axis Conversion Block ")->description, "CC: ");
  // Flags 0x1 and 0x10 are listed by name, separated by a comma.
  EXPECT_EQ(Row(rows, "Flags")->value, "Dynamic,Axis");
  EXPECT_EQ(Row(rows, "Dimension 0 Size:")->value, "3");
  size_t dynamic_rows = 0;
  for (const auto& row : rows) dynamic_rows += row.label == "Dynamic Size Block " ? 1 : 0;
  // One row for each slot of the dynamic size triple.
  EXPECT_EQ(dynamic_rows, 3u);
}

TEST(Ca4Block, WritesGoldenBytesOnce) {
  Ca4Block block;
  // LookUp is stored as type 2 and CgTemplate as storage 1, as the expected fields below show.
  block.Type(ArrayType::LookUp);
  block.Storage(ArrayStorage::CgTemplate);
  block.Flags(mdf::CaFlag::Axis | mdf::CaFlag::FixedAxis);
  block.DimensionSizes({2, 1});
  block.AxisValues() = {1.0, 2.0, 3.0};
  // CycleCounts already holds the product of the sizes, 2 entries, so index 1 can be set without
  // resizing.
  block.CycleCounts()[1] = 5;
  MemoryStreamBuf out(testutil::MdfFile().bytes());
  const uint64_t length = block.Write(out);

  CaFields f;
  f.type = 2;
  f.storage = 1;
  f.flags = 0x30;
  f.sizes = {2, 1};
  f.axis_values = {1.0, 2.0, 3.0};
  f.cycle_counts = {0, 5};
  testutil::MdfFile expected;
  // Three links: the composition and one axis conversion per dimension; with a fixed axis there
  // are no axis links.
  const int64_t at = expected.Add4("##CA", {0, 0, 0}, CaData(f));
  EXPECT_EQ(block.Index(), at);
  // A 24-byte header, three 8-byte links, 16 bytes of fixed fields, two 8-byte sizes, three 8-byte
  // axis values and two 8-byte cycle counts make 120 bytes.
  EXPECT_EQ(length, 24u + 3 * 8 + 16 + 16 + 24 + 16);
  EXPECT_EQ(out.bytes(), expected.bytes());
  // A block already in the file is not written again: the call returns the same length and leaves
  // the bytes as they were.
  EXPECT_EQ(block.Write(out), length);
  EXPECT_EQ(out.bytes(), expected.bytes());

  // Read back.
  MemoryStreamBuf in(out.bytes());
  auto copy = ReadCa(in, at);
  EXPECT_EQ(copy->AxisValues(), block.AxisValues());
  EXPECT_EQ(copy->CycleCounts(), (std::vector<uint64_t>{0, 5}));
  mdf::PropertyItemList rows;
  copy->ListProperties(rows);
  // Axis values are listed with six decimals.
  EXPECT_EQ(Row(rows, "Axis 2:")->value, "3.000000");
  EXPECT_EQ(Row(rows, "Storage Type")->value, "CG Template");
}

TEST(Ca4Block, OwnerChannelSetsTheOffsetBase) {
  mdf::detail::Cn4Block channel;
  // The array made by a 12-bit channel gets a byte offset base of 2 when prepared for writing; an
  // array without an owning channel keeps 0.
  channel.BitCount(12);
  auto* array = dynamic_cast<Ca4Block*>(channel.CreateChannelArray());
  ASSERT_NE(array, nullptr);
  array->PrepareForWriting();
  EXPECT_EQ(array->ByteOffsetBase(), 2);
  Ca4Block alone;
  alone.PrepareForWriting();
  EXPECT_EQ(alone.ByteOffsetBase(), 0);
}

namespace {

// An axis conversion link may lead to the inverse of another conversion,
// which that conversion's CreateInverse replaces: the array keeps no pointer
// to it. The conversion itself stays.
TEST(Ca4Block, AxisConversionNeverKeepsAnInverse) {
  testutil::MdfFile file;
  const int64_t inverse = file.Add4("##CC", {0, 0, 0, 0}, Bytes(24, 0));
  // The conversion's link 3 leads to the other CC, which the conversion reads as its inverse.
  const int64_t cc = file.Add4("##CC", {0, 0, 0, inverse}, Bytes(24, 0));
  CaFields f;
  f.flags = 0x10;
  f.sizes = {3, 2};
  // axis conversions, axes (DG, CG, CN) twice
  const int64_t at = file.Add4("##CA", {0, inverse, cc, 0, 0, 0, 0, 0, 0}, CaData(f));
  MemoryStreamBuf buffer(file.bytes());
  FakeHeader header;
  auto conversion = std::make_unique<mdf::detail::Cc4Block>();
  mdf::detail::SetStreamPosition(buffer, cc);
  conversion->Read(buffer);
  auto* outer = conversion.get();
  ASSERT_NE(outer->Inverse(), nullptr);
  header.blocks.push_back(std::move(conversion));

  auto block = ReadCa(buffer, at, &header);
  ASSERT_EQ(block->AxisConversionList().size(), 2u);
  // The link to the inverse resolves to null; only the link to the conversion itself gives a
  // pointer.
  EXPECT_EQ(block->AxisConversionList()[0], nullptr);
  EXPECT_EQ(block->AxisConversionList()[1], static_cast<mdf::IChannelConversion*>(outer));
  (void)outer->CreateInverse();
  // After CreateInverse has replaced the inverse, each entry the array kept must still be the
  // conversion at cc.
  for (const auto* axis : block->AxisConversionList()) {
    if (axis != nullptr) {
      EXPECT_EQ(axis->Index(), cc);
    }
  }
}

}  // namespace
