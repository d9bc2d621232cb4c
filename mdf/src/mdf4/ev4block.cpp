/*
 * Reads, writes and lists an EV block whose links are five fixed ones (next event, parent, range,
 * name text, comment), then one per scope, one per attachment, and an optional group-name text
 * link at the very end. Read keeps the stored counts and texts. ResolveReferences is called with
 * the header once the tree is read, and turns the parent, range, scope and attachment links into
 * pointers, clamped to the links actually present. Write rebuilds the counts and link values from
 * those pointers, stores the texts, then writes the header, the links and the 32 data bytes. The
 * free functions map the stored codes to display text.
 */
#include "mdf4/ev4block.h"

#include <array>

#include "mdf/iattachment.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// Indices 0 to 4 are next, parent, range, name and comment, so the first scope link sits at index
// 5.
constexpr size_t kFixedLinks = 5;
// Type, sync type, range type, cause and flags take 5 bytes. Add 3 reserved bytes, 4 for the scope
// count, 2 for the attachment count, 2 for the creator index, and 8 each for the sync base and the
// factor: 5+3+4+2+2+8+8 = 32.
constexpr uint64_t kDataBytes = 32;

// How many of `count` links from `first` on lie inside the link list.
uint64_t LinksPresent(const MdfBlock& block, uint64_t first, uint64_t count) {
  // With 7 links, first 5 and count 4, this returns 7-5 = 2. The first >= size test comes first
  // because size - first would wrap around when first lies past the end.
  const uint64_t size = block.Links().size();
  if (first >= size) return 0;
  return count < size - first ? count : size - first;
}

// A scope names a channel group or a channel. Blocks of the tree's lists
// live as long as the file; comments, texts, units, conversions and the
// like are replaced by edits, and a scope kept on one of them would dangle.
bool StaysWhileTheFileLives(const MdfBlock& block) {
  // A found block of any other type is stored as a null scope by ResolveReferences.
  static const char* const kKinds[] = {"CG", "CN", "DG", "HD", "FH", "CH", "AT", "EV"};
  const std::string type = block.BlockType();
  for (const char* kind : kKinds) {
    if (type == kind) return true;
  }
  return false;
}

}  // namespace

std::string EventTypeText(uint8_t type) {
  // Codes 0 to 6 index this table; for example, 6 gives "Marker" and 7 gives "Unknown".
  static constexpr std::array<const char*, 7> kTexts = {
      "Recording",      "Recording Interrupt", "Acquisition Interrupt", "Start Recording",
      "Stop Recording", "Trigger",             "Marker"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

std::string EventSyncTypeText(uint8_t type) {
  // Code 0 shows as an empty text.
  static constexpr std::array<const char*, 5> kTexts = {"", "Time Calculated", "Angle Calculated",
                                                        "Distance Calculated", "Index Calculated"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

std::string RangeTypeText(uint8_t type) {
  static constexpr std::array<const char*, 3> kTexts = {"Point", "Begin", "End"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

std::string EventCauseText(uint8_t cause) {
  static constexpr std::array<const char*, 5> kTexts = {"Other", "Error", "Tool", "Script", "User"};
  return cause < kTexts.size() ? kTexts[cause] : "Unknown";
}

Ev4Block::Ev4Block() { block_id_ = "##EV"; }

void Ev4Block::AddScope(const MdfBlock* scope) {
  // Null is ignored here, but ResolveReferences can still place null entries for links it cannot
  // resolve.
  if (scope != nullptr) scope_list_.push_back(scope);
}

void Ev4Block::AddAttachment(const IAttachment* attachment) {
  if (attachment != nullptr) attachment_list_.push_back(attachment);
}

uint64_t Ev4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, range_type_);
  bytes += ReadNumber(buffer, cause_);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  // The three reserved bytes are read only to keep the stream on the next field.
  bytes += ReadBytes(buffer, reserved, 3);
  bytes += ReadNumber(buffer, nof_scopes_);
  bytes += ReadNumber(buffer, nof_attachments_);
  bytes += ReadNumber(buffer, creator_index_);
  bytes += ReadNumber(buffer, sync_base_value_);
  bytes += ReadNumber(buffer, sync_factor_);
  // The name comes from link 3.
  name_ = LoadTx4(buffer, 3);
  // The group name follows the attachment links when there is a link for
  // it; the flag that announces it is not trusted.
  const uint64_t group_link = kFixedLinks + uint64_t{nof_scopes_} + nof_attachments_;
  if (group_link < link_list_.size()) group_name_ = LoadTx4(buffer, group_link);
  // The comment comes from link 4.
  LoadMdComment(buffer, 4);
  return bytes;
}

void Ev4Block::ResolveReferences(const MdfBlock& tree) {
  // A missing link, an unresolved position, or a block that is not an event each leave the pointer
  // null.
  parent_event_ = link_list_.size() > 1 ? dynamic_cast<const IEvent*>(tree.FindReference(link_list_[1])) : nullptr;
  range_event_ = link_list_.size() > 2 ? dynamic_cast<const IEvent*>(tree.FindReference(link_list_[2])) : nullptr;

  // Clearing first means a second resolve rebuilds the lists instead of appending to them.
  scope_list_.clear();
  const uint64_t scopes = LinksPresent(*this, kFixedLinks, nof_scopes_);
  for (uint64_t i = 0; i < scopes; ++i) {
    const MdfBlock* found = tree.FindReference(link_list_[kFixedLinks + i]);
    // A null entry is kept in place so each scope stays at the same position as its link.
    scope_list_.push_back(found != nullptr && StaysWhileTheFileLives(*found) ? found : nullptr);
  }

  attachment_list_.clear();
  // Attachments start after the stored scope count, not the clamped one, so a scope count larger
  // than the links leaves no attachments.
  const uint64_t first_attachment = kFixedLinks + uint64_t{nof_scopes_};
  const uint64_t attachments = LinksPresent(*this, first_attachment, nof_attachments_);
  for (uint64_t k = 0; k < attachments; ++k) {
    // A found block that is not an attachment becomes null through the cast.
    attachment_list_.push_back(dynamic_cast<const IAttachment*>(tree.FindReference(link_list_[first_attachment + k])));
  }
}

uint64_t Ev4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not written again.
  if (file_position_ > 0) return block_length_;
  // The counts are taken from the current lists, so they agree with the links written below.
  nof_scopes_ = static_cast<uint32_t>(scope_list_.size());
  nof_attachments_ = static_cast<uint16_t>(attachment_list_.size());
  size_t link_count = kFixedLinks + scope_list_.size() + attachment_list_.size();
  // A group name sets the flag and takes one extra link after the attachments.
  if (!group_name_.empty()) {
    flags_ |= EventFlag::GroupName;
    ++link_count;
  }
  block_id_ = "##EV";
  // Resizing keeps link 0 (next event) and any existing values, and fills new slots with 0.
  link_list_.resize(link_count, 0);
  // Parent and range links hold the event's Index(), and scope links hold FilePosition(); a null
  // pointer writes 0.
  link_list_[1] = parent_event_ != nullptr ? parent_event_->Index() : 0;
  link_list_[2] = range_event_ != nullptr ? range_event_->Index() : 0;
  for (size_t i = 0; i < scope_list_.size(); ++i) {
    link_list_[kFixedLinks + i] = scope_list_[i] != nullptr ? scope_list_[i]->FilePosition() : 0;
  }
  const size_t first_attachment = kFixedLinks + scope_list_.size();
  for (size_t k = 0; k < attachment_list_.size(); ++k) {
    link_list_[first_attachment + k] = attachment_list_[k] != nullptr ? attachment_list_[k]->Index() : 0;
  }
  // The name, group name and comment are handed to StoreTx4 and StoreMdComment with their link
  // indices 3, last and 4, before the block's own header and links go out.
  StoreTx4(buffer, 3, name_);
  if (!group_name_.empty()) StoreTx4(buffer, link_count - 1, group_name_);
  StoreMdComment(buffer, 4);

  // For example, 2 scopes, 1 attachment and a group name give 9 links: 24 + 72 + 32 = 128 bytes.
  block_length_ = 24 + 8 * link_count + kDataBytes;
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, range_type_);
  bytes += WriteNumber(buffer, cause_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 3);
  bytes += WriteNumber(buffer, nof_scopes_);
  bytes += WriteNumber(buffer, nof_attachments_);
  bytes += WriteNumber(buffer, creator_index_);
  bytes += WriteNumber(buffer, sync_base_value_);
  bytes += WriteNumber(buffer, sync_factor_);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

void Ev4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  // Each link row shows the stored link value in hex.
  const auto link_text = [this](size_t index) { return HexText(static_cast<uint64_t>(Link(index))); };
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next EV", link_text(0), "Link to next event", PropertyKind::Link);
  dest.emplace_back("Parent EV", link_text(1), "Reference to parent event", PropertyKind::Link);
  dest.emplace_back("Range EV", link_text(2), "Reference to range begin event", PropertyKind::Link);
  dest.emplace_back("Name TX", link_text(3), name_, PropertyKind::Link);
  dest.emplace_back("Comment MD", link_text(4), Comment(), PropertyKind::Link);
  // Reference rows beyond the link list would all show 0; a stored count
  // far above the links is not turned into millions of rows.
  const uint64_t scopes = LinksPresent(*this, kFixedLinks, nof_scopes_);
  for (uint64_t i = 0; i < scopes; ++i) {
    dest.emplace_back("Scope CG/CN", link_text(kFixedLinks + i), "Reference to scope ", PropertyKind::Link);
  }
  const uint64_t first_attachment = kFixedLinks + uint64_t{nof_scopes_};
  const uint64_t attachments = LinksPresent(*this, first_attachment, nof_attachments_);
  for (uint64_t k = 0; k < attachments; ++k) {
    dest.emplace_back("Attachment AT", link_text(first_attachment + k), "Reference to attachments ",
                      PropertyKind::Link);
  }
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Name", name_);
  dest.emplace_back("Event Type", EventTypeText(type_));
  dest.emplace_back("Sync Type", EventSyncTypeText(sync_type_));
  dest.emplace_back("Range Type", RangeTypeText(range_type_));
  dest.emplace_back("Cause", EventCauseText(cause_));
  // Only the post-processing flag has a display text; the group-name flag shows nothing.
  dest.emplace_back("Flags", (flags_ & EventFlag::PostProcessing) != 0 ? "Post" : "");
  dest.emplace_back("Nof Scopes", std::to_string(nof_scopes_));
  dest.emplace_back("Nof Attachments", std::to_string(nof_attachments_));
  dest.emplace_back("Creator Index", std::to_string(creator_index_));
  dest.emplace_back("Sync Base Value", std::to_string(sync_base_value_));
  dest.emplace_back("Sync Factor", DoubleToText(sync_factor_));
  // The comment block's own rows come last.
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
