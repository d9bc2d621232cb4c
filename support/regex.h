// Regular expressions over NUL-terminated UTF-8 text: a pattern compiles into
// a Thompson program that a parallel-thread matcher runs in one pass, reporting
// the leftmost-longest match with its capture groups.
#pragma once

#include <cstdint>

#include "support/sso_string.h"

// Compile flags.
enum {
  REGEX_DOT_NEWLINE = 1,  // "." also matches a newline
  REGEX_IGNORE_CASE = 2,
};

// Match flags.
enum {
  REGEX_WHOLE_LINES = 4,  // a match must begin and end on line bounds
  REGEX_NEXT = 8,         // continue after span 0 of the given spans
  REGEX_WITHIN = 16,      // search only inside span 0 of the given spans
  REGEX_STRIP = 32,       // replace: keep only the replacement texts
};

// Result codes.
enum {
  REGEX_OK = 0,
  REGEX_NO_MATCH = -1,
  REGEX_CANNOT_RUN = -2,
  REGEX_OUT_OF_MEMORY = -3,
  REGEX_UNCLOSED_GROUP = -4,
  REGEX_UNOPENED_GROUP = -5,
  REGEX_TOO_MANY_GROUPS = -6,
  REGEX_TOO_MANY_CLASSES = -7,
  REGEX_UNCLOSED_CLASS = -8,
  REGEX_MISSING_OPERAND = -9,
  REGEX_UNKNOWN_OPERATOR = -10,
  REGEX_TOO_MANY_OPERANDS = -11,
  REGEX_TOO_MANY_OPERATORS = -12,
  REGEX_OPERATOR_UNDERFLOW = -13,
};

// Most capture groups a pattern may open; span 0 is the whole match.
enum { REGEX_MAX_GROUPS = 31, REGEX_MAX_SPANS = REGEX_MAX_GROUPS + 1 };

struct regex_program;

// An all-zero record is an empty regex.
struct utf8_regex {
  regex_program* program;  // owned; null when compiling failed
  int32_t error;           // code of the last compile
};

struct regex_span {
  const char* ptr;  // null for a group that took no part in the match
  int64_t length;
};

// Called by replace for every group reference that stands for a span; when it
// answers true, the text of out replaces the span's text.
typedef bool (*regex_replace_callback)(int32_t group, const char* text, int64_t length,
                                       sso_string* out);

// Fills the record whatever it held: a program compiled into it before must be
// freed first.
int32_t utf8_regex_compile(utf8_regex* regex, const char* pattern, uint32_t flags);
// spans must hold at least utf8_regex_capture_count elements; with REGEX_NEXT
// or REGEX_WITHIN span 0 carries the range in.
int32_t utf8_regex_match(const utf8_regex* regex, const char* text, regex_span* spans,
                         uint32_t flags);
int32_t utf8_regex_capture_count(const utf8_regex* regex);
sso_string utf8_regex_replace(const utf8_regex* regex, const char* text, int64_t length,
                              const char* replacement, int32_t count,
                              regex_replace_callback callback, uint32_t flags);
void utf8_regex_free(utf8_regex* regex);

int32_t utf8_regex_match_once(const char* pattern, const char* text, regex_span* spans,
                              uint32_t flags);
sso_string utf8_regex_replace_once(const char* text, const char* pattern,
                                   const char* replacement, int32_t count,
                                   regex_replace_callback callback, uint32_t flags);

// The pattern the converter searches its password file with, one entry per
// match: group 1 the key ("default" or hexadecimal digits), group 2 the
// password. The password runs to its first double quote, so several entries
// on one line stay apart.
extern const char regex_password_entry_pattern[];
