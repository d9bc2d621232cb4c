// DL: a list of data blocks (links 1..n), chained to the next DL by link 0.
#pragma once

#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

class Dl4Block : public DataListBlock {
 public:
  enum Flag : uint8_t { kEqualLength = 0x01, kTimeValues = 0x02, kAngleValues = 0x04, kDistanceValues = 0x08 };

  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // A DL block already in the file only writes and links children added
  // since; otherwise the block is appended, followed by its data blocks.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint8_t Flags() const { return flags_; }
  // The count as read from the file.
  [[nodiscard]] uint32_t NofBlocks() const { return nof_blocks_; }
  void SetEqualLength(uint64_t length);
  [[nodiscard]] uint64_t EqualLength() const { return equal_length_; }
  [[nodiscard]] const std::vector<uint64_t>& Offsets() const { return offset_list_; }

  // 0 beyond the end of the list.
  [[nodiscard]] uint64_t Offset(size_t index) const;
  [[nodiscard]] uint64_t TimeValue(size_t index) const;
  [[nodiscard]] uint64_t AngleValue(size_t index) const;
  [[nodiscard]] uint64_t DistanceValue(size_t index) const;
  void SetOffset(size_t index, uint64_t offset);
  void SetTimeValue(size_t index, uint64_t value);
  void SetAngleValue(size_t index, uint64_t value);
  void SetDistanceValue(size_t index, uint64_t value);

 private:
  uint8_t flags_ = 0;
  uint32_t nof_blocks_ = 0;
  uint64_t equal_length_ = 0;
  std::vector<uint64_t> offset_list_;
  std::vector<uint64_t> time_values_;
  std::vector<uint64_t> angle_values_;
  std::vector<uint64_t> distance_values_;
};

}  // namespace mdf::detail
