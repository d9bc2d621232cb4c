/*
 * Builds each log line in a stack buffer from optional parts (local time, pid, tid and level
 * letter; tag; source place; the printf-formatted message) and hands it to the writer's output
 * callback. A memory dump reuses that buffer: the prefix stays, and each chunk of bytes overwrites
 * the message part and goes out as a line of its own. The global writer, layout and tag are used
 * when a call passes no config. The broken-down local time is shared through a lock-free cache, so
 * that only a new second pays for localtime_r.
 */
#include "support/log.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

// Indexed by level minus one; the seventh byte holds the string's terminating NUL.
const char log_level_letters[7] = "VDIWEF";
int32_t log_level_threshold = LOG_NONE;

namespace {

// The setters below change g_layout and g_writer in place, and g_config points at both, so a call
// that passes a null config sees those changes.
log_layout g_layout = {32};
// 0xFFFF sets all four part bits, so every part of a line is written.
log_writer g_writer = {0xFFFF, nullptr, log_write_stderr};
const log_config g_config = {&g_layout, &g_writer};
const char* g_global_tag = nullptr;

// The last broken-down local time, so that only the first line of each second
// pays for localtime_r. State word: STALE, WRITING and a count of the readers
// inside; readers copy only while counted, the writer writes only while it
// holds WRITING, which it can take only with no reader inside.
constexpr uint32_t CACHE_STALE = 0x40000000u;
// The flags take the top two bits; the low 30 bits count the readers inside.
constexpr uint32_t CACHE_WRITING = 0x80000000u;
constexpr uint32_t CACHE_FLAGS = CACHE_STALE | CACHE_WRITING;

struct log_time_cache {
  std::atomic<uint32_t> state{CACHE_STALE};
  timeval time_of_day{};
  tm local{};
};
log_time_cache g_time_cache;

// Starts STALE, so the first call goes straight to localtime_r and its compare-exchange fills the
// cache. When readers are inside or another writer holds the cache, the exchange fails and the
// cache stays as it is, but `out` is still correct.
void cached_local_time(const timeval& now, tm* out) {
  log_time_cache& cache = g_time_cache;
  if ((cache.state.load() & CACHE_FLAGS) == 0) {
    uint32_t before = cache.state.fetch_add(1);
    // The flags are checked again on the value before the increment, because a writer may have
    // taken WRITING between the load and the add.
    if ((before & CACHE_FLAGS) == 0) {
      if (cache.time_of_day.tv_sec == now.tv_sec) {
        *out = cache.local;
        cache.state.fetch_sub(1);
        return;
      }
      // Marked while still counted, so a writer cannot start before this reader leaves.
      cache.state.fetch_or(CACHE_STALE);
    }
    cache.state.fetch_sub(1);
  }
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, out);
  uint32_t expected = CACHE_STALE;
  // Succeeds only on exactly STALE: no reader is counted and no writer is inside.
  if (cache.state.compare_exchange_strong(expected, CACHE_FLAGS)) {
    cache.time_of_day = now;
    cache.local = *out;
    // Clears only the flags, so readers that counted themselves in and out during the write leave
    // the count as it was.
    cache.state.fetch_and(~CACHE_FLAGS);
  }
}

// The line under construction; whatever would pass `end` is cut.
struct line_builder {
  char* start;
  char* end;  // last position a character may take
  char* position;

  // Zero when the line is full, since `end` is the last usable position.
  int64_t room() const { return end + 1 - position; }
  void append(const char* text, size_t length) {
    int64_t fits = room();
    // Text past the room is cut; on a full line nothing is copied.
    size_t n = length < static_cast<size_t>(fits) ? length : static_cast<size_t>(fits);
    memcpy(position, text, n);
    position += n;
  }
  void append(const char* text) { append(text, strlen(text)); }
  void append_char(char c) {
    if (room() > 0) *position++ = c;
  }
};

// Writes value right to left ending just before `end`; answers the first character.
char* format_decimal(char* end, int64_t value, int min_digits, char pad, int min_width) {
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* p = end;
  int digits = 0;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0 || digits < min_digits);
  if (negative) *--p = '-';
  while (end - p < min_width) *--p = pad;
  return p;
}

void append_decimal(line_builder& line, int64_t value, int min_digits, char pad, int min_width) {
  // Enough room for any int64 at the width 0 used here: at most 19 digits and a sign.
  char scratch[32];
  char* first = format_decimal(scratch + sizeof scratch, value, min_digits, pad, min_width);
  line.append(first, static_cast<size_t>(scratch + sizeof scratch - first));
}

// Any level outside 1..6, LOG_NONE among them, prints as '?'.
char level_letter(int level) { return level >= 1 && level <= 6 ? log_level_letters[level - 1] : '?'; }

void append_context(line_builder& line, int level) {
  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  cached_local_time(now, &local);
  int64_t pid = getpid();
  int64_t tid = syscall(SYS_gettid);

  // "MM-DD HH:MM:SS.mmm PPPPP TTTTT L ", composed right to left, copied once.
  char scratch[96];
  char* p = scratch + sizeof scratch;
  *--p = ' ';
  *--p = level_letter(level);
  *--p = ' ';
  p = format_decimal(p, tid, 1, ' ', 5);
  *--p = ' ';
  p = format_decimal(p, pid, 1, ' ', 5);
  *--p = ' ';
  // Microseconds turned into milliseconds 0..999, zero-padded to three digits.
  p = format_decimal(p, now.tv_usec / 1000, 3, '0', 3);
  *--p = '.';
  p = format_decimal(p, local.tm_sec, 2, '0', 2);
  *--p = ':';
  p = format_decimal(p, local.tm_min, 2, '0', 2);
  *--p = ':';
  p = format_decimal(p, local.tm_hour, 2, '0', 2);
  *--p = ' ';
  p = format_decimal(p, local.tm_mday, 2, '0', 2);
  *--p = '-';
  // tm_mon counts months from 0.
  p = format_decimal(p, local.tm_mon + 1, 2, '0', 2);
  line.append(p, static_cast<size_t>(scratch + sizeof scratch - p));
}

// Gives "global.tag ": the dot only when both parts are present, the trailing space only when
// something was written, and nothing at all when both are absent.
void append_tag(line_builder& line, const char* tag) {
  char* before = line.position;
  if (g_global_tag != nullptr) line.append(g_global_tag);
  if (tag != nullptr && tag[0] != '\0') {
    if (line.position != before) line.append_char('.');
    line.append(tag);
  }
  if (line.position != before) line.append_char(' ');
}

void append_source(line_builder& line, const log_source& source) {
  if (source.function != nullptr) line.append(source.function);
  line.append_char('@');
  const char* file = source.file ? source.file : "";
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') file = p + 1;
  }
  line.append(file);
  line.append_char(':');
  append_decimal(line, source.line, 1, ' ', 0);
  line.append_char(' ');
}

void emit(const log_writer& writer, line_builder& line, int level, const char* tag) {
  // The message points into the caller's stack buffer, so it stays valid only during the callback.
  log_message message{level, tag, line.start, line.end, line.position};
  writer.output(&message, writer.argument);
}

// Each line holds the hex pairs, padded with spaces to 2*width+2 columns so the text column lines
// up, then each byte as printable ASCII or '?'.
void write_dump(const log_config& config, line_builder& line, int level, const char* tag,
                const log_memory& memory) {
  static const char hex[] = "0123456789abcdef";
  const int64_t width = config.layout ? config.layout->dump_width : 0;
  char* message_start = line.position;
  // Writes by hand rather than through append, so the widest line (3*width+2 characters, 98 at
  // width 32) must fit; otherwise no dump line is written.
  if (width <= 0 || line.room() < 3 * width + 2) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(memory.bytes);
  for (uint32_t offset = 0; offset < memory.count; offset += static_cast<uint32_t>(width)) {
    uint32_t left = memory.count - offset;
    uint32_t chunk = left < width ? left : static_cast<uint32_t>(width);
    char* p = message_start;
    for (uint32_t i = 0; i < chunk; ++i) {
      *p++ = hex[bytes[offset + i] >> 4];
      *p++ = hex[bytes[offset + i] & 0xF];
    }
    while (p < message_start + 2 * width + 2) *p++ = ' ';
    for (uint32_t i = 0; i < chunk; ++i) {
      uint8_t c = bytes[offset + i];
      *p++ = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    line.position = p;
    emit(*config.writer, line, level, tag);
    // Stops after the last chunk instead of adding width to offset again.
    if (left <= width) break;
  }
}

void compose_va(const log_config* config, const log_source* source, const void* memory,
                uint32_t count, int level, const char* tag, const char* format, va_list args)
    LOG_PRINTF(7, 0);
void compose_va(const log_config* config, const log_source* source, const void* memory,
                uint32_t count, int level, const char* tag, const char* format, va_list args) {
  // Packs the pointer and count into a log_memory for log_compose.
  log_memory dump{memory, count};
  log_compose(config, source, &dump, level, tag, format, args);
}

}  // namespace

void log_compose(const log_config* config, const log_source* source, const log_memory* memory,
                 int level, const char* tag, const char* format, va_list args) {
  if (config == nullptr) config = &g_config;
  const log_writer& writer = *config->writer;
  // Room for LOG_LINE_CAPACITY characters and one spare byte at buffer[LOG_LINE_CAPACITY], used by
  // the newline or by vsnprintf's NUL.
  char buffer[LOG_LINE_CAPACITY + 1];  // one more for the newline (or the formatter's NUL)
  line_builder line{buffer, buffer + LOG_LINE_CAPACITY - 1, buffer};

  if (writer.parts & LOG_PART_CONTEXT) append_context(line, level);
  if (writer.parts & LOG_PART_TAG) append_tag(line, tag);
  if ((writer.parts & LOG_PART_SOURCE) && source != nullptr) append_source(line, *source);
  // Without the message part only the prefix goes out, and no dump is written.
  if (!(writer.parts & LOG_PART_MESSAGE)) {
    emit(writer, line, level, tag);
    return;
  }
  int64_t room = line.room();
  char* message_start = line.position;
  // The size room+1 lets the NUL land at most on the spare byte. vsnprintf returns the untruncated
  // length, so the position moves by at most room; a negative return leaves the message empty.
  int written = vsnprintf(line.position, static_cast<size_t>(room) + 1, format, args);
  if (written > 0) line.position += written < room ? written : room;
  emit(writer, line, level, tag);
  if (memory != nullptr && memory->bytes != nullptr && memory->count != 0) {
    // The dump lines keep the prefix and replace the message.
    line.position = message_start;
    write_dump(*config, line, level, tag, *memory);
  }
}

void log_write(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // No threshold test is made here; callers filter with log_enabled.
  log_compose(&g_config, nullptr, nullptr, level, tag, format, args);
  va_end(args);
}

void log_write_at(const char* function, const char* file, int32_t line, int level, const char* tag,
                  const char* format, ...) {
  log_source source{function, file, line};
  va_list args;
  va_start(args, format);
  log_compose(&g_config, &source, nullptr, level, tag, format, args);
  va_end(args);
}

void log_write_with(const log_config* config, int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_compose(config, nullptr, nullptr, level, tag, format, args);
  va_end(args);
}

void log_write_at_with(const char* function, const char* file, int32_t line, const log_config* config,
                       int level, const char* tag, const char* format, ...) {
  log_source source{function, file, line};
  va_list args;
  va_start(args, format);
  log_compose(config, &source, nullptr, level, tag, format, args);
  va_end(args);
}

void log_write_mem(int level, const char* tag, const void* memory, uint32_t count,
                   const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The memory variants pass their dump through compose_va.
  compose_va(&g_config, nullptr, memory, count, level, tag, format, args);
  va_end(args);
}

void log_write_mem_with(const log_config* config, int level, const char* tag, const void* memory,
                        uint32_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  compose_va(config, nullptr, memory, count, level, tag, format, args);
  va_end(args);
}

void log_write_mem_at(const char* function, const char* file, int32_t line, int level,
                      const char* tag, const void* memory, uint32_t count, const char* format, ...) {
  log_source source{function, file, line};
  va_list args;
  va_start(args, format);
  compose_va(&g_config, &source, memory, count, level, tag, format, args);
  va_end(args);
}

void log_write_mem_at_with(const char* function, const char* file, int32_t line,
                           const log_config* config, int level, const char* tag, const void* memory,
                           uint32_t count, const char* format, ...) {
  log_source source{function, file, line};
  va_list args;
  va_start(args, format);
  compose_va(config, &source, memory, count, level, tag, format, args);
  va_end(args);
}

void log_set_level(int level) { log_level_threshold = level; }
void log_set_global_tag(const char* tag) { g_global_tag = tag; }
void log_set_dump_width(int32_t width) { g_layout.dump_width = width; }

void log_set_writer(uint32_t parts, void* argument, log_output_fn output) {
  g_writer.parts = parts;
  g_writer.argument = argument;
  g_writer.output = output;
}

// The newline goes at `position`, limited to the spare byte past `end`, and the line and the
// newline go out together in one write to descriptor 2.
void log_write_stderr(const log_message* message, void* /*argument*/) {
  char* newline = message->position;
  if (newline > message->end + 1) newline = message->end + 1;
  *newline = '\n';
  ssize_t ignored = write(2, message->start, static_cast<size_t>(newline - message->start + 1));
  (void)ignored;
}
