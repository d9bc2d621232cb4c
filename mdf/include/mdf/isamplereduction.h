// Public interface of a sample reduction: for each interval of a channel
// group's samples, the mean, minimum and maximum of every channel, stored as
// three records of the group.
//
//   mdf::ReductionValue<double> value;
//   reduction.GetReductionValue(channel, sample, 0, value);
//   if (value.max_valid) ... value.max ...
#pragma once

#include <cstdint>
#include <string>

#include "mdf/iblock.h"
#include "mdf/ichannel.h"

namespace mdf {

class IChannelGroup;

// Mean, minimum and maximum of one channel over one reduction interval, each
// with its valid flag. The getters write only what they could decode.
template <typename T>
struct ReductionValue {
  T mean{};
  T min{};
  T max{};
  bool mean_valid = false;
  bool min_valid = false;
  bool max_valid = false;
};

class ISampleReduction : public IBlock {
 public:
  ~ISampleReduction() override = default;

  // Number of reduction samples (the cycle count).
  virtual void NofSamples(uint64_t nof_samples) = 0;
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;

  // Length of one reduction interval, in the unit of the sync type.
  virtual void Interval(double interval) = 0;
  [[nodiscard]] virtual double Interval() const = 0;

  // The version-3 block has time intervals only and no flags.
  virtual void SyncType(ChannelSyncType type);
  [[nodiscard]] virtual ChannelSyncType SyncType() const;

  // Bit 0: the reduction records carry invalidation bytes.
  virtual void Flags(uint8_t flags);
  [[nodiscard]] virtual uint8_t Flags() const;

  // The owning channel group, or null.
  [[nodiscard]] virtual IChannelGroup* ChannelGroup() const = 0;

  // Drops the loaded reduction records.
  virtual void ClearData() = 0;

  // The channel's mean, minimum and maximum of reduction sample `sample`.
  // Nothing changes without loaded reduction data; a value whose record
  // lies outside the loaded data is marked invalid and left as it was.
  virtual void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<uint64_t>& value) const = 0;
  virtual void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<int64_t>& value) const = 0;
  virtual void GetReductionValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                 ReductionValue<double>& value) const = 0;

  // The three values as text by the channel's data type: floats with six
  // decimals, integers in decimal; other data types leave `value` alone.
  void GetReductionText(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReductionValue<std::string>& value) const;
  // As GetReductionText, but through the channel's conversion when it has
  // one; a failed conversion marks its value invalid.
  void GetScaledReductionText(const IChannel& channel, uint64_t sample, uint64_t array_index,
                              ReductionValue<std::string>& value) const;
};

}  // namespace mdf
