// The merge's sort of the messages of groups out of time order: held packed
// in memory, spilled as sorted runs to an unlinked temporary file beyond its
// room, and merged back through a bounded number of open runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/bus_message.h"

namespace mdf {
class ReadBudget;
class SpillFile;
}  // namespace mdf

// Messages of groups out of time order held for sorting, at most (beside a
// small read buffer per open run once they were spilled). The fuzz build
// (BUSROW_SMALL_READ_LIMITS) holds a few kilobytes and merges few runs at
// once, so that small inputs spill sorted runs and merge them in passes.
// The floor is at most this share of the read's budget (1/8), but not
// less than kSortLeastFloorBytes.
constexpr uint64_t kSortFloorShare = 8;
#ifdef BUSROW_SMALL_READ_LIMITS
constexpr uint64_t kSortBytesHeld = uint64_t{4} << 10;
constexpr uint64_t kSortFloorBytes = uint64_t{4} << 10;
constexpr uint64_t kSortLeastFloorBytes = uint64_t{1} << 10;
constexpr size_t kSortMergeFanIn = 4;
#else
constexpr uint64_t kSortBytesHeld = uint64_t{32} << 20;
// What the sort always keeps, whatever the other holders of the read's
// budget hold: enough for runs of thousands of messages, so that a budget
// filled by others never makes the sort spill message by message.
constexpr uint64_t kSortFloorBytes = uint64_t{2} << 20;
// The floor beside a small read's budget: runs of over a hundred classic
// frames, of fifty CAN FD frames of 64 bytes.
constexpr uint64_t kSortLeastFloorBytes = uint64_t{8} << 10;
// Runs merged at once: past it runs are merged into longer runs first, so
// that the merge's buffers do not grow with the runs.
constexpr size_t kSortMergeFanIn = 32;
#endif

// The messages in order of time, then of their group's tie rank, then of
// the order they were added in (each group's in record order; groups read
// together may interleave). Runs are merged with ties to the earlier run,
// which holds the messages added earlier.
class cSortedMessages {
 public:
  // At most `budget` bytes are held; what is held counts in `shared` too
  // (the read's budget, which the readers of the file share), when given.
  // Up to the floor (kSortFloorBytes, or less: `budget`, an eighth of
  // `shared`'s bound but no less than kSortLeastFloorBytes) the sort takes
  // its room whatever the others hold; above it only while `shared` has
  // room. The floor is split between the keys and the messages' bytes
  // up front, so that neither part's growth takes the other's share.
  explicit cSortedMessages(uint64_t budget, std::shared_ptr<mdf::ReadBudget> shared = nullptr);
  ~cSortedMessages();
  cSortedMessages(const cSortedMessages&) = delete;
  cSortedMessages& operator=(const cSortedMessages&) = delete;

  // Adds a message of the group of tie rank `rank`; false when a run could
  // not be written.
  bool Add(const cBusMsgHelper_t& m, uint64_t rank);
  // After the last message: sorts what is held, or spills it and merges
  // the runs until few enough are left to be opened at once; false when a
  // run could not be written or read back.
  bool Seal();
  // The next message and the tie rank of its group; false at the end and
  // on a failure to read a run back (Failed()).
  bool Next(cBusMsgHelper_t& m, uint64_t& rank);

  [[nodiscard]] bool Failed() const { return failed_; }
  [[nodiscard]] const std::string& Error() const { return error_; }
  // Sorted runs the messages were spilled in (0: sorted in memory).
  [[nodiscard]] uint64_t Runs() const { return spilled_; }
  // Passes that merged runs into longer runs before the last merge.
  [[nodiscard]] uint64_t MergePasses() const { return passes_; }

 private:
  // time, identifier, kind, the kind's fields, tie rank, payload length,
  // bus channel; then the payload.
  static constexpr size_t kHeader = 37;
  static constexpr size_t kWriteBytes = size_t{256} << 10;
  // The payload the floor's split assumes: a classic CAN or LIN frame's.
  static constexpr size_t kSplitPayload = 8;

  struct Key {
    double time;
    uint64_t rank;
    uint64_t at;  // in packed_: the order added
  };
  struct Run {
    uint64_t begin;  // in the file
    uint64_t next;
    uint64_t end;
    std::vector<uint8_t> buffer;
    size_t at = 0;      // the current record in the buffer
    size_t filled = 0;  // bytes of the buffer read
  };

  bool Put(std::vector<uint8_t>& out, size_t most, const uint8_t* record);
  bool Room(size_t bytes);
  [[nodiscard]] uint64_t Grown(uint64_t held, uint64_t need, uint64_t first, uint64_t most, uint64_t floor) const;
  [[nodiscard]] uint64_t Holding() const { return keys_.capacity() * sizeof(Key) + packed_.capacity(); }
  void Account(uint64_t bytes);
  void SortKeys();
  bool Spill();
  bool WriteAll(const uint8_t* bytes, size_t size);
  [[nodiscard]] uint64_t Written() const;

  // Opens runs_[first, last) for merging, each with a buffer of `each`
  // bytes; false on a failure to read one.
  bool Open(size_t first, size_t last, size_t each);
  // The run of the heap whose record comes first, moved on past it; SIZE_MAX
  // at the end (and on a failure). Its record stays whole in its buffer
  // until the next call.
  size_t PopRecord(const uint8_t*& record);
  // Merges each `kSortMergeFanIn` runs in turn into one longer run, until
  // no more than that many are left; false on a failure.
  bool MergePasses(size_t each);
  // The read buffer each open run (and a pass's output) gets.
  [[nodiscard]] size_t BufferBytes(size_t buffers) const;
  bool Load(Run& run);
  static size_t RecordBytes(const uint8_t* record);
  static void Unpack(const uint8_t* in, cBusMsgHelper_t& m, uint64_t& rank);
  [[nodiscard]] bool RunAfter(size_t a, size_t b) const;
  bool Fail(const char* what, int error);

  uint64_t budget_;
  uint64_t floor_;
  uint64_t keys_floor_;    // bytes, whole keys; 0 without `shared_`
  uint64_t packed_floor_;  // the rest
  std::shared_ptr<mdf::ReadBudget> shared_;
  uint64_t accounted_ = 0;  // in shared_
  std::vector<Key> keys_;
  std::vector<uint8_t> packed_;
  size_t next_ = 0;  // of keys_, when nothing was spilled
  std::vector<Run> runs_;
  std::vector<size_t> heap_;  // of runs_: those open, the earliest record on top
  size_t popped_ = SIZE_MAX;  // the run whose record was handed out last
  uint64_t spilled_ = 0;
  uint64_t passes_ = 0;
  std::unique_ptr<mdf::SpillFile> file_;
  bool failed_ = false;
  std::string error_;
};
