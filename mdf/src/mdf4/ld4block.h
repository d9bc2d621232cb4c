// LD (MDF 4.2): a list of data blocks (links 1..n) with optional
// invalidation blocks (links n+1..2n), chained to the next LD by link 0.
#pragma once

#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

class Ld4Block : public DataListBlock {
 public:
  enum Flag : uint32_t {
    kEqualSampleCount = 0x01,
    kTimeValues = 0x02,
    kAngleValues = 0x04,
    kDistanceValues = 0x08,
    kInvalidationBlocks = 0x80000000,
  };

  void ListProperties(PropertyItemList& dest) const override;
  // Reads the list fields and the data blocks; invalidation blocks are not
  // read.
  uint64_t Read(std::streambuf& buffer) override;

  [[nodiscard]] uint32_t Flags() const { return flags_; }
  [[nodiscard]] uint32_t NofBlocks() const { return nof_blocks_; }
  [[nodiscard]] uint64_t EqualSampleCount() const { return equal_sample_count_; }
  [[nodiscard]] const std::vector<uint64_t>& SampleOffsets() const { return sample_offset_list_; }
  [[nodiscard]] const std::vector<uint64_t>& TimeValues() const { return time_values_; }
  [[nodiscard]] const std::vector<uint64_t>& AngleValues() const { return angle_values_; }
  [[nodiscard]] const std::vector<uint64_t>& DistanceValues() const { return distance_values_; }

 private:
  uint64_t ReadValueList(std::streambuf& buffer, uint64_t consumed, std::vector<uint64_t>& list);

  uint32_t flags_ = 0;
  uint32_t nof_blocks_ = 0;
  uint64_t equal_sample_count_ = 0;
  std::vector<uint64_t> sample_offset_list_;
  std::vector<uint64_t> time_values_;
  std::vector<uint64_t> angle_values_;
  std::vector<uint64_t> distance_values_;
};

}  // namespace mdf::detail
