/*
 * Caches the inflated or stored bytes of signal data blocks, keyed by file and position, within a
 * share of the read budget. A caller finds a block with At, joins it as a reader, then fills it
 * with Hold (inflating a DZ block), HoldStored (reading stored bytes) or Spill (inflating straight
 * into the spill file). Filled blocks go on the front of held_, so MakeRoom evicts from the back,
 * the least recently filled first. Evicting a shared block that the file cannot give back directly
 * copies it to the spill file, so that its other readers read it there.
 */
#include "stream/signalblockcache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "mdf/ichannel.h"
#include "mdf/spillfile.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hd4block.h"
#include "mdf/reachcounter.h"
#include "stream/systempages.h"

namespace mdf::detail {

SignalBlockCache::SignalBlockCache(ReadBudget& budget) : budget_(budget) { share_.Bind(&budget); }

SignalBlockCache::~SignalBlockCache() = default;

SignalBlockCache::Block& SignalBlockCache::At(const std::streambuf& file, int64_t position) {
  // Creates an empty block the first time a file and position are asked for.
  return blocks_[{&file, position}];
}

void SignalBlockCache::Join(Block& block, bool shared) {
  // A second reader, of the same channel or another, wants what the first
  // inflated as much.
  if (shared || block.joined) block.shared = true;
  block.joined = true;
  ++block.readers;
}

void SignalBlockCache::Leave(Block& block) {
  // Never goes below zero, so an unmatched Leave does no harm.
  if (block.readers > 0) --block.readers;
}

bool SignalBlockCache::NamedByOthers(const Cn4Block& channel) {
  const int64_t link = channel.SignalDataLink();
  const auto* header = dynamic_cast<const Hd4Block*>(channel.FindHdParent());
  if (link <= 0 || header == nullptr) return false;
  // The counts are made once per header and kept until a channel of another header is asked about.
  if (counted_ != header) {
    namers_.clear();
    counted_ = header;
    for (const auto& data_group : header->Dg4List()) {
      if (!data_group) continue;
      for (const auto& group : data_group->Cg4List()) {
        if (!group) continue;
        for (const IChannel* each : group->Channels()) {
          const auto* cn4 = dynamic_cast<const Cn4Block*>(each);
          // Counts how many channels name each signal data link.
          if (cn4 != nullptr && cn4->SignalDataLink() > 0) ++namers_[cn4->SignalDataLink()];
        }
      }
    }
  }
  const auto found = namers_.find(link);
  // True only when at least two channels name the same link.
  return found != namers_.end() && found->second > 1;
}

bool SignalBlockCache::MakeRoom(uint64_t size, const void* reader) {
  if (size > budget_.Bound()) return false;
  for (auto it = held_.end(); !share_.Fits(held_bytes_ + size) && it != held_.begin();) {
    Block& block = **--it;
    // Skips blocks that other readers still use; blocks of this reader or of none may go.
    if (block.user != reader && block.readers > 0) continue;
    // The block's place goes with it: go on from the one before.
    it = std::next(it);
    Evict(block);
  }
  return share_.Fits(held_bytes_ + size);
}

void SignalBlockCache::Evict(Block& block) {
  MDF_REACHED("signal-data.evict");
  // A stored block can be read from the file again, and a spilled one already lies in the spill
  // file, so only the others are copied before their bytes go.
  if (block.shared && !block.stored && !block.Spilled()) {
    SpillFile& spill = budget_.Spill();
    const uint64_t at = spill.Size();
    spill.Append(block.bytes.data(), block.bytes.size());
    block.spilled_at = at;
  }
  held_.erase(block.place);
  held_bytes_ -= block.bytes.size();
  share_.Set(held_bytes_);
  block.held = false;
  UnsetBytes().swap(block.bytes);
}

const uint8_t* SignalBlockCache::Held(Block& block, uint64_t size, const void* reader) {
  held_bytes_ += size;
  block.held = true;
  block.checked = true;
  block.user = reader;
  // Newest first: MakeRoom evicts from the back.
  block.place = held_.insert(held_.begin(), &block);
  return block.bytes.data();
}

const uint8_t* SignalBlockCache::Hold(std::streambuf& file, const Dz4Block& dz, uint64_t size, Block& block,
                                      const void* reader) {
  block.touched = true;
  // The share counts the bytes before they are allocated, and goes back to the old count if the
  // inflation fails.
  share_.Set(held_bytes_ + size);
  try {
    // Not zeroed first: the inflation writes every byte or fails, and a
    // failed block's bytes are dropped unread.
    block.bytes.resize(static_cast<size_t>(size));
    AdviseLargePages(block.bytes.data(), block.bytes.size());
    dz.InflatePayload(file, block.bytes.data(), size);
  } catch (const std::exception& error) {
    UnsetBytes().swap(block.bytes);
    share_.Set(held_bytes_);
    Failed(block, error);
    throw;
  }
  return Held(block, size, reader);
}

const uint8_t* SignalBlockCache::HoldStored(std::streambuf& file, int64_t position, uint64_t size, Block& block,
                                            const void* reader, const Piece& known) {
  block.touched = true;
  block.stored = true;
  // The size comes from the file: nothing is allocated for bytes past its end.
  const auto end = file.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  // A position or size past the file's end gives nullptr without allocating.
  if (position < 0 || end < 0 || static_cast<uint64_t>(position) > static_cast<uint64_t>(end) ||
      size > static_cast<uint64_t>(end) - static_cast<uint64_t>(position))
    return nullptr;
  share_.Set(held_bytes_ + size);
  // Not zeroed first: a read that falls short drops the bytes unread.
  block.bytes.resize(static_cast<size_t>(size));
  // The known piece is clipped to the block: with size 100, at 40 and size 20, bytes 0 to 40 and
  // 60 to 100 are read and 40 to 60 copied; with at 120 the whole block is read and nothing is
  // copied.
  const uint64_t known_at = std::min(known.at, size);
  const uint64_t known_end = known_at + std::min(known.size, size - known_at);
  const auto read = [&](uint64_t from, uint64_t to) {
    if (from >= to) return true;
    SetStreamPosition(file, position + static_cast<int64_t>(from));
    const auto count = static_cast<std::streamsize>(to - from);
    return file.sgetn(reinterpret_cast<char*>(block.bytes.data() + from), count) == count;
  };
  bool whole = false;
  try {
    whole = read(0, known_at) && read(known_end, size);
  } catch (const std::exception&) {
    whole = false;
  }
  if (!whole) {
    UnsetBytes().swap(block.bytes);
    share_.Set(held_bytes_);
    return nullptr;
  }
  if (known_end > known_at)
    std::memcpy(block.bytes.data() + known_at, known.bytes, static_cast<size_t>(known_end - known_at));
  return Held(block, size, reader);
}

void SignalBlockCache::Spill(std::streambuf& file, const Dz4Block& dz, uint64_t size, Block& block) {
  block.touched = true;
  try {
    SpillFile& spill = budget_.Spill();
    const uint64_t at = spill.Size();
    SpillBlock(file, dz, spill);
    // The inflated length must equal the size the caller expects, else the block is marked failed.
    if (spill.Size() - at != size) throw std::runtime_error("The DZ block does not inflate to its original length.");
    block.spilled_at = at;
  } catch (const std::exception& error) {
    Failed(block, error);
    throw;
  }
  block.checked = true;
}

void SignalBlockCache::ReadSpilled(const Block& block, uint64_t at, uint8_t* dest, uint64_t count) const {
  // `at` counts from the block's start in the spill file.
  budget_.Spill().Read(block.spilled_at + at, dest, count);
}

void SignalBlockCache::ThrowIfFailed(const Block& block) {
  if (!block.failure.empty()) throw std::runtime_error(block.failure);
}

}  // namespace mdf::detail
