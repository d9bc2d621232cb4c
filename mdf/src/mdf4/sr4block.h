// ##SR: a sample reduction of a channel group. Link 1 leads to the
// reduction records (an RD or DZ block, a DL list, or an LD list of RV and RI
// blocks); they stay in the file until ReadReductionData loads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

// Bytes loaded once in a read and shared by every block that names them.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

inline const std::vector<uint8_t>& LoadedBytes(const SharedBytes& bytes) {
  static const std::vector<uint8_t> kNone;
  return bytes ? *bytes : kNone;
}

class Sr4Block : public DataListBlock, public ISampleReduction {
 public:
  Sr4Block();

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;

  void NofSamples(uint64_t nof_samples) override { cycle_count_ = nof_samples; }
  [[nodiscard]] uint64_t NofSamples() const override { return cycle_count_; }
  void Interval(double interval) override { interval_ = interval; }
  [[nodiscard]] double Interval() const override { return interval_; }
  void SyncType(ChannelSyncType type) override { sync_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ChannelSyncType SyncType() const override { return static_cast<ChannelSyncType>(sync_type_); }
  void Flags(uint8_t flags) override { flags_ = flags; }
  [[nodiscard]] uint8_t Flags() const override { return flags_; }
  [[nodiscard]] IChannelGroup* ChannelGroup() const override;

  // Empties the reduction data after the data blocks' own data.
  void ClearData() override;

  void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                         ReductionValue<uint64_t>& value) const override;
  void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                         ReductionValue<int64_t>& value) const override;
  void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                         ReductionValue<double>& value) const override;

  // Loads the reduction records of every data block below, end to end. Each
  // read loads afresh; within one read, blocks that name one data block
  // share one copy, loaded and counted once.
  void ReadReductionData(std::streambuf& buffer);
  [[nodiscard]] const std::vector<uint8_t>& ReductionData() const { return LoadedBytes(reduction_data_); }

 private:
  template <typename T>
  void GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index, ReductionValue<T>& value) const;

  uint64_t cycle_count_ = 0;
  double interval_ = 0.0;
  uint8_t sync_type_ = 0;
  uint8_t flags_ = 0;
  SharedBytes reduction_data_;
};

// Where the reduction records lie, for a group of `data_bytes` data bytes and
// `invalid_bytes` invalidation bytes and `nof_samples` reduction samples.
struct ReductionLayout {
  uint64_t data_bytes = 0;
  uint64_t invalid_bytes = 0;
  uint64_t nof_samples = 0;
  // Whole records one after the other (RD blocks); otherwise all data bytes
  // first, then all invalidation bytes (RV and RI blocks).
  bool whole_records = true;
};

// Copies record `kind` (0 mean, 1 minimum, 2 maximum) of reduction sample
// `sample` from `data` into `record` (data bytes, then invalidation bytes;
// sized by the caller). False, with `record` unchanged, when the record does
// not lie wholly inside `data`.
bool CopyReductionRecord(const std::vector<uint8_t>& data, const ReductionLayout& layout, uint64_t sample,
                         uint64_t kind, std::vector<uint8_t>& record);

// Mean, minimum and maximum of reduction sample `sample`, decoded by the
// channel from the loaded data. A record that does not lie wholly inside the
// data is invalid and leaves its value as it was.
template <typename T>
void DecodeReductionValue(const IChannel& channel, const std::vector<uint8_t>& data, const ReductionLayout& layout,
                          uint64_t sample, uint64_t array_index, ReductionValue<T>& value);

// Display text of a sample reduction's sync type.
std::string ReductionSyncTypeText(uint8_t sync_type);

}  // namespace mdf::detail
