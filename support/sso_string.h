// sso_string: the 24-byte byte string of the procedural code.
//
// Short form (top bit of byte 23 clear): bytes 0..22 hold the text and its
// NUL, byte 23 the length (0..22). Long form: {data, size, ~capacity}; the
// heap block holds capacity + 1 bytes, and the complemented capacity sets the
// top bit of byte 23. Twenty-four zero bytes are the empty string. A string
// may be moved by copying its bytes; sso_string_drop frees a long form.
//
// Lengths and positions are signed 64-bit byte counts. Operations that may
// allocate and answer a data pointer answer null when memory runs out, with
// the string left as it was.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct sso_string_heap {
  char* data;
  int64_t size;
  int64_t inverted_capacity;
};

struct sso_string {
  union {
    sso_string_heap heap;
    char bytes[24];
  };
};

// The form is told by the top bit of the last byte, which is the top bit of
// the complemented capacity only on a little-endian machine with 64-bit
// pointers.
static_assert(sizeof(sso_string) == 24, "sso_string is three 64-bit words");
static_assert(sizeof(void*) == 8, "sso_string needs 64-bit pointers");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "sso_string keeps its form flag in the top byte of the capacity word");

constexpr int64_t SSO_STRING_INLINE_CAPACITY = 22;

enum utf8_case_mode {
  UTF8_CASE_FOLD = 0,
  UTF8_CASE_LOWER = 1,
  UTF8_CASE_UPPER = 2,
};

inline bool sso_string_is_long(const sso_string* s) {
  return (static_cast<unsigned char>(s->bytes[23]) & 0x80) != 0;
}
inline char* sso_string_data(sso_string* s) { return sso_string_is_long(s) ? s->heap.data : s->bytes; }
inline const char* sso_string_data(const sso_string* s) {
  return sso_string_is_long(s) ? s->heap.data : s->bytes;
}
inline int64_t sso_string_size(const sso_string* s) {
  return sso_string_is_long(s) ? s->heap.size : static_cast<int64_t>(s->bytes[23]);
}
inline int64_t sso_string_capacity(const sso_string* s) {
  return sso_string_is_long(s) ? ~s->heap.inverted_capacity : SSO_STRING_INLINE_CAPACITY;
}
inline sso_string sso_string_init() { return sso_string{}; }
// Frees a long form's block and leaves the empty string.
void sso_string_drop(sso_string* s);

// Makes *out a string of size bytes for the caller to fill (the NUL already
// placed after them): a long form of exactly capacity when that exceeds 22,
// else the short form. A capacity below size counts as size. Answers the data
// pointer, or null (out empty) when memory runs out.
char* sso_string_with_size(sso_string* out, int64_t size, int64_t capacity);

char* sso_string_reserve(sso_string* s, int64_t capacity);
void sso_string_shrink(sso_string* s);

// First position of the needle; 0 for an empty one; INT64_MAX when absent.
int64_t sso_string_find(const sso_string* s, const char* needle, int64_t needle_length);
// strstr from start, counted from the text's beginning; INT64_MAX when absent
// or when start lies beyond the size.
int64_t sso_string_find_at(const sso_string* s, int64_t start, const char* needle);

// The bytes may lie inside the string itself.
char* sso_string_assign_n(sso_string* s, const char* bytes, int64_t length);
char* sso_string_append_n(sso_string* s, const char* bytes, int64_t length);
// Sets the size, filling what grows with `fill`; the data pointer, or null
// when memory runs out or the length is negative.
char* sso_string_resize_general(sso_string* s, int64_t length, char fill);
// A short string that stays short (a bus frame's payload, once a message)
// is resized without a call.
inline char* sso_string_resize(sso_string* s, int64_t length, char fill) {
  if (length < 0 || length > SSO_STRING_INLINE_CAPACITY || sso_string_is_long(s))
    return sso_string_resize_general(s, length, fill);
  const int64_t size = s->bytes[23];
  for (int64_t i = size; i < length; ++i) s->bytes[i] = fill;
  s->bytes[length] = '\0';
  s->bytes[23] = static_cast<char>(length);
  return s->bytes;
}
// Moves the bytes from `from` to the end so that they start at `to`; the
// size changes by to - from. Bytes in a gap it opens are left for the caller.
// Answers null for positions outside 0..size.
char* sso_string_move_tail(sso_string* s, int64_t from, int64_t to);
void sso_string_erase(sso_string* s, int64_t position, int64_t count);
void sso_string_erase_codepoints(sso_string* s, int64_t position, int64_t count);

// Replaces the content with the characters up to the delimiter (consumed,
// not stored) or the end of the file; false, string unchanged, at the end of
// the file or when memory runs out.
bool sso_string_getdelim(sso_string* s, int delimiter, FILE* file);

// A copy of the text with the first count occurrences of the pattern (0: all)
// replaced, left to right without overlap. Empty when memory runs out.
sso_string sso_string_replace_all(const char* text, int64_t length, const char* pattern,
                                  int64_t pattern_length, const char* replacement,
                                  int64_t replacement_length, int32_t count);

// Formats with the system library at position (0..size) and makes the size
// position + length. Answers the formatted length, or -1 on failure.
int64_t sso_string_vformat_at(sso_string* s, int64_t position, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
int64_t sso_string_printf(sso_string* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int64_t sso_string_append_printf(sso_string* s, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
sso_string sso_string_from_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends text formatted by stb_sprintf.
void sso_string_append_vformat(sso_string* s, const char* format, va_list args);
void sso_string_append_format(sso_string* s, const char* format, ...);

enum { SSO_STRING_HEX_UPPER = 1 };
// Two hexadecimal digits per byte, the separator (when not 0) between bytes.
void sso_string_append_hex(sso_string* s, const void* bytes, int64_t count, char separator, int flags);
// Appends the strftime text; a format that yields no text appends nothing.
void sso_string_append_time(sso_string* s, const char* format, const struct tm* time);

// The text with every code point mapped by the mode. Bytes that are not
// well-formed UTF-8 are copied through unchanged. Empty when memory runs out.
sso_string sso_string_convert_case(const char* bytes, int64_t length, utf8_case_mode mode);

// The hash of the hash tables (1 for the empty text).
uint64_t string_hash(const char* bytes, int64_t length);
