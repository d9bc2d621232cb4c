#include <cstdlib>
#include <cstring>

#include "support/byte_stream.h"
#include "support/kept_pages.h"
#include "support/system_pages.h"

namespace {

// The buffer holds pieces of the inner stream, each in a slot of its own
// and each read from the inner stream only when a read first needs one of
// its bytes. Reads that go back and forth between places of the file (the
// groups of a merge, records and their signal data, a block tree) keep a
// piece at each place, and the piece given up for a new one is the one
// used longest ago, so that each byte is read once whatever the order. A
// buffer as large as the file thus costs neither a read of the whole file
// nor its memory: a file that is refused after its first bytes has cost one
// piece.
//
// A reader that will come back to what it reads first (a log's block tree,
// read in several passes over the data groups, whose blocks may lie beside
// the data read later) has an own mapping keep the pages it fills: each in
// place, at its own offset in a room as large as the buffer, so that it is
// found without a search and read from the file once, by that reader and
// by the reads after it. Which pages are kept, and when they go, is the
// kept-page store's (support/kept_pages.h); the buffer fills them and
// tells the store what its reads read.
struct buffered_stream {
  byte_stream base;
  uint64_t capacity;   // bytes reserved for the buffer
  uint64_t piece;      // bytes per piece; pieces start at multiples of it
  uint32_t slots;      // pieces held at once
  uint32_t current;    // slot of the last read
  uint64_t clock;      // uses so far: what a slot's last use is told by
  int64_t position;    // inner position of the next read
  int64_t end;         // inner position where the data ends, or -1 while unknown
  uint8_t* buffer;     // slot i at buffer + i * piece
  byte_stream* inner;
  uint8_t owns_inner;  // bit 0
  uint64_t mapped;     // bytes of an own mapping holding the buffer, or 0
  int64_t* start;      // per slot: inner position of the piece held, or -1
  uint64_t* used;      // per slot: clock at its last use
  uint64_t* length;    // per slot: bytes of the piece held
  uint64_t* taken;     // per slot: bytes handed out of it since it was filled
  uint8_t sparse;      // a piece was given up mostly unread: fill by what reads ask
  uint8_t* pages;      // own mapping: the room for the pages of [0, capacity) in place
  uint64_t rooms;      // own mapping: bytes of the slots' rooms before that room
  uint64_t keep_page;  // bytes per grain of a kept page (the store's grain): what a fill in place fills by
  kept_pages* kept;    // the pages kept in that room; null until asked
};

// Buffers from this size on get a mapping of their own: its pages can go
// back to the system once the block tree is read.
constexpr uint64_t kMappedBufferSize = uint64_t{4} << 20;
// Own buffers are sized in whole MiB.
constexpr uint64_t kSizeUnit = uint64_t{1} << 20;
// What one fill of a large buffer reads: large enough that a file read in
// order costs few calls, small enough that a reader taking a few bytes
// here and there (a block tree naming a data list's blocks) reads little
// beside them.
constexpr uint64_t kLargePiece = uint64_t{128} << 10;
// The most pieces a large buffer holds: a buffer of the whole file (the
// default) spans the file, but holds no more than the places read in turn
// need, whatever the size of the file or the order of the reads.
constexpr uint32_t kLargeSlots = 32;
// A smaller buffer is split into up to this many pieces of at least
// kSmallPiece bytes, so that reads alternating between places far apart
// keep their bytes; smaller still, it is one piece.
constexpr uint32_t kSmallSlots = 16;
constexpr uint64_t kSmallPiece = uint64_t{64} << 10;
// Once pieces are given up mostly unread (more places read in turn than the
// buffer has slots, each taking a few KiB before its piece goes), or from
// the start in an own mapping, a fill at a new place reads the pages of
// what the read asks, pages of this size; a fill that continues a place
// read in order doubles its last piece, up to a whole piece, so that the
// place soon costs few calls again.
constexpr uint64_t kSparseFill = uint64_t{4} << 10;

uint64_t round_up(uint64_t bytes, uint64_t page) { return (bytes + page - 1) / page * page; }

// The file itself is read into the mapping, never mapped: a file cut by
// another process while it is converted must end the read, not raise a bus
// error. Small pages only: the pages held are those of the slots, and a
// give-back returns them exactly. `size` is whole pages of the system.
uint8_t* map_buffer(uint64_t size) {
  void* bytes = system_pages_map(size);
  if (bytes == nullptr) return nullptr;
  system_pages_advise(bytes, size, SYSTEM_PAGES_SMALL);
  return static_cast<uint8_t*>(bytes);
}

// The memory of [at, at + length), which a fill is about to write, made at
// once: where the system faults in each page on its first write, a tree
// kept page by page costs a fault per page, many times the read itself.
// Where the system cannot, the pages come as they are written.
void populate(uint8_t* at, uint64_t length) { system_pages_advise(at, length, SYSTEM_PAGES_MAKE_NOW); }

buffered_stream* as_buffered(byte_stream* s) { return reinterpret_cast<buffered_stream*>(s); }

// Whether the grain of kept pages is held in place.
bool page_kept(const buffered_stream* bs, uint64_t grain) {
  return bs->kept != nullptr && kept_pages_holds(bs->kept, grain);
}

// The slot whose piece holds the position, or -1; a slot found counts as
// used now.
int64_t find_slot(buffered_stream* bs, int64_t position) {
  uint32_t slot = bs->current;
  if (bs->start[slot] < 0 || position < bs->start[slot] ||
      static_cast<uint64_t>(position - bs->start[slot]) >= bs->length[slot]) {
    for (slot = 0; slot < bs->slots; ++slot)
      if (bs->start[slot] >= 0 && position >= bs->start[slot] &&
          static_cast<uint64_t>(position - bs->start[slot]) < bs->length[slot])
        break;
    if (slot == bs->slots) return -1;
    bs->current = slot;
  }
  bs->used[slot] = ++bs->clock;
  return slot;
}

enum fill_result { FILL_OK, FILL_SEEK_FAILED, FILL_READ_FAILED };

// Where a fill for a read of `wanted` bytes at the position starts, and how
// many bytes it reads: the whole piece that holds the position, or, once
// pieces go mostly unread, what the read asks (more where it continues a
// piece held).
void plan_fill(const buffered_stream* bs, int64_t position, uint64_t wanted, int64_t* start,
               uint64_t* length) {
  if (!bs->sparse) {
    *start = position - static_cast<int64_t>(static_cast<uint64_t>(position) % bs->piece);
    *length = bs->piece;
    return;
  }
  uint64_t before = 0;
  int64_t before_start = -1;
  for (uint32_t s = 0; s < bs->slots; ++s)
    if (bs->start[s] >= 0 && bs->start[s] + static_cast<int64_t>(bs->length[s]) == position &&
        bs->length[s] > before) {
      before = bs->length[s];
      before_start = bs->start[s];
    }
  // A place reads on in order once the piece it continues is larger than a
  // page or continues one itself; a read that only crosses the page a seek
  // filled is no such place (a lane of many reading a window).
  bool in_order = before > kSparseFill;
  for (uint32_t s = 0; s < bs->slots && before != 0 && !in_order; ++s)
    in_order = bs->start[s] >= 0 && bs->start[s] + static_cast<int64_t>(bs->length[s]) == before_start;
  // Whole pages of the file, so that the system reads them straight into
  // the slot rather than through a buffer of its own.
  uint64_t from = static_cast<uint64_t>(position) & ~(kSparseFill - 1);
  uint64_t want = wanted;
  if (in_order && 2 * before > want) want = 2 * before;
  uint64_t to = (static_cast<uint64_t>(position) + want + kSparseFill - 1) & ~(kSparseFill - 1);
  // Nor the pages of a piece held on either side: they are not read twice.
  for (uint32_t s = 0; s < bs->slots; ++s) {
    if (bs->start[s] < 0) continue;
    const uint64_t held_from = static_cast<uint64_t>(bs->start[s]);
    const uint64_t held_to = held_from + bs->length[s];
    if (held_from > static_cast<uint64_t>(position) && held_from < to) to = held_from;
    if (held_to <= static_cast<uint64_t>(position) && held_to > from && held_to % kSparseFill == 0) from = held_to;
  }
  // Nor bytes held in kept pages: they are read where they are kept.
  const uint64_t kp = bs->keep_page;
  const uint64_t own = static_cast<uint64_t>(position) / kp;
  if (bs->kept != nullptr && to > (own + 1) * kp) {
    const uint64_t limit = (to + kp - 1) / kp;
    const uint64_t free_after = kept_pages_unheld_run(bs->kept, own + 1, limit);
    if (own + 1 + free_after < limit) to = (own + 1 + free_after) * kp;
  }
  *start = static_cast<int64_t>(from);
  *length = to - from < bs->piece ? to - from : bs->piece;
}

// The slot a new piece takes: a free one, or the one used longest ago.
uint32_t oldest_slot(buffered_stream* bs) {
  uint32_t slot = 0;
  for (uint32_t s = 0; s < bs->slots; ++s) {
    if (bs->start[s] < 0) return s;
    if (bs->used[s] < bs->used[slot]) slot = s;
  }
  if (bs->slots > 1 && bs->taken[slot] * 8 < bs->length[slot]) bs->sparse = 1;
  return slot;
}

// Reads [start, start + length) of the inner stream, positioned at start,
// into `bytes`; answers the bytes got (fewer at the end of the data, which
// then is known).
fill_result read_inner(buffered_stream* bs, int64_t start, uint64_t length, uint8_t* bytes, uint64_t* got) {
  *got = 0;
  while (*got < length) {
    const int64_t n = stream_read(bs->inner, bytes + *got, static_cast<int64_t>(length - *got));
    if (n < 0) return FILL_READ_FAILED;
    if (n == 0) {
      bs->end = start + static_cast<int64_t>(*got);
      break;
    }
    *got += static_cast<uint64_t>(n);
  }
  return FILL_OK;
}

// The bytes of a piece fill at most up to the known end.
uint64_t up_to_end(const buffered_stream* bs, int64_t start, uint64_t length) {
  if (bs->end < 0) return length;
  const uint64_t left = bs->end > start ? static_cast<uint64_t>(bs->end - start) : 0;
  return left < length ? left : length;
}

// Whether a fill at the position keeps its pages in place.
bool keeps_at(const buffered_stream* bs, int64_t position) {
  return bs->kept != nullptr && kept_pages_keeps(bs->kept, static_cast<uint64_t>(position));
}

// Reads the grains of what the read asks at the position into their place
// and keeps their pages: from the position's grain, doubling where the
// read continues grains held (a pass over the data groups in file order),
// never over a grain held already nor past the pages that may still be
// kept. On a system of larger pages a page is filled a grain at a time,
// as the reads come to it.
fill_result fill_kept(buffered_stream* bs, int64_t position, uint64_t wanted) {
  const uint64_t kp = bs->keep_page;
  const uint64_t first = static_cast<uint64_t>(position) / kp;
  const uint64_t most_pages = bs->piece > kp ? bs->piece / kp : 1;
  uint64_t before = 0;
  while (before < most_pages && before < first && page_kept(bs, first - 1 - before)) ++before;
  uint64_t want = wanted;
  if (before > 1 && 2 * before * kp > want) want = 2 * before * kp;
  uint64_t last = (static_cast<uint64_t>(position) + want + kp - 1) / kp;
  if (last - first > most_pages) last = first + most_pages;
  if (last > bs->capacity / kp) last = bs->capacity / kp;
  last = first + kept_pages_fillable(bs->kept, first, last);
  // Nor the pages of a piece held.
  for (uint32_t s = 0; s < bs->slots; ++s) {
    if (bs->start[s] < 0) continue;
    const uint64_t held_from = static_cast<uint64_t>(bs->start[s]) / kp;
    if (held_from > first && held_from < last) last = held_from;
  }
  const int64_t start = static_cast<int64_t>(first * kp);
  if (stream_seek(bs->inner, start, STREAM_SEEK_SET) != start) return FILL_SEEK_FAILED;
  populate(bs->pages + first * kp, (last - first) * kp);
  uint64_t got = 0;
  const fill_result result =
      read_inner(bs, start, up_to_end(bs, start, (last - first) * kp), bs->pages + first * kp, &got);
  if (result != FILL_OK) return result;
  kept_pages_fill(bs->kept, first, (got + kp - 1) / kp);
  return FILL_OK;
}

// Reads the piece that holds the position into a free slot, or the one used
// longest ago. When the inner stream fails, the slots hold what they held
// before, less the slot taken, never bytes from the wrong place.
fill_result fill_piece(buffered_stream* bs, int64_t position, uint64_t wanted) {
  const uint32_t slot = oldest_slot(bs);
  int64_t start = 0;
  uint64_t length = 0;
  plan_fill(bs, position, wanted, &start, &length);
  // A known end spares the read that would only find it.
  length = up_to_end(bs, start, length);
  if (stream_seek(bs->inner, start, STREAM_SEEK_SET) != start) return FILL_SEEK_FAILED;
  bs->start[slot] = -1;
  uint64_t got = 0;
  const fill_result result = read_inner(bs, start, length, bs->buffer + slot * bs->piece, &got);
  if (result != FILL_OK) return result;
  bs->start[slot] = start;
  bs->length[slot] = got;
  bs->taken[slot] = 0;
  bs->used[slot] = ++bs->clock;
  bs->current = slot;
  return FILL_OK;
}

// The held bytes at the position: where they lie and how many follow (at
// most `wanted` past the position's page), else null. A slot found counts as
// used now. A kept page is looked up first: that costs no search (and a
// piece that holds it too holds the same bytes).
const uint8_t* held_at(buffered_stream* bs, int64_t position, uint64_t wanted, uint64_t* available) {
  const uint64_t kp = bs->keep_page;
  if (page_kept(bs, static_cast<uint64_t>(position) / kp)) {
    const uint64_t offset = static_cast<uint64_t>(position) % kp;
    // The position's page is kept: a read within it asks the store nothing.
    const uint64_t most = (offset + wanted + kp - 1) / kp;
    const uint64_t pages = most == 1 ? 1 : kept_pages_held_run(bs->kept, static_cast<uint64_t>(position) / kp, most);
    *available = up_to_end(bs, position, pages * kp - offset);
    return bs->pages + position;
  }
  const int64_t slot = find_slot(bs, position);
  if (slot < 0) return nullptr;
  const uint64_t offset = static_cast<uint64_t>(position - bs->start[slot]);
  *available = up_to_end(bs, position, bs->length[slot] - offset);
  bs->taken[slot] += *available < wanted ? *available : wanted;
  return bs->buffer + static_cast<uint64_t>(slot) * bs->piece + offset;
}

// Fills what the read at the position asks: kept in place while pages are
// kept, else into a slot.
fill_result fill_at(buffered_stream* bs, int64_t position, uint64_t wanted) {
  return keeps_at(bs, position) ? fill_kept(bs, position, wanted) : fill_piece(bs, position, wanted);
}

int64_t buffered_read(byte_stream* s, void* out, int64_t count) {
  buffered_stream* bs = as_buffered(s);
  if (count <= 0) return 0;
  uint8_t* dest = static_cast<uint8_t*>(out);
  const uint64_t wanted = static_cast<uint64_t>(count);
  const int64_t start = bs->position;
  uint64_t copied = 0;
  while (copied < wanted) {
    if (bs->end >= 0 && bs->position >= bs->end) break;
    uint64_t available = 0;
    const uint8_t* held = held_at(bs, bs->position, wanted - copied, &available);
    if (held == nullptr) {
      // An inner failure is no end of data: hand on what was copied, and
      // the failure on the next read, with the position where it stood.
      if (fill_at(bs, bs->position, wanted - copied) != FILL_OK) return copied ? static_cast<int64_t>(copied) : -1;
      held = held_at(bs, bs->position, wanted - copied, &available);
      // The fill may have found the end before the position.
      if (held == nullptr || available == 0) break;
    }
    const uint64_t take = wanted - copied < available ? wanted - copied : available;
    memcpy(dest + copied, held, take);
    bs->position += static_cast<int64_t>(take);
    copied += take;
  }
  // A read of no kept page costs the store nothing.
  if (bs->kept != nullptr && bs->kept->count > 0 &&
      kept_pages_touch(bs->kept, static_cast<uint64_t>(start), static_cast<uint64_t>(bs->position)))
    kept_pages_read_over(bs->kept, static_cast<uint64_t>(start), static_cast<uint64_t>(bs->position));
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
  if (target != bs->end && !page_kept(bs, static_cast<uint64_t>(target) / bs->keep_page) && find_slot(bs, target) < 0) {
    const fill_result filled = fill_at(bs, target, 1);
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
  if (bs->mapped != 0) system_pages_unmap(bs->buffer, bs->mapped);
  kept_pages_free(bs->kept);
  free(bs);
  return result;
}

const byte_stream_ops buffered_ops = {buffered_read, nullptr, buffered_tell, buffered_seek, buffered_close,
                                      buffered_stream_read_place};

}  // namespace

byte_stream* buffered_stream_new_with_buffer(byte_stream* inner, bool owns_inner, void* buffer,
                                             int64_t buffer_size) {
  if (inner == nullptr || buffer_size <= 0) return nullptr;
  uint64_t capacity = static_cast<uint64_t>(buffer_size);
  const uint64_t limit = SIZE_MAX / 2;
  if (capacity > limit) return nullptr;
  if (buffer == nullptr)
    capacity = capacity > kSizeUnit ? (capacity + kSizeUnit - 1) & ~(kSizeUnit - 1) : (capacity + 7) & ~uint64_t{7};
  const bool map = buffer == nullptr && capacity >= kMappedBufferSize;
  uint64_t piece = capacity;
  uint32_t slots = 1;
  if (map) {
    // The size asked is reserved whole, so that a size the system cannot
    // give fails here as the option says; only the pages of the slots'
    // rooms, and those kept in place, are used.
    piece = kLargePiece;
    slots = capacity / piece < kLargeSlots ? static_cast<uint32_t>(capacity / piece) : kLargeSlots;
  } else if (capacity >= 2 * kSmallPiece) {
    slots = capacity / kSmallPiece < kSmallSlots ? static_cast<uint32_t>(capacity / kSmallPiece) : kSmallSlots;
    piece = capacity / slots & ~uint64_t{7};
  }
  // An own mapping: the slots' rooms, then the room for pages in place,
  // each whole pages of the system, so that the room starts on one.
  const uint64_t system_page = system_page_size();
  const uint64_t rooms = map ? round_up(slots * piece, system_page) : 0;
  const uint64_t mapping = map ? rooms + round_up(capacity, kept_pages_unit()) : 0;
  uint8_t* mapped = nullptr;
  if (map) {
    mapped = map_buffer(mapping);
    if (mapped == nullptr) return nullptr;
  }
  size_t record_size = sizeof(buffered_stream) + slots * (sizeof(int64_t) + 3 * sizeof(uint64_t));
  const bool inline_buffer = buffer == nullptr && mapped == nullptr;
  if (inline_buffer) record_size += capacity;
  buffered_stream* bs = static_cast<buffered_stream*>(calloc(1, record_size));
  if (bs == nullptr) {
    if (mapped != nullptr) system_pages_unmap(mapped, mapping);
    return nullptr;
  }
  bs->base.ops = &buffered_ops;
  bs->capacity = capacity;
  bs->piece = piece;
  bs->slots = slots;
  bs->end = -1;
  bs->mapped = mapped != nullptr ? mapping : 0;
  bs->rooms = rooms;
  bs->keep_page = kept_pages_grain();
  // An own mapping is a buffer of much of the file, whose first reader is
  // its block tree: a few bytes at each of many places, among them the
  // headers of the data blocks. Pieces filled whole there would be given
  // back unread and filled again by the data's read; filled by what the
  // reads ask, a place read on in order soon gets whole pieces all the same.
  bs->sparse = map ? 1 : 0;
  bs->start = reinterpret_cast<int64_t*>(bs + 1);
  bs->used = reinterpret_cast<uint64_t*>(bs->start + slots);
  bs->length = bs->used + slots;
  bs->taken = bs->length + slots;
  for (uint32_t s = 0; s < slots; ++s) bs->start[s] = -1;
  uint8_t* after_slots = reinterpret_cast<uint8_t*>(bs->taken + slots);
  bs->buffer = buffer ? static_cast<uint8_t*>(buffer) : mapped != nullptr ? mapped : after_slots;
  bs->pages = mapped != nullptr ? mapped + rooms : nullptr;
  bs->inner = inner;
  bs->owns_inner = owns_inner ? 1 : 0;
  return &bs->base;
}

namespace {

// The stream's kept pages, or null: for another kind of stream, a buffer
// without a mapping of its own, or one that never kept any.
kept_pages* kept_of(byte_stream* stream) {
  if (stream == nullptr || stream->ops != &buffered_ops) return nullptr;
  return as_buffered(stream)->kept;
}

}  // namespace

void buffered_stream_keep_pages(byte_stream* stream, uint64_t most) {
  if (stream == nullptr || stream->ops != &buffered_ops) return;
  buffered_stream* bs = as_buffered(stream);
  if (bs->pages == nullptr) return;
  if (bs->kept == nullptr) bs->kept = kept_pages_new(bs->pages, bs->capacity);
  if (bs->kept != nullptr) kept_pages_allow(bs->kept, most);
}

void buffered_stream_give_back(byte_stream* stream) {
  if (stream == nullptr || stream->ops != &buffered_ops) return;
  buffered_stream* bs = as_buffered(stream);
  if (bs->mapped == 0) return;
  // One call for all the rooms: the system's answer costs per call more
  // than per page. Refused, the pieces stay held: their bytes are there.
  if (system_pages_give_back(bs->buffer, bs->rooms))
    for (uint32_t s = 0; s < bs->slots; ++s) bs->start[s] = -1;
  if (bs->kept != nullptr) kept_pages_keeping_done(bs->kept);
}

void buffered_stream_data_at(byte_stream* stream, int64_t position, uint64_t bytes) {
  kept_pages* kept = kept_of(stream);
  if (kept == nullptr || position < 0 || bytes == 0) return;
  const uint64_t from = static_cast<uint64_t>(position);
  // Data of no kept page costs the store nothing.
  if (kept_pages_touch(kept, from, bytes < UINT64_MAX - from ? from + bytes : UINT64_MAX))
    kept_pages_data_at(kept, from, bytes);
}

uint64_t buffered_stream_kept_page(byte_stream* stream) {
  const kept_pages* kept = kept_of(stream);
  return kept != nullptr ? kept->unit : 0;
}

kept_pages_work buffered_stream_kept_work(byte_stream* stream) {
  const kept_pages* kept = kept_of(stream);
  return kept != nullptr ? kept->work : kept_pages_work{};
}

uint64_t buffered_stream_kept_bytes(byte_stream* stream) {
  const kept_pages* kept = kept_of(stream);
  return kept != nullptr ? kept_pages_bytes(kept) : 0;
}

uint64_t buffered_stream_drop_last_kept_pages(byte_stream* stream, uint64_t bytes) {
  kept_pages* kept = kept_of(stream);
  return kept != nullptr ? kept_pages_give_way(kept, bytes) : 0;
}

void buffered_stream_drop_passed_pages(byte_stream* stream) {
  kept_pages* kept = kept_of(stream);
  if (kept != nullptr) kept_pages_drop_passed(kept);
}

void buffered_stream_drop_passed_runs(byte_stream* stream) {
  kept_pages* kept = kept_of(stream);
  if (kept != nullptr) kept_pages_drop_passed_runs(kept);
}

void buffered_stream_hold_passed_pages(byte_stream* stream) {
  kept_pages* kept = kept_of(stream);
  if (kept != nullptr) kept_pages_hold(kept);
}

void buffered_stream_release_passed_pages(byte_stream* stream, bool read_again) {
  kept_pages* kept = kept_of(stream);
  if (kept != nullptr) kept_pages_release(kept, read_again);
}

buffered_stream_passed buffered_stream_passed_given_back(byte_stream* stream) {
  const kept_pages* kept = kept_of(stream);
  return kept != nullptr ? kept->gone : buffered_stream_passed{};
}

int64_t buffered_stream_fill_page(byte_stream* stream) {
  if (stream == nullptr || stream->ops != &buffered_ops) return 0;
  return static_cast<int64_t>(kSparseFill);
}

int64_t buffered_stream_read_place(byte_stream* stream, int64_t position, void* buffer, int64_t count) {
  if (stream == nullptr || stream->ops != &buffered_ops) return STREAM_UNSUPPORTED;
  buffered_stream* bs = as_buffered(stream);
  if (position < 0) return -1;
  if (count <= 0 || (bs->end >= 0 && position >= bs->end)) return 0;
  const int64_t was = bs->position;
  // Bytes held, and the pages kept for a reader that comes back to them,
  // are read as ever: they cost the inner stream nothing, or will be read
  // again.
  if (page_kept(bs, static_cast<uint64_t>(position) / bs->keep_page) || keeps_at(bs, position) ||
      find_slot(bs, position) >= 0) {
    bs->position = position;
    const int64_t got = buffered_read(stream, buffer, count);
    bs->position = was;
    return got;
  }
  const uint64_t asked = up_to_end(bs, position, static_cast<uint64_t>(count));
  const int64_t got = stream_read_place(bs->inner, position, buffer, static_cast<int64_t>(asked));
  if (got > 0 && bs->kept != nullptr && bs->kept->count > 0)
    kept_pages_read_over(bs->kept, static_cast<uint64_t>(position), static_cast<uint64_t>(position + got));
  return got;
}

byte_stream* buffered_stream_new(byte_stream* inner, bool owns_inner, int64_t buffer_size) {
  return buffered_stream_new_with_buffer(inner, owns_inner, nullptr, buffer_size);
}
