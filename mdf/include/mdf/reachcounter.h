// Marks on the paths of the record reading that only large files take
// (blocks inflated piece by piece, spilled, evicted or given back past the
// read budget, sorted runs merged in passes). Builds that check which fuzz
// seeds take those paths (MDF_REACH_COUNTERS, set in the fuzz build, whose
// limits are small enough for seeds of a few kilobytes) note each mark
// reached and, when the process ends, append their names to the file that
// BUSROW_REACH_FILE names; every other build compiles a mark to nothing.
//
//   MDF_REACHED("dz.piece");   // in the branch that inflates piece by piece
#pragma once

#ifdef MDF_REACH_COUNTERS
namespace mdf {
void NoteReached(const char* mark);
}  // namespace mdf
#define MDF_REACHED(mark) ::mdf::NoteReached(mark)
#else
#define MDF_REACHED(mark) static_cast<void>(0)
#endif
