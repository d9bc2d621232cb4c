// The largest single heap allocation made while a probe lives, and how many
// were made, for tests that bound what a read may allocate from sizes found
// in a file or how often it allocates. The address sanitizer reports every
// allocation to a hook; builds without it have no probe (Available() is
// false and the tests skip).
//
//   testutil::AllocationProbe probe;
//   reader.ReadData(group);
//   EXPECT_LT(probe.Largest(), 1u << 20);
#pragma once

#include <cstddef>
#include <cstdint>

namespace testutil {

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  AllocationProbe(const AllocationProbe&) = delete;
  AllocationProbe& operator=(const AllocationProbe&) = delete;

  static bool Available();
  // Bytes of the largest allocation since the probe was made.
  [[nodiscard]] size_t Largest() const;
  // Allocations made since the probe was made.
  [[nodiscard]] size_t Count() const;
  // Bytes the process's heap holds now (what was asked for, without the
  // allocator's own overhead); -1 where Available() is false.
  static int64_t HeapBytesHeld();
};

}  // namespace testutil
