/*
 * Reads an LD block: its flags and block count, then one equal sample count or one sample offset
 * per block, then the time, angle and distance lists its flags select, and last the data block
 * links.
 */
#include "mdf4/ld4block.h"

namespace mdf::detail {

uint64_t Ld4Block::ReadValueList(std::streambuf& buffer, uint64_t consumed, std::vector<uint64_t>& list) {
  // Each value takes 8 bytes, so 3 blocks need 24 more bytes of list fields.
  RequireListFields(buffer, consumed, CheckedMul(nof_blocks_, 8));
  list.resize(nof_blocks_);
  uint64_t bytes = 0;
  for (auto& value : list) bytes += ReadNumber(buffer, value);
  return bytes;
}

uint64_t Ld4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  RequireListFields(buffer, bytes, 8);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, nof_blocks_);
  if ((flags_ & kEqualSampleCount) != 0) {
    RequireListFields(buffer, bytes, 8);
    bytes += ReadNumber(buffer, equal_sample_count_);
  } else {
    bytes += ReadValueList(buffer, bytes, sample_offset_list_);
  }
  if (nof_blocks_ > 0) {
    if ((flags_ & kTimeValues) != 0) bytes += ReadValueList(buffer, bytes, time_values_);
    if ((flags_ & kAngleValues) != 0) bytes += ReadValueList(buffer, bytes, angle_values_);
    if ((flags_ & kDistanceValues) != 0) bytes += ReadValueList(buffer, bytes, distance_values_);
  }
  // The data block links start at link 1, after the chain link 0.
  ReadLinkArray(buffer, 1, nof_blocks_);
  return bytes;
}

}  // namespace mdf::detail
