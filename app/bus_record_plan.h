// The decoding of a bus group's records of one size, compiled once from
// the fields that are their bits alone: a time that is an 8-byte float, an
// identifier and one-byte fields that are unsigned bit fields, a payload at
// a fixed place. Each record is then decoded by straight loads from where
// it lies, with no per-field reader and no choice per field; a group with
// any other field keeps the field-by-field decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/bus_message.h"
#include "app/bus_message_fill.h"

class cBusRecordPlan {
 public:
  // Records of `record_size` bytes (at least 8: each field is read as a
  // word); every field added must lie inside them.
  explicit cBusRecordPlan(size_t record_size = 0) : record_size_(record_size) {}

  // The fields, in the order the messages' handlers fill them; each answers
  // false (and adds nothing) for a field the plan cannot decode, that does
  // not lie inside the record, or that fills a message byte that another
  // field fills too (the order of fields would matter).
  // The time: the 8 bytes from `first_byte` on as a double.
  bool AddTime(uint64_t first_byte);
  // An unsigned little-endian bit field of `bits` (1 to 57) bits from bit
  // `shift` of `first_byte` on, masked by `mask`, stored as the field
  // (the identifier, or a one-byte field other than the error type).
  bool AddBits(bus_field field, uint64_t first_byte, unsigned shift, unsigned bits, uint64_t mask);
  // The payload: `size` bytes from `first_byte` on.
  bool AddPayload(uint64_t first_byte, uint64_t size);

  [[nodiscard]] size_t RecordSize() const { return record_size_; }

  struct Payload {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
  };
  // Decodes a record of RecordSize() bytes into a message whose time,
  // identifier and kind's fields are 0; answers the payload's bytes (none
  // without a payload field).
  Payload Decode(const uint8_t* record, cBusMsgHelper_t& m) const;

 private:
  // A bit field: the 8 bytes from `offset` on, shifted and masked; a field
  // near the record's end is read from its last 8 bytes, shifted further.
  // Laid out small: a plan is held for every recognised group at once.
  struct Step {
    uint32_t mask;
    uint32_t offset;
    uint32_t id_flag;    // set in the identifier when the field is not 0
    uint8_t shift;
    uint8_t flag;        // the byte holds whether the field is not 0
    uint8_t byte_index;  // of the message's byte it fills; kNoByte: the identifier
    uint8_t whole_byte;  // the field is the record's byte at `offset`
  };
  static constexpr uint8_t kNoByte = UINT8_MAX;

  // Whether `size` bytes from `first_byte` on lie inside the record.
  [[nodiscard]] bool Inside(uint64_t first_byte, uint64_t size) const;

  size_t record_size_;
  // The bit fields: no two fill one message byte, so their order is no
  // matter. The whole bytes copied first, then the whole bytes' flags, then
  // the others.
  std::vector<Step> steps_;
  uint64_t bytes_filled_ = 0;  // a bit per message byte
  uint16_t copies_ = 0;
  uint16_t flags_ = 0;
  bool time_ = false;
  uint32_t time_at_ = 0;
  bool payload_ = false;
  uint32_t payload_at_ = 0;
  uint32_t payload_size_ = 0;
};
