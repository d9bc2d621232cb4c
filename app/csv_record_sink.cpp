#include "app/csv_record_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <ctime>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/log.h"
#include "support/path.h"
#include "support/time_format.h"
#include "support/work_publication.h"

namespace {

const char kCanHeader[] = "TimestampEpoch;BusChannel;ID;IDE;DLC;DataLength;Dir;EDL;BRS;ESI;RTR;DataBytes\n";
const char kLinHeader[] = "TimestampEpoch;BusChannel;ID;DataLength;Dir;DataBytes\n";

// Ends the hidden name an output's earlier file is kept under while the
// outputs are published, so that a publication that fails part way can
// give every output name back what it held.
const char kBackupSuffix[] = ".busrow-old";

const record_sink_ops csv_ops = {csv_record_sink_handle_record, csv_record_sink_new_file,
                                 csv_record_sink_end_file};

csv_record_sink* of(record_sink* sink) { return reinterpret_cast<csv_record_sink*>(sink); }

// False with errno set (0 when the stream did not say why).
bool write_all(byte_stream* stream, const char* bytes, int64_t count) {
  errno = 0;
  return stream_write(stream, bytes, count) == count;
}

// The working name of an output, fitted to a folder entry as one.
void work_name(sso_string* out, const input_file_info* info, const char* suffix, const char* ending,
               int attempt = 0) {
  sso_string whole{};
  csv_work_ending(&whole, suffix, ending, attempt);
  output_work_name(out, &info->output_base, sso_string_data(&whole));
  sso_string_drop(&whole);
}

void log_error_of(int error, const csv_record_sink* sink, const char* action, const sso_string* path,
                  const sso_string* to = nullptr) {
  log_file_error(error, sink->output_root, action, sso_string_data(path), sso_string_size(path),
                 to != nullptr ? sso_string_data(to) : nullptr, to != nullptr ? sso_string_size(to) : 0);
}

// Creates the temporary file of base + suffix below the root and writes the
// header line; the stream stays set when only the header failed, so that
// end_file closes and removes it. A temporary file of that name is left
// from a run that ended without removing it: where the driver's lock says
// that no run writes or clears the base now, it goes; one that cannot go,
// and any where that is not known, is passed over.
bool open_output(csv_record_sink* sink, const input_file_info* info, const char* suffix, sso_string* path,
                 work_file* file, const char* header, const char* kind) {
  sso_string_assign_n(path, sso_string_data(&info->output_base), sso_string_size(&info->output_base));
  sso_string_append_n(path, suffix, static_cast<int64_t>(strlen(suffix)));
  constexpr int kTries = kWorkNameTries + kUniqueWorkNameTries;
  sso_string temp{};
  bool made = false;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    work_name(&temp, info, suffix, kTempEnding, attempt);
    const bool numbered = attempt < kWorkNameTries;
    if (numbered && info->output_lock == OUTPUT_LOCK_WHOLE)
      file_system_remove(sink->output_root, sso_string_data(&temp), sso_string_size(&temp));
    made = work_file_make(file, sink->output_root, sso_string_data(&temp), sso_string_size(&temp));
    if (made || errno != EEXIST || attempt + 1 == kTries) break;
    if (numbered && info->output_lock != OUTPUT_LOCK_NONE) file_system_log_leftover(sink->output_root, &temp, "Temporary file");
  }
  sso_string_drop(&temp);
  if (!made) {
    const int error = errno;
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Could not open output file for %s: %s", kind, sso_string_data(path));
    log_error_of(error, sink, "Could not create", &file->name);
    return false;
  }
  if (!write_all(work_file_stream(file), header, static_cast<int64_t>(strlen(header)))) {
    const int error = errno;
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not write %s header", kind);
    log_error_of(error, sink, "Could not write", &file->name);
    return false;
  }
  return true;
}

// Writes out what the buffer holds; false (logged) when the file did not
// take all of it.
bool flush_output(const csv_record_sink* sink, const work_file* file, const char* buffer, size_t* used,
                  const char* kind) {
  if (*used == 0) return true;
  byte_stream* stream = work_file_stream(file);
  const bool ok = stream != nullptr && write_all(stream, buffer, static_cast<int64_t>(*used));
  const int error = errno;
  *used = 0;
  if (!ok && log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not write %s data", kind);
  if (!ok && stream != nullptr) log_error_of(error, sink, "Could not write", &file->name);
  return ok;
}

// Asks what a close of the file would report, the file held open: a file
// that the file system could not write back publishes nothing.
bool settle_output(const csv_record_sink* sink, work_file* file, const char* kind) {
  if (work_file_stream(file) == nullptr) return true;
  errno = 0;
  const bool ok = work_file_settle(file);
  const int error = errno;
  if (!ok && log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not close %s file", kind);
  if (!ok) log_error_of(error, sink, "Could not close", &file->name);
  return ok;
}

// The backup name of an output for a try of the publication.
struct output_names {
  const input_file_info* info;
  const char* suffix;
};

void backup_name(const work_output* output, int attempt, sso_string* out) {
  const auto* names = static_cast<const output_names*>(output->context);
  work_name(out, names->info, names->suffix, kBackupSuffix, attempt);
}

// Publishes both working files under their output names, all or nothing.
// With sync_outputs the files and the folder's new entries reach the disk
// first (the driver removes the input next). What each output name held is
// kept under a backup name meanwhile: when a later step fails, every output
// name is given back what it held before the run (the input fails and is
// kept, and one new output beside an earlier one would pass for its whole
// conversion). Backups left by earlier runs are this run's to name and
// clear only while its lock keeps other runs off the base.
bool publish(csv_record_sink* sink, const input_file_info* info) {
  const output_names can{info, kCanSuffix};
  const output_names lin{info, kLinSuffix};
  work_output outputs[2] = {
      {&sink->can_file, &sink->can_path, sink->can_written != 0, "CAN", &can, {}, 0, false, false, false},
      {&sink->lin_file, &sink->lin_path, sink->lin_written != 0, "LIN", &lin, {}, 0, false, false, false},
  };
  const work_publication publication{
      sink->output_root,
      info->sync_outputs != 0,
      path_dirname(sso_string_data(&info->output_base), sso_string_size(&info->output_base)),
      info->output_lock != OUTPUT_LOCK_NONE,
      kWorkNameTries,
      kWorkNameTries + kUniqueWorkNameTries,
      backup_name,
  };
  return work_publication_run(&publication, outputs, 2);
}

// Removes what is left of the temporary files and closes them; missing
// ones are fine. A name that names another file now is another run's, and
// one whose create failed never was this run's: they stay.
void discard(csv_record_sink* sink) {
  work_file_discard(&sink->can_file);
  work_file_discard(&sink->lin_file);
}

const char kHexDigits[] = "0123456789ABCDEF";

// "-" and 16 hexadecimal digits: the part a try past the numbered ones
// draws for its name.
constexpr int kDrawnPartLength = 17;

// A name part no other run draws: runs on other machines may write the
// folder too, so the process id alone does not tell them apart.
uint64_t drawn_name_part() {
  static uint64_t drawn = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec)) ^
               static_cast<uint64_t>(getpid()) << 40 ^ ++drawn * 0x9E3779B97F4A7C15ull;
  // splitmix64's finaliser: nearby inputs give unrelated outputs.
  x = (x ^ x >> 30) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ x >> 27) * 0x94D049BB133111EBull;
  return x ^ x >> 31;
}

char* put_decimal(char* out, unsigned value) {
  // Most columns are flags and codes of one digit.
  if (value < 10) {
    *out++ = static_cast<char>('0' + value);
    return out;
  }
  if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
  if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// The two upper-case hexadecimal digits of each byte value.
struct hex_pairs {
  char text[512];
  hex_pairs() {
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = kHexDigits[i >> 4];
      text[2 * i + 1] = kHexDigits[i & 0xF];
    }
  }
};
const hex_pairs kHexPairs;

// ";Dir;EDL;BRS;ESI;RTR;" for each combination of one-bit flags, padded to
// sixteen bytes so that a line takes it in one store.
struct flag_columns {
  char text[32][16];
  flag_columns() {
    for (unsigned i = 0; i < 32; ++i) {
      char* at = text[i];
      for (int bit = 4; bit >= 0; --bit) {
        *at++ = ';';
        *at++ = static_cast<char>('0' + (i >> bit & 1));
      }
      *at++ = ';';
      std::memset(at, 0, 5);
    }
  }
};
const flag_columns kFlagColumns;

// Upper-case hexadecimal with at least `digits` digits, as "%0*X" writes it:
// from the right, a byte's two digits at a time.
char* put_hex(char* out, uint32_t value, int digits) {
  const int significant = value == 0 ? 1 : (35 - __builtin_clz(value)) / 4;
  char* const end = out + (significant > digits ? significant : digits);
  char* at = end;
  for (; at - out >= 2; value >>= 8) {
    at -= 2;
    std::memcpy(at, kHexPairs.text + 2 * (value & 0xFF), 2);
  }
  if (at > out) *--at = kHexDigits[value & 0xF];
  return end;
}

#if defined(__SSE2__)
// The upper-case digits of 16 nibbles: '0' + n, 7 more from 10 on.
__m128i hex_digits(__m128i nibbles) {
  const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
}
#endif

char* put_payload(char* out, const sso_string* data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(sso_string_data(data));
  const int64_t n = sso_string_size(data);
  int64_t i = 0;
#if defined(__SSE2__)
  // A CAN FD payload is up to 64 bytes: 16 at a time, high nibble first.
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  for (; i + 16 <= n; i += 16, out += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i high = hex_digits(_mm_and_si128(_mm_srli_epi16(v, 4), low_nibble));
    const __m128i low = hex_digits(_mm_and_si128(v, low_nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(high, low));
  }
#endif
  for (; i < n; ++i, out += 2) memcpy(out, kHexPairs.text + 2 * bytes[i], 2);
  return out;
}

// The columns up to the RTR column and its semicolon, as
// "%10.6f;%d;%03X;%d;%d;%d;%d;%d;%d;%d;%d;" ("%08X" for an extended
// identifier) writes them.
char* put_can_columns(char* out, const cBusMsgHelper_t* m, unsigned data_length) {
  const can_frame_fields& c = m->can;
  out += format_time_column(m->time, out);
  *out++ = ';';
  out = put_decimal(out, m->bus_channel);
  *out++ = ';';
  out = put_hex(out, m->id & 0x1FFFFFFFu, c.ide ? 8 : 3);
  for (const unsigned value : {static_cast<unsigned>(c.ide), static_cast<unsigned>(c.dlc), data_length}) {
    *out++ = ';';
    out = put_decimal(out, value);
  }
  if ((c.dir | c.edl | c.brs | c.esi | c.rtr) <= 1) {
    // Flags of one bit, as nearly every frame has them: the five columns
    // from a table, sixteen bytes stored where eleven count (the line's
    // room holds more than that past the columns).
    const unsigned index = c.dir << 4 | c.edl << 3 | c.brs << 2 | c.esi << 1 | c.rtr;
    std::memcpy(out, kFlagColumns.text[index], 16);
    return out + 11;
  }
  for (const unsigned value : {c.dir, c.edl, c.brs, c.esi, c.rtr}) {
    *out++ = ';';
    out = put_decimal(out, value);
  }
  *out++ = ';';
  return out;
}

// Room a line of the message needs at most.
size_t line_room(const cBusMsgHelper_t* m) {
  return kTimeColumnMax + 64 + 2 * static_cast<size_t>(sso_string_size(&m->data)) + 2;
}

// Formats the line into the file's buffer, writing the buffer out first
// when the line does not fit; false when a write failed.
bool put_line(csv_record_sink* sink, const cBusMsgHelper_t* m, bool lin) {
  const work_file* file = lin ? &sink->lin_file : &sink->can_file;
  byte_stream* stream = work_file_stream(file);
  char* buffer = lin ? sink->lin_buffer : sink->can_buffer;
  size_t* used = lin ? &sink->lin_used : &sink->can_used;
  const char* kind = lin ? "LIN" : "CAN";
  if (stream == nullptr) {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not write %s data", kind);
    return false;
  }
  const size_t room = line_room(m);
  if (room > kCsvBufferSize - *used && !flush_output(sink, file, buffer, used, kind)) return false;
  char* out = buffer + *used;
  char* start = out;
  char* line = nullptr;
  if (room > kCsvBufferSize) {
    // A payload too long for the buffer (no CAN or LIN frame has one).
    if (sso_string_resize(&sink->line, static_cast<int64_t>(room), 0) == nullptr) return false;
    line = sso_string_data(&sink->line);
    out = start = line;
  }
  if (lin) {
    out += format_time_column(m->time, out);
    *out++ = ';';
    out = put_decimal(out, m->bus_channel);
    *out++ = ';';
    out = put_hex(out, m->id & 0x3Fu, 2);
    *out++ = ';';
    out = put_decimal(out, m->lin.received_byte_count);
    *out++ = ';';
    out = put_decimal(out, m->lin.dir);
    *out++ = ';';
    out = put_payload(out, &m->data);
  } else if (m->kind == BUS_MESSAGE_CAN_DATA_FRAME) {
    out = put_payload(put_can_columns(out, m, static_cast<unsigned>(sso_string_size(&m->data))), &m->data);
  } else {
    // The DataLength column of a remote frame repeats its DLC.
    out = put_can_columns(out, m, m->can.dlc);
  }
  *out++ = '\n';
  if (line != nullptr) {
    if (!write_all(stream, line, out - start)) {
      const int error = errno;
      if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not write %s data", kind);
      log_error_of(error, sink, "Could not write", &file->name);
      return false;
    }
  } else {
    *used += static_cast<size_t>(out - start);
  }
  if (lin)
    sink->lin_written = 1;
  else
    sink->can_written = 1;
  return true;
}

}  // namespace

const char kCanSuffix[] = "_CAN.csv";
const char kLinSuffix[] = "_LIN.csv";
const char kTempEnding[] = ".busrow-tmp";

void csv_work_ending(sso_string* out, const char* suffix, const char* ending, int attempt) {
  sso_string_append_format(out, "%s%s", suffix, ending);
  if (attempt >= kWorkNameTries) {
    sso_string_append_format(out, "-%016llx", static_cast<unsigned long long>(drawn_name_part()));
  } else if (attempt > 0) {
    sso_string_append_format(out, "-%d", attempt + 1);
  }
}

bool csv_unique_work_ending(const char* entry, int64_t length, const char* ending, sso_string* whole) {
  const auto ending_length = static_cast<int64_t>(strlen(ending));
  if (length < ending_length + kDrawnPartLength) return false;
  const char* drawn = entry + length - kDrawnPartLength;
  if (drawn[0] != '-' || memcmp(drawn - ending_length, ending, static_cast<size_t>(ending_length)) != 0) return false;
  for (int i = 1; i < kDrawnPartLength; ++i) {
    const char c = drawn[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  sso_string_assign_n(whole, ending, ending_length);
  sso_string_append_n(whole, drawn, kDrawnPartLength);
  return true;
}

csv_record_sink* csv_record_sink_new(file_system* output_root) {
  auto* sink = static_cast<csv_record_sink*>(calloc(1, sizeof(csv_record_sink)));
  if (sink == nullptr) return nullptr;
  record_sink_init(&sink->base);
  sink->base.ops = &csv_ops;
  sink->output_root = output_root;
  sink->can_buffer = static_cast<char*>(malloc(kCsvBufferSize));
  sink->lin_buffer = static_cast<char*>(malloc(kCsvBufferSize));
  if (sink->can_buffer == nullptr || sink->lin_buffer == nullptr || sso_string_reserve(&sink->line, 256) == nullptr) {
    free(sink->can_buffer);
    free(sink->lin_buffer);
    free(sink);
    return nullptr;
  }
  return sink;
}

void csv_record_sink_free(csv_record_sink* sink) {
  if (sink == nullptr) return;
  free(sink->can_buffer);
  free(sink->lin_buffer);
  // Lines of files that did not reach end_file are never published.
  work_file_drop(&sink->can_file);
  work_file_drop(&sink->lin_file);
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
  sink->can_used = 0;
  sink->lin_used = 0;
  // Files of an input that never reached end_file are no output.
  discard(sink);
  return open_output(sink, info, kCanSuffix, &sink->can_path, &sink->can_file, kCanHeader, "CAN") &&
         open_output(sink, info, kLinSuffix, &sink->lin_path, &sink->lin_file, kLinHeader, "LIN");
}

bool csv_record_sink_handle_record(record_sink* base, const cBusMsgHelper_t* m) {
  if (base == nullptr) return false;
  if (m == nullptr) return true;
  csv_record_sink* sink = of(base);
  switch (m->kind) {
    case BUS_MESSAGE_CAN_DATA_FRAME:
    case BUS_MESSAGE_CAN_REMOTE_FRAME:
      return put_line(sink, m, false);
    case BUS_MESSAGE_LIN_FRAME:
      return put_line(sink, m, true);
    default:
      return true;
  }
}

bool csv_record_sink_end_file(record_sink* base, const input_file_info* info) {
  if (base == nullptr) return false;
  csv_record_sink* sink = of(base);
  // Only files this input's new_file created are closed, removed or
  // published.
  const bool can_created = work_file_stream(&sink->can_file) != nullptr;
  const bool lin_created = work_file_stream(&sink->lin_file) != nullptr;
  bool ok = flush_output(sink, &sink->can_file, sink->can_buffer, &sink->can_used, "CAN");
  ok = flush_output(sink, &sink->lin_file, sink->lin_buffer, &sink->lin_used, "LIN") && ok;
  ok = settle_output(sink, &sink->can_file, "CAN") && ok;
  ok = settle_output(sink, &sink->lin_file, "LIN") && ok;
  if (!can_created && !lin_created) return ok;
  // A failed file, or one whose lines may not all have reached its file,
  // publishes nothing: a partial file would pass for the whole log.
  const bool whole = ok && can_created && lin_created && (info == nullptr || !info->failed);
  static const input_file_info no_info{};
  if (whole) ok = publish(sink, info != nullptr ? info : &no_info);
  if (!whole || !ok) discard(sink);
  return ok;
}
