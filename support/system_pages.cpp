#include "support/system_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

uint64_t own_page() {
  static const uint64_t size = [] {
    const long answer = sysconf(_SC_PAGESIZE);
    return answer > 0 ? static_cast<uint64_t>(answer) : uint64_t{4096};
  }();
  return size;
}

// The page this process acts as having, past the system's own: 0 for none.
uint64_t g_acted_page = 0;
bool g_refusing = false;
system_pages_counts g_counts = {0, 0, 0, 0, 0, 0};
// Below this many bytes (32 pages of 4 KiB) a give-back costs the system
// per page.
constexpr uint64_t kShortRunBytes = uint64_t{128} << 10;

}  // namespace

uint64_t system_page_size(void) { return g_acted_page != 0 ? g_acted_page : own_page(); }

void* system_pages_map(uint64_t size) {
  const uint64_t page = system_page_size();
  // A larger page acted as: the system's own mapping starts on one of its
  // pages only, so a page more is mapped and what lies outside the aligned
  // span goes back at once.
  const uint64_t slack = page > own_page() ? page : 0;
  void* bytes = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) return nullptr;
  if (slack == 0) return bytes;
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t aligned = (start + page - 1) & ~(page - 1);
  if (aligned > start) munmap(bytes, aligned - start);
  const uintptr_t end = aligned + size;
  if (start + size + slack > end) munmap(reinterpret_cast<void*>(end), start + size + slack - end);
  return reinterpret_cast<void*>(aligned);
}

void system_pages_unmap(void* at, uint64_t size) {
  if (at != nullptr) munmap(at, size);
}

bool system_pages_give_back(void* at, uint64_t length) {
  const uint64_t page = system_page_size();
  if (g_refusing || reinterpret_cast<uintptr_t>(at) % page != 0) {
    ++g_counts.refused;
    errno = EINVAL;
    return false;
  }
  if (length % page != 0) {
    ++g_counts.rounded;
    // As the kernel of such pages does: the rest of the last page goes too.
    length = (length + page - 1) & ~(page - 1);
  } else {
    ++g_counts.exact;
  }
  g_counts.pages += length / page;
  if (length < kShortRunBytes) {
    ++g_counts.short_runs;
    g_counts.short_pages += length / page;
  }
  return madvise(at, length, MADV_DONTNEED) == 0;
}

void system_pages_advise(void* at, uint64_t length, system_pages_use use) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(at);
  if (use == SYSTEM_PAGES_LARGE) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    if (length < 2 * kLarge) return;
    const uintptr_t from = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t to = (start + length) & ~(kLarge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    return;
  }
  const uint64_t page = system_page_size();
  const uintptr_t from = start & ~(page - 1);
  const uintptr_t to = (start + length + page - 1) & ~(page - 1);
  if (to <= from) return;
  if (use == SYSTEM_PAGES_SMALL) {
#ifdef MADV_NOHUGEPAGE
    madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
#endif
    return;
  }
#ifdef MADV_POPULATE_WRITE
  madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

void system_pages_refuse(bool refusing) { g_refusing = refusing; }

system_pages_counts system_pages_counted(void) { return g_counts; }

bool system_pages_act_as(uint64_t page) {
  if (page != 0 && (page < own_page() || (page & (page - 1)) != 0)) return false;
  g_acted_page = page == own_page() ? 0 : page;
  return true;
}
