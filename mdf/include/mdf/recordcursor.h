// Streaming access to the records of one channel group of an MDF 4 file:
// the cursor walks the group's data blocks front to back (DT blocks in place,
// DL/LD/HL lists, DZ blocks inflated one at a time) and hands over one record
// at a time, holding no more than one record, one inflated block and the
// variable-length values read ahead and not yet asked for (up to a bound,
// past which they are read again where they lie). What the cursors of one
// file hold together is bounded by a ReadBudget they share. Nothing is
// stored per sample, so the data of a group of any size passes through
// bounded memory.
//
//   mdf::RecordCursor cursor(file, data_group, group);
//   mdf::RecordValueReader id(data_group, *id_channel);  // mdf/recordvaluereader.h
//   while (cursor.Next()) {
//     uint32_t value = 0;
//     id.Scaled(cursor.Record(), value);
//   }
//   if (cursor.Failed()) ...  // the data ended inside a record, or a block could not be read
//
// The values come out exactly as a channel observer filled by
// MdfReader::ReadData answers them for the same sample; the library's own
// bit-field, conversion and signal-data decoding does the work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <vector>

namespace mdf {

// Why a read of a data group's records fails when they end, at a record's
// boundary, before a channel group's counted samples: the data says
// nothing wrong of its own, so the readers say this.
inline constexpr char kRecordsEndEarly[] = "The records end before the channel groups' counted samples.";

class IChannel;
class IChannelGroup;
class IDataGroup;

class ReadBudget;
class RecordFeed;
class SpillFile;

namespace detail {
class SignalBlockCache;

// A holder of bytes it can do without: asked by its ReadBudget to give
// them back (to read them again where they lie) when others need room
// past the bound.
class BudgetYielder {
 public:
  virtual void Yield() = 0;

 protected:
  ~BudgetYielder() = default;

 private:
  friend class ::mdf::ReadBudget;
  // Its place among the budget's yielders: thousands of readers offer and
  // withdraw, each in a few steps.
  BudgetYielder* yield_prev_ = nullptr;
  BudgetYielder* yield_next_ = nullptr;
  bool yield_listed_ = false;
};

// The holder of bytes a ReadBudget counts that are kept only to spare a
// read of the file, and that give way before any reader's.
class BudgetRoom {
 public:
  // Gives back at least `bytes` (all it holds where it holds less),
  // keeping the rest to spare its reads.
  virtual void GiveRoom(uint64_t bytes) = 0;

 protected:
  ~BudgetRoom() = default;
};
}  // namespace detail

// A file's stream buffer that can also read a few bytes at a place of
// their own. The values of signal data that lie in another order than
// their records, where the read cannot hold their block, are each read
// this way: a buffer on the way would fill a piece of the file around
// every value (a page, its own fill) that no later read takes. The record
// readers find it on the file they read by a cast.
class PlaceReads {
 public:
  // Up to `count` bytes at `position` into `dest`, taking from the file no
  // more than those where they are not held: the bytes got, fewer only at
  // the end of the data; -1 where the place cannot be read this way (the
  // reader then seeks and reads). The read position is past them after.
  virtual std::streamsize ReadPlace(int64_t position, char* dest, std::streamsize count) = 0;

 protected:
  ~PlaceReads() = default;
};

// The memory that the record reading of one file may hold beside its block
// tree, shared by all its feeds and cursors: DZ blocks of data and of signal
// data inflated whole, transposed blocks, VLSD values read ahead of their
// records, records a feed read ahead of their cursors, read windows; and,
// once a feed shares it, what the feed and its cursors hold for as long as
// they live, with their data group's part of the block tree, and each
// reader's smallest window, taken before any reader holds a whole block:
// with thousands of data groups open at once, whole blocks get only the
// room those leave. A reader that would hold more reads again where
// the bytes lie (a DZ block inflated piece by piece), or spills them to an
// unlinked temporary file, instead. A reader that holds a whole block it
// could spill gives it up once the others' needs pass the bound. Without a
// budget of its own a feed has one of the default size. The DZ blocks of
// signal data the read inflates are kept with it, by their position in the
// file, for all its readers: a block that many groups or data groups name
// is inflated once for the read.
class ReadBudget {
 public:
  ReadBudget();  // DefaultBound()
  // 64 MiB.
  static uint64_t DefaultBound();
  explicit ReadBudget(uint64_t bytes);
  ~ReadBudget();
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  // Whether `bytes` more fit, counting the room holder's bytes as room:
  // they give way to any reader that takes what fits.
  [[nodiscard]] bool Fits(uint64_t bytes) const {
    if (bytes <= bound_ && Unyielding() <= bound_ - bytes) return true;
    ++refused_;
    return false;
  }
  // Takes `bytes` when they fit; false (nothing taken) otherwise.
  bool Take(uint64_t bytes) {
    if (!Fits(bytes)) return false;
    Force(bytes);
    return true;
  }
  // Takes `bytes` whether they fit or not: a reader's smallest window.
  // Past the bound, the holders that can yield are asked to, the room
  // holder first, then the others the longest waiting first, until the
  // bytes fit.
  void Force(uint64_t bytes) {
    held_ += bytes;
    if (held_ > most_held_) most_held_ = held_;
    if (held_ > bound_ && (room_holder_ != nullptr || first_yielder_ != nullptr)) MakeRoom();
  }
  // `holder` holds `bytes` of what the budget counts (taken already) that
  // it gives up whenever any reader wants room, whether it asks (Fits,
  // Take) or forces, before any yielder: bytes kept only to spare a read of
  // the file. One such holder at a time; offered again as its bytes change
  // (it is withdrawn while it is asked), withdrawn before it goes.
  void OfferRoom(detail::BudgetRoom* holder, uint64_t bytes);
  void WithdrawRoom(detail::BudgetRoom* holder);
  // How often a reader that asked was refused.
  [[nodiscard]] uint64_t Refused() const { return refused_; }
  // `yielder` may be asked to yield until it is withdrawn (it must be
  // before it goes) or has yielded.
  void OfferYield(detail::BudgetYielder* yielder);
  void WithdrawYield(detail::BudgetYielder* yielder);
  void Give(uint64_t bytes) { held_ -= bytes < held_ ? bytes : held_; }
  [[nodiscard]] uint64_t Held() const { return held_; }
  [[nodiscard]] uint64_t MostHeld() const { return most_held_; }
  [[nodiscard]] uint64_t Bound() const { return bound_; }
  // The pages the stream below fills by, as it reports them (0: none): a
  // reader that reads a block a piece at a time ends each piece on one, so
  // that the next starts on one and no fill takes a page of its neighbour.
  void SetFilePage(uint64_t bytes) { file_page_ = bytes; }
  [[nodiscard]] uint64_t FilePage() const { return file_page_; }
  // The read's inflated blocks of signal data, made when first asked for.
  detail::SignalBlockCache& SignalBlocks();
  // The unlinked temporary file the readers of the file share for the
  // blocks they find no room for, made when first asked for. Throws
  // std::runtime_error when none can be made.
  SpillFile& Spill();

 private:
  void MakeRoom();
  // What is held less the room holder's bytes.
  [[nodiscard]] uint64_t Unyielding() const { return held_ > room_ ? held_ - room_ : 0; }

  uint64_t bound_;
  uint64_t file_page_ = 0;
  std::unique_ptr<SpillFile> spill_;
  uint64_t held_ = 0;
  uint64_t most_held_ = 0;
  // The holder whose bytes give way first, to every reader, and its bytes.
  detail::BudgetRoom* room_holder_ = nullptr;
  uint64_t room_ = 0;
  mutable uint64_t refused_ = 0;
  // Those that offered to yield, the longest waiting first.
  detail::BudgetYielder* first_yielder_ = nullptr;
  detail::BudgetYielder* last_yielder_ = nullptr;
  bool yielding_ = false;
  // Last: it gives what it holds back to the budget as it goes.
  std::unique_ptr<detail::SignalBlockCache> signal_blocks_;
};

class RecordCursor {
 public:
  // `file` is the stream the reader read the file's blocks from; it and the
  // blocks must outlive the cursor. A group of a version-3 file, or one
  // that does not belong to the data group, gives a cursor that fails at
  // once. The cursor holds within `budget`, the read's it belongs to; one
  // of its own without.
  RecordCursor(std::streambuf& file, const IDataGroup& data_group, const IChannelGroup& group,
               std::shared_ptr<ReadBudget> budget = nullptr);
  // A cursor that takes its group's records from a feed shared with the
  // cursors of the data group's other groups. It fails at once when
  // another cursor of the feed has its group's records, or when the feed
  // began reading.
  RecordCursor(RecordFeed& feed, const IChannelGroup& group);
  ~RecordCursor();
  RecordCursor(const RecordCursor&) = delete;
  RecordCursor& operator=(const RecordCursor&) = delete;

  // The next record of the group, up to the group's sample count; false at
  // the end of the data or of the count, or on a failure (logged).
  bool Next();
  // Up to `most` next records of the group at once, where they lie whole
  // one after another (the data group's only group, of fixed-length
  // records, read through a window or an inflated block): the first's data
  // bytes at `first`, each next `stride` bytes on. Answers their number,
  // which Taken() counts; the last is the current record. 0 where no such
  // run is at hand: Next() then reads on. The records are valid until this
  // cursor moves on.
  uint64_t NextRun(uint64_t most, const uint8_t*& first, size_t& stride);
  // The size of every record NextRun hands out; 0 where it hands out none.
  [[nodiscard]] size_t RunRecordSize() const;
  // True after a failure: data that ends inside a record, a record id of no
  // group, a block that cannot be read or inflated.
  [[nodiscard]] bool Failed() const;
  // The current record without its record id: data bytes, then
  // invalidation bytes.
  [[nodiscard]] const std::vector<uint8_t>& Record() const;
  // The current record where it lies: in the read window or inflated block
  // when the record lies whole in it, else in a buffer of the cursor's own.
  // Valid until this cursor's next Next(); other cursors of a feed may read
  // on meanwhile (the record is then copied before the window moves).
  [[nodiscard]] const uint8_t* RecordData() const;
  [[nodiscard]] size_t RecordSize() const;
  // Records handed out that had to be copied on their way: one spanning two
  // blocks or window pieces, one kept in a queue while the feed read past
  // it, one asked for as Record(), or one moved out of the window's way.
  [[nodiscard]] uint64_t RecordCopies() const;
  // The index of the current record within the group.
  [[nodiscard]] uint64_t Sample() const;
  // Records of the group handed out or taken so far.
  [[nodiscard]] uint64_t Taken() const;

  // For a group of a feed whose records are only counted: each record of
  // the group is taken as the feed reads past it, for whichever cursor of
  // the feed reads, and none is kept. `take`, when given, is called on each
  // with this cursor on the record (Record(), Sample() and VlsdValue answer
  // for it). Next() then answers false. Call before the feed begins reading.
  void TakeAsRead(std::function<void()> take = nullptr);

  // The variable-length bytes of a VLSD channel of the group for the
  // current record, as a channel observer stores them: the signal-data entry
  // at the record's offset, or the record of the channel's VLSD channel
  // group with the same index. False (and empty) when the file holds none
  // there; a failure to read the signal data makes Failed() true.
  bool VlsdValue(const IChannel& channel, std::vector<uint8_t>& value);

  // VlsdValue answers at most the first `most` bytes of each value, and no
  // more of a value is read into memory or kept for a later record (the
  // rest is skipped; a value cut by the end of the data still fails). For
  // a reader that writes only the start of each value, such as a bus
  // frame's payload up to its length. Call before the first Next().
  void KeepVlsdBytes(uint64_t most);
  // Bytes of the values of the group's VLSD channel groups read ahead of
  // their records and kept until asked for.
  [[nodiscard]] uint64_t VlsdBytesHeld() const;
  // The number of those values.
  [[nodiscard]] uint64_t VlsdValuesHeld() const;
  // Values read ahead of their records are kept up to `bytes` in all, each
  // counted with some bookkeeping bytes besides its own (16 MiB unless
  // set), and within the feed's ReadBudget; once more would be kept, the
  // cursor drops them and
  // reads each later value again where it lies in the data, walking a
  // reader of its own forward (the values answer as when kept). Call
  // before the first Next().
  void HoldVlsdBytesUpTo(uint64_t bytes);

  // Reads every block of a VLSD channel's signal data once (a DZ block
  // inflated), as the observers' read loads it whole, whether or not a
  // record points into it; false (and Failed()) where that fails. Blocks
  // this cursor's values were read from are not read again (a plain one
  // need only lie inside the file).
  bool ReadAllSignalData(const IChannel& channel);

  // Work done so far: DZ blocks of signal data inflated.
  [[nodiscard]] uint64_t SignalBlocksInflated() const;

  // DZ blocks of the group's data that inflate to more than `bytes` are
  // inflated piece by piece through a small window instead of whole (not
  // a transposed block: its records are put back in order from the whole
  // payload). For readers of which many are open at once; a block read
  // whole inflates faster. The same for every cursor of a feed.
  void InflateWholeUpTo(uint64_t bytes);
  // Bytes of the data's blocks the cursor's reading holds now: the read
  // window, or the inflated block or piece of one.
  [[nodiscard]] uint64_t BlockBytesHeld() const;
  // The budget the cursor's feed shares with the other readers of the
  // file. Call before the first Next().
  void ShareBudget(std::shared_ptr<ReadBudget> budget);
  // The budget it holds within (null for a cursor that failed at once).
  [[nodiscard]] const std::shared_ptr<ReadBudget>& Budget() const;

 private:
  friend class RecordFeed;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One pass over a data group's records for the cursors of several of its
// groups: each record is read once, in file order, and kept for the cursor
// of its group until that cursor takes it, so a record of one group that
// lies far ahead of the others' in the file is held until then: within the
// feed's ReadBudget, and past it in an unlinked temporary file (written once
// and read back once; a write that fails fails the read). The records of
// a VLSD channel group go to the cursor of every group whose channels name
// it (sample i of each taking value i), and to a cursor of the VLSD group
// itself when one is made. The feed stops reading once every cursor has
// its group's sample count; a cursor that ends takes nothing more. The
// cursors made on it share it.
//
//   mdf::RecordFeed feed(file, data_group);
//   mdf::RecordCursor can(feed, can_group), lin(feed, lin_group);
//   uint64_t record_id = 0;
//   while (feed.Advance(record_id)) (record_id == can_id ? can : lin).Next();
class RecordFeed {
 public:
  // Its readers hold within `budget`, the read's it belongs to; one of its
  // own without.
  RecordFeed(std::streambuf& file, const IDataGroup& data_group, std::shared_ptr<ReadBudget> budget = nullptr);
  ~RecordFeed();
  RecordFeed(const RecordFeed&) = delete;
  RecordFeed& operator=(const RecordFeed&) = delete;

  // Makes the next record of a cursor's group ready for that cursor (a
  // record a cursor read ahead first) and answers its record id; false at
  // the end of the data, once every cursor has its count, and on a
  // failure (logged).
  bool Advance(uint64_t& record_id);
  [[nodiscard]] bool Failed() const;
  // Reads on until no cursor wants more records or the data ends, so that
  // cursors that take their records as read have them all; records of
  // other cursors met on the way are kept for them. False on a failure.
  bool Finish();
  // As RecordCursor::InflateWholeUpTo.
  void InflateWholeUpTo(uint64_t bytes);
  // The stream the feed reads; null for a feed that failed at once.
  [[nodiscard]] std::streambuf* File() const;
  // As RecordCursor::ShareBudget, for every cursor of the feed. Call before
  // the cursors join.
  void ShareBudget(std::shared_ptr<ReadBudget> budget);

 private:
  friend class RecordCursor;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mdf
