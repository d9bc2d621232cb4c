/*
 * Reads the system page size once, and advises large pages over the 2 MiB-aligned interior of big
 * buffers.
 */
#include "stream/systempages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace mdf::detail {

uint64_t SystemPageSize() {
  static const uint64_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<uint64_t>(page) : uint64_t{4096};
  }();
  return size;
}

void AdviseLargePages(uint8_t* bytes, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  if (size < 2 * kLarge) return;
  // Start rounds up and end rounds down to 2 MiB multiples, so only whole large pages inside the
  // buffer are advised; the 4 MiB minimum ensures at least one such page.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(bytes) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kLarge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace mdf::detail
