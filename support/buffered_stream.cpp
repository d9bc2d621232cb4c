#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "support/byte_stream.h"

namespace {

struct buffered_stream {
  byte_stream base;
  uint64_t capacity;
  uint64_t filled;     // bytes valid in the buffer
  uint64_t position;   // in the buffer
  int64_t buffer_base; // inner position of the buffer's first byte
  uint8_t* buffer;
  byte_stream* inner;
  uint8_t owns_inner;  // bit 0
  uint64_t mapped;     // bytes of an own mapping holding the buffer, or 0
};

// Buffers from this size on get a mapping of their own with large pages: a
// buffer of the whole file would otherwise cost one page fault per 4 KiB
// when first filled. The file itself is read into it, never mapped: a file
// cut by another process while it is converted must end the read, not raise
// a bus error.
constexpr uint64_t kMappedBufferSize = uint64_t{4} << 20;

uint8_t* map_buffer(uint64_t size) {
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(bytes, size, MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(bytes);
}

buffered_stream* as_buffered(byte_stream* s) { return reinterpret_cast<buffered_stream*>(s); }

int64_t buffered_read(byte_stream* s, void* out, int64_t count) {
  buffered_stream* bs = as_buffered(s);
  if (count <= 0) return 0;
  uint8_t* dest = static_cast<uint8_t*>(out);
  uint64_t wanted = static_cast<uint64_t>(count);
  uint64_t copied = 0;
  while (copied < wanted) {
    if (bs->position >= bs->filled) {
      int64_t next_base = bs->buffer_base + static_cast<int64_t>(bs->filled);
      // A failed seek would refill the buffer from the wrong place: stop with
      // the state as it is, so the position stays true.
      if (stream_seek(bs->inner, next_base, STREAM_SEEK_SET) != next_base) {
        return copied ? static_cast<int64_t>(copied) : -1;
      }
      int64_t got = stream_read(bs->inner, bs->buffer, static_cast<int64_t>(bs->capacity));
      if (got == 0) return static_cast<int64_t>(copied);
      // An inner failure is no end of data: hand on what was copied, and the
      // failure on the next read, as for a failed seek.
      if (got < 0) return copied ? static_cast<int64_t>(copied) : -1;
      bs->buffer_base = next_base;
      bs->filled = static_cast<uint64_t>(got);
      bs->position = 0;
    }
    uint64_t available = bs->filled - bs->position;
    uint64_t take = wanted - copied < available ? wanted - copied : available;
    memcpy(dest + copied, bs->buffer + bs->position, take);
    bs->position += take;
    copied += take;
  }
  return count;
}

int64_t buffered_tell(byte_stream* s) {
  buffered_stream* bs = as_buffered(s);
  return bs->buffer_base + static_cast<int64_t>(bs->position);
}

int64_t buffered_seek(byte_stream* s, int64_t offset, int whence) {
  buffered_stream* bs = as_buffered(s);
  int64_t target;
  switch (whence) {
    case STREAM_SEEK_SET: target = offset; break;
    case STREAM_SEEK_CUR:
      if (__builtin_add_overflow(buffered_tell(s), offset, &target)) return -1;
      break;
    case STREAM_SEEK_END:
      if (stream_seek(bs->inner, offset, STREAM_SEEK_END) < 0) return -1;
      target = stream_tell(bs->inner);
      if (target < 0) return -1;
      break;
    default: return -1;
  }
  uint64_t relative = static_cast<uint64_t>(target) - static_cast<uint64_t>(bs->buffer_base);
  if (relative <= bs->filled) {
    bs->position = relative;
    return target;
  }
  if (stream_seek(bs->inner, target, STREAM_SEEK_SET) != target) return -1;
  int64_t got = stream_read(bs->inner, bs->buffer, static_cast<int64_t>(bs->capacity));
  if (got < 0) return buffered_tell(s);
  bs->filled = static_cast<uint64_t>(got);
  bs->position = 0;
  bs->buffer_base = target;
  return target;
}

int32_t buffered_close(byte_stream* s) {
  buffered_stream* bs = as_buffered(s);
  if ((bs->owns_inner & 1) && bs->inner != nullptr) {
    int32_t result = stream_close(bs->inner);
    if (result != 0) return result;
  }
  if (bs->mapped != 0) munmap(bs->buffer, bs->mapped);
  free(bs);
  return 0;
}

const byte_stream_ops buffered_ops = {buffered_read, nullptr, buffered_tell, buffered_seek,
                                      buffered_close};

}  // namespace

byte_stream* buffered_stream_new_with_buffer(byte_stream* inner, bool owns_inner, void* buffer,
                                             int64_t buffer_size) {
  if (inner == nullptr || buffer_size <= 0) return nullptr;
  uint64_t capacity = static_cast<uint64_t>(buffer_size);
  size_t record_size = sizeof(buffered_stream);
  uint8_t* mapped = nullptr;
  if (buffer == nullptr) {
    if (capacity > SIZE_MAX - record_size - 7) return nullptr;
    capacity = (capacity + 7) & ~uint64_t{7};
    if (capacity >= kMappedBufferSize) mapped = map_buffer(capacity);
    if (mapped == nullptr) record_size += capacity;
  }
  buffered_stream* bs = static_cast<buffered_stream*>(calloc(1, record_size));
  if (bs == nullptr) {
    if (mapped != nullptr) munmap(mapped, capacity);
    return nullptr;
  }
  bs->base.ops = &buffered_ops;
  bs->capacity = capacity;
  bs->mapped = mapped != nullptr ? capacity : 0;
  bs->buffer = buffer ? static_cast<uint8_t*>(buffer) : mapped != nullptr ? mapped : reinterpret_cast<uint8_t*>(bs + 1);
  bs->inner = inner;
  bs->owns_inner = owns_inner ? 1 : 0;
  return &bs->base;
}

byte_stream* buffered_stream_new(byte_stream* inner, bool owns_inner, int64_t buffer_size) {
  return buffered_stream_new_with_buffer(inner, owns_inner, nullptr, buffer_size);
}
