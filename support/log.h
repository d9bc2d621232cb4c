// The levelled logger: one line per message on standard error, written with
// one system call, safe from any thread.
//
// Call sites filter: a message of level L is written only when
// log_level_threshold <= L, tested before any argument is formatted
// (log_enabled does that test). The write operations do not filter.
#pragma once

#include <cstdarg>
#include <cstdint>

enum log_level : int {
  LOG_VERBOSE = 1,
  LOG_DEBUG = 2,
  LOG_INFO = 3,
  LOG_WARNING = 4,
  LOG_ERROR = 5,
  LOG_FATAL = 6,
  LOG_NONE = 0xFF,  // no message has this level: a threshold of it suppresses all
};

// Letters of the levels 1 to 6.
extern const char log_level_letters[7];

// Initially LOG_NONE; set only by log_set_level.
extern int32_t log_level_threshold;

inline bool log_enabled(int level) { return log_level_threshold <= level; }

// Bits choosing the parts of a line.
enum log_parts : uint32_t {
  LOG_PART_CONTEXT = 1,  // time, pid, tid, level letter
  LOG_PART_TAG = 2,
  LOG_PART_SOURCE = 4,
  LOG_PART_MESSAGE = 8,
};

// Characters a line may hold; the newline goes one position past them.
constexpr int LOG_LINE_CAPACITY = 510;

// A composed line as the output callback sees it.
struct log_message {
  int level;
  const char* tag;
  char* start;
  char* end;       // the last position a character may take
  char* position;  // one past the last character composed
};

typedef void (*log_output_fn)(const log_message* message, void* argument);

struct log_writer {
  uint32_t parts;  // initially 0xFFFF
  void* argument;
  log_output_fn output;  // initially log_write_stderr
};

struct log_layout {
  int32_t dump_width;  // bytes of memory per dump line, initially 32
};

struct log_config {
  log_layout* layout;
  log_writer* writer;
};

struct log_source {
  const char* function;  // may be null
  const char* file;
  int32_t line;
};

struct log_memory {
  const void* bytes;
  uint32_t count;
};

#define LOG_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

void log_write(int level, const char* tag, const char* format, ...) LOG_PRINTF(3, 4);
void log_write_at(const char* function, const char* file, int32_t line, int level, const char* tag,
                  const char* format, ...) LOG_PRINTF(6, 7);
void log_write_with(const log_config* config, int level, const char* tag, const char* format, ...)
    LOG_PRINTF(4, 5);
void log_write_at_with(const char* function, const char* file, int32_t line, const log_config* config,
                       int level, const char* tag, const char* format, ...) LOG_PRINTF(7, 8);
// The message line followed by dump lines of the memory.
void log_write_mem(int level, const char* tag, const void* memory, uint32_t count,
                   const char* format, ...) LOG_PRINTF(5, 6);
void log_write_mem_with(const log_config* config, int level, const char* tag, const void* memory,
                        uint32_t count, const char* format, ...) LOG_PRINTF(6, 7);
void log_write_mem_at(const char* function, const char* file, int32_t line, int level,
                      const char* tag, const void* memory, uint32_t count, const char* format, ...)
    LOG_PRINTF(8, 9);
void log_write_mem_at_with(const char* function, const char* file, int32_t line,
                           const log_config* config, int level, const char* tag, const void* memory,
                           uint32_t count, const char* format, ...) LOG_PRINTF(9, 10);

// What every write operation calls. source and memory may be null.
void log_compose(const log_config* config, const log_source* source, const log_memory* memory,
                 int level, const char* tag, const char* format, va_list args) LOG_PRINTF(6, 0);

void log_set_level(int level);
// The text is kept, not copied; null removes the prefix.
void log_set_global_tag(const char* tag);
void log_set_dump_width(int32_t width);
void log_set_writer(uint32_t parts, void* argument, log_output_fn output);

// The default output: the line and a newline to file descriptor 2 in one write.
void log_write_stderr(const log_message* message, void* argument);
