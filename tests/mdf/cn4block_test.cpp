/*
 * Tests the version-4 channel block reader by building blocks in memory with the builder helpers,
 * setting the stream to a block's position, calling Read and, for signal-data channels,
 * ReadSignalData, and then checking accessors, property rows and value decoding. Small local
 * helpers write the channel and channel-group data sections. A fake header and attachment let a
 * channel resolve attachment links through its group's ancestor. Damaged, cyclic or oversized
 * block trees are checked through the exact failure text that FailureText captures. Sample files
 * are checked against the fields listed in their manifests.
 */
#include "mdf4/cn4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "common/mdf_manifest.h"
#include "common/test_files.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isourceinformation.h"
#include "mdf4/at4block.h"
#include "mdf4/ca4block.h"
#include "mdf4/cc4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dz4block.h"
#include "visitedguard.h"

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using testutil::ByteWriter;
using testutil::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

namespace {

// The fixed data section of a channel block, in the order CnData writes it; every field defaults
// to zero so a test sets only what it checks.
struct CnFields {
  uint8_t type = 0;
  uint8_t sync = 0;
  uint8_t data_type = 0;
  uint8_t bit_offset = 0;
  uint32_t byte_offset = 0;
  uint32_t bit_count = 0;
  uint32_t flags = 0;
  uint32_t inval_pos = 0;
  uint8_t precision = 0;
  // The attachment count the block declares, kept apart from the attachment links actually present
  // after link 7.
  uint16_t attachments = 0;
  // Six doubles written after the fixed fields; the first test sets the first two and expects
  // Range() to give 250 as its second value.
  double limits[6] = {};
};

// Writes four U8 fields, four U32 fields, the precision, one zero byte, the U16 attachment count
// and six doubles: 4 + 16 + 4 + 48 = 72 bytes, the 72 used in the expected Read sizes.
Bytes CnData(const CnFields& f) {
  ByteWriter data;
  data.U8(f.type).U8(f.sync).U8(f.data_type).U8(f.bit_offset).U32(f.byte_offset).U32(f.bit_count);
  data.U32(f.flags).U32(f.inval_pos).U8(f.precision).U8(0).U16(f.attachments);
  for (const double limit : f.limits) data.F64(limit);
  return data.bytes();
}

// A channel-group data section: record id, a zero U64, a zero U16, '/', four zero bytes, then the
// data byte count and the invalidation byte count, 32 bytes in all.
Bytes CgData(uint64_t record_id, uint32_t data_bytes, uint32_t inval_bytes) {
  return ByteWriter().U64(record_id).U64(0).U16(0).U16('/').Zeros(4).U32(data_bytes).U32(inval_bytes).bytes();
}

// Signal data: each value a 32-bit length and its bytes.
Bytes SignalData(const std::vector<std::string>& values) {
  ByteWriter data;
  for (const auto& value : values) {
    // The length comes before the bytes, so each entry takes 4 + size bytes and the next entry's
    // offset is the running sum.
    data.U32(static_cast<uint32_t>(value.size()));
    data.Bytes(Bytes(value.begin(), value.end()));
  }
  return data.bytes();
}

// Text block whose size is one more than the text, leaving room for a terminating byte; the return
// value is the block position, used as a link.
int64_t AddText(testutil::MdfFile& file, const std::string& text) {
  return file.Add4("##TX", {}, testutil::TextBytes(text, text.size() + 1));
}

// An 8-byte record holding only a 64-bit offset, as a signal-data channel with byte offset 0 and
// 64 bits reads it.
Bytes Offset64(uint64_t offset) { return ByteWriter().U64(offset).bytes(); }

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Returns the first row with that label, or nullptr when no row matches.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

// A header and an attachment as the channel resolves them: through the
// header ancestor's Find.
class FakeAttachment : public mdf::detail::At4Block {
 public:
  // Index() of the fake follows this position, so a link value can find it through
  // FakeHeader::Find.
  explicit FakeAttachment(int64_t position) { file_position_ = position; }
};

// Stands in for the "##HD" ancestor; Read consumes nothing and Find answers attachment indexes
// before falling back to the base search.
class FakeHeader : public mdf::detail::MdfBlock {
 public:
  FakeHeader() { block_id_ = "##HD"; }
  uint64_t Read(std::streambuf&) override { return 0; }
  MdfBlock* Find(int64_t index) const override {
    for (const auto& attachment : attachments) {
      if (attachment->Index() == index) return attachment.get();
    }
    return MdfBlock::Find(index);
  }
  // Owned here, so the pointers a channel keeps stay valid only while the header lives.
  std::vector<std::unique_ptr<FakeAttachment>> attachments;
};

}  // namespace

// Reads one channel with every optional link set and checks each field, each owned block and the
// property rows.
TEST(Cn4Block, ReadsFieldsAndOwnedBlocks) {
  testutil::MdfFile file;
  const int64_t name = AddText(file, "Speed");
  // Source information reached through link 3; the test expects its bus type to read as Can.
  const int64_t si = file.Add4("##SI", {0, 0, 0}, ByteWriter().U8(1).U8(2).U8(0).Zeros(5).bytes());
  // Conversion reached through link 4; its last two doubles are the parameters, so Parameter(1)
  // reads 2.0.
  const int64_t cc = file.Add4("##CC", {0, 0, 0, 0},
                               ByteWriter().U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(1).F64(2).bytes());
  const int64_t unit = AddText(file, "km/h");
  // The MD comment is XML; Description() returns the text of its TX element, "wheel".
  const int64_t comment = file.Add4("##MD", {}, testutil::TextBytes("<CNcomment><TX>wheel</TX></CNcomment>", 40));
  CnFields f;
  f.sync = 0;
  f.data_type = 4;
  f.bit_offset = 3;
  f.byte_offset = 7;
  f.bit_count = 32;
  // These four flags list as "Invalid,Decimal,Range,Default X" in the property rows, while the
  // limit flag 0x10 stays clear.
  f.flags = 0x1000 | 0x8 | 0x4 | 0x2;
  f.inval_pos = 5;
  f.precision = 2;
  // Matches the two attachment links at positions 8 and 9, which come before the default-X links.
  f.attachments = 2;
  f.limits[0] = -5.0;
  f.limits[1] = 250.0;
  // Links 0-7, two attachment links, then the default-X links.
  const int64_t at = file.Add4("##CN", {0, 0, name, si, cc, 0, unit, comment, 0x100, 0x108, 0x200, 0x208, 0x210},
                               CnData(f));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);

  Cn4Block block;
  // 24 header bytes, 13 links of 8 bytes and the 72-byte data section: 200 bytes.
  EXPECT_EQ(block.Read(buffer), 24u + 13 * 8 + 72);
  EXPECT_EQ(block.Name(), "Speed");
  EXPECT_EQ(block.Description(), "wheel");
  EXPECT_EQ(block.Unit(), "km/h");
  EXPECT_TRUE(block.IsUnitValid());
  EXPECT_EQ(block.DataType(), ChannelDataType::FloatLe);
  EXPECT_EQ(block.BitOffset(), 3);
  EXPECT_EQ(block.ByteOffset(), 7u);
  EXPECT_EQ(block.BitCount(), 32u);
  // Derived from the bit count: 32 bits give 4 bytes.
  EXPECT_EQ(block.DataByteCount(), 4u);
  EXPECT_EQ(block.InvalidBitPosition(), 5u);
  EXPECT_EQ(block.Decimals(), 2);
  EXPECT_EQ(block.NofAttachments(), 2);
  ASSERT_TRUE(block.Range().has_value());
  EXPECT_EQ(block.Range()->second, 250.0);
  EXPECT_FALSE(block.Limit().has_value());  // stored, but flag 0x10 is clear
  ASSERT_NE(block.SourceInformation(), nullptr);
  EXPECT_EQ(block.SourceInformation()->BusType(), mdf::BusType::Can);
  ASSERT_NE(block.ChannelConversion(), nullptr);
  EXPECT_EQ(block.ChannelConversion()->Parameter(1), 2.0);
  // Link 5 is zero, so there is no signal data.
  EXPECT_EQ(block.SignalDataLink(), 0);
  // The links after the declared attachment links are the default-X links.
  EXPECT_EQ(block.DefaultX(), (std::vector<int64_t>{0x200, 0x208, 0x210}));
  EXPECT_NE(block.Find(cc), nullptr);
  EXPECT_NE(block.Find(si), nullptr);
  // No group was set with Init, so the channel has no parent group.
  EXPECT_EQ(block.ChannelGroup(), nullptr);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Row(rows, "Flags")->value, "Invalid,Decimal,Range,Default X");
  EXPECT_EQ(Row(rows, "Data Type")->value, "Float (LE)");
  // The "Reference CN" row carries the last of the default-X links.
  EXPECT_EQ(Row(rows, "Reference CN")->LinkValue(), 0x210u);
  EXPECT_EQ(Row(rows, "Unit MD")->description, "km/h");
  // Limit rows are listed even though the limit flag is clear; the stored value is zero.
  EXPECT_EQ(Row(rows, "Limit Max")->value, "0");
}

TEST(Cn4Block, AttachmentLinksStopAtTheLinkCount) {
  testutil::MdfFile file;
  CnFields f;
  f.attachments = 3;  // only one attachment link follows link 7
  const int64_t at = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0, 0x300}, CnData(f));
  MemoryStreamBuf buffer(file.bytes());

  // The chain header, then group, then channel must be set with Init before Read so the attachment
  // link can resolve through FakeHeader::Find.
  FakeHeader header;
  header.attachments.push_back(std::make_unique<FakeAttachment>(0x300));
  Cg4Block group;
  group.Init(header);
  Cn4Block block;
  block.Init(group);
  mdf::detail::SetStreamPosition(buffer, at);
  block.Read(buffer);
  // Only one reference comes back although the count says 3: links are read only as far as the
  // block's link count allows.
  const auto references = block.AttachmentReferences();
  ASSERT_EQ(references.size(), 1u);
  EXPECT_EQ(references[0]->Index(), 0x300);
  // The one link after link 7 is taken as an attachment, so none is left for default X.
  EXPECT_TRUE(block.DefaultX().empty());

  // Display rows name the attachment links present, whatever the count
  // says: a count of 0xFFFF gave 65,535 rows for every such channel.
  for (const uint16_t count : {uint16_t{3}, uint16_t{0xFFFF}}) {
    f.attachments = count;
    // Block4 builds a lone block, so Read starts at stream position 0 with no file around it.
    MemoryStreamBuf counted(testutil::Block4("##CN", {0, 0, 0, 0, 0, 0, 0, 0, 0x300}, CnData(f)));
    Cn4Block listed;
    listed.Read(counted);
    mdf::PropertyItemList rows;
    listed.ListProperties(rows);
    size_t attachment_rows = 0;
    for (const auto& row : rows) attachment_rows += row.label == "Attachment AT";
    EXPECT_EQ(attachment_rows, 1u) << count;
  }

  // The same attachment twice is kept once; the count follows the list.
  block.AddAttachmentReference(references[0]);
  // A null reference is ignored and adds nothing to the list.
  block.AddAttachmentReference(nullptr);
  EXPECT_EQ(block.AttachmentReferences().size(), 1u);
  EXPECT_EQ(block.NofAttachments(), 1);
}

// With only five links the block holds no signal-data link and no unit link.
TEST(Cn4Block, FiveLinksHaveNoSignalDataAndNoUnit) {
  testutil::MdfFile file;
  CnFields f;
  f.sync = 2;
  const int64_t cc = file.Add4("##CC", {0, 0, 0, 0}, ByteWriter().U8(0).U8(0).U16(0).U16(0).U16(0).F64(0).F64(0).bytes());
  const int64_t at = file.Add4("##CN", {0, 0, 0, 0, cc}, CnData(f));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  Cn4Block block;
  block.Read(buffer);
  EXPECT_EQ(block.SignalDataLink(), 0);
  EXPECT_FALSE(block.IsUnitValid());
  // With no unit stored, Unit() reports a default taken from the sync type while IsUnitValid()
  // stays false.
  EXPECT_EQ(block.Unit(), "rad");
}

// Setting the data type fixes the bit count for fixed-size types: CanOpen date becomes 56 bits,
// CanOpen time 48 bits, a float with 0 bits gets 32, while an integer keeps 12 and a string keeps
// 0.
TEST(Cn4Block, AccessorRules) {
  struct BitCase {
    ChannelDataType type;
    uint32_t bits_before;
    uint32_t bits_after;
  };
  for (const auto& c : {BitCase{ChannelDataType::CanOpenDate, 12, 56}, BitCase{ChannelDataType::SignedIntegerBe, 12, 12},
                        BitCase{ChannelDataType::FloatLe, 0, 32}, BitCase{ChannelDataType::CanOpenTime, 8, 48},
                        BitCase{ChannelDataType::StringUtf8, 0, 0}}) {
    Cn4Block block;
    block.BitCount(c.bits_before);
    block.DataType(c.type);
    EXPECT_EQ(block.BitCount(), c.bits_after) << int(c.type);
  }
  Cn4Block block;
  // Without an explicit precision, Decimals() follows the bit count: 32 bits give 9, 8 and 64 bits
  // give 17.
  for (const auto& [bits, decimals] : {std::pair{32u, 9}, std::pair{8u, 17}, std::pair{64u, 17}}) {
    block.BitCount(bits);
    EXPECT_EQ(block.Decimals(), decimals) << bits;
  }
  block.Decimals(3);
  EXPECT_EQ(block.Decimals(), 3);
  // Setting a byte count of 3 sets the bit count to 3 × 8 = 24.
  block.DataByteCount(3);
  EXPECT_EQ(block.BitCount(), 24u);
  block.Unit("V");
  EXPECT_EQ(block.Unit(), "V");
  // An empty unit counts as no unit, so Unit() falls back to the default for the time sync type,
  // "s".
  block.Unit("");
  EXPECT_FALSE(block.IsUnitValid());
  block.SyncType(mdf::ChannelSyncType::Time);
  EXPECT_EQ(block.Unit(), "s");
  block.Description("volts");
  EXPECT_EQ(block.Description(), "volts");
  block.Description("amps");
  EXPECT_EQ(block.Description(), "amps");

  // Each Create call returns the object already made on a second call, so repeated calls never
  // replace an owned block.
  mdf::IChannelConversion* conversion = block.CreateChannelConversion();
  EXPECT_EQ(block.CreateChannelConversion(), conversion);
  EXPECT_NE(block.CreateSourceInformation(), nullptr);
  mdf::IChannelArray* array = block.CreateChannelArray();
  EXPECT_EQ(block.CreateChannelArray(), array);
  EXPECT_EQ(block.ChannelArray(), array);
  mdf::IChannel* child = block.CreateChannelComposition();
  EXPECT_EQ(block.ChannelCompositions(), std::vector<mdf::IChannel*>{child});
  EXPECT_NE(block.FindComposition("x"), child);  // the child had no name: a new one is made
  EXPECT_EQ(block.ChannelCompositions().size(), 2u);
}

// The parent's link 1 points at the first child, and each child points at the next through link 0;
// Read follows that chain into three compositions in order.
TEST(Cn4Block, CompositionChainOfChannels) {
  testutil::MdfFile file;
  std::vector<int64_t> children;
  for (const char* name : {"a", "b", "c"}) {
    const int64_t text = AddText(file, name);
    children.push_back(file.Add4("##CN", {0, 0, text, 0, 0, 0, 0, 0}, CnData({})));
  }
  file.SetLink4(children[0], 0, children[1]);
  file.SetLink4(children[1], 0, children[2]);
  const int64_t parent = file.Add4("##CN", {0, children[0], 0, 0, 0, 0, 0, 0}, CnData({}));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, parent);
  Cn4Block block;
  block.Read(buffer);
  const auto channels = block.ChannelCompositions();
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0]->Name(), "a");
  EXPECT_EQ(channels[2]->Name(), "c");
  // Find resolves a child's file position to the composition object Read created for it.
  EXPECT_EQ(block.Find(children[1]), dynamic_cast<Cn4Block*>(channels[1]));
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  // The composition row's description names the kind of block the link targets.
  EXPECT_EQ(Row(rows, "Composition CA/CN")->description, "Link to CN block");
}

// Each of four link loops must end Read with the cycle text instead of reading forever.
TEST(Cn4Block, CyclesFailCleanly) {
  struct Case {
    const char* what;
    int cycle;
  };
  for (const auto& c : {Case{"composition to itself", 0}, Case{"composition chain loops", 1},
                        Case{"child composition to the parent", 2}, Case{"array composition to the channel", 3}}) {
    testutil::MdfFile file;
    const int64_t child1 = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData({}));
    const int64_t child2 = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData({}));
    const int64_t array = file.Add4("##CA", {0}, ByteWriter().U8(0).U8(0).U16(1).U32(0).I32(0).U32(0).U64(2).bytes());
    const int64_t parent = file.Add4("##CN", {0, child1, 0, 0, 0, 0, 0, 0}, CnData({}));
    // Case 0 links the parent's composition to itself, 1 makes the two children next-link each
    // other, 2 points child1's composition at the parent, and 3 loops the parent's composition
    // through the array's link 0.
    switch (c.cycle) {
      case 0: file.SetLink4(parent, 1, parent); break;
      case 1:
        file.SetLink4(child1, 0, child2);
        file.SetLink4(child2, 0, child1);
        break;
      case 2: file.SetLink4(child1, 1, parent); break;
      default:
        file.SetLink4(parent, 1, array);
        file.SetLink4(array, 0, parent);
        break;
    }
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, parent);
    Cn4Block block;
    EXPECT_EQ(testutil::FailureText([&] { block.Read(buffer); }), mdf::detail::kBlockCycleText) << c.what;
  }
}

// The data section is cut from 72 to 40 bytes, and the file ends exactly there, so Read must throw
// on the short stream.
TEST(Cn4Block, ShortBlockFailsToRead) {
  testutil::MdfFile file;
  Bytes data = CnData({});
  data.resize(40);
  const int64_t at = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, data);
  Bytes bytes = file.bytes();
  // 24 header bytes, 8 links of 8 bytes, then the 40 data bytes kept.
  bytes.resize(static_cast<size_t>(at) + 24 + 64 + 40);
  MemoryStreamBuf buffer(bytes);
  mdf::detail::SetStreamPosition(buffer, at);
  Cn4Block block;
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

// A VLSD channel whose record holds a 64-bit offset into signal data.
class VlsdTest : public ::testing::Test {
 protected:
  // Each call makes a new block and a new buffer; ReadSignalData runs after Read because it
  // follows the signal-data link that Read stores.
  void ReadChannel(const testutil::MdfFile& file, int64_t at) {
    block_ = std::make_unique<Cn4Block>();
    buffer_ = MemoryStreamBuf(file.bytes());
    mdf::detail::SetStreamPosition(buffer_, at);
    block_->Read(buffer_);
    block_->ReadSignalData(buffer_);
  }
  // Type 1 with 64 bits: the record holds a 64-bit offset into the signal data rather than the
  // value.
  static CnFields Fields(uint8_t data_type) {
    CnFields f;
    f.type = 1;
    f.data_type = data_type;
    f.bit_count = 64;
    return f;
  }
  // Members, so a test can replace the buffer and block and the block still reads from a buffer
  // that outlives the call.
  MemoryStreamBuf buffer_;
  std::unique_ptr<Cn4Block> block_;
};

// Checks value lookup by offset in one SD block, including offsets that leave no room for the
// 4-byte length or overflow.
TEST_F(VlsdTest, ValuesFromAnSdBlock) {
  testutil::MdfFile file;
  const Bytes sd = SignalData({"abc", "", "xy"});  // offsets 0, 7, 11; 17 bytes
  const int64_t at_sd = file.Add4("##SD", {}, sd);
  ReadChannel(file, file.Add4("##CN", {0, 0, 0, 0, 0, at_sd, 0, 0}, CnData(Fields(10))));
  ASSERT_EQ(block_->SignalData(), sd);

  struct Case {
    uint64_t offset;
    bool valid;
    const char* value;
  };
  const uint64_t size = sd.size();
  // The size-3 case leaves 3 bytes where 4 are needed for the length; the values near the uint64
  // maximum must not wrap back into range; offset 3 reads a length from the middle of the first
  // entry that runs past the end.
  const Case cases[] = {{0, true, "abc"},
                        {7, true, ""},
                        {11, true, "xy"},
                        {size - 3, false, ""},  // no room for the length
                        {size, false, ""},
                        {size + 1, false, ""},
                        {std::numeric_limits<uint64_t>::max() - 2, false, ""},
                        {std::numeric_limits<uint64_t>::max(), false, ""},
                        {3, false, ""}};  // a length that runs past the end
  for (const Case& c : cases) {
    // Filled with junk first, so an invalid read must leave it empty rather than keep the old
    // bytes.
    Bytes value = {9, 9};
    EXPECT_EQ(block_->GetByteArrayValue(Offset64(c.offset), value), c.valid) << c.offset;
    EXPECT_EQ(Text(value), c.value) << c.offset;
    std::vector<uint8_t> decoded;
    // DecodeRecordValue must agree with GetByteArrayValue on validity for every offset.
    EXPECT_EQ(block_->DecodeRecordValue(Offset64(c.offset), decoded), c.valid) << c.offset;
  }
  // An offset field beyond the record.
  Bytes value;
  // Two bytes cannot hold the 8-byte offset, so the lookup fails.
  EXPECT_FALSE(block_->GetByteArrayValue(Bytes{1, 2}, value));

  // ClearData drops the signal data, after which even offset 0 has nothing to point into.
  block_->ClearData();
  EXPECT_TRUE(block_->SignalData().empty());
  EXPECT_FALSE(block_->GetByteArrayValue(Offset64(0), value));
}

// One SD block holds three entries; each case reads an entry through a channel of a different text
// data type.
TEST_F(VlsdTest, TextValuesByDataType) {
  testutil::MdfFile file;
  ByteWriter sd;
  sd.U32(6).Bytes({'a', 0xE4, 0, 'z', 'z', 'z'});         // offset 0: Latin-1 up to the zero byte
  sd.U32(5).Bytes({'H', 0, 'i', 0, '!'});                 // offset 10: 5 bytes of UTF-16 LE
  sd.U32(6).Bytes({0, 'H', 0, 0, 0, 'x'});                // offset 19: UTF-16 BE, a zero unit ends it
  const int64_t at_sd = file.Add4("##SD", {}, sd.bytes());
  struct Case {
    uint8_t data_type;
    uint64_t offset;
    const char* text;
  };
  // Type 6 turns the stored 0xE4 byte into its two-byte UTF-8 form, type 7 keeps the bytes as
  // stored, type 8 reads UTF-16 LE and type 9 UTF-16 BE; each stops at the zero byte or zero unit.
  for (const Case& c : {Case{6, 0, "a\xC3\xA4"}, Case{7, 0, "a\xE4"}, Case{8, 10, "Hi"}, Case{9, 19, "H"}}) {
    // Each case adds its channel to its own copy so the shared SD block position stays the same.
    testutil::MdfFile copy = file;
    const int64_t at = copy.Add4("##CN", {0, 0, 0, 0, 0, at_sd, 0, 0}, CnData(Fields(c.data_type)));
    ReadChannel(copy, at);
    std::string text = "old";
    EXPECT_TRUE(block_->GetTextValue(Offset64(c.offset), text)) << int(c.data_type);
    EXPECT_EQ(text, c.text) << int(c.data_type);
  }
  // Three bytes before the end: invalid and empty.
  std::string text = "old";
  EXPECT_FALSE(block_->GetTextValue(Offset64(sd.size() - 3), text));
  EXPECT_EQ(text, "");
}

// The signal data is split over an SD block and a DZ block listed in a DL block; the list gives
// each block's start in the joined data.
TEST_F(VlsdTest, ValuesFromADataListOfSdAndDzBlocks) {
  testutil::MdfFile file;
  const Bytes first = SignalData({"one", "two"});        // 14 bytes
  const Bytes second = SignalData({"three", "four!"});   // 18 bytes, compressed
  const int64_t sd = file.Add4("##SD", {}, first);
  const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(second, 0, "SD"));
  const int64_t dl = file.Add4("##DL", {0, sd, dz}, testutil::DlData(2, {0, first.size()}));
  ReadChannel(file, file.Add4("##CN", {0, 0, 0, 0, 0, dl, 0, 0}, CnData(Fields(7))));
  ASSERT_EQ(block_->SignalData().size(), first.size() + second.size());
  struct Case {
    uint64_t offset;
    const char* text;
  };
  // Offsets into the joined data: "three" starts at 14, the size of the first block, and "four!"
  // at 14 + 4 + 5 = 23.
  for (const Case& c : {Case{0, "one"}, Case{7, "two"}, Case{14, "three"}, Case{23, "four!"}}) {
    std::string text;
    EXPECT_TRUE(block_->DecodeRecordValue(Offset64(c.offset), text)) << c.offset;
    EXPECT_EQ(text, c.text);
  }
  // The DZ block read through the list is owned by the channel and found by its position.
  EXPECT_NE(block_->Find(dz), nullptr);
}

// For each payload size around the compression chunk edges, one entry fills the whole payload with
// a length of size − 4; it must read back byte for byte with either column argument.
TEST_F(VlsdTest, SignalDataInDzBlocksAtEveryChunkEdge) {
  for (const size_t size : testutil::ChunkEdgePayloadSizes()) {
    Bytes sd(size, 'x');
    const auto length = static_cast<uint32_t>(size - 4);
    std::memcpy(sd.data(), &length, sizeof(length));
    for (const uint32_t columns : {0u, 4u}) {
      testutil::MdfFile file;
      const int64_t dz = file.Add4("##DZ", {}, testutil::DzStoredOf(sd, columns, "SD"));
      EXPECT_EQ(testutil::FailureText(
                    [&] { ReadChannel(file, file.Add4("##CN", {0, 0, 0, 0, 0, dz, 0, 0}, CnData(Fields(7)))); }),
                "(no failure)")
          << size << "/" << columns;
      EXPECT_EQ(block_->SignalData(), sd) << size << "/" << columns;
    }
  }
}

// An MLSD value lies in the record at byte 1 with room for 8 bytes, and its length can come from
// another channel.
TEST(Cn4Block, MlsdValuesHonourTheLengthChannel) {
  Cn4Block length;
  length.DataType(ChannelDataType::UnsignedIntegerLe);
  length.BitCount(8);
  for (const uint8_t data_type : {uint8_t{10}, uint8_t{7}}) {
    Cn4Block block;
    block.Type(ChannelType::Mlsd);
    block.DataType(static_cast<ChannelDataType>(data_type));
    block.ByteOffset(1);
    block.BitCount(64);
    const Bytes record = {3, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Bytes bytes;
    std::string text;
    // Without a length channel the bit count gives the length.
    EXPECT_TRUE(block.GetByteArrayValue(record, bytes));
    EXPECT_EQ(Text(bytes), "abcdefgh");

    // The length channel has byte offset 0 and 8 bits, so it reads the record's first byte, 3.
    block.LengthChannel(&length);
    EXPECT_TRUE(block.GetByteArrayValue(record, bytes));
    EXPECT_EQ(Text(bytes), "abc");
    if (data_type == 7) {
      EXPECT_TRUE(block.GetTextValue(record, text));
      EXPECT_EQ(text, "abc");
    }

    // A length beyond the channel's 8 bytes is invalid, even inside the record.
    Bytes longer = record;
    longer[0] = 9;
    longer.push_back('i');
    EXPECT_FALSE(block.GetByteArrayValue(longer, bytes));
    EXPECT_FALSE(block.GetTextValue(longer, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(block.DecodeRecordValue(longer, bytes));
    // A length that runs past the record.
    EXPECT_FALSE(block.GetByteArrayValue(Bytes{5, 'a', 'b'}, bytes));
  }
}

// A fixed 5-byte UTF-16 LE field at byte 1: the pairs give "OK", and the odd fifth byte adds no
// character.
TEST(Cn4Block, FixedTextAndBytes) {
  Cn4Block block;
  block.DataType(ChannelDataType::StringUtf16Le);
  block.ByteOffset(1);
  block.BitCount(40);  // 5 bytes
  std::string text;
  EXPECT_TRUE(block.GetTextValue(Bytes{0, 'O', 0, 'K', 0, '?', 7}, text));
  EXPECT_EQ(text, "OK");
  // Three bytes cannot hold a field that ends at byte 6, so the read fails and the text is
  // cleared.
  EXPECT_FALSE(block.GetTextValue(Bytes{0, 'O', 0}, text));  // shorter than the field
  EXPECT_EQ(text, "");
  // An unpaired surrogate is no text.
  EXPECT_FALSE(block.GetTextValue(Bytes{0, 0x00, 0xD8, 'a', 0, 0}, text));

  block.DataType(ChannelDataType::ByteArray);
  Bytes bytes;
  // A byte array copies the 5 bytes that start at byte 1, skipping the leading 9.
  EXPECT_TRUE(block.GetByteArrayValue(Bytes{9, 1, 2, 3, 4, 5}, bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5}));
  std::string hex;
  // The decoded form is the five bytes as uppercase hex, two digits each.
  EXPECT_TRUE(block.DecodeRecordValue(Bytes{9, 0x01, 0xAB, 0, 0, 0}, hex));
  EXPECT_EQ(hex, "01AB000000");
}

// The group record holds 2 data bytes and 2 invalidation bytes, so bit position 9 lies in record
// byte 2 + 9 / 8 = 3 under mask 1 << (9 % 8) = 0x02.
TEST(Cn4Block, InvalidationBitOfTheGroupRecord) {
  testutil::MdfFile file;
  CnFields f;
  f.data_type = 0;
  f.bit_count = 8;
  f.flags = 0x2;
  f.inval_pos = 9;  // bit 1 of the second invalidation byte
  const int64_t cn = file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData(f));
  const int64_t cg = file.Add4("##CG", {0, cn, 0, 0, 0, 0}, CgData(1, 2, 2));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  group.Read(buffer);
  group.ReadCnList(buffer);
  ASSERT_EQ(group.Cn4List().size(), 1u);
  const Cn4Block& channel = *group.Cn4List()[0];
  // ReadCnList makes the reading group the channel's parent group.
  EXPECT_EQ(channel.ChannelGroup(), &group);
  struct Case {
    Bytes record;
    uint64_t array_index;
    bool valid;
  };
  // With array index 1 the bit moves to position 10, mask 0x04 in byte 3; a record too short for
  // byte 3 and a very large array index both read as valid.
  const Case cases[] = {{{7, 0, 0, 0x02}, 0, false},
                        {{7, 0, 0xFF, 0xFD}, 0, true},
                        {{7, 0, 0, 0x04}, 1, false},
                        {{7, 0, 0}, 0, true},  // the invalidation byte lies beyond the record
                        {{7, 0, 0, 0x02}, std::numeric_limits<uint64_t>::max(), true}};
  for (const Case& c : cases) {
    EXPECT_EQ(channel.GetValid(c.record, c.array_index), c.valid);
  }
  uint8_t value = 0;
  // The value 7 is still written even though the record is invalid and the call returns false.
  EXPECT_FALSE(channel.DecodeRecordValue(Bytes{7, 0, 0, 0x02}, value));
  EXPECT_EQ(value, 7);
}

// A VLSD channel whose values travel in a VLSD channel group: the value's
// record holds only the value bytes, so its validity is that of the parent
// record's invalidation bit, never a bit of the payload.
TEST(Cn4Block, VlsdGroupValueValidityComesFromTheParentRecord) {
  testutil::MdfFile file;
  // The value group, with record id 2 and zero byte counts.
  const int64_t vlsd_group = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, ByteWriter().U64(2).U64(0).U16(1).U16('/').Zeros(4).U32(0).U32(0).bytes());
  CnFields f;
  f.type = 1;
  f.data_type = 10;
  f.bit_count = 64;
  f.flags = 0x2;
  const int64_t cn = file.Add4("##CN", {0, 0, 0, 0, 0, vlsd_group, 0, 0}, CnData(f));
  // The parent group has 8 data bytes and 1 invalidation byte, so the channel's bit 0 lies in byte
  // 8 of the parent record.
  const int64_t cg = file.Add4("##CG", {0, cn, 0, 0, 0, 0}, CgData(1, 8, 1));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  group.Read(buffer);
  group.ReadCnList(buffer);
  Cn4Block& channel = *group.Cn4List()[0];
  // Link 5 naming a CG is kept as the signal-data link, but no data blocks are read from it.
  EXPECT_EQ(channel.SignalDataLink(), vlsd_group);
  EXPECT_TRUE(channel.DataBlockList().empty());  // a CG is not signal data
  channel.VlsdRecordId(2);  // as the file reader sets it

  // Payload bytes whose ninth byte has bit 0 set, where the parent record's
  // invalidation byte would lie.
  const Bytes payload = {'p', 'a', 'y', 'l', 'o', 'a', 'd', '!', 0x01, 0x01};
  Bytes value;
  // The whole payload is the value and stays valid, though its ninth byte has bit 0 set.
  EXPECT_TRUE(channel.DecodeRecordValue(payload, value));
  EXPECT_EQ(value, payload);

  // A 9-byte parent record whose byte 8 is the invalidation byte; GetRecordValid reads the bit
  // there.
  Bytes parent(9, 0);
  EXPECT_TRUE(channel.GetRecordValid(parent, 0));
  parent[8] = 0x01;
  EXPECT_FALSE(channel.GetRecordValid(parent, 0));
}

// Each listed channel must read with the manifest's link count, length, name, types, offsets, bit
// count, flags and invalidation bit.
TEST(Cn4Block, SampleFileChannelsReadAsListed) {
  int checked = 0;
  for (const auto& name : testutil::SampleFileNames()) {
    MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/" + name + ".mf4")));
    for (const auto& listed : testutil::ManifestBlocks(name + ".md", "##CN")) {
      SCOPED_TRACE(name + " at " + std::to_string(listed.offset));
      mdf::detail::SetStreamPosition(buffer, listed.offset);
      Cn4Block block;
      EXPECT_EQ(block.Read(buffer), 24 + 8 * listed.Number("links") + 72);
      EXPECT_EQ(block.BlockLength(), listed.Number("length"));
      EXPECT_EQ(block.Name(), listed.Field("name"));
      EXPECT_EQ(static_cast<uint64_t>(block.Type()), listed.Number("cn_type"));
      EXPECT_EQ(static_cast<uint64_t>(block.SyncType()), listed.Number("sync_type"));
      EXPECT_EQ(static_cast<uint64_t>(block.DataType()), listed.Number("data_type"));
      EXPECT_EQ(block.ByteOffset(), listed.Number("byte_offset"));
      EXPECT_EQ(block.BitOffset(), listed.Number("bit_offset"));
      EXPECT_EQ(block.BitCount(), listed.Number("bit_count"));
      EXPECT_EQ(block.Flags(), listed.Number("flags"));
      EXPECT_EQ(block.InvalidBitPosition(), listed.Number("inval_bit_pos"));
      ++checked;
    }
  }
  // At least 100 channels must be checked, so a missing manifest cannot pass with no checks.
  EXPECT_GE(checked, 100);
}

// Reads signal-data channels from sample files and decodes the first records of each group's data
// block to hex values.
TEST(Cn4Block, SampleFileVlsdDataBytes) {
  struct Case {
    const char* file;
    int64_t channel;
    int64_t records;  // the group's only data block
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"can_packed_vlsd_v411", 0xa88, 0x1c0,
       {"117D578FFEE637", "EC1D081AC03255B61798B965F24650C70CCF7C57", "67D8B53BB523",
        "6CBAA8B523A870CA3FAF80E5C0975C1FC865383D"}},
      {"can_vlsd_dz_v420", 0xb20, 0x1c0,
       {"EE016378CB111611D768114349684A7A", "991965BBE9A8A5D0BA2E296E4AEB91D28C2B1F78E362744A",
        "943C970660B43C652EFF22473B43D409AAFC1A2256CF6F47",
        "1679643446311B92F5A00645C0FEC180EA6B5142F0FE29A446D7A8048E755108"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile(std::string("mdf/") + c.file + ".mf4")));
    mdf::detail::SetStreamPosition(buffer, c.channel);
    Cn4Block block;
    block.Read(buffer);
    block.ReadSignalData(buffer);

    // The records, 24 bytes each, from a DT block or a DZ block.
    mdf::detail::SetStreamPosition(buffer, c.records);
    // ReadBlockType moves the stream, so the position is set again before the block's Read.
    const std::string kind = mdf::detail::ReadBlockType(buffer);
    std::unique_ptr<mdf::detail::DataBlock> data;
    if (kind == "DZ") {
      data = std::make_unique<mdf::detail::Dz4Block>();
    } else {
      data = std::make_unique<mdf::detail::Dt4Block>();
    }
    mdf::detail::SetStreamPosition(buffer, c.records);
    data->Read(buffer);
    Bytes records(data->DataSize());
    uint64_t index = 0;
    // Fills the records buffer from the block's payload, starting at index 0.
    data->CopyPayloadToBuffer(buffer, records, index);

    for (size_t i = 0; i < c.values.size(); ++i) {
      const Bytes record(records.begin() + static_cast<std::ptrdiff_t>(24 * i),
                         records.begin() + static_cast<std::ptrdiff_t>(24 * (i + 1)));
      std::string hex;
      EXPECT_TRUE(block.DecodeRecordValue(record, hex));
      EXPECT_EQ(hex, c.values[i]) << i;
    }
  }
}

// Forty owner channels each name the same 40-channel composition chain, which would give 40 × 40
// composition reads from 80 blocks; the read must stop with the block-count error.
TEST(Cn4Block, SiblingsSharingACompositionCannotMultiplyWithoutBound) {
  // A chain of 40 channels whose compositions all name one chain of 40.
  testutil::MdfFile file;
  std::vector<int64_t> shared;
  for (int i = 0; i < 40; ++i) shared.push_back(file.Add4("##CN", {0, 0, 0, 0, 0, 0, 0, 0}, CnData({})));
  std::vector<int64_t> owners;
  for (int i = 0; i < 40; ++i) owners.push_back(file.Add4("##CN", {0, shared[0], 0, 0, 0, 0, 0, 0}, CnData({})));
  for (int i = 0; i + 1 < 40; ++i) {
    file.SetLink4(shared[i], 0, shared[i + 1]);
    file.SetLink4(owners[i], 0, owners[i + 1]);
  }
  const int64_t cg = file.Add4("##CG", {0, owners[0], 0, 0, 0, 0}, CgData(1, 8, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  group.Read(buffer);
  EXPECT_EQ(testutil::FailureText([&] { group.ReadCnList(buffer); }),
            "The block tree reads more blocks than the file holds.");
}

// The DL block names one SD block twice, so ReadSignalData must fail instead of joining the same
// data twice.
TEST_F(VlsdTest, ADataBlockListedTwiceIsRefused) {
  testutil::MdfFile file;
  const Bytes values = SignalData({"one"});
  const int64_t sd = file.Add4("##SD", {}, values);
  const int64_t dl = file.Add4("##DL", {0, sd, sd}, testutil::DlData(2, {0, values.size()}));
  const int64_t at = file.Add4("##CN", {0, 0, 0, 0, 0, dl, 0, 0}, CnData(Fields(10)));
  buffer_ = MemoryStreamBuf(file.bytes());
  block_ = std::make_unique<Cn4Block>();
  mdf::detail::SetStreamPosition(buffer_, at);
  block_->Read(buffer_);
  EXPECT_EQ(testutil::FailureText([&] { block_->ReadSignalData(buffer_); }),
            "The signal data lists one data block twice.");
}

// The channel's data link names a TX block or an unknown id; Read must fail with the id in the
// message.
TEST_F(VlsdTest, DataLinkToAnotherBlockKindFailsTheRead) {
  // A damaged signal-data block id: read on, every value would silently come
  // out invalid.
  const Bytes values = SignalData({"one"});
  for (const char* id : {"##TX", "##XX"}) {
    testutil::MdfFile file;
    const int64_t sd = file.Add4(id, {}, values);
    const int64_t at = file.Add4("##CN", {0, 0, 0, 0, 0, sd, 0, 0}, CnData(Fields(10)));
    buffer_ = MemoryStreamBuf(file.bytes());
    block_ = std::make_unique<Cn4Block>();
    mdf::detail::SetStreamPosition(buffer_, at);
    EXPECT_EQ(testutil::FailureText([&] { block_->Read(buffer_); }),
              std::string("Invalid block type at the channel's data link: ") + (id + 2));
  }
}

// 100,000 channels each take the previous one as composition; reading the top must stop with the
// depth error.
TEST(Cn4Block, DeeplyNestedCompositionsEndTheReadWithAnError) {
  testutil::MdfFile file;
  int64_t top = 0;
  for (int level = 0; level < 100000; ++level) {
    top = file.Add4("##CN", {0, top, 0, 0, 0, 0, 0, 0}, CnData({}));
  }
  MemoryStreamBuf buffer(file.bytes());
  Cn4Block block;
  mdf::detail::SetStreamPosition(buffer, top);
  EXPECT_EQ(testutil::FailureText([&] { block.Read(buffer); }), "The block tree is nested too deep.");
}

// Valid files share one conversion between many channels; each channel
// reads it, with its text table, again.
TEST(Cn4Block, ChannelsSharingOneConversionTableRead) {
  testutil::MdfFile file;
  std::vector<int64_t> links = {0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) links.push_back(file.Add4("##TX", {}, testutil::TextBytes("state", 8)));
  testutil::ByteWriter table;
  table.U8(7).U8(0).U16(0).U16(16).U16(15).F64(0).F64(0);
  for (int i = 0; i < 15; ++i) table.F64(i);
  const int64_t conversion = file.Add4("##CC", links, table.bytes());
  std::vector<int64_t> channels;
  for (int i = 0; i < 1000; ++i) {
    const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("signal" + std::to_string(i), 16));
    channels.push_back(file.Add4("##CN", {0, 0, name, 0, conversion, 0, 0, 0}, CnData({})));
  }
  for (size_t i = 0; i + 1 < channels.size(); ++i) file.SetLink4(channels[i], 0, channels[i + 1]);
  const int64_t cg = file.Add4("##CG", {0, channels[0], 0, 0, 0, 0}, CgData(1, 8, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, cg);
  Cg4Block group;
  group.Read(buffer);
  EXPECT_EQ(testutil::FailureText([&] { group.ReadCnList(buffer); }), "(no failure)");
  ASSERT_EQ(group.Cn4List().size(), 1000u);
  const mdf::IChannelConversion* last = group.Cn4List().back()->ChannelConversion();
  ASSERT_NE(last, nullptr);
  // Reference(15) is the last of the sixteen text links, so the last channel still reads the whole
  // table.
  EXPECT_EQ(last->Reference(15), "state");
}
