// Public interface of a channel, whatever the file version, and the decoding
// of its values from records.
//
// A record, as the decoders take it, is one record of the channel's group
// without its record id: the group's data bytes followed by its invalidation
// bytes (for a VLSD channel group: the bytes of one value). The decoders never
// throw for bad data; they answer false and leave their output untouched
// (the text and byte forms say what they leave).
//
//   double value = 0.0;
//   const bool valid = channel.DecodeRecordValue(record, value, 0);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IAttachment;
class IChannelArray;
class IChannelConversion;
class IChannelGroup;
class IMetaData;
class ISourceInformation;

enum class ChannelType : uint8_t {
  Fixed = 0,
  Vlsd = 1,
  Master = 2,
  VirtualMaster = 3,
  Synchronization = 4,
  Mlsd = 5,
  VirtualData = 6,
};

enum class ChannelSyncType : uint8_t {
  None = 0,
  Time = 1,
  Angle = 2,
  Distance = 3,
  Index = 4,
};

enum class ChannelDataType : uint8_t {
  UnsignedIntegerLe = 0,
  UnsignedIntegerBe = 1,
  SignedIntegerLe = 2,
  SignedIntegerBe = 3,
  FloatLe = 4,
  FloatBe = 5,
  StringAscii = 6,
  StringUtf8 = 7,
  StringUtf16Le = 8,
  StringUtf16Be = 9,
  ByteArray = 10,
  MimeSample = 11,
  MimeStream = 12,
  CanOpenDate = 13,
  CanOpenTime = 14,
};

// Channel flags (the flags field of an MDF 4 channel block).
namespace CnFlag {
constexpr uint32_t AllValuesInvalid = 0x0001;
constexpr uint32_t InvalidValid = 0x0002;  // the channel has an invalidation bit
constexpr uint32_t PrecisionValid = 0x0004;
constexpr uint32_t RangeValid = 0x0008;
constexpr uint32_t LimitValid = 0x0010;
constexpr uint32_t ExtendedLimitValid = 0x0020;
constexpr uint32_t Discrete = 0x0040;
constexpr uint32_t Calibration = 0x0080;
constexpr uint32_t Calculated = 0x0100;
constexpr uint32_t Virtual = 0x0200;
constexpr uint32_t BusEvent = 0x0400;
constexpr uint32_t StrictlyMonotonous = 0x0800;
constexpr uint32_t DefaultX = 0x1000;
constexpr uint32_t EventSignal = 0x2000;
constexpr uint32_t VlsdDataStream = 0x4000;
}  // namespace CnFlag

class IChannel : public IBlock {
 public:
  using Record = std::vector<uint8_t>;

  ~IChannel() override = default;

  virtual void Name(const std::string& name) = 0;
  [[nodiscard]] virtual std::string Name() const = 0;

  virtual void DisplayName(const std::string& name) = 0;
  [[nodiscard]] virtual std::string DisplayName() const = 0;

  virtual void Description(const std::string& description) = 0;
  [[nodiscard]] virtual std::string Description() const = 0;

  virtual void Unit(const std::string& unit) = 0;
  [[nodiscard]] virtual std::string Unit() const = 0;

  virtual void Flags(uint32_t flags);
  [[nodiscard]] virtual uint32_t Flags() const;

  [[nodiscard]] virtual bool IsUnitValid() const = 0;

  virtual void Type(ChannelType type) = 0;
  [[nodiscard]] virtual ChannelType Type() const = 0;

  virtual void SyncType(ChannelSyncType type);
  [[nodiscard]] virtual ChannelSyncType SyncType() const;

  virtual void DataType(ChannelDataType type) = 0;
  [[nodiscard]] virtual ChannelDataType DataType() const = 0;

  virtual void DataByteCount(uint64_t nof_bytes) = 0;
  [[nodiscard]] virtual uint64_t DataByteCount() const = 0;

  virtual void Decimals(uint8_t precision);
  [[nodiscard]] virtual uint8_t Decimals() const = 0;

  [[nodiscard]] virtual bool IsDecimalUsed() const = 0;

  virtual void Range(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Range() const;

  virtual void Limit(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Limit() const;

  virtual void ExtendedLimit(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> ExtendedLimit() const;

  virtual void SamplingRate(double sampling_rate) = 0;
  [[nodiscard]] virtual double SamplingRate() const = 0;

  [[nodiscard]] virtual ISourceInformation* SourceInformation() const;
  [[nodiscard]] virtual ISourceInformation* CreateSourceInformation();

  [[nodiscard]] virtual IChannelArray* ChannelArray() const;
  [[nodiscard]] virtual IChannelArray* CreateChannelArray();

  [[nodiscard]] virtual IChannelConversion* ChannelConversion() const = 0;
  [[nodiscard]] virtual IChannelConversion* CreateChannelConversion() = 0;

  [[nodiscard]] virtual IChannel* CreateChannelComposition() = 0;
  // The first composition channel named `name` (byte for byte); when none
  // matches, a new composition channel of that name, or null.
  [[nodiscard]] virtual IChannel* FindComposition(const std::string& name);
  [[nodiscard]] virtual std::vector<IChannel*> ChannelCompositions() = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  virtual void AddAttachmentReference(const IAttachment* attachment);
  [[nodiscard]] virtual std::vector<const IAttachment*> AttachmentReferences() const;

  // Fixed-position text at ByteOffset, converted to UTF-8. Empties `dest`
  // first; false only when a UTF-16 text is malformed.
  virtual bool GetTextValue(const Record& record, std::string& dest) const;

  virtual void BitCount(uint32_t bits) = 0;
  [[nodiscard]] virtual uint32_t BitCount() const = 0;

  virtual void BitOffset(uint16_t bits) = 0;
  [[nodiscard]] virtual uint16_t BitOffset() const = 0;

  virtual void ByteOffset(uint32_t bytes) = 0;
  [[nodiscard]] virtual uint32_t ByteOffset() const = 0;

  // The owning channel group, or null.
  [[nodiscard]] virtual IChannelGroup* ChannelGroup() const = 0;

  // The DataByteCount bytes at ByteOffset (a VLSD channel group's record
  // whole).
  virtual bool GetByteArrayValue(const Record& record, std::vector<uint8_t>& dest) const;

  // The owning group's record buffer that the setters write into; a channel
  // without a group answers an empty buffer of its own.
  [[nodiscard]] virtual std::vector<uint8_t>& SampleBuffer() = 0;

  virtual void SetValid(bool valid, uint64_t array_index);
  [[nodiscard]] virtual bool GetValid(const Record& record, uint64_t array_index) const;

  virtual void SetTextValue(const std::string& value, bool valid);
  virtual void SetByteArrayValue(const std::vector<uint8_t>& value, bool valid);

  // --- Value decoding ---------------------------------------------------

  // The field of BitCount bits of value number `array_index`. False, with
  // `dest` untouched, for a data type without an unsigned reading or a field
  // outside the record.
  bool GetUnsignedValue(const Record& record, uint64_t& dest, uint64_t array_index = 0) const;
  bool GetSignedValue(const Record& record, int64_t& dest, uint64_t array_index = 0) const;
  // Bit counts 16 (half precision), 32 and 64 only.
  bool GetFloatValue(const Record& record, double& dest, uint64_t array_index = 0) const;
  // Nanoseconds since 1970 of the 7-byte date / 6-byte time at ByteOffset.
  bool GetCanOpenDate(const Record& record, uint64_t& dest) const;
  bool GetCanOpenTime(const Record& record, uint64_t& dest) const;

  // One value of the record, decoded by the data type and converted to T.
  // T is one of uint8_t ... uint64_t, int8_t ... int64_t, float, double,
  // std::string (the value as text) and std::vector<uint8_t> (as bytes).
  // Answers false when no value could be decoded, else GetValid.
  template <typename T>
  bool DecodeRecordValue(const Record& record, T& dest, uint64_t array_index = 0) const;

  // The record id of the owning channel group; 0 without a group.
  [[nodiscard]] uint64_t RecordId() const;

  // VLSD channels whose values travel in a channel group of their own: that
  // group's record id; 0 when the values lie in signal data.
  void VlsdRecordId(uint64_t record_id) { vlsd_record_id_ = record_id; }
  [[nodiscard]] uint64_t VlsdRecordId() const { return vlsd_record_id_; }

  // Values per record: the channel array's value count, 1 without array.
  void NofArrayValues(uint64_t count) { nof_array_values_ = count; }
  [[nodiscard]] uint64_t NofArrayValues() const { return nof_array_values_; }

  // --- Value storing (write side) ----------------------------------------
  // Whole bytes at ByteOffset + array_index * DataByteCount of the sample
  // buffer; a value that does not fit marks the value invalid.

  void SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index = 0);
  void SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index = 0);
  void SetSignedValueLe(int64_t value, bool valid, uint64_t array_index = 0);
  void SetSignedValueBe(int64_t value, bool valid, uint64_t array_index = 0);
  void SetFloatValueLe(double value, bool valid, uint64_t array_index = 0);
  void SetFloatValueBe(double value, bool valid, uint64_t array_index = 0);

  // The write counterpart of DecodeRecordValue, for texts and byte vectors.
  // A text for a numeric channel that holds no number throws
  // std::invalid_argument, one out of range std::out_of_range.
  template <typename T>
  void SetChannelValue(const T& value, bool valid = true, uint64_t array_index = 0);

  // Stores an engineering value as the channel's raw value into a caller's
  // record buffer, inverting a linear conversion.
  void SetEngineeringValue(std::vector<uint8_t>& record, double value) const;

 private:
  uint64_t vlsd_record_id_ = 0;
  uint64_t nof_array_values_ = 1;
};

template <>
void IChannel::SetChannelValue(const std::string& value, bool valid, uint64_t array_index);
template <>
void IChannel::SetChannelValue(const std::vector<uint8_t>& value, bool valid, uint64_t array_index);

extern template bool IChannel::DecodeRecordValue(const Record&, uint8_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, uint16_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, uint32_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, uint64_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, int8_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, int16_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, int32_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, int64_t&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, float&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, double&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, std::string&, uint64_t) const;
extern template bool IChannel::DecodeRecordValue(const Record&, std::vector<uint8_t>&,
                                                 uint64_t) const;

}  // namespace mdf
