// From channel observers to bus messages: the handlers that copy one
// channel's values into one field of a span of messages, the table that picks
// the handler by channel name, and the per-kind completion of a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "app/bus_message.h"

namespace mdf {
class IChannelObserver;
}

// The message field a known channel fills.
enum bus_field : uint8_t {
  BUS_FIELD_NONE,  // a known channel whose values are not used
  BUS_FIELD_TIME,
  BUS_FIELD_ID,
  BUS_FIELD_DATA,
  BUS_FIELD_BUS_CHANNEL,
  BUS_FIELD_IDE,
  BUS_FIELD_DLC,
  BUS_FIELD_DIR,
  BUS_FIELD_EDL,
  BUS_FIELD_BRS,
  BUS_FIELD_ESI,
  BUS_FIELD_ERROR_TYPE,
  BUS_FIELD_LIN_DIR,
  BUS_FIELD_RECEIVED_BYTE_COUNT,
  BUS_FIELD_CHECKSUM,
  BUS_FIELD_CHECKSUM_MODEL,
};

// The field of one of the 46 known channel names; false for any other name.
bool find_bus_field(const std::string& name, bus_field* field);
// Stores a one-byte field's engineering value as its handler does.
inline void store_byte_field(cBusMsgHelper_t* m, bus_field field, uint8_t v) {
  switch (field) {
    case BUS_FIELD_BUS_CHANNEL:
      m->bus_channel = v;
      break;
    case BUS_FIELD_IDE:
      m->can.ide = v != 0;
      if (v != 0) m->id |= BUS_MESSAGE_ID_EXTENDED;
      break;
    case BUS_FIELD_DLC:
      m->can.dlc = v;
      break;
    case BUS_FIELD_DIR:
      m->can.dir = v != 0;
      break;
    case BUS_FIELD_EDL:
      m->can.edl = v != 0;
      break;
    case BUS_FIELD_BRS:
      m->can.brs = v != 0;
      break;
    case BUS_FIELD_ESI:
      m->can.esi = v != 0;
      break;
    case BUS_FIELD_ERROR_TYPE:
      m->can_error.error_type = v <= 5 ? v : 0;
      break;
    case BUS_FIELD_LIN_DIR:
      m->lin.dir = v != 0;
      break;
    case BUS_FIELD_RECEIVED_BYTE_COUNT:
      m->lin.received_byte_count = v;
      break;
    case BUS_FIELD_CHECKSUM:
      m->lin.checksum = v;
      break;
    case BUS_FIELD_CHECKSUM_MODEL:
      m->lin.checksum_model = v;
      break;
    default:
      break;
  }
}

typedef void (*channel_handler)(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer);
typedef std::unordered_map<std::string, channel_handler> channel_handler_table;

// The 46 channel names of the bus-logging groups that the converter knows.
channel_handler_table make_channel_handler_table();

// A recognised channel group: its message kind and how a message of it is
// completed after its channels were copied in.
struct bus_group_kind {
  const char* prefix;
  int32_t kind;
  // finish_bus_message with the payload the message holds.
  void (*fix_up)(cBusMsgHelper_t* message);
  // The payload's length, from the message's other fields.
  uint8_t (*payload_length)(const cBusMsgHelper_t& message);
  bool remote;  // a remote frame: RTR set
};
// Completes a message whose other fields are filled: its payload becomes
// the `size` bytes at `payload` (which may be the message's own), cut or
// padded with zeros to the kind's length, in the storage the message holds.
void finish_bus_message(const bus_group_kind& kind, cBusMsgHelper_t& m, const uint8_t* payload, size_t size);
// The kind of a group's one channel-name prefix; null for any other prefix.
const bus_group_kind* find_bus_group_kind(const std::string& prefix);

// The channels without which a message is not the one logged: its time,
// identifier and payload.
bool is_key_channel(const std::string& name, const char* prefix);

// Payload length of a CAN frame from its DLC: the CAN FD table for FD frames
// (EDL set), at most 8 bytes for classic frames.
uint8_t can_payload_length(const can_frame_fields& can);
