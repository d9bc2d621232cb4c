// The record reader of an MDF 4 data group: it walks the group's data blocks
// front to back (DT blocks in place in the file, DZ blocks inflated once into
// one reused buffer), cuts the byte sequence into records by their record
// ids, hands the records of observed channel groups to the data group's
// observers and skips the others. Made on a signal-data block (SD, or a DZ
// or DL block holding signal data) or on a data group with a VLSD channel
// group, it hands variable-length values with their offsets to a callback.
//
//   RecordReader reader(&data_group, file);
//   while (reader.ParseRecord()) {}
//
// A record may span two data blocks. Data that ends inside a record fails
// with "End of file detected."; no record is ever padded with invented bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compression.h"
#include "datalistblock.h"
#include "mdf/recordcursor.h"

namespace mdf {
class SpillFile;
}

namespace mdf::detail {

class Cg4Block;
class DataBlock;
class DataGroupSampleRange;
class Dz4Block;
class Dg4Block;
class MdfBlock;
struct FileBudget;

// The part of a ReadBudget one buffer holds, given back as it shrinks and
// when it goes. Without a budget every size fits.
class BudgetShare {
 public:
  BudgetShare() = default;
  ~BudgetShare() { Set(0); }
  BudgetShare(BudgetShare&& other) noexcept : budget_(other.budget_), held_(other.held_) { other.held_ = 0; }
  BudgetShare& operator=(BudgetShare&&) = delete;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // Call while nothing is held.
  void Bind(ReadBudget* budget) { budget_ = budget; }
  [[nodiscard]] bool Bound() const { return budget_ != nullptr; }
  // Whether this share may grow to `bytes` in all.
  [[nodiscard]] bool Fits(uint64_t bytes) const;
  // Grows or shrinks the share to `bytes`, whether it fits or not.
  void Set(uint64_t bytes);
  // Grows the share to `bytes` when it fits; false (unchanged) otherwise.
  bool TrySet(uint64_t bytes);
  [[nodiscard]] uint64_t Held() const { return held_; }
  [[nodiscard]] ReadBudget* Budget() const { return budget_; }

 private:
  ReadBudget* budget_ = nullptr;
  uint64_t held_ = 0;
};

// The stream of a DZ block inflated front to back a piece at a time (the
// payload as stored: a transposed block's bytes column by column), with the
// checks of a block inflated whole: the stream ends exactly at the original
// length, with no compressed byte after its end. A failure throws "The DZ
// block does not inflate to its original length.".
class PieceInflater {
 public:
  PieceInflater(std::streambuf& file, int64_t position, uint64_t compressed, uint64_t inflated);
  // The next `count` bytes (at most Left()) into `out`.
  void Next(uint8_t* out, uint64_t count);
  // Inflated bytes not produced yet.
  [[nodiscard]] uint64_t Left() const { return out_rest_; }
  [[nodiscard]] uint64_t BytesHeld() const { return input_.capacity(); }

 private:
  void ReadInput();
  std::streambuf& file_;
  Inflater inflater_;
  int64_t next_ = 0;       // file position of the compressed bytes not read yet
  uint64_t in_rest_ = 0;   // compressed bytes not read yet
  uint64_t out_rest_ = 0;  // inflated bytes not produced yet
  std::vector<uint8_t> input_;
};

// Inflates a DZ block piece by piece onto the end of a spill file, in
// record order; the block's checks as when inflated whole. A transposed
// block is inflated whole for a moment (the one block a reader may hold
// beyond its budget) and put in record order on its way to the file.
void SpillBlock(std::streambuf& file, const Dz4Block& block, SpillFile& spill);

// A transposed block of `rows` rows of `columns` bytes in a spill file,
// put there in strips that each need only a piece of the block in memory:
// the columns cut into strips of `width` columns (the last one narrower),
// each strip written row by row, the strips in column order, so that strip
// s begins at s * width * rows; the bytes after the last whole row follow
// as they are. A window of rows is read back strip by strip.
// Bytes that are always written before they are read: a vector of them
// grows without zeroing them first.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* where) noexcept {
    ::new (static_cast<void*>(where)) U;
  }
  template <typename U, typename... Args>
  void construct(U* where, Args&&... args) {
    ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
  }
};
using UnsetBytes = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

struct StripLayout {
  uint64_t columns = 0;
  uint64_t rows = 0;
  uint64_t width = 0;
};

class RecordReader : public BudgetYielder {
 public:
  using Callback = std::function<void(uint64_t offset, const std::vector<uint8_t>& value)>;

  RecordReader(const MdfBlock* block, std::streambuf& file);
  ~RecordReader();
  // It may be known to its budget by its address.
  RecordReader(RecordReader&&) = delete;

  // A transposed block held whole is spilled for the rest of its rows; a
  // block inflated piece by piece for the rest of its wanted part, and its
  // inflater goes.
  void Yield() override;

  // The next record of the data group; false when nothing more is to be
  // done (end of data, an observer that ended the read, or a failure, which
  // is logged).
  bool ParseRecord();
  // The next record within the sample range; false when the range is done.
  bool ReadOneRangeRecord(DataGroupSampleRange& range);
  // The next wanted entry of signal data to the callback.
  bool ParseSignalData();
  // The next wanted record of the observed VLSD channel group to the
  // callback.
  bool ParseVlsdRecord();

  // The next record whose record id is set (SetRecordIds) into Record(),
  // the others skipped; false at the end of the data. Throws when the data
  // ends inside a record or names a record id of no group. Unlike
  // ParseRecord, it leaves the groups' sample counters and observers alone.
  bool NextRecord(uint64_t& record_id);
  // Up to `most` records of the data group's only group (of fixed length)
  // that lie whole one after another in the block or window held, each
  // taken as NextRecord takes it: `first` is the data bytes of the first,
  // `stride` the distance between records (their record ids between), and
  // the last is left as Record(). Answers their number; 0 where no such run
  // is at hand, and NextRecord then reads on.
  uint64_t NextRun(uint64_t most, const uint8_t*& first, uint64_t& stride);
  // The size of the records NextRun hands out; 0 where it hands out none.
  [[nodiscard]] uint64_t RunRecordSize() const { return run_stride_ - run_id_size_; }
  // The record as a vector of its own: a record handed out in place is
  // copied when first asked for this way.
  [[nodiscard]] const std::vector<uint8_t>& Record() const {
    if (in_place_) Materialize();
    return record_;
  }
  // The record where it lies: in the read window or inflated block when it
  // lies whole in it (no copy), else in the reader's own buffer. Valid until
  // the reader moves on.
  [[nodiscard]] const uint8_t* RecordData() const { return view_; }
  [[nodiscard]] uint64_t RecordSize() const { return view_size_; }
  // Whether the record lies in the window or block rather than in a copy.
  [[nodiscard]] bool RecordInPlace() const { return in_place_; }
  // Reads DT blocks in pieces of `window` bytes into a buffer of the
  // reader's own instead of record by record from the stream, so that
  // several readers can take turns on one stream. 0 reads from the stream.
  void SetWindow(uint64_t window) { window_ = window; }
  // DZ blocks of zip type deflate that inflate to more than `bytes` are
  // inflated piece by piece into a window of the reader's own instead of
  // whole, so that many readers open at once hold a bounded amount. A
  // transposed block needs its whole payload to put the records back in
  // order: it is always inflated whole.
  void InflateWholeUpTo(uint64_t bytes) { whole_limit_ = bytes; }
  // Records past the first `bytes` bytes of the data will not be asked for
  // (the groups' counted records end there): a DZ block whose bytes lie in
  // record order is inflated, whole, piece by piece or onto the spill file,
  // no further than that. A read that goes on past it all the same has the
  // rest of the block inflated then, its first part inflated once more on
  // the way.
  void SetWantedEnd(uint64_t bytes) { wanted_end_ = bytes; }
  // Bytes of block payload the reader holds: the current window or
  // inflated block, and the input of a block inflated piece by piece.
  [[nodiscard]] uint64_t BytesHeld() const;
  // What the reader holds is counted in `budget` (which must outlive the
  // reader): a DZ block that would pass it is inflated piece by piece while
  // an inflater fits, else (and when the budget asks for room) inflated
  // once onto the budget's spill file and read from there a window at a
  // time (piece by piece where no spill file can be made), a transposed
  // one spilled to a temporary file of its own (StripLayout), and a
  // transposed block held whole is spilled when the budget asks for room.
  // Call before the first record. The reader's smallest window is taken
  // from the budget at once, before any reader holds a whole block, so
  // that the whole blocks of the file's readers get only the room the
  // windows of all of them leave; a reader that finds none reads a few
  // records at a time.
  void SetBudget(ReadBudget* budget);

  void SetOffsetFilter(const std::vector<uint64_t>& offsets);
  void SetCallback(const Callback& callback) { callback_ = callback; }
  // Replaces the record ids whose records are read; the others are skipped.
  void SetRecordIds(const std::set<uint64_t>& record_ids);
  void SetRecordIds(std::set<uint64_t>&& record_ids);
  // NextRecord keeps only the first `most` bytes of a VLSD channel group's
  // record of `record_id` in Record() and skips the rest, which must still
  // lie in the data: a value of any length passes through bounded memory.
  void KeepVlsdBytes(uint64_t record_id, uint64_t most) { vlsd_keep_[record_id] = most; }

  // ---- lower layer ----
  uint64_t ReadRecordId();
  // Fills all of `dest`.
  void GetArray(std::vector<uint8_t>& dest);
  void SkipBytes(uint64_t count);
  bool NextByte(char& value);
  bool SkipByte();

  [[nodiscard]] uint64_t Position() const { return position_; }
  // True when the last parse answered false because an observer wanted no
  // more records (not for the end of the data or a failure).
  [[nodiscard]] bool StoppedByObserver() const { return stopped_by_observer_; }

 private:
  struct GroupEntry {
    Cg4Block* group = nullptr;
    bool observed = false;
  };

  bool EnterNextBlock();
  // Inflates a DZ block whose bytes lie in record order onto the end of
  // the budget's spill file, to be read from there a window at a time as a
  // DT block is read from the file; false when the spill file cannot be
  // made or takes no more, and the block is to be read otherwise.
  bool SpillInOrder(const Dz4Block& block, uint64_t part);
  // The spilled bytes of the block read last are given back.
  void LeaveSpilledBlock();
  // Starts inflating a DZ block piece by piece, its first `part` bytes.
  void StartInflating(const DataBlock& block, uint64_t compressed, uint64_t part);
  // Of a block of `size` bytes that starts at position_, the bytes that
  // records the read wants lie in.
  [[nodiscard]] uint64_t WantedPart(uint64_t size) const;
  // Whether an inflater and a piece of `part` bytes fit the budget beside
  // what the reader holds but its window.
  [[nodiscard]] bool InflaterFits(uint64_t part) const;
  // The rest of the DZ block entered last, past its wanted part, inflated
  // piece by piece.
  void InflateRest();
  // The rest of the wanted part of the block being inflated piece by piece
  // onto the budget's spill file, to be read from there a window at a time.
  void SpillInflating();
  // The next piece of the block being inflated into buffer_.
  void InflateNextPiece();
  // Starts reading a transposed DZ block: its payload inflated as stored.
  void StartStored(const Dz4Block& block);
  // Starts reading a transposed DZ block from a spill file in strips.
  void StartSpilled(const Dz4Block& block);
  // Whether the budget may ask for the transposed block held whole.
  void OfferYield(bool offer);
  // The next window of the spill file into buffer_.
  void NextSpilledWindow();
  // The budget's share set to what the reader holds now.
  void Recharge();
  // buffer_ given back when it holds far more than `need`.
  void Trim(uint64_t need);
  // The next rows of the transposed block in record order into buffer_.
  void NextStoredWindow();
  void GetBytes(uint8_t* dest, uint64_t count);
  // The next `count` bytes as the current record: in place where they lie
  // whole in the block or window held, else copied into record_.
  void TakeRecord(uint64_t count);
  void Materialize() const;
  // The group a record of `record_id` belongs to.
  const GroupEntry* FindGroup(uint64_t record_id);
  uint32_t ReadLength();
  // Throws "End of file detected." unless `count` more bytes lie in the data.
  void RequireData(uint64_t count) const;
  [[nodiscard]] bool WantedOffset() const;

  std::streambuf& file_;
  const DataListBlock* list_block_ = nullptr;
  const DataBlock* data_block_ = nullptr;
  const Dg4Block* data_group_ = nullptr;
  uint64_t block_offset_ = 0;
  // The inflated payload of the current block while it is a DZ block.
  std::vector<uint8_t> buffer_;
  bool in_memory_ = false;
  uint64_t block_size_ = 0;
  uint64_t position_ = 0;
  uint64_t total_size_ = 0;
  // The data blocks not entered yet; none at all when !has_blocks_.
  DataBlockWalk walk_;
  // The object of a DZ block the list holds by its fields, while entered.
  std::unique_ptr<Dz4Block> listed_dz_;
  bool has_blocks_ = false;
  std::set<uint64_t> record_ids_;
  std::map<uint64_t, uint64_t> vlsd_keep_;
  // Found by record id for each record: a data group may have thousands.
  std::unordered_map<uint64_t, GroupEntry> group_map_;
  uint64_t vlsd_offset_ = 0;
  std::set<uint64_t> offset_filter_;
  Callback callback_;
  // The record handed to the observers; reused, sized to each record.
  mutable std::vector<uint8_t> record_;
  // The record NextRecord handed out last.
  mutable const uint8_t* view_ = nullptr;
  mutable uint64_t view_size_ = 0;
  mutable bool in_place_ = false;
  // Runs of records (NextRun): their stride, 0 where none are handed out,
  // and the record id's size; set with the record ids.
  uint64_t run_stride_ = 0;
  uint64_t run_id_size_ = 0;
  // The last record id looked up and its group (records of one group
  // often follow each other).
  uint64_t last_record_id_ = 0;
  const GroupEntry* last_entry_ = nullptr;
  bool stopped_by_observer_ = false;
  // A record without a byte was handed out: the data cannot advance.
  bool stalled_ = false;
  // Piecewise reading of DT blocks: the piece size, and the file position
  // and byte count of the current block's data not read yet.
  uint64_t window_ = 0;
  int64_t window_next_ = 0;
  uint64_t window_rest_ = 0;
  uint64_t whole_limit_ = UINT64_MAX;
  // The window the reader holds at least, taken from the budget with it.
  uint64_t floor_ = 0;
  // While a DZ block spilled for want of room is read: the budget's spill
  // file the windows come from (window_next_ a position in it) and where
  // the block lies there.
  SpillFile* window_spill_ = nullptr;
  uint64_t window_spill_at_ = 0;
  uint64_t window_spill_size_ = 0;
  std::unique_ptr<PieceInflater> inflating_;
  // Bytes of the block being inflated piece by piece that the read wants
  // and that are not inflated yet.
  uint64_t inflate_rest_ = 0;
  uint64_t wanted_end_ = UINT64_MAX;
  // The in-order DZ block entered last, of which only the first `done`
  // bytes are read (none left when done == size).
  struct BlockRest {
    int64_t position = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t done = 0;
  };
  BlockRest rest_;
  // Why a block could not be spilled when the budget asked for room: the
  // read fails with it once the bytes held are read.
  std::string yield_failure_;
  // A transposed block in a spill file in strips, the first byte (in
  // record order) not read yet and the count of those bytes; the strips of
  // a window read before they are put together.
  std::unique_ptr<SpillFile> spill_;
  StripLayout spill_layout_;
  uint64_t spill_next_ = 0;
  uint64_t spill_rest_ = 0;
  std::vector<uint8_t> spill_strips_;
  bool yield_offered_ = false;
  BudgetShare share_;
  // The file's budget, which counts the bytes of each DZ block entered.
  std::shared_ptr<FileBudget> file_budget_;
  // A transposed DZ block's payload as stored, column by column (or, for
  // wide rows, rewritten in place into strips), put in record order into
  // buffer_ a window of rows at a time, so that the block is held once;
  // stored_next_ is the first byte (in record order) not yet put into
  // buffer_.
  UnsetBytes stored_;
  StripLayout stored_layout_;  // as stored, or in strips when rows are wide
  uint64_t stored_columns_ = 0;
  uint64_t stored_rows_ = 0;
  uint64_t stored_next_ = 0;
};

}  // namespace mdf::detail
