// The DZ blocks of signal data that the readers of one read of a file
// inflate, by the file position of each block, so that a block the VLSD
// channels of many groups or data groups name is inflated once for all of
// them:
//
// - a block is held whole while the read's budget has room for it beside
//   the others held;
// - one that does not fit, or that was inflated before in part (by a reader
//   that walked it front to back, or asked for it behind that walk), is
//   inflated once onto the read's spill file and read from there by every
//   reader;
// - a held block that leaves to make room is written to the spill file
//   when more than one channel reads it (its bytes, not inflated again),
//   and dropped when one channel reads it alone;
// - a block that one channel reads alone and that does not fit is left to
//   that channel's reader to inflate front to back while its offsets move
//   forward, without a copy on disk;
// - a block whose reading failed answers every later reader with the same
//   failure;
// - a plain block (SD) is held whole, read once, when the values a channel
//   reads of it go back (they lie in another order than their records);
//   leaving, it is dropped: its bytes lie in the file.
//
// The cache belongs to the read's ReadBudget (ReadBudget::SignalBlocks),
// which counts what it holds; its readers hold that budget while they read.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "stream/readcache.h"

namespace mdf {
class SpillFile;
}

namespace mdf::detail {

class Cn4Block;
class Dz4Block;
class MdfBlock;

class SignalBlockCache {
 public:
  // One block of signal data as the cache knows it. Blocks stay while the
  // cache lives, so a reader may keep pointers to them.
  struct Block {
    UnsetBytes bytes;  // the payload, while held: not zeroed first
    uint64_t spilled_at = kNowhere;  // where the payload lies in the spill file
    // Readers that use the block now.
    uint32_t readers = 0;
    bool joined = false;
    // Read by more than one channel: what is inflated of it is kept.
    bool shared = false;
    bool held = false;
    // Inflated before, in part or whole.
    bool touched = false;
    // Read to its end and found whole (a plain block: found inside the file).
    bool checked = false;
    // A plain block: held, its bytes are read from the file; leaving, they
    // are dropped, never spilled.
    bool stored = false;
    // Why its reading failed; empty while it did not.
    std::string failure;
    // The reader that used it last; its place among the held blocks.
    const void* user = nullptr;
    std::list<Block*>::iterator place;

    [[nodiscard]] bool Spilled() const { return spilled_at != kNowhere; }
  };
  static constexpr uint64_t kNowhere = UINT64_MAX;

  explicit SignalBlockCache(ReadBudget& budget);
  ~SignalBlockCache();
  SignalBlockCache(const SignalBlockCache&) = delete;
  SignalBlockCache& operator=(const SignalBlockCache&) = delete;

  // The block at `position` of `file`, made when first asked for.
  Block& At(const std::streambuf& file, int64_t position);
  // A reader reads `block` from now on, until it leaves (once for each,
  // before the reader goes); `shared` when other channels name the block
  // too.
  void Join(Block& block, bool shared);
  void Leave(Block& block);
  // Whether the signal data of `channel` is named by another channel of its
  // file too (by the same link), so that what is inflated of it is kept
  // for the others.
  bool NamedByOthers(const Cn4Block& channel);

  // The held payload of `block`, used by `reader`; null when not held.
  const uint8_t* Held(Block& block, const void* reader) {
    if (!block.held) return nullptr;
    if (block.user != reader || block.place != held_.begin()) {
      block.user = reader;
      held_.splice(held_.begin(), held_, block.place);
    }
    return block.bytes.data();
  }
  // Makes room for `size` more bytes held for `reader`: the blocks it used
  // last, and the blocks no reader reads any more, leave, the least recently
  // used first (to the spill file when shared). False when the room cannot
  // be made.
  bool MakeRoom(uint64_t size, const void* reader);
  // Inflates `dz` whole into `block` and holds it for `reader`; MakeRoom
  // made room first. A failure is kept for the block and thrown.
  const uint8_t* Hold(std::streambuf& file, const Dz4Block& dz, uint64_t size, Block& block, const void* reader);
  // Bytes of a block a reader has read already: `size` of them from `at`.
  struct Piece {
    const uint8_t* bytes = nullptr;
    uint64_t at = 0;
    uint64_t size = 0;
  };
  // Reads the plain block of `size` bytes at `position` whole into `block`
  // (but the `known` piece, copied) and holds it for `reader`; MakeRoom
  // made room first. Null (nothing held) where the block does not lie
  // whole in the file.
  const uint8_t* HoldStored(std::streambuf& file, int64_t position, uint64_t size, Block& block,
                            const void* reader, const Piece& known);
  // Inflates `dz` onto the end of the spill file (in record order) and
  // answers where it lies there. A failure is kept for the block and thrown.
  void Spill(std::streambuf& file, const Dz4Block& dz, uint64_t size, Block& block);
  // `count` bytes from `at` of the spilled `block`.
  void ReadSpilled(const Block& block, uint64_t at, uint8_t* dest, uint64_t count) const;
  // Keeps the failure of `block`'s reading for its later readers.
  static void Failed(Block& block, const std::exception& error) {
    if (block.failure.empty()) block.failure = error.what();
  }
  // Throws the failure kept for `block`, if any.
  static void ThrowIfFailed(const Block& block);

  // What the held blocks take of the budget.
  [[nodiscard]] uint64_t BytesHeld() const { return held_bytes_; }

 private:
  // Counts a block whose bytes were just filled as held, newest first.
  const uint8_t* Held(Block& block, uint64_t size, const void* reader);
  // The held block leaves: to the spill file when shared.
  void Evict(Block& block);

  ReadBudget& budget_;
  std::map<std::pair<const std::streambuf*, int64_t>, Block> blocks_;
  // The held blocks, most recently used first.
  std::list<Block*> held_;
  uint64_t held_bytes_ = 0;
  BudgetShare share_;
  // The channels naming each signal-data link, counted over the file of
  // `counted_` when first asked for.
  const MdfBlock* counted_ = nullptr;
  std::map<int64_t, uint32_t> namers_;
};

}  // namespace mdf::detail
