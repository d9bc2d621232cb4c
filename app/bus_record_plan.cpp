/*
 * Compiles the fields of a fixed-size bus record into a short list of steps, then decodes each
 * record by direct loads into a cBusMsgHelper_t. AddTime and AddPayload each keep one place, and a
 * later call replaces an earlier one. AddBits checks the field, finds its message byte through
 * byte_stores, and files the step among plain byte copies, byte flags or general
 * shifted-and-masked words, so Decode runs three tight loops. A 64-bit mask of filled message
 * bytes refuses a second field for one byte, so the order of steps never changes the result.
 */
#include "app/bus_record_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "mdf/recordvaluereader.h"

namespace {

// Decode writes fields by their offsetof positions through a byte pointer into the message.
static_assert(std::is_standard_layout_v<cBusMsgHelper_t>, "a message's bytes are found by their offsets");
// Each offset is held in a uint8_t step byte, with UINT8_MAX kept as kNoByte for the identifier.
static_assert(sizeof(cBusMsgHelper_t) < UINT8_MAX, "a message's byte is named by one byte");

// Where a one-byte field goes in a message, as store_byte_field stores it:
// its byte, whether that holds only whether the value is not 0, and the
// identifier's bit that a value not 0 sets. The error type, a 4-byte field
// with a rule of its own, has none.
struct ByteStore {
  bus_field field;
  size_t at;
  bool flag;
  uint32_t id_flag;
};

constexpr size_t kCan = offsetof(cBusMsgHelper_t, can);
constexpr size_t kLin = offsetof(cBusMsgHelper_t, lin);

// Entries with flag true store only 0 or 1; IDE is the only one that also sets an identifier bit.
const ByteStore byte_stores[] = {
    {BUS_FIELD_BUS_CHANNEL, offsetof(cBusMsgHelper_t, bus_channel), false, 0},
    {BUS_FIELD_IDE, kCan + offsetof(can_frame_fields, ide), true, BUS_MESSAGE_ID_EXTENDED},
    {BUS_FIELD_DLC, kCan + offsetof(can_frame_fields, dlc), false, 0},
    {BUS_FIELD_DIR, kCan + offsetof(can_frame_fields, dir), true, 0},
    {BUS_FIELD_EDL, kCan + offsetof(can_frame_fields, edl), true, 0},
    {BUS_FIELD_BRS, kCan + offsetof(can_frame_fields, brs), true, 0},
    {BUS_FIELD_ESI, kCan + offsetof(can_frame_fields, esi), true, 0},
    {BUS_FIELD_LIN_DIR, kLin + offsetof(lin_frame_fields, dir), true, 0},
    {BUS_FIELD_RECEIVED_BYTE_COUNT, kLin + offsetof(lin_frame_fields, received_byte_count), false, 0},
    {BUS_FIELD_CHECKSUM, kLin + offsetof(lin_frame_fields, checksum), false, 0},
    {BUS_FIELD_CHECKSUM_MODEL, kLin + offsetof(lin_frame_fields, checksum_model), false, 0},
};

// Linear search over the table; null for the identifier and any field not listed, which AddBits
// then refuses.
const ByteStore* byte_store_of(bus_field field) {
  for (const ByteStore& store : byte_stores)
    if (store.field == field) return &store;
  return nullptr;
}

}  // namespace

// first_byte is checked against record_size_ before the subtraction, so it cannot wrap: with
// 16-byte records, (12, 8) fails because 8 > 16 - 12.
bool cBusRecordPlan::Inside(uint64_t first_byte, uint64_t size) const {
  return first_byte <= UINT32_MAX && size <= UINT32_MAX && first_byte <= record_size_ &&
         size <= record_size_ - first_byte;
}

bool cBusRecordPlan::AddTime(uint64_t first_byte) {
  if (!Inside(first_byte, 8)) return false;
  // The last time field fills the message's time.
  time_ = true;
  time_at_ = static_cast<uint32_t>(first_byte);
  return true;
}

bool cBusRecordPlan::AddBits(bus_field field, uint64_t first_byte, unsigned shift, unsigned bits, uint64_t mask) {
  // Each step loads a whole 8-byte word, so records under 8 bytes are refused.
  if (bits == 0 || bits > 32 || shift > 7 || mask > UINT32_MAX || record_size_ < 8 || steps_.size() >= 64)
    return false;
  // The bytes the field touches: shift 3 with 10 bits covers 13 bits, so (3 + 10 + 7) / 8 = 2
  // bytes.
  if (!Inside(first_byte, (shift + bits + 7) / 8)) return false;
  Step step{};
  step.mask = static_cast<uint32_t>(mask);
  step.byte_index = kNoByte;
  if (field != BUS_FIELD_ID) {
    const ByteStore* store = byte_store_of(field);
    if (bits > 8 || store == nullptr) return false;
    step.byte_index = static_cast<uint8_t>(store->at);
    step.flag = store->flag ? 1 : 0;
    step.id_flag = store->id_flag;
    const uint64_t bit = uint64_t{1} << step.byte_index;
    if ((bytes_filled_ & bit) != 0) return false;
    bytes_filled_ |= bit;
  }
  // A field with fewer than 8 bytes from its first one to the record's end
  // lies whole in the record's last 8 bytes.
  const uint64_t word = Inside(first_byte, 8) ? first_byte : record_size_ - 8;
  step.offset = static_cast<uint32_t>(word);
  step.shift = static_cast<uint8_t>(shift + 8 * (first_byte - word));
  // A whole byte is read as record[offset], so its offset points at the byte itself rather than
  // the word.
  step.whole_byte = field != BUS_FIELD_ID && shift == 0 && mask == 0xFF ? 1 : 0;
  if (step.whole_byte != 0) step.offset = static_cast<uint32_t>(first_byte);
  steps_.push_back(step);
  // Kept in their groups: whole bytes copied, their flags, the others.
  auto place = steps_.end() - 1;
  if (step.whole_byte != 0 && step.flag == 0) {
    place = steps_.begin() + copies_++;
  } else if (step.whole_byte != 0) {
    place = steps_.begin() + copies_ + flags_++;
  }
  // Moves the new last step into its group: with steps [copy, flag, other], a new copy lands at
  // index 1.
  std::rotate(place, steps_.end() - 1, steps_.end());
  return true;
}

bool cBusRecordPlan::AddPayload(uint64_t first_byte, uint64_t size) {
  if (!Inside(first_byte, size)) return false;
  // The last payload field fills the message's payload.
  payload_ = true;
  payload_at_ = static_cast<uint32_t>(first_byte);
  payload_size_ = static_cast<uint32_t>(size);
  return true;
}

cBusRecordPlan::Payload cBusRecordPlan::Decode(const uint8_t* record, cBusMsgHelper_t& m) const {
  auto* const bytes = reinterpret_cast<uint8_t*>(&m);
  const Step* step = steps_.data();
  const Step* const end = step + steps_.size();
  uint32_t id = m.id;
  for (const Step* copies = step + copies_; step != copies; ++step) bytes[step->byte_index] = record[step->offset];
  for (const Step* flags = step + flags_; step != flags; ++step) {
    const bool set = record[step->offset] != 0;
    bytes[step->byte_index] = set;
    id |= set ? step->id_flag : 0;
  }
  // General steps: a little-endian word shifted and masked; identifier steps OR the value into id.
  for (; step != end; ++step) {
    const uint32_t value =
        static_cast<uint32_t>(mdf::LoadLittleEndian64(record + step->offset) >> step->shift) & step->mask;
    const bool set = value != 0;
    id |= set ? step->id_flag : 0;
    if (step->byte_index == kNoByte)
      id |= value;
    else
      bytes[step->byte_index] = step->flag != 0 ? set : static_cast<uint8_t>(value);
  }
  m.id = id;
  // The time is copied as raw bytes, which needs no alignment in the record.
  if (time_) std::memcpy(&m.time, record + time_at_, sizeof m.time);
  Payload payload;
  // The payload points into the record and is valid only while the record's bytes are.
  if (payload_) payload = {record + payload_at_, payload_size_};
  return payload;
}
