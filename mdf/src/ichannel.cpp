/*
 * Implements the shared channel behaviour: decoding one value from a record's bytes, and encoding
 * values into the channel's sample buffer or into a caller's record. Readers place value
 * array_index at bit BitOffset + 8·ByteOffset + array_index·BitCount, compute that position in 64
 * bits with overflow checks, and read through the bit-field helpers. DecodeRecordValue picks a
 * decoder from the requested C++ type and DataType, then reports GetValid. Numeric setters write
 * whole bytes at ByteOffset + array_index·DataByteCount of SampleBuffer, which must be sized
 * first. The virtual defaults return empty or neutral results.
 */
#include "mdf/ichannel.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "bitfield.h"
#include "bounds.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/mdflogstream.h"
#include "saturate.h"
#include "textconv.h"
#include "timeconv.h"
#include "valuecast.h"

namespace mdf {

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kNsPerMs = 1'000'000;

// Bytes of a fixed-length value of `bit_count` bits, a part byte counting whole.
uint64_t FieldBytes(uint32_t bit_count) { return (static_cast<uint64_t>(bit_count) + 7) / 8; }

// These type tests depend on the enum order: every integer type sorts at or before
// SignedIntegerBe, and text and byte types each form one contiguous range.
bool IsIntegerType(ChannelDataType type) { return type <= ChannelDataType::SignedIntegerBe; }
bool IsFloatType(ChannelDataType type) {
  return type == ChannelDataType::FloatLe || type == ChannelDataType::FloatBe;
}
bool IsTextType(ChannelDataType type) {
  return type >= ChannelDataType::StringAscii && type <= ChannelDataType::StringUtf16Be;
}
bool IsBytesType(ChannelDataType type) {
  return type >= ChannelDataType::ByteArray && type <= ChannelDataType::MimeStream;
}

// The logged location names the public setter, not this helper.
void LogUnsizedBuffer(const char* function) {
  // The location is built by hand so that the log names the public setter passed in.
  MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, function}, MdfLogSeverity::Error)
      << "Sample buffer not sized. Invalid use of function.";
}

// Writes the low `size` bytes of value. For example, 0x1234 with size 2 becomes 34 12 in
// little-endian order and 12 34 in big-endian order.
void StoreBytes(uint8_t* dest, uint64_t value, size_t size, bool little_endian) {
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<uint8_t>(value >> (8 * i));
    dest[little_endian ? i : size - 1 - i] = byte;
  }
}

// memcpy copies the bit pattern without breaking aliasing rules.
uint64_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

uint64_t DoubleBits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The whole-byte place of value number `array_index` in the sample buffer,
// or null when the setter must stop (the reasons are handled here as the
// numeric setters share them).
uint8_t* ValuePlace(IChannel& channel, uint64_t array_index, const char* function, size_t& size) {
  // An empty buffer means the setter was called before the buffer was sized; this is logged and
  // leaves validity unchanged.
  std::vector<uint8_t>& buffer = channel.SampleBuffer();
  if (buffer.empty()) {
    LogUnsizedBuffer(function);
    return nullptr;
  }
  const uint64_t value_size = channel.DataByteCount();
  uint64_t index_offset = 0;
  uint64_t start = 0;
  // For example, DataByteCount 4, ByteOffset 10 and array_index 3 give start 22, so bytes 22 to 25
  // must lie inside the buffer. An overflow or an out-of-range place marks that value invalid.
  if (__builtin_mul_overflow(array_index, value_size, &index_offset) ||
      __builtin_add_overflow(index_offset, static_cast<uint64_t>(channel.ByteOffset()), &start) ||
      !detail::BytesInside(start, value_size, buffer.size())) {
    channel.SetValid(false, array_index);
    return nullptr;
  }
  size = static_cast<size_t>(value_size);
  return buffer.data() + start;
}

void StoreInteger(IChannel& channel, uint64_t value, bool valid, uint64_t array_index,
                  bool little_endian, const char* function) {
  size_t size = 0;
  uint8_t* place = ValuePlace(channel, array_index, function, size);
  if (place == nullptr) return;
  // Validity is set before the size check, so an unsupported size ends invalid even when valid was
  // requested.
  channel.SetValid(valid, array_index);
  if (size == 1 || size == 2 || size == 4 || size == 8) {
    // No range check is made: 300 stored into a 1-byte field keeps only its low byte, 44.
    StoreBytes(place, value, size, little_endian);
  } else {
    channel.SetValid(false, array_index);
  }
}

void StoreFloat(IChannel& channel, double value, bool valid, uint64_t array_index,
                bool little_endian, const char* function) {
  size_t size = 0;
  uint8_t* place = ValuePlace(channel, array_index, function, size);
  if (place == nullptr) return;
  channel.SetValid(valid, array_index);
  // A 4-byte field rounds the double to float precision before storing it.
  if (size == 4) {
    StoreBytes(place, FloatBits(static_cast<float>(value)), size, little_endian);
  } else if (size == 8) {
    StoreBytes(place, DoubleBits(value), size, little_endian);
  } else {
    channel.SetValid(false, array_index);
  }
}

// The fixed-size stores: k = BitCount / 8 bytes at ByteOffset, zeroed, then
// filled. Null when nothing may be written.
uint8_t* FixedField(IChannel& channel, bool valid, size_t& size) {
  // Fixed fields are not indexed, so validity always goes to index 0.
  channel.SetValid(valid, 0);
  // BitCount is rounded down here: a 12-bit field gives 1 byte.
  const uint64_t count = channel.BitCount() / 8;
  std::vector<uint8_t>& buffer = channel.SampleBuffer();
  if (count == 0 || !detail::BytesInside(channel.ByteOffset(), count, buffer.size())) {
    channel.SetValid(false, 0);
    return nullptr;
  }
  uint8_t* place = buffer.data() + channel.ByteOffset();
  size = static_cast<size_t>(count);
  // Zeroing first pads any shorter value with zero bytes.
  std::memset(place, 0, size);
  return place;
}

// "%Y-%m-%d %H:%M:%S.mmm" in local time.
std::string NsToLocalMsText(uint64_t ns) {
  char ms[8];
  // For ns = 1500250000000, the millisecond part is 1500250 % 1000 = 250, giving ".250", and the
  // whole second 1500000000000 is formatted separately.
  std::snprintf(ms, sizeof ms, ".%03u", static_cast<unsigned>((ns / kNsPerMs) % 1000));
  return NsToLocalIsoText(ns - ns % kNsPerSecond) + ms;
}

// DecodeRecordValue for T = text.
bool ValueAsText(const IChannel& channel, const IChannel::Record& record, std::string& dest,
                 uint64_t array_index) {
  const ChannelDataType type = channel.DataType();
  std::string text;
  // Relies on the unsigned types sorting first in the enum.
  if (type <= ChannelDataType::UnsignedIntegerBe) {
    uint64_t value = 0;
    if (!channel.GetUnsignedValue(record, value, array_index)) return false;
    text = std::to_string(value);
  } else if (IsIntegerType(type)) {
    int64_t value = 0;
    if (!channel.GetSignedValue(record, value, array_index)) return false;
    text = std::to_string(value);
  } else if (IsFloatType(type)) {
    double value = 0.0;
    if (!channel.GetFloatValue(record, value, array_index)) return false;
    if (channel.IsDecimalUsed()) {
      text = FixedDoubleText(value, channel.Decimals(), false, "");
    } else {
      // "%f" of the largest double gives 309 integer digits plus six decimals, which fits in 400
      // bytes.
      char buffer[400];
      std::snprintf(buffer, sizeof buffer, "%f", value);
      text = buffer;
    }
  } else if (IsTextType(type)) {
    if (!channel.GetTextValue(record, text)) return false;
  } else if (IsBytesType(type)) {
    std::vector<uint8_t> bytes;
    if (!channel.GetByteArrayValue(record, bytes)) return false;
    static constexpr char kHex[] = "0123456789ABCDEF";
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
      // Each byte becomes two upper-case hex digits, for example 0xA5 gives "A5".
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 0x0F]);
    }
  } else if (type == ChannelDataType::CanOpenDate || type == ChannelDataType::CanOpenTime) {
    uint64_t ns = 0;
    const bool ok = type == ChannelDataType::CanOpenDate ? channel.GetCanOpenDate(record, ns)
                                                         : channel.GetCanOpenTime(record, ns);
    if (!ok) return false;
    text = NsToLocalMsText(ns);
  } else {
    return false;
  }
  // The text is stored even for an invalid value; the return value then reports validity.
  dest = std::move(text);
  return channel.GetValid(record, array_index);
}

}  // namespace

// --- Defaults of the virtual operations -----------------------------------

void IChannel::Flags(uint32_t) {}
uint32_t IChannel::Flags() const { return 0; }
void IChannel::SyncType(ChannelSyncType) {}
ChannelSyncType IChannel::SyncType() const { return ChannelSyncType::None; }
void IChannel::Decimals(uint8_t) {}
void IChannel::Range(double, double) {}
std::optional<std::pair<double, double>> IChannel::Range() const { return std::nullopt; }
void IChannel::Limit(double, double) {}
std::optional<std::pair<double, double>> IChannel::Limit() const { return std::nullopt; }
void IChannel::ExtendedLimit(double, double) {}
std::optional<std::pair<double, double>> IChannel::ExtendedLimit() const { return std::nullopt; }
ISourceInformation* IChannel::SourceInformation() const { return nullptr; }
ISourceInformation* IChannel::CreateSourceInformation() { return nullptr; }
IChannelArray* IChannel::ChannelArray() const { return nullptr; }
IChannelArray* IChannel::CreateChannelArray() { return nullptr; }
IMetaData* IChannel::CreateMetaData() { return nullptr; }
IMetaData* IChannel::MetaData() const { return nullptr; }
void IChannel::AddAttachmentReference(const IAttachment*) {}
std::vector<const IAttachment*> IChannel::AttachmentReferences() const { return {}; }
void IChannel::SetValid(bool, uint64_t) {}
bool IChannel::GetValid(const Record&, uint64_t) const { return true; }

// Returns an existing composition with this name, otherwise creates one and names it; the result
// is null when this channel creates none.
IChannel* IChannel::FindComposition(const std::string& name) {
  for (IChannel* child : ChannelCompositions()) {
    if (child != nullptr && child->Name() == name) return child;
  }
  IChannel* created = CreateChannelComposition();
  if (created != nullptr) created->Name(name);
  return created;
}

bool IChannel::GetTextValue(const Record& record, std::string& dest) const {
  dest.clear();
  const uint64_t start = ByteOffset();
  // A record that ends before the field gives an empty text that still counts as decoded.
  if (start >= record.size()) return true;
  // A fixed-length text ends with the channel's own bytes, never in the
  // fields that follow it.
  const uint64_t room = record.size() - start;
  const uint64_t field = FieldBytes(BitCount());
  // For example, BitCount 64 gives an 8-byte field, but with only 5 record bytes after the offset,
  // 5 bytes are read.
  const auto size = static_cast<size_t>(field < room ? field : room);
  const uint8_t* data = record.data() + start;
  const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t length = zero != nullptr ? static_cast<size_t>(zero - data) : size;
  switch (DataType()) {
    case ChannelDataType::StringAscii:
      dest = Latin1ToUtf8(std::string(reinterpret_cast<const char*>(data), length));
      return true;
    case ChannelDataType::StringUtf8:
      dest.assign(reinterpret_cast<const char*>(data), length);
      return true;
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      try {
        // The whole field is passed, not the length up to the first zero byte, because UTF-16 code
        // units often contain zero bytes.
        dest = Utf16BytesToUtf8(data, size, DataType() == ChannelDataType::StringUtf16Le);
      } catch (const std::exception&) {
        dest.clear();
        return false;
      }
      return true;
    default:
      // Any other data type yields an empty text that still counts as decoded.
      return true;
  }
}

bool IChannel::GetByteArrayValue(const Record& record, std::vector<uint8_t>& dest) const {
  // A VLSD channel with its own record id takes the whole record as its value.
  if (Type() == ChannelType::Vlsd && VlsdRecordId() != 0) {
    dest = record;
    return true;
  }
  const uint64_t count = DataByteCount();
  // The value is zero-filled to its size, but never sized beyond what the
  // record could hold: the size comes from the file.
  if (count > record.size()) {
    dest.clear();
    return false;
  }
  try {
    dest.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (count == 0) return true;
  // Offset plus count must also fit; the check above only limited the count.
  if (!detail::BytesInside(ByteOffset(), count, record.size())) return false;
  std::memcpy(dest.data(), record.data() + ByteOffset(), static_cast<size_t>(count));
  return true;
}

void IChannel::SetTextValue(const std::string& value, bool valid) {
  size_t size = 0;
  uint8_t* place = FixedField(*this, valid, size);
  if (place == nullptr) return;
  // A text that fills the field is cut so that a zero byte ends it.
  const size_t count = value.size() < size ? value.size() : size - 1;
  std::memcpy(place, value.data(), count);
}

void IChannel::SetByteArrayValue(const std::vector<uint8_t>& value, bool valid) {
  size_t size = 0;
  uint8_t* place = FixedField(*this, valid, size);
  if (place == nullptr) return;
  // Longer values are cut to the field size, and shorter ones keep the zero padding.
  const size_t count = value.size() < size ? value.size() : size;
  if (count > 0) std::memcpy(place, value.data(), count);
}

// --- Decoders ----------------------------------------------------------------

namespace {

// Bit position of value number `array_index`, in 64 bits; false when it
// cannot be represented (no record is that long).
bool ValuePosition(uint16_t bit_offset, uint32_t byte_offset, uint32_t bit_count,
                   uint64_t array_index, uint64_t& position) {
  // For example, bit_offset 3, byte_offset 2, bit_count 12 and index 2 give base 19 plus 24 bits,
  // so the position is 43.
  uint64_t index_bits = 0;
  if (__builtin_mul_overflow(array_index, static_cast<uint64_t>(bit_count), &index_bits)) {
    return false;
  }
  const uint64_t base = bit_offset + 8 * static_cast<uint64_t>(byte_offset);
  return !__builtin_add_overflow(base, index_bits, &position);
}

// The readers below take the data type that the caller already holds, so
// that decoding asks the channel for each attribute once.
inline __attribute__((always_inline)) bool UnsignedOfType(const IChannel& channel,
                                                          ChannelDataType type,
                                                          const IChannel::Record& record,
                                                          uint64_t& dest, uint64_t array_index) {
  bool little_endian = true;
  // Text types read their field as little-endian unsigned, and any non-integer type is accepted
  // only for VLSD channels, whose field is an offset.
  switch (type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      break;
    case ChannelDataType::UnsignedIntegerBe:
      // A VLSD channel's field is its offset into the signal data.
      little_endian = channel.Type() == ChannelType::Vlsd;
      break;
    default:
      if (channel.Type() != ChannelType::Vlsd) return false;
      break;
  }
  const uint32_t bit_count = channel.BitCount();
  uint64_t position = 0;
  if (!ValuePosition(channel.BitOffset(), channel.ByteOffset(), bit_count, array_index, position)) {
    return false;
  }
  return detail::ReadBitsUnsigned(little_endian, position, bit_count, record.data(), record.size(),
                                  dest);
}

inline __attribute__((always_inline)) bool SignedOfType(const IChannel& channel,
                                                        ChannelDataType type,
                                                        const IChannel::Record& record,
                                                        int64_t& dest, uint64_t array_index) {
  // Any type other than SignedIntegerLe is read big-endian; callers pass only signed types.
  const bool little_endian = type == ChannelDataType::SignedIntegerLe;
  const uint32_t bit_count = channel.BitCount();
  uint64_t position = 0;
  if (!ValuePosition(channel.BitOffset(), channel.ByteOffset(), bit_count, array_index, position)) {
    return false;
  }
  return detail::ReadBitsSigned(little_endian, position, bit_count, record.data(), record.size(),
                                dest);
}

inline __attribute__((always_inline)) bool FloatOfType(const IChannel& channel,
                                                       ChannelDataType type,
                                                       const IChannel::Record& record, double& dest,
                                                       uint64_t array_index) {
  const bool little_endian = type == ChannelDataType::FloatLe;
  const uint32_t bit_count = channel.BitCount();
  // Only half, single and double precision are decoded.
  if (bit_count != 16 && bit_count != 32 && bit_count != 64) return false;
  uint64_t position = 0;
  if (!ValuePosition(channel.BitOffset(), channel.ByteOffset(), bit_count, array_index, position)) {
    return false;
  }
  const uint8_t* data = record.data();
  const size_t size = record.size();
  if (bit_count == 64) return detail::ReadBitsDouble(little_endian, position, 64, data, size, dest);
  float value = 0.0F;
  const bool ok = bit_count == 32
                      ? detail::ReadBitsFloat(little_endian, position, 32, data, size, value)
                      : detail::ReadBitsHalfFloat(little_endian, position, 16, data, size, value);
  // The 16- and 32-bit results are widened to double.
  if (ok) dest = value;
  return ok;
}

}  // namespace

bool IChannel::GetUnsignedValue(const Record& record, uint64_t& dest, uint64_t array_index) const {
  // The public readers look up DataType once and pass it to the shared readers.
  return UnsignedOfType(*this, DataType(), record, dest, array_index);
}

bool IChannel::GetSignedValue(const Record& record, int64_t& dest, uint64_t array_index) const {
  return SignedOfType(*this, DataType(), record, dest, array_index);
}

bool IChannel::GetFloatValue(const Record& record, double& dest, uint64_t array_index) const {
  return FloatOfType(*this, DataType(), record, dest, array_index);
}

namespace {

bool CanOpenBytes(const IChannel::Record& record, uint32_t byte_offset, size_t count,
                  std::vector<uint8_t>& bytes) {
  // The bounds check comes before any iterator arithmetic on the record. Dates take 7 bytes and
  // times take 6 bytes.
  if (!detail::BytesInside(byte_offset, count, record.size())) return false;
  bytes.assign(record.begin() + byte_offset, record.begin() + byte_offset + count);
  return true;
}

}  // namespace

bool IChannel::GetCanOpenDate(const Record& record, uint64_t& dest) const {
  std::vector<uint8_t> bytes;
  if (!CanOpenBytes(record, ByteOffset(), 7, bytes)) return false;
  dest = CanOpenDateToNs(bytes);
  return true;
}

bool IChannel::GetCanOpenTime(const Record& record, uint64_t& dest) const {
  std::vector<uint8_t> bytes;
  if (!CanOpenBytes(record, ByteOffset(), 6, bytes)) return false;
  dest = CanOpenTimeToNs(bytes);
  return true;
}

namespace {

// One value decoded by the data type and converted to the numeric type T;
// false when no value could be decoded (validity is not asked here).
template <typename T>
bool DecodeNumber(const IChannel& channel, const IChannel::Record& record, T& dest,
                  uint64_t array_index) {
  const ChannelDataType type = channel.DataType();
  // Integer results are converted with static_cast, so a narrow T keeps the low bits: 300 read as
  // uint8_t gives 44.
  switch (type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe: {
      uint64_t value = 0;
      if (!UnsignedOfType(channel, type, record, value, array_index)) return false;
      dest = static_cast<T>(value);
      return true;
    }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe: {
      int64_t value = 0;
      if (!SignedOfType(channel, type, record, value, array_index)) return false;
      dest = static_cast<T>(value);
      return true;
    }
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe: {
      double value = 0.0;
      if (!FloatOfType(channel, type, record, value, array_index)) return false;
      dest = detail::ValueFromDouble<T>(value);
      return true;
    }
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be: {
      std::string text;
      if (!channel.GetTextValue(record, text)) return false;
      // The result of the text conversion is not checked; a decoded text always counts as success.
      detail::ValueFromText(text, dest);
      return true;
    }
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream: {
      std::vector<uint8_t> bytes;
      if (!channel.GetByteArrayValue(record, bytes)) return false;
      // A byte array gives only its first byte, or 0 when it is empty.
      dest = static_cast<T>(bytes.empty() ? 0 : bytes[0]);
      return true;
    }
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime: {
      uint64_t ns = 0;
      const bool ok = type == ChannelDataType::CanOpenDate ? channel.GetCanOpenDate(record, ns)
                                                           : channel.GetCanOpenTime(record, ns);
      if (!ok) return false;
      dest = static_cast<T>(ns);
      return true;
    }
    default:
      return false;
  }
}

// DecodeRecordValue for T = bytes: texts and byte arrays as they are, every
// number as one byte of its low 8 bits (a float truncated toward zero first).
bool ValueAsBytes(const IChannel& channel, const IChannel::Record& record,
                  std::vector<uint8_t>& dest, uint64_t array_index) {
  const ChannelDataType type = channel.DataType();
  if (IsTextType(type)) {
    std::string text;
    if (!channel.GetTextValue(record, text)) return false;
    dest.assign(text.begin(), text.end());
  } else if (IsBytesType(type)) {
    if (!channel.GetByteArrayValue(record, dest)) return false;
  } else {
    int64_t value = 0;
    if (!DecodeNumber(channel, record, value, array_index)) return false;
    // For example, 258 becomes the single byte 2.
    dest.assign(1, static_cast<uint8_t>(value));
  }
  return channel.GetValid(record, array_index);
}

}  // namespace

template <typename T>
bool IChannel::DecodeRecordValue(const Record& record, T& dest, uint64_t array_index) const {
  if constexpr (std::is_same_v<T, std::string>) {
    return ValueAsText(*this, record, dest, array_index);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return ValueAsBytes(*this, record, dest, array_index);
  } else {
    // Short-circuit: validity is asked only after a successful decode.
    return DecodeNumber(*this, record, dest, array_index) && GetValid(record, array_index);
  }
}

// The template is defined only in this file, so these are the only T that callers can use.
template bool IChannel::DecodeRecordValue(const Record&, uint8_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, uint16_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, uint32_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, uint64_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, int8_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, int16_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, int32_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, int64_t&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, float&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, double&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, std::string&, uint64_t) const;
template bool IChannel::DecodeRecordValue(const Record&, std::vector<uint8_t>&, uint64_t) const;

uint64_t IChannel::RecordId() const {
  const IChannelGroup* group = ChannelGroup();
  // Returns 0 when the channel has no group.
  return group != nullptr ? group->RecordId() : 0;
}

// --- Setters -----------------------------------------------------------------

void IChannel::SetUnsignedValueLe(uint64_t value, bool valid, uint64_t array_index) {
  StoreInteger(*this, value, valid, array_index, true, "SetUnsignedValueLe");
}

void IChannel::SetUnsignedValueBe(uint64_t value, bool valid, uint64_t array_index) {
  StoreInteger(*this, value, valid, array_index, false, "SetUnsignedValueBe");
}

void IChannel::SetSignedValueLe(int64_t value, bool valid, uint64_t array_index) {
  // The value is cast to its two's-complement bits, so -1 stored into 2 bytes becomes FF FF.
  StoreInteger(*this, static_cast<uint64_t>(value), valid, array_index, true, "SetSignedValueLe");
}

void IChannel::SetSignedValueBe(int64_t value, bool valid, uint64_t array_index) {
  StoreInteger(*this, static_cast<uint64_t>(value), valid, array_index, false, "SetSignedValueBe");
}

void IChannel::SetFloatValueLe(double value, bool valid, uint64_t array_index) {
  StoreFloat(*this, value, valid, array_index, true, "SetFloatValueLe");
}

void IChannel::SetFloatValueBe(double value, bool valid, uint64_t array_index) {
  StoreFloat(*this, value, valid, array_index, false, "SetFloatValueBe");
}

template <>
void IChannel::SetChannelValue(const std::string& value, bool valid, uint64_t array_index) {
  // std::stoull, std::stoll and std::stod throw on text they cannot parse, and the exception
  // passes to the caller. The text and byte setters ignore array_index.
  switch (DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
      SetUnsignedValueLe(std::stoull(value), valid, array_index);
      break;
    case ChannelDataType::UnsignedIntegerBe:
      SetUnsignedValueBe(std::stoull(value), valid, array_index);
      break;
    case ChannelDataType::SignedIntegerLe:
      SetSignedValueLe(std::stoll(value), valid, array_index);
      break;
    case ChannelDataType::SignedIntegerBe:
      SetSignedValueBe(std::stoll(value), valid, array_index);
      break;
    case ChannelDataType::FloatLe:
      SetFloatValueLe(std::stod(value), valid, array_index);
      break;
    case ChannelDataType::FloatBe:
      SetFloatValueBe(std::stod(value), valid, array_index);
      break;
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      SetTextValue(value, valid);
      break;
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      SetByteArrayValue(std::vector<uint8_t>(value.begin(), value.end()), valid);
      break;
    default:
      // Types without a text form here, such as the CANopen types, only mark the value invalid.
      SetValid(false, array_index);
      break;
  }
}

template <>
void IChannel::SetChannelValue(const std::vector<uint8_t>& value, bool valid,
                               uint64_t array_index) {
  const ChannelDataType type = DataType();
  // Text channels take the bytes unchanged, with no encoding conversion.
  if (IsTextType(type) || IsBytesType(type)) {
    SetByteArrayValue(value, valid);
  } else if ((type == ChannelDataType::CanOpenDate || type == ChannelDataType::CanOpenTime) &&
             value.size() == DataByteCount()) {
    SetByteArrayValue(value, valid);
  } else {
    SetValid(false, array_index);
  }
}

void IChannel::SetEngineeringValue(std::vector<uint8_t>& record, double value) const {
  if (const IChannelConversion* conversion = ChannelConversion(); conversion != nullptr) {
    // Inverts the linear conversion: with Parameter(0) = 10 and Parameter(1) = 0.5, an engineering
    // value of 20 gives (20 - 10) / 0.5 = 20 raw. Any other conversion type, or a zero slope,
    // leaves the record unchanged.
    if (conversion->Type() != ConversionType::Linear || conversion->Parameter(1) == 0.0) return;
    value = (value - conversion->Parameter(0)) / conversion->Parameter(1);
  }
  // The size comes from BitCount, not DataByteCount, and only 1, 2, 4 or 8 bytes are written.
  const uint64_t size = BitCount() / 8;
  if (!detail::BytesInside(ByteOffset(), size, record.size())) return;
  uint8_t* place = record.data() + ByteOffset();
  const ChannelDataType type = DataType();
  // Only the Le types write little-endian; every other type is written big-endian.
  const bool little_endian = type == ChannelDataType::UnsignedIntegerLe ||
                             type == ChannelDataType::SignedIntegerLe ||
                             type == ChannelDataType::FloatLe;
  uint64_t bits = 0;
  switch (type) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      // Negative values become 0 before the cast into an unsigned type.
      if (value < 0.0) value = 0.0;
      switch (size) {
        case 1:
          bits = detail::SaturatingCast<uint8_t>(value);
          break;
        case 2:
          bits = detail::SaturatingCast<uint16_t>(value);
          break;
        case 4:
          bits = detail::SaturatingCast<uint32_t>(value);
          break;
        case 8:
          bits = detail::SaturatingCast<uint64_t>(value);
          break;
        default:
          return;
      }
      break;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      switch (size) {
        case 1:
          bits = static_cast<uint64_t>(detail::SaturatingCast<int8_t>(value));
          break;
        case 2:
          bits = static_cast<uint64_t>(detail::SaturatingCast<int16_t>(value));
          break;
        case 4:
          bits = static_cast<uint64_t>(detail::SaturatingCast<int32_t>(value));
          break;
        case 8:
          bits = static_cast<uint64_t>(detail::SaturatingCast<int64_t>(value));
          break;
        default:
          return;
      }
      break;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      if (size == 4) {
        bits = FloatBits(static_cast<float>(value));
      } else if (size == 8) {
        bits = DoubleBits(value);
      } else {
        return;
      }
      break;
    default:
      return;
  }
  StoreBytes(place, bits, static_cast<size_t>(size), little_endian);
}

}  // namespace mdf
