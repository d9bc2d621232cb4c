// Value decoding of one channel from one record, shared by the version-4 and
// version-3 channel targets: every reading, for the first values and for one
// far outside any record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/ichannel.h"

namespace fuzzutil {

inline void DecodeValues(const mdf::IChannel& channel, const mdf::IChannel::Record& record) {
  for (const uint64_t index : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 40}) {
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double float_value = 0.0;
    std::string text;
    std::vector<uint8_t> bytes;
    (void)channel.GetUnsignedValue(record, unsigned_value, index);
    (void)channel.GetSignedValue(record, signed_value, index);
    (void)channel.GetFloatValue(record, float_value, index);
    (void)channel.GetValid(record, index);
    (void)channel.DecodeRecordValue(record, float_value, index);
    (void)channel.DecodeRecordValue(record, signed_value, index);
    (void)channel.DecodeRecordValue(record, text, index);
    (void)channel.DecodeRecordValue(record, bytes, index);
  }
  uint64_t time = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  (void)channel.GetCanOpenDate(record, time);
  (void)channel.GetCanOpenTime(record, time);
  (void)channel.GetTextValue(record, text);
  (void)channel.GetByteArrayValue(record, bytes);
}

// The record a channel target decodes: the last `size` bytes of the input,
// zero-filled in front when the input is shorter.
inline mdf::IChannel::Record TailRecord(const uint8_t* data, size_t input_size, size_t size) {
  mdf::IChannel::Record record(size, 0);
  const size_t take = input_size < size ? input_size : size;
  for (size_t i = 0; i < take; ++i) record[size - take + i] = data[input_size - take + i];
  return record;
}

}  // namespace fuzzutil
