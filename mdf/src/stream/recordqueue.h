// The queues in which a record feed keeps the records of its groups read
// ahead of their cursors. A queue's records lie back to back in chunks (each
// record after its length), counted in the file's read budget; past the
// budget, or when the budget's other holders need the room, chunks go to an
// unlinked spill file, each record written there once and read back once,
// in order, when its cursor takes it.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "mdf/recordcursor.h"
#include "mdf/spillfile.h"

namespace mdf::detail {

// The records of one record id read ahead of its cursor, oldest first. A
// data group of many groups has a queue for each, and most hold a record or
// none at a time: a queue without records holds no memory.
class RecordQueue {
 public:
  [[nodiscard]] bool empty() const { return records_ == 0; }
  [[nodiscard]] uint64_t size() const { return records_; }

  // The record id of the queue's records: queues that wait are named in
  // its order.
  uint64_t id = 0;
  // A queue of the feed's own, whose records no cursor takes: never named
  // among the queues that wait.
  void KeepApart() { apart_ = true; }

 private:
  friend class RecordQueues;
  struct Chunk {
    std::unique_ptr<uint8_t[]> bytes;  // null while the chunk lies in the spill file
    // With `bytes`, their number (taken from the budget); else where the
    // chunk lies in the spill file.
    uint64_t at = 0;
    uint64_t size = 0;     // bytes of records written
    uint64_t read = 0;     // bytes of records taken off the front
    uint32_t records = 0;  // records not taken yet (a chunk holds at most one a byte)
    bool read_back = false;  // from the spill file: not written again
  };
  Chunk& Front() { return chunks_[head_]; }
  void PopFront();

  std::vector<Chunk> chunks_;
  uint64_t records_ = 0;
  uint32_t head_ = 0;     // chunks before it are taken
  bool holding_ = false;  // listed among the queues that may spill chunks held in memory
  bool waiting_ = false;  // listed among the queues that may hold records
  bool apart_ = false;
};

// The queues of one feed, their memory and their spill file.
class RecordQueues : public BudgetYielder {
 public:
  // `budget` is the feed's, which may be replaced until a record is queued.
  explicit RecordQueues(const std::shared_ptr<ReadBudget>& budget) : budget_(budget) {}
  ~RecordQueues();
  RecordQueues(const RecordQueues&) = delete;
  RecordQueues& operator=(const RecordQueues&) = delete;

  // Appends a record to `queue`. Throws when the spill file cannot be made
  // or written.
  void Push(RecordQueue& queue, const uint8_t* record, uint64_t size);
  // Moves the oldest record of `queue`, which holds one, into `record`.
  void Pop(RecordQueue& queue, std::vector<uint8_t>& record);
  // Drops the records of `queue`.
  void Clear(RecordQueue& queue);
  // The lowest record id of the queues holding records; false when none does.
  bool FirstWaiting(uint64_t& id);

  // Spills every chunk held in memory that may be spilled, so that another
  // reader of the file finds room.
  void Yield() override;

 private:
  ReadBudget& Budget() const { return *budget_; }
  // Takes `bytes` of the budget for the queues, spilling the chunks of the
  // queues that hold chunks longest as needed; false when they do not fit.
  bool Room(uint64_t bytes);
  // Spills the chunks of the queue that holds chunks longest; false when no
  // queue holds any.
  bool SpillOldest();
  void SpillChunks(RecordQueue& queue);
  // A record that finds no room goes straight to the spill file.
  void SpillRecord(RecordQueue& queue, const uint8_t* record, uint64_t size);
  void Release(RecordQueue::Chunk& chunk);
  // `queue` holds one record more.
  void Waiting(RecordQueue& queue);
  SpillFile& Spill();
  void Check() const;

  const std::shared_ptr<ReadBudget>& budget_;
  uint64_t held_ = 0;  // bytes of chunks in memory
  bool offered_ = false;
  // Queues holding chunks in memory, longest first, from holders_head_ on.
  // Not a deque: a feed of a data group's one group never fills it, and a
  // deque takes room at once, in each of thousands of feeds.
  std::vector<RecordQueue*> holders_;
  size_t holders_head_ = 0;
  // The queues that may hold records, lowest id first (a heap): each once;
  // one that holds none leaves when it comes first.
  std::vector<std::pair<uint64_t, RecordQueue*>> waiting_;
  std::unique_ptr<SpillFile> spill_;
  std::string spill_failure_;  // why a spill asked for by another reader failed
};

}  // namespace mdf::detail
