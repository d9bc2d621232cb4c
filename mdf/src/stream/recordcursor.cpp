#include "mdf/recordcursor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <stdexcept>

#include "datablock.h"
#include "datalistblock.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dz4block.h"
#include "stream/readcache.h"
#include "stream/readlimits.h"
#include "stream/recordqueue.h"
#include "stream/signalblockcache.h"
#include "treereadscope.h"
#include "mdf/spillfile.h"

namespace mdf {

namespace {

// Bytes of a DT block read at a time.
constexpr uint64_t kWindow = detail::kReadWindow;

bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

using detail::kVlsdReadAheadBytes;

// Bytes of a plain or spilled signal-data block read ahead for the values
// after the one asked for: values mostly follow each other, and a small
// window costs little where they do not.
constexpr uint64_t kValueWindow = detail::kReadWindow / 4;
// The window of a value away from the one before: its length and a short
// value.
constexpr uint64_t kJumpWindow = kValueWindow / 64;

[[noreturn]] void ThrowEndOfData() { throw std::runtime_error("End of file detected."); }

// Random access to the signal data of one VLSD channel: the entries are
// found by the offsets in the records through the blocks' start offsets.
// A DZ block is inflated when first asked for, through the cache of
// inflated signal-data blocks that all the readers of the file's read share
// (signalblockcache.h): whole, and held while the read budget has room (the
// least recently used blocks that this channel used last, or that no
// channel reads any more, leave to make room); else, for a block no other
// channel names, front to back a piece at a time while the offsets move
// forward. A block asked for again after it left or behind the piece
// reached is inflated once more into the read's spill file and read from
// there: no block is inflated more than twice, whatever order the offsets
// come in. A block that other channels name too goes to the spill file at
// once when it does not fit, and its bytes as they are when it leaves the
// cache: it is inflated once for all of them. Plain blocks are read through
// a small window of the channel's own, so that the cursors of many channels
// do not take turns on the file's read buffer.
class SignalData {
 public:
  using Block = detail::SignalBlockCache::Block;

  SignalData(std::streambuf& file, const detail::Cn4Block& channel, std::shared_ptr<ReadBudget> budget,
             std::shared_ptr<detail::FileBudget> file_budget)
      : file_(file),
        budget_(std::move(budget)),
        cache_(budget_->SignalBlocks()),
        file_budget_(std::move(file_budget)),
        places_(dynamic_cast<PlaceReads*>(&file)) {
    if (channel.ListsADataBlockTwice()) throw std::runtime_error("The signal data lists one data block twice.");
    detail::DataBlockWalk walk(channel);
    for (detail::ListedBlock block; walk.Next(block);) {
      blocks_.push_back(block);
      starts_.push_back(total_);
      total_ += block.size;
      zipped_.push_back(IsDz(block));
    }
    reached_.assign(blocks_.size(), false);
    entries_.assign(blocks_.size(), nullptr);
    shared_ = cache_.NamedByOthers(channel);
  }

  ~SignalData() {
    for (Block* entry : entries_)
      if (entry != nullptr) cache_.Leave(*entry);
  }
  SignalData(const SignalData&) = delete;
  SignalData& operator=(const SignalData&) = delete;

  // Reads every block once (each DZ block inflated), as the observers'
  // read loads the signal data whole; throws where that read fails. A
  // block read whole already, by this channel or another, is not read
  // again: a DZ block inflated to its end, and a plain block need only lie
  // inside the file then (one cut by the file's end still fails).
  void ReadAll() {
    std::vector<char> piece;
    for (size_t index = 0; index < blocks_.size(); ++index) {
      const detail::ListedBlock& block = blocks_[index];
      if (zipped_[index]) {
        Block& entry = EntryOf(index);
        detail::SignalBlockCache::ThrowIfFailed(entry);
        if (!entry.checked) InflateThrough(index, entry);
        continue;
      }
      // A plain block that other channels name is read whole once for all.
      Block* const entry = shared_ ? &EntryOf(index) : nullptr;
      if (entry != nullptr) detail::SignalBlockCache::ThrowIfFailed(*entry);
      if (reached_[index] || (entry != nullptr && entry->checked)) {
        const auto end = file_.pubseekoff(0, std::ios_base::end, std::ios_base::in);
        const uint64_t position = static_cast<uint64_t>(block.data_position);
        if (end < 0 || position > static_cast<uint64_t>(end) || block.size > static_cast<uint64_t>(end) - position)
          ThrowEndOfData();
        continue;
      }
      try {
        detail::SetStreamPosition(file_, block.data_position);
        for (uint64_t left = block.size; left > 0;) {
          const uint64_t take = std::min<uint64_t>(left, kWindow);
          piece.resize(static_cast<size_t>(take));
          if (file_.sgetn(piece.data(), static_cast<std::streamsize>(take)) != static_cast<std::streamsize>(take))
            ThrowEndOfData();
          left -= take;
        }
      } catch (const std::exception& error) {
        if (entry != nullptr) detail::SignalBlockCache::Failed(*entry, error);
        throw;
      }
      if (entry != nullptr) entry->checked = true;
    }
  }

  // The entry at `offset`, with the checks of the observers' signal data:
  // a length and value that do not lie inside the data give no value.
  // Only the first `most` bytes of the value are copied.
  bool Entry(uint64_t offset, std::vector<uint8_t>& dest, uint64_t most) {
    dest.clear();
    if (offset > total_ || total_ - offset < 4) return false;
    uint32_t length = 0;
    uint8_t bytes[4];
    Copy(offset, bytes, 4);
    std::memcpy(&length, bytes, sizeof length);
    if (length > total_ - offset - 4) return false;
    const uint64_t kept = std::min<uint64_t>(length, most);
    dest.resize(static_cast<size_t>(kept));
    Copy(offset + 4, dest.data(), kept);
    return true;
  }

  uint64_t inflates_ = 0;

 private:
  void Copy(uint64_t offset, uint8_t* dest, uint64_t count) {
    while (count > 0) {
      const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
      const size_t index = static_cast<size_t>(after - starts_.begin()) - 1;
      const detail::ListedBlock& block = blocks_[index];
      const uint64_t inside = offset - starts_[index];
      const uint64_t take = std::min(count, block.size - inside);
      if (take == 0) ThrowEndOfData();
      if (zipped_[index]) {
        CopyInflated(index, inside, dest, take);
      } else {
        CopyStored(index, inside, dest, take);
        reached_[index] = true;
      }
      dest += take;
      offset += take;
      count -= take;
    }
  }

  // `take` bytes at `inside` of plain block `index`: from the block held
  // whole when the values go back in it (they lie in another order than
  // their records), else through the window.
  void CopyStored(size_t index, uint64_t inside, uint8_t* dest, uint64_t take) {
    const detail::ListedBlock& block = blocks_[index];
    Block* entry = entries_[index];
    if (entry == nullptr && GoesBack(index, inside)) entry = &EntryOf(index);
    if (entry != nullptr) {
      const uint8_t* bytes = cache_.Held(*entry, this);
      if (bytes == nullptr && !entry->touched && GoesBack(index, inside)) bytes = HoldStored(index, *entry);
      if (bytes != nullptr) {
        std::memcpy(dest, bytes + inside, static_cast<size_t>(take));
        return;
      }
    }
    const int64_t at = block.data_position + static_cast<int64_t>(inside);
    WindowCopy(index, inside, dest, take, block.size,
               [this, at, inside](uint64_t from, uint8_t* to, uint64_t n, bool alone) {
                 const int64_t position = at + static_cast<int64_t>(from - inside);
                 std::streamsize got = -1;
                 if (alone && places_ != nullptr)
                   got = places_->ReadPlace(position, reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
                 if (got < 0) {
                   detail::SetStreamPosition(file_, position);
                   got = file_.sgetn(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
                 }
                 return got > 0 ? static_cast<uint64_t>(got) : 0;
               });
  }

  // Whether a value at `inside` of block `index` lies behind the window
  // read last: the values are not in the order of their records, and a
  // window a value would read every byte of the block many times over.
  [[nodiscard]] bool GoesBack(size_t index, uint64_t inside) const {
    if (window_index_ == SIZE_MAX) return false;
    return index < window_index_ || (index == window_index_ && inside < window_at_);
  }

  // Reads plain block `index` whole, once, and holds it in the read's cache
  // when the budget has room for it beside what stays held; null when not,
  // or where the block does not lie whole in the file (its values inside
  // the file are still read where they lie). Tried once for each block.
  const uint8_t* HoldStored(size_t index, Block& entry) {
    entry.touched = true;
    const detail::ListedBlock& block = blocks_[index];
    if (!cache_.MakeRoom(block.size, this)) return nullptr;
    // The window's bytes are not read again.
    const detail::SignalBlockCache::Piece known =
        window_index_ == index ? detail::SignalBlockCache::Piece{window_.data(), window_at_, window_.size()}
                               : detail::SignalBlockCache::Piece{};
    return cache_.HoldStored(file_, block.data_position, block.size, entry, this, known);
  }

  // `take` bytes at `inside` of block `index` (of `size` bytes) through the
  // window, read by `read(from, to, most, alone)` (answering the bytes it
  // got); fewer than asked for end the data. A window reads on where the
  // one before ended, or little past it; one that jumps (values not in the
  // order of their records, in a block not held) reads little more than
  // the value, so that each value costs its own bytes, not a window's:
  // such a read, and one that goes on with a value it began, is `alone`,
  // and the file's read takes no more than those bytes for it.
  template <typename Read>
  void WindowCopy(size_t index, uint64_t inside, uint8_t* dest, uint64_t take, uint64_t size, Read read) {
    // A value begun in a window read alone.
    const auto begun = [&] {
      return window_alone_ && window_index_ == index && inside >= window_at_ && inside < window_at_ + window_.size();
    };
    if (take >= kValueWindow) {
      if (read(inside, dest, take, begun()) < take) ThrowEndOfData();
      return;
    }
    if (window_index_ != index || inside < window_at_ || inside + take > window_at_ + window_.size()) {
      // A window that reads on where the one before was read doubles, up
      // to its size.
      const bool reads_on = (window_index_ == index && inside >= window_at_ &&
                             inside - window_at_ <= window_.size() + kValueWindow) ||
                            (window_index_ != SIZE_MAX && window_index_ + 1 == index && inside < kValueWindow);
      const bool alone = (window_index_ != SIZE_MAX && !reads_on) || begun();
      if (window_index_ != SIZE_MAX) window_most_ = reads_on ? std::min(kValueWindow, 2 * window_most_) : kJumpWindow;
      const uint64_t most = std::max(take, window_most_);
      window_index_ = SIZE_MAX;
      window_.resize(static_cast<size_t>(std::min(most, size - inside)));
      const uint64_t got = read(inside, window_.data(), window_.size(), alone);
      if (got < take) ThrowEndOfData();
      window_.resize(static_cast<size_t>(got));
      window_index_ = index;
      window_at_ = inside;
      window_alone_ = alone;
    }
    std::memcpy(dest, window_.data() + (inside - window_at_), static_cast<size_t>(take));
  }

  // The read's entry for block `index`, which this channel joins when it
  // first asks for it.
  Block& EntryOf(size_t index) {
    Block*& entry = entries_[index];
    if (entry == nullptr) {
      entry = &cache_.At(file_, blocks_[index].position);
      cache_.Join(*entry, shared_);
    }
    return *entry;
  }

  void CopyInflated(size_t index, uint64_t inside, uint8_t* dest, uint64_t take) {
    Block& entry = EntryOf(index);
    if (const uint8_t* bytes = cache_.Held(entry, this)) {
      std::memcpy(dest, bytes + inside, static_cast<size_t>(take));
      return;
    }
    if (!entry.Spilled()) {
      detail::SignalBlockCache::ThrowIfFailed(entry);
      if (stream_ && stream_index_ == index && inside >= stream_at_) {
        StreamCopy(inside, dest, take);
        return;
      }
      if (!entry.touched) {
        if (const uint8_t* bytes = InflateWhole(index, entry)) {
          std::memcpy(dest, bytes + inside, static_cast<size_t>(take));
          return;
        }
        // A transposed block needs all its bytes for any record: it goes
        // to the spill file at once; so does one other channels read too.
        if (!entry.shared && InOrder(DzOf(index))) {
          StartStream(index, entry);
          StreamCopy(inside, dest, take);
          return;
        }
      }
      Spill(index, entry);
    } else if (stream_index_ == index) {
      // Spilled for another channel while this one inflated it.
      EndStream();
    }
    const uint64_t size = blocks_[index].size;
    WindowCopy(index, inside, dest, take, size, [this, &entry](uint64_t from, uint8_t* to, uint64_t n, bool) {
      cache_.ReadSpilled(entry, from, to, n);
      return n;
    });
  }

  // Inflates block `index` whole and holds it in the read's cache when the
  // budget has room for it beside what stays held; null when not.
  const uint8_t* InflateWhole(size_t index, Block& entry) {
    const uint64_t size = blocks_[index].size;
    if (!cache_.MakeRoom(size, this)) return nullptr;
    const detail::Dz4Block& dz = DzOf(index);
    Inflating(index);
    return cache_.Hold(file_, dz, size, entry, this);
  }

  const detail::Dz4Block& DzOf(size_t index) const {
    const detail::Dz4Block* dz = blocks_[index].Dz(listed_dz_);
    if (dz == nullptr) throw std::runtime_error("The DZ block does not inflate to its original length.");
    if (dz->Type() != detail::Dz4Block::kDeflate && dz->Type() != detail::Dz4Block::kTransposeDeflate)
      throw std::runtime_error("The DZ block's zip type is unknown.");
    return *dz;
  }

  // Whether block `index`'s stored bytes are in the order of its payload:
  // not transposed into columns.
  bool InOrder(const detail::Dz4Block& dz) const {
    return dz.Type() == detail::Dz4Block::kDeflate || dz.Parameter() <= 1 || dz.DataSize() < dz.Parameter();
  }

  // Starts inflating block `index` front to back: the block of the stream
  // before is left where it got to.
  void StartStream(size_t index, Block& entry) {
    const detail::Dz4Block& dz = DzOf(index);
    Inflating(index);
    entry.touched = true;
    stream_ = std::make_unique<detail::PieceInflater>(file_, dz.DataPosition(), dz.CompressedLength(), dz.DataSize());
    stream_index_ = index;
    stream_at_ = 0;
    stream_window_.clear();
  }

  void EndStream() {
    stream_.reset();
    stream_index_ = SIZE_MAX;
    stream_window_.clear();
  }

  // Bytes of the stream's block at `inside`, at or after the stream's
  // window, inflating on to them.
  void StreamCopy(uint64_t inside, uint8_t* dest, uint64_t take) {
    while (take > 0) {
      const uint64_t end = stream_at_ + stream_window_.size();
      if (inside >= stream_at_ && inside < end) {
        const uint64_t part = std::min(take, end - inside);
        std::memcpy(dest, stream_window_.data() + (inside - stream_at_), static_cast<size_t>(part));
        dest += part;
        inside += part;
        take -= part;
        continue;
      }
      NextStreamPiece();
    }
  }

  void NextStreamPiece() {
    Block& entry = *entries_[stream_index_];
    try {
      const uint64_t left = stream_->Left();
      if (left == 0) ThrowEndOfData();
      stream_at_ += stream_window_.size();
      stream_window_.resize(static_cast<size_t>(std::min(detail::kInflatePiece, left)));
      stream_->Next(stream_window_.data(), stream_window_.size());
    } catch (const std::exception& error) {
      detail::SignalBlockCache::Failed(entry, error);
      throw;
    }
    if (stream_->Left() == 0) entry.checked = true;
  }

  // Inflates block `index` once more, onto the end of the read's spill
  // file, where every channel reads it from then on.
  void Spill(size_t index, Block& entry) {
    const detail::Dz4Block& dz = DzOf(index);
    if (stream_index_ == index) EndStream();
    if (window_index_ == index) window_index_ = SIZE_MAX;
    Inflating(index);
    cache_.Spill(file_, dz, blocks_[index].size, entry);
  }

  // Inflates block `index` to its end, for its checks alone.
  void InflateThrough(size_t index, Block& entry) {
    if (stream_ && stream_index_ == index) {
      while (stream_->Left() > 0) NextStreamPiece();
      return;
    }
    if (!entry.touched && InflateWhole(index, entry) != nullptr) return;
    const detail::Dz4Block& dz = DzOf(index);
    if (!InOrder(dz) || entry.shared) {
      Spill(index, entry);
      return;
    }
    Inflating(index);
    entry.touched = true;
    try {
      detail::PieceInflater inflater(file_, dz.DataPosition(), dz.CompressedLength(), dz.DataSize());
      std::vector<uint8_t> piece;
      while (inflater.Left() > 0) {
        piece.resize(static_cast<size_t>(std::min(detail::kInflatePiece, inflater.Left())));
        inflater.Next(piece.data(), piece.size());
      }
    } catch (const std::exception& error) {
      detail::SignalBlockCache::Failed(entry, error);
      throw;
    }
    entry.checked = true;
  }

  // Block `index` is inflated once more: counted for the file.
  void Inflating(size_t index) {
    detail::CountInflated(file_budget_, blocks_[index].size);
    ++inflates_;
  }

  static bool IsDz(const detail::ListedBlock& block) { return block.IsDz(); }

  std::streambuf& file_;
  // The read's budget, which holds the cache: kept while this reads.
  std::shared_ptr<ReadBudget> budget_;
  detail::SignalBlockCache& cache_;
  std::shared_ptr<detail::FileBudget> file_budget_;
  std::vector<detail::ListedBlock> blocks_;
  // The object of a DZ block the list holds by its fields, set by DzOf.
  mutable detail::Dz4Block listed_dz_;
  std::vector<uint64_t> starts_;
  std::vector<bool> reached_;  // plain blocks read from
  std::vector<bool> zipped_;   // DZ blocks
  // The read's entries of the blocks this channel asked for.
  std::vector<Block*> entries_;
  // Other channels of the file name this signal data too.
  bool shared_ = false;
  uint64_t total_ = 0;

  // The block inflated front to back, and its piece at stream_at_.
  std::unique_ptr<detail::PieceInflater> stream_;
  size_t stream_index_ = SIZE_MAX;
  uint64_t stream_at_ = 0;
  std::vector<uint8_t> stream_window_;
  // Bytes of a plain or spilled block read ahead: block window_index_ from
  // window_at_ on.
  std::vector<uint8_t> window_;
  size_t window_index_ = SIZE_MAX;
  uint64_t window_at_ = 0;
  uint64_t window_most_ = kValueWindow;  // the size the window was read at
  bool window_alone_ = false;            // read by the file's place reads
  // The file's place reads, where its stream buffer has them.
  PlaceReads* places_;
};

// What keeping a value costs beyond its bytes: where it ends. Counted so
// that empty values are bounded too.
constexpr uint64_t kKeptValueCost = sizeof(uint64_t);

// Values kept in the order of their records, packed: their bytes one after
// another and where each ends. A value of a few bytes held as an allocation
// of its own would take several times what it holds.
class PackedValues {
 public:
  void PushBack(const uint8_t* value, uint64_t size) {
    bytes_.insert(bytes_.end(), value, value + size);
    ends_.push_back(popped_ + bytes_.size() - dead_);
  }
  void PopFront() {
    const uint64_t size = SizeOf(0);
    popped_ += size;
    ends_.pop_front();
    // The bytes of values taken leave a node of the deque at a time: each
    // erase costs more than a value of a few bytes.
    dead_ += size;
    if (dead_ >= kDeadBytes || ends_.empty()) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(dead_));
      dead_ = 0;
    }
  }
  [[nodiscard]] size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  [[nodiscard]] uint64_t SizeOf(size_t index) const { return ends_[index] - Start(index); }
  void CopyTo(size_t index, std::vector<uint8_t>& out) const {
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(Start(index) - popped_ + dead_);
    out.assign(begin, begin + static_cast<std::ptrdiff_t>(SizeOf(index)));
  }
  void Clear() {
    std::deque<uint8_t>().swap(bytes_);
    std::deque<uint64_t>().swap(ends_);
    popped_ = 0;
    dead_ = 0;
  }

 private:
  [[nodiscard]] uint64_t Start(size_t index) const { return index == 0 ? popped_ : ends_[index - 1]; }

  // Bytes of values taken that the deque may still hold: no more than one
  // of its nodes.
  static constexpr uint64_t kDeadBytes = 512;

  std::deque<uint8_t> bytes_;  // the first dead_ of them taken already
  std::deque<uint64_t> ends_;  // counted from the first byte ever kept
  uint64_t popped_ = 0;        // bytes of the values taken from the front
  uint64_t dead_ = 0;
};

// What a cursor keeps of the values of its VLSD channel groups read ahead
// of their records, and may keep: up to its own bound, and within the
// file's read budget, which the values share with every other reader.
struct VlsdBudget {
  uint64_t bytes = 0;   // the values' bytes
  uint64_t values = 0;  // values kept
  uint64_t bound = kVlsdReadAheadBytes;
  detail::BudgetShare share;
  // The feed's budget, taken when the first value is kept: a budget the
  // feed is given later, before it reads, is the one.
  const std::shared_ptr<ReadBudget>* source = nullptr;
  [[nodiscard]] uint64_t Cost() const { return bytes + values * kKeptValueCost; }
};

// The records of one VLSD channel group met so far and not yet asked for.
struct VlsdRecords {
  uint64_t limit = 0;      // the VLSD group's sample count
  // Records of the group read so far: the same for every reader of the
  // group, counted once by its lane.
  const uint64_t* received = nullptr;
  uint64_t first = 0;      // index of the first of values
  PackedValues values;
  uint64_t held = 0;  // bytes in values
  VlsdBudget* budget = nullptr;
  // The leading bytes of each value the cursor keeps: the feed's reader
  // keeps the most that any of the group's readers wants.
  const uint64_t* keep = nullptr;
  // Past the budget the values are no longer kept: a reader of the group's
  // own walks the data again to each value asked for (the feed has read
  // past it already, so that reading meets no failure the feed did not).
  bool dropped = false;
  std::unique_ptr<detail::RecordReader> again;
  uint64_t again_next = 0;            // index of the record `again` reads next
  std::vector<uint8_t> again_value;  // the value of record again_next - 1

  void Keep(const uint8_t* value, uint64_t size) {
    if (dropped) return;
    if (keep != nullptr && size > *keep) size = *keep;
    if (!budget->share.Bound() && budget->source != nullptr) budget->share.Bind(budget->source->get());
    const uint64_t cost = budget->Cost() + size + kKeptValueCost;
    if (cost > budget->bound || !budget->share.TrySet(cost)) {
      dropped = true;
      budget->bytes -= held;
      budget->values -= values.size();
      budget->share.Set(budget->Cost());
      held = 0;
      values.Clear();
      return;
    }
    values.PushBack(value, size);
    held += size;
    budget->bytes += size;
    ++budget->values;
  }
  void PopFront() {
    held -= values.SizeOf(0);
    budget->bytes -= values.SizeOf(0);
    --budget->values;
    values.PopFront();
    ++first;
    budget->share.Set(budget->Cost());
  }
};

// A map most cursors leave empty (the VLSD parts of a group), made on first
// insert: a cursor of a plain group carries one pointer for it, not a map.
template <typename K, typename V>
class MapMadeOnUse {
 public:
  using Map = std::map<K, V>;
  V& operator[](const K& key) { return Made()[key]; }
  template <typename... Args>
  std::pair<typename Map::iterator, bool> emplace(Args&&... args) {
    return Made().emplace(std::forward<Args>(args)...);
  }
  typename Map::iterator find(const K& key) { return Used().find(key); }
  typename Map::iterator begin() { return Used().begin(); }
  typename Map::iterator end() { return Used().end(); }
  [[nodiscard]] bool empty() const { return !map_ || map_->empty(); }

 private:
  Map& Made() {
    if (!map_) map_ = std::make_unique<Map>();
    return *map_;
  }
  Map& Used() {
    static Map none;  // never written to
    return map_ ? *map_ : none;
  }
  std::unique_ptr<Map> map_;
};

// Pointers found by record id, made once: a data group may have thousands
// of groups, each record looks up its own. Dense ids (the usual 1, 2, 3 ...)
// index a table straight; others are searched in sorted order.
template <typename T>
class IdIndex {
 public:
  void Make(std::vector<std::pair<uint64_t, T*>> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint64_t top = entries.empty() ? 0 : entries.back().first;
    if (top < 4 * entries.size() + 64) {
      direct_.assign(static_cast<size_t>(top) + 1, nullptr);
      // The first entry of an id wins.
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) direct_[static_cast<size_t>(it->first)] = it->second;
      sorted_.clear();
    } else {
      direct_.clear();
      entries.erase(std::unique(entries.begin(), entries.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    entries.end());
      sorted_ = std::move(entries);
    }
    made_ = true;
  }
  [[nodiscard]] bool Made() const { return made_; }
  [[nodiscard]] T* Find(uint64_t id) const {
    if (!direct_.empty() || sorted_.empty()) return id < direct_.size() ? direct_[static_cast<size_t>(id)] : nullptr;
    const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), id,
                                        [](const auto& entry, uint64_t key) { return entry.first < key; });
    return found != sorted_.end() && found->first == id ? found->second : nullptr;
  }

 private:
  std::vector<T*> direct_;
  std::vector<std::pair<uint64_t, T*>> sorted_;
  bool made_ = false;
};

// The readers of a VLSD channel group's records as values: the cursors of
// every group whose channels name it, each keeping them by index.
struct LaneValues {
  std::vector<VlsdRecords*> readers;
  uint64_t read = 0;  // records of the group read so far
  // The leading bytes of each record each reader keeps (a cursor that
  // reads the VLSD group as a group of its own too).
  std::vector<const uint64_t*> keeps;
};

// Where the records of one record id go.
struct Lane {
  detail::RecordQueue queue;
  uint64_t limit = 0;      // records the lane takes at most
  uint64_t delivered = 0;  // records queued or taken so far
  // Made only for a VLSD channel group: a data group may have thousands
  // of lanes.
  std::unique_ptr<LaneValues> values;
  // A lane whose records are taken as they are read, not queued.
  std::function<void(const uint8_t*, uint64_t)> take;
  bool joined = false;  // a cursor takes the lane's records as its group's

  LaneValues& Values() {
    if (!values) values = std::make_unique<LaneValues>();
    return *values;
  }
  [[nodiscard]] bool HasValueReaders() const { return values && !values->readers.empty(); }
};

// The allocator's own bytes beside each object it hands out, about.
constexpr uint64_t kAllocationBytes = 16;

// What a data group's part of the block tree holds, about: its data
// group, channel group and channel objects, which a log of thousands of data
// groups holds thousands of (their texts and conversions are mostly shared
// or small), and the objects of its data blocks' list.
uint64_t TreeBytes(const detail::Dg4Block& data_group) {
  constexpr uint64_t kDataListBytes = 512;
  uint64_t bytes = sizeof(detail::Dg4Block) + data_group.Cg4List().capacity() * sizeof(void*) + kDataListBytes;
  for (const auto& group : data_group.Cg4List()) {
    if (!group) continue;
    bytes += sizeof(detail::Cg4Block) + kAllocationBytes + group->Cn4List().capacity() * sizeof(void*) +
             group->Cn4List().size() * (sizeof(detail::Cn4Block) + kAllocationBytes);
  }
  return bytes;
}

// What the reader of a data group holds beside its window for each of the
// data group's groups (found by record id, and the ids it reads), and the
// object of the DZ block it reads.
constexpr uint64_t kReaderGroupBytes = 96;
constexpr uint64_t kReaderBlockBytes = sizeof(detail::Dz4Block) + kAllocationBytes;


}  // namespace

// One pass over a data group's records for the cursors that joined it.
struct RecordFeed::Impl {
  Impl(std::streambuf& stream, const detail::Dg4Block& dg, std::shared_ptr<ReadBudget> read)
      : file(stream), data_group(dg), reader(&dg, stream) {
    // Readers of several data groups take turns on the file.
    reader.SetWindow(kWindow);
    reader.SetWantedEnd(dg.CountedDataEnd());
    const auto& groups = dg.Cg4List();
    if (groups.size() == 1 && groups.front()) only_group = groups.front()->RecordId();
    // A data group without data whose only group has no record bytes holds
    // that group's counted records all the same, as the observers' read
    // takes them: empty records, as many as the file could describe.
    if (dg.DataBlockList().empty()) {
      if (const detail::Cg4Block* group = dg.GroupWithoutRecordBytes()) {
        records_without_bytes = group->NofSamples();
        too_many_without_bytes = records_without_bytes > dg.MaxRecordsWithoutBytes();
      }
    }
    fixed_bytes = sizeof(Impl) + kAllocationBytes + TreeBytes(dg) + kReaderBlockBytes +
                  dg.Cg4List().size() * kReaderGroupBytes;
    // A feed read on its own is a read of its own.
    UseBudget(read ? std::move(read) : std::make_shared<ReadBudget>());
  }

  // The budget of the file's read for the reader, the queues and what the
  // feed and its cursors hold for as long as they live (with the data
  // group's block tree): with thousands of data groups open at once that
  // is more than their windows, and the whole blocks the readers hold get
  // only the room it leaves.
  void UseBudget(std::shared_ptr<ReadBudget> shared) {
    reader.SetBudget(shared.get());
    fixed.Set(0);
    fixed.Bind(shared.get());
    fixed.Set(fixed_bytes);
    budget = std::move(shared);
  }
  // A cursor joined, or a lane was made: `bytes` more held while the feed
  // lives.
  void HoldFixed(uint64_t bytes, uint64_t released = 0) {
    fixed_bytes = fixed_bytes + bytes - std::min(released, fixed_bytes + bytes);
    if (fixed.Bound()) fixed.Set(fixed_bytes);
  }

  // The next record of the data, or of the records without bytes.
  bool NextFromData(uint64_t& record_id) {
    if (records_without_bytes == 0) return reader.NextRecord(record_id);
    if (too_many_without_bytes) throw std::runtime_error("The channel group counts more records than the file can hold.");
    --records_without_bytes;
    record_id = *only_group;
    return true;
  }

  // A lane for the records of `record_id` as a group's own, up to `limit`;
  // null when another cursor has them or the reading has begun.
  Lane* Join(uint64_t record_id, uint64_t limit, const uint64_t* keep) {
    if (!started && lanes.count(record_id) == 0) HoldFixed(kLaneBytes);
    Lane& lane = lanes[record_id];
    if (started || lane.joined) return nullptr;
    lane.joined = true;
    lane.queue.id = record_id;
    lane.limit = limit;
    if (limit > 0) ++incomplete;
    if (keep != nullptr) lane.Values().keeps.push_back(keep);
    return &lane;
  }
  // The records of VLSD channel group `record_id` also into `vlsd`, beside
  // any other reader's; false once the reading has begun.
  bool JoinValues(uint64_t record_id, VlsdRecords* vlsd) {
    if (started) return false;
    Lane& lane = lanes[record_id];
    lane.queue.id = record_id;
    LaneValues& values = lane.Values();
    values.readers.push_back(vlsd);
    values.keeps.push_back(vlsd->keep);
    vlsd->received = &values.read;
    return true;
  }

  // A cursor that ends takes nothing more: its records are skipped.
  void Leave(uint64_t record_id, const uint64_t* keep) {
    auto found = lanes.find(record_id);
    if (found == lanes.end()) return;
    Lane& lane = found->second;
    if (lane.values) Erase(lane.values->keeps, keep);
    if (lane.delivered < lane.limit && incomplete > 0) --incomplete;
    queues.Clear(lane.queue);
    if (ready == &lane) ready = nullptr;
    lane.limit = lane.delivered;
    lane.take = nullptr;
  }
  void LeaveValues(uint64_t record_id, VlsdRecords* vlsd) {
    auto found = lanes.find(record_id);
    if (found == lanes.end()) return;
    if (!found->second.values) return;
    LaneValues& values = *found->second.values;
    Erase(values.readers, vlsd);
    Erase(values.keeps, vlsd->keep);
  }
  template <typename T>
  static void Erase(std::vector<T>& from, T item) {
    from.erase(std::remove(from.begin(), from.end(), item), from.end());
  }

  // The reader keeps of a VLSD record of `record_id` what the lane's most
  // wanting reader keeps.
  void KeepVlsdBytes(uint64_t record_id) {
    auto found = lanes.find(record_id);
    if (found == lanes.end() || !found->second.values || found->second.values->keeps.empty()) return;
    uint64_t most = 0;
    for (const uint64_t* keep : found->second.values->keeps) most = std::max(most, *keep);
    reader.KeepVlsdBytes(record_id, most);
  }

  // Reads on to the next record of a lane that still takes records and
  // answers its record id, the record left in reader.Record(); a VLSD
  // group's record goes to its cursor on the way (and ends the call with
  // `vlsd_too`, also when no plain lane takes more, as does a record taken
  // as it is read). False at the end of the data and once nothing is
  // wanted. Throws on data that cannot be read.
  bool ReadNext(uint64_t& record_id, bool vlsd_too = false) {
    if (!started) {
      std::set<uint64_t> ids;
      for (const auto& [id, lane] : lanes)
        if (lane.joined || lane.HasValueReaders()) ids.insert(id);
      reader.SetRecordIds(std::move(ids));
      // Each reader of a VLSD channel group may have said what it keeps
      // before the others joined.
      for (auto& [id, lane] : lanes) {
        if (!lane.values) continue;
        KeepVlsdBytes(id);
        std::stable_sort(lane.values->readers.begin(), lane.values->readers.end(),
                         [](const VlsdRecords* a, const VlsdRecords* b) { return a->limit > b->limit; });
      }
      // No lane joins once reading began: each record finds its lane here.
      std::vector<std::pair<uint64_t, Lane*>> entries;
      entries.reserve(lanes.size());
      for (auto& [id, lane] : lanes) entries.emplace_back(id, &lane);
      lane_of.Make(std::move(entries));
      started = true;
    }
    // A record made ready by Advance and not taken yet, and one a cursor
    // holds in place, are kept before the reader moves on.
    PinViewer();
    if (ready != nullptr) {
      Lane& waiting = *ready;
      ready = nullptr;
      Push(waiting);
    }
    while (!ended && !failed && (vlsd_too || incomplete > 0)) {
      if (!NextFromData(record_id)) {
        ended = true;
        break;
      }
      // The records of a data group's only group are its own whatever id
      // they carry, as the observers' read takes them.
      if (only_group) record_id = *only_group;
      Lane* const found = lane_of.Find(record_id);
      if (found == nullptr) continue;
      Lane& lane = *found;
      const bool values = lane.HasValueReaders();
      if (values) {
        // The readers wanting the most first: the others are past their
        // counts sooner and not looked at again.
        const uint64_t index = lane.values->read++;
        for (VlsdRecords* records : lane.values->readers) {
          if (index >= records->limit) break;
          records->Keep(reader.RecordData(), reader.RecordSize());
        }
      }
      if (lane.delivered < lane.limit) {
        if (++lane.delivered == lane.limit) --incomplete;
        if (!lane.take) {
          for_cursor = true;
          return true;
        }
        if (taking) {
          // Met while a record taken before reads on for its values: it
          // waits for that take to end, so that taking never nests however
          // many records lie before the values.
          Defer(record_id);
        } else {
          Take(lane, reader.RecordData(), reader.RecordSize());
          TakeDeferred();
        }
        // Taking it may have read on for VLSD values of its own, past the
        // one the caller reads on for: the caller looks again before the
        // reader moves, so that it reads no further than the value it
        // wants (past the counted records lies no sample).
        if (vlsd_too) {
          for_cursor = false;
          return true;
        }
      }
      if (values && vlsd_too) {
        for_cursor = false;
        return true;
      }
    }
    return false;
  }

  // Takes a record for a group taken as read; what the take reads on
  // meanwhile is deferred, not taken.
  void Take(Lane& lane, const uint8_t* record, uint64_t size) {
    struct Taking {
      explicit Taking(bool& flag) : flag_(flag) { flag_ = true; }
      ~Taking() { flag_ = false; }
      bool& flag_;
    } scope(taking);
    lane.take(record, size);
  }
  // The reader's record of `record_id`, behind its id, into the records
  // that wait to be taken.
  void Defer(uint64_t record_id) {
    if (!deferred) {
      deferred = std::make_unique<Deferred>();
      deferred->queue.KeepApart();
    }
    const uint64_t size = reader.RecordSize();
    std::vector<uint8_t>& record = deferred->record;
    record.resize(sizeof record_id + static_cast<size_t>(size));
    std::memcpy(record.data(), &record_id, sizeof record_id);
    if (size > 0) std::memcpy(record.data() + sizeof record_id, reader.RecordData(), static_cast<size_t>(size));
    queues.Push(deferred->queue, record.data(), record.size());
  }
  // Takes the records deferred while a take read on, oldest first: each
  // may read on and defer more, one level down, never deeper.
  void TakeDeferred() {
    while (deferred && !deferred->queue.empty() && !failed) {
      std::vector<uint8_t>& record = deferred->record;
      queues.Pop(deferred->queue, record);
      uint64_t record_id = 0;
      if (record.size() < sizeof record_id) throw std::runtime_error("A deferred record is damaged.");
      std::memcpy(&record_id, record.data(), sizeof record_id);
      Lane* const lane = lane_of.Find(record_id);
      // Its cursor may have ended meanwhile.
      if (lane == nullptr || !lane->take) continue;
      Take(*lane, record.data() + sizeof record_id, record.size() - sizeof record_id);
    }
  }

  // Reads the next record into its lane's queue; false as ReadNext.
  bool Queue(uint64_t& record_id, bool vlsd_too = false) {
    if (!ReadNext(record_id, vlsd_too)) return false;
    if (for_cursor) Push(LaneAt(record_id));
    return true;
  }

  // The reader's record into the lane's queue.
  void Push(Lane& lane) { queues.Push(lane.queue, reader.RecordData(), reader.RecordSize()); }
  // The group that records of `record_id` go to (the first of that id), as
  // Dg4Block::FindCgRecordId finds it: by a table once the data group has
  // many groups, each of which joins with its own look-up.
  const detail::Cg4Block* GroupOf(uint64_t record_id) {
    const auto& groups = data_group.Cg4List();
    if (groups.size() <= kGroupsSearched) return data_group.FindCgRecordId(record_id);
    if (!group_of_id.Made()) {
      std::vector<std::pair<uint64_t, const detail::Cg4Block*>> entries;
      entries.reserve(groups.size());
      for (const auto& group : groups)
        if (group) entries.emplace_back(group->RecordId(), group.get());
      group_of_id.Make(std::move(entries));
    }
    return group_of_id.Find(record_id);
  }
  static constexpr size_t kGroupsSearched = 16;

  // The lane of a record id that ReadNext answered.
  Lane& LaneAt(uint64_t record_id) {
    Lane* const found = lane_of.Find(record_id);
    if (found != nullptr) return *found;
    Lane& lane = lanes[record_id];
    lane.queue.id = record_id;
    return lane;
  }

  // The cursor holding its record in place in the reader copies it before
  // the reader moves on.
  void PinViewer();
  void Pop(Lane& lane, std::vector<uint8_t>& record) { queues.Pop(lane.queue, record); }

  std::streambuf& file;
  const detail::Dg4Block& data_group;
  // Before the reader and the cursors, which give their shares back to it.
  std::shared_ptr<ReadBudget> budget;
  // What the feed holds for as long as it lives, counted in a shared
  // budget (UseBudget).
  uint64_t fixed_bytes = 0;
  detail::BudgetShare fixed;
  // A lane in `lanes`: the lane and the map's node around it.
  static constexpr uint64_t kLaneBytes = sizeof(Lane) + 48 + kAllocationBytes;
  detail::RecordReader reader;
  std::map<uint64_t, Lane> lanes;
  // After the lanes, whose queues it holds the room of, and the budget.
  detail::RecordQueues queues{budget};
  IdIndex<const detail::Cg4Block> group_of_id;  // made by GroupOf
  IdIndex<Lane> lane_of;                         // the lanes, once reading began
  std::optional<uint64_t> only_group;  // the record id of the data group's only group
  uint64_t records_without_bytes = 0;  // not handed out yet
  // The lane whose record Advance left in the reader, not yet taken.
  Lane* ready = nullptr;
  // Records of groups taken as read met while one of theirs is taken,
  // each behind its record id, in the order read; made when first needed.
  struct Deferred {
    detail::RecordQueue queue;
    std::vector<uint8_t> record;  // one on its way in or out
  };
  std::unique_ptr<Deferred> deferred;
  // The cursor whose current record lies in the reader.
  RecordCursor::Impl* viewer = nullptr;
  uint64_t incomplete = 0;  // lanes that take more records for a cursor
  // The record ReadNext answered is one a cursor takes as its group's, not
  // (only) a value of a VLSD channel group.
  bool for_cursor = false;
  bool started = false;
  bool ended = false;
  bool failed = false;
  bool too_many_without_bytes = false;
  // A record of a group taken as read is being taken: such records met
  // meanwhile are deferred.
  bool taking = false;
};

struct RecordCursor::Impl {
  Impl(std::shared_ptr<RecordFeed::Impl> shared, const detail::Cg4Block& cg)
      : feed(std::move(shared)), group(cg), own_id(cg.RecordId()) {}

  // Joins the feed for the group's records and its VLSD groups'; false
  // when a lane is taken already.
  bool Join() {
    std::set<uint64_t> vlsd_ids;
    for (IChannel* channel : group.Channels()) {
      if (channel == nullptr || channel->Type() != ChannelType::Vlsd || channel->VlsdRecordId() == 0) continue;
      const detail::Cg4Block* vlsd_group = feed->GroupOf(channel->VlsdRecordId());
      if (vlsd_group == nullptr || !vlsd_group->IsVlsd() || vlsd_group->RecordId() == own_id) continue;
      if (!vlsd_ids.insert(vlsd_group->RecordId()).second) continue;
      VlsdRecords& records = vlsd[vlsd_group->RecordId()];
      // Sample i's value is the VLSD group's record i: those past the
      // group's own count are never asked for.
      records.limit = std::min(vlsd_group->NofSamples(), group.NofSamples());
      records.budget = &budget;
      records.keep = &keep;
      budget.source = &feed->budget;
    }
    // Records go to the first group of their record id, as the observers'
    // read files them: a later group of that id has none.
    if (feed->GroupOf(own_id) != &group) return false;
    lane = feed->Join(own_id, group.NofSamples(), group.IsVlsd() ? &keep : nullptr);
    if (lane == nullptr) return false;
    feed->HoldFixed(sizeof(Impl) + kAllocationBytes);
    for (auto& [id, records] : vlsd) {
      if (!feed->JoinValues(id, &records)) return false;
      ++vlsd_joined;
    }
    return true;
  }

  ~Impl() {
    if (feed->viewer == this) feed->viewer = nullptr;
    // Only the lanes this cursor joined: another cursor may hold the rest.
    if (lane == nullptr) return;
    feed->HoldFixed(0, sizeof(Impl) + kAllocationBytes);
    feed->Leave(own_id, &keep);
    size_t left = vlsd_joined;
    for (auto it = vlsd.begin(); left > 0; ++it, --left) feed->LeaveValues(it->first, &it->second);
  }

  // The reader's record as the current one, where it lies; the feed asks
  // for a copy before the reader moves on.
  void TakeInPlace() {
    const detail::RecordReader& reader = feed->reader;
    view = reader.RecordData();
    view_size = static_cast<size_t>(reader.RecordSize());
    copies += reader.RecordInPlace() ? 0 : 1;
    in_place = true;
    feed->viewer = this;
  }
  // The current record into the cursor's own buffer.
  void Pin() {
    if (!in_place) return;
    if (feed->viewer == this) feed->viewer = nullptr;
    if (view != record.data()) {
      record.assign(view, view + view_size);
      ++copies;
    }
    view = record.data();
    in_place = false;
  }

  // The signal data of a VLSD channel of the group, made when first asked
  // for; null when the channel has none.
  SignalData* SignalDataOf(const IChannel& channel) {
    auto found = signal_data.find(&channel);
    if (found == signal_data.end()) {
      std::unique_ptr<SignalData> data;
      const auto* cn4 = dynamic_cast<const detail::Cn4Block*>(&channel);
      const detail::MdfBlock* block = cn4 != nullptr ? feed->data_group.FindSignalDataBlock(*cn4, nullptr) : nullptr;
      if (block != nullptr && IsSignalDataBlock(block->BlockType()))
        data = std::make_unique<SignalData>(feed->file, *cn4, feed->budget, feed->data_group.Budget());
      found = signal_data.emplace(&channel, std::move(data)).first;
    }
    return found->second.get();
  }

  // The value of record `sample` of a VLSD group whose values are no longer
  // kept, read again where it lies; the feed has read past it.
  bool ReadAgain(uint64_t record_id, VlsdRecords& records, uint64_t sample, std::vector<uint8_t>& value) {
    if (!records.again) {
      records.again = std::make_unique<detail::RecordReader>(&feed->data_group, feed->file);
      records.again->SetWindow(kWindow);
      records.again->SetBudget(feed->budget.get());
      // Only walked forward: a DZ block need not be held whole beside the feed's.
      records.again->InflateWholeUpTo(0);
      records.again->SetRecordIds({record_id});
      records.again->KeepVlsdBytes(record_id, keep);
    }
    while (records.again_next <= sample) {
      uint64_t id = 0;
      if (!records.again->NextRecord(id)) return false;
      if (++records.again_next == sample + 1)
        records.again_value.assign(records.again->RecordData(),
                                   records.again->RecordData() + records.again->RecordSize());
    }
    if (records.again_next != sample + 1) return false;
    value = records.again_value;
    return true;
  }

  void Fail(const std::exception& error) {
    failed = true;
    feed->failed = true;
    MDF_ERROR() << "Parse of record failed. Error: " << error.what();
  }

  std::shared_ptr<RecordFeed::Impl> feed;
  const detail::Cg4Block& group;
  uint64_t own_id;
  Lane* lane = nullptr;
  size_t vlsd_joined = 0;  // the first this many of vlsd, in its order
  // The current record: `view` points into the reader (in_place) or at
  // `record`.
  std::vector<uint8_t> record;
  const uint8_t* view = nullptr;
  size_t view_size = 0;
  bool in_place = false;
  uint64_t taken = 0;  // records handed out
  uint64_t copies = 0;
  bool failed = false;
  bool ended = false;
  bool taken_as_read = false;
  uint64_t keep = UINT64_MAX;  // leading bytes of a VLSD value kept
  VlsdBudget budget;
  MapMadeOnUse<uint64_t, VlsdRecords> vlsd;
  MapMadeOnUse<const IChannel*, std::unique_ptr<SignalData>> signal_data;
};

void RecordFeed::Impl::PinViewer() {
  if (viewer != nullptr) viewer->Pin();
  viewer = nullptr;
}

namespace {

// The version-4 blocks of a data group and one of its groups; null when
// the group is not a version-4 group of the data group.
std::pair<const detail::Dg4Block*, const detail::Cg4Block*> Version4(const IDataGroup& data_group,
                                                                     const IChannelGroup& group) {
  const auto* dg = dynamic_cast<const detail::Dg4Block*>(&data_group);
  const auto* cg = dynamic_cast<const detail::Cg4Block*>(&group);
  bool member = false;
  if (dg != nullptr && cg != nullptr) {
    member = cg->DataGroup() == &data_group;
    for (const auto& entry : dg->Cg4List()) {
      if (member) break;
      member = entry.get() == cg;
    }
  }
  if (!member) {
    MDF_ERROR() << "The channel group is not a version-4 group of the data group.";
    return {nullptr, nullptr};
  }
  return {dg, cg};
}

}  // namespace

RecordFeed::RecordFeed(std::streambuf& file, const IDataGroup& data_group, std::shared_ptr<ReadBudget> budget) {
  const auto* dg = dynamic_cast<const detail::Dg4Block*>(&data_group);
  if (dg == nullptr) {
    MDF_ERROR() << "The data group is not a version-4 data group.";
    return;
  }
  impl_ = std::make_shared<Impl>(file, *dg, std::move(budget));
}

RecordFeed::~RecordFeed() = default;

std::streambuf* RecordFeed::File() const { return impl_ ? &impl_->file : nullptr; }

bool RecordFeed::Advance(uint64_t& record_id) {
  if (!impl_) return false;
  Impl& d = *impl_;
  try {
    // A record made ready before and not taken waits in its queue; records
    // read ahead by a cursor come first, the lowest record id's first.
    if (d.ready != nullptr) {
      Lane& waiting = *d.ready;
      d.ready = nullptr;
      d.Push(waiting);
    }
    if (d.queues.FirstWaiting(record_id)) return true;
    // The record stays in the reader until its cursor takes it or the
    // reader moves on.
    const bool read = d.ReadNext(record_id);
    // Records queued while it was read (a counted group reading on for its
    // VLSD value) come before it.
    if (uint64_t waiting = 0; d.queues.FirstWaiting(waiting)) {
      if (read) d.Push(d.LaneAt(record_id));
      record_id = waiting;
      return true;
    }
    if (!read) return false;
    d.ready = &d.LaneAt(record_id);
    return true;
  } catch (const std::exception& error) {
    d.failed = true;
    MDF_ERROR() << "Parse of record failed. Error: " << error.what();
    return false;
  }
}

bool RecordFeed::Failed() const { return !impl_ || impl_->failed; }

bool RecordFeed::Finish() {
  if (!impl_) return false;
  Impl& d = *impl_;
  try {
    for (uint64_t record_id = 0; d.Queue(record_id);) {
    }
  } catch (const std::exception& error) {
    d.failed = true;
    MDF_ERROR() << "Parse of record failed. Error: " << error.what();
  }
  return !d.failed;
}

void RecordFeed::InflateWholeUpTo(uint64_t bytes) {
  if (impl_) impl_->reader.InflateWholeUpTo(bytes);
}

void RecordFeed::ShareBudget(std::shared_ptr<ReadBudget> budget) {
  if (!impl_ || !budget || impl_->started) return;
  impl_->UseBudget(std::move(budget));
}

ReadBudget::ReadBudget() : bound_(detail::kReadBudgetBytes) {}

uint64_t ReadBudget::DefaultBound() { return detail::kReadBudgetBytes; }

ReadBudget::ReadBudget(uint64_t bytes) : bound_(bytes) {}

ReadBudget::~ReadBudget() = default;

detail::SignalBlockCache& ReadBudget::SignalBlocks() {
  if (!signal_blocks_) signal_blocks_ = std::make_unique<detail::SignalBlockCache>(*this);
  return *signal_blocks_;
}

SpillFile& ReadBudget::Spill() {
  if (!spill_) spill_ = std::make_unique<SpillFile>();
  return *spill_;
}

void ReadBudget::OfferYield(detail::BudgetYielder* yielder) {
  if (yielder->yield_listed_) return;
  yielder->yield_listed_ = true;
  yielder->yield_prev_ = last_yielder_;
  yielder->yield_next_ = nullptr;
  (last_yielder_ != nullptr ? last_yielder_->yield_next_ : first_yielder_) = yielder;
  last_yielder_ = yielder;
}

void ReadBudget::OfferRoom(detail::BudgetRoom* holder, uint64_t bytes) {
  room_holder_ = bytes > 0 ? holder : nullptr;
  room_ = room_holder_ != nullptr ? bytes : 0;
}

void ReadBudget::WithdrawRoom(detail::BudgetRoom* holder) {
  if (holder != room_holder_) return;
  room_holder_ = nullptr;
  room_ = 0;
}

void ReadBudget::WithdrawYield(detail::BudgetYielder* yielder) {
  if (!yielder->yield_listed_) return;
  (yielder->yield_prev_ != nullptr ? yielder->yield_prev_->yield_next_ : first_yielder_) = yielder->yield_next_;
  (yielder->yield_next_ != nullptr ? yielder->yield_next_->yield_prev_ : last_yielder_) = yielder->yield_prev_;
  yielder->yield_prev_ = yielder->yield_next_ = nullptr;
  yielder->yield_listed_ = false;
}

void ReadBudget::MakeRoom() {
  // A yielder's own spilling takes a little room of its own: it is not
  // asked again meanwhile.
  if (yielding_) return;
  yielding_ = true;
  while (held_ > bound_ && (room_holder_ != nullptr || first_yielder_ != nullptr)) {
    if (room_holder_ != nullptr) {
      // The room holder gives what is wanted and may offer the rest again.
      detail::BudgetRoom* holder = room_holder_;
      WithdrawRoom(holder);
      holder->GiveRoom(held_ - bound_);
      continue;
    }
    detail::BudgetYielder* yielder = first_yielder_;
    WithdrawYield(yielder);
    yielder->Yield();
  }
  yielding_ = false;
}

RecordCursor::RecordCursor(std::streambuf& file, const IDataGroup& data_group, const IChannelGroup& group,
                           std::shared_ptr<ReadBudget> budget) {
  const auto [dg, cg] = Version4(data_group, group);
  if (dg == nullptr) return;
  impl_ = std::make_unique<Impl>(std::make_shared<RecordFeed::Impl>(file, *dg, std::move(budget)), *cg);
  if (!impl_->Join()) impl_->failed = true;
}

RecordCursor::RecordCursor(RecordFeed& feed, const IChannelGroup& group) {
  if (!feed.impl_) return;
  const auto [dg, cg] = Version4(feed.impl_->data_group, group);
  if (dg == nullptr) return;
  impl_ = std::make_unique<Impl>(feed.impl_, *cg);
  if (!impl_->Join()) {
    impl_->failed = true;
    MDF_ERROR() << "Two cursors of one data group read the same records.";
  }
}

RecordCursor::~RecordCursor() = default;

bool RecordCursor::Next() {
  if (!impl_ || impl_->failed || impl_->ended || impl_->taken_as_read) return false;
  Impl& d = *impl_;
  // The read stops at the group's sample count, as the observers' read
  // takes no more samples: what follows is never looked at.
  if (d.taken >= d.group.NofSamples()) {
    d.ended = true;
    return false;
  }
  // A record of a data group's only group that lies whole in the block or
  // window held is taken straight, past the feed's bookkeeping.
  const uint8_t* first = nullptr;
  size_t stride = 0;
  if (NextRun(1, first, stride) == 1) return true;
  // The last record is done with.
  if (d.feed->viewer == &d) d.feed->viewer = nullptr;
  d.in_place = false;
  try {
    if (d.feed->ready == d.lane) {
      d.TakeInPlace();
      d.feed->ready = nullptr;
    } else if (!d.lane->queue.empty()) {
      d.feed->Pop(*d.lane, d.record);
      d.view = d.record.data();
      d.view_size = d.record.size();
      ++d.copies;
    } else {
      // The usual way: the next record of the group straight into the
      // cursor's record, whose storage is reused; records of the feed's
      // other groups on the way are kept for their cursors.
      for (uint64_t record_id = 0;;) {
        const bool read = d.feed->ReadNext(record_id);
        // A counted group reading on for its VLSD value while the reader
        // moved may have queued records of this group before the one read:
        // they come first.
        if (!d.lane->queue.empty()) {
          if (read) d.feed->Push(d.feed->LaneAt(record_id));
          d.feed->Pop(*d.lane, d.record);
          d.view = d.record.data();
          d.view_size = d.record.size();
          ++d.copies;
          break;
        }
        if (!read) {
          d.ended = true;
          return false;
        }
        if (record_id == d.own_id) {
          d.TakeInPlace();
          break;
        }
        d.feed->Push(d.feed->LaneAt(record_id));
      }
    }
  } catch (const std::exception& error) {
    d.Fail(error);
    return false;
  }
  ++d.taken;
  // VLSD records of samples before this one are no longer wanted.
  for (auto& [id, records] : d.vlsd) {
    while (!records.values.empty() && records.first + 1 < d.taken) records.PopFront();
  }
  return true;
}

uint64_t RecordCursor::NextRun(uint64_t most, const uint8_t*& first, size_t& stride) {
  if (!impl_ || impl_->failed || impl_->ended || impl_->taken_as_read) return 0;
  Impl& d = *impl_;
  RecordFeed::Impl& feed = *d.feed;
  // Only where the records are the group's alone and nothing waits for
  // another cursor: the run is what Next() would hand out one by one.
  if (!feed.started || feed.failed || feed.ended || !feed.only_group || feed.lanes.size() != 1 ||
      feed.ready != nullptr || feed.records_without_bytes != 0 || !d.vlsd.empty() || d.lane == nullptr ||
      !d.lane->queue.empty() || d.lane->take)
    return 0;
  const uint64_t left = std::min(d.group.NofSamples() - std::min(d.taken, d.group.NofSamples()),
                                 d.lane->limit - std::min(d.lane->delivered, d.lane->limit));
  uint64_t step = 0;
  const uint64_t count = feed.reader.NextRun(std::min(most, left), first, step);
  if (count == 0) return 0;
  if (feed.viewer == &d) feed.viewer = nullptr;
  d.lane->delivered += count;
  if (d.lane->delivered == d.lane->limit && feed.incomplete > 0) --feed.incomplete;
  d.taken += count;
  stride = static_cast<size_t>(step);
  d.TakeInPlace();
  return count;
}

size_t RecordCursor::RunRecordSize() const {
  return impl_ ? static_cast<size_t>(impl_->feed->reader.RunRecordSize()) : 0;
}

bool RecordCursor::Failed() const { return !impl_ || impl_->failed || impl_->feed->failed; }

const std::vector<uint8_t>& RecordCursor::Record() const {
  static const std::vector<uint8_t> kNone;
  if (!impl_) return kNone;
  impl_->Pin();
  return impl_->record;
}

const uint8_t* RecordCursor::RecordData() const { return impl_ ? impl_->view : nullptr; }

size_t RecordCursor::RecordSize() const { return impl_ ? impl_->view_size : 0; }

uint64_t RecordCursor::RecordCopies() const { return impl_ ? impl_->copies : 0; }

uint64_t RecordCursor::Sample() const { return impl_ && impl_->taken > 0 ? impl_->taken - 1 : 0; }

uint64_t RecordCursor::Taken() const { return impl_ ? impl_->taken : 0; }

void RecordCursor::TakeAsRead(std::function<void()> take) {
  if (!impl_ || impl_->lane == nullptr) return;
  Impl* d = impl_.get();
  d->taken_as_read = true;
  d->lane->take = [d, take = std::move(take)](const uint8_t* record, uint64_t size) {
    ++d->taken;
    if (!take) return;
    d->record.assign(record, record + size);
    d->view = d->record.data();
    d->view_size = d->record.size();
    d->in_place = false;
    take();
  };
}

bool RecordCursor::VlsdValue(const IChannel& channel, std::vector<uint8_t>& value) {
  value.clear();
  if (!impl_ || impl_->failed || impl_->taken == 0 || channel.Type() != ChannelType::Vlsd) return false;
  Impl& d = *impl_;
  const uint64_t sample = d.taken - 1;
  try {
    if (channel.VlsdRecordId() == 0) {
      SignalData* data = d.SignalDataOf(channel);
      uint64_t offset = 0;
      if (data == nullptr || !channel.GetUnsignedValue(Record(), offset)) return false;
      return data->Entry(offset, value, d.keep);
    }
    auto found = d.vlsd.find(channel.VlsdRecordId());
    if (found == d.vlsd.end()) return false;
    VlsdRecords& records = found->second;
    if (sample >= records.limit) return false;
    // The VLSD record may follow its sample's record: read on, keeping
    // the records of the feed's groups for later.
    uint64_t record_id = 0;
    while (*records.received <= sample && d.feed->Queue(record_id, true)) {
    }
    if (records.dropped) return *records.received > sample && d.ReadAgain(found->first, records, sample, value);
    if (sample < records.first || sample - records.first >= records.values.size()) return false;
    records.values.CopyTo(static_cast<size_t>(sample - records.first), value);
    return true;
  } catch (const std::exception& error) {
    d.Fail(error);
    value.clear();
    return false;
  }
}

void RecordCursor::KeepVlsdBytes(uint64_t most) {
  if (!impl_) return;
  impl_->keep = most;
  // The other readers of the same VLSD channel group may keep more.
  for (const auto& [id, records] : impl_->vlsd) impl_->feed->KeepVlsdBytes(id);
  // A VLSD channel group read as a group of its own: its records are values.
  if (impl_->group.IsVlsd()) impl_->feed->KeepVlsdBytes(impl_->own_id);
}

uint64_t RecordCursor::VlsdBytesHeld() const {
  return impl_ ? impl_->budget.bytes : 0;
}

uint64_t RecordCursor::VlsdValuesHeld() const {
  return impl_ ? impl_->budget.values : 0;
}

void RecordCursor::HoldVlsdBytesUpTo(uint64_t bytes) {
  if (impl_) impl_->budget.bound = bytes;
}

bool RecordCursor::ReadAllSignalData(const IChannel& channel) {
  if (!impl_ || impl_->failed || channel.Type() != ChannelType::Vlsd || channel.VlsdRecordId() != 0) return !Failed();
  try {
    if (SignalData* data = impl_->SignalDataOf(channel)) data->ReadAll();
  } catch (const std::exception& error) {
    impl_->Fail(error);
  }
  return !Failed();
}

void RecordCursor::InflateWholeUpTo(uint64_t bytes) {
  if (impl_) impl_->feed->reader.InflateWholeUpTo(bytes);
}

void RecordCursor::ShareBudget(std::shared_ptr<ReadBudget> budget) {
  if (!impl_ || !budget || impl_->feed->started) return;
  impl_->feed->UseBudget(std::move(budget));
}

const std::shared_ptr<ReadBudget>& RecordCursor::Budget() const {
  static const std::shared_ptr<ReadBudget> kNone;
  return impl_ ? impl_->feed->budget : kNone;
}

uint64_t RecordCursor::BlockBytesHeld() const { return impl_ ? impl_->feed->reader.BytesHeld() : 0; }

uint64_t RecordCursor::SignalBlocksInflated() const {
  uint64_t inflates = 0;
  if (impl_)
    for (const auto& [channel, data] : impl_->signal_data) inflates += data ? data->inflates_ : 0;
  return inflates;
}

}  // namespace mdf
