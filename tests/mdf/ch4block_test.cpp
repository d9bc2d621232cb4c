/*
 * Tests the MDF 4 channel hierarchy block. It covers reading a tree of CH blocks with their names,
 * comments and child chains, and resolving each element's data group, channel group and channel
 * against a tree of placed blocks. It also checks that cycles, deep nesting and short blocks are
 * rejected, and that a block is written after its name, comment and children. Reads start from a
 * position set with SetStreamPosition. ResolveReferences must run after Read to fill ElementLinks,
 * and it also fills the children's links.
 */
#include "mdf4/ch4block.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "tree_blocks.h"
#include "visitedguard.h"

using mdf::detail::Ch4Block;
using testutil::MemoryStreamBuf;

namespace {

// Builds the 8-byte CH data section: the element count, the hierarchy type byte and 3 padding
// bytes.
std::vector<uint8_t> ChData(uint32_t elements, uint8_t type) {
  return testutil::ByteWriter().U32(elements).U8(type).Zeros(3).bytes();
}

// Returns the first row carrying the label, or null when there is none.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

size_t CountRows(const mdf::PropertyItemList& rows, const std::string& label) {
  size_t count = 0;
  for (const auto& row : rows) count += row.label == label ? 1 : 0;
  return count;
}


}  // namespace

TEST(Ch4Block, ReadsTreeNameCommentAndResolvesElements) {
  testutil::MdfFile file;
  const int64_t name = file.Add4("##TX", {}, testutil::TextBytes("engine", 8));
  const int64_t child_name = file.Add4("##TX", {}, testutil::TextBytes("sub", 8));
  const int64_t comment = file.Add4("##TX", {}, testutil::TextBytes("plain comment", 16));
  const int64_t child2 = file.Add4("##CH", {0, 0, 0, 0}, ChData(0, 3));
  // Child1's links are: next sibling child2, no first child, its name text, no comment, then one
  // element triple.
  const int64_t child1 = file.Add4("##CH", {child2, 0, child_name, 0, 1000, 1100, 1200}, ChData(1, 2));
  // Two complete elements; the second's channel link points at a channel
  // group, so its channel stays null.
  const int64_t node =
      file.Add4("##CH", {0, child1, name, comment, 1000, 1100, 1200, 2000, 2100, 2100}, ChData(2, 1));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, node);

  Ch4Block block;
  // Read returns the block length: 24 header bytes, 10 links of 8 bytes and the 8-byte data
  // section.
  EXPECT_EQ(block.Read(buffer), 24u + 80u + 8u);
  EXPECT_EQ(block.BlockType(), "CH");
  EXPECT_EQ(block.Name(), "engine");
  EXPECT_EQ(block.Type(), 1);
  EXPECT_EQ(block.NofElements(), 2u);
  EXPECT_EQ(block.Description(), "plain comment");
  ASSERT_EQ(block.ChannelHierarchies().size(), 2u);
  EXPECT_EQ(block.ChannelHierarchies()[0]->Name(), "sub");
  EXPECT_EQ(block.ChannelHierarchies()[1]->Type(), 3);
  EXPECT_EQ(block.Children()[0]->Parent(), &block);
  EXPECT_TRUE(block.ElementLinks().empty());
  // Find searches the block and its descendants by file position. It reaches child2 through
  // child1's next link and answers null for a position outside the tree.
  EXPECT_EQ(block.Find(child2), block.Children()[1].get());
  EXPECT_EQ(block.Find(node), &block);
  EXPECT_EQ(block.Find(12345), nullptr);

  testutil::BlockTree tree;
  auto* dg1 = tree.Add(std::make_unique<testutil::PlacedDataGroup>("##DG", 1000));
  auto* cg1 = tree.Add(std::make_unique<testutil::PlacedChannelGroup>("##CG", 1100));
  auto* cn1 = tree.Add(std::make_unique<testutil::PlacedChannel>("##CN", 1200));
  auto* dg2 = tree.Add(std::make_unique<testutil::PlacedDataGroup>("##DG", 2000));
  auto* cg2 = tree.Add(std::make_unique<testutil::PlacedChannelGroup>("##CG", 2100));
  // Each element is three positions looked up in the tree. Position 2100 in the channel slot
  // belongs to a channel group, so that element's channel stays null.
  block.ResolveReferences(tree);
  ASSERT_EQ(block.ElementLinks().size(), 2u);
  EXPECT_EQ(block.ElementLinks()[0].data_group, dg1);
  EXPECT_EQ(block.ElementLinks()[0].channel_group, cg1);
  EXPECT_EQ(block.ElementLinks()[0].channel, cn1);
  EXPECT_EQ(block.ElementLinks()[1].data_group, dg2);
  EXPECT_EQ(block.ElementLinks()[1].channel_group, cg2);
  EXPECT_EQ(block.ElementLinks()[1].channel, nullptr);
  ASSERT_EQ(block.Children()[0]->ElementLinks().size(), 1u);
  EXPECT_EQ(block.Children()[0]->ElementLinks()[0].channel, cn1);
}

TEST(Ch4Block, ElementCountBeyondTheLinks) {
  // Count 1000 but links for one element and the data group of a second.
  testutil::MdfFile file;
  const int64_t node = file.Add4("##CH", {0, 0, 0, 0, 1000, 1100, 1200, 1000}, ChData(1000, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, node);
  Ch4Block block;
  block.Read(buffer);
  testutil::BlockTree tree;
  auto* dg = tree.Add(std::make_unique<testutil::PlacedDataGroup>("##DG", 1000));
  tree.Add(std::make_unique<testutil::PlacedChannelGroup>("##CG", 1100));
  // Only the 8 links present form elements: one full triple and a second with only its data group.
  // That gives two elements while the stored count stays 1000.
  block.ResolveReferences(tree);
  ASSERT_EQ(block.ElementLinks().size(), 2u);
  EXPECT_EQ(block.ElementLinks()[1].data_group, dg);
  EXPECT_EQ(block.ElementLinks()[1].channel_group, nullptr);
  EXPECT_EQ(block.ElementLinks()[1].channel, nullptr);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Row(rows, "Nof Elements")->value, "1000");
  // The property list shows one Reference CN row per resolved element, not per counted element.
  EXPECT_EQ(CountRows(rows, "Reference CN"), 2u);
}

// A looping child chain and a node that is its own first child both fail with kBlockCycleText. A
// block whose data section is only 2 bytes fails with a stream failure instead.
TEST(Ch4Block, CyclesAndShortBlocksFail) {
  testutil::MdfFile file;
  // A child chain whose second node links back to the first child.
  const int64_t a = file.Add4("##CH", {0, 0, 0, 0}, ChData(0, 0));
  const int64_t b = file.Add4("##CH", {a, 0, 0, 0}, ChData(0, 0));
  file.SetLink4(a, 0, b);
  const int64_t parent = file.Add4("##CH", {0, a, 0, 0}, ChData(0, 0));
  // A node that is its own child.
  const int64_t self = file.Add4("##CH", {0, 0, 0, 0}, ChData(0, 0));
  file.SetLink4(self, 1, self);
  const int64_t truncated = file.Add4("##CH", {0, 0, 0, 0}, testutil::Zeros(2));
  MemoryStreamBuf buffer(file.bytes());
  for (const int64_t position : {parent, self}) {
    mdf::detail::SetStreamPosition(buffer, position);
    Ch4Block block;
    try {
      block.Read(buffer);
      FAIL() << "no error at " << position;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), mdf::detail::kBlockCycleText);
    }
  }
  mdf::detail::SetStreamPosition(buffer, truncated);
  Ch4Block block;
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

// 400 CH blocks, each the first child of the next, make Read throw runtime_error rather than
// recurse through all of them.
TEST(Ch4Block, DeepNestingFailsInsteadOfExhaustingTheStack) {
  testutil::MdfFile file;
  int64_t child = 0;
  for (int i = 0; i < 400; ++i) child = file.Add4("##CH", {0, child, 0, 0}, ChData(0, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, child);
  Ch4Block block;
  EXPECT_THROW(block.Read(buffer), std::runtime_error);
}

// Write puts the name text, the comment and then the children before the block itself, so each of
// those links is below the block's position. The unwritten channel group and the null members of
// the second element are written as 0. NofElements becomes the number of element links added.
TEST(Ch4Block, WritesGoldenBlockAfterNameAndChildren) {
  testutil::BlockTree tree;
  auto* dg = tree.Add(std::make_unique<testutil::PlacedDataGroup>("##DG", 1000));
  auto* cg = tree.Add(std::make_unique<testutil::PlacedChannelGroup>("##CG", 0));  // not written yet
  auto* cn = tree.Add(std::make_unique<testutil::PlacedChannel>("##CN", 1200));

  Ch4Block block;
  block.Name("top");
  block.Type(4);
  block.AddElementLink({dg, cg, cn});
  block.AddElementLink({nullptr, nullptr, cn});
  block.Description("note");
  EXPECT_EQ(block.ChannelHierarchies().size(), 0u);
  auto* child = block.CreateChannelHierarchy();
  EXPECT_EQ(block.ChannelHierarchies().size(), 1u);
  EXPECT_EQ(block.Children()[0]->Parent(), &block);
  child->Name("kid");

  // The stream starts with 64 zero bytes, so the first written block gets a nonzero position.
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  EXPECT_EQ(block.Write(buffer), 112u);
  EXPECT_EQ(block.NofElements(), 2u);
  const int64_t name = block.Link(2);
  const int64_t comment = block.Link(3);
  const int64_t child_position = block.Link(1);
  EXPECT_GT(name, 0);
  EXPECT_LT(name, comment);
  EXPECT_LT(comment, child_position);
  EXPECT_LT(child_position, block.Index());
  // After Write, the description is held in a comment block of id ##TX, while Description still
  // returns the plain text.
  ASSERT_NE(block.MetaData(), nullptr);
  EXPECT_EQ(block.CommentBlock()->BlockId(), "##TX");
  EXPECT_EQ(block.Description(), "note");

  const auto expected = testutil::Block4(
      "##CH", {0, child_position, name, comment, 1000, 0, 1200, 0, 0, 1200}, ChData(2, 4));
  ASSERT_EQ(buffer.bytes().size(), static_cast<size_t>(block.Index()) + expected.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().begin() + block.Index(), buffer.bytes().end()), expected);

  // Read back.
  mdf::detail::SetStreamPosition(buffer, block.Index());
  Ch4Block copy;
  copy.Read(buffer);
  EXPECT_EQ(copy.Name(), "top");
  ASSERT_EQ(copy.Children().size(), 1u);
  EXPECT_EQ(copy.Children()[0]->Name(), "kid");

  // A later write appends only new children and links them.
  const size_t size = buffer.bytes().size();
  block.CreateChannelHierarchy()->Name("late");
  EXPECT_EQ(block.Write(buffer), 112u);
  const int64_t late = block.Children()[1]->Index();
  EXPECT_GE(late, static_cast<int64_t>(size));
  // The new child is chained from the old one. The old child's link 0 is patched in the file as
  // well, as the re-read at its position shows.
  EXPECT_EQ(block.Children()[0]->Link(0), late);
  mdf::detail::SetStreamPosition(buffer, child_position);
  Ch4Block first_child;
  first_child.Read(buffer);
  EXPECT_EQ(first_child.Link(0), late);
}

// A block written with no children has link 1 at 0. A child added later is written after the
// block, and the second Write patches link 1 in place.
TEST(Ch4Block, LaterFirstChildPatchesLinkOne) {
  Ch4Block block;
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  block.Write(buffer);
  EXPECT_EQ(block.Link(1), 0);
  (void)block.CreateChannelHierarchy();
  block.Write(buffer);
  const int64_t child = block.Children()[0]->Index();
  EXPECT_GT(child, block.Index());
  mdf::detail::SetStreamPosition(buffer, block.Index());
  Ch4Block copy;
  copy.Read(buffer);
  EXPECT_EQ(copy.Link(1), child);
  ASSERT_EQ(copy.Children().size(), 1u);

  mdf::PropertyItemList rows;
  copy.ListProperties(rows);
  // The First CH row carries the child's position as its link value, and Nof Elements reads 0
  // because no element links were added.
  EXPECT_EQ(Row(rows, "First CH")->LinkValue(), static_cast<uint64_t>(child));
  EXPECT_EQ(Row(rows, "Nof Elements")->value, "0");
}
