// One decoded CAN or LIN message, as the bus-message reader hands it to the
// record sinks, and the iterator over a file's messages in time order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/sso_string.h"

enum bus_message_kind : int32_t {
  BUS_MESSAGE_NONE = 0,  // a slot that no recognised group filled
  BUS_MESSAGE_CAN_DATA_FRAME = 1,
  BUS_MESSAGE_CAN_REMOTE_FRAME = 2,
  BUS_MESSAGE_CAN_ERROR_FRAME = 3,
  BUS_MESSAGE_LIN_FRAME = 4,
  BUS_MESSAGE_LIN_CHECKSUM_ERROR = 5,
  BUS_MESSAGE_LIN_RECEIVE_ERROR = 6,
  BUS_MESSAGE_LIN_TRANSMISSION_ERROR = 7,
  BUS_MESSAGE_LIN_SYNC_ERROR = 8,
};

// Bit 31 of an identifier: the frame has an extended (29-bit) identifier.
constexpr uint32_t BUS_MESSAGE_ID_EXTENDED = 0x80000000u;

struct can_frame_fields {  // kinds 1 and 2
  uint8_t ide;
  uint8_t dir;
  uint8_t edl;
  uint8_t esi;
  uint8_t brs;
  uint8_t rtr;
  uint8_t dlc;
};

struct lin_frame_fields {  // kinds 4 and 5
  uint8_t dir;
  uint8_t received_byte_count;
  uint8_t checksum;
  uint8_t checksum_model;
};

struct can_error_fields {  // kind 3: error_type shares storage with brs, rtr and dlc
  uint8_t reserved[4];
  uint32_t error_type;
};

struct cBusMsgHelper_t {
  double time = 0;  // seconds since 1970-01-01 UTC
  uint8_t bus_channel = 0;
  uint32_t id = 0;
  sso_string data{};  // payload; owned
  int32_t kind = BUS_MESSAGE_NONE;
  union {
    can_frame_fields can;
    lin_frame_fields lin;
    can_error_fields can_error;
  };

  cBusMsgHelper_t() : can_error{} {}
  cBusMsgHelper_t(const cBusMsgHelper_t& other);
  cBusMsgHelper_t(cBusMsgHelper_t&& other) noexcept;
  cBusMsgHelper_t& operator=(const cBusMsgHelper_t& other);
  cBusMsgHelper_t& operator=(cBusMsgHelper_t&& other) noexcept;
  ~cBusMsgHelper_t();

  bool operator<(const cBusMsgHelper_t& other) const { return time < other.time; }
  bool operator>(const cBusMsgHelper_t& other) const { return time > other.time; }
};

static_assert(sizeof(can_error_fields) == 8, "the error type overlays brs, rtr and dlc");

// Messages made as they are asked for.
class bus_message_source {
 public:
  virtual ~bus_message_source() = default;
  // The next message, valid until the next call; null at the end and on a
  // failure. May throw.
  virtual const cBusMsgHelper_t* next() = 0;
  // True when the messages stopped because the file could not be read on.
  [[nodiscard]] virtual bool failed() const = 0;
  // True when the messages stopped because the file must be read again:
  // what was handed out does not count.
  [[nodiscard]] virtual bool restart() const { return false; }
};

// Hands out either messages held in a vector or those of a source.
struct bus_message_iterator {
  std::vector<cBusMsgHelper_t> messages;
  size_t cursor = 0;
  std::unique_ptr<bus_message_source> source;
  bool failed = false;
};

// Takes the messages over; null when memory runs out.
bus_message_iterator* bus_message_iterator_new(std::vector<cBusMsgHelper_t>&& messages);
// Takes the source over; null when memory runs out.
bus_message_iterator* bus_message_iterator_from(std::unique_ptr<bus_message_source> source);
// The message under the cursor, advancing it; null at the end, on a failure
// and for null.
const cBusMsgHelper_t* bus_message_iterator_next(bus_message_iterator* iterator);
void bus_message_iterator_free(bus_message_iterator* iterator);
// True when the iterator ended on a failure (the file is damaged or memory
// ran out) rather than after the last message.
bool bus_message_iterator_failed(const bus_message_iterator* iterator);
// True when the iterator ended because the file must be read again (a
// group's times were found to go back as it was read): the messages it
// handed out do not count, and the reader's next iterator reads the file
// knowing the order.
bool bus_message_iterator_restart(const bus_message_iterator* iterator);
