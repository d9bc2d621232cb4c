// One channel's value in a record handed out by a RecordCursor, answered
// exactly as a channel observer filled by MdfReader::ReadData answers it for
// the same sample, without storage per sample.
//
//   mdf::RecordValueReader id(data_group, *id_channel);
//   while (cursor.Next()) {
//     uint32_t value = 0;
//     id.Scaled(cursor.Record(), value);
//   }
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace mdf {

class IChannel;
class IDataGroup;
class RecordCursor;

// The 8 bytes at `bytes` as a little-endian number, whatever the host's byte
// order: one load of a field that is its bits alone.
inline uint64_t LoadLittleEndian64(const uint8_t* bytes) {
  uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// One channel's value in a record, answered as IChannelObserver answers it
// for a sample holding that record (GetScaledValue, GetSampleValue), with the
// observer's value type for the channel. Fixed-position numbers without a
// conversion or with a linear one take a direct path; everything else goes
// through a one-record observer.
class RecordValueReader {
 public:
  RecordValueReader(const IDataGroup& data_group, const IChannel& channel);
  ~RecordValueReader();
  RecordValueReader(const RecordValueReader&) = delete;
  RecordValueReader& operator=(const RecordValueReader&) = delete;

  // The index within its group of the record the next reads take, which a
  // virtual channel answers as its value (0 until set).
  void AtSample(uint64_t sample);
  // A VLSD channel's values as numbers or text are read through `cursor`,
  // for its current record (which the record given to Scaled must be):
  // from its signal data or VLSD channel group, as the observers read them.
  // Without one they are decoded from the record alone.
  void VlsdValuesFrom(RecordCursor& cursor);

  // The engineering value; the answer is the observer's valid flag. `value`
  // is set also when the answer is false, as the observer sets it.
  bool Scaled(const std::vector<uint8_t>& record, double& value);
  bool Scaled(const std::vector<uint8_t>& record, uint8_t& value);
  bool Scaled(const std::vector<uint8_t>& record, uint32_t& value);
  // The same for a record where it lies (RecordCursor::RecordData).
  bool Scaled(const uint8_t* record, size_t size, double& value);
  bool Scaled(const uint8_t* record, size_t size, uint8_t& value);
  bool Scaled(const uint8_t* record, size_t size, uint32_t& value);
  // The raw bytes of a byte-array channel (GetSampleValue as bytes); empty
  // for a channel of another data type. A VLSD channel's bytes come from
  // the cursor. The answer is the valid flag.
  bool Bytes(const std::vector<uint8_t>& record, RecordCursor& cursor, std::vector<uint8_t>& value);
  // A value that is its bits alone: an unsigned little-endian field of at
  // most 57 bits without conversion or invalidation bit. Its value is the
  // 8 bytes at `first_byte` (as a little-endian number) shifted right by
  // `shift` and masked by `mask`, when the record holds those 8 bytes;
  // Scaled answers the same.
  struct Plan {
    uint64_t first_byte = 0;
    unsigned shift = 0;
    uint64_t mask = 0;
    uint32_t bits = 0;
  };
  // False when the value takes more than its bits.
  bool BitsAlone(Plan& plan) const;
  // A value that is a little-endian 8-byte float on a byte boundary without
  // conversion: Scaled answers the 8 bytes from `first_byte` on as they lie
  // whenever the record holds them, invalidation bit or not.
  bool WholeDouble(uint64_t& first_byte) const;

  // Whether the last read found the value's bits in the record (or its
  // variable-length bytes in the file): false means the value is missing,
  // not marked invalid.
  [[nodiscard]] bool Present() const { return present_; }
  // The valid flag a channel observer stores for the value of the last
  // read (before any conversion): decoded, with its bytes in the file, and
  // not marked invalid.
  [[nodiscard]] bool Valid() const { return valid_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool present_ = true;
  bool valid_ = false;
};

}  // namespace mdf
