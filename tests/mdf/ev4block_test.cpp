/*
 * Tests the MDF4 event block (Ev4Block) in its read, reference-resolving, property-listing and
 * writing paths against hand-built byte images. The helpers build the 32-byte event data section
 * and look up property rows by label. Read only stores raw link positions. ResolveReferences must
 * run before Scopes, Attachments, ParentEvent and RangeEvent point at blocks in a BlockTree. Write
 * emits the name and group texts first, then the event block, and reading that block back returns
 * the same texts.
 */
#include "mdf4/ev4block.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "mdf/iattachment.h"
#include "mdf4/at4block.h"
#include "textconv.h"
#include "tree_blocks.h"

using mdf::detail::Ev4Block;
using testutil::MemoryStreamBuf;

namespace {

// Attachment block with a chosen id and file position, so a BlockTree can find it when resolving
// the event's attachment links by position.
class PlacedAttachment : public mdf::detail::At4Block {
 public:
  PlacedAttachment(const std::string& id, int64_t position) {
    SetBlockId(id);
    SetFilePosition(position);
  }
};

// Raw values of the event data section, in write order. The defaults are what a test gets unless
// it overrides a field.
struct EvFields {
  uint8_t type = 6, sync = 1, range = 0, cause = 0, flags = 0;
  uint32_t scopes = 0;
  uint16_t attachments = 0, creator = 0;
  int64_t base = 0;
  double factor = 1.0;
};

// Packs the fields into the 32-byte data section: five U8 values plus three zero pad bytes (8),
// U32 scopes (12), two U16 counts (16), I64 base (24) and F64 factor (32).
std::vector<uint8_t> EvData(const EvFields& f) {
  return testutil::ByteWriter()
      .U8(f.type)
      .U8(f.sync)
      .U8(f.range)
      .U8(f.cause)
      .U8(f.flags)
      .Zeros(3)
      .U32(f.scopes)
      .U16(f.attachments)
      .U16(f.creator)
      .I64(f.base)
      .F64(f.factor)
      .bytes();
}

// Returns the sentinel "<missing>" for an absent label, so a missing row fails the comparison
// instead of matching an expected empty string.
std::string Value(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return row.value;
  }
  return "<missing>";
}

// Counts rows with the label, because one scope or attachment row is listed per link.
size_t CountRows(const mdf::PropertyItemList& rows, const std::string& label) {
  size_t count = 0;
  for (const auto& row : rows) count += row.label == label ? 1 : 0;
  return count;
}

}  // namespace

TEST(Ev4Block, ReadsFieldsNamesAndResolvesReferences) {
  testutil::MdfFile file;
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("start", 8));
  const int64_t group = file.Add4("##TX", {}, testutil::TextBytes("group A", 8));
  const int64_t comment = file.Add4("##MD", {}, testutil::TextBytes("<EVcomment><TX>why</TX></EVcomment>", 40));
  EvFields f;
  f.type = 3;
  f.sync = 2;
  f.range = 1;
  f.cause = 4;
  f.flags = 3;
  f.scopes = 2;
  f.attachments = 2;
  f.creator = 1;
  f.base = -42;
  f.factor = 0.5;
  // Scopes: a channel group and an unknown position; attachments: an
  // attachment and a channel group (not an attachment).
  const int64_t ev = file.Add4("##EV", {0, 3000, 3100, name, comment, 1100, 9999, 4000, 1100, group}, EvData(f));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, ev);

  Ev4Block block;
  // 24-byte header, plus 10 links of 8 bytes (80), plus 32 data bytes.
  EXPECT_EQ(block.Read(buffer), 24u + 80u + 32u);
  EXPECT_EQ(block.BlockType(), "EV");
  EXPECT_EQ(block.Name(), "start");
  EXPECT_EQ(block.GroupName(), "group A");
  EXPECT_EQ(block.Type(), mdf::EventType::StartRecordingTrigger);
  EXPECT_EQ(block.SyncType(), mdf::SyncType::SyncAngle);
  EXPECT_EQ(block.RangeType(), mdf::RangeType::RangeStart);
  EXPECT_EQ(block.Cause(), mdf::EventCause::CauseUser);
  EXPECT_EQ(block.CreatorIndex(), 1);
  EXPECT_EQ(block.SyncValue(), -42);
  EXPECT_EQ(block.SyncFactor(), 0.5);
  ASSERT_NE(block.MetaData(), nullptr);
  // Read keeps only positions, so no scope pointers exist before ResolveReferences.
  EXPECT_TRUE(block.Scopes().empty());

  testutil::BlockTree tree;
  auto* parent = tree.Add(std::make_unique<Ev4Block>());
  parent->SetFilePosition(3000);
  tree.Add(std::make_unique<testutil::PlainBlock>("##TX", 3100));  // not an event
  auto* cg = tree.Add(std::make_unique<testutil::PlacedChannelGroup>("##CG", 1100));
  auto* at = tree.Add(std::make_unique<PlacedAttachment>("##AT", 4000));
  block.ResolveReferences(tree);
  EXPECT_EQ(block.ParentEvent(), parent);
  // The range link points at a TX block, which is not an event, so it resolves to null.
  EXPECT_EQ(block.RangeEvent(), nullptr);
  ASSERT_EQ(block.Scopes().size(), 2u);
  EXPECT_EQ(block.Scopes()[0], cg);
  // Position 9999 is in no block of the tree.
  EXPECT_EQ(block.Scopes()[1], nullptr);
  ASSERT_EQ(block.Attachments().size(), 2u);
  EXPECT_EQ(block.Attachments()[0], at);
  // Position 1100 is a channel group, so as an attachment it resolves to null.
  EXPECT_EQ(block.Attachments()[1], nullptr);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Value(rows, "Event Type"), "Start Recording");
  EXPECT_EQ(Value(rows, "Sync Type"), "Angle Calculated");
  EXPECT_EQ(Value(rows, "Range Type"), "Begin");
  EXPECT_EQ(Value(rows, "Cause"), "User");
  EXPECT_EQ(Value(rows, "Flags"), "Post");
  EXPECT_EQ(Value(rows, "Sync Base Value"), "-42");
  EXPECT_EQ(Value(rows, "Sync Factor"), "0.5");
  EXPECT_EQ(Value(rows, "Comment MD"), mdf::HexText(static_cast<uint64_t>(comment)));
  EXPECT_EQ(CountRows(rows, "Scope CG/CN"), 2u);
  EXPECT_EQ(CountRows(rows, "Attachment AT"), 2u);
}

TEST(Ev4Block, CountsBeyondTheLinks) {
  // The flags announce a group name, but the links end before it; the
  // counts claim far more references than there are links.
  testutil::MdfFile file;
  EvFields f;
  f.flags = 2;
  f.scopes = 4000000000u;
  f.attachments = 60000;
  // Six links: the five fixed ones and a single scope at 1100. The scope count of 4000000000 is
  // capped by the links actually present, and no link is left for attachments or the group name.
  const int64_t ev = file.Add4("##EV", {0, 0, 0, 0, 0, 1100}, EvData(f));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, ev);
  Ev4Block block;
  block.Read(buffer);
  EXPECT_EQ(block.GroupName(), "");
  testutil::BlockTree tree;
  auto* cg = tree.Add(std::make_unique<testutil::PlacedChannelGroup>("##CG", 1100));
  block.ResolveReferences(tree);
  ASSERT_EQ(block.Scopes().size(), 1u);
  EXPECT_EQ(block.Scopes()[0], cg);
  EXPECT_TRUE(block.Attachments().empty());
  EXPECT_EQ(block.ParentEvent(), nullptr);
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  // The listing reports the stored count, not the number of resolved scopes.
  EXPECT_EQ(Value(rows, "Nof Scopes"), "4000000000");
  EXPECT_EQ(CountRows(rows, "Scope CG/CN"), 1u);
}

TEST(Ev4Block, ShortBlockFails) {
  testutil::MdfFile file;
  // A 20-byte data section is shorter than the 32 bytes the reader needs, so Read throws.
  const int64_t ev = file.Add4("##EV", {0, 0, 0, 0, 0}, testutil::Zeros(20));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, ev);
  Ev4Block block;
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

TEST(Ev4Block, NewEventAndValueTexts) {
  Ev4Block block;
  // Null pointers are not added to the lists.
  block.AddScope(nullptr);
  block.AddAttachment(nullptr);
  EXPECT_TRUE(block.Scopes().empty());
  EXPECT_TRUE(block.Attachments().empty());
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Value(rows, "Event Type"), "Marker");
  EXPECT_EQ(Value(rows, "Sync Type"), "Time Calculated");
  EXPECT_EQ(Value(rows, "Range Type"), "Point");
  EXPECT_EQ(Value(rows, "Cause"), "Other");
  EXPECT_EQ(Value(rows, "Flags"), "");
  EXPECT_EQ(Value(rows, "Sync Factor"), "1");
  EXPECT_EQ(Value(rows, "Next EV"), "0x0");

  // Out-of-range codes map to "Unknown". Sync type 0 maps to an empty text.
  EXPECT_EQ(mdf::detail::EventTypeText(9), "Unknown");
  EXPECT_EQ(mdf::detail::EventSyncTypeText(0), "");
  EXPECT_EQ(mdf::detail::EventSyncTypeText(5), "Unknown");
  EXPECT_EQ(mdf::detail::RangeTypeText(3), "Unknown");
  EXPECT_EQ(mdf::detail::EventCauseText(5), "Unknown");
}

TEST(Ev4Block, WritesGoldenBlock) {
  for (const bool with_group : {false, true}) {
    testutil::PlacedChannelGroup cg("##CG", 1100);
    testutil::PlacedChannelGroup unwritten("##CG", 0);
    PlacedAttachment at("##AT", 4000);
    Ev4Block parent;
    parent.SetFilePosition(3000);

    Ev4Block block;
    block.Name("ev");
    if (with_group) block.GroupName("grp");
    block.Type(mdf::EventType::Trigger);
    block.SyncValue(7);
    block.SyncFactor(2.0);
    block.ParentEvent(&parent);
    block.AddScope(&cg);
    block.AddScope(&unwritten);
    block.AddAttachment(&at);

    // The buffer starts with 64 zero bytes, so every written block lands after them.
    MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
    // 24 + 8 links × 8 + 32 = 120 bytes. The group name adds a ninth link, giving 128.
    const uint64_t length = with_group ? 128 : 120;
    EXPECT_EQ(block.Write(buffer), length);
    EXPECT_EQ(block.LinkCount(), with_group ? 9u : 8u);
    const int64_t name = block.Link(3);
    EXPECT_GT(name, 0);
    // The name text is written before the event, so its link is a smaller position.
    EXPECT_LT(name, block.Index());
    // Expected links in order: next, parent, range, name, comment, then scope 1100. The unwritten
    // group's position 0 becomes a zero link. Attachment 4000 comes last.
    std::vector<int64_t> links = {0, 3000, 0, name, 0, 1100, 0, 4000};
    if (with_group) links.push_back(block.Link(8));
    EvFields f;
    // Code 5 is what Trigger is written as. Flag value 2 marks the presence of the group name
    // link.
    f.type = 5;
    f.flags = with_group ? 2 : 0;
    f.scopes = 2;
    f.attachments = 1;
    f.base = 7;
    f.factor = 2.0;
    const auto expected = testutil::Block4("##EV", links, EvData(f));
    EXPECT_EQ(expected.size(), length);
    ASSERT_EQ(buffer.bytes().size(), static_cast<size_t>(block.Index()) + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin() + block.Index(), buffer.bytes().end()), expected);

    mdf::detail::SetStreamPosition(buffer, block.Index());
    Ev4Block copy;
    copy.Read(buffer);
    EXPECT_EQ(copy.Name(), "ev");
    EXPECT_EQ(copy.GroupName(), with_group ? "grp" : "");

    const size_t size = buffer.bytes().size();
    // A second Write returns the same length and leaves the buffer size unchanged.
    EXPECT_EQ(block.Write(buffer), length);
    EXPECT_EQ(buffer.bytes().size(), size);
  }
}
