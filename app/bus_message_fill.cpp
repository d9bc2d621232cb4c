/*
 * Fills bus messages from the channels of a channel group. Each known channel name maps to a
 * handler that writes one field across a span of messages. Each group prefix maps to a kind entry
 * whose fix_up completes a message afterwards: it sizes the payload with the kind's length
 * function and sets RTR for remote frames. Handlers write no further than both the span and the
 * observer's samples reach.
 */
#include "app/bus_message_fill.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/record_sink.h"
#include "mdf/ichannelobserver.h"

namespace {

// Returns the smaller of the span and the sample count, so no handler indexes past either. For
// example, a span of 100 messages with 40 samples fills messages 0 to 39.
size_t span_of(size_t count, const mdf::IChannelObserver& observer) {
  const uint64_t samples = observer.NofSamples();
  return samples < count ? static_cast<size_t>(samples) : count;
}

// Handlers of the one-byte fields: every engineering value as uint8 at once.
template <typename Store>
void fill_bytes(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer, Store store) {
  // Reads every scaled value in one call and bounds the loop by the returned vector's size.
  std::vector<uint8_t> values;
  observer.GetScaledValues(values);
  const size_t n = values.size() < count ? values.size() : count;
  for (size_t i = 0; i < n; ++i) store(messages[i], values[i]);
}

// The handler for known channels whose values are not used, so every known name has a handler.
void fill_nothing(cBusMsgHelper_t*, size_t, const mdf::IChannelObserver&) {}

void fill_timestamp(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer) {
  const size_t n = span_of(count, observer);
  for (size_t i = 0; i < n; ++i) {
    double value = 0;
    observer.GetScaledValue(i, value);
    messages[i].time = value;
  }
}

// Uses OR rather than assignment so the extended bit set by the IDE handler survives whichever
// handler runs first. For example, IDE 1 then ID 0x123 gives 0x80000123. This relies on id
// starting at 0.
void fill_id(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer) {
  const size_t n = span_of(count, observer);
  for (size_t i = 0; i < n; ++i) {
    uint32_t value = 0;
    observer.GetScaledValue(i, value);
    messages[i].id |= value;
  }
}

// The payload is the raw sample bytes, not a scaled value. Each message's old payload is emptied
// first, and a failed append throws std::bad_alloc.
void fill_data_bytes(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer) {
  const size_t n = span_of(count, observer);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < n; ++i) {
    bytes.clear();
    observer.GetSampleValue(i, bytes);
    sso_string& data = messages[i].data;
    sso_string_resize(&data, 0, 0);
    if (sso_string_append_n(&data, reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int64_t>(bytes.size())) == nullptr)
      throw std::bad_alloc();
  }
}

// There is one instantiation per field, and the lambda captures nothing, so each handler is a
// plain function matching channel_handler.
template <bus_field Field>
void fill_byte_field(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { store_byte_field(&msg, Field, v); });
}

// CAN payload length comes from the DLC and EDL, LIN length from the received byte count, and the
// error kinds carry no payload.
uint8_t can_length(const cBusMsgHelper_t& m) { return can_payload_length(m.can); }
uint8_t lin_length(const cBusMsgHelper_t& m) { return m.lin.received_byte_count; }
uint8_t no_payload(const cBusMsgHelper_t&) { return 0; }

// Declared before the table, which takes its address. Kind indexes group_kinds, so each entry's
// index must match its fix_up argument.
template <size_t Kind>
void fix_up(cBusMsgHelper_t* m);

const bus_group_kind group_kinds[] = {
    {"CAN_DataFrame", BUS_MESSAGE_CAN_DATA_FRAME, fix_up<0>, can_length, false},
    {"CAN_RemoteFrame", BUS_MESSAGE_CAN_REMOTE_FRAME, fix_up<1>, can_length, true},
    {"CAN_ErrorFrame", BUS_MESSAGE_CAN_ERROR_FRAME, fix_up<2>, no_payload, false},
    {"LIN_Frame", BUS_MESSAGE_LIN_FRAME, fix_up<3>, lin_length, false},
    {"LIN_ChecksumError", BUS_MESSAGE_LIN_CHECKSUM_ERROR, fix_up<4>, lin_length, false},
    {"LIN_ReceiveError", BUS_MESSAGE_LIN_RECEIVE_ERROR, fix_up<5>, no_payload, false},
    {"LIN_TransmissionError", BUS_MESSAGE_LIN_TRANSMISSION_ERROR, fix_up<6>, no_payload, false},
    {"LIN_SyncError", BUS_MESSAGE_LIN_SYNC_ERROR, fix_up<7>, no_payload, false},
};

template <size_t Kind>
void fix_up(cBusMsgHelper_t* m) {
  // Passes the message's own payload, so finish_bus_message only resizes it in place.
  finish_bus_message(group_kinds[Kind], *m, reinterpret_cast<const uint8_t*>(sso_string_data(&m->data)),
                     static_cast<size_t>(sso_string_size(&m->data)));
}

// Maps every known channel name to the field it fills. Group-level and DataLength names are known
// but map to BUS_FIELD_NONE, so their values are ignored.
const struct {
  const char* name;
  bus_field field;
} known_channels[] = {
    {"Timestamp", BUS_FIELD_TIME},
    {"CAN_DataFrame", BUS_FIELD_NONE},
    {"CAN_ErrorFrame", BUS_FIELD_NONE},
    {"CAN_RemoteFrame", BUS_FIELD_NONE},
    {"LIN_ChecksumError", BUS_FIELD_NONE},
    {"LIN_Frame", BUS_FIELD_NONE},
    {"LIN_ReceiveError", BUS_FIELD_NONE},
    {"LIN_SyncError", BUS_FIELD_NONE},
    {"LIN_TransmissionError", BUS_FIELD_NONE},
    {"CAN_DataFrame.DataLength", BUS_FIELD_NONE},
    {"CAN_RemoteFrame.DataLength", BUS_FIELD_NONE},
    {"LIN_ChecksumError.DataLength", BUS_FIELD_NONE},
    {"LIN_Frame.DataLength", BUS_FIELD_NONE},
    {"CAN_DataFrame.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"CAN_ErrorFrame.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"CAN_RemoteFrame.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"LIN_ChecksumError.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"LIN_Frame.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"LIN_ReceiveError.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"LIN_SyncError.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"LIN_TransmissionError.BusChannel", BUS_FIELD_BUS_CHANNEL},
    {"CAN_DataFrame.ID", BUS_FIELD_ID},
    {"CAN_RemoteFrame.ID", BUS_FIELD_ID},
    {"LIN_ChecksumError.ID", BUS_FIELD_ID},
    {"LIN_Frame.ID", BUS_FIELD_ID},
    {"LIN_ReceiveError.ID", BUS_FIELD_ID},
    {"LIN_TransmissionError.ID", BUS_FIELD_ID},
    {"CAN_DataFrame.IDE", BUS_FIELD_IDE},
    {"CAN_RemoteFrame.IDE", BUS_FIELD_IDE},
    {"CAN_DataFrame.DLC", BUS_FIELD_DLC},
    {"CAN_RemoteFrame.DLC", BUS_FIELD_DLC},
    {"CAN_DataFrame.Dir", BUS_FIELD_DIR},
    {"CAN_RemoteFrame.Dir", BUS_FIELD_DIR},
    {"CAN_DataFrame.EDL", BUS_FIELD_EDL},
    {"CAN_DataFrame.BRS", BUS_FIELD_BRS},
    {"CAN_DataFrame.ESI", BUS_FIELD_ESI},
    {"CAN_ErrorFrame.ErrorType", BUS_FIELD_ERROR_TYPE},
    {"LIN_ChecksumError.Dir", BUS_FIELD_LIN_DIR},
    {"LIN_Frame.Dir", BUS_FIELD_LIN_DIR},
    {"LIN_ChecksumError.ReceivedDataByteCount", BUS_FIELD_RECEIVED_BYTE_COUNT},
    {"LIN_Frame.ReceivedDataByteCount", BUS_FIELD_RECEIVED_BYTE_COUNT},
    {"LIN_ChecksumError.Checksum", BUS_FIELD_CHECKSUM},
    {"LIN_ChecksumError.ChecksumModel", BUS_FIELD_CHECKSUM_MODEL},
    {"CAN_DataFrame.DataBytes", BUS_FIELD_DATA},
    {"LIN_ChecksumError.DataBytes", BUS_FIELD_DATA},
    {"LIN_Frame.DataBytes", BUS_FIELD_DATA},
};
static_assert(sizeof known_channels / sizeof known_channels[0] == 46, "one entry per known channel name");

// Names with BUS_FIELD_NONE, and any unlisted field, fall to fill_nothing.
channel_handler handler_of(bus_field field) {
  switch (field) {
    case BUS_FIELD_TIME:
      return fill_timestamp;
    case BUS_FIELD_ID:
      return fill_id;
    case BUS_FIELD_DATA:
      return fill_data_bytes;
    case BUS_FIELD_BUS_CHANNEL:
      return fill_byte_field<BUS_FIELD_BUS_CHANNEL>;
    case BUS_FIELD_IDE:
      return fill_byte_field<BUS_FIELD_IDE>;
    case BUS_FIELD_DLC:
      return fill_byte_field<BUS_FIELD_DLC>;
    case BUS_FIELD_DIR:
      return fill_byte_field<BUS_FIELD_DIR>;
    case BUS_FIELD_EDL:
      return fill_byte_field<BUS_FIELD_EDL>;
    case BUS_FIELD_BRS:
      return fill_byte_field<BUS_FIELD_BRS>;
    case BUS_FIELD_ESI:
      return fill_byte_field<BUS_FIELD_ESI>;
    case BUS_FIELD_ERROR_TYPE:
      return fill_byte_field<BUS_FIELD_ERROR_TYPE>;
    case BUS_FIELD_LIN_DIR:
      return fill_byte_field<BUS_FIELD_LIN_DIR>;
    case BUS_FIELD_RECEIVED_BYTE_COUNT:
      return fill_byte_field<BUS_FIELD_RECEIVED_BYTE_COUNT>;
    case BUS_FIELD_CHECKSUM:
      return fill_byte_field<BUS_FIELD_CHECKSUM>;
    case BUS_FIELD_CHECKSUM_MODEL:
      return fill_byte_field<BUS_FIELD_CHECKSUM_MODEL>;
    default:
      return fill_nothing;
  }
}

}  // namespace

void finish_bus_message(const bus_group_kind& kind, cBusMsgHelper_t& m, const uint8_t* payload, size_t size) {
  const size_t length = kind.payload_length(m);
  // The payload pointer is compared before the resize, while the message's old data pointer is
  // still comparable.
  const bool own = payload == reinterpret_cast<const uint8_t*>(sso_string_data(&m.data));
  // Growing pads with zeros: the message's own payload needs no more.
  char* data = sso_string_resize(&m.data, static_cast<int64_t>(length), 0);
  if (data == nullptr) throw std::bad_alloc();
  // Copies at most the kind's length and zero-fills the rest. For example, a LIN frame with
  // received_byte_count 8 and 5 payload bytes gets 5 copied bytes and 3 zeros; an 8-byte payload
  // for a 4-byte length is cut to 4.
  if (!own) {
    const size_t copied = size < length ? size : length;
    if (copied > 0) std::memcpy(data, payload, copied);
    if (copied < length) std::memset(data + copied, 0, length - copied);
  }
  // Remote frames get RTR set here whatever their channels held.
  if (kind.remote) m.can.rtr = 1;
}

// A linear search over the 46 names; field is written only on a match.
bool find_bus_field(const std::string& name, bus_field* field) {
  for (const auto& known : known_channels) {
    if (name == known.name) {
      *field = known.field;
      return true;
    }
  }
  return false;
}

channel_handler_table make_channel_handler_table() {
  channel_handler_table table;
  for (const auto& known : known_channels) table.emplace(known.name, handler_of(known.field));
  return table;
}

// An FD frame (EDL set) gets the table length as is. A classic frame whose DLC maps above 8 is
// capped at 8.
uint8_t can_payload_length(const can_frame_fields& can) {
  const uint8_t length = canfd_dlc_to_length(can.dlc);
  // A classic frame carries at most 8 bytes; DLC 9 to 15 also mean 8 there.
  return can.edl || length <= 8 ? length : 8;
}

// Timestamp is a key channel for every prefix. Otherwise the whole name must be the prefix, a dot,
// and exactly ID or DataBytes. For the prefix CAN_DataFrame, CAN_DataFrame.ID matches but
// CAN_DataFrame.IDE does not, because the compare runs to the end of the name.
bool is_key_channel(const std::string& name, const char* prefix) {
  if (name == "Timestamp") return true;
  const size_t length = strlen(prefix);
  return name.size() > length && name.compare(0, length, prefix) == 0 && name[length] == '.' &&
         (name.compare(length + 1, std::string::npos, "ID") == 0 ||
          name.compare(length + 1, std::string::npos, "DataBytes") == 0);
}

// Matches the prefix exactly and returns a pointer into the static table, which stays valid for
// the program's life.
const bus_group_kind* find_bus_group_kind(const std::string& prefix) {
  for (const bus_group_kind& kind : group_kinds)
    if (prefix == kind.prefix) return &kind;
  return nullptr;
}

