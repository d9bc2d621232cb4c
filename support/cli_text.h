// Growable text in which the command-line parser assembles its syntax, help
// and error lines. Short texts live in an inline buffer; appending moves the
// text into a heap buffer that grows by doubling.
#pragma once

#include <cstdint>
#include <cstdlib>

// What to do with a text pointer once it is no longer the current text:
// nothing (CLI_TEXT_STATIC), free it with cli_free (CLI_TEXT_FREE), or call
// any other function with it. CLI_TEXT_COPY asks cli_text_set for a copy and
// is never stored.
typedef void (*cli_text_release_fn)(char* text);
#define CLI_TEXT_STATIC ((cli_text_release_fn)(uintptr_t)0)
#define CLI_TEXT_COPY ((cli_text_release_fn)(uintptr_t)1)
#define CLI_TEXT_FREE ((cli_text_release_fn)(uintptr_t)3)

enum { CLI_TEXT_INLINE_CHARS = 200 };

struct cli_text {
  char* text;
  cli_text_release_fn release;
  char inline_buffer[CLI_TEXT_INLINE_CHARS + 1];
  char* append_buffer;
  int32_t append_size;
  int32_t append_length;  // length of the text last built in append_buffer
};

cli_text* cli_text_new();
void cli_text_free(cli_text* text);  // accepts null
const char* cli_text_get(const cli_text* text);
void cli_text_set(cli_text* text, const char* s, cli_text_release_fn release);
// Runs the release procedure of the current text; a text handed to it is
// gone, so the current text becomes empty.
void cli_text_release(cli_text* text);
void cli_text_reset(cli_text* text);
void cli_text_append(cli_text* text, const char* s);
void cli_text_append_char(cli_text* text, char c);
void cli_text_append_format(cli_text* text, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
