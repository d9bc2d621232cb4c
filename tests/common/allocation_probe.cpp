/*
 * Counts heap allocations and tracks the largest one while at least one AllocationProbe lives,
 * through the address sanitizer's malloc hook. The counters are shared by all probes: each
 * constructor installs the hooks once, resets the counters and only then marks itself active.
 * Without the sanitizer, InstallHooks reports false and HeapBytesHeld returns -1.
 */
#include "common/allocation_probe.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testutil {

namespace {

std::atomic<int> active_probes{0};
std::atomic<size_t> largest{0};
std::atomic<size_t> count{0};

#if defined(__SANITIZE_ADDRESS__)
// Runs inside the allocator: no allocation, no locks.
void OnMalloc(const volatile void*, size_t size) {
  if (active_probes.load(std::memory_order_relaxed) == 0) return;
  count.fetch_add(1, std::memory_order_relaxed);
  size_t seen = largest.load(std::memory_order_relaxed);
  // Raises largest only when size exceeds it. A failed exchange reloads seen, so with seen 100 and
  // size 300, a concurrent store of 500 ends the loop without lowering it.
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

void OnFree(const volatile void*) {}

bool InstallHooks() {
  // The function-local static installs the hooks on the first call only; a nonzero result means
  // they were installed.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
  return installed;
}
#else
bool InstallHooks() { return false; }
#endif

}  // namespace

AllocationProbe::AllocationProbe() {
  InstallHooks();
  // Reset before the probe becomes active, so a second probe wipes the first one's counts.
  largest.store(0);
  count.store(0);
  active_probes.fetch_add(1);
}

AllocationProbe::~AllocationProbe() { active_probes.fetch_sub(1); }

bool AllocationProbe::Available() { return InstallHooks(); }

size_t AllocationProbe::Largest() const { return largest.load(); }

size_t AllocationProbe::Count() const { return count.load(); }

int64_t AllocationProbe::HeapBytesHeld() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  return -1;
#endif
}

}  // namespace testutil
