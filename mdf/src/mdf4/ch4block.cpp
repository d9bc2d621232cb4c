/*
 * Reads, resolves, writes and lists channel hierarchy (CH) blocks, which form a tree of nodes.
 * Each node holds four fixed links and then one triple of data group, channel group and channel
 * links per element. Read starts one VisitedGuard that ReadTree passes down through ReadBlockChain
 * and ReadChainMember to every sibling and child. ResolveReferences must run once the whole file
 * tree is loaded, since it looks each element link up with FindReference. Write puts name, comment
 * and children first and then the node, which keeps the element links taken from its resolved
 * element list.
 */
#include "mdf4/ch4block.h"

#include <stdexcept>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "datalistblock.h"
#include "readblockchain.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// Next CH, first child CH, name TX and comment MD come before the element triples.
constexpr size_t kFixedLinks = 4;
// Nodes nest by recursion; a file that nests them deeper than any real
// hierarchy would exhaust the stack instead.
constexpr size_t kMaxDepth = 256;

// Counts only the CH ancestors; ReadTree throws once this count exceeds kMaxDepth.
size_t NodeDepth(const MdfBlock& block) {
  size_t depth = 0;
  for (const MdfBlock* parent = block.Parent(); parent != nullptr && parent->BlockType() == "CH";
       parent = parent->Parent()) {
    ++depth;
  }
  return depth;
}

// Elements whose data-group link lies in the link list: those are the ones
// that can be resolved or shown with a link of their own.
uint64_t ElementsWithLinks(const MdfBlock& block, uint64_t nof_elements) {
  const size_t links = block.Links().size();
  // A partial triple still counts: 11 links give (11 − 4 + 2) / 3 = 3 elements, so a stored count
  // of 5 is cut to 3.
  const uint64_t available = links > kFixedLinks ? (links - kFixedLinks + 2) / 3 : 0;
  return nof_elements < available ? nof_elements : available;
}

}  // namespace

Ch4Block::Ch4Block() { block_id_ = "##CH"; }

Ch4Block::~Ch4Block() = default;

// ReadBlockChain calls this for each CH of a chain, so siblings and children share one guard.
void ReadChainMember(Ch4Block& block, std::streambuf& buffer, VisitedGuard& guard) { block.ReadTree(buffer, guard); }

uint64_t Ch4Block::Read(std::streambuf& buffer) {
  VisitedGuard guard;
  // The starting node's own position is marked so that a link back to it is seen as already
  // visited.
  guard.Visit(GetStreamPosition(buffer));
  ReadTree(buffer, guard);
  // 24 header bytes, 8 per link, then 8 bytes of data: count 4, type 1, reserved 3; with 4 links
  // that is 64.
  return 24 + 8 * LinkCount() + 8;
}

void Ch4Block::ReadTree(std::streambuf& buffer, VisitedGuard& guard) {
  // The depth check comes before anything is read, so a too-deep node is never loaded.
  if (NodeDepth(*this) > kMaxDepth) throw std::runtime_error("Channel hierarchy nested too deep.");
  ReadHeader4(buffer);
  ReadNumber(buffer, nof_elements_);
  ReadNumber(buffer, type_);
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 3);
  name_ = LoadTx4(buffer, 2);
  LoadMdComment(buffer, 3);
  ReadBlockChain(*this, buffer, child_list_, 1, guard);
}

void Ch4Block::ResolveReferences(const MdfBlock& tree) {
  // The element list is rebuilt on each call; a link that finds no block of the expected kind
  // gives a null entry.
  element_list_.clear();
  const uint64_t count = ElementsWithLinks(*this, nof_elements_);
  for (uint64_t k = 0; k < count; ++k) {
    const size_t first = kFixedLinks + 3 * k;
    ElementLink element;
    element.data_group = dynamic_cast<const IDataGroup*>(tree.FindReference(Link(first)));
    element.channel_group = dynamic_cast<const IChannelGroup*>(tree.FindReference(Link(first + 1)));
    element.channel = dynamic_cast<const IChannel*>(tree.FindReference(Link(first + 2)));
    element_list_.push_back(element);
  }
  for (const auto& child : child_list_) {
    if (child) child->ResolveReferences(tree);
  }
}

IChannelHierarchy* Ch4Block::CreateChannelHierarchy() {
  auto child = std::make_unique<Ch4Block>();
  child->Init(*this);
  child_list_.push_back(std::move(child));
  return child_list_.back().get();
}

std::vector<IChannelHierarchy*> Ch4Block::ChannelHierarchies() const {
  std::vector<IChannelHierarchy*> list;
  list.reserve(child_list_.size());
  for (const auto& child : child_list_) list.push_back(child.get());
  return list;
}

void Ch4Block::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  for (const auto& child : child_list_) {
    if (child) dest.push_back(child.get());
  }
  MdfBlock::ListOwnedBlocks(dest);
}

MdfBlock* Ch4Block::Find(int64_t index) const {
  for (const auto& child : child_list_) {
    if (!child) continue;
    if (MdfBlock* found = child->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Ch4Block::Write(std::streambuf& buffer) {
  // Once in the file, only children not yet written are added; the element links are not
  // rewritten.
  if (file_position_ > 0) {
    WriteBlockChain(*this, buffer, child_list_, 1, 0);
    return block_length_;
  }
  // The count comes from the resolved element list, not from the count read from the file.
  nof_elements_ = static_cast<uint32_t>(element_list_.size());
  block_id_ = "##CH";
  // Four fixed links plus three per element, all zero before they are filled.
  link_list_.assign(kFixedLinks + 3 * element_list_.size(), 0);
  for (size_t k = 0; k < element_list_.size(); ++k) {
    const ElementLink& element = element_list_[k];
    const size_t first = kFixedLinks + 3 * k;
    link_list_[first] = element.data_group != nullptr ? element.data_group->Index() : 0;
    link_list_[first + 1] = element.channel_group != nullptr ? element.channel_group->Index() : 0;
    link_list_[first + 2] = element.channel != nullptr ? element.channel->Index() : 0;
  }
  StoreTx4(buffer, 2, name_);
  StoreMdComment(buffer, 3);
  WriteBlockChain(*this, buffer, child_list_, 1, 0);
  // Two elements give 4 + 6 = 10 links and 24 + 80 + 8 = 112 bytes.
  block_length_ = 24 + 8 * link_list_.size() + 8;
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_elements_);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteZeros(buffer, 3);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

void Ch4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) { return HexText(static_cast<uint64_t>(Link(index))); };
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next CH", link_text(0), "", PropertyKind::Link);
  dest.emplace_back("First CH", link_text(1), "", PropertyKind::Link);
  dest.emplace_back("Name TX", link_text(2), name_, PropertyKind::Link);
  dest.emplace_back("Comment MD", link_text(3), Comment(), PropertyKind::Link);
  // Rows beyond the link list would all show 0; a stored count far above
  // the links is not turned into millions of rows.
  const uint64_t count = ElementsWithLinks(*this, nof_elements_);
  for (uint64_t k = 0; k < count; ++k) {
    const size_t first = kFixedLinks + 3 * k;
    dest.emplace_back("Reference DG", link_text(first), "", PropertyKind::Link);
    dest.emplace_back("Reference CG", link_text(first + 1), "", PropertyKind::Link);
    dest.emplace_back("Reference CN", link_text(first + 2), "", PropertyKind::Link);
  }
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Nof Elements", std::to_string(nof_elements_));
  dest.emplace_back("Type", std::to_string(type_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
