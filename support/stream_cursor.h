// stream_cursor: reads and writes fields at positions relative to where the
// cursor was made. Every transfer seeks to base + position first and moves the
// position only when the whole count was transferred; all operations answer
// false for a null cursor.
#pragma once

#include <cstdint>

#include "support/byte_stream.h"
#include "support/sso_string.h"

struct stream_cursor {
  byte_stream* stream;
  int64_t base;      // stream position when the cursor was made
  int64_t position;  // relative to base
};

stream_cursor stream_cursor_init(byte_stream* stream);
bool stream_cursor_skip(stream_cursor* cursor, int64_t count);

bool stream_cursor_read_bytes(stream_cursor* cursor, void* buffer, int64_t count);
bool stream_cursor_write_bytes(stream_cursor* cursor, const void* bytes, int64_t count);
// Appends count bytes read from the stream to the string. A count beyond what
// the stream holds is refused before the string grows; after a short read the
// string keeps its old text.
bool stream_cursor_read_string(stream_cursor* cursor, sso_string* string, int64_t count);
// Writes the string's bytes without the NUL.
bool stream_cursor_write_string(stream_cursor* cursor, const sso_string* string);

// Fixed widths, in the machine's byte order.
bool stream_cursor_read_1(stream_cursor* cursor, void* out);
bool stream_cursor_read_2(stream_cursor* cursor, void* out);
bool stream_cursor_read_4(stream_cursor* cursor, void* out);
bool stream_cursor_read_8(stream_cursor* cursor, void* out);
bool stream_cursor_write_1(stream_cursor* cursor, const void* bytes);
bool stream_cursor_write_2(stream_cursor* cursor, const void* bytes);
bool stream_cursor_write_4(stream_cursor* cursor, const void* bytes);
bool stream_cursor_write_8(stream_cursor* cursor, const void* bytes);

// One reader and one writer per scalar type.
bool stream_cursor_read_u8(stream_cursor* cursor, uint8_t* out);
bool stream_cursor_read_u16(stream_cursor* cursor, uint16_t* out);
bool stream_cursor_read_u32(stream_cursor* cursor, uint32_t* out);
bool stream_cursor_read_u64(stream_cursor* cursor, uint64_t* out);
bool stream_cursor_read_i8(stream_cursor* cursor, int8_t* out);
bool stream_cursor_read_i16(stream_cursor* cursor, int16_t* out);
bool stream_cursor_read_i32(stream_cursor* cursor, int32_t* out);
bool stream_cursor_read_i64(stream_cursor* cursor, int64_t* out);
bool stream_cursor_read_f32(stream_cursor* cursor, float* out);
bool stream_cursor_read_f64(stream_cursor* cursor, double* out);
bool stream_cursor_read_bool(stream_cursor* cursor, bool* out);
bool stream_cursor_write_u8(stream_cursor* cursor, uint8_t value);
bool stream_cursor_write_u16(stream_cursor* cursor, uint16_t value);
bool stream_cursor_write_u32(stream_cursor* cursor, uint32_t value);
bool stream_cursor_write_u64(stream_cursor* cursor, uint64_t value);
bool stream_cursor_write_i8(stream_cursor* cursor, int8_t value);
bool stream_cursor_write_i16(stream_cursor* cursor, int16_t value);
bool stream_cursor_write_i32(stream_cursor* cursor, int32_t value);
bool stream_cursor_write_i64(stream_cursor* cursor, int64_t value);
bool stream_cursor_write_f32(stream_cursor* cursor, float value);
bool stream_cursor_write_f64(stream_cursor* cursor, double value);
bool stream_cursor_write_bool(stream_cursor* cursor, bool value);

// Four bytes stored as a big-endian number.
bool stream_cursor_read_u32_be(stream_cursor* cursor, uint32_t* out);
