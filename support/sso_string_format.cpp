// Formatted, hexadecimal and time text appended to an sso_string.
#include <stb_sprintf.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "support/sso_string.h"
#include "support/sso_string_internal.h"

namespace {

// The formatters take the buffer size as an int.
int room_for(int64_t bytes) { return bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes); }

}  // namespace

int64_t sso_string_vformat_at(sso_string* s, int64_t position, const char* format, va_list args) {
  if (position < 0 || position > sso_string_size(s)) return -1;
  va_list measure;
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) return -1;
  char* data = sso_string_grow_to(s, position + length);
  if (!data) return -1;
  vsnprintf(data + position, static_cast<size_t>(length) + 1, format, args);
  sso_string_set_size(s, position + length);
  return length;
}

int64_t sso_string_printf(sso_string* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int64_t length = sso_string_vformat_at(s, 0, format, args);
  va_end(args);
  return length;
}

int64_t sso_string_append_printf(sso_string* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int64_t length = sso_string_vformat_at(s, sso_string_size(s), format, args);
  va_end(args);
  return length;
}

sso_string sso_string_from_printf(const char* format, ...) {
  sso_string out{};
  va_list args;
  va_start(args, format);
  if (sso_string_vformat_at(&out, 0, format, args) < 0) sso_string_drop(&out);
  va_end(args);
  return out;
}

void sso_string_append_vformat(sso_string* s, const char* format, va_list args) {
  const int64_t size = sso_string_size(s);
  int64_t capacity = sso_string_capacity(s);
  // stb's buffer size counts the terminator, and the block has room for one
  // after the capacity; a size of 0 would make it write its NUL one byte
  // before the buffer, over the last character of a full string.
  int room = room_for(capacity - size + 1);
  va_list first;
  va_copy(first, args);
  int length = stbsp_vsnprintf(sso_string_data(s) + size, room, format, first);
  va_end(first);
  if (length >= room) {
    char* data = sso_string_grow_to(s, capacity + length);
    if (!data) {
      sso_string_set_size(s, size);  // drop the cut-off attempt
      return;
    }
    capacity = sso_string_capacity(s);
    room = room_for(capacity - size + 1);
    length = stbsp_vsnprintf(data + size, room, format, args);
    if (length >= room) length = room - 1;
  }
  sso_string_set_size(s, length >= 1 ? size + length : size);
}

void sso_string_append_format(sso_string* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  sso_string_append_vformat(s, format, args);
  va_end(args);
}

void sso_string_append_hex(sso_string* s, const void* bytes, int64_t count, char separator, int flags) {
  if (count <= 0) return;
  const int64_t per_byte = separator ? 3 : 2;
  if (count > INT64_MAX / 8) return;
  const int64_t size = sso_string_size(s);
  const int64_t need = per_byte * count + 1;
  if (sso_string_capacity(s) - size < need && !sso_string_grow_to(s, size + need)) return;
  const char* digits = (flags & SSO_STRING_HEX_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  char* out = sso_string_data(s) + size;
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0 && separator) *out++ = separator;
    *out++ = digits[in[i] >> 4];
    *out++ = digits[in[i] & 0x0F];
  }
  sso_string_set_size(s, out - sso_string_data(s));
}

void sso_string_append_time(sso_string* s, const char* format, const struct tm* time) {
  if (!format[0]) return;
  const int64_t size = sso_string_size(s);
  // strftime answers 0 both when the text does not fit and when the format
  // yields no text; past this room the latter is taken as the reason.
  const int64_t limit = 4096 + 64 * static_cast<int64_t>(strlen(format));
  for (;;) {
    const int64_t capacity = sso_string_capacity(s);
    const size_t n = strftime(sso_string_data(s) + size, static_cast<size_t>(capacity - size + 1), format, time);
    if (n > 0) {
      sso_string_set_size(s, size + static_cast<int64_t>(n));
      return;
    }
    if (capacity - size > limit) break;
    const int64_t grown = !sso_string_is_long(s) ? 44 : capacity == 0 ? 16 : capacity * 2;
    if (!sso_string_grow_to(s, grown > size + 1 ? grown : size + 16)) break;
  }
  sso_string_set_size(s, size);  // a failed strftime leaves the buffer undefined
}
