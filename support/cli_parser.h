// Argument-table command-line parser. A caller lists its arguments as a
// table of argument objects closed by an end marker, parses argv into them,
// and then reads counts and values from the objects and the recorded errors
// from the end marker. Nothing here prints while parsing; the printing
// operations turn a table into syntax and help lines and the end marker into
// error texts.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/cli_text.h"

enum {
  CLI_FLAG_END = 1,       // the end marker of a table
  CLI_FLAG_VALUE = 2,     // the argument takes a value
  CLI_FLAG_OPTIONAL = 4,  // ... which may be left out
};

// Codes recorded in the end marker. What a code means depends on its parent:
// 1 with the end marker is "too many errors", with an argument "missing".
enum cli_error_code {
  CLI_ERROR_TOO_MANY = 1,
  CLI_ERROR_MISSING = 1,
  CLI_ERROR_EXCESS = 2,         // also "insufficient memory" with the end marker
  CLI_ERROR_UNEXPECTED = 3,     // positional value nobody took; unreadable integer
  CLI_ERROR_INVALID = 4,        // unknown long option; integer out of range
  CLI_ERROR_MISSING_VALUE = 5,  // an option without its required value
};
// An unrecognised short option is recorded as its letter; a path list's user
// code is recorded shifted left by this many bits.
enum { CLI_USER_CODE_SHIFT = 8 };

struct cli_text;

typedef void (*cli_reset_fn)(void* parent);
typedef int32_t (*cli_scan_fn)(void* parent, const char* value);
typedef int32_t (*cli_check_fn)(void* parent);
typedef void (*cli_error_fn)(void* parent, cli_text* text, int32_t code, const char* value,
                             const char* program_name);

// The header of every argument object. Names, datatype and help text are the
// caller's constants; values point into the argv strings given to cli_parse.
struct cli_argument {
  uint8_t flags;
  const char* short_options;  // each letter one option, or null
  const char* long_options;   // comma-separated names, or null
  const char* datatype;       // placeholder of the value in option texts
  const char* help;           // null leaves the argument out of help lines
  int32_t min_count;
  int32_t max_count;
  void* parent;  // the object itself
  cli_reset_fn reset;
  cli_scan_fn scan;
  cli_check_fn check;
  cli_error_fn error;
  int32_t count;  // occurrences accepted since the last reset
};

struct cli_literal {
  cli_argument hdr;
};

struct cli_integer {
  cli_argument hdr;
  int32_t* values;  // max_count slots
};

struct cli_path_list;
typedef int32_t (*cli_path_callback)(cli_path_list* list, void* destination);
typedef void (*cli_path_error_callback)(cli_path_list* list, void* destination, cli_text* text,
                                        int32_t user_code, const char* value,
                                        const char* program_name);

struct cli_path_list {
  cli_argument hdr;
  const char** values;      // max_count slots, each "" until filled
  const char** basenames;   // text after the last "/"
  const char** extensions;  // from the last "." of the base name, dot included
  cli_path_callback callback;              // run by the check, may be null
  cli_path_error_callback error_callback;  // turns the callback's code into text
  void* destination;
};

struct cli_end {
  cli_argument hdr;  // count: errors recorded; max_count: capacity
  int32_t* codes;
  void** parents;  // the argument, or the end marker itself
  const char** values;
};

// Constructors; max count is raised to min count when given smaller.
cli_literal* cli_literal_new(const char* short_options, const char* long_options,
                             int32_t min_count, int32_t max_count, const char* help);
cli_literal* cli_literal_optional(const char* short_options, const char* long_options,
                                  const char* help);
cli_literal* cli_literal_required(const char* short_options, const char* long_options,
                                  const char* help);
// A null datatype reads "<int>".
cli_integer* cli_integer_new(const char* short_options, const char* long_options,
                             const char* datatype, int32_t min_count, int32_t max_count,
                             const char* help);
cli_integer* cli_integer_optional(const char* short_options, const char* long_options,
                                  const char* datatype, const char* help);
cli_integer* cli_integer_required(const char* short_options, const char* long_options,
                                  const char* datatype, const char* help);
// A null datatype reads "<file>".
cli_path_list* cli_path_list_new(const char* short_options, const char* long_options,
                                 const char* datatype, int32_t min_count, int32_t max_count,
                                 const char* help, cli_path_callback callback,
                                 cli_path_error_callback error_callback, void* destination);
cli_path_list* cli_path_list_optional(const char* short_options, const char* long_options,
                                      const char* datatype, const char* help,
                                      cli_path_callback callback,
                                      cli_path_error_callback error_callback,
                                      void* destination);
cli_path_list* cli_path_list_required(const char* short_options, const char* long_options,
                                      const char* datatype, const char* help,
                                      cli_path_callback callback,
                                      cli_path_error_callback error_callback,
                                      void* destination);
cli_end* cli_end_new(int32_t capacity);

void cli_literal_reset(void* parent);
int32_t cli_literal_scan(void* parent, const char* value);
int32_t cli_literal_check(void* parent);
void cli_literal_error(void* parent, cli_text* text, int32_t code, const char* value,
                       const char* program_name);
void cli_integer_reset(void* parent);
int32_t cli_integer_scan(void* parent, const char* value);
int32_t cli_integer_check(void* parent);
void cli_integer_error(void* parent, cli_text* text, int32_t code, const char* value,
                       const char* program_name);
void cli_path_list_reset(void* parent);
int32_t cli_path_list_scan(void* parent, const char* value);
int32_t cli_path_list_check(void* parent);
void cli_path_list_error(void* parent, cli_text* text, int32_t code, const char* value,
                         const char* program_name);
void cli_end_reset(void* parent);
void cli_end_error(void* parent, cli_text* text, int32_t code, const char* value,
                   const char* program_name);

// Table operations. A table is an array of argument objects that ends at the
// first object with CLI_FLAG_END.
int cli_table_check(void** table);  // 1 for a null table or a null entry
int cli_parse(int argc, char** argv, void** table);  // number of recorded errors
void cli_table_free(void** table);
void cli_free_pointer_array(void** array, int n);

// Texts; each cli_print_* writes what its cli_text_append_* counterpart builds.
void cli_text_append_errors(cli_text* text, cli_end* end, const char* program_name);
void cli_print_errors(FILE* stream, cli_end* end, const char* program_name);
void cli_text_append_syntax(cli_text* text, void** table, const char* suffix);
void cli_print_syntax(FILE* stream, void** table, const char* suffix);
void cli_text_append_syntax_compact(cli_text* text, void** table, const char* suffix);
void cli_print_syntax_compact(FILE* stream, void** table, const char* suffix);
// format takes the option text and the help text; null means "  %-20s %s\n".
void cli_text_append_option_help(cli_text* text, void** table, const char* format);
void cli_print_option_help(FILE* stream, void** table, const char* format);
void cli_text_append_option_help_gnu(cli_text* text, void** table);
void cli_print_option_help_gnu(FILE* stream, void** table);
void cli_text_append_option(cli_text* text, const char* short_options, const char* long_options,
                            const char* datatype, const char* suffix);
void cli_print_option(FILE* stream, const char* short_options, const char* long_options,
                      const char* datatype, const char* suffix);

enum { CLI_OPTION_TEXT_SIZE = 200 };
// Writes e.g. "-b|--buffer=<n>" into buffer (CLI_OPTION_TEXT_SIZE bytes), cut
// to fit.
void cli_format_option(char* buffer, const char* short_options, const char* long_options,
                       const char* datatype, int value_optional, const char* separator);
void cli_print_wrapped(FILE* stream, int left_margin, int right_margin, const char* text);

// Reads "[space][+|-]0<letter><digits>" in the base; answers 0 with *end at
// text when the prefix or the digits are missing.
int64_t cli_parse_radix_integer(const char* text, const char** end, char letter, int base);
