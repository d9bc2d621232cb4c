/*
 * Reads SR blocks, loads their reduction records and decodes mean, minimum and maximum values for
 * a channel. Read takes the header and fields, then the child blocks under link 1.
 * ReadReductionData joins the payload of those blocks into one buffer, which is shared within a
 * read under the link 1 address. GetValue builds a ReductionLayout from the parent channel group's
 * byte counts and this block's sample count, and DecodeReductionValue copies each record with
 * CopyReductionRecord and hands it to the channel. Records are numbered 3n + k: k is 0 for the
 * mean, 1 for the minimum and 2 for the maximum of sample n.
 */
#include "mdf4/sr4block.h"

#include <algorithm>
#include <stdexcept>

#include "bounds.h"
#include "mdf/ichannelgroup.h"
#include "treereadscope.h"
#include "mdf4/cg4block.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// 8 bytes of cycle count + 8 of interval + 1 sync type + 1 flags + 6 reserved = 24.
constexpr uint64_t kDataSize = 24;
// Reduction data in the read's cache, apart from other data of a block.
constexpr uint64_t kReductionKind = 1;

// a x b + c, false on overflow.
bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& result) {
  // Example: MulAdd(2, 3, 1) gives 7; any overflow in the product or the sum answers false.
  uint64_t product = 0;
  return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &result);
}

}  // namespace

Sr4Block::Sr4Block() { block_id_ = "##SR"; }

IChannelGroup* Sr4Block::ChannelGroup() const { return dynamic_cast<IChannelGroup*>(FindCgParent()); }

uint64_t Sr4Block::Read(std::streambuf& buffer) {
  // The data link may lead to a further SR chain, read by recursion and
  // possibly shared by every block of this chain.
  TreeReadScope scope(buffer);
  scope.Count();
  uint64_t bytes = ReadHeader4(buffer);
  RequireListFields(buffer, bytes, kDataSize);
  bytes += ReadNumber(buffer, cycle_count_);
  bytes += ReadNumber(buffer, interval_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  bytes += ReadBytes(buffer, reserved, 6);
  // The child blocks are read from link 1, the data link.
  ReadChildBlocks(buffer, 1);
  return bytes;
}

void Sr4Block::ReadReductionData(std::streambuf& buffer) {
  // The data is dropped first, so a throw or an empty result never leaves bytes from an earlier
  // read.
  reduction_data_.reset();
  if (ListsADataBlockTwice()) throw std::runtime_error("The reduction data lists one data block twice.");
  const uint64_t size = DataSize();
  // With nothing to load, ReductionData() answers the shared empty vector.
  if (size == 0 || block_list_.empty()) return;
  // Many reduction blocks may name one data block: read once for the file
  // while some reduction keeps it.
  TreeReadScope scope(buffer);
  reduction_data_ = scope.Shared<const std::vector<uint8_t>>(Link(1), kReductionKind, [&] {
    scope.CountBytes(size);
    CountInflated(scope.Budget(), InflatedSize());
    // Held by the file while any reduction keeps it, counted once.
    auto data = scope.Hold(std::make_shared<std::vector<uint8_t>>(), size,
                           "The read loads more bytes than the file can hold.");
    // The buffer is zero-filled, so bytes the copy does not reach stay zero.
    data->resize(size, 0);
    uint64_t index = 0;
    CopyPayloadToBuffer(buffer, *data, index);
    return std::shared_ptr<const std::vector<uint8_t>>(std::move(data));
  });
}

void Sr4Block::ClearData() {
  DataListBlock::ClearData();
  reduction_data_.reset();
}

bool CopyReductionRecord(const std::vector<uint8_t>& data, const ReductionLayout& layout, uint64_t sample,
                         uint64_t kind, std::vector<uint8_t>& record) {
  const uint64_t data_bytes = layout.data_bytes;
  const uint64_t invalid_bytes = layout.invalid_bytes;
  uint64_t index = 0;  // 3n + k, the record's number
  // Example: sample 2, maximum (kind 2) gives record 8.
  if (!MulAdd(sample, 3, kind, index)) return false;
  // Example with whole records: 6 data and 2 invalidation bytes give a length of 8, so record 8
  // starts at offset 64 and must end by byte 71 inside data.
  if (layout.whole_records) {
    const uint64_t length = data_bytes + invalid_bytes;  // both are 32-bit
    uint64_t offset = 0;
    if (!MulAdd(index, length, 0, offset) || !BytesInside(offset, length, data.size())) return false;
    // A record buffer that is too small answers false before anything is copied.
    if (record.size() < length) return false;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length, record.begin());
    return true;
  }
  // Split layout: all 3 × nof_samples data parts come first, then the invalidation parts. With 4
  // samples, 6 data bytes and 2 invalidation bytes, invalid_start is 72, and record 8 has its data
  // at 48 and its invalidation bytes at 88.
  uint64_t data_offset = 0;
  uint64_t invalid_start = 0;
  uint64_t invalid_offset = 0;
  if (!MulAdd(index, data_bytes, 0, data_offset) || !MulAdd(layout.nof_samples, 3 * data_bytes, 0, invalid_start) ||
      !MulAdd(index, invalid_bytes, invalid_start, invalid_offset)) {
    return false;
  }
  if (!BytesInside(data_offset, data_bytes, data.size()) || !BytesInside(invalid_offset, invalid_bytes, data.size()) ||
      record.size() < data_bytes + invalid_bytes) {
    return false;
  }
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(data_offset), data_bytes, record.begin());
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(invalid_offset), invalid_bytes,
              record.begin() + static_cast<std::ptrdiff_t>(data_bytes));
  return true;
}

template <typename T>
void DecodeReductionValue(const IChannel& channel, const std::vector<uint8_t>& data, const ReductionLayout& layout,
                          uint64_t sample, uint64_t array_index, ReductionValue<T>& value) {
  const uint64_t length = layout.data_bytes + layout.invalid_bytes;
  // With zero record length or no loaded data, the value and its validity flags are left
  // unchanged.
  if (length == 0 || data.empty()) return;
  T* const values[] = {&value.mean, &value.min, &value.max};
  bool* const valid[] = {&value.mean_valid, &value.min_valid, &value.max_valid};
  // A record larger than the loaded data cannot lie inside it; the record
  // buffer is not sized from the group's counts then.
  const uint64_t size = data.size();
  if (layout.whole_records ? length > size : (layout.data_bytes > size || layout.invalid_bytes > size)) {
    // All three results are marked invalid together, since none can lie inside the data.
    for (bool* flag : valid) *flag = false;
    return;
  }

  // One record buffer, sized from the group's byte counts, is reused for all three kinds.
  std::vector<uint8_t> record(length, 0);
  for (uint64_t kind = 0; kind < 3; ++kind) {
    // A record beyond the loaded data would decode whatever the buffer
    // still held from the record before: such a value is invalid.
    if (!CopyReductionRecord(data, layout, sample, kind, record)) {
      *valid[kind] = false;
      continue;
    }
    *valid[kind] = channel.DecodeRecordValue(record, *values[kind], array_index);
  }
}

// Explicit instantiations for the three value types that GetReductionValue uses.
template void DecodeReductionValue(const IChannel&, const std::vector<uint8_t>&, const ReductionLayout&, uint64_t,
                                   uint64_t, ReductionValue<uint64_t>&);
template void DecodeReductionValue(const IChannel&, const std::vector<uint8_t>&, const ReductionLayout&, uint64_t,
                                   uint64_t, ReductionValue<int64_t>&);
template void DecodeReductionValue(const IChannel&, const std::vector<uint8_t>&, const ReductionLayout&, uint64_t,
                                   uint64_t, ReductionValue<double>&);

template <typename T>
void Sr4Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReductionValue<T>& value) const {
  const auto* group = dynamic_cast<const Cg4Block*>(FindCgParent());
  // Without a Cg4Block parent, the value is left untouched.
  if (group == nullptr) return;
  ReductionLayout layout;
  layout.data_bytes = group->NofDataBytes();
  layout.invalid_bytes = group->NofInvalidBytes();
  // The sample count comes from this reduction's cycle count, not from the group.
  layout.nof_samples = cycle_count_;
  // ContainsRdBlock selects the layout: RD blocks hold whole records; otherwise the data and
  // invalidation bytes are split.
  layout.whole_records = ContainsRdBlock();
  // When nothing has been loaded, ReductionData() is empty and the decode returns at once.
  DecodeReductionValue(channel, ReductionData(), layout, sample, array_index, value);
}

void Sr4Block::GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<uint64_t>& value) const {
  // Each overload only forwards to the template.
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<int64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<double>& value) const {
  GetValue(channel, sample, array_index, value);
}

std::string ReductionSyncTypeText(uint8_t sync_type) {
  // 0 gives empty text, 1 to 4 give names and any other value gives "Unknown".
  switch (sync_type) {
    case 0:
      return "";
    case 1:
      return "Timer";
    case 2:
      return "Angle";
    case 3:
      return "Distance";
    case 4:
      return "Index";
    default:
      return "Unknown";
  }
}

void Sr4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next SR", HexText(static_cast<uint64_t>(Link(0))), "Link to next sample reduction",
                    PropertyKind::Link);
  dest.emplace_back("Data", HexText(static_cast<uint64_t>(Link(1))), "Link to data", PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Samples", std::to_string(cycle_count_));
  // The interval is shown under "Length".
  dest.emplace_back("Length", DoubleToText(interval_));
  dest.emplace_back("Sync Type", ReductionSyncTypeText(sync_type_));
  // Only bit 0 is shown, as "Invalid"; the other bits are ignored.
  dest.emplace_back("Flags", (flags_ & 0x01) != 0 ? "Invalid" : "");
}

}  // namespace mdf::detail
