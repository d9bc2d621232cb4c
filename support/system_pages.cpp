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
system_pages_counts g_counts = {0, 0, 0};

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
  if (reinterpret_cast<uintptr_t>(at) % page != 0) {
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
  return madvise(at, length, MADV_DONTNEED) == 0;
}

system_pages_counts system_pages_counted(void) { return g_counts; }

bool system_pages_act_as(uint64_t page) {
  if (page != 0 && (page < own_page() || (page & (page - 1)) != 0)) return false;
  g_acted_page = page == own_page() ? 0 : page;
  return true;
}
