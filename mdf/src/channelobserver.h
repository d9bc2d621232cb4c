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
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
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

// The budget of the file the data group was read from; null for a group
// not read from a file.
std::shared_ptr<FileBudget> FileBudgetOf(const IDataGroup& data_group);
// The position of the channel's signal data (a signal-data block or a VLSD
// channel group); 0 without.
int64_t SignalDataPosition(const IChannel& channel);

// The text of a failed reservation or a value beyond the file's budget.
inline constexpr const char* kObserversKeepTooMuch = "The observers keep more bytes than the file can hold.";

template <typename T>
class ChannelObserver : public IChannelObserver {
  static constexpr bool kVariable = std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<uint8_t>>;

 public:
  ChannelObserver(IDataGroup& data_group, const IChannelGroup& group, const IChannel& channel)
      : IChannelObserver(data_group, channel), budget_(FileBudgetOf(data_group)), record_id_(group.RecordId()),
        group_(&group) {
    const uint64_t size = ObserverValueCapacity(data_group, group, std::max<uint64_t>(ArraySize(), 1));
    const bool vlsd = channel.Type() == ChannelType::Vlsd;
    shares_ = kVariable && vlsd;
    // The storage is reserved up front, for every channel observed: it
    // counts against the file's budget before it is taken.
    const uint64_t per_value = (shares_ ? sizeof(std::shared_ptr<const T>) : sizeof(T)) + (vlsd ? 8 : 0);
    try {
      reserved_ = HeldBytes(budget_, size > UINT64_MAX / per_value ? UINT64_MAX : size * per_value,
                            kObserversKeepTooMuch);
      valid_list_.resize(size, false);
      if (shares_) {
        shared_list_.resize(size);
      } else {
        value_list_.resize(size, T());
      }
      if (vlsd) {
        offset_list_.resize(size, 0);
        offset_read_.resize(size, false);
        bytes_found_.resize(size, false);
      }
    } catch (const std::exception&) {
      // Beyond the budget (or memory): the observer keeps nothing, and a
      // read that hands it a sample fails with the reason.
      reserved_ = HeldBytes();
      valid_list_ = {};
      value_list_ = {};
      shared_list_ = {};
      offset_list_ = {};
      offset_read_ = {};
      bytes_found_ = {};
      over_budget_ = true;
    }
    kept_ = HeldBytes(budget_, 0, kObserversKeepTooMuch);
    if (shares_) {
      source_ = ValueSource{SignalDataPosition(channel), typeid(T).hash_code(), static_cast<int>(channel.DataType())};
      WatchValueSource(budget_, source_, true);
    }
    ChannelObserver::Subscribe();
  }

  ~ChannelObserver() override {
    ChannelObserver::Unsubscribe();
    if (shares_) WatchValueSource(budget_, source_, false);
  }

  bool TakeSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) override {
    const uint64_t vlsd_record_id = channel_->VlsdRecordId();
    const bool own_record = record_id == record_id_;
    if (!own_record && (vlsd_record_id == 0 || record_id != vlsd_record_id)) return true;
    if (over_budget_) throw std::runtime_error(kObserversKeepTooMuch);

    const uint64_t count = channel_->NofArrayValues();
    uint64_t first = 0;
    if (__builtin_mul_overflow(sample, count, &first) || first >= valid_list_.size()) return true;
    const uint64_t end = std::min<uint64_t>(valid_list_.size() - first, count) + first;

    switch (channel_->Type()) {
      case ChannelType::VirtualMaster:
      case ChannelType::VirtualData:
        if (own_record) {
          for (uint64_t index = first; index < end; ++index) {
            Store(index, VirtualValue<T>(sample));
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
            // Without an offset there is no key: a value pooled at offset 0
            // by another channel is not this one's.
            if (decode) valid = Decode(record, index, index - first, offset, valid);
            if (apart && index < offset_read_.size()) {
              offset_read_[index] = valid;
              valid = valid && bytes_found_[index];
            }
            valid_list_[index] = valid;
          }
        } else {
          // A record of the VLSD channel group: the value itself.
          for (uint64_t index = first; index < end; ++index) {
            bool valid = Decode(record, index, index - first, sample);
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
            valid_list_[index] = Decode(record, index, index - first, 0);
          }
        }
        break;
    }
    return true;
  }

  bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const override {
    const uint64_t index = ValueIndex(sample, array_index);
    value = 0;
    if (index < valid_list_.size()) value = ToUnsigned(ValueAt(index));
    return Valid(index);
  }

  bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t array_index) const override {
    const uint64_t index = ValueIndex(sample, array_index);
    value = 0;
    if (index < valid_list_.size()) value = ToSigned(ValueAt(index));
    return Valid(index);
  }

  bool GetSampleFloat(uint64_t sample, double& value, uint64_t array_index) const override {
    const uint64_t index = ValueIndex(sample, array_index);
    value = 0.0;
    if (index < valid_list_.size()) value = ToFloat(ValueAt(index));
    return Valid(index);
  }

  bool GetSampleText(uint64_t sample, std::string& value, uint64_t array_index) const override {
    try {
      const uint64_t index = ValueIndex(sample, array_index);
      std::ostringstream text;
      if (index < valid_list_.size()) WriteText(text, ValueAt(index));
      value = text.str();
      return Valid(index);
    } catch (const std::exception&) {
      return false;
    }
  }

  bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const override {
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      if (sample < valid_list_.size()) value = ValueAt(sample);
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
  [[nodiscard]] const T& ValueAt(uint64_t index) const {
    if (!shares_) return value_list_[index];
    static const T kNone{};
    return shared_list_[index] ? *shared_list_[index] : kNone;
  }

  // Stores the value at `index`; what a value of variable length keeps
  // counts against the file's budget while the observer keeps it.
  void Store(uint64_t index, T value) {
    if constexpr (kVariable) {
      if (shares_) {
        shared_list_[index] = MakeShared(std::move(value));
        return;
      }
      kept_.Shrink(value_list_[index].size());
      value_list_[index] = T();
      kept_.Grow(value.size(), kObserversKeepTooMuch);
    }
    value_list_[index] = std::move(value);
  }

  std::shared_ptr<const T> MakeShared(T value) {
    if constexpr (kVariable) {
      struct Held {
        T value;
        HeldBytes held;
      };
      const uint64_t size = value.size();
      auto made = std::make_shared<Held>(Held{std::move(value), HeldBytes(budget_, size, kObserversKeepTooMuch)});
      const T* raw = &made->value;
      return std::shared_ptr<const T>(std::move(made), raw);
    } else {
      return std::make_shared<const T>(std::move(value));
    }
  }

  // Decodes the record's value into `index`: true when it is valid. Values
  // of a source other observers read too (`key`: the signal-data offset or
  // the VLSD record's number) are made once for all of them.
  bool Decode(const std::vector<uint8_t>& record, uint64_t index, uint64_t array_index, uint64_t key,
              bool keyed = true) {
    const bool pools = keyed && shares_ && PoolsValueSource(budget_, source_);
    if (pools) {
      if (auto pooled = FindPooledValue(budget_, source_, key, array_index); pooled) {
        shared_list_[index] = std::static_pointer_cast<const T>(pooled);
        return channel_->GetValid(record, array_index);
      }
    }
    T value{};
    bool valid = false;
    try {
      valid = channel_->DecodeRecordValue(record, value, array_index);
      Store(index, std::move(value));
    } catch (const std::exception&) {
      // Values beyond the budget are not kept.
      valid_list_[index] = false;
      if (shares_) shared_list_[index].reset();
      throw;
    }
    // A value that failed to decode is not shared: only its validity bit
    // would tell it apart. One marked invalid is shared once its bytes were
    // read; an entry that could not be read is no value of the entry.
    if (pools && (valid || (!channel_->GetValid(record, array_index) && HoldsBytes(index)))) {
      PoolValue(budget_, source_, key, array_index, shared_list_[index]);
    }
    return valid;
  }

  [[nodiscard]] bool HoldsBytes(uint64_t index) const {
    if constexpr (kVariable) {
      return index < shared_list_.size() && shared_list_[index] && !shared_list_[index]->empty();
    } else {
      return false;
    }
  }

  // Index of array value k of sample s; beyond every vector on overflow.
  [[nodiscard]] uint64_t ValueIndex(uint64_t sample, uint64_t array_index) const {
    uint64_t index = 0;
    if (__builtin_mul_overflow(sample, ArraySize(), &index) || __builtin_add_overflow(index, array_index, &index)) {
      return UINT64_MAX;
    }
    return index;
  }

  [[nodiscard]] bool Valid(uint64_t index) const { return index < valid_list_.size() && valid_list_[index]; }

  // Declared first: the values' counts end before the budget they count in.
  std::shared_ptr<FileBudget> budget_;
  HeldBytes reserved_;
  HeldBytes kept_;
  uint64_t record_id_;
  bool shares_ = false;
  bool over_budget_ = false;
  ValueSource source_;
  std::vector<T> value_list_;
  // The values of a VLSD channel of variable length, shared with the other
  // observers of its source.
  std::vector<std::shared_ptr<const T>> shared_list_;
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
