/*
 * Builds, writes and reads the SD block of variable-length channel values. AppendValue stores each
 * distinct value once in data_, behind a 32-bit length, and remembers its offset in
 * value_offsets_. Write then emits the collected bytes a single time.
 */
#include "mdf4/sd4block.h"

#include <limits>
#include <stdexcept>

namespace mdf::detail {

uint64_t Sd4Block::Write(std::streambuf& buffer) {
  // A block already in the file is not written again; its stored length is returned instead.
  if (file_position_ > 0) return block_length_;
  return WritePlain(buffer, "##SD");
}

int64_t Sd4Block::AppendValue(const std::vector<uint8_t>& value) {
  const auto found = value_offsets_.find(value);
  // A repeated value returns the offset of its first entry and appends nothing.
  if (found != value_offsets_.end()) return found->second;
  if (value.size() > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Signal data value too long");
  }
  const auto offset = static_cast<int64_t>(data_.size());
  const auto length = static_cast<uint32_t>(value.size());
  // Little-endian length prefix: a length of 5 is written as 05 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) data_.push_back(static_cast<uint8_t>(length >> shift));
  data_.insert(data_.end(), value.begin(), value.end());
  // The offset is recorded before the prefix is written, so it points at the prefix, not at the
  // value bytes.
  value_offsets_.emplace(value, offset);
  return offset;
}

int64_t Sd4Block::AppendText(const std::string& text) {
  std::vector<uint8_t> value(text.begin(), text.end());
  // Example: "ab" becomes the 7 bytes 03 00 00 00 61 62 00.
  value.push_back(0);
  return AppendValue(value);
}

}  // namespace mdf::detail
