#include <cstring>
#include <exception>
#include <sstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bitfield.h"
#include "channelobserver.h"
#include "mdf4/cn4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/recordcursor.h"
#include "mdf/recordvaluereader.h"
#include "valuecast.h"

namespace mdf {

namespace {

// A channel observer of one record: the typed observer's decoding and
// value access for a single sample, without storage per sample and without
// being attached to the data group.
template <typename T>
class OneRecordObserver : public IChannelObserver {
 public:
  OneRecordObserver(IDataGroup& data_group, const IChannel& channel) : IChannelObserver(data_group, channel) {
    Unsubscribe();
    valid_list_.assign(1, false);
  }

  // The record as the observer takes sample `sample` of its own group: a
  // virtual channel's value is the sample's index, always valid.
  void Take(const std::vector<uint8_t>& record, uint64_t sample) {
    const ChannelType type = channel_->Type();
    if (type == ChannelType::VirtualMaster || type == ChannelType::VirtualData) {
      value_ = detail::VirtualValue<T>(sample);
      valid_list_[0] = true;
      return;
    }
    value_ = T();
    valid_list_[0] = channel_->DecodeRecordValue(record, value_, 0);
  }
  // A VLSD channel's value, its bytes given (`found`: the file holds
  // them), as the observer stores it: a value of its own VLSD channel group
  // is those bytes decoded as a record, valid once its offset is read too;
  // one in signal data is a text or byte array of those bytes, a number
  // decoded from the record.
  void TakeVlsd(const std::vector<uint8_t>& record, const std::vector<uint8_t>& bytes, bool found) {
    value_ = T();
    bool valid = false;
    if (channel_->VlsdRecordId() != 0) {
      uint64_t offset = 0;
      const bool offset_read = channel_->GetUnsignedValue(record, offset);
      valid = found && channel_->DecodeRecordValue(bytes, value_, 0) && offset_read;
    } else if constexpr (std::is_same_v<T, std::string>) {
      const auto* cn4 = dynamic_cast<const detail::Cn4Block*>(channel_);
      std::string text;
      if (found && cn4 != nullptr && cn4->TextOfValueBytes(bytes, text)) {
        value_ = std::move(text);
        valid = channel_->GetValid(record, 0);
      }
    } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      if (found) {
        value_ = bytes;
        valid = channel_->GetValid(record, 0);
      }
    } else {
      valid = channel_->DecodeRecordValue(record, value_, 0);
    }
    valid_list_[0] = valid;
  }
  [[nodiscard]] bool Valid() const { return valid_list_[0]; }

  bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t array_index) const override {
    value = Own(sample, array_index) ? detail::ChannelObserver<T>::ToUnsigned(value_) : 0;
    return Own(sample, array_index) && valid_list_[0];
  }
  bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t array_index) const override {
    value = Own(sample, array_index) ? detail::ChannelObserver<T>::ToSigned(value_) : 0;
    return Own(sample, array_index) && valid_list_[0];
  }
  bool GetSampleFloat(uint64_t sample, double& value, uint64_t array_index) const override {
    value = Own(sample, array_index) ? detail::ChannelObserver<T>::ToFloat(value_) : 0.0;
    return Own(sample, array_index) && valid_list_[0];
  }
  bool GetSampleText(uint64_t sample, std::string& value, uint64_t array_index) const override {
    try {
      std::ostringstream text;
      if (Own(sample, array_index)) detail::ChannelObserver<T>::WriteText(text, value_);
      value = text.str();
      return Own(sample, array_index) && valid_list_[0];
    } catch (const std::exception&) {
      return false;
    }
  }
  bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const override {
    if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
      if (sample == 0) value = value_;
    } else {
      value.clear();
    }
    return sample == 0 && valid_list_[0];
  }
  [[nodiscard]] uint64_t NofSamples() const override { return 1; }

 private:
  static bool Own(uint64_t sample, uint64_t array_index) { return sample == 0 && array_index == 0; }

  T value_{};
};

// The one-record observer of the type MakeChannelObserver picks.
class AnyRecordObserver {
 public:
  virtual ~AnyRecordObserver() = default;
  virtual void Take(const std::vector<uint8_t>& record, uint64_t sample) = 0;
  virtual void TakeVlsd(const std::vector<uint8_t>& record, const std::vector<uint8_t>& bytes, bool found) = 0;
  [[nodiscard]] virtual bool Valid() const = 0;
  virtual IChannelObserver& Observer() = 0;
};

template <typename T>
class TypedRecordObserver : public AnyRecordObserver {
 public:
  TypedRecordObserver(IDataGroup& data_group, const IChannel& channel) : observer_(data_group, channel) {}
  void Take(const std::vector<uint8_t>& record, uint64_t sample) override { observer_.Take(record, sample); }
  void TakeVlsd(const std::vector<uint8_t>& record, const std::vector<uint8_t>& bytes, bool found) override {
    observer_.TakeVlsd(record, bytes, found);
  }
  [[nodiscard]] bool Valid() const override { return observer_.Valid(); }
  IChannelObserver& Observer() override { return observer_; }

 private:
  OneRecordObserver<T> observer_;
};

std::unique_ptr<AnyRecordObserver> MakeRecordObserver(IDataGroup& data_group, const IChannel& channel) {
  return detail::WithObserverValueType(channel, [&](auto tag) -> std::unique_ptr<AnyRecordObserver> {
    return std::make_unique<TypedRecordObserver<typename decltype(tag)::type>>(data_group, channel);
  });
}

enum class Path : uint8_t { kUnsigned, kFloat, kObserver };


}  // namespace

struct RecordValueReader::Impl {
  const IChannel* channel = nullptr;
  Path path = Path::kObserver;
  bool little_endian = true;
  uint64_t bit_position = 0;
  uint32_t bit_count = 0;
  uint64_t value_mask = UINT64_MAX;  // the unsigned observer type's width
  bool single = false;               // float values stored as float
  bool check_valid = false;          // an invalidation bit to look at
  const IChannelConversion* conversion = nullptr;
  bool linear = false;
  bool bytes_type = false;
  // A little-endian field of at most 57 bits: one 8-byte load, a shift and a
  // mask when the record has 8 bytes from the field's first byte on.
  bool one_load = false;
  // A little-endian 8-byte float on a byte boundary: its bytes as they lie.
  bool whole_double = false;
  uint64_t first_byte = 0;
  unsigned shift = 0;
  uint64_t load_mask = 0;
  std::unique_ptr<AnyRecordObserver> observer;
  const IDataGroup* data_group = nullptr;  // until the observer is made
  std::vector<uint8_t> scratch;            // a record given where it lies, for the observer
  uint64_t sample = 0;                     // the record's index in its group
  RecordCursor* cursor = nullptr;          // a VLSD channel's values are read through
  std::vector<uint8_t> vlsd_bytes;

  // The direct path: a number at a fixed place, no conversion or a linear
  // one, one value per record.
  void Plan() {
    const ChannelType type = channel->Type();
    const ChannelDataType data_type = channel->DataType();
    bytes_type = data_type >= ChannelDataType::ByteArray && data_type <= ChannelDataType::MimeStream;
    conversion = channel->ChannelConversion();
    linear = conversion != nullptr && conversion->Type() == ConversionType::Linear;
    const bool place_fixed = type != ChannelType::Vlsd && type != ChannelType::VirtualMaster &&
                             type != ChannelType::VirtualData && channel->ChannelArray() == nullptr;
    if (!place_fixed || (conversion != nullptr && !linear)) return;
    bit_count = channel->BitCount();
    bit_position = channel->BitOffset() + 8 * static_cast<uint64_t>(channel->ByteOffset());
    check_valid = (channel->Flags() & CnFlag::InvalidValid) != 0;
    const uint64_t value_size = channel->DataByteCount();
    if (data_type == ChannelDataType::UnsignedIntegerLe || data_type == ChannelDataType::UnsignedIntegerBe) {
      little_endian = data_type == ChannelDataType::UnsignedIntegerLe;
      value_mask = value_size == 1 ? 0xFF : value_size == 2 ? 0xFFFF : value_size == 4 ? 0xFFFFFFFF : UINT64_MAX;
      path = Path::kUnsigned;
      one_load = little_endian && bit_count > 0 && bit_count <= 57;
      first_byte = bit_position / 8;
      shift = static_cast<unsigned>(bit_position % 8);
      load_mask = ((uint64_t{1} << (one_load ? bit_count : 0)) - 1) & value_mask;
    } else if ((data_type == ChannelDataType::FloatLe || data_type == ChannelDataType::FloatBe) &&
               (bit_count == 32 || bit_count == 64)) {
      little_endian = data_type == ChannelDataType::FloatLe;
      single = value_size <= 4;
      path = Path::kFloat;
      whole_double = little_endian && bit_count == 64 && bit_position % 8 == 0;
      if (whole_double) first_byte = bit_position / 8;
    }
  }

  template <typename V>
  bool Scaled(const std::vector<uint8_t>& record, V& value, bool& present, bool& stored_valid) {
    present = true;
    if (path == Path::kObserver) return ScaledByObserver(record, value, present, stored_valid);
    return Direct(record.data(), record.size(), &record, value, present, stored_valid);
  }

  // A record where it lies: the direct path reads it there; the others need
  // it as a vector of its own.
  template <typename V>
  bool Scaled(const uint8_t* data, size_t size, V& value, bool& present, bool& stored_valid) {
    if (path == Path::kObserver || check_valid) {
      scratch.assign(data, data + size);
      return Scaled(scratch, value, present, stored_valid);
    }
    present = true;
    return Direct(data, size, nullptr, value, present, stored_valid);
  }

  // `whole` is the record as a vector, needed only with an invalidation bit.
  template <typename V>
  bool Direct(const uint8_t* data, size_t size, const std::vector<uint8_t>* whole, V& value, bool& present,
              bool& stored_valid) {
    bool decoded = false;
    uint64_t raw = 0;
    double number = 0.0;
    if (one_load && first_byte + 8 <= size) {
      // The field lies inside the record: the checked reader would give the
      // same bits.
      raw = (LoadLittleEndian64(data + first_byte) >> shift) & load_mask;
      decoded = true;
    } else if (whole_double && first_byte + 8 <= size) {
      std::memcpy(&number, data + first_byte, sizeof number);
      decoded = true;
    } else if (path == Path::kUnsigned) {
      decoded = detail::ReadBitsUnsigned(little_endian, bit_position, bit_count, data, size, raw);
      raw = decoded ? raw & value_mask : 0;
    } else if (bit_count == 64) {
      decoded = detail::ReadBitsDouble(little_endian, bit_position, 64, data, size, number);
      if (!decoded) number = 0.0;
    } else {
      float single_value = 0.0F;
      decoded = detail::ReadBitsFloat(little_endian, bit_position, 32, data, size, single_value);
      number = decoded ? single_value : 0.0;
    }
    if (path == Path::kFloat && single) number = static_cast<float>(number);
    present = decoded;
    const bool valid = decoded && (!check_valid || channel->GetValid(*whole, 0));
    stored_valid = valid;
    if (conversion == nullptr) {
      value = path == Path::kUnsigned ? detail::NumberTo<V>(raw) : detail::NumberTo<V>(number);
      return valid;
    }
    // With a conversion the observer answers 0 for an invalid value.
    value = V{};
    if (!valid) return false;
    double result = 0.0;
    const bool converted = conversion->ConvertLinear(path == Path::kUnsigned ? static_cast<double>(raw) : number, result);
    value = detail::NumberTo<V>(result);
    return converted;
  }

  template <typename V>
  bool ScaledByObserver(const std::vector<uint8_t>& record, V& value, bool& present, bool& stored_valid) {
    value = V{};
    stored_valid = false;
    try {
      // Made when first asked for: a byte array read as bytes never needs
      // one, and making one looks at every group of the data group.
      if (!observer && data_group != nullptr) {
        observer = MakeRecordObserver(const_cast<IDataGroup&>(*data_group), *channel);
        data_group = nullptr;
      }
      if (!observer) return false;
      bool found = true;
      if (cursor != nullptr && channel->Type() == ChannelType::Vlsd) {
        found = cursor->VlsdValue(*channel, vlsd_bytes);
        observer->TakeVlsd(record, vlsd_bytes, found);
      } else {
        observer->Take(record, sample);
      }
      stored_valid = observer->Valid();
      const bool valid = observer->Observer().GetScaledValue(0, value, 0);
      // The value's bits were there unless the decoding failed with the
      // value not marked invalid.
      present = found && (valid || !channel->GetValid(record, 0) || Decodes(record));
      return valid;
    } catch (const std::exception&) {
      value = V{};
      return false;
    }
  }

  [[nodiscard]] bool Decodes(const std::vector<uint8_t>& record) const {
    std::string text;
    return channel->DecodeRecordValue(record, text, 0);
  }
};

RecordValueReader::RecordValueReader(const IDataGroup& data_group, const IChannel& channel)
    : impl_(std::make_unique<Impl>()) {
  impl_->channel = &channel;
  impl_->Plan();
  if (impl_->path == Path::kObserver) impl_->data_group = &data_group;
}

RecordValueReader::~RecordValueReader() = default;

void RecordValueReader::AtSample(uint64_t sample) { impl_->sample = sample; }

void RecordValueReader::VlsdValuesFrom(RecordCursor& cursor) { impl_->cursor = &cursor; }

bool RecordValueReader::BitsAlone(Plan& plan) const {
  const Impl& d = *impl_;
  if (d.path != Path::kUnsigned || !d.one_load || d.conversion != nullptr || d.check_valid) return false;
  plan.first_byte = d.first_byte;
  plan.shift = d.shift;
  plan.mask = d.load_mask;
  plan.bits = d.bit_count;
  return true;
}

bool RecordValueReader::WholeDouble(uint64_t& first_byte) const {
  const Impl& d = *impl_;
  if (d.path != Path::kFloat || !d.whole_double || d.single || d.conversion != nullptr) return false;
  first_byte = d.first_byte;
  return true;
}

bool RecordValueReader::Scaled(const uint8_t* record, size_t size, double& value) {
  return impl_->Scaled(record, size, value, present_, valid_);
}

bool RecordValueReader::Scaled(const uint8_t* record, size_t size, uint8_t& value) {
  return impl_->Scaled(record, size, value, present_, valid_);
}

bool RecordValueReader::Scaled(const uint8_t* record, size_t size, uint32_t& value) {
  return impl_->Scaled(record, size, value, present_, valid_);
}

bool RecordValueReader::Scaled(const std::vector<uint8_t>& record, double& value) {
  return impl_->Scaled(record, value, present_, valid_);
}

bool RecordValueReader::Scaled(const std::vector<uint8_t>& record, uint8_t& value) {
  return impl_->Scaled(record, value, present_, valid_);
}

bool RecordValueReader::Scaled(const std::vector<uint8_t>& record, uint32_t& value) {
  return impl_->Scaled(record, value, present_, valid_);
}

bool RecordValueReader::Bytes(const std::vector<uint8_t>& record, RecordCursor& cursor, std::vector<uint8_t>& value) {
  value.clear();
  present_ = true;
  valid_ = false;
  const IChannel& channel = *impl_->channel;
  if (!impl_->bytes_type) return false;
  bool found = false;
  const ChannelType type = channel.Type();
  if (type == ChannelType::VirtualMaster || type == ChannelType::VirtualData) {
    value = detail::VirtualValue<std::vector<uint8_t>>(impl_->sample);
    valid_ = true;
    return true;
  }
  if (channel.Type() == ChannelType::Vlsd) {
    found = cursor.VlsdValue(channel, value);
    present_ = found;
    if (channel.VlsdRecordId() != 0) {
      // A value in a VLSD group of its own is valid once both its offset
      // record and its bytes arrived.
      uint64_t offset = 0;
      valid_ = found && channel.GetUnsignedValue(record, offset);
    } else {
      // Signal data carries the invalidation bit of the record that points
      // to it.
      valid_ = found && channel.GetValid(record, 0);
    }
    return valid_;
  }
  try {
    found = channel.GetByteArrayValue(record, value);
  } catch (const std::exception&) {
    found = false;
  }
  if (!found) value.clear();
  present_ = found;
  valid_ = found && channel.GetValid(record, 0);
  return valid_;
}

}  // namespace mdf
