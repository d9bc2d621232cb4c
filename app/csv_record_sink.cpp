#include "app/csv_record_sink.h"

#include <cstdlib>
#include <cstring>

#include "support/log.h"

namespace {

const char kCanHeader[] = "TimestampEpoch;BusChannel;ID;IDE;DLC;DataLength;Dir;EDL;BRS;ESI;RTR;DataBytes\n";
const char kLinHeader[] = "TimestampEpoch;BusChannel;ID;DataLength;Dir;DataBytes\n";

const record_sink_ops csv_ops = {csv_record_sink_handle_record, csv_record_sink_new_file,
                                 csv_record_sink_end_file};

csv_record_sink* of(record_sink* sink) { return reinterpret_cast<csv_record_sink*>(sink); }

bool write_all(byte_stream* stream, const char* bytes, int64_t count) {
  return stream_write(stream, bytes, count) == count;
}

// Creates (or truncates) base + suffix below the root and writes the header
// line; the stream stays set when only the header failed, so that end_file
// closes it.
bool open_output(csv_record_sink* sink, const input_file_info* info, const char* suffix,
                 sso_string* path, byte_stream** stream, const char* header, const char* kind) {
  sso_string_assign_n(path, sso_string_data(&info->output_base), sso_string_size(&info->output_base));
  sso_string_append_n(path, suffix, static_cast<int64_t>(strlen(suffix)));
  *stream = file_system_open(sink->output_root, sso_string_data(path), sso_string_size(path),
                             FS_OPEN_WRITE | FS_OPEN_BINARY);
  if (*stream == nullptr) {
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Could not open output file for %s: %s", kind, sso_string_data(path));
    return false;
  }
  if (!write_all(*stream, header, static_cast<int64_t>(strlen(header)))) {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not write %s header", kind);
    return false;
  }
  return true;
}

bool close_output(byte_stream** stream, const char* kind) {
  if (*stream == nullptr) return true;
  const bool ok = stream_close(*stream) == 0;
  if (!ok && log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not close %s file", kind);
  *stream = nullptr;
  return ok;
}

bool remove_output(csv_record_sink* sink, const sso_string* path, const char* kind) {
  if (file_system_remove(sink->output_root, sso_string_data(path), sso_string_size(path))) return true;
  if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not remove %s file", kind);
  return false;
}

// A line that does not reach its file fails the file: the driver stops
// there and the file's CSV files are removed, rather than logging the same
// failure for every frame of a full disk.
bool write_line(csv_record_sink* sink, byte_stream* stream, uint8_t* written, const char* kind) {
  if (stream != nullptr &&
      write_all(stream, sso_string_data(&sink->line), sso_string_size(&sink->line))) {
    *written = 1;
    return true;
  }
  if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not write %s data", kind);
  return false;
}

void append_can_columns(sso_string* line, const cBusMsgHelper_t* m, int data_length, bool end_line) {
  const can_frame_fields& c = m->can;
  const char* format = c.ide ? "%10.6f;%d;%08X;%d;%d;%d;%d;%d;%d;%d;%d;"
                             : "%10.6f;%d;%03X;%d;%d;%d;%d;%d;%d;%d;%d;";
  sso_string_append_format(line, format, m->time, m->bus_channel, m->id & 0x1FFFFFFFu, c.ide, c.dlc,
                           data_length, c.dir, c.edl, c.brs, c.esi, c.rtr);
  if (end_line) sso_string_append_n(line, "\n", 1);
}

void append_payload_line_end(sso_string* line, const cBusMsgHelper_t* m) {
  sso_string_append_hex(line, sso_string_data(&m->data), sso_string_size(&m->data), 0,
                        SSO_STRING_HEX_UPPER);
  sso_string_append_n(line, "\n", 1);
}

}  // namespace

csv_record_sink* csv_record_sink_new(file_system* output_root) {
  auto* sink = static_cast<csv_record_sink*>(calloc(1, sizeof(csv_record_sink)));
  if (sink == nullptr) return nullptr;
  record_sink_init(&sink->base);
  sink->base.ops = &csv_ops;
  sink->output_root = output_root;
  if (sso_string_reserve(&sink->line, 256) == nullptr) {
    free(sink);
    return nullptr;
  }
  return sink;
}

void csv_record_sink_free(csv_record_sink* sink) {
  if (sink == nullptr) return;
  stream_close(sink->can_stream);
  stream_close(sink->lin_stream);
  sso_string_drop(&sink->can_path);
  sso_string_drop(&sink->lin_path);
  sso_string_drop(&sink->line);
  free(sink);
}

bool csv_record_sink_new_file(record_sink* base, const input_file_info* info, bool) {
  if (base == nullptr || info == nullptr) return false;
  csv_record_sink* sink = of(base);
  sink->can_written = 0;
  sink->lin_written = 0;
  return open_output(sink, info, "_CAN.csv", &sink->can_path, &sink->can_stream, kCanHeader, "CAN") &&
         open_output(sink, info, "_LIN.csv", &sink->lin_path, &sink->lin_stream, kLinHeader, "LIN");
}

bool csv_record_sink_handle_record(record_sink* base, const cBusMsgHelper_t* m) {
  if (base == nullptr) return false;
  if (m == nullptr) return true;
  csv_record_sink* sink = of(base);
  sso_string* line = &sink->line;
  sso_string_resize(line, 0, 0);
  switch (m->kind) {
    case BUS_MESSAGE_CAN_DATA_FRAME:
      append_can_columns(line, m, static_cast<int>(sso_string_size(&m->data)), false);
      append_payload_line_end(line, m);
      return write_line(sink, sink->can_stream, &sink->can_written, "CAN");
    case BUS_MESSAGE_CAN_REMOTE_FRAME:
      // The DataLength column of a remote frame repeats its DLC.
      append_can_columns(line, m, m->can.dlc, true);
      return write_line(sink, sink->can_stream, &sink->can_written, "CAN");
    case BUS_MESSAGE_LIN_FRAME:
      sso_string_append_format(line, "%10.6f;%d;%02X;%d;%d;", m->time, m->bus_channel, m->id & 0x3Fu,
                               m->lin.received_byte_count, m->lin.dir);
      append_payload_line_end(line, m);
      return write_line(sink, sink->lin_stream, &sink->lin_written, "LIN");
    default:
      return true;
  }
}

bool csv_record_sink_end_file(record_sink* base, const input_file_info* info) {
  if (base == nullptr) return false;
  csv_record_sink* sink = of(base);
  // Only files this input's new_file created are closed or removed.
  const bool can_created = sink->can_stream != nullptr;
  const bool lin_created = sink->lin_stream != nullptr;
  bool ok = close_output(&sink->can_stream, "CAN");
  ok = close_output(&sink->lin_stream, "LIN") && ok;
  // A failed file, or one whose lines may not all have reached the disk,
  // leaves no CSV behind: a partial file would pass for the whole log.
  const bool discard = !ok || (info != nullptr && info->failed);
  if (can_created && (discard || !sink->can_written)) ok = remove_output(sink, &sink->can_path, "CAN") && ok;
  if (lin_created && (discard || !sink->lin_written)) ok = remove_output(sink, &sink->lin_path, "LIN") && ok;
  return ok;
}
