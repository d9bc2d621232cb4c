/*
 * Forwards each stream operation through the stream's ops table, answering STREAM_UNSUPPORTED
 * where the slot is null, and builds every helper from those dispatchers alone. stream_size puts
 * the caller's position back, while the fallback of stream_read_place leaves it past the bytes
 * read.
 */
#include "support/byte_stream.h"

#include <cstdint>

int64_t stream_read(byte_stream* stream, void* buffer, int64_t count) {
  return stream->ops->read ? stream->ops->read(stream, buffer, count) : STREAM_UNSUPPORTED;
}

int64_t stream_write(byte_stream* stream, const void* bytes, int64_t count) {
  return stream->ops->write ? stream->ops->write(stream, bytes, count) : STREAM_UNSUPPORTED;
}

int64_t stream_tell(byte_stream* stream) {
  return stream->ops->tell ? stream->ops->tell(stream) : STREAM_UNSUPPORTED;
}

int64_t stream_seek(byte_stream* stream, int64_t offset, int whence) {
  return stream->ops->seek ? stream->ops->seek(stream, offset, whence) : STREAM_UNSUPPORTED;
}

int32_t stream_close(byte_stream* stream) {
  if (stream == nullptr || stream->ops->close == nullptr) return 0;
  return stream->ops->close(stream);
}

bool stream_tell_into(byte_stream* stream, int64_t* position) {
  if (stream == nullptr || position == nullptr) return false;
  *position = stream_tell(stream);
  return true;
}

bool stream_seek_to(byte_stream* stream, int64_t position) {
  if (stream == nullptr) return false;
  return stream_seek(stream, position, STREAM_SEEK_SET) == position;
}

int64_t stream_size(byte_stream* stream) {
  if (stream == nullptr) return -1;
  // Taken before moving to the end, so the last seek can put the caller's position back.
  int64_t old_position = stream_tell(stream);
  stream_seek(stream, 0, STREAM_SEEK_END);
  int64_t size = stream_tell(stream);
  stream_seek(stream, old_position, STREAM_SEEK_SET);
  return size;
}

int64_t stream_read_place(byte_stream* stream, int64_t position, void* buffer, int64_t count) {
  if (stream == nullptr || position < 0) return -1;
  if (count <= 0) return 0;
  if (stream->ops->read_place != nullptr) {
    const int64_t got = stream->ops->read_place(stream, position, buffer, count);
    // Only -2 falls back to seek and read; any other answer, failure included, is final.
    if (got != STREAM_UNSUPPORTED) return got;
  }
  if (stream_seek(stream, position, STREAM_SEEK_SET) != position) return -1;
  uint8_t* dest = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const int64_t n = stream_read(stream, dest + got, count - got);
    // A failure after some bytes reports those bytes: with count 10, reads of 6 then -1 answer 6.
    if (n < 0) return got > 0 ? got : -1;
    // Zero bytes means the end of the data, so the answer may be below count.
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool stream_copy(byte_stream* source, byte_stream* destination) {
  if (source == nullptr || destination == nullptr) return false;
  uint8_t chunk[4096];
  for (;;) {
    int64_t got = stream_read(source, chunk, sizeof chunk);
    // A read of 0 is the source's end; any chunk the destination takes short fails the copy.
    if (got == 0) return true;
    if (got < 0) return false;
    if (stream_write(destination, chunk, got) != got) return false;
  }
}
