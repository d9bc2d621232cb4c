// The typed observer of one channel: it keeps the channel's values, decoded
// as T, with a valid flag each, for every sample of the channel's group.
// Instances exist for uint8_t ... uint64_t, int8_t ... int64_t, float,
// double, std::string and std::vector<uint8_t>.
//
// The storage is sized once, when the observer is made, for the group's
// samples (no more than the data group's data can hold): taking a sample
// never grows a vector, and a sample beyond the storage is left out.
#pragma once

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "saturate.h"
#include "treereadscope.h"

namespace mdf::detail {

// The number of values observer storage needs for `array_size` values per
// sample: the group's sample count times the array size, but no more records
// than the data group's data can hold, and no more values than its bits.
uint64_t ObserverValueCapacity(const IDataGroup& data_group, const IChannelGroup& group, uint64_t array_size);

// Sample index s as the value of a virtual channel. Bytes carry s as a
// little-endian 64-bit number: s zero bytes per sample would make the storage
// grow with the square of the sample count, which a file could exploit.
template <typename T>
T VirtualValue(uint64_t sample) {
  if constexpr (std::is_same_v<T, std::string>) {
    return std::to_string(sample);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    std::vector<uint8_t> bytes(sizeof(sample));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(sample >> (8 * i));
    return bytes;
  } else {
    return static_cast<T>(sample);
  }
}

template <typename T>
struct ObserverValueTag {
  using type = T;
};

// make(ObserverValueTag<T>{}) for the value type T of the channel's typed
// observer, chosen by data type and value size; null for a data type
// without one.
template <typename Make>
auto WithObserverValueType(const IChannel& channel, Make&& make) -> decltype(make(ObserverValueTag<uint8_t>{})) {
  const IChannelArray* array = channel.ChannelArray();
  const uint64_t array_values = array != nullptr && array->ArrayValueCount() > 0 ? array->ArrayValueCount() : 1;
  const uint64_t value_size = channel.DataByteCount() / array_values;
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      switch (value_size) {
        case 1:
          return make(ObserverValueTag<uint8_t>{});
        case 2:
          return make(ObserverValueTag<uint16_t>{});
        case 4:
          return make(ObserverValueTag<uint32_t>{});
        default:
          return make(ObserverValueTag<uint64_t>{});
      }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      if (value_size <= 1) return make(ObserverValueTag<int8_t>{});
      if (value_size == 2) return make(ObserverValueTag<int16_t>{});
      if (value_size <= 4) return make(ObserverValueTag<int32_t>{});
      return make(ObserverValueTag<int64_t>{});
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      if (value_size <= 4) return make(ObserverValueTag<float>{});
      return make(ObserverValueTag<double>{});
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      return make(ObserverValueTag<std::string>{});
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return make(ObserverValueTag<std::vector<uint8_t>>{});
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime:
      return make(ObserverValueTag<uint64_t>{});
    default:
      return nullptr;
  }
}

template <typename T>
class ChannelObserver : public IChannelObserver {
 public:
  ChannelObserver(IDataGroup& data_group, const IChannelGroup& group, const IChannel& channel)
      : IChannelObserver(data_group, channel), record_id_(group.RecordId()), group_(&group) {
    const uint64_t size = ObserverValueCapacity(data_group, group, std::max<uint64_t>(ArraySize(), 1));
    valid_list_.resize(size, false);
    value_list_.resize(size, T());
    if (channel.Type() == ChannelType::Vlsd) {
      offset_list_.resize(size, 0);
      offset_read_.resize(size, false);
      bytes_found_.resize(size, false);
    }
    ChannelObserver::Subscribe();
  }

  ~ChannelObserver() override { ChannelObserver::Unsubscribe(); }

  bool TakeSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) override {
    const uint64_t vlsd_record_id = channel_->VlsdRecordId();
    const bool own_record = record_id == record_id_;
    if (!own_record && (vlsd_record_id == 0 || record_id != vlsd_record_id)) return true;

    const uint64_t count = channel_->NofArrayValues();
    uint64_t first = 0;
    if (__builtin_mul_overflow(sample, count, &first) || first >= value_list_.size()) return true;
    const uint64_t end = std::min<uint64_t>(value_list_.size() - first, count) + first;

    switch (channel_->Type()) {
      case ChannelType::VirtualMaster:
      case ChannelType::VirtualData:
        if (own_record) {
          for (uint64_t index = first; index < end; ++index) {
            value_list_[index] = VirtualValue<T>(sample);
            valid_list_[index] = true;
          }
        }
        break;

      case ChannelType::Vlsd:
        if (own_record) {
          // The record of the channel's own group holds the offset of the
          // value in the signal data. Values that travel in a VLSD channel
          // group of their own are valid only once their bytes arrived too,
          // in whichever order the two records come.
          const bool decode = read_vlsd_data_ && vlsd_record_id == 0;
          const bool apart = read_vlsd_data_ && vlsd_record_id != 0;
          for (uint64_t index = first; index < end; ++index) {
            uint64_t offset = 0;
            bool valid = channel_->GetUnsignedValue(record, offset, index - first);
            if (index < offset_list_.size()) offset_list_[index] = offset;
            if (decode) valid = channel_->DecodeRecordValue(record, value_list_[index], index - first);
            if (apart && index < offset_read_.size()) {
              offset_read_[index] = valid;
              valid = valid && bytes_found_[index];
            }
            valid_list_[index] = valid;
          }
        } else {
          // A record of the VLSD channel group: the value itself.
          for (uint64_t index = first; index < end; ++index) {
            bool valid = channel_->DecodeRecordValue(record, value_list_[index], index - first);
            if (index < bytes_found_.size()) {
              bytes_found_[index] = valid;
              valid = valid && offset_read_[index];
            }
            valid_list_[index] = valid;
          }
        }
        break;

      default:
        if (own_record) {
          for (uint64_t index = first; index < end; ++index) {
            valid_list_[index] = channel_->DecodeRecordValue(record, value_list_[index], index - first);
          }
        }
        break;
    }
    const bool stored = channel_->Type() == ChannelType::Vlsd ? !own_record || (read_vlsd_data_ && vlsd_record_id == 0)
                                                             : own_record;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<uint8_t>>) {
      // Values of variable length are copies out of the data (many records
      // may name one large signal-data entry): what they keep counts against
      // the read's byte budget.
      uint64_t kept = 0;
      for (uint64_t index = first; stored && index < end; ++index) kept += value_list_[index].size();
      try {
        TreeReadScope::CountKept(kept);
      } catch (const std::exception&) {
        // Values beyond the budget are not kept.
        for (uint64_t index = first; index < end; ++index) {
          value_list_[index] = T();
          valid_list_[index] = false;
        }
        throw;
      }
    }
    return true;
  }

  bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const override {
    const uint64_t index = ValueIndex(sample, array_index);
    value = 0;
    if (index < value_list_.size()) value = ToUnsigned(value_list_[index]);
    return Valid(index);
  }

  bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t array_index) const override {
    const uint64_t index = ValueIndex(sample, array_index);
    value = 0;
    if (index < value_list_.size()) value = ToSigned(value_list_[index]);
    return Valid(index);
  }

  bool GetSampleFloat(uint64_t sample, double& value, uint64_t array_index) const override {
    const uint64_t index = ValueIndex(sample, array_index);
    value = 0.0;
    if (index < value_list_.size()) value = ToFloat(value_list_[index]);
    return Valid(index);
  }

  bool GetSampleText(uint64_t sample, std::string& value, uint64_t array_index) const override {
    try {
      const uint64_t index = ValueIndex(sample, array_index);
      std::ostringstream text;
      if (index < value_list_.size()) WriteText(text, value_list_[index]);
      value = text.str();
      return Valid(index);
    } catch (const std::exception&) {
      return false;
    }
  }

  bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const override {
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      if (sample < value_list_.size()) value = value_list_[sample];
    } else {
      value.clear();
    }
    return Valid(sample);
  }

  [[nodiscard]] uint64_t NofSamples() const override { return group_->NofSamples(); }

  // The stored value as each getter reads it; the one-record observer of
  // the record cursors reads its value the same way.
  static uint64_t ToUnsigned(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::stoull(value);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      return 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      return SaturatingCast<uint64_t>(value);
    } else {
      return static_cast<uint64_t>(value);
    }
  }

  static int64_t ToSigned(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::stoll(value);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      return 0;
    } else if constexpr (std::is_floating_point_v<T>) {
      return SaturatingCast<int64_t>(value);
    } else {
      return static_cast<int64_t>(value);
    }
  }

  static double ToFloat(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::stod(value);
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      return 0.0;
    } else {
      return static_cast<double>(value);
    }
  }

  static void WriteText(std::ostringstream& text, const T& value) {
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      text << std::hex << std::uppercase << std::setfill('0');
      for (const uint8_t byte : value) text << std::setw(2) << static_cast<unsigned>(byte);
    } else {
      text << value;
    }
  }

 private:
  // Index of array value k of sample s; beyond every vector on overflow.
  [[nodiscard]] uint64_t ValueIndex(uint64_t sample, uint64_t array_index) const {
    uint64_t index = 0;
    if (__builtin_mul_overflow(sample, ArraySize(), &index) || __builtin_add_overflow(index, array_index, &index)) {
      return UINT64_MAX;
    }
    return index;
  }

  [[nodiscard]] bool Valid(uint64_t index) const { return index < valid_list_.size() && valid_list_[index]; }

  uint64_t record_id_;
  std::vector<T> value_list_;
  // VLSD channels: per stored value, whether the offset record and the
  // value's bytes have arrived.
  std::vector<bool> offset_read_;
  std::vector<bool> bytes_found_;
  const IChannelGroup* group_;
};

extern template class ChannelObserver<uint8_t>;
extern template class ChannelObserver<uint16_t>;
extern template class ChannelObserver<uint32_t>;
extern template class ChannelObserver<uint64_t>;
extern template class ChannelObserver<int8_t>;
extern template class ChannelObserver<int16_t>;
extern template class ChannelObserver<int32_t>;
extern template class ChannelObserver<int64_t>;
extern template class ChannelObserver<float>;
extern template class ChannelObserver<double>;
extern template class ChannelObserver<std::string>;
extern template class ChannelObserver<std::vector<uint8_t>>;

}  // namespace mdf::detail
