/*
 * Manages a data group: it owns its channel groups, numbers their record IDs and sets the ID width
 * as groups are added, and reads its own block, its chain of channel groups and its data blocks
 * from a file. A sample read builds the observer map and loads the signal data of watched VLSD
 * channels into memory through PrepareRead. A RecordReader then parses records until each group
 * has its counted samples, the signal data is freed again, and the counts are checked. Range reads
 * follow the same order for the groups a DataGroupSampleRange uses. ReadVlsdData reads VLSD values
 * on demand by offset.
 */
#include "mdf4/dg4block.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "bounds.h"
#include "compression.h"
#include "mdf/imetadata.h"
#include "mdf/mdflogstream.h"
#include "mdf/recordcursor.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "observerwatch.h"
#include "stream/readcache.h"
#include "samplerange.h"
#include "treereadscope.h"
#include "visitedguard.h"

namespace mdf::detail {

namespace {

// These are the block types whose signal data PrepareRead loads into memory. A CG link is read
// through the records instead.
bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

}  // namespace

Dg4Block::Dg4Block() {
  block_id_ = "##DG";
  link_list_.Lend(link_room_, std::size(link_room_));
}
Dg4Block::~Dg4Block() = default;

IMetaData* Dg4Block::MetaData() const { return const_cast<IMetaData*>(MdfBlock::MetaData()); }

// Setting creates the metadata if needed and stores the text in its TX element. Reading gives an
// empty string when there is no metadata.
void Dg4Block::Description(const std::string& description) {
  if (IMetaData* metadata = CreateMetaData(); metadata != nullptr) metadata->ElementText("TX", description);
}

std::string Dg4Block::Description() const {
  const IMetaData* metadata = MetaData();
  return metadata != nullptr ? metadata->ElementText("TX") : std::string();
}

// Null entries are left out of the returned list.
std::vector<IChannelGroup*> Dg4Block::ChannelGroups() const {
  std::vector<IChannelGroup*> groups;
  groups.reserve(cg_list_.size());
  for (const auto& group : cg_list_) {
    if (group) groups.push_back(group.get());
  }
  return groups;
}

IChannelGroup* Dg4Block::CreateChannelGroup() {
  auto group = std::make_unique<Cg4Block>();
  group->Init(*this);
  AddChannelGroup(std::move(group));
  return cg_list_.back().get();
}

// Each add renumbers all groups in list order and resizes the record ID. One group uses no ID and
// record 0. Two to 255 groups use 1-byte IDs numbered from 1, up to 65535 groups use 2 bytes, and
// so on. Adding a third group keeps IDs 1 and 2 and gives ID 3.
void Dg4Block::AddChannelGroup(std::unique_ptr<Cg4Block> group) {
  group->Init(*this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  const uint64_t count = cg_list_.size();
  if (count <= 1) {
    rec_id_size_ = 0;
  } else if (count <= 0xFF) {
    rec_id_size_ = 1;
  } else if (count <= 0xFFFF) {
    rec_id_size_ = 2;
  } else if (count <= 0xFFFFFFFF) {
    rec_id_size_ = 4;
  } else {
    rec_id_size_ = 8;
  }
  uint64_t record_id = count >= 2 ? 1 : 0;
  for (auto& entry : cg_list_) {
    if (!entry) continue;
    entry->RecordId(record_id);
    if (count >= 2) ++record_id;
  }
}

// Searches each group for the channel's index and returns the first group that holds it, or
// nullptr if none does.
IChannelGroup* Dg4Block::OwningChannelGroup(const IChannel& channel) const {
  for (const auto& group : cg_list_) {
    if (group && group->Find(channel.Index()) != nullptr) return group.get();
  }
  return nullptr;
}

// Joins the file spans of the payload and of the groups' signal data at the given grain before
// handing them to span.
void Dg4Block::DataSpans(uint64_t grain, const std::function<void(int64_t, uint64_t)>& span) const {
  PayloadSpanJoin spans(span, grain);
  PayloadSpans(spans);
  // The channels the readers are handed: a structure's members (a CAN
  // frame's VLSD payload among them) read signal data of their own.
  std::vector<const Cn4Block*> pending;
  for (const auto& group : cg_list_) {
    if (group) group->SignalDataSpans(spans, pending);
  }
}

void Dg4Block::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  for (const auto& group : cg_list_) {
    if (group) dest.push_back(group.get());
  }
  MdfBlock::ListOwnedBlocks(dest);
}

// Channel groups and their children are searched before the data list.
MdfBlock* Dg4Block::Find(int64_t index) const {
  for (const auto& group : cg_list_) {
    if (!group) continue;
    if (MdfBlock* found = group->Find(index); found != nullptr) return found;
  }
  return DataListBlock::Find(index);
}

Cg4Block* Dg4Block::FindCgRecordId(uint64_t record_id) const {
  // A lone group is returned whatever ID was read.
  if (cg_list_.size() == 1) return cg_list_.front().get();
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) return group.get();
  }
  return nullptr;
}

uint64_t Dg4Block::ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const {
  // Reads an ID of rec_id_size_ bytes and widens it to 64 bits. Any other width, 0 among them,
  // reads nothing and gives ID 0 with 0 bytes.
  switch (rec_id_size_) {
    case 1: {
      uint8_t id = 0;
      const uint64_t bytes = ReadNumber(buffer, id);
      record_id = id;
      return bytes;
    }
    case 2: {
      uint16_t id = 0;
      const uint64_t bytes = ReadNumber(buffer, id);
      record_id = id;
      return bytes;
    }
    case 4: {
      uint32_t id = 0;
      const uint64_t bytes = ReadNumber(buffer, id);
      record_id = id;
      return bytes;
    }
    case 8:
      return ReadNumber(buffer, record_id);
    default:
      record_id = 0;
      return 0;
  }
}

// Besides the data list and the sample index, each group's reduction data and channel data are
// cleared.
void Dg4Block::ClearData() {
  DataListBlock::ClearData();
  ClearSampleIndex();
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (const auto& reduction : group->Sr4List()) {
      if (reduction) reduction->ClearData();
    }
    for (const auto& channel : group->Cn4List()) {
      if (channel) channel->ClearData();
    }
  }
}

// Reads the header, the one-byte record ID width and 7 reserved bytes, then the comment from link
// 3 and the data blocks from link 2. Channel groups are read separately by ReadCgList.
uint64_t Dg4Block::Read(std::streambuf& buffer) {
  TreeReadScope scope(buffer);
  budget_ = scope.Budget();
  file_size_ = BytesLeft(buffer, 0);
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, rec_id_size_);
  std::vector<uint8_t> reserved;
  bytes += ReadBytes(buffer, reserved, 7);
  LoadMdComment(buffer, 3);
  ReadChildBlocks(buffer, 2);
  // The readers of the records size their buffers by the summed payload.
  if (ListsADataBlockTwice()) throw std::runtime_error("The data list lists one data block twice.");
  return bytes;
}

void Dg4Block::ReadCgList(std::streambuf& buffer) {
  // Runs only once: groups already read, or a missing link 1, leave the list as it is.
  if (!cg_list_.empty() || link_list_.size() <= 1) return;
  VisitedGuard guard;
  // The chain starts at link 1 and follows each group's link 0. Every position is handed to the
  // guard before it is read, so a chain that loops back meets the guard.
  for (int64_t next = Link(1); next > 0;) {
    guard.Visit(next);
    auto group = std::make_unique<Cg4Block>();
    group->Init(*this);
    SetStreamPosition(buffer, next);
    group->Read(buffer);
    next = group->Link(0);
    cg_list_.push_back(std::move(group));
  }
}

// Looks first among the channel's own blocks, then in the group-wide index, which is built on
// first use and reused for every later channel of the same read. Without an index, the whole tree
// is searched. A link of 0 or below gives nullptr.
const MdfBlock* Dg4Block::FindSignalDataBlock(const Cn4Block& channel, BlockIndex* group_index) const {
  const int64_t data_link = channel.SignalDataLink();
  if (data_link <= 0) return nullptr;
  // A walk of the whole group per channel made reading many observed
  // channels quadratic in the size of the group.
  if (const MdfBlock* own = channel.Find(data_link); own != nullptr) return own;
  if (group_index == nullptr) return Find(data_link);
  if (group_index->empty()) IndexOwnedBlocks(*this, *group_index);
  const auto found = group_index->find(data_link);
  return found != group_index->end() ? found->second : nullptr;
}

// Runs before the records are parsed. For each used group it reads the reduction data and checks
// every watched channel that has a data link. A missing block is logged at debug level and
// skipped. A VLSD channel whose signal data is watched and lies in an SD, DZ, DL or HL block loads
// that data into memory.
void Dg4Block::PrepareRead(std::streambuf& buffer, const DataGroupSampleRange* range, const char* function) {
  BlockIndex group_index;
  const ObserverWatch watch(*this);
  for (const auto& group : cg_list_) {
    if (!group) continue;
    if (range != nullptr && !range->IsUsed(group->RecordId())) continue;
    for (const auto& reduction : group->Sr4List()) {
      if (reduction) reduction->ReadReductionData(buffer);
    }
    for (IChannel* channel : group->Channels()) {
      auto* cn4 = dynamic_cast<Cn4Block*>(channel);
      if (cn4 == nullptr || !watch.Channel(*cn4)) continue;
      const int64_t data_link = cn4->SignalDataLink();
      if (data_link == 0) continue;
      const MdfBlock* block = FindSignalDataBlock(*cn4, &group_index);
      if (block == nullptr) {
        MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, function}, MdfLogSeverity::Debug)
            << "Missing data block in channel. Channel :" << cn4->Name() << ", Data Link: " << data_link;
        continue;
      }
      if (cn4->Type() == ChannelType::Vlsd && watch.VlsdData(*cn4) && IsSignalDataBlock(block->BlockType())) {
        cn4->ReadSignalData(buffer);
      }
    }
  }
}

void Dg4Block::ClearSignalData() {
  for (const auto& group : cg_list_) {
    if (!group) continue;
    for (const auto& channel : group->Cn4List()) {
      if (channel) channel->ClearData();
    }
  }
}

void Dg4Block::ReadData(std::streambuf& buffer) {
  // One budget and one cache for the whole read: channels that name one
  // signal-data block share one copy of it.
  TreeReadScope scope(buffer);
  // Without data blocks, only a group whose records take no bytes can yield samples. When an
  // observer stops that, TakeRecordsWithoutBytes returns false and no count check follows.
  if (block_list_.empty()) {
    ClearSampleIndex();
    BuildObserverMap();
    if (!TakeRecordsWithoutBytes()) return;
    RequireCountedRecords(RecordReader(this, buffer), nullptr);
    return;
  }
  BuildObserverMap();
  PrepareRead(buffer, nullptr, "ReadData");
  if (!cg_list_.empty()) ClearSampleIndex();
  RecordReader reader(this, buffer);
  // Bytes past the counted records are no samples: the read ends once
  // every group has its count there, and a DZ block is inflated no further
  // than that, so that damage in the rest of its stream fails no read.
  const uint64_t counted_end = CountedDataEnd();
  reader.SetWantedEnd(counted_end);
  // Parsing goes on past counted_end while some group still lacks samples. With a VLSD group,
  // counted_end is UINT64_MAX, so the read runs to the end.
  while (reader.ParseRecord()) {
    if (reader.Position() >= counted_end && EveryGroupCounted()) break;
  }
  // Signal data loaded by PrepareRead is dropped before the count check, which may throw.
  ClearSignalData();
  RequireCountedRecords(reader, nullptr);
}

void Dg4Block::ReadRangeData(std::streambuf& buffer, DataGroupSampleRange& range) {
  if (block_list_.empty()) return;
  TreeReadScope scope(buffer);
  BuildObserverMap();
  PrepareRead(buffer, &range, "ReadRangeData");
  if (!cg_list_.empty()) ClearSampleIndex();
  RecordReader reader(this, buffer);
  // The body is empty: each call reads one record of the range until it returns false.
  while (reader.ReadOneRangeRecord(range)) {
  }
  ClearSignalData();
  RequireCountedRecords(reader, &range);
}

// Only a data group with no record IDs and a single non-VLSD group of record size 0 qualifies.
const Cg4Block* Dg4Block::GroupWithoutRecordBytes() const {
  if (rec_id_size_ != 0 || cg_list_.size() != 1 || !cg_list_.front()) return nullptr;
  const Cg4Block& group = *cg_list_.front();
  return group.IsVlsd() || group.RecordSize() != 0 ? nullptr : &group;
}

uint64_t Dg4Block::MaxRecordsWithoutBytes() const {
  uint64_t budget = 0;
  // The limit is the file size times kMaxDeflateRatio, held at UINT64_MAX on overflow, then
  // divided by 8.
  if (__builtin_mul_overflow(file_size_, kMaxDeflateRatio, &budget)) budget = UINT64_MAX;
  return budget / 8;
}

// Sums the bytes the counted records take. Two groups with 1-byte IDs, one with 10 records of 8
// bytes and one with 5 of 4 bytes, end at 10 * 9 + 5 * 5 = 115. A VLSD group or an overflow gives
// UINT64_MAX, meaning no bound.
uint64_t Dg4Block::CountedDataEnd() const {
  const uint64_t id_size = rec_id_size_;
  uint64_t end = 0;
  for (const auto& group : cg_list_) {
    if (!group) continue;
    if (group->IsVlsd()) return UINT64_MAX;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(group->NofSamples(), id_size + group->RecordSize(), &bytes) ||
        __builtin_add_overflow(end, bytes, &end))
      return UINT64_MAX;
  }
  return end;
}

bool Dg4Block::EveryGroupCounted() const {
  // Null groups count as done.
  return std::all_of(cg_list_.begin(), cg_list_.end(),
                     [](const auto& group) { return !group || group->Sample() >= group->NofSamples(); });
}

bool Dg4Block::TakeRecordsWithoutBytes() {
  if (GroupWithoutRecordBytes() == nullptr) return true;
  Cg4Block& group = *cg_list_.front();
  const uint64_t count = group.NofSamples();
  // The bound holds for all such groups of the file together.
  CountRecordsWithoutBytes(budget_, FilePosition(), count, MaxRecordsWithoutBytes());
  const bool observed = WatchesRecord(group.RecordId());
  const std::vector<uint8_t> record;
  // Samples start at the group's current sample, and each watched sample is dispatched with an
  // empty record. A false return from the dispatch stops the loop and is passed on.
  for (uint64_t sample = group.Sample(); sample < count; ++sample) {
    if (observed && !DispatchSample(sample, group.RecordId(), record)) return false;
    group.NextSample();
  }
  return true;
}

// A read that stops short hands out fewer samples than the file counts; the
// caller must not take that for the whole group. Bytes after the counted
// records (the cut record of a repaired unfinished file) do not matter.
void Dg4Block::RequireCountedRecords(const RecordReader& reader, const DataGroupSampleRange* range) const {
  // A stop asked for by an observer is not a short read. For a range, unused groups are skipped
  // and a group needs only up to range->LastSample() samples.
  if (reader.StoppedByObserver()) return;
  bool complete = true;
  for (const auto& group : cg_list_) {
    if (!group) continue;
    uint64_t wanted = group->NofSamples();
    if (range != nullptr) {
      if (!range->IsUsed(group->RecordId())) continue;
      wanted = std::min(wanted, range->LastSample());
    }
    if (group->Sample() < wanted) complete = false;
  }
  if (!complete) throw std::runtime_error(kRecordsEndEarly);
}

void Dg4Block::ReadVlsdData(std::streambuf& buffer, Cn4Block& channel, const std::vector<uint64_t>& offsets,
                            const VlsdCallback& callback) {
  // A link of 0 gives no values; a missing block or a non-VLSD channel throws.
  const int64_t data_link = channel.SignalDataLink();
  if (data_link == 0) return;
  BuildObserverMap();
  const MdfBlock* block = FindSignalDataBlock(channel, nullptr);
  if (block == nullptr) throw std::runtime_error("Missing referenced data block in channel.");
  if (channel.Type() != ChannelType::Vlsd) throw std::runtime_error("The channel is not a VLSD type.");
  const std::string type = block->BlockType();
  // A CG link means the values are records of a VLSD channel group in this data group, picked out
  // by the channel's VLSD record ID. SD, DZ and DL blocks are parsed as signal data. Either way,
  // only values at the given offsets reach the callback.
  if (type == "CG") {
    const auto* group = dynamic_cast<const Cg4Block*>(block);
    if (group == nullptr || !group->IsVlsd()) return;
    RecordReader reader(this, buffer);
    reader.SetRecordIds({channel.VlsdRecordId()});
    reader.SetOffsetFilter(offsets);
    reader.SetCallback(callback);
    while (reader.ParseVlsdRecord()) {
    }
  } else if (type == "SD" || type == "DZ" || type == "DL") {
    RecordReader reader(block, buffer);
    reader.SetOffsetFilter(offsets);
    reader.SetCallback(callback);
    while (reader.ParseSignalData()) {
    }
  }
}

// Reads records one after another, each a record ID followed by a record of the group with that
// ID, until nof_bytes are consumed or a record reads 0 bytes. An unknown ID returns 0; otherwise
// the size of the last record read is returned.
uint64_t Dg4Block::ReadAllRecords(std::streambuf& buffer, uint64_t nof_bytes) {
  if (nof_bytes == 0) return 0;
  for (const auto& group : cg_list_) {
    // Each group's sample index is reset before the first record.
    if (group) group->ClearSampleIndex();
  }
  uint64_t total = 0;
  uint64_t size = 0;
  do {
    uint64_t record_id = 0;
    const uint64_t id_size = ReadRecordId(buffer, record_id);
    Cg4Block* group = FindCgRecordId(record_id);
    if (group == nullptr) return 0;
    size = group->ReadDataRecord(buffer, *this);
    total += id_size + size;
  } while (size != 0 && total < nof_bytes);
  return size;
}

}  // namespace mdf::detail
