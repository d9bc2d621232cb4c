// The largest single heap allocation made while a probe lives, for tests
// that bound what a read may allocate from sizes found in a file. The
// address sanitizer reports every allocation to a hook; builds without it
// have no probe (Available() is false and the tests skip).
//
//   testutil::AllocationProbe probe;
//   reader.ReadData(group);
//   EXPECT_LT(probe.Largest(), 1u << 20);
#pragma once

#include <cstddef>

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
};

}  // namespace testutil
