// The pages of a file that a read buffer keeps in place for a reader that
// comes back to them (a log's block tree, read in several passes, whose
// blocks may lie beside the data read after it): which are kept, where the
// later reads will read in each, which those reads have read over, and
// when they go back to the system. A page is a whole page of the system
// (at least kept_pages_unit's floor), so that one goes back alone; the room
// starts on one. A page is filled by grains of kept_pages_grain's bytes,
// those the reader reads, so that on a system of larger pages the reader
// reads from the file what it reads on one of 4 KiB. Every bound of the
// store (the pages it may keep, the work of its map, the runs it gives
// back in) lives here.
#pragma once

#include <cstdint>

// How often pages read over went back: in runs shorter than a whole run
// (a reader wanted their room, or the reads went on elsewhere for long),
// and in whole runs.
struct kept_pages_passed {
  uint64_t cut_short;
  uint64_t whole_runs;
};

// What the store did for the reader's reads: the spans of data told, the
// reads looked at, and the pages those two looked at. The buffer tells it
// only of spans and reads that touch a kept page, so that a block of which
// no page is kept costs the store nothing.
struct kept_pages_work {
  uint64_t spans;
  uint64_t reads;
  uint64_t pages;
};

struct kept_pages {
  uint8_t* room;    // page i at room + i * unit
  uint64_t unit;    // bytes per page
  uint64_t pages;   // pages of the room
  uint64_t grain;   // bytes per grain: the unit, or a part of it
  // One bit a grain: filled. Null where a grain is a page: a kept page is
  // filled whole.
  uint64_t* filled;
  uint64_t words;   // words of each bit array
  uint64_t* kept;   // one bit a page: kept
  // Two bits a page, one word array each: the reads after the tree read
  // the unit of the page's first byte of data, and that of its last.
  uint64_t* marks;
  uint64_t* passed;  // one bit a page: read over, waiting to go
  uint64_t count;    // pages kept
  uint64_t most;     // pages that may be kept
  uint64_t below;    // no page from here on is kept: where giving way resumes
  uint8_t keeping;   // the pages filled now are kept
  uint8_t holding;   // pages read over stay until released
  // Where the data's read reads in each kept page, as the reader told it:
  // the 8-byte unit of the first of those bytes and the unit after the
  // last, counted from the page's start, first | end << 16; 0 where it
  // reads none. Null while not told (every byte of a page then counts).
  uint32_t* data;
  uint64_t data_work;   // pages looked at for what was told
  uint64_t data_spans;  // spans told
  uint8_t data_refused; // given up: every byte of a page counts
  uint64_t pending;     // pages read over that wait to go
  uint64_t fresh;       // pages read over since the last look for runs
  uint64_t pending_from;  // the pages waiting lie in [pending_from, pending_to)
  uint64_t pending_to;
  kept_pages_passed gone;
  kept_pages_work work;
};

// The bytes of a kept page on this system.
uint64_t kept_pages_unit(void);
// The bytes a kept page is filled by: the smallest kept page.
uint64_t kept_pages_grain(void);

// A store of the pages of [0, bytes) of a file kept at `room` (whole units,
// on a page of the system), keeping none yet; null without memory for it.
kept_pages* kept_pages_new(uint8_t* room, uint64_t bytes);
void kept_pages_free(kept_pages* k);

inline bool kept_pages_has(const kept_pages* k, uint64_t page) {
  return page < k->pages && (k->kept[page / 64] >> (page % 64) & 1) != 0;
}
// Whether the grain's bytes are held: its page is kept and it is filled.
inline bool kept_pages_holds(const kept_pages* k, uint64_t grain) {
  if (k->filled == nullptr) return kept_pages_has(k, grain);
  return grain / (k->unit / k->grain) < k->pages && (k->filled[grain / 64] >> (grain % 64) & 1) != 0;
}
// Grains held one after another from `grain` on, at most `most`.
uint64_t kept_pages_held_run(const kept_pages* k, uint64_t grain, uint64_t most);
// Grains not held one after another from `grain` on, up to the grain `limit`.
uint64_t kept_pages_unheld_run(const kept_pages* k, uint64_t grain, uint64_t limit);
// Whether a page of the bytes [start, end) is kept: a word of pages a step.
bool kept_pages_any(const kept_pages* k, uint64_t start, uint64_t end);
// The same, asking no call where the bytes lie in one page.
inline bool kept_pages_touch(const kept_pages* k, uint64_t start, uint64_t end) {
  if (end <= start) return false;
  const uint64_t first = start / k->unit;
  return first == (end - 1) / k->unit ? kept_pages_has(k, first) : kept_pages_any(k, start, end);
}

// From now on the pages filled are kept, up to `most` bytes of them.
void kept_pages_allow(kept_pages* k, uint64_t most);
// Whether a fill at the position keeps its pages.
bool kept_pages_keeps(const kept_pages* k, uint64_t position);
// Pages that may still be kept.
uint64_t kept_pages_left(const kept_pages* k);
// The grains from `first` on, up to `last`, that a fill may fill: those
// not held one after another, whose pages are kept or may still be.
uint64_t kept_pages_fillable(const kept_pages* k, uint64_t first, uint64_t last);
// The grains [first, first + count) were filled: they are held, and their
// pages kept.
void kept_pages_fill(kept_pages* k, uint64_t first, uint64_t count);

// The reads after the keeping read [position, position + bytes), front to
// back; only its kept pages are looked at. Its work is bounded by what it
// is told: past a few pages per span told and a few times the room's
// pages, the map is given up and every byte of a page counts, as when
// nothing is told.
void kept_pages_data_at(kept_pages* k, uint64_t position, uint64_t bytes);
// The keeping reader is done: no more pages are kept, and those that hold
// none of the bytes told go now.
void kept_pages_keeping_done(kept_pages* k);
// A read of [start, end) after the keeping reader: a kept page whose first
// and last unit of data are read is read over, and goes with its run.
void kept_pages_read_over(kept_pages* k, uint64_t start, uint64_t end);
// Gives back kept pages from the last one down until at least `bytes`
// went, and no fewer than the shortest run that goes back cheaply (or
// none is left), each call over the pages no longer kept between them;
// keeps no more. The bytes still kept.
uint64_t kept_pages_give_way(kept_pages* k, uint64_t bytes);
// Gives back every page read over that waits for its run.
void kept_pages_drop_passed(kept_pages* k);
// Gives back the runs of pages read over that go back cheaply (those of a
// few pages wait until they add up, as the reads go on beside them).
void kept_pages_drop_passed_runs(kept_pages* k);
// While held, pages read over stay kept: the read may start again and
// read them once more. Released, they go by their runs; released for a
// read again, they count as not read over, and go as that read reads
// them over.
void kept_pages_hold(kept_pages* k);
void kept_pages_release(kept_pages* k, bool read_again);

inline uint64_t kept_pages_bytes(const kept_pages* k) { return k->count * k->unit; }
