/*
 * Reads and writes MDF 3 channel groups and reads their records one by one. Read takes the fixed
 * fields, an optional sample-reduction link and the comment. ReadCnList and ReadSrList then walk
 * the channel and reduction chains, and ReadSrData loads reduction data within a byte budget.
 * Write appends new reductions, then the group, then its channels and comment. While data is read,
 * the data group calls ReadDataRecord or ReadRangeDataRecord for each record, advancing sample_,
 * which ResetSample and ClearSampleIndex set back to 0. PrepareGroupForWriting must set channel
 * offsets and the record size before records are written.
 */
#include "mdf3/cg3block.h"

#include <stdexcept>

#include "bounds.h"
#include "datalistblock.h"
#include "mdf/idatagroup.h"
#include "mdf3/cn3block.h"
#include "mdf3/sr3block.h"
#include "mdf3/tx3block.h"
#include "treereadscope.h"
#include "readblockchain.h"
#include "samplerange.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

constexpr uint16_t kBlockSize = 30;
// A block size of at least this many bytes means the reduction link is present.
constexpr uint16_t kSrLinkSize = 30;  // blocks of version 3.3 and later carry it
// Links 0 to 2 are the next group, the first channel and the comment.
constexpr size_t kLinkCount = 3;
}  // namespace

// The id is set at once: channels and reductions find their group by it.
Cg3Block::Cg3Block() { block_id_ = "CG"; }
// Defined here, where Cn3Block and Sr3Block are complete, because the unique_ptr lists delete
// them.
Cg3Block::~Cg3Block() = default;

uint64_t Cg3Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadLinks3(buffer, kLinkCount);
  bytes += ReadNumber(buffer, record_id_);
  bytes += ReadNumber(buffer, nof_channels_);
  bytes += ReadNumber(buffer, record_size_);
  bytes += ReadNumber(buffer, nof_records_);
  // Older, shorter blocks lack the field, so link_list_ stays at 3 entries and ReadSrList then
  // does nothing.
  if (block_size_ >= kSrLinkSize) {
    uint32_t sr_link = 0;
    bytes += ReadNumber(buffer, sr_link);
    // Kept as link 3 for the chain walk; the link count stays 3, as the
    // link sits after the group's fields on file.
    link_list_.push_back(sr_link);
  }
  comment_ = LoadTx3(buffer, 2);
  return bytes;
}

void Cg3Block::ReadCnList(std::streambuf& buffer) { ReadBlockChain(*this, buffer, channel_list_, 1); }

void Cg3Block::ReadSrList(std::streambuf& buffer) {
  if (link_list_.size() < 4) return;
  ReadBlockChain(*this, buffer, sr_list_, 3);
}

void Cg3Block::ReadSrData(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  uint64_t room = BytesLeft(buffer, 0);
  ReadSrData(buffer, room);
}

void Cg3Block::ReadSrData(std::streambuf& buffer, uint64_t& room) {
  for (auto& reduction : sr_list_) {
    if (!reduction) continue;
    // Data shared with a block before it in the read take no further room.
    const uint64_t size = reduction->ReadReductionData(buffer);
    // For example, with room 1000 and data of 600, 300 and 200 bytes, room falls to 100 after two
    // reductions, and the third clears its data and throws while the first two keep theirs.
    if (size > room) {
      reduction->ClearData();
      ThrowShortRead();
    }
    room -= size;
  }
}

uint64_t Cg3Block::Write(std::streambuf& buffer) {
  nof_channels_ = static_cast<uint16_t>(channel_list_.size());

  // Reductions already in the file are skipped, so first_sr stays 0 when the first one was written
  // before. Each newly written reduction is linked from its predecessor's link 0.
  int64_t first_sr = 0;
  for (size_t i = 0; i < sr_list_.size(); ++i) {
    Sr3Block* reduction = sr_list_[i].get();
    if (reduction == nullptr || reduction->FilePosition() > 0) continue;
    reduction->Write(buffer);
    if (i == 0) {
      first_sr = reduction->FilePosition();
    } else if (sr_list_[i - 1]) {
      sr_list_[i - 1]->UpdateLink(buffer, 0, reduction->FilePosition());
    }
  }

  // A group already written answers its stored size.
  uint64_t bytes = block_size_;
  if (file_position_ < 1) {
    block_id_ = "CG";
    // The size of 30 always includes the reduction link, which is written right after the number
    // of records.
    block_size_ = kBlockSize;
    link_list_.resize(kLinkCount, 0);
    bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, record_id_);
    bytes += WriteNumber(buffer, nof_channels_);
    bytes += WriteNumber(buffer, record_size_);
    bytes += WriteNumber(buffer, nof_records_);
    bytes += WriteNumber(buffer, static_cast<uint32_t>(first_sr));
  } else {
    // Skipping 6 bytes passes the record id, channel count and record size (2 bytes each) to reach
    // the number of records.
    SeekPastLinks(buffer);
    StepStreamPosition(buffer, 6);
    WriteNumber(buffer, nof_records_);
    if (first_sr > 0) WriteNumber(buffer, static_cast<uint32_t>(first_sr));
  }

  WriteBlockChain(*this, buffer, channel_list_, 1, 0);
  // The comment is written only while link 2 is still empty, so it is written once.
  if (!comment_.empty() && Link(2) < 1) {
    Tx3Block text(comment_);
    text.Init(*this);
    text.Write(buffer);
    UpdateLink(buffer, 2, text.FilePosition());
  }
  return bytes;
}

std::vector<IChannel*> Cg3Block::Channels() const {
  std::vector<IChannel*> list;
  list.reserve(channel_list_.size());
  for (const auto& channel : channel_list_) {
    if (channel) list.push_back(channel.get());
  }
  return list;
}

IChannel* Cg3Block::CreateChannel() {
  auto channel = std::make_unique<Cn3Block>();
  channel->Init(*this);
  AddChannel(std::move(channel));
  // The pointer was moved into the list, so the new channel is taken from its end.
  return channel_list_.back().get();
}

void Cg3Block::AddChannel(std::unique_ptr<Cn3Block> channel) {
  channel_list_.push_back(std::move(channel));
  nof_channels_ = static_cast<uint16_t>(channel_list_.size());
}

// The argument is ignored. The first master or virtual-master channel serves, and nullptr when
// there is none.
const IChannel* Cg3Block::XAxisChannel(const IChannel& /*channel*/) const {
  for (const auto& channel : channel_list_) {
    if (!channel) continue;
    const ChannelType type = channel->Type();
    if (type == ChannelType::Master || type == ChannelType::VirtualMaster) return channel.get();
  }
  return nullptr;
}

void Cg3Block::ClearSampleIndex() {
  sample_ = 0;
  for (auto& reduction : sr_list_) {
    if (reduction) reduction->ClearData();
  }
}

// The answer is null when the parent found is not an IDataGroup.
IDataGroup* Cg3Block::DataGroup() const { return dynamic_cast<IDataGroup*>(FindDgParent()); }

MdfBlock* Cg3Block::Find(int64_t index) const {
  for (const auto& channel : channel_list_) {
    if (!channel) continue;
    if (MdfBlock* found = channel->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Cg3Block::ReadRecordBytes(std::streambuf& buffer, std::vector<uint8_t>& record) const {
  record.assign(record_size_, 0);
  // A record size of 0 reads nothing and answers 0, as a refused record would.
  if (record.empty()) return 0;
  // A record cut by the end of the data would hand on invented bytes.
  const auto read = buffer.sgetn(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
  if (read != static_cast<std::streamsize>(record.size())) ThrowShortRead();
  return record.size();
}

bool Cg3Block::Dispatch(IDataGroup& data_group, const std::vector<uint8_t>& record) {
  const uint64_t sample = Sample();
  // At or past the number of records, the cursor is not advanced and the record counts as
  // accepted.
  if (sample >= NofSamples()) return true;
  const bool ok = data_group.DispatchSample(sample, RecordId(), record);
  NextSample();
  return ok;
}

uint64_t Cg3Block::ReadDataRecord(std::streambuf& buffer, IDataGroup& data_group) {
  std::vector<uint8_t> record;
  const uint64_t bytes = ReadRecordBytes(buffer, record);
  return Dispatch(data_group, record) ? bytes : 0;
}

uint64_t Cg3Block::ReadRangeDataRecord(std::streambuf& buffer, IDataGroup& data_group,
                                        DataGroupSampleRange& range) {
  const uint64_t sample = Sample();
  // The range is compared with 1-based sample numbers. For example, cursor 9 gives number 10,
  // which is read for a range of 5..10, while number 11 is skipped and marks the entry unused.
  const uint64_t number = sample + 1;
  ChannelGroupSampleRange* entry = range.GetChannelGroupSampleRange(RecordId());
  // A record id with no entry in the range yields 0.
  if (entry == nullptr) return 0;
  if (entry->used && range.FirstSample() <= number && number <= range.LastSample()) {
    return ReadDataRecord(buffer, data_group);
  }
  // Skipping never reads, so the end of the file must end the loop here, or
  // a sample count far beyond the file would step on for ever.
  if (record_size_ == 0 || BytesLeft(buffer) < record_size_) return 0;
  StepStreamPosition(buffer, record_size_);
  // The cursor stops at the number of records, as in Dispatch.
  if (sample < NofSamples()) NextSample();
  if (number > range.LastSample()) entry->used = false;
  return record_size_;
}

void Cg3Block::PrepareGroupForWriting() {
  uint64_t offset = 0;
  // Offsets are cumulative: channels of 8, 4 and 2 bytes get offsets 0, 8 and 12, and a record
  // size of 14. Null entries are skipped.
  for (auto& channel : channel_list_) {
    if (!channel) continue;
    channel->ByteOffset(static_cast<uint32_t>(offset));
    offset += channel->DataByteCount();
    // The record size is a 16-bit field.
    if (offset > 0xFFFF) throw std::runtime_error("Record too large for an MDF 3 channel group");
  }
  nof_channels_ = static_cast<uint16_t>(channel_list_.size());
  record_size_ = static_cast<uint16_t>(offset);
  sample_buffer_.assign(record_size_, 0);
}

void Cg3Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next CG", LinkHex(Link(0)), "Link to next channel group", PropertyKind::Link);
  dest.emplace_back("First CN", LinkHex(Link(1)), "Link to first channel", PropertyKind::Link);
  dest.emplace_back("Comment TX", LinkHex(Link(2)), comment_, PropertyKind::Link);
  dest.emplace_back("Reduction SR", LinkHex(Link(3)), "Link to first sample reduction", PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Record ID", std::to_string(record_id_));
  dest.emplace_back("Nof Channels", std::to_string(nof_channels_));
  dest.emplace_back("Record Size [bytes]", std::to_string(record_size_));
  dest.emplace_back("Nof Samples", std::to_string(nof_records_));
  dest.emplace_back("Comment", comment_);
}

}  // namespace mdf::detail
