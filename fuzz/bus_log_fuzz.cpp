// The converter's MDF bus-log reader over an input taken as a (plain) MDF
// file behind a read buffer, as the driver opens one: open, header data,
// metadata texts, and every CAN and LIN message in time order, streamed and
// through the channel observers.
#include <cstdint>
#include <cstdlib>

#include "app/mdf_bus_reader.h"
#include "app/record_sink.h"
#include "support/byte_stream.h"
#include "support/sso_string.h"

namespace {

// Messages beyond this only cost time.
constexpr int kMaxMessages = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_stream* memory = memory_stream_new();
  if (memory == nullptr) abort();
  if (size > 0 && stream_write(memory, data, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) abort();
  stream_seek(memory, 0, STREAM_SEEK_SET);
  byte_stream* stream = buffered_stream_new(memory, true, 4096);
  if (stream == nullptr) abort();

  if (cMdfReader_t* reader = mdf_reader_open(stream)) {
    input_file_info info{};
    mdf_reader_file_info(reader, &info);
    sso_string_drop(&info.input_path);
    sso_string_drop(&info.output_base);
    sso_string_drop(&info.serial_number);
    mdf_file_metadata_free(mdf_reader_metadata(reader));
    // The streamed messages, then the observer route's.
    for (auto* route : {mdf_reader_messages, mdf_reader_observed_messages}) {
      if (bus_message_iterator* messages = route(reader)) {
        for (int i = 0; i < kMaxMessages && bus_message_iterator_next(messages) != nullptr; ++i) {
        }
        bus_message_iterator_free(messages);
      }
    }
    mdf_reader_close(reader);
  }
  stream_close(stream);
  return 0;
}
