/*
 * Implements the read and lookup side of a channel group. The constructor gives the block a fixed
 * link array. Read loads only the fixed fields and the name, source and comment; ReadCnList and
 * ReadSrList later follow the channel and sample-reduction chains, each only once. Channels,
 * AppendChannels and SignalDataSpans share one depth-first walk over the channels and the CN
 * blocks composed below them. While data is read, ReadDataRecord takes one record and hands it to
 * the data group's DispatchSample, advancing the sample counter that NofSamples bounds.
 */
#include "mdf4/cg4block.h"

#include <iterator>

#include "mdf/idatagroup.h"
#include "treereadscope.h"
#include "mdf4/cn4block.h"
#include "mdf4/md4block.h"
#include "mdf4/si4block.h"
#include "visitedguard.h"

namespace mdf::detail {

Cg4Block::Cg4Block() {
  block_id_ = "##CG";
  // The link list is given the block's own seven-slot array, room for the six links plus a remote
  // master link.
  link_list_.Lend(link_room_, std::size(link_room_));
}
Cg4Block::~Cg4Block() = default;

bool Cg4Block::HasRemoteMaster() const {
  // The flag alone is not enough: a file below version 420 with the bit set still reports no
  // remote master.
  return (flags_ & CgFlag::RemoteMaster) != 0 && VersionNumber() >= 420;
}

// The interface asks for a non-const pointer from a const method, so the base's const result is
// cast.
IMetaData* Cg4Block::MetaData() const { return const_cast<IMetaData*>(MdfBlock::MetaData()); }

void Cg4Block::Description(const std::string& description) {
  // The old comment block, if any, is replaced by a new MD block that has this group as its
  // parent.
  auto comment = std::make_unique<Md4Block>(description);
  comment->Init(*this);
  md_comment_ = std::move(comment);
}

void Cg4Block::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  if (si_) dest.push_back(si_.get());
  for (const auto& channel : channel_list_) {
    if (channel) dest.push_back(channel.get());
  }
  for (const auto& reduction : sr_list_) {
    if (reduction) dest.push_back(reduction.get());
  }
  MdfBlock::ListOwnedBlocks(dest);
}

MdfBlock* Cg4Block::Find(int64_t index) const {
  if (si_) {
    if (MdfBlock* found = si_->Find(index); found != nullptr) return found;
  }
  for (const auto& channel : channel_list_) {
    if (!channel) continue;
    if (MdfBlock* found = channel->Find(index); found != nullptr) return found;
  }
  for (const auto& reduction : sr_list_) {
    if (!reduction) continue;
    if (MdfBlock* found = reduction->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Cg4Block::Read(std::streambuf& buffer) {
  // Fixed fields in file order: record id 8, cycle count 8, flags 2, separator 2, reserved 4, data
  // bytes 4, invalid bytes 4, so 32 bytes after the header; the answer counts only these, not the
  // source or comment.
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, record_id_);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, flags_);
  uint16_t separator = 0;
  bytes += ReadNumber(buffer, separator);
  path_separator_ = static_cast<char16_t>(separator);
  std::vector<uint8_t> reserved;
  bytes += ReadBytes(buffer, reserved, 4);
  bytes += ReadNumber(buffer, nof_data_bytes_);
  bytes += ReadNumber(buffer, nof_invalid_bytes_);
  name_ = LoadTx4(buffer, 2);
  // Link 3 is the source block; it is read from its own position, so the stream no longer stands
  // after this block.
  if (Link(3) > 0) {
    auto source = std::make_unique<Si4Block>();
    source->Init(*this);
    SetStreamPosition(buffer, Link(3));
    si_ = std::move(source);
    si_->Read(buffer);
  }
  LoadMdComment(buffer, 5);
  return bytes;
}

void Cg4Block::ReadCnList(std::streambuf& buffer) {
  // Returns at once when the channels are already read or when the link list is too short to hold
  // link 1.
  if (!channel_list_.empty() || link_list_.size() <= 1) return;
  // The channels' trees count together: siblings may not share blocks
  // without bound either.
  TreeReadScope scope(buffer);
  VisitedGuard guard;
  // Room for the dozen or so channels of a bus group at once rather than by
  // five doublings; a longer chain grows the list as it goes.
  if (Link(1) > 0) channel_list_.reserve(16);
  // Each position passes through guard.Visit before its block is read; the chain ends at the first
  // link 0.
  for (int64_t next = Link(1); next > 0;) {
    guard.Visit(next);
    auto channel = std::make_unique<Cn4Block>();
    channel->Init(*this);
    SetStreamPosition(buffer, next);
    channel->Read(buffer);
    // The next link is taken before the channel is moved into the list.
    next = channel->Link(0);
    channel_list_.push_back(std::move(channel));
  }
}

void Cg4Block::ReadSrList(std::streambuf& buffer) {
  // Same rule as ReadCnList: once only, and only when link 4 exists.
  if (!sr_list_.empty() || link_list_.size() <= 4) return;
  VisitedGuard guard;
  for (int64_t next = Link(4); next > 0;) {
    guard.Visit(next);
    auto reduction = std::make_unique<Sr4Block>();
    reduction->Init(*this);
    SetStreamPosition(buffer, next);
    reduction->Read(buffer);
    next = reduction->Link(0);
    sr_list_.push_back(std::move(reduction));
  }
}

void Cg4Block::AddChannel(std::unique_ptr<Cn4Block> channel) { channel_list_.push_back(std::move(channel)); }

Cn4Block* Cg4Block::CreateChannel() {
  auto channel = std::make_unique<Cn4Block>();
  channel->Init(*this);
  AddChannel(std::move(channel));
  // The local pointer was moved, so the new channel is fetched from the back of the list.
  return channel_list_.back().get();
}

std::vector<IChannel*> Cg4Block::Channels() const {
  std::vector<IChannel*> channels;
  // Asked for many times while a file is read: one allocation for a group
  // without composed channels.
  channels.reserve(channel_list_.size());
  std::vector<const Cn4Block*> pending;
  AppendChannels(channels, pending);
  return channels;
}

namespace {

// Each channel of the list and every channel composed below it, depth
// first without recursion: nesting depth comes from the file.
template <typename Visit>
void WalkChannels(const Cg4Block::ChannelList& list, std::vector<const Cn4Block*>& pending, Visit visit) {
  // A stack reused from an earlier walk is emptied first.
  pending.clear();
  for (const auto& channel : list) {
    if (!channel) continue;
    pending.push_back(channel.get());
    while (!pending.empty()) {
      const Cn4Block* current = pending.back();
      pending.pop_back();
      visit(*current);
      const auto& children = current->Compositions();
      // Children are pushed in reverse so the first one is popped first: with compositions A, B,
      // the stack gets B then A, and A is visited before B, keeping file order.
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        // Compositions that are not CN blocks, or not Cn4Block objects, are not walked.
        if (*child == nullptr || (*child)->BlockType() != "CN") continue;
        if (const auto* composed = dynamic_cast<const Cn4Block*>(child->get())) pending.push_back(composed);
      }
    }
  }
}

}  // namespace

void Cg4Block::AppendChannels(std::vector<IChannel*>& dest, std::vector<const Cn4Block*>& pending) const {
  WalkChannels(channel_list_, pending,
               [&dest](const Cn4Block& channel) { dest.push_back(const_cast<Cn4Block*>(&channel)); });
}

void Cg4Block::SignalDataSpans(PayloadSpanJoin& spans, std::vector<const Cn4Block*>& pending) const {
  WalkChannels(channel_list_, pending, [&spans](const Cn4Block& channel) { channel.PayloadSpans(spans); });
}

const IChannel* Cg4Block::XAxisChannel(const IChannel& channel) const {
  const auto* cn4 = dynamic_cast<const Cn4Block*>(&channel);
  if (cn4 == nullptr) return nullptr;
  const std::vector<int64_t> x_links = cn4->DefaultX();
  // A default X reference of three links whose second names this group and whose third is non-zero
  // picks the channel with that index. Otherwise the first master or virtual master of the group
  // answers, and nullptr when there is none.
  if (x_links.size() == 3 && x_links[1] == Index() && x_links[2] != 0) {
    for (const auto& candidate : channel_list_) {
      if (candidate && candidate->Index() == x_links[2]) return candidate.get();
    }
  }
  for (const auto& candidate : channel_list_) {
    if (!candidate) continue;
    const ChannelType type = candidate->Type();
    if (type == ChannelType::Master || type == ChannelType::VirtualMaster) return candidate.get();
  }
  return nullptr;
}

ISourceInformation* Cg4Block::CreateSourceInformation() {
  auto source = std::make_unique<Si4Block>();
  source->Init(*this);
  si_ = std::move(source);
  return si_.get();
}

ISourceInformation* Cg4Block::SourceInformation() const { return si_.get(); }

IDataGroup* Cg4Block::DataGroup() const { return dynamic_cast<IDataGroup*>(FindDgParent()); }

Cn4Block* Cg4Block::FindVlsdChannel(uint64_t record_id) const {
  // Channels() includes composed channels, so a VLSD channel nested in a composition is found too.
  for (IChannel* channel : Channels()) {
    if (channel->Type() == ChannelType::Vlsd && channel->VlsdRecordId() == record_id) {
      return static_cast<Cn4Block*>(channel);
    }
  }
  return nullptr;
}

// Record id 0 stands for a VLSD channel whose values carry no record id.
Cn4Block* Cg4Block::FindVlsdChannelWithoutRecordId() const { return FindVlsdChannel(0); }

uint64_t Cg4Block::ReadDataRecord(std::streambuf& buffer, const IDataGroup& data_group) {
  std::vector<uint8_t> record;
  uint64_t consumed = 0;
  // A VLSD record is a 32-bit length followed by that many bytes; a fixed record is RecordSize()
  // bytes.
  if (IsVlsd()) {
    uint32_t length = 0;
    consumed += ReadNumber(buffer, length);
    consumed += ReadBytes(buffer, record, length);
  } else {
    // A record cut short by the end of the file fails here rather than
    // reaching the observers padded with zero bytes.
    consumed += ReadBytes(buffer, record, RecordSize());
  }
  // Records beyond the cycle count are consumed but not offered to observers. When an observer
  // refuses, the counter has already advanced before 0 is answered.
  if (Sample() < NofSamples()) {
    const bool ok = data_group.DispatchSample(Sample(), RecordId(), record);
    NextSample();
    if (!ok) return 0;
  }
  return consumed;
}

void Cg4Block::SkipDataRecord(std::streambuf& buffer) const {
  StepStreamPosition(buffer, static_cast<int64_t>(RecordSize()));
}

void Cg4Block::AddVlsdSize(uint64_t bytes) {
  // The 64-bit total is split: the low 32 bits go to the data count and the high 32 bits to the
  // invalid count. A total of 0x100000010 gives data 0x10 and invalid 1.
  if (!IsVlsd()) return;
  const uint64_t size = VlsdDataSize() + bytes;
  nof_data_bytes_ = static_cast<uint32_t>(size & 0xFFFFFFFFu);
  nof_invalid_bytes_ = static_cast<uint32_t>(size >> 32);
}

}  // namespace mdf::detail
