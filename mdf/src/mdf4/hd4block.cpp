/*
 * Handles the header block, which is the root of the tree and owns the lists of data groups, file
 * histories, channel hierarchies, attachments and events. Reading runs in stages: Read takes the
 * fixed fields, the file histories and the comment; ReadMeasurementInfo takes the data and channel
 * groups and the attachments; ReadEverythingButData takes the channels, hierarchies and events and
 * then resolves cross links. Find walks the lists, and FindReference uses the position index once
 * it is built. Property tags and the description live in the XML comment, which is parsed and
 * rewritten on each change.
 */
#include "mdf4/hd4block.h"

#include <cstdio>

#include "datalistblock.h"
#include "mdf/ixmlfile.h"
#include "mdf4/at4block.h"
#include "mdf4/cg4block.h"
#include "mdf4/ch4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/ev4block.h"
#include "mdf4/fh4block.h"
#include "mdf4/md4block.h"
#include "mdf4/tx4block.h"
#include "positionindex.h"
#include "readblockchain.h"
#include "saturate.h"
#include "textconv.h"
#include "timeconv.h"
#include "treereadscope.h"

namespace mdf::detail {

namespace {

constexpr size_t kHdLinks = 6;
// 13 timestamp bytes, then time class, flags and one reserved byte, then 8 each for start angle
// and start distance: 32 bytes, so the block is 24 + 48 + 32 = 104 bytes long.
constexpr uint64_t kHdDataBytes = 13 + 1 + 1 + 1 + 8 + 8;

enum HdLink : size_t { kDgLink = 0, kFhLink = 1, kChLink = 2, kAtLink = 3, kEvLink = 4, kMdLink = 5 };

template <typename Face, typename List>
std::vector<Face*> Faces(const List& list) {
  std::vector<Face*> faces;
  faces.reserve(list.size());
  for (const auto& block : list) faces.push_back(block.get());
  return faces;
}

template <typename List>
MdfBlock* FindIn(const List& list, int64_t index) {
  for (const auto& block : list) {
    if (!block) continue;
    if (MdfBlock* found = block->Find(index); found != nullptr) return found;
  }
  return nullptr;
}

// The "e" element of "common_properties" whose name is the key.
const IXmlNode* FindPropertyElement(const IXmlFile& document, const std::string& key) {
  const IXmlNode* properties = document.FindChild("common_properties");
  if (properties == nullptr) return nullptr;
  IXmlNodeList children;
  properties->GetChildList(children);
  for (const IXmlNode* child : children) {
    if (child != nullptr && child->TagMatches("e") && child->AttributeMatches("name", key)) return child;
  }
  return nullptr;
}

}  // namespace

Hd4Block::Hd4Block() {
  block_id_ = "##HD";
  // A new header carries its creation time as UTC.
  timestamp_.SetTime(UtcTimestamp(CurrentTimeNs()));
}

Hd4Block::~Hd4Block() = default;

IMetaData* Hd4Block::MetaData() const { return MdComment(); }

// ---- reading ----

uint64_t Hd4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  timestamp_.Init(*this);
  bytes += timestamp_.Read(buffer);
  bytes += ReadNumber(buffer, time_class_);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  // The reserved byte is read only to keep the stream aligned.
  bytes += ReadBytes(buffer, reserved, 1);
  bytes += ReadNumber(buffer, start_angle_);
  bytes += ReadNumber(buffer, start_distance_);
  // Only the file histories are read here; the other lists follow in the later read stages.
  ReadBlockChain(*this, buffer, fh_list_, kFhLink);
  LoadMdComment(buffer, kMdLink);
  return bytes;
}

void Hd4Block::ReadMeasurementInfo(std::streambuf& buffer) {
  // Data groups are read first, then each group's channel groups, then the attachments.
  ReadBlockChain(*this, buffer, dg_list_, kDgLink);
  for (const auto& data_group : dg_list_) {
    if (data_group) data_group->ReadCgList(buffer);
  }
  ReadBlockChain(*this, buffer, at_list_, kAtLink);
}

void Hd4Block::ReadEverythingButData(std::streambuf& buffer) {
  const PositionIndexScope index(*this);
  // One budget and one cache for the whole tree: a block that channels of
  // several groups name is read once.
  TreeReadScope scope(buffer);
  // One list of channels and one walk stack for every group.
  std::vector<IChannel*> channels;
  std::vector<const Cn4Block*> pending;
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    for (const auto& channel_group : data_group->Cg4List()) {
      if (!channel_group) continue;
      channel_group->ReadCnList(buffer);
      channel_group->ReadSrList(buffer);
      // Indexing each group right after reading makes its blocks findable by the links resolved
      // next.
      IndexBlocks(*channel_group);
      // Only blocks read so far can be found: a link into the channels of a
      // later group stays unresolved.
      channels.clear();
      channel_group->AppendChannels(channels, pending);
      // Signal data links are resolved group by group, against only the blocks indexed so far.
      ResolveSignalDataLinks(channels);
    }
  }
  {
    // One guard for the whole hierarchy: nodes are shared by no one.
    VisitedGuard guard;
    ReadBlockChain(*this, buffer, ch_list_, kChLink, guard);
  }
  ReadBlockChain(*this, buffer, ev_list_, kEvLink);
  // The index is rebuilt from every list before the remote masters and the CH and EV references
  // are resolved, so those can point into any list.
  RebuildPositionIndex();
  ResolveRemoteMasters();
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) hierarchy->ResolveReferences(*this);
  }
  for (const auto& event : ev_list_) {
    if (event) event->ResolveReferences(*this);
  }
}

// For each group flagged as having a remote master, the link is looked up; a target that is not a
// channel group leaves the group with none.
void Hd4Block::ResolveRemoteMasters() {
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    for (const auto& channel_group : data_group->Cg4List()) {
      if (!channel_group || !channel_group->HasRemoteMaster()) continue;
      // A link to any other kind of block leaves the group without one.
      channel_group->RemoteMasterGroup(dynamic_cast<const Cg4Block*>(FindReference(channel_group->RemoteMasterLink())));
    }
  }
}

// A VLSD channel whose link names a channel group gets that group's record id only when the group
// is VLSD, and 0 otherwise. A link to a CN block sets the length channel. Targets of any other
// type, and unresolved links, change nothing.
void Hd4Block::ResolveSignalDataLinks(const std::vector<IChannel*>& channels) {
  for (IChannel* channel_face : channels) {
    auto* channel = dynamic_cast<Cn4Block*>(channel_face);
    if (channel == nullptr || channel->SignalDataLink() == 0) continue;
    MdfBlock* found = FindReference(channel->SignalDataLink());
    if (found == nullptr) continue;
    if (found->BlockType() == "CG" && channel->Type() == ChannelType::Vlsd) {
      // Only a group flagged as a VLSD channel group carries values: the
      // records of any other group are records of their own channels.
      const auto* vlsd_group = dynamic_cast<const Cg4Block*>(found);
      channel->VlsdRecordId(vlsd_group != nullptr && vlsd_group->IsVlsd() ? vlsd_group->RecordId() : 0);
    } else if (found->BlockType() == "CN") {
      if (const auto* length_channel = dynamic_cast<const Cn4Block*>(found); length_channel != nullptr) {
        channel->LengthChannel(length_channel);
      }
    }
  }
}

// Positions of zero or below are never searched. The lists are searched in the order DG, FH, CH,
// AT, EV, and then the base's own lookup.
MdfBlock* Hd4Block::Find(int64_t index) const {
  if (index <= 0) return nullptr;
  if (MdfBlock* found = FindIn(dg_list_, index); found != nullptr) return found;
  if (MdfBlock* found = FindIn(fh_list_, index); found != nullptr) return found;
  if (MdfBlock* found = FindIn(ch_list_, index); found != nullptr) return found;
  if (MdfBlock* found = FindIn(at_list_, index); found != nullptr) return found;
  if (MdfBlock* found = FindIn(ev_list_, index); found != nullptr) return found;
  return MdfBlock::Find(index);
}

void Hd4Block::IndexBlocks(const MdfBlock& root) {
  // Without an index this does nothing; each added count accumulates in indexed_blocks_.
  if (position_index_) indexed_blocks_ += position_index_->Add(root);
}

void Hd4Block::DropPositionIndex() { position_index_.reset(); }

void Hd4Block::RebuildPositionIndex() {
  // An existing index is cleared and reused; otherwise a new one is made.
  if (position_index_) {
    position_index_->Clear();
  } else {
    position_index_ = std::make_unique<PositionIndex>();
  }
  const auto index_list = [this](const auto& list) {
    for (const auto& block : list) {
      if (block) IndexBlocks(*block);
    }
  };
  index_list(dg_list_);
  index_list(fh_list_);
  index_list(ch_list_);
  index_list(at_list_);
  index_list(ev_list_);
  // The header itself and its comment come last, as in Find.
  position_index_->AddOne(file_position_, this);
  if (md_comment_) position_index_->AddOne(md_comment_->FilePosition(), md_comment_.get());
}

// Without a position index this falls back to the list walk in Find.
MdfBlock* Hd4Block::FindReference(int64_t index) const {
  if (index <= 0) return nullptr;
  if (!position_index_) return Find(index);
  return position_index_->Find(index);
}

// ---- writing ----

uint64_t Hd4Block::Write(std::streambuf& buffer) {
  // On a rewrite, the header and links are skipped and only the data fields are written again. For
  // example, with 6 links the byte count starts at 24 + 48 = 72 without writing them.
  const bool first_write = file_position_ <= 0;
  uint64_t bytes = 0;
  if (first_write) {
    block_id_ = "##HD";
    link_list_.resize(kHdLinks, 0);
    block_length_ = 24 + 8 * kHdLinks + kHdDataBytes;
    bytes = MdfBlock::Write(buffer);
  } else {
    SeekPastLinks(buffer);
    bytes = 24 + 8 * LinkCount();
  }
  bytes += timestamp_.Write(buffer);
  bytes += WriteNumber(buffer, time_class_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 1);
  bytes += WriteNumber(buffer, start_angle_);
  bytes += WriteNumber(buffer, start_distance_);
  // The size is patched only on the first write, because a rewrite keeps the same length.
  if (first_write) UpdateBlockSize(buffer, bytes);

  // The chains go out in this order: file histories, comment, attachments, hierarchies, events,
  // and data groups last.
  WriteBlockChain(*this, buffer, fh_list_, kFhLink, 0);
  StoreMdComment(buffer, kMdLink);
  WriteBlockChain(*this, buffer, at_list_, kAtLink, 0);
  WriteBlockChain(*this, buffer, ch_list_, kChLink, 0);
  WriteBlockChain(*this, buffer, ev_list_, kEvLink, 0);
  WriteBlockChain(*this, buffer, dg_list_, kDgLink, 1);
  return bytes;
}

// ---- properties ----

std::string Hd4Block::GetPropertyTag(const std::string& key) const {
  const Md4Block* comment = MdComment();
  // With no comment, or a comment stored as plain text, there is no XML to search and the result
  // is empty.
  if (comment == nullptr || IsTxBlock(*comment)) return {};
  auto document = MakeXmlFile("Expat");
  document->ParseString(comment->XmlBody());
  const IXmlNode* element = FindPropertyElement(*document, key);
  return element != nullptr ? element->Value() : std::string();
}

// Parses the current comment, ensures an HDcomment root with TX and common_properties children,
// and finds or adds the "e" element named by the key, so setting the same key again overwrites it.
// It then replaces the comment with the written XML.
void Hd4Block::SetPropertyTag(const std::string& key, const std::string& value, const std::string& type) {
  auto document = MakeXmlFile("Expat");
  if (const Md4Block* comment = MdComment(); comment != nullptr) document->ParseString(comment->XmlBody());
  IXmlNode& root = document->RootName("HDcomment");
  root.AppendUniqueChild("TX");
  IXmlNode& properties = root.AppendUniqueChild("common_properties");
  IXmlNode& element = properties.AppendUniqueChild("e", "name", key);
  element.SetAttribute("type", type);
  element.SetValue(value);
  AssignMdComment(document->WriteString(true));
}

// Sets the TX text while keeping the existing properties of the comment.
void Hd4Block::Description(const std::string& description) {
  auto document = MakeXmlFile("Expat");
  if (const Md4Block* comment = MdComment(); comment != nullptr) document->ParseString(comment->XmlBody());
  IXmlNode& root = document->RootName("HDcomment");
  root.AppendUniqueChild("TX").SetValue(description);
  AssignMdComment(document->WriteString(true));
}

void Hd4Block::RecorderFileIndex(int64_t index) {
  SetPropertyTag("Recorder.FileIndex", std::to_string(index), "integer");
}

// Reads back the text stored under the same key by the setter.
int64_t Hd4Block::RecorderFileIndex() const { return TextToInteger<int64_t>(GetPropertyTag("Recorder.FileIndex")); }

void Hd4Block::StartAngle(double angle) {
  // Setting a value also marks it valid; the getter returns nullopt while the flag is clear.
  start_angle_ = angle;
  flags_ |= HdFlag::StartAngleValid;
}

std::optional<double> Hd4Block::StartAngle() const {
  if ((flags_ & HdFlag::StartAngleValid) == 0) return std::nullopt;
  return start_angle_;
}

void Hd4Block::StartDistance(double distance) {
  start_distance_ = distance;
  flags_ |= HdFlag::StartDistanceValid;
}

std::optional<double> Hd4Block::StartDistance() const {
  if ((flags_ & HdFlag::StartDistanceValid) == 0) return std::nullopt;
  return start_distance_;
}

// ---- lists ----

IAttachment* Hd4Block::CreateAttachment() {
  // The new block is initialised with this header before it is returned.
  AddAttachment(std::make_unique<At4Block>());
  return at_list_.back().get();
}

std::vector<IAttachment*> Hd4Block::Attachments() const { return Faces<IAttachment>(at_list_); }

IFileHistory* Hd4Block::CreateFileHistory() {
  AddFileHistory(std::make_unique<Fh4Block>());
  return fh_list_.back().get();
}

std::vector<IFileHistory*> Hd4Block::FileHistories() const { return Faces<IFileHistory>(fh_list_); }

IDataGroup* Hd4Block::CreateDataGroup() {
  AddDataGroup(std::make_unique<Dg4Block>());
  return LastDataGroup();
}

std::vector<IDataGroup*> Hd4Block::DataGroups() const { return Faces<IDataGroup>(dg_list_); }

IDataGroup* Hd4Block::LastDataGroup() const { return dg_list_.empty() ? nullptr : dg_list_.back().get(); }

// The event is initialised with this header before it is stored.
IEvent* Hd4Block::CreateEvent() {
  auto event = std::make_unique<Ev4Block>();
  event->Init(*this);
  ev_list_.push_back(std::move(event));
  return ev_list_.back().get();
}

std::vector<IEvent*> Hd4Block::Events() const { return Faces<IEvent>(ev_list_); }

IChannelHierarchy* Hd4Block::CreateChannelHierarchy() {
  auto hierarchy = std::make_unique<Ch4Block>();
  hierarchy->Init(*this);
  ch_list_.push_back(std::move(hierarchy));
  return ch_list_.back().get();
}

std::vector<IChannelHierarchy*> Hd4Block::ChannelHierarchies() const { return Faces<IChannelHierarchy>(ch_list_); }

void Hd4Block::AddDataGroup(std::unique_ptr<Dg4Block> data_group) {
  // A null block is ignored; otherwise it is initialised with this header and appended.
  if (!data_group) return;
  data_group->Init(*this);
  dg_list_.push_back(std::move(data_group));
}

void Hd4Block::AddAttachment(std::unique_ptr<At4Block> attachment) {
  if (!attachment) return;
  attachment->Init(*this);
  at_list_.push_back(std::move(attachment));
}

void Hd4Block::AddFileHistory(std::unique_ptr<Fh4Block> file_history) {
  if (!file_history) return;
  file_history->Init(*this);
  fh_list_.push_back(std::move(file_history));
}

// Only the last data group is finalised. An empty list counts as success, and a null last entry as
// failure.
bool Hd4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  if (dg_list_.empty()) return true;
  Dg4Block* last = dg_list_.back().get();
  return last != nullptr && last->FinalizeDtBlocks(buffer);
}

// As with the DT blocks, only the last data group is updated.
bool Hd4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd) {
  if (dg_list_.empty()) return true;
  Dg4Block* last = dg_list_.back().get();
  return last != nullptr && last->FinalizeCgAndVlsdBlocks(buffer, update_cg, update_vlsd);
}

// ---- display ----

void Hd4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) { return HexText(static_cast<uint64_t>(Link(index))); };
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("First DG", link_text(kDgLink), "Link to first data group", PropertyKind::Link);
  dest.emplace_back("First FH", link_text(kFhLink), "Link to first file history", PropertyKind::Link);
  dest.emplace_back("First CH", link_text(kChLink), "Link to first channel hierarchy", PropertyKind::Link);
  dest.emplace_back("First AT", link_text(kAtLink), "Link to first attachment", PropertyKind::Link);
  dest.emplace_back("First EV", link_text(kEvLink), "Link to first event", PropertyKind::Link);
  dest.emplace_back("Comment MD", link_text(kMdLink), Comment(), PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  timestamp_.ListProperties(dest);
  // The time source row appears only when the class has a text.
  if (const std::string source = TimeQualityText(time_class_); !source.empty()) dest.emplace_back("Time Source", source);
  char flags[8];
  // For example, flags 5 show as "0x05"; the buffer of 8 fits the longest value, "0xFF", plus its
  // terminator.
  std::snprintf(flags, sizeof(flags), "0x%02X", static_cast<unsigned>(flags_));
  dest.emplace_back("Flags", flags);
  // Angle and distance are listed even when their valid flags are clear.
  dest.emplace_back("Start Angle [rad]", DoubleToText(start_angle_));
  dest.emplace_back("Start Distance [m]", DoubleToText(start_distance_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
