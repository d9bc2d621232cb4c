/*
 * Reads and writes a DL block: flags, a block count, then either one shared length or one offset
 * per block, then optional per-block time, angle and distance values, and the links to the listed
 * data blocks. The setters grow their lists on demand and set or clear the matching flags, so
 * Write lays out exactly the lists those flags name.
 */
#include "mdf4/dl4block.h"

#include <limits>
#include <stdexcept>

namespace mdf::detail {

namespace {

uint64_t ValueAt(const std::vector<uint64_t>& list, size_t index) {
  return index < list.size() ? list[index] : 0;
}

void StoreAt(std::vector<uint64_t>& list, size_t index, uint64_t value) {
  // Gaps are zero-filled: storing index 5 in a list of 2 grows it to 6, with indexes 2 to 4
  // reading 0.
  if (list.size() <= index) list.resize(index + 1, 0);
  list[index] = value;
}

}  // namespace

uint64_t Dl4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  // Flags (1), reserved (3) and count (4) take these 8 bytes.
  RequireListFields(buffer, bytes, 8);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  bytes += ReadBytes(buffer, reserved, 3);
  bytes += ReadNumber(buffer, nof_blocks_);
  if ((flags_ & kEqualLength) != 0) {
    RequireListFields(buffer, bytes, 8);
    bytes += ReadNumber(buffer, equal_length_);
  } else {
    // The multiply is checked so that a huge count throws instead of wrapping before the resize.
    RequireListFields(buffer, bytes, CheckedMul(nof_blocks_, 8));
    offset_list_.resize(nof_blocks_);
    for (auto& offset : offset_list_) bytes += ReadNumber(buffer, offset);
  }
  // Links 1 to n lead to the listed data blocks.
  ReadLinkArray(buffer, 1, nof_blocks_);
  return bytes;
}

uint64_t Dl4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    WriteBlockList(buffer, 1);
    return block_length_;
  }
  block_id_ = "##DL";
  const size_t count = block_list_.size();
  // The count is written as a 32-bit field.
  if (count > std::numeric_limits<uint32_t>::max()) throw std::runtime_error("Too many blocks in a DL block");
  link_list_.resize(count + 1, 0);

  const uint64_t per_block_lists = ((flags_ & kTimeValues) != 0 ? 1 : 0) + ((flags_ & kAngleValues) != 0 ? 1 : 0) +
                                   ((flags_ & kDistanceValues) != 0 ? 1 : 0);
  // Header 24, links 8 per block plus one, 8 for flags and count, then the length or the offsets,
  // then each value list: 3 blocks with offsets and time values give 24+32+8+24+24 = 112.
  block_length_ = 24 + 8 * (count + 1) + 8 + ((flags_ & kEqualLength) != 0 ? 8 : 8 * count) +
                  8 * count * per_block_lists;

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 3);
  bytes += WriteNumber(buffer, static_cast<uint32_t>(count));
  if ((flags_ & kEqualLength) != 0) {
    bytes += WriteNumber(buffer, equal_length_);
  } else {
    for (size_t i = 0; i < count; ++i) bytes += WriteNumber(buffer, Offset(i));
  }
  const std::pair<Flag, const std::vector<uint64_t>*> value_lists[] = {
      {kTimeValues, &time_values_}, {kAngleValues, &angle_values_}, {kDistanceValues, &distance_values_}};
  for (const auto& [flag, list] : value_lists) {
    if ((flags_ & flag) == 0) continue;
    // Blocks with no stored value write 0.
    for (size_t i = 0; i < count; ++i) bytes += WriteNumber(buffer, ValueAt(*list, i));
  }
  UpdateBlockSize(buffer, bytes);
  WriteBlockList(buffer, 1);
  return bytes;
}

void Dl4Block::SetEqualLength(uint64_t length) {
  // A zero length leaves the flag as it was.
  if (length != 0) flags_ |= kEqualLength;
  equal_length_ = length;
}

uint64_t Dl4Block::Offset(size_t index) const { return ValueAt(offset_list_, index); }
uint64_t Dl4Block::TimeValue(size_t index) const { return ValueAt(time_values_, index); }
uint64_t Dl4Block::AngleValue(size_t index) const { return ValueAt(angle_values_, index); }
uint64_t Dl4Block::DistanceValue(size_t index) const { return ValueAt(distance_values_, index); }

void Dl4Block::SetOffset(size_t index, uint64_t offset) {
  StoreAt(offset_list_, index, offset);
  // Once an offset is set, Write emits the offset list instead of the shared length.
  flags_ &= static_cast<uint8_t>(~kEqualLength);
}

void Dl4Block::SetTimeValue(size_t index, uint64_t value) {
  StoreAt(time_values_, index, value);
  flags_ |= kTimeValues;
}

void Dl4Block::SetAngleValue(size_t index, uint64_t value) {
  StoreAt(angle_values_, index, value);
  flags_ |= kAngleValues;
}

void Dl4Block::SetDistanceValue(size_t index, uint64_t value) {
  StoreAt(distance_values_, index, value);
  flags_ |= kDistanceValues;
}

}  // namespace mdf::detail
