// The observer of one channel: it keeps, for every sample of the channel's
// group, the channel's value or values with a valid flag each. The typed
// observers (one per value type) store the values; this interface reads
// them back as the caller's type:
//
//   double time = 0.0;
//   if (observer.GetScaledValue(sample, time)) ...      // engineering value
//   std::vector<uint8_t> payload;
//   observer.GetSampleValue(sample, payload);           // raw bytes
//
// Array value k of sample s sits at index s x ArraySize() + k.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/isampleobserver.h"

namespace mdf {

class IChannel;

class IChannelObserver : public ISampleObserver {
 public:
  // Observes the records of the channel's group and, for a VLSD channel whose
  // values travel in a channel group of their own, that group's records too.
  IChannelObserver(IDataGroup& data_group, const IChannel& channel);
  ~IChannelObserver() override;

  // Each getter converts the stored value and answers its valid flag; false
  // (with 0, an empty text or vector) beyond the stored values.
  virtual bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const = 0;
  virtual bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t array_index) const = 0;
  virtual bool GetSampleFloat(uint64_t sample, double& value, uint64_t array_index) const = 0;
  virtual bool GetSampleText(uint64_t sample, std::string& value, uint64_t array_index) const = 0;
  virtual bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const = 0;
  // The channel group's sample count.
  [[nodiscard]] virtual uint64_t NofSamples() const = 0;

  [[nodiscard]] std::string Name() const;
  [[nodiscard]] std::string Unit() const;
  [[nodiscard]] const IChannel& Channel() const { return *channel_; }
  [[nodiscard]] bool IsMaster() const;
  [[nodiscard]] bool IsArray() const;
  // Values per sample: the channel array's value count, 1 without array.
  [[nodiscard]] uint64_t ArraySize() const;
  [[nodiscard]] std::vector<uint64_t> DimensionSizes() const;

  // Whether the variable-length values of a VLSD channel are wanted: the data
  // group loads the channel's signal data for them, and the records of a VLSD
  // channel group reach the observer only while it is set. Counts from the
  // next read on.
  void SetReadVlsdData(bool read_vlsd_data);
  [[nodiscard]] bool ReadVlsdData() const { return read_vlsd_data_; }

  // The raw value, picked by the channel's data type; V is double, uint8_t,
  // uint32_t, std::string or std::vector<uint8_t>. The value is delivered
  // also when the answer (the valid flag) is false.
  template <typename V>
  bool GetSampleValue(uint64_t sample, V& value, uint64_t array_index = 0) const;
  // The engineering value through the channel's conversion; V is double,
  // uint8_t, uint32_t or std::string.
  template <typename V>
  bool GetScaledValue(uint64_t sample, V& value, uint64_t array_index = 0) const;
  // The engineering values of every sample at array index 0, one answer
  // each; V is uint8_t.
  template <typename V>
  std::vector<bool> GetScaledValues(std::vector<V>& values) const;
  // The engineering value(s) of one sample as display text, "*" for an
  // invalid value, array values joined by ";".
  [[nodiscard]] std::string GetScaledText(uint64_t sample) const;

 protected:
  const IChannel* channel_;
  bool read_vlsd_data_ = true;
  // Per stored value: its offset in the signal data (VLSD channels only).
  std::vector<uint64_t> offset_list_;
  std::vector<bool> valid_list_;

 private:
  void ObserveChannelRecords();
};

extern template bool IChannelObserver::GetSampleValue(uint64_t, double&, uint64_t) const;
extern template bool IChannelObserver::GetSampleValue(uint64_t, uint8_t&, uint64_t) const;
extern template bool IChannelObserver::GetSampleValue(uint64_t, uint32_t&, uint64_t) const;
extern template bool IChannelObserver::GetSampleValue(uint64_t, std::string&, uint64_t) const;
extern template bool IChannelObserver::GetSampleValue(uint64_t, std::vector<uint8_t>&, uint64_t) const;
extern template bool IChannelObserver::GetScaledValue(uint64_t, double&, uint64_t) const;
extern template bool IChannelObserver::GetScaledValue(uint64_t, uint8_t&, uint64_t) const;
extern template bool IChannelObserver::GetScaledValue(uint64_t, uint32_t&, uint64_t) const;
extern template bool IChannelObserver::GetScaledValue(uint64_t, std::string&, uint64_t) const;
extern template std::vector<bool> IChannelObserver::GetScaledValues(std::vector<uint8_t>&) const;

}  // namespace mdf
