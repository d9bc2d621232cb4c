// The messages of a file's recognised groups merged lazily by time: ties go
// to the earlier group (data-group order, then channel-group order), and a
// group's own messages keep their record order. Each streamed group holds
// one message at a time; its times are checked as it streams. A group known
// to go back in time is read whole (with its data group's other such
// groups) when the first message is asked for and sorted by the merge
// within a bounded budget (beyond it, sorted runs go to an unlinked
// temporary file and are merged back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/bus_group_cursor.h"
#include "app/bus_message.h"
#include "app/file_read.h"
#include "app/sorted_messages.h"

namespace mdf {
class IChannelGroup;
class IDataGroup;
class ReadBudget;
class RecordFeed;
}  // namespace mdf

// Time order with NaN after every number, so that any times sort.
bool bus_time_before(double a, double b);

// The line that says that the records of a data group (counted from 1)
// cannot be read, in the same words on both routes.
std::string unread_data_line(size_t data_group);

class cBusMessageMerge : public bus_message_source {
 public:
  // `owner` holds the blocks and `read` is the read of the file that the
  // cursors read: the merge keeps both alive, so that it may outlive the
  // reader that made it. What the merge holds counts in the read's budget:
  // the lanes' own state (cursor, field plan, value readers) while their
  // cursors are open, the messages of a lane read whole until they are
  // handed out, and its sort, which keeps its floor whatever the others
  // hold.
  explicit cBusMessageMerge(std::shared_ptr<const void> owner, std::shared_ptr<cFileRead> read);
  ~cBusMessageMerge() override;
  cBusMessageMerge(const cBusMessageMerge&) = delete;
  cBusMessageMerge& operator=(const cBusMessageMerge&) = delete;

  // Groups are added in their file order; `data_group` (counted from 1)
  // names the group's data in the line that says why it failed. A streamed
  // group's times must not go back: one that does fails the file, unless
  // the merge learns the order (LearnOrder). `group` is the channel group
  // the cursor reads, named to LearnOrder's note. `feed`, when given, is
  // the feed the cursor shares with the data group's other groups.
  void AddStreamed(std::unique_ptr<cBusGroupCursor> cursor, size_t data_group = 0,
                   const mdf::IChannelGroup* group = nullptr, std::shared_ptr<mdf::RecordFeed> feed = nullptr);
  // A group whose times go back: read whole into the merge's sort once its
  // data group's groups are all added (the next data group's first, or the
  // first message) and handed out in stable time order (equal times in
  // record order). The unordered groups whose cursors share one `feed`
  // (groups of one data group, each named by its `group`) are read together
  // in one pass over it, in file order.
  void AddUnordered(std::unique_ptr<cBusGroupCursor> cursor, size_t data_group = 0,
                    const mdf::IChannelGroup* group = nullptr, std::shared_ptr<mdf::RecordFeed> feed = nullptr);
  // A streamed group whose times go back no longer fails the file: it is
  // named to `note`, nothing more is handed out, every other group is read
  // on to its end to find all such groups (a failure on the way still fails
  // the file), and the messages end with Restart() true. What was handed out
  // does not count: the file is to be read again with those groups added
  // as unordered.
  void LearnOrder(std::function<void(const mdf::IChannelGroup*)> note) { learn_ = std::move(note); }
  // The messages ended because the file must be read again knowing which
  // groups' times go back.
  [[nodiscard]] bool restart() const override { return restart_; }
  // Room for `groups` more groups, made once: a log may have thousands.
  void Reserve(size_t groups) { lanes_.reserve(lanes_.size() + groups); }
  // Groups that are not recognised but that the observer route reserves
  // slots for: after the last message, `count` empty messages (kind 0,
  // time 0).
  void AddEmptySlots(uint64_t count) { empty_slots_ += count; }
  // A check of the data of `data_group` made once every group's messages
  // were handed out, before the empty slots; false fails the file, and
  // sets its argument when the records ended before a group's count with
  // no read failing. The checks are added in data-group order.
  void AtEnd(std::function<bool(bool& ended_short)> check, size_t data_group) {
    at_end_.push_back({std::move(check), data_group});
  }
  // Sorted runs the unordered groups' messages were spilled in (0: sorted
  // in memory).
  [[nodiscard]] uint64_t SpilledRuns() const { return spilled_runs_; }
  // Passes that merged the spilled runs into longer runs, past the runs
  // merged at once (kSortMergeFanIn).
  [[nodiscard]] uint64_t SortPasses() const { return sort_passes_; }
  // Lanes whose cursor is open: a lane read whole or ended has none.
  [[nodiscard]] size_t OpenCursors() const;
  // Lanes and checks at the end looked at to find those of one data group
  // or one feed: work done once per data group, which must not grow with
  // the other data groups.
  [[nodiscard]] uint64_t LanesLookedAt() const { return looked_at_; }

  const cBusMsgHelper_t* next() override;
  [[nodiscard]] bool failed() const override { return failed_; }

 private:
  struct Lane {
    std::unique_ptr<cBusGroupCursor> cursor;
    const mdf::IChannelGroup* group = nullptr;
    uint32_t data_group = 0;
    uint32_t feed = UINT32_MAX;  // in feeds_: the feed its cursor shares, if any
    cBusMsgHelper_t head;
    const cBusMsgHelper_t* current = nullptr;
    // Breaks ties of time: the group's place among the groups. The lane of
    // the sorted messages takes the place of the group of its current one.
    size_t rank = 0;
    bool unordered = false;  // its cursor is read whole into the sorted lane
    bool sorted = false;     // the lane of the unordered groups' messages
    bool went_back = false;  // its time went back while the order was learned
    // Read whole when added (ReadAhead): its messages wait in ahead_ until
    // handed out, and its cursor is kept only when it failed, to name the
    // failure once they are.
    bool read_ahead = false;
  };

  // Reads the unordered groups whole into one sorted lane; false on a
  // failure.
  bool SortUnordered();
  // Reads the unordered groups added since the last call into the sort;
  // false on a failure.
  bool SortAdded();
  // Reads the unordered groups of the lanes that share feeds_[feed] into
  // the sort, record by record in file order; false on a failure.
  bool SortFromFeed(uint32_t feed);
  // Adds one message of `lane` to the sort; false (failed) when it could
  // not be held.
  bool Sort(const Lane& lane, const cBusMsgHelper_t& message);
  // After a group's time went back while learning the order: reads every
  // lane but those that went back to its end, then makes the checks at the
  // end; answers null.
  const cBusMsgHelper_t* ReadOnToRestart();
  // The checks of the data groups made once every message was read; false
  // (failed) at the first that fails.
  bool CheckAtEnd();
  // Moves the lane to its next message; false at its end.
  bool Refill(Lane& lane);
  // The next message of a lane read whole into its head; `first` tells
  // whether it is the lane's first. False at its end and on a failure
  // (failed_).
  bool NextAhead(Lane& lane, bool& first);
  // After the last message of a lane's cursor: fails the lane when its
  // records did not end whole, else lets the cursor go.
  void EndCursor(Lane& lane);
  // Once the lanes of the data group added last are all added: when they
  // are streamed and their records few, reads them whole into their lanes,
  // closes their cursors and, once every one is whole, makes the data
  // group's checks at the end now, so that its reader and its feed go
  // while the other lanes are made.
  void ReadAhead();
  // The messages read ahead for a lane.
  struct Ahead {
    std::vector<cBusMsgHelper_t> messages;  // last first
    bool begun = false;                     // one was handed out
  };
  // The bytes they take.
  [[nodiscard]] static uint64_t AheadBytes(const Ahead& ahead) {
    return kAheadEntryBytes + ahead.messages.capacity() * sizeof(cBusMsgHelper_t);
  }
  // Counts `more` bytes and `fewer` bytes fewer of the lanes' state, in
  // the budget too.
  void HoldLanes(uint64_t more, uint64_t fewer);
  // A lane in the heap with its current message's time as a number whose
  // order is bus_time_before's, so that ordering the heap reads a lane only
  // where two times are the same (their tie ranks decide).
  struct HeapEntry {
    uint64_t time;
    size_t lane;
  };
  [[nodiscard]] HeapEntry EntryOf(size_t lane) const;
  [[nodiscard]] bool Before(const HeapEntry& a, const HeapEntry& b) const {
    return a.time < b.time || (a.time == b.time && lanes_[a.lane].rank < lanes_[b.lane].rank);
  }
  // The lane's message comes before the heap's first.
  [[nodiscard]] bool StaysFirst(size_t lane) const;
  void Push(size_t lane);
  size_t Pop();

  // Ends the messages on the failure met, saying why: what the library
  // said of the fault the read kept for `data_group` (cFileRead::Met), its
  // `cause` when one is given (what nothing read logged), then `reason`.
  // Nothing more is read for it.
  void Fail(const std::string& reason, const char* cause = nullptr, size_t data_group = cFileRead::kNoDataGroup);
  // Ends the messages on the failure of a lane's group.
  void FailLane(Lane& lane);

  // Declared first: released after the cursors that read through them.
  std::shared_ptr<const void> owner_;
  std::shared_ptr<cFileRead> read_;
  // Feeds that unordered groups' cursors share; released after the lanes.
  std::vector<std::shared_ptr<mdf::RecordFeed>> feeds_;
  // The lanes of each feed lie within [first, end) of lanes_: a data
  // group's lanes are added together.
  struct FeedLanes {
    size_t first;
    size_t end;
  };
  std::vector<FeedLanes> feed_lanes_;
  std::vector<Lane> lanes_;
  // The messages of the lanes read whole, by lane: kept apart from the
  // lanes so that the thousands streamed hold nothing for them.
  std::unordered_map<size_t, Ahead> ahead_;
  static constexpr uint64_t kAheadEntryBytes = 64;  // a map node, about
  std::vector<std::pair<std::function<bool(bool&)>, size_t>> at_end_;
  std::function<void(const mdf::IChannelGroup*)> learn_;
  std::unique_ptr<cSortedMessages> sorted_;
  size_t sort_from_ = 0;     // lanes before it were looked at for the sort
  bool ahead_failed_ = false;  // a lane read ahead failed: no more are
  uint64_t lanes_held_ = 0;  // the lanes' state, counted in the read's budget
  uint64_t spilled_runs_ = 0;
  uint64_t sort_passes_ = 0;
  uint64_t empty_slots_ = 0;
  uint64_t looked_at_ = 0;
  cBusMsgHelper_t empty_;
  std::vector<HeapEntry> heap_;
  size_t last_ = SIZE_MAX;
  bool started_ = false;
  bool ended_ = false;  // the checks at the end were made
  bool failed_ = false;
  bool restart_ = false;
};
