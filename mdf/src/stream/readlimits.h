// The sizes at which the record reading of a file stops holding bytes in
// memory and reads them again where they lie, inflates them piece by piece
// or spills them to a temporary file. The fuzz build lowers them
// (MDF_SMALL_READ_LIMITS), so that inputs of a few kilobytes take the paths
// that otherwise only files of megabytes take.
#pragma once

#include <cstdint>

namespace mdf::detail {

#ifdef MDF_SMALL_READ_LIMITS
// What the readers of one file hold together beside its block tree.
inline constexpr uint64_t kReadBudgetBytes = 16 * 1024;
// VLSD values one cursor keeps read ahead of their records.
inline constexpr uint64_t kVlsdReadAheadBytes = 1024;
// A window of a DT block, of a spilled block, and of a block's plain
// signal data read at a time.
inline constexpr uint64_t kReadWindow = 256;
// The window of a reader that finds no room in the budget for a whole one.
inline constexpr uint64_t kSmallReadWindow = 64;
// The window of a reader that finds no room in the budget even for that:
// a few records at a time.
inline constexpr uint64_t kFewRecordsWindow = 16;
// Inflated bytes of a DZ block produced at a time when it is not inflated
// whole, and compressed bytes read at a time for it.
inline constexpr uint64_t kInflatePiece = 512;
inline constexpr uint64_t kInflateInput = 128;
// What an inflater holds of its own (zlib's state and its window of
// earlier bytes), counted while a block is inflated piece by piece.
inline constexpr uint64_t kInflaterState = 1024;
// Bytes of a transposed block put in record order at a time (at least a
// row).
inline constexpr uint64_t kTransposeWindow = 512;
// Stored bytes of a transposed block put in record order at a time on
// their way to a spill file (whole columns, at least one).
inline constexpr uint64_t kTransposeStrip = 2048;
// Bytes of records read ahead of their cursors that a feed's queues hold in
// memory (within the read budget), and the most bytes of a chunk of one
// queue (a record larger than that has one of its own).
inline constexpr uint64_t kQueuedBytes = 1024;
inline constexpr uint64_t kQueueChunkBytes = 256;
#else
inline constexpr uint64_t kReadBudgetBytes = uint64_t{64} << 20;
inline constexpr uint64_t kVlsdReadAheadBytes = uint64_t{16} << 20;
inline constexpr uint64_t kReadWindow = 64 * 1024;
inline constexpr uint64_t kSmallReadWindow = 4 * 1024;
inline constexpr uint64_t kFewRecordsWindow = 256;
inline constexpr uint64_t kInflatePiece = 64 * 1024;
inline constexpr uint64_t kInflateInput = 16 * 1024;
inline constexpr uint64_t kInflaterState = 40 * 1024;
inline constexpr uint64_t kTransposeWindow = 64 * 1024;
inline constexpr uint64_t kTransposeStrip = uint64_t{1} << 20;
inline constexpr uint64_t kQueuedBytes = kReadBudgetBytes;
inline constexpr uint64_t kQueueChunkBytes = 64 * 1024;
#endif

}  // namespace mdf::detail
