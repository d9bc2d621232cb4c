/*
 * An in-memory byte stream behind the byte_stream ops table: writes grow a realloc'd buffer by
 * doubling, reads return bytes up to the highest position ever written, and seeks move a cursor
 * that may rest past that size. memory_stream_new zero-allocates the record, so capacity, size and
 * position start at 0 and the buffer at null; memory_close frees both buffer and record.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/byte_stream.h"
#include "support/system_pages.h"

namespace {

// base must stay the first field: as_memory turns the byte_stream pointer handed out by
// memory_stream_new back into the whole record.
struct memory_stream {
  byte_stream base;
  uint64_t capacity;
  uint64_t size;  // highest position ever written
  uint64_t position;
  uint8_t* buffer;
};

memory_stream* as_memory(byte_stream* s) { return reinterpret_cast<memory_stream*>(s); }

bool grow_to(memory_stream* ms, uint64_t capacity) {
  if (capacity > static_cast<uint64_t>(SIZE_MAX)) return false;
  // On failure realloc keeps the old block, so buffer and capacity stay as they were.
  uint8_t* grown = static_cast<uint8_t*>(realloc(ms->buffer, capacity));
  if (grown == nullptr) return false;
  ms->buffer = grown;
  ms->capacity = capacity;
  // A large payload is written once: large pages spare a fault per page.
  system_pages_advise(grown, capacity, SYSTEM_PAGES_LARGE);
  return true;
}

int64_t memory_write(byte_stream* s, const void* bytes, int64_t count) {
  memory_stream* ms = as_memory(s);
  if (count < 0) return -1;
  if (count == 0) return 0;
  uint64_t need = static_cast<uint64_t>(count);
  // Capacity doubles from 2 until the bytes fit after the position: with capacity 0, position 0
  // and need 5, it goes 2, 4, 8 and settles at 8.
  if (ms->capacity - ms->position < need) {
    uint64_t capacity = ms->capacity ? ms->capacity : 2;
    while (capacity - ms->position < need) {
      // Refuses before doubling could overflow uint64_t.
      if (capacity > UINT64_MAX / 4) return -1;
      capacity *= 2;
    }
    if (!grow_to(ms, capacity)) return -1;
  }
  // A seek may have left the position past the size: the gap reads as zeros.
  if (ms->position > ms->size) memset(ms->buffer + ms->size, 0, ms->position - ms->size);
  memcpy(ms->buffer + ms->position, bytes, need);
  ms->position += need;
  if (ms->position > ms->size) ms->size = ms->position;
  return count;
}

int64_t memory_read(byte_stream* s, void* buffer, int64_t count) {
  memory_stream* ms = as_memory(s);
  // A read at or past the size returns 0 instead of failing.
  if (count <= 0 || ms->position >= ms->size) return 0;
  uint64_t left = ms->size - ms->position;
  uint64_t take = static_cast<uint64_t>(count) < left ? static_cast<uint64_t>(count) : left;
  memcpy(buffer, ms->buffer + ms->position, take);
  ms->position += take;
  return static_cast<int64_t>(take);
}

int64_t memory_tell(byte_stream* s) { return static_cast<int64_t>(as_memory(s)->position); }

int64_t memory_seek(byte_stream* s, int64_t offset, int whence) {
  memory_stream* ms = as_memory(s);
  uint64_t target;
  switch (whence) {
    case STREAM_SEEK_SET: target = static_cast<uint64_t>(offset); break;
    case STREAM_SEEK_CUR: target = ms->position + static_cast<uint64_t>(offset); break;
    case STREAM_SEEK_END: target = ms->size + static_cast<uint64_t>(offset); break;
    default: return -1;
  }
  // Only SEEK_END with a positive offset extends the stream; the position is moved to the size
  // first so the zeros are appended.
  if (whence == STREAM_SEEK_END && offset > 0) {
    // Seeking past the end grows the stream with zero bytes.
    static const uint8_t zeros[512] = {};
    uint64_t kept_position = ms->position;
    ms->position = ms->size;
    while (ms->size < target) {
      uint64_t piece = target - ms->size < sizeof zeros ? target - ms->size : sizeof zeros;
      if (memory_write(s, zeros, static_cast<int64_t>(piece)) < 0) {
        ms->position = kept_position;
        return -1;
      }
    }
  }
  // Other targets may pass the size but not the capacity; a later write zero-fills the gap.
  if (target > ms->capacity) return -1;
  ms->position = target;
  return static_cast<int64_t>(target);
}

int32_t memory_close(byte_stream* s) {
  memory_stream* ms = as_memory(s);
  free(ms->buffer);
  free(ms);
  return 0;
}

const byte_stream_ops memory_ops = {memory_read, memory_write, memory_tell, memory_seek, memory_close, nullptr};

}  // namespace

byte_stream* memory_stream_new() {
  memory_stream* ms = static_cast<memory_stream*>(calloc(1, sizeof(memory_stream)));
  if (ms == nullptr) return nullptr;
  ms->base.ops = &memory_ops;
  return &ms->base;
}
