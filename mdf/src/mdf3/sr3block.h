// MDF 3 "SR": one sample reduction of a channel group. Its data, at link 1
// without a block header, hold three records of the group per reduced sample:
// mean, minimum and maximum.
#pragma once

#include <cstdint>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"
#include "mdf4/sr4block.h"

namespace mdf::detail {

class Sr3Block : public DataListBlock, public ISampleReduction {
 public:
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  // Reads the block only; the reduction data wait for ReadReductionData.
  uint64_t Read(std::streambuf& buffer) override;
  // Written once; a block already in the file answers its size.
  uint64_t Write(std::streambuf& buffer) override;
  void ClearData() override;

  // Kept in 32 bits, as the block stores it.
  void NofSamples(uint64_t nof_samples) override { nof_samples_ = static_cast<uint32_t>(nof_samples); }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }
  void Interval(double interval) override { interval_ = interval; }
  [[nodiscard]] double Interval() const override { return interval_; }
  [[nodiscard]] IChannelGroup* ChannelGroup() const override;

  void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                         ReductionValue<uint64_t>& value) const override;
  void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                         ReductionValue<int64_t>& value) const override;
  void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                         ReductionValue<double>& value) const override;

  // Loads the reduction data: the size of the child blocks, or for a block
  // read from a file (which has none) the number of reduced samples times
  // three records of the group. Within one read, blocks that name one data
  // section share one copy. Answers the bytes this call loaded (0 for data
  // loaded before in the read).
  uint64_t ReadReductionData(std::streambuf& buffer);
  [[nodiscard]] const std::vector<uint8_t>& ReductionData() const { return LoadedBytes(reduction_data_); }

 private:
  template <typename T>
  void GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index, ReductionValue<T>& value) const;
  [[nodiscard]] uint16_t RecordSize() const;

  uint32_t nof_samples_ = 0;
  double interval_ = 0.0;
  SharedBytes reduction_data_;
};

}  // namespace mdf::detail
