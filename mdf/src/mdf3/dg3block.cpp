/*
 * Reads and writes an MDF 3 data group block and drives the reading of its records. Read parses
 * the counts, then the trigger block, the one data section and the chain of channel groups. Write
 * refreshes the counts from the group list, writes the fixed part once and afterwards only
 * rewrites the counts and adds children not yet in the file. ReadData and ReadRangeData seek to
 * the data section, hand each record to the channel group its record id names, and let the groups
 * read their reduction data. AddChannelGroup keeps the record ids and the record-id count in step
 * with the number of groups.
 */
#include "mdf3/dg3block.h"

#include "bounds.h"
#include "mdf/ichannel.h"
#include "mdf3/cg3block.h"
#include "mdf3/dt3block.h"
#include "mdf3/tr3block.h"
#include "treereadscope.h"
#include "readblockchain.h"
#include "samplerange.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// The 20 bytes of id, size and four links that Write counts for a block already in the file, the
// two counts and the 4 zero bytes.
constexpr uint16_t kBlockSize = 28;
constexpr size_t kLinkCount = 4;
}  // namespace

// The id is set at once: channel groups find their data group by it.
Dg3Block::Dg3Block() { block_id_ = "DG"; }
Dg3Block::~Dg3Block() = default;

uint64_t Dg3Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  scope.Count();
  // Kept so that observers built later for this group count their samples against the same file
  // budget.
  budget_ = scope.Budget();
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadLinks3(buffer, kLinkCount);
  bytes += ReadNumber(buffer, nof_cg_);
  bytes += ReadNumber(buffer, nof_record_ids_);

  if (Link(2) > 0) {
    auto trigger = std::make_unique<Tr3Block>();
    trigger->Init(*this);
    SetStreamPosition(buffer, Link(2));
    trigger->Read(buffer);
    trigger_ = std::move(trigger);
  }
  if (Link(3) > 0) {
    auto data = std::make_unique<Dt3Block>();
    data->Init(*this);
    SetStreamPosition(buffer, Link(3));
    data->Read(buffer);
    // One data section per group: a second read replaces the first rather
    // than counting the records twice.
    block_list_.clear();
    block_list_.push_back(std::move(data));
  }
  // Groups read before stay: observers and channels may hold them.
  ReadBlockChain(*this, buffer, cg_list_, 1);
  // The 4 reserved bytes after the counts are not read, but they are counted in the block's size.
  return bytes + 4;
}

uint64_t Dg3Block::Write(std::streambuf& buffer) {
  nof_cg_ = static_cast<uint16_t>(cg_list_.size());
  // Records carry a 1-byte id only when the group holds more than one channel group.
  nof_record_ids_ = cg_list_.size() > 1 ? 1 : 0;
  uint64_t bytes = 0;
  // A block already in the file is patched in place: the counts are rewritten, then missing
  // children are appended.
  if (file_position_ < 1) {
    block_id_ = "DG";
    block_size_ = kBlockSize;
    link_list_.resize(kLinkCount, 0);
    bytes = MdfBlock::Write(buffer);
  } else {
    SeekPastLinks(buffer);
    // Id, size and four links: 4 + 16 = 20 bytes skipped.
    bytes = 4 + 4 * kLinkCount;
  }
  bytes += WriteNumber(buffer, nof_cg_);
  bytes += WriteNumber(buffer, nof_record_ids_);
  bytes += WriteZeros(buffer, 4);

  // A trigger already linked is not written again.
  if (trigger_ && Link(2) < 1) {
    trigger_->Write(buffer);
    UpdateLink(buffer, 2, trigger_->FilePosition());
  }
  WriteBlockChain(*this, buffer, cg_list_, 1, 2);
  for (size_t i = 0; i < block_list_.size(); ++i) {
    MdfBlock* child = block_list_[i].get();
    if (child == nullptr || child->FilePosition() >= 1) continue;
    child->Write(buffer);
    // Only the first data child is linked from slot 3.
    if (i == 0) UpdateLink(buffer, 3, child->FilePosition());
  }
  return bytes;
}

uint64_t Dg3Block::StoredDataSize() const {
  uint64_t size = 0;
  for (const auto& child : block_list_) {
    const auto* data = dynamic_cast<const Dt3Block*>(child.get());
    // Sums the sizes of the Dt3 children; children of other kinds add nothing.
    if (data != nullptr) size = CheckedAdd(size, data->StoredDataSize());
  }
  return size;
}

void Dg3Block::ClearData() {
  DataListBlock::ClearData();
  IDataGroup::ClearSampleIndex();
}

std::vector<IChannelGroup*> Dg3Block::ChannelGroups() const {
  std::vector<IChannelGroup*> list;
  list.reserve(cg_list_.size());
  for (const auto& group : cg_list_) {
    if (group) list.push_back(group.get());
  }
  return list;
}

IChannelGroup* Dg3Block::CreateChannelGroup() {
  AddChannelGroup(std::make_unique<Cg3Block>());
  return cg_list_.back().get();
}

void Dg3Block::AddChannelGroup(std::unique_ptr<Cg3Block> group) {
  group->Init(*this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  nof_cg_ = static_cast<uint16_t>(cg_list_.size());
  nof_record_ids_ = cg_list_.size() > 1 ? 1 : 0;
  // Example: with three groups the ids become 1, 2 and 3; a lone group keeps id 0.
  uint64_t record_id = cg_list_.size() > 1 ? 1 : 0;
  for (auto& item : cg_list_) {
    if (item) item->RecordId(record_id++);
  }
}

void Dg3Block::Trigger(std::unique_ptr<Tr3Block> trigger) {
  if (trigger) trigger->Init(*this);
  trigger_ = std::move(trigger);
}

IChannelGroup* Dg3Block::OwningChannelGroup(const IChannel& channel) const {
  for (const auto& group : cg_list_) {
    // Answers the first group whose block tree holds a block with the channel's index.
    if (group && group->Find(channel.Index()) != nullptr) return group.get();
  }
  return nullptr;
}

Cg3Block* Dg3Block::FindCgRecordId(uint64_t record_id) const {
  // A lone group takes every record, so its record id is not compared.
  if (cg_list_.size() == 1) return cg_list_.front().get();
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) return group.get();
  }
  return nullptr;
}

MdfBlock* Dg3Block::Find(int64_t index) const {
  if (trigger_) {
    if (MdfBlock* found = trigger_->Find(index); found != nullptr) return found;
  }
  for (const auto& group : cg_list_) {
    if (!group) continue;
    if (MdfBlock* found = group->Find(index); found != nullptr) return found;
  }
  return DataListBlock::Find(index);
}

void Dg3Block::SeekToData(std::streambuf& buffer) const { SetStreamPosition(buffer, Link(3)); }

void Dg3Block::ResetSamples() {
  for (auto& group : cg_list_) {
    if (group) group->ResetSample();
  }
}

uint64_t Dg3Block::ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const {
  record_id = 0;
  // Any other count means the records carry no id, so id 0 and zero bytes are answered.
  if (nof_record_ids_ != 1 && nof_record_ids_ != 2) return 0;
  uint8_t id = 0;
  ReadNumber(buffer, id);
  record_id = id;
  return 1;
}

void Dg3Block::ReadData(std::streambuf& buffer) {
  // One cache and budget for the read: reduction blocks that name one data
  // section share it, and the observers count what they keep.
  TreeReadScope scope(buffer);
  BuildObserverMap();
  const uint64_t size = DataSize();
  SeekToData(buffer);
  ReadAllRecords(buffer, size);
  // The bytes left in the file bound what each group's reduction data may claim.
  uint64_t room = BytesLeft(buffer, 0);
  for (auto& group : cg_list_) {
    if (group) group->ReadSrData(buffer, room);
  }
}

void Dg3Block::ReadAllRecords(std::streambuf& buffer, uint64_t data_size) {
  if (data_size == 0) return;
  ResetSamples();
  for (uint64_t consumed = 0; consumed < data_size;) {
    uint64_t record_id = 0;
    consumed += ReadRecordId(buffer, record_id);
    Cg3Block* group = FindCgRecordId(record_id);
    // An unknown id or an empty record ends the read, since records carry no length from which the
    // next one could be found.
    if (group == nullptr) break;
    const uint64_t bytes = group->ReadDataRecord(buffer, *this);
    if (bytes == 0) break;
    consumed += bytes;
    if (nof_record_ids_ == 2) {
      uint8_t trailing = 0;
      // With two record ids each record ends with its id again: a 10-byte record then consumes 1 +
      // 10 + 1 = 12 bytes.
      consumed += ReadNumber(buffer, trailing);
    }
  }
}

void Dg3Block::ReadRangeData(std::streambuf& buffer, DataGroupSampleRange& range) {
  TreeReadScope scope(buffer);
  BuildObserverMap();
  const uint64_t size = DataSize();
  SeekToData(buffer);
  uint64_t room = BytesLeft(buffer, 0);
  for (auto& group : cg_list_) {
    // Only groups the range uses read their reduction data.
    if (group && range.IsUsed(group->RecordId())) group->ReadSrData(buffer, room);
  }
  // The reduction data lie elsewhere in the file.
  SeekToData(buffer);
  ReadRecordRange(buffer, size, range);
}

void Dg3Block::ReadRecordRange(std::streambuf& buffer, uint64_t data_size, DataGroupSampleRange& range) {
  if (data_size == 0) return;
  ResetSamples();
  for (uint64_t consumed = 0; consumed < data_size;) {
    uint64_t record_id = 0;
    consumed += ReadRecordId(buffer, record_id);
    Cg3Block* group = FindCgRecordId(record_id);
    // Without id bytes the only group takes every record, whatever its id.
    if (group == nullptr || range.GetChannelGroupSampleRange(group->RecordId()) == nullptr) break;
    const uint64_t bytes = group->ReadRangeDataRecord(buffer, *this, range);
    if (bytes == 0) break;
    consumed += bytes;
    if (nof_record_ids_ == 2) {
      uint8_t trailing = 0;
      consumed += ReadNumber(buffer, trailing);
    }
    // Stops as soon as every requested sample has been read, leaving the rest of the section
    // untouched.
    if (range.IsFinished()) break;
  }
}

void Dg3Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next DG", LinkHex(Link(0)), "Link to next data group", PropertyKind::Link);
  dest.emplace_back("First CG", LinkHex(Link(1)), "Link to first channel group", PropertyKind::Link);
  dest.emplace_back("Link Data", LinkHex(Link(2)), "Link to trigger data", PropertyKind::Link);
  dest.emplace_back("Link Data", LinkHex(Link(3)), "Link to Data", PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Channel Groups", std::to_string(nof_cg_));
  dest.emplace_back("Record ID size [bytes]", std::to_string(nof_record_ids_));
}

}  // namespace mdf::detail
