/*
 * Keeps the current string of a cli_text in one of three places: its inline buffer, a caller's
 * pointer with a release procedure, or the owned heap append buffer. cli_text_set copies or adopts
 * a new string and releases the old one only once the new one is in place. Appends move the text
 * into the append buffer, which grows as needed. The buffer is owned apart from the text, so the
 * text is marked CLI_TEXT_STATIC while it lives there.
 */
#include "support/cli_text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/cli_alloc.h"

namespace {

// Above this size a heap buffer is not kept once the text moves elsewhere, so
// that one long text does not hold its memory for good.
const int32_t kKeepAppendBuffer = 500;

// CLI_TEXT_COPY is never stored as a release procedure, so it never reaches here. Any value
// besides STATIC and FREE is called as a function.
void run_release(char* s, cli_text_release_fn release) {
  if (release == CLI_TEXT_STATIC) return;
  if (release == CLI_TEXT_FREE)
    cli_free(s);
  else
    release(s);
}

void drop_append_buffer(cli_text* t) {
  cli_free(t->append_buffer);
  t->append_buffer = nullptr;
  t->append_size = 0;
  t->append_length = 0;
}

// Leaves the append buffer allocated so that a later append can reuse it.
void make_empty(cli_text* t) {
  t->inline_buffer[0] = '\0';
  t->text = t->inline_buffer;
  t->release = CLI_TEXT_STATIC;
}

}  // namespace

cli_text* cli_text_new() {
  cli_text* t = static_cast<cli_text*>(cli_calloc(1, sizeof(cli_text)));
  make_empty(t);
  return t;
}

void cli_text_free(cli_text* t) {
  if (t == nullptr) return;
  cli_text_reset(t);
  cli_free(t);
}

const char* cli_text_get(const cli_text* t) { return t->text; }

// Inline, append-buffer and caller-constant texts are all stored as STATIC, so they stay where
// they are.
void cli_text_release(cli_text* t) {
  if (t->release == CLI_TEXT_STATIC) return;
  run_release(t->text, t->release);
  make_empty(t);
}

void cli_text_reset(cli_text* t) {
  cli_text_release(t);
  if (t->append_size > 0) drop_append_buffer(t);
  make_empty(t);
}

// The old pointer and procedure are saved first, so that s may point into the current text and is
// read before that text is released.
void cli_text_set(cli_text* t, const char* s, cli_text_release_fn release) {
  char* previous = t->text;
  cli_text_release_fn previous_release = t->release;
  if (s == nullptr) {
    make_empty(t);
  } else if (release == CLI_TEXT_COPY) {
    size_t n = strlen(s);
    // Up to 200 characters plus the terminator fit in the inline buffer, which has
    // CLI_TEXT_INLINE_CHARS + 1 bytes.
    if (n <= CLI_TEXT_INLINE_CHARS) {
      // s may already lie in the inline buffer
      memmove(t->inline_buffer, s, n + 1);
      t->text = t->inline_buffer;
      t->release = CLI_TEXT_STATIC;
    } else {
      char* copy = static_cast<char*>(cli_malloc(n + 1));
      memcpy(copy, s, n + 1);
      t->text = copy;
      t->release = CLI_TEXT_FREE;
    }
  } else {
    t->text = const_cast<char*>(s);
    t->release = release;
  }
  // Setting the same adopted pointer again does not release it.
  if (previous != t->text) run_release(previous, previous_release);
  if (t->append_size > 0) drop_append_buffer(t);
}

namespace {

void append_bytes(cli_text* t, const char* s, size_t n) {
  bool in_buffer = t->text == t->append_buffer;
  size_t length;
  if (!in_buffer) {
    if (t->append_size > kKeepAppendBuffer) drop_append_buffer(t);
    length = strlen(t->text);
  } else {
    length = static_cast<size_t>(t->append_length);
    // When the stored length no longer ends at a terminator, the text is measured again.
    if (t->append_buffer[length] != '\0') length = strlen(t->append_buffer);
  }

  // The new characters are copied before anything is released, so that s may
  // point into the current text.
  size_t needed = n + 1 + length;
  if (needed >= static_cast<size_t>(t->append_size)) {
    // Worked example: a 10-character text plus 5 new bytes needs 16, so a 200-byte buffer is made.
    // If 150 bytes are needed, the buffer becomes 300.
    size_t size = needed < 100 ? 200 : 2 * needed;
    // The size is kept as int32; a text beyond that cannot be held.
    if (size > INT32_MAX) cli_out_of_memory();
    char* grown = static_cast<char*>(cli_calloc(size, 1));
    memcpy(grown, t->text, length);
    memcpy(grown + length, s, n);
    // The old text is released only after its bytes and s have been copied.
    if (!in_buffer) run_release(t->text, t->release);
    cli_free(t->append_buffer);
    t->append_buffer = grown;
    t->append_size = static_cast<int32_t>(size);
  } else {
    if (!in_buffer) memcpy(t->append_buffer, t->text, length);
    // memmove, because s may lie inside the append buffer, as when a text is appended to itself.
    memmove(t->append_buffer + length, s, n);
    if (!in_buffer) run_release(t->text, t->release);
  }

  t->text = t->append_buffer;
  t->release = CLI_TEXT_STATIC;
  t->append_buffer[length + n] = '\0';
  t->append_length = static_cast<int32_t>(length + n);
}

}  // namespace

void cli_text_append(cli_text* t, const char* s) { append_bytes(t, s, strlen(s)); }

void cli_text_append_char(cli_text* t, char c) { append_bytes(t, &c, 1); }

void cli_text_append_format(cli_text* t, const char* format, ...) {
  if (format == nullptr) return;
  // Worked example: format "%s" gives n = 16. A 40-character result answers 40, so n becomes 40.
  // That call also answers 40, which is not below n, so n becomes 80 and the third call fits.
  size_t n = 2 * strlen(format);
  if (n < 16) n = 16;
  char* scratch = nullptr;
  for (;;) {
    scratch = static_cast<char*>(cli_calloc(n + 2, 1));
    va_list ap;
    va_start(ap, format);
    int written = vsnprintf(scratch, n + 1, format, ap);
    va_end(ap);
    if (written < 0 || static_cast<size_t>(written) < n) break;
    cli_free(scratch);
    n = static_cast<size_t>(written) > n ? static_cast<size_t>(written) : 2 * n;
  }
  cli_text_append(t, scratch);
  cli_free(scratch);
}
