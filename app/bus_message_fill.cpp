#include "app/bus_message_fill.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/record_sink.h"
#include "mdf/ichannelobserver.h"

namespace {

size_t span_of(size_t count, const mdf::IChannelObserver& observer) {
  const uint64_t samples = observer.NofSamples();
  return samples < count ? static_cast<size_t>(samples) : count;
}

// Handlers of the one-byte fields: every engineering value as uint8 at once.
template <typename Store>
void fill_bytes(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer, Store store) {
  std::vector<uint8_t> values;
  observer.GetScaledValues(values);
  const size_t n = values.size() < count ? values.size() : count;
  for (size_t i = 0; i < n; ++i) store(messages[i], values[i]);
}

void fill_nothing(cBusMsgHelper_t*, size_t, const mdf::IChannelObserver&) {}

void fill_timestamp(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer) {
  const size_t n = span_of(count, observer);
  for (size_t i = 0; i < n; ++i) {
    double value = 0;
    observer.GetScaledValue(i, value);
    messages[i].time = value;
  }
}

void fill_id(cBusMsgHelper_t* messages, size_t count, const mdf::IChannelObserver& observer) {
  const size_t n = span_of(count, observer);
  for (size_t i = 0; i < n; ++i) {
    uint32_t value = 0;
    observer.GetScaledValue(i, value);
    messages[i].id |= value;
  }
}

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

void fill_bus_channel(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.bus_channel = v; });
}
void fill_ide(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) {
    msg.can.ide = v != 0;
    if (v != 0) msg.id |= BUS_MESSAGE_ID_EXTENDED;
  });
}
void fill_dlc(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.can.dlc = v; });
}
void fill_dir(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.can.dir = v != 0; });
}
void fill_edl(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.can.edl = v != 0; });
}
void fill_brs(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.can.brs = v != 0; });
}
void fill_esi(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.can.esi = v != 0; });
}
void fill_error_type(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.can_error.error_type = v <= 5 ? v : 0; });
}
void fill_lin_dir(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.lin.dir = v != 0; });
}
void fill_received_byte_count(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.lin.received_byte_count = v; });
}
void fill_checksum(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.lin.checksum = v; });
}
void fill_checksum_model(cBusMsgHelper_t* m, size_t n, const mdf::IChannelObserver& o) {
  fill_bytes(m, n, o, [](cBusMsgHelper_t& msg, uint8_t v) { msg.lin.checksum_model = v; });
}

void resize_payload(cBusMsgHelper_t* m, uint8_t length) {
  if (sso_string_resize(&m->data, length, 0) == nullptr) throw std::bad_alloc();
}
void fix_up_can_data(cBusMsgHelper_t* m) { resize_payload(m, can_payload_length(m->can)); }
void fix_up_can_remote(cBusMsgHelper_t* m) {
  fix_up_can_data(m);
  m->can.rtr = 1;
}
void fix_up_lin(cBusMsgHelper_t* m) { resize_payload(m, m->lin.received_byte_count); }
void fix_up_error(cBusMsgHelper_t* m) { sso_string_resize(&m->data, 0, 0); }

const bus_group_kind group_kinds[] = {
    {"CAN_DataFrame", BUS_MESSAGE_CAN_DATA_FRAME, fix_up_can_data},
    {"CAN_RemoteFrame", BUS_MESSAGE_CAN_REMOTE_FRAME, fix_up_can_remote},
    {"CAN_ErrorFrame", BUS_MESSAGE_CAN_ERROR_FRAME, fix_up_error},
    {"LIN_Frame", BUS_MESSAGE_LIN_FRAME, fix_up_lin},
    {"LIN_ChecksumError", BUS_MESSAGE_LIN_CHECKSUM_ERROR, fix_up_lin},
    {"LIN_ReceiveError", BUS_MESSAGE_LIN_RECEIVE_ERROR, fix_up_error},
    {"LIN_TransmissionError", BUS_MESSAGE_LIN_TRANSMISSION_ERROR, fix_up_error},
    {"LIN_SyncError", BUS_MESSAGE_LIN_SYNC_ERROR, fix_up_error},
};

}  // namespace

uint8_t can_payload_length(const can_frame_fields& can) {
  const uint8_t length = canfd_dlc_to_length(can.dlc);
  // A classic frame carries at most 8 bytes; DLC 9 to 15 also mean 8 there.
  return can.edl || length <= 8 ? length : 8;
}

const bus_group_kind* find_bus_group_kind(const std::string& prefix) {
  for (const bus_group_kind& kind : group_kinds)
    if (prefix == kind.prefix) return &kind;
  return nullptr;
}

channel_handler_table make_channel_handler_table() {
  struct entry {
    const char* name;
    channel_handler handler;
  };
  static const entry entries[] = {
      {"Timestamp", fill_timestamp},
      {"CAN_DataFrame", fill_nothing},
      {"CAN_ErrorFrame", fill_nothing},
      {"CAN_RemoteFrame", fill_nothing},
      {"LIN_ChecksumError", fill_nothing},
      {"LIN_Frame", fill_nothing},
      {"LIN_ReceiveError", fill_nothing},
      {"LIN_SyncError", fill_nothing},
      {"LIN_TransmissionError", fill_nothing},
      {"CAN_DataFrame.DataLength", fill_nothing},
      {"CAN_RemoteFrame.DataLength", fill_nothing},
      {"LIN_ChecksumError.DataLength", fill_nothing},
      {"LIN_Frame.DataLength", fill_nothing},
      {"CAN_DataFrame.BusChannel", fill_bus_channel},
      {"CAN_ErrorFrame.BusChannel", fill_bus_channel},
      {"CAN_RemoteFrame.BusChannel", fill_bus_channel},
      {"LIN_ChecksumError.BusChannel", fill_bus_channel},
      {"LIN_Frame.BusChannel", fill_bus_channel},
      {"LIN_ReceiveError.BusChannel", fill_bus_channel},
      {"LIN_SyncError.BusChannel", fill_bus_channel},
      {"LIN_TransmissionError.BusChannel", fill_bus_channel},
      {"CAN_DataFrame.ID", fill_id},
      {"CAN_RemoteFrame.ID", fill_id},
      {"LIN_ChecksumError.ID", fill_id},
      {"LIN_Frame.ID", fill_id},
      {"LIN_ReceiveError.ID", fill_id},
      {"LIN_TransmissionError.ID", fill_id},
      {"CAN_DataFrame.IDE", fill_ide},
      {"CAN_RemoteFrame.IDE", fill_ide},
      {"CAN_DataFrame.DLC", fill_dlc},
      {"CAN_RemoteFrame.DLC", fill_dlc},
      {"CAN_DataFrame.Dir", fill_dir},
      {"CAN_RemoteFrame.Dir", fill_dir},
      {"CAN_DataFrame.EDL", fill_edl},
      {"CAN_DataFrame.BRS", fill_brs},
      {"CAN_DataFrame.ESI", fill_esi},
      {"CAN_ErrorFrame.ErrorType", fill_error_type},
      {"LIN_ChecksumError.Dir", fill_lin_dir},
      {"LIN_Frame.Dir", fill_lin_dir},
      {"LIN_ChecksumError.ReceivedDataByteCount", fill_received_byte_count},
      {"LIN_Frame.ReceivedDataByteCount", fill_received_byte_count},
      {"LIN_ChecksumError.Checksum", fill_checksum},
      {"LIN_ChecksumError.ChecksumModel", fill_checksum_model},
      {"CAN_DataFrame.DataBytes", fill_data_bytes},
      {"LIN_ChecksumError.DataBytes", fill_data_bytes},
      {"LIN_Frame.DataBytes", fill_data_bytes},
  };
  static_assert(sizeof entries / sizeof entries[0] == 46, "one handler per known channel name");
  channel_handler_table table;
  for (const entry& e : entries) table.emplace(e.name, e.handler);
  return table;
}
