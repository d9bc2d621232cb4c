#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "support/byte_stream.h"

namespace {

// The buffer holds a window of the inner stream, [window, window + capacity),
// split into pieces that are read from the inner stream only when a read
// first needs a byte of them. A buffer as large as the file thus costs
// neither a read of the whole file nor its memory up front: a file that is
// refused after its first bytes has cost one piece, and the pages of the
// pieces never read are never touched.
struct buffered_stream {
  byte_stream base;
  uint64_t capacity;
  uint64_t piece;      // bytes per piece; capacity is a multiple unless the caller sized the buffer
  int64_t window;      // inner position of the buffer's first byte
  int64_t position;    // inner position of the next read
  int64_t end;         // inner position where the data ends, or -1 while unknown
  uint8_t* buffer;
  byte_stream* inner;
  uint8_t owns_inner;  // bit 0
  uint64_t mapped;     // bytes of an own mapping holding the buffer, or 0
  uint64_t* filled;    // one bit per piece of the window
  uint64_t filled_words;
  // Own mappings larger than kHeldPieces pieces give back the piece read
  // longest ago before they read another: held[] lists the pieces held, in
  // the order they were read, from next_held on (a ring).
  uint64_t* held;      // null: every piece read stays
  uint64_t held_count;
  uint64_t next_held;
};

// Buffers from this size on get a mapping of their own with large pages: a
// buffer of the whole file would otherwise cost one page fault per 4 KiB
// when first filled. The file itself is read into it, never mapped: a file
// cut by another process while it is converted must end the read, not raise
// a bus error.
constexpr uint64_t kMappedBufferSize = uint64_t{4} << 20;
// What one fill reads: large enough that a file read in order costs few
// calls, small enough that a refused file costs little.
constexpr uint64_t kPieceSize = uint64_t{1} << 20;
// The most pieces a buffer holds at once: a buffer of the whole file (the
// default) spans the file, but a file read through it from end to end must
// not become memory as large as the file.
constexpr uint64_t kHeldPieces = 32;

// `held`: the buffer gives pieces back. It then takes small pages only: a
// large page spans more than a piece, so a piece given back would leave the
// rest of its large page in memory, and reads that skip about the file
// (records here, their signal data there) would keep a large page for
// every piece they touched.
uint8_t* map_buffer(uint64_t size, bool held) {
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) return nullptr;
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  madvise(bytes, size, held ? MADV_NOHUGEPAGE : MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(bytes);
}

buffered_stream* as_buffered(byte_stream* s) { return reinterpret_cast<buffered_stream*>(s); }

bool piece_filled(const buffered_stream* bs, uint64_t index) {
  return (bs->filled[index / 64] >> (index % 64) & 1) != 0;
}

// The window holds the position and the piece that holds it was read.
bool holds(const buffered_stream* bs, int64_t position) {
  if (position < bs->window) return false;
  const uint64_t offset = static_cast<uint64_t>(position - bs->window);
  return offset < bs->capacity && piece_filled(bs, offset / bs->piece);
}

// Makes room for the piece about to be read: at the limit, the piece read
// longest ago is given back to the system (its pages read as zeros until
// it is read again, which its cleared bit makes happen).
void hold_piece(buffered_stream* bs, uint64_t index) {
  if (bs->held_count == kHeldPieces) {
    const uint64_t oldest = bs->held[bs->next_held];
    bs->filled[oldest / 64] &= ~(uint64_t{1} << (oldest % 64));
    const uint64_t offset = oldest * bs->piece;
    const uint64_t length = bs->capacity - offset < bs->piece ? bs->capacity - offset : bs->piece;
    madvise(bs->buffer + offset, length, MADV_DONTNEED);
  } else {
    ++bs->held_count;
  }
  bs->held[bs->next_held] = index;
  bs->next_held = (bs->next_held + 1) % kHeldPieces;
}

enum fill_result { FILL_OK, FILL_SEEK_FAILED, FILL_READ_FAILED };

// Reads the piece that holds the position, moving the window there when it
// lies outside. When the inner stream fails, the window holds only what it
// held before (or nothing after a move), never bytes from the wrong place.
fill_result fill_piece(buffered_stream* bs, int64_t position) {
  int64_t window = bs->window;
  if (position < window || static_cast<uint64_t>(position - window) >= bs->capacity)
    window = position - static_cast<int64_t>(static_cast<uint64_t>(position) % bs->piece);
  const uint64_t index = static_cast<uint64_t>(position - window) / bs->piece;
  const uint64_t offset = index * bs->piece;
  const int64_t start = window + static_cast<int64_t>(offset);
  uint64_t length = bs->capacity - offset < bs->piece ? bs->capacity - offset : bs->piece;
  // A known end spares the read that would only find it.
  if (bs->end >= 0) {
    const uint64_t left = bs->end > start ? static_cast<uint64_t>(bs->end - start) : 0;
    if (left < length) length = left;
  }
  if (stream_seek(bs->inner, start, STREAM_SEEK_SET) != start) return FILL_SEEK_FAILED;
  if (window != bs->window) {
    memset(bs->filled, 0, bs->filled_words * sizeof *bs->filled);
    bs->window = window;
    if (bs->held != nullptr) {
      madvise(bs->buffer, bs->capacity, MADV_DONTNEED);
      bs->held_count = 0;
      bs->next_held = 0;
    }
  }
  if (bs->held != nullptr) hold_piece(bs, index);
  uint64_t got = 0;
  while (got < length) {
    const int64_t n = stream_read(bs->inner, bs->buffer + offset + got, static_cast<int64_t>(length - got));
    if (n < 0) return FILL_READ_FAILED;
    if (n == 0) {
      bs->end = start + static_cast<int64_t>(got);
      break;
    }
    got += static_cast<uint64_t>(n);
  }
  bs->filled[index / 64] |= uint64_t{1} << (index % 64);
  return FILL_OK;
}

int64_t buffered_read(byte_stream* s, void* out, int64_t count) {
  buffered_stream* bs = as_buffered(s);
  if (count <= 0) return 0;
  uint8_t* dest = static_cast<uint8_t*>(out);
  const uint64_t wanted = static_cast<uint64_t>(count);
  uint64_t copied = 0;
  while (copied < wanted) {
    if (bs->end >= 0 && bs->position >= bs->end) break;
    // An inner failure is no end of data: hand on what was copied, and the
    // failure on the next read, with the position where it stood.
    if (!holds(bs, bs->position) && fill_piece(bs, bs->position) != FILL_OK) return copied ? static_cast<int64_t>(copied) : -1;
    const uint64_t offset = static_cast<uint64_t>(bs->position - bs->window);
    uint64_t available = bs->piece - offset % bs->piece;
    if (available > bs->capacity - offset) available = bs->capacity - offset;
    if (bs->end >= 0 && static_cast<uint64_t>(bs->end - bs->position) < available)
      available = static_cast<uint64_t>(bs->end - bs->position);
    const uint64_t take = wanted - copied < available ? wanted - copied : available;
    memcpy(dest + copied, bs->buffer + offset, take);
    bs->position += static_cast<int64_t>(take);
    copied += take;
  }
  return static_cast<int64_t>(copied);
}

int64_t buffered_tell(byte_stream* s) { return as_buffered(s)->position; }

int64_t buffered_seek(byte_stream* s, int64_t offset, int whence) {
  buffered_stream* bs = as_buffered(s);
  int64_t target;
  switch (whence) {
    case STREAM_SEEK_SET: target = offset; break;
    case STREAM_SEEK_CUR:
      if (__builtin_add_overflow(bs->position, offset, &target)) return -1;
      break;
    case STREAM_SEEK_END:
      // The inner stream is asked once; its end stays known from then on.
      if (bs->end < 0) {
        const int64_t size = stream_seek(bs->inner, 0, STREAM_SEEK_END);
        if (size < 0) return -1;
        bs->end = size;
      }
      if (__builtin_add_overflow(bs->end, offset, &target)) return -1;
      break;
    default: return -1;
  }
  if (target < 0) return -1;
  // Past the known end the inner stream decides whether the position exists.
  if (bs->end >= 0 && target > bs->end) {
    if (stream_seek(bs->inner, target, STREAM_SEEK_SET) != target) return -1;
    bs->position = target;
    return target;
  }
  // A seek is followed by a read there: a piece not yet read is read now,
  // so that a position the inner stream refuses fails the seek. A failing
  // read keeps the old position. Where the buffer holds the byte, or at the
  // known end, the seek costs no call.
  if (!holds(bs, target) && target != bs->end) {
    const fill_result filled = fill_piece(bs, target);
    if (filled == FILL_SEEK_FAILED) return -1;
    if (filled == FILL_READ_FAILED) return bs->position;
  }
  bs->position = target;
  return target;
}

// A stream whose close failed is gone all the same (a descriptor is closed
// whatever close answers): the buffer goes with it, and the failure is
// handed on.
int32_t buffered_close(byte_stream* s) {
  buffered_stream* bs = as_buffered(s);
  int32_t result = 0;
  if ((bs->owns_inner & 1) && bs->inner != nullptr) result = stream_close(bs->inner);
  if (bs->mapped != 0) munmap(bs->buffer, bs->mapped);
  free(bs);
  return result;
}

const byte_stream_ops buffered_ops = {buffered_read, nullptr, buffered_tell, buffered_seek,
                                      buffered_close};

}  // namespace

byte_stream* buffered_stream_new_with_buffer(byte_stream* inner, bool owns_inner, void* buffer,
                                             int64_t buffer_size) {
  if (inner == nullptr || buffer_size <= 0) return nullptr;
  uint64_t capacity = static_cast<uint64_t>(buffer_size);
  const uint64_t limit = SIZE_MAX / 2;
  if (capacity > limit) return nullptr;
  uint64_t piece = capacity < kPieceSize ? capacity : kPieceSize;
  uint8_t* mapped = nullptr;
  if (buffer == nullptr) {
    // Whole pieces, so that a window moved on in order starts where the
    // last one ended.
    capacity = capacity > kPieceSize ? (capacity + kPieceSize - 1) & ~(kPieceSize - 1) : (capacity + 7) & ~uint64_t{7};
    if (capacity < kPieceSize) piece = capacity;
    if (capacity >= kMappedBufferSize) {
      mapped = map_buffer(capacity, (capacity + piece - 1) / piece > kHeldPieces);
      if (mapped == nullptr) return nullptr;
    }
  }
  const uint64_t pieces = (capacity + piece - 1) / piece;
  const uint64_t words = (pieces + 63) / 64;
  const uint64_t held = mapped != nullptr && pieces > kHeldPieces ? kHeldPieces : 0;
  size_t record_size = sizeof(buffered_stream) + (words + held) * sizeof(uint64_t);
  const bool inline_buffer = buffer == nullptr && mapped == nullptr;
  if (inline_buffer) record_size += capacity;
  buffered_stream* bs = static_cast<buffered_stream*>(calloc(1, record_size));
  if (bs == nullptr) {
    if (mapped != nullptr) munmap(mapped, capacity);
    return nullptr;
  }
  bs->base.ops = &buffered_ops;
  bs->capacity = capacity;
  bs->piece = piece;
  bs->end = -1;
  bs->mapped = mapped != nullptr ? capacity : 0;
  bs->filled = reinterpret_cast<uint64_t*>(bs + 1);
  bs->filled_words = words;
  bs->held = held != 0 ? bs->filled + words : nullptr;
  uint8_t* after_bits = reinterpret_cast<uint8_t*>(bs->filled + words + held);
  bs->buffer = buffer ? static_cast<uint8_t*>(buffer) : mapped != nullptr ? mapped : after_bits;
  bs->inner = inner;
  bs->owns_inner = owns_inner ? 1 : 0;
  return &bs->base;
}

void buffered_stream_give_back(byte_stream* stream) {
  if (stream == nullptr || stream->ops != &buffered_ops) return;
  buffered_stream* bs = as_buffered(stream);
  if (bs->mapped == 0) return;
  madvise(bs->buffer, bs->mapped, MADV_DONTNEED);
  memset(bs->filled, 0, bs->filled_words * sizeof *bs->filled);
  bs->held_count = 0;
  bs->next_held = 0;
}

byte_stream* buffered_stream_new(byte_stream* inner, bool owns_inner, int64_t buffer_size) {
  return buffered_stream_new_with_buffer(inner, owns_inner, nullptr, buffer_size);
}
