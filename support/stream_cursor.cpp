/*
 * Reads and writes fields at offsets counted from the stream position captured when the cursor is
 * made. Every transfer goes through stream_cursor_read_bytes or stream_cursor_write_bytes, which
 * seek to base + position, move the bytes and advance position only after the full count moved, so
 * a failed call leaves the cursor where it was. Skipping changes position alone and never touches
 * the stream; the next transfer's seek decides whether the offset is reachable. The typed readers
 * and writers copy a value's bytes in machine order through two templates, and one reader
 * assembles a big-endian number.
 */
#include "support/stream_cursor.h"


namespace {

// Adds base and position with an overflow check, then treats any seek answer other than the wanted
// offset as failure, so a stream that stops short or lands elsewhere never supplies the bytes.
bool seek_to_cursor(stream_cursor* c) {
  int64_t at;
  if (__builtin_add_overflow(c->base, c->position, &at)) return false;
  return stream_seek(c->stream, at, STREAM_SEEK_SET) == at;
}

// sizeof(T) fixes the byte count and the raw bytes land in *out, so only types for which every
// byte pattern is a valid value are read this way; bool goes through a uint8_t instead.
template <typename T>
bool read_value(stream_cursor* c, T* out) {
  return stream_cursor_read_bytes(c, out, sizeof(T));
}

template <typename T>
bool write_value(stream_cursor* c, T value) {
  return stream_cursor_write_bytes(c, &value, sizeof(T));
}

}  // namespace

stream_cursor stream_cursor_init(byte_stream* stream) {
  // A null stream gives base 0; the cursor is still made, and every later transfer answers false
  // at its stream check.
  stream_cursor c{stream, stream ? stream_tell(stream) : 0, 0};
  return c;
}

// A negative count moves back: position 10 skipped by -4 becomes 6. Position may end up negative
// or past the stream's end, since nothing is checked until the next seek.
bool stream_cursor_skip(stream_cursor* cursor, int64_t count) {
  if (cursor == nullptr) return false;
  int64_t moved;
  if (__builtin_add_overflow(cursor->position, count, &moved)) return false;
  cursor->position = moved;
  return true;
}

bool stream_cursor_read_bytes(stream_cursor* cursor, void* buffer, int64_t count) {
  // A seek that misses would read other bytes and call them the field.
  if (cursor == nullptr || cursor->stream == nullptr || count < 0 || !seek_to_cursor(cursor)) {
    return false;
  }
  // A short read may already have moved the stream's own position, but position stays put and the
  // next transfer seeks again, so nothing is lost.
  if (stream_read(cursor->stream, buffer, count) != count) return false;
  cursor->position += count;
  return true;
}

bool stream_cursor_write_bytes(stream_cursor* cursor, const void* bytes, int64_t count) {
  if (cursor == nullptr || cursor->stream == nullptr || count < 0 || !seek_to_cursor(cursor)) {
    return false;
  }
  if (stream_write(cursor->stream, bytes, count) != count) return false;
  cursor->position += count;
  return true;
}

bool stream_cursor_read_string(stream_cursor* cursor, sso_string* string, int64_t count) {
  if (cursor == nullptr || cursor->stream == nullptr || string == nullptr || count < 0) return false;
  // A negative size is taken as unknown and skips the check. Otherwise, with size 100, base 20 and
  // position 70, ten bytes remain, so a count of 11 is refused before the string grows.
  int64_t size = stream_size(cursor->stream);
  if (size >= 0 && count > size - (cursor->base + cursor->position)) return false;
  int64_t old_size = sso_string_size(string);
  // Guards old_size + count against overflowing int64_t before the resize.
  if (count > INT64_MAX - old_size) return false;
  // The new tail is filled with NULs first, then overwritten by the read.
  char* data = sso_string_resize(string, old_size + count, '\0');
  if (data == nullptr) return false;
  if (!stream_cursor_read_bytes(cursor, data + old_size, count)) {
    sso_string_resize(string, old_size, '\0');
    return false;
  }
  return true;
}

bool stream_cursor_write_string(stream_cursor* cursor, const sso_string* string) {
  // The string is checked here because stream_cursor_write_bytes checks only the cursor and
  // stream.
  if (string == nullptr) return false;
  return stream_cursor_write_bytes(cursor, sso_string_data(string), sso_string_size(string));
}

bool stream_cursor_read_1(stream_cursor* c, void* out) { return stream_cursor_read_bytes(c, out, 1); }
bool stream_cursor_read_2(stream_cursor* c, void* out) { return stream_cursor_read_bytes(c, out, 2); }
bool stream_cursor_read_4(stream_cursor* c, void* out) { return stream_cursor_read_bytes(c, out, 4); }
bool stream_cursor_read_8(stream_cursor* c, void* out) { return stream_cursor_read_bytes(c, out, 8); }
bool stream_cursor_write_1(stream_cursor* c, const void* b) { return stream_cursor_write_bytes(c, b, 1); }
bool stream_cursor_write_2(stream_cursor* c, const void* b) { return stream_cursor_write_bytes(c, b, 2); }
bool stream_cursor_write_4(stream_cursor* c, const void* b) { return stream_cursor_write_bytes(c, b, 4); }
bool stream_cursor_write_8(stream_cursor* c, const void* b) { return stream_cursor_write_bytes(c, b, 8); }

bool stream_cursor_read_u8(stream_cursor* c, uint8_t* out) { return read_value(c, out); }
bool stream_cursor_read_u16(stream_cursor* c, uint16_t* out) { return read_value(c, out); }
bool stream_cursor_read_u32(stream_cursor* c, uint32_t* out) { return read_value(c, out); }
bool stream_cursor_read_u64(stream_cursor* c, uint64_t* out) { return read_value(c, out); }
bool stream_cursor_read_i8(stream_cursor* c, int8_t* out) { return read_value(c, out); }
bool stream_cursor_read_i16(stream_cursor* c, int16_t* out) { return read_value(c, out); }
bool stream_cursor_read_i32(stream_cursor* c, int32_t* out) { return read_value(c, out); }
bool stream_cursor_read_i64(stream_cursor* c, int64_t* out) { return read_value(c, out); }
bool stream_cursor_read_f32(stream_cursor* c, float* out) { return read_value(c, out); }
bool stream_cursor_read_f64(stream_cursor* c, double* out) { return read_value(c, out); }
bool stream_cursor_read_bool(stream_cursor* c, bool* out) {
  uint8_t byte;
  if (!read_value(c, &byte)) return false;
  *out = byte != 0;  // any non-zero byte is true; a raw copy could form an invalid bool
  return true;
}
bool stream_cursor_write_u8(stream_cursor* c, uint8_t v) { return write_value(c, v); }
bool stream_cursor_write_u16(stream_cursor* c, uint16_t v) { return write_value(c, v); }
bool stream_cursor_write_u32(stream_cursor* c, uint32_t v) { return write_value(c, v); }
bool stream_cursor_write_u64(stream_cursor* c, uint64_t v) { return write_value(c, v); }
bool stream_cursor_write_i8(stream_cursor* c, int8_t v) { return write_value(c, v); }
bool stream_cursor_write_i16(stream_cursor* c, int16_t v) { return write_value(c, v); }
bool stream_cursor_write_i32(stream_cursor* c, int32_t v) { return write_value(c, v); }
bool stream_cursor_write_i64(stream_cursor* c, int64_t v) { return write_value(c, v); }
bool stream_cursor_write_f32(stream_cursor* c, float v) { return write_value(c, v); }
bool stream_cursor_write_f64(stream_cursor* c, double v) { return write_value(c, v); }
// Writes the single byte 0 or 1, matching what stream_cursor_read_bool accepts.
bool stream_cursor_write_bool(stream_cursor* c, bool v) { return write_value(c, uint8_t{v}); }

// Bytes 00 00 01 02 give 258. *out is written only after all four bytes were read.
bool stream_cursor_read_u32_be(stream_cursor* c, uint32_t* out) {
  uint8_t b[4];
  if (c == nullptr || !stream_cursor_read_bytes(c, b, 4)) return false;
  *out = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  return true;
}
