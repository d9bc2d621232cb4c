/*
 * Stands for the data section of an MDF 3 data group. It records only where the records start and
 * works out their size from the owning group's channel groups. Init keeps the parent as that
 * group. Read and Write each note a stream position and read or write no bytes. DataSize walks the
 * group's channel groups, and StoredDataSize caps that result by what the file held when the block
 * was read.
 */
#include "mdf3/dt3block.h"

#include <algorithm>

#include "bounds.h"
#include "mdf/idatagroup.h"
#include "mdf3/cg3block.h"
#include "mdf3/dg3block.h"

namespace mdf::detail {

void Dt3Block::Init(MdfBlock& parent) {
  // A parent that is no IDataGroup leaves this null. DataSize then finds no Dg3Block and returns
  // 0.
  data_group_ = dynamic_cast<IDataGroup*>(&parent);
  MdfBlock::Init(parent);
}

uint64_t Dt3Block::Read(std::streambuf& buffer) {
  block_id_ = "DT";
  file_position_ = GetStreamPosition(buffer);
  data_position_ = file_position_;
  // Bounds StoredDataSize. A block that was never read keeps UINT64_MAX, so its stored size is the
  // full DataSize.
  file_bytes_ = BytesLeft(buffer);
  return 0;
}

uint64_t Dt3Block::StoredDataSize() const { return std::min(DataSize(), file_bytes_); }

uint64_t Dt3Block::Write(std::streambuf& buffer) {
  // A block that already has a place in the file is not appended again.
  if (file_position_ > 0) return block_size_;
  // Moves to the end of the stream, so the records that follow are appended after everything
  // already written.
  SetLastStreamPosition(buffer);
  block_id_ = "DT";
  file_position_ = GetStreamPosition(buffer);
  data_position_ = file_position_;
  return 0;
}

uint64_t Dt3Block::DataSize() const {
  const auto* data_group = dynamic_cast<const Dg3Block*>(data_group_);
  if (data_group == nullptr) return 0;
  uint64_t size = 0;
  for (const auto& group : data_group->ChannelGroupBlocks()) {
    if (!group) continue;
    // Every sample carries the data group's record-id bytes in front of the record. Example: a
    // 10-byte record with 1 id byte and 100 samples gives 11 × 100 = 1100 bytes.
    const uint64_t record = static_cast<uint64_t>(group->RecordSize()) + data_group->NofRecordIds();
    size = CheckedAdd(size, CheckedMul(record, group->NofSamples()));
  }
  return size;
}

void Dt3Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Data Size [byte]", std::to_string(DataSize()));
}

}  // namespace mdf::detail
