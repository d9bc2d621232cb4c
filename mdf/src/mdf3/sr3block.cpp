/*
 * Reads and writes MDF 3 sample reduction blocks and decodes their values. Read takes the block's
 * links and numbers and counts the block in the tree's read scope. ReadReductionData then loads
 * the data section named by link 1, shared with any other reduction that names it.
 * GetReductionValue decodes one value for one channel from those bytes, laid out as whole records
 * of the parent channel group.
 */
#include "mdf3/sr3block.h"

#include "bounds.h"
#include "mdf/ichannelgroup.h"
#include "mdf3/cg3block.h"
#include "mdf4/sr4block.h"
#include "treereadscope.h"

namespace mdf::detail {

namespace {
constexpr uint16_t kBlockSize = 24;
}

uint64_t Sr3Block::Read(std::streambuf& buffer) {
  // Channel groups may name one reduction chain.
  TreeReadScope scope(buffer);
  // Counts this block in the scope that bounds the whole read.
  scope.Count();
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadLinks3(buffer, 2);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, interval_);
  return bytes;
}

uint64_t Sr3Block::Write(std::streambuf& buffer) {
  // A block that already has a place in the file is written only once.
  if (file_position_ > 0) return block_size_;
  block_id_ = "SR";
  block_size_ = kBlockSize;
  link_list_.resize(2, 0);
  MdfBlock::Write(buffer);
  WriteNumber(buffer, nof_samples_);
  WriteNumber(buffer, interval_);
  // Children are written only if they have no position yet. Only the first child's position goes
  // into link 1.
  for (size_t i = 0; i < block_list_.size(); ++i) {
    MdfBlock* child = block_list_[i].get();
    if (child == nullptr || child->FilePosition() > 0) continue;
    child->Write(buffer);
    if (i == 0) UpdateLink(buffer, 1, child->FilePosition());
  }
  return kBlockSize;
}

void Sr3Block::ClearData() {
  DataListBlock::ClearData();
  reduction_data_.reset();
}

IChannelGroup* Sr3Block::ChannelGroup() const { return dynamic_cast<IChannelGroup*>(FindCgParent()); }

uint16_t Sr3Block::RecordSize() const {
  const auto* group = dynamic_cast<const Cg3Block*>(FindCgParent());
  return group != nullptr ? group->RecordSize() : 0;
}

uint64_t Sr3Block::ReadReductionData(std::streambuf& buffer) {
  reduction_data_.reset();
  uint64_t size = DataSize();
  // Without a data list the size is three records per sample: mean, minimum and maximum. Example:
  // 10 samples of 8-byte records give 240 bytes.
  if (size == 0 && block_list_.empty() && Link(1) > 0) {
    size = CheckedMul(CheckedMul(nof_samples_, 3), RecordSize());
  }
  // Nothing to load: the data stays reset and 0 is returned.
  if (size == 0) return 0;
  // The reduction blocks of a group may all name one data section.
  TreeReadScope scope(buffer);
  uint64_t loaded = 0;
  // loaded is set only inside the lambda. If the scope hands back data loaded earlier without
  // running it, 0 is returned.
  reduction_data_ = scope.Shared<const std::vector<uint8_t>>(Link(1), size, [&] {
    SetStreamPosition(buffer, Link(1));
    auto data = std::make_shared<std::vector<uint8_t>>();
    // ReadBytes checks the size against the file before the buffer grows.
    ReadBytes(buffer, *data, size);
    loaded = size;
    // Held by the file while any reduction keeps it, counted once.
    return std::shared_ptr<const std::vector<uint8_t>>(
        scope.Hold(std::move(data), size, "The read loads more bytes than the file can hold."));
  });
  return loaded;
}

template <typename T>
void Sr3Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReductionValue<T>& value) const {
  // Mean, minimum and maximum are whole records of the group, one after the
  // other, without invalidation bytes.
  ReductionLayout layout;
  // Each of the three values takes one record of the parent group. Without such a parent this is
  // 0.
  layout.data_bytes = RecordSize();
  layout.nof_samples = nof_samples_;
  DecodeReductionValue(channel, ReductionData(), layout, sample, array_index, value);
}

void Sr3Block::GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<uint64_t>& value) const {
  // The three overloads differ only in value type and all forward to GetValue.
  GetValue(channel, sample, array_index, value);
}

void Sr3Block::GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<int64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr3Block::GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<double>& value) const {
  GetValue(channel, sample, array_index, value);
}

}  // namespace mdf::detail
