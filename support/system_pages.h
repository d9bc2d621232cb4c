// The system's pages: memory is mapped and given back a whole page at a
// time, and the size of a page is the system's own (4 KiB on most machines;
// 16 KiB or 64 KiB on some arm64 and ppc64el kernels), never a constant.
// Everything in the support library and the converter that maps memory,
// advises the system on pages or gives them back goes through here, so that
// one place answers the page size. The MDF library links nothing of this:
// its own few page questions (the signal-data cache's large pages, the
// spill file's holes) go through its one place, mdf/src/stream/systempages.h,
// which answers the system's own page and is not reached by
// system_pages_act_as.
#pragma once

#include <cstdint>

// The size of the system's page, in bytes.
uint64_t system_page_size(void);

// An anonymous private mapping of `size` bytes, read and write, starting on
// a page; null when the system refuses it.
void* system_pages_map(uint64_t size);
// Unmaps what system_pages_map made (`size` as given to it); null accepted.
void system_pages_unmap(void* at, uint64_t size);

// Gives the pages of [at, at + length) back to the system (their bytes read
// as zeros afterwards). The system refuses a start off a page and rounds a
// length up to whole pages, so a caller that holds bytes in the pages around
// passes only whole pages; false when the system refused.
bool system_pages_give_back(void* at, uint64_t length);

// How the pages of [at, at + length) are to be held: each a small page
// (a mapping whose pages go back one by one), the interior in large pages
// (a buffer written once front to back, where small pages would cost a
// fault each; buffers of 4 MiB or more only), or made at once for a write
// about to come (where the system can; whole pages around the span).
enum system_pages_use { SYSTEM_PAGES_SMALL, SYSTEM_PAGES_LARGE, SYSTEM_PAGES_MAKE_NOW };
void system_pages_advise(void* at, uint64_t length, system_pages_use use);

// How the give-backs went: those the system took as given, those it
// refused (a start off a page) and those whose length it rounded up (it then
// gives back more than was passed).
// `pages`: the system's pages those given back held, `short_runs` the
// give-backs of less than 128 KiB (32 pages of 4 KiB, below which the
// system's give-back costs per page) and `short_pages` the system's pages
// those held. `refusing` makes every later give-back refused, as a system does
// for pages it cannot take (locked ones), for tests.
struct system_pages_counts {
  uint64_t exact;
  uint64_t refused;
  uint64_t rounded;
  uint64_t pages;
  uint64_t short_runs;
  uint64_t short_pages;
};
system_pages_counts system_pages_counted(void);
void system_pages_refuse(bool refusing);

// Makes this process answer as a system of pages of `page` bytes does (a
// power of two no smaller than the system's own; 0: the system's own): the
// page size above, mappings that start on such a page, and give-backs that
// are refused and rounded up as that system's kernel does. For tests of
// what runs on machines of larger pages.
bool system_pages_act_as(uint64_t page);
