// Seeds of the bus-log and converter targets whose data takes the paths
// past the read limits, which the fuzz build lowers to a few kilobytes:
// DZ blocks inflated piece by piece or spilled, transposed blocks held
// whole yielding to a spill file, VLSD values read again where they lie,
// signal data inflated front to back and spilled, read windows shrunk, the
// merge's sorted runs spilled and merged back, and a file whose DZ block is
// inflated more often than its size can justify.
#pragma once

#include "reach_seeds.h"

namespace fuzzseeds {

void LargeDataSeeds(const SeedWriter& write);

}  // namespace fuzzseeds
