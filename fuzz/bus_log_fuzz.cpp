// The converter's MDF bus-log reader over an input taken as a (plain) MDF
// file behind a read buffer, as the driver opens one: open, header data,
// metadata texts, and every CAN and LIN message in time order, streamed and
// through the channel observers. The two routes must agree: any difference
// in outcome or in a message aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/mdf_bus_reader.h"
#include "app/record_sink.h"
#include "support/byte_stream.h"
#include "support/sso_string.h"

namespace {

// Messages beyond this only cost time.
constexpr int kMaxMessages = 1 << 16;

// One route's messages: what a record sink would see.
struct RouteOutcome {
  bool converted = false;  // every message handed out, no failure
  bool capped = false;     // stopped at kMaxMessages
  std::vector<cBusMsgHelper_t> messages;
};

RouteOutcome Run(cMdfReader_t* reader, bus_message_iterator* (*route)(cMdfReader_t*)) {
  // As the driver does: messages that end asking for a restart are dropped
  // and the file is read again; the messages past the cap are still read,
  // since only the end tells whether they count.
  for (int reads = 0; reads < 2; ++reads) {
    RouteOutcome out;
    bus_message_iterator* messages = route(reader);
    if (messages == nullptr) return out;
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
         m = bus_message_iterator_next(messages)) {
      if (out.messages.size() < static_cast<size_t>(kMaxMessages)) {
        out.messages.push_back(*m);
      } else {
        out.capped = true;
      }
    }
    out.converted = !bus_message_iterator_failed(messages);
    const bool again = bus_message_iterator_restart(messages);
    bus_message_iterator_free(messages);
    if (!again) return out;
  }
  // Read again knowing the order, the file must not ask again.
  abort();
}

// Field for field, the time bit for bit.
bool Same(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) {
  return std::memcmp(&a.time, &b.time, sizeof a.time) == 0 && a.bus_channel == b.bus_channel && a.id == b.id &&
         a.kind == b.kind && std::memcmp(&a.can_error, &b.can_error, sizeof a.can_error) == 0 &&
         sso_string_size(&a.data) == sso_string_size(&b.data) &&
         std::memcmp(sso_string_data(&a.data), sso_string_data(&b.data),
                     static_cast<size_t>(sso_string_size(&a.data))) == 0;
}

void RequireSameOutcome(const RouteOutcome& streamed, const RouteOutcome& observed) {
  if (streamed.converted != observed.converted) abort();
  // A failed file writes nothing, whatever was handed out before.
  if (!streamed.converted) return;
  if (streamed.capped != observed.capped || streamed.messages.size() != observed.messages.size()) abort();
  for (size_t i = 0; i < streamed.messages.size(); ++i)
    if (!Same(streamed.messages[i], observed.messages[i])) abort();
}

// The input behind a read buffer, as the driver opens a file.
byte_stream* InputStream(const uint8_t* data, size_t size) {
  byte_stream* memory = memory_stream_new();
  if (memory == nullptr) abort();
  if (size > 0 && stream_write(memory, data, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) abort();
  stream_seek(memory, 0, STREAM_SEEK_SET);
  byte_stream* stream = buffered_stream_new(memory, true, 4096);
  if (stream == nullptr) abort();
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_stream* stream = InputStream(data, size);
  if (cMdfReader_t* reader = mdf_reader_open(stream)) {
    input_file_info info{};
    mdf_reader_file_info(reader, &info);
    sso_string_drop(&info.input_path);
    sso_string_drop(&info.output_base);
    sso_string_drop(&info.serial_number);
    mdf_file_metadata_free(mdf_reader_metadata(reader));
    const RouteOutcome streamed = Run(reader, mdf_reader_messages);
    mdf_reader_close(reader);
    // The reference reads the file with a reader of its own, as a run of
    // the driver of its own would: what one conversion of a file may do
    // (the bytes its reads inflate) is counted for that conversion alone.
    byte_stream* again = InputStream(data, size);
    cMdfReader_t* other = mdf_reader_open(again);
    // The same bytes open the same way.
    if (other == nullptr) abort();
    const RouteOutcome observed = Run(other, mdf_reader_observed_messages);
    mdf_reader_close(other);
    stream_close(again);
    RequireSameOutcome(streamed, observed);
  }
  stream_close(stream);
  return 0;
}
