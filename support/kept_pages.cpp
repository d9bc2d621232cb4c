#include "support/kept_pages.h"

#include <cstdlib>

#include "support/system_pages.h"

// A kept page goes once nothing reads it again: where the reader told
// where its later reads lie (the data's blocks), one that holds none of
// those bytes goes when the keeping reader is done, and one that does once
// the reads have read its first and its last such byte. The readers of the
// data take turns, each reading its blocks front to back at its own place,
// so the pages read over lie at several places at once: they wait, marked,
// and go a run at a time, each run the pages read over at one place (with
// the pages between them that are no longer kept), never one page beside a
// page still needed. The system's answer to a give-back costs per call,
// and below a few dozen pages costs per page far more than a page read
// again would: a run shorter than kShortestRunBytes waits until its place
// is read on or the read ends (a reader that wants room takes the longer
// runs, then pages still needed, those too a long run at a time), or goes
// when every page read over is asked for.

namespace {

// No kept page is smaller than the pages the read buffer fills by.
constexpr uint64_t kFloorUnit = uint64_t{4} << 10;
// Pages read over are looked at for runs each time this many more bytes
// of them wait; a run this long is a whole one. The fuzz build's are
// smaller, so that logs of tens of KiB pass a whole run.
#ifdef BUSROW_SMALL_CONTAINER_LIMITS
constexpr uint64_t kPassedRunBytes = uint64_t{64} << 10;
#else
constexpr uint64_t kPassedRunBytes = uint64_t{1} << 20;
#endif
// The shortest run that goes back before a reader wants its room: above
// the few dozen pages under which the system's give-back costs per page.
constexpr uint64_t kShortestRunBytes = kPassedRunBytes / 4;

uint64_t pages_of(const kept_pages* k, uint64_t bytes) { return bytes > k->unit ? bytes / k->unit : 1; }

bool bit(const uint64_t* words, uint64_t page) { return (words[page / 64] >> (page % 64) & 1) != 0; }

// Gives the kept pages of [first, last) back to the system in one call
// (pages between them no longer kept go too, costing nothing). Where the
// system refuses, their bytes stay and so does their count: they stay
// kept, but no longer wait. Answers whether any went.
bool give_back(kept_pages* k, uint64_t first, uint64_t last) {
  uint64_t kept = 0;
  uint64_t waiting = 0;
  for (uint64_t page = first; page < last; ++page) {
    if (bit(k->passed, page)) {
      k->passed[page / 64] &= ~(uint64_t{1} << (page % 64));
      ++waiting;
    }
    if (bit(k->kept, page)) ++kept;
  }
  k->pending -= waiting;
  if (kept == 0) return false;
  if (!system_pages_give_back(k->room + first * k->unit, (last - first) * k->unit)) return false;
  for (uint64_t page = first; page < last; ++page) k->kept[page / 64] &= ~(uint64_t{1} << (page % 64));
  if (k->filled != nullptr) {
    const uint64_t ratio = k->unit / k->grain;
    for (uint64_t grain = first * ratio; grain < last * ratio; ++grain)
      k->filled[grain / 64] &= ~(uint64_t{1} << (grain % 64));
  }
  k->count -= kept;
  return true;
}

// Gives back the runs of pages read over: every one (`all`), or those of
// kShortestRunBytes or more. A run is the pages read over at one place,
// with the pages no longer kept between them, up to a page still kept
// that waits for no give-back, or a stretch of a whole run without a page
// read over.
void give_back_runs(kept_pages* k, bool all) {
  k->fresh = 0;
  if (k->pending == 0) return;
  const uint64_t whole = pages_of(k, kPassedRunBytes);
  const uint64_t shortest = all ? 1 : pages_of(k, kShortestRunBytes);
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t read_over = 0;  // pages read over in [first, last]
  uint64_t left_from = UINT64_MAX;
  uint64_t left_to = 0;
  // A run's length is that of its call: the system's cost of a call
  // follows the span it names.
  auto close = [&] {
    if (read_over == 0) return;
    const uint64_t length = last + 1 - first;
    if (length >= shortest) {
      if (give_back(k, first, last + 1)) ++(length >= whole ? k->gone.whole_runs : k->gone.cut_short);
    } else {
      if (first < left_from) left_from = first;
      left_to = last + 1;
    }
    read_over = 0;
  };
  const uint64_t end_word = (k->pending_to + 63) / 64;
  for (uint64_t w = k->pending_from / 64; w < end_word && w < k->words; ++w) {
    const uint64_t over = k->passed[w];
    if (over == 0) {
      if (read_over > 0 && (k->kept[w] != 0 || w * 64 > last + whole)) close();
      continue;
    }
    for (uint64_t page = w * 64; page < w * 64 + 64; ++page) {
      if ((over >> (page % 64) & 1) != 0) {
        if (read_over > 0 && page - last > whole) close();
        if (read_over == 0) first = page;
        last = page;
        ++read_over;
      } else if (read_over > 0 && bit(k->kept, page)) {
        close();
      }
    }
  }
  close();
  if (k->pending == 0) left_from = left_to = 0;
  k->pending_from = left_from;
  k->pending_to = left_to;
}

// The first kept page from `page` on, passing a word of pages not kept in
// a step; one at or past `last` where none lies before it.
uint64_t next_kept_page(const kept_pages* k, uint64_t page, uint64_t last) {
  while (page < last) {
    const uint64_t word = k->kept[page / 64] >> (page % 64);
    if (word != 0) return page + static_cast<uint64_t>(__builtin_ctzll(word));
    page = (page / 64 + 1) * 64;
  }
  return last;
}

// The page was read over: it waits for its run.
void read_over_page(kept_pages* k, uint64_t page) {
  if (bit(k->passed, page)) return;
  k->passed[page / 64] |= uint64_t{1} << (page % 64);
  if (k->pending == 0 || page < k->pending_from) k->pending_from = page;
  if (k->pending == 0 || page + 1 > k->pending_to) k->pending_to = page + 1;
  ++k->pending;
  if (!k->holding && ++k->fresh >= pages_of(k, kPassedRunBytes)) give_back_runs(k, false);
}

// The units of the page's first and last byte that the data's read reads,
// as offsets in the file: [*head, *head + 8) and [*tail, *tail + 8); false
// where it reads none of the page.
bool data_in_page(const kept_pages* k, uint64_t page, uint64_t* head, uint64_t* tail) {
  const uint64_t at = page * k->unit;
  if (k->data == nullptr) {
    *head = at;
    *tail = at + k->unit - 8;
    return true;
  }
  const uint32_t told = k->data[page];
  if (told == 0) return false;
  *head = at + (told & 0xFFFF) * 8;
  *tail = at + ((told >> 16) - 1) * 8;
  return true;
}

}  // namespace

uint64_t kept_pages_unit(void) {
  const uint64_t system_page = system_page_size();
  return system_page > kFloorUnit ? system_page : kFloorUnit;
}

uint64_t kept_pages_grain(void) { return kFloorUnit; }

kept_pages* kept_pages_new(uint8_t* room, uint64_t bytes) {
  kept_pages* k = static_cast<kept_pages*>(calloc(1, sizeof(kept_pages)));
  if (k == nullptr) return nullptr;
  k->room = room;
  k->unit = kept_pages_unit();
  k->pages = bytes / k->unit;
  k->words = (k->pages + 63) / 64;
  // One allocation for the four bit arrays: kept, the two marks, passed.
  k->kept = static_cast<uint64_t*>(calloc(4 * k->words + 1, sizeof(uint64_t)));
  if (k->kept == nullptr) {
    free(k);
    return nullptr;
  }
  k->marks = k->kept + k->words;
  k->passed = k->marks + 2 * k->words;
  k->below = k->pages;
  // A page of the system larger than a grain is filled a grain at a time:
  // the tree's read of a block header takes 4 KiB of the file, not a page.
  k->grain = kept_pages_grain();
  if (k->unit > k->grain) {
    const uint64_t grains = k->pages * (k->unit / k->grain);
    k->filled = static_cast<uint64_t*>(calloc((grains + 63) / 64 + 1, sizeof(uint64_t)));
    if (k->filled == nullptr) {
      free(k->kept);
      free(k);
      return nullptr;
    }
  }
  return k;
}

void kept_pages_free(kept_pages* k) {
  if (k == nullptr) return;
  free(k->kept);
  free(k->filled);
  free(k->data);
  free(k);
}

uint64_t kept_pages_held_run(const kept_pages* k, uint64_t grain, uint64_t most) {
  uint64_t run = 0;
  while (run < most && kept_pages_holds(k, grain + run)) ++run;
  return run;
}

uint64_t kept_pages_unheld_run(const kept_pages* k, uint64_t grain, uint64_t limit) {
  uint64_t run = 0;
  while (grain + run < limit && !kept_pages_holds(k, grain + run)) ++run;
  return run;
}

bool kept_pages_any(const kept_pages* k, uint64_t start, uint64_t end) {
  if (end <= start) return false;
  const uint64_t first = start / k->unit;
  uint64_t last = (end - 1) / k->unit + 1;
  if (last > k->pages) last = k->pages;
  return next_kept_page(k, first, last) < last;
}

void kept_pages_allow(kept_pages* k, uint64_t most) {
  k->most = most / k->unit;
  k->below = k->pages;
  k->keeping = 1;
}

bool kept_pages_keeps(const kept_pages* k, uint64_t position) {
  return k->keeping && position / k->unit < k->pages && k->count < k->most;
}

uint64_t kept_pages_left(const kept_pages* k) { return k->most > k->count ? k->most - k->count : 0; }

uint64_t kept_pages_fillable(const kept_pages* k, uint64_t first, uint64_t last) {
  const uint64_t ratio = k->unit / k->grain;
  if (last > k->pages * ratio) last = k->pages * ratio;
  uint64_t left = kept_pages_left(k);
  uint64_t grain = first;
  for (; grain < last && !kept_pages_holds(k, grain); ++grain) {
    // A grain of a page not kept yet takes a page, once for the page.
    if ((grain == first || grain % ratio == 0) && !kept_pages_has(k, grain / ratio)) {
      if (left == 0) break;
      --left;
    }
  }
  return grain - first;
}

void kept_pages_fill(kept_pages* k, uint64_t first, uint64_t count) {
  const uint64_t ratio = k->unit / k->grain;
  for (uint64_t grain = first; grain < first + count && grain / ratio < k->pages; ++grain) {
    if (k->filled != nullptr) k->filled[grain / 64] |= uint64_t{1} << (grain % 64);
    const uint64_t page = grain / ratio;
    if (kept_pages_has(k, page)) continue;
    k->kept[page / 64] |= uint64_t{1} << (page % 64);
    ++k->count;
  }
}

void kept_pages_data_at(kept_pages* k, uint64_t position, uint64_t bytes) {
  const uint64_t unit = k->unit;
  // A page's units of 8 bytes are counted in 16 bits.
  if (unit / 8 > 0xFFFF || k->data_refused || position >= k->pages * unit || bytes == 0) return;
  const uint64_t from = position;
  const uint64_t to = bytes < k->pages * unit - from ? from + bytes : k->pages * unit;
  if (k->data == nullptr) {
    k->data = static_cast<uint32_t*>(calloc(k->pages, sizeof(uint32_t)));
    if (k->data == nullptr) {
      k->data_refused = 1;
      return;
    }
  }
  // A file whose blocks claim the same bytes many times over is told in
  // no more steps than a few for each span told and a few times the
  // room's pages: past them, every byte of a page counts, as when nothing
  // is told. Each span costs its pages, so the bound follows the data
  // told whatever the size of a page.
  ++k->work.spans;
  ++k->data_spans;
  k->data_work += (to - 1) / unit - from / unit + 1;
  if (k->data_work > 4 * k->pages + 2 * k->data_spans + 4096) {
    free(k->data);
    k->data = nullptr;
    k->data_refused = 1;
    return;
  }
  // Only the kept pages: the others are read from the file, whatever lies
  // in them; a word of pages not kept is passed in a step.
  const uint64_t last = (to - 1) / unit + 1;
  for (uint64_t page = next_kept_page(k, from / unit, last); page < last; page = next_kept_page(k, page + 1, last)) {
    ++k->work.pages;
    const uint64_t at = page * unit;
    uint32_t first = static_cast<uint32_t>(((from > at ? from : at) - at) / 8);
    uint32_t end = static_cast<uint32_t>(((to < at + unit ? to : at + unit) - at + 7) / 8);
    const uint32_t told = k->data[page];
    if (told != 0) {
      if ((told & 0xFFFF) < first) first = told & 0xFFFF;
      if ((told >> 16) > end) end = told >> 16;
    }
    k->data[page] = first | end << 16;
  }
}

void kept_pages_keeping_done(kept_pages* k) {
  k->keeping = 0;
  if (k->data == nullptr || k->count == 0) return;
  // The kept pages the later reads read nothing of go now, in runs that
  // stop at the pages those reads still need.
  uint64_t from = 0;
  uint64_t to = 0;
  for (uint64_t page = 0; page < k->pages; ++page) {
    if (!kept_pages_has(k, page)) continue;
    if (k->data[page] == 0) {
      if (to == from) from = page;
      to = page + 1;
      continue;
    }
    if (to > from) give_back(k, from, to);
    from = to = 0;
  }
  if (to > from) give_back(k, from, to);
}

void kept_pages_read_over(kept_pages* k, uint64_t start, uint64_t end) {
  // Pages a read jumps over are left to the reader whose place they are.
  if (k->keeping || k->count == 0 || end <= start) return;
  const uint64_t unit = k->unit;
  uint64_t last = (end - 1) / unit + 1;
  if (last > k->pages) last = k->pages;
  ++k->work.reads;
  for (uint64_t page = next_kept_page(k, start / unit, last); page < last; page = next_kept_page(k, page + 1, last)) {
    ++k->work.pages;
    uint64_t head = 0;
    uint64_t tail = 0;
    const uint64_t mask = uint64_t{1} << (page % 64);
    uint64_t& head_read = k->marks[page / 64];
    uint64_t& tail_read = k->marks[k->words + page / 64];
    if (!data_in_page(k, page, &head, &tail)) {
      head_read |= mask;
      tail_read |= mask;
    }
    if (start < head + 8 && end > head) head_read |= mask;
    if (start < tail + 8 && end > tail) tail_read |= mask;
    if ((head_read & tail_read & mask) != 0) read_over_page(k, page);
  }
}

uint64_t kept_pages_give_way(kept_pages* k, uint64_t bytes) {
  k->keeping = 0;
  // Readers want room a few bytes at a time (thousands of lanes each
  // taking its block), and the kept pages lie apart (the first and last
  // page of a block whose data between was never kept): a call for each
  // page or two costs the system many times what the pages spare. A call
  // gives the pages of the shortest run that goes back cheaply at the
  // least, going on down over the pages no longer kept (they cost
  // nothing); what it gives beyond the room wanted is room for the
  // readers after it, so no more than that run's pages go unwanted.
  const uint64_t least = pages_of(k, kShortestRunBytes);
  uint64_t wanted = (bytes + k->unit - 1) / k->unit;
  if (wanted > 0 && wanted < least) wanted = least;
  // No page is kept after this, so each call goes on below where the last
  // one stopped: all the calls of a read look at each word once.
  uint64_t page = k->below;
  while (wanted > 0 && k->count > 0 && page > 0) {
    // Down to the last kept page below `page`, a word of pages at a time.
    const uint64_t word = k->kept[(page - 1) / 64] & (~uint64_t{0} >> (63 - (page - 1) % 64));
    if (word == 0) {
      page = (page - 1) / 64 * 64;
      continue;
    }
    const uint64_t last = (page - 1) / 64 * 64 + (63 - static_cast<uint64_t>(__builtin_clzll(word))) + 1;
    uint64_t first = last - 1;
    uint64_t taken = 1;
    while (first > 0 && taken < wanted) {
      --first;
      if (kept_pages_has(k, first)) ++taken;
    }
    // Refused, the pages stay counted: a reader's room is not made of them.
    if (give_back(k, first, last)) wanted -= wanted < taken ? wanted : taken;
    page = first;
  }
  k->below = page;
  return kept_pages_bytes(k);
}

void kept_pages_drop_passed(kept_pages* k) { give_back_runs(k, true); }

void kept_pages_drop_passed_runs(kept_pages* k) { give_back_runs(k, false); }

void kept_pages_hold(kept_pages* k) { k->holding = 1; }

void kept_pages_release(kept_pages* k, bool read_again) {
  k->holding = 0;
  if (!read_again) {
    give_back_runs(k, false);
    return;
  }
  // The next read reads the pages again: each is read over once that read
  // has read it over.
  for (uint64_t w = 0; w < 3 * k->words; ++w) k->marks[w] = 0;
  k->pending = k->fresh = 0;
  k->pending_from = k->pending_to = 0;
}
