#include "app/bus_message_merge.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "mdf/ichannelgroup.h"
#include "mdf/recordcursor.h"
#include "mdf/spillfile.h"
#include "support/log.h"

std::string unread_data_line(size_t data_group) {
  return "The records of data group " + std::to_string(data_group) + " could not be read";
}

bool bus_time_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The messages of the unordered groups in order of time, then of their
// group's tie rank, then of the order they were added in (each group's in
// record order; groups read together may interleave): held
// packed in memory up to a budget; beyond it each full chunk is sorted and
// written as a run to an unlinked temporary file, and the runs are merged
// back, ties to the earlier run.
class cSortedMessages {
 public:
  // What is held counts in `shared` too (the read's budget, which the
  // readers of the file share), when given: past what it has room for the
  // messages are spilled as past `budget`.
  explicit cSortedMessages(uint64_t budget, std::shared_ptr<mdf::ReadBudget> shared = nullptr)
      : budget_(std::max<uint64_t>(budget, kHeader + 16)), shared_(std::move(shared)) {}
  ~cSortedMessages() { Account(0); }
  cSortedMessages(const cSortedMessages&) = delete;
  cSortedMessages& operator=(const cSortedMessages&) = delete;

  // Adds a message of the group of tie rank `rank`; false when a run could
  // not be written.
  bool Add(const cBusMsgHelper_t& m, uint64_t rank) {
    const size_t size = static_cast<size_t>(sso_string_size(&m.data));
    const size_t bytes = kHeader + size;
    if (!Room(bytes)) {
      if (!keys_.empty() && !Spill()) return false;
      // A message larger than the room for all is held alone.
      if (!Room(bytes)) {
        keys_.reserve(1);
        packed_.reserve(bytes);
        Account(Holding());
      }
    }
    const size_t at = packed_.size();
    packed_.resize(at + bytes);
    uint8_t* out = packed_.data() + at;
    std::memcpy(out, &m.time, 8);
    std::memcpy(out + 8, &m.id, 4);
    std::memcpy(out + 12, &m.kind, 4);
    std::memcpy(out + 16, &m.can_error, 8);
    std::memcpy(out + 24, &rank, 8);
    const uint32_t length = static_cast<uint32_t>(size);
    std::memcpy(out + 32, &length, 4);
    out[36] = m.bus_channel;
    if (size > 0) std::memcpy(out + kHeader, sso_string_data(&m.data), size);
    keys_.push_back({m.time, rank, at});
    return true;
  }

  // After the last message: sorts what is held, or spills it and opens
  // the runs for merging; false when a run could not be written.
  bool Seal() {
    if (runs_.empty()) {
      SortKeys();
      return true;
    }
    if (!keys_.empty() && !Spill()) return false;
    std::vector<Key>().swap(keys_);
    std::vector<uint8_t>().swap(packed_);
    Account(0);
    // The read buffers share the budget.
    uint64_t each = std::clamp<uint64_t>(budget_ / runs_.size(), 4096, uint64_t{1} << 20);
    if (shared_) {
      // A few kilobytes a run at least, whatever the others hold.
      const uint64_t room = shared_->Bound() > shared_->Held() ? shared_->Bound() - shared_->Held() : 0;
      each = std::clamp<uint64_t>(std::min(each, room / runs_.size()), 4096, uint64_t{1} << 20);
    }
    for (Run& run : runs_) run.buffer.resize(static_cast<size_t>(each));
    Account(each * runs_.size());
    for (size_t i = 0; i < runs_.size(); ++i) {
      if (!Load(runs_[i])) {
        if (failed_) return false;
        continue;
      }
      heap_.push_back(i);
      std::push_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return RunAfter(a, b); });
    }
    return true;
  }

  // The next message and the tie rank of its group; false at the end and
  // on a failure to read a run back (Failed()).
  bool Next(cBusMsgHelper_t& m, uint64_t& rank) {
    if (runs_.empty()) {
      if (next_ >= keys_.size()) {
        std::vector<Key>().swap(keys_);
        std::vector<uint8_t>().swap(packed_);
        Account(0);
        return false;
      }
      Unpack(packed_.data() + keys_[next_++].at, m, rank);
      return true;
    }
    if (heap_.empty()) return false;
    const auto after = [this](size_t a, size_t b) { return RunAfter(a, b); };
    std::pop_heap(heap_.begin(), heap_.end(), after);
    const size_t index = heap_.back();
    Run& run = runs_[index];
    Unpack(run.buffer.data() + run.at, m, rank);
    run.at += RecordBytes(run.buffer.data() + run.at);
    if (Load(run)) {
      std::push_heap(heap_.begin(), heap_.end(), after);
    } else {
      heap_.pop_back();
      std::vector<uint8_t>().swap(run.buffer);
      if (failed_) return false;
    }
    return true;
  }

  [[nodiscard]] bool Failed() const { return failed_; }
  [[nodiscard]] const std::string& Error() const { return error_; }
  [[nodiscard]] uint64_t Runs() const { return runs_.size(); }

 private:
  // time, identifier, kind, the kind's fields, tie rank, payload length,
  // bus channel; then the payload.
  static constexpr size_t kHeader = 37;

  struct Key {
    double time;
    uint64_t rank;
    uint64_t at;  // in packed_: the order added
  };
  struct Run {
    uint64_t next;  // in the file
    uint64_t end;
    std::vector<uint8_t> buffer;
    size_t at = 0;      // the current record in the buffer
    size_t filled = 0;  // bytes of the buffer read
  };

  // Makes room for one more message of `bytes` packed; false when that
  // would pass the budget. Each part grows by doubling up to its share:
  // while a part moves, its old and new storage together stay within the
  // budget.
  bool Room(size_t bytes) {
    const size_t keys_most = static_cast<size_t>(std::max<uint64_t>(budget_ / 6 / sizeof(Key), 1));
    const size_t packed_most = static_cast<size_t>(budget_ / 2);
    if (keys_.size() == keys_.capacity()) {
      if (keys_.capacity() >= keys_most) return false;
      const size_t more = std::min(keys_most, std::max<size_t>(2 * keys_.capacity(), 1024));
      if (!Fits(keys_.capacity() * sizeof(Key), more * sizeof(Key))) return false;
      keys_.reserve(more);
      Account(Holding());
    }
    const size_t need = packed_.size() + bytes;
    if (need > packed_.capacity()) {
      if (need > packed_most) return false;
      const size_t more = std::min(packed_most, std::max<size_t>({2 * packed_.capacity(), need, 64 << 10}));
      if (!Fits(packed_.capacity(), more)) return false;
      packed_.reserve(more);
      Account(Holding());
    }
    return true;
  }

  [[nodiscard]] uint64_t Holding() const { return keys_.capacity() * sizeof(Key) + packed_.capacity(); }

  // Whether a part holding `from` bytes (counted already) may grow to `to`
  // within the read's budget: while it moves, both are held.
  [[nodiscard]] bool Fits(uint64_t from, uint64_t to) const { return !shared_ || to <= from || shared_->Fits(to); }

  // Sets what the read's budget counts for the sort.
  void Account(uint64_t bytes) {
    if (!shared_) return;
    if (bytes > accounted_) {
      shared_->Force(bytes - accounted_);
    } else {
      shared_->Give(accounted_ - bytes);
    }
    accounted_ = bytes;
  }

  // A group that goes back once or twice hands most chunks over in order
  // already: one look at them spares the sort.
  void SortKeys() {
    if (!std::is_sorted(keys_.begin(), keys_.end(), Earlier)) std::sort(keys_.begin(), keys_.end(), Earlier);
  }

  static bool Earlier(const Key& a, const Key& b) {
    if (bus_time_before(a.time, b.time)) return true;
    if (bus_time_before(b.time, a.time)) return false;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.at < b.at;
  }

  static size_t RecordBytes(const uint8_t* record) {
    uint32_t length = 0;
    std::memcpy(&length, record + 32, 4);
    return kHeader + length;
  }

  static void Unpack(const uint8_t* in, cBusMsgHelper_t& m, uint64_t& rank) {
    std::memcpy(&m.time, in, 8);
    std::memcpy(&m.id, in + 8, 4);
    std::memcpy(&m.kind, in + 12, 4);
    std::memcpy(&m.can_error, in + 16, 8);
    std::memcpy(&rank, in + 24, 8);
    uint32_t length = 0;
    std::memcpy(&length, in + 32, 4);
    m.bus_channel = in[36];
    sso_string_resize(&m.data, 0, 0);
    if (length > 0 &&
        sso_string_append_n(&m.data, reinterpret_cast<const char*>(in + kHeader), static_cast<int64_t>(length)) ==
            nullptr)
      throw std::bad_alloc();
  }

  // The run whose record comes later: a heap of runs keeps the earliest on
  // top.
  bool RunAfter(size_t a, size_t b) const {
    const Run& ra = runs_[a];
    const Run& rb = runs_[b];
    double ta = 0;
    double tb = 0;
    std::memcpy(&ta, ra.buffer.data() + ra.at, 8);
    std::memcpy(&tb, rb.buffer.data() + rb.at, 8);
    if (bus_time_before(tb, ta)) return true;
    if (bus_time_before(ta, tb)) return false;
    uint64_t rank_a = 0;
    uint64_t rank_b = 0;
    std::memcpy(&rank_a, ra.buffer.data() + ra.at + 24, 8);
    std::memcpy(&rank_b, rb.buffer.data() + rb.at + 24, 8);
    if (rank_a != rank_b) return rank_a > rank_b;
    return a > b;
  }

  bool Fail(const char* what, int error) {
    failed_ = true;
    error_ = std::string(what) + ": " + std::strerror(error);
    return false;
  }

  bool WriteAll(const uint8_t* bytes, size_t size) {
    try {
      if (!file_) file_ = std::make_unique<mdf::SpillFile>();
      file_->Append(bytes, size);
      return true;
    } catch (const std::exception& error) {
      failed_ = true;
      error_ = error.what();
      return false;
    }
  }

  // Sorts what is held and writes it as the next run.
  bool Spill() {
    SortKeys();
    Run run{Written(), 0, {}};
    std::vector<uint8_t> out;
    out.reserve(kWriteBytes);
    for (const Key& key : keys_) {
      const uint8_t* record = packed_.data() + key.at;
      const size_t bytes = RecordBytes(record);
      if (out.size() + bytes > kWriteBytes && !out.empty()) {
        if (!WriteAll(out.data(), out.size())) return false;
        out.clear();
      }
      out.insert(out.end(), record, record + bytes);
    }
    if (!out.empty() && !WriteAll(out.data(), out.size())) return false;
    run.end = Written();
    runs_.push_back(std::move(run));
    keys_.clear();
    packed_.clear();
    return true;
  }

  // Makes the run's next record whole in its buffer; false at the run's
  // end and on a failure.
  bool Load(Run& run) {
    size_t left = run.filled - run.at;
    auto whole = [&]() { return left >= kHeader && left >= RecordBytes(run.buffer.data() + run.at); };
    if (whole()) return true;
    if (run.next >= run.end) {
      if (left != 0) Fail("Could not read a temporary file", EIO);
      return false;
    }
    std::memmove(run.buffer.data(), run.buffer.data() + run.at, left);
    run.at = 0;
    run.filled = left;
    while (!whole()) {
      if (left >= kHeader) {
        const size_t need = RecordBytes(run.buffer.data());
        if (need > run.buffer.size()) run.buffer.resize(need);
      }
      const uint64_t rest = run.end - run.next;
      if (rest == 0) return Fail("Could not read a temporary file", EIO);
      const size_t room = run.buffer.size() - run.filled;
      const size_t ask = static_cast<size_t>(std::min<uint64_t>(room, rest));
      if (ask == 0) return Fail("Could not read a temporary file", EIO);
      try {
        file_->Read(run.next, run.buffer.data() + run.filled, ask);
      } catch (const std::exception& error) {
        failed_ = true;
        error_ = error.what();
        return false;
      }
      run.filled += ask;
      run.next += ask;
      left = run.filled;
    }
    return true;
  }

  static constexpr size_t kWriteBytes = size_t{256} << 10;

  uint64_t budget_;
  std::shared_ptr<mdf::ReadBudget> shared_;
  uint64_t accounted_ = 0;  // in shared_
  std::vector<Key> keys_;
  std::vector<uint8_t> packed_;
  size_t next_ = 0;  // of keys_, when nothing was spilled
  std::vector<Run> runs_;
  std::vector<size_t> heap_;
  [[nodiscard]] uint64_t Written() const { return file_ ? file_->Size() : 0; }

  std::unique_ptr<mdf::SpillFile> file_;
  bool failed_ = false;
  std::string error_;
};

cBusMessageMerge::cBusMessageMerge(std::shared_ptr<const void> owner, std::shared_ptr<std::streambuf> file)
    : owner_(std::move(owner)), file_(std::move(file)) {}

cBusMessageMerge::~cBusMessageMerge() {
  if (read_budget_) read_budget_->Give(lanes_held_);
}

namespace {
// What a lane holds beside its cursor object, about: the cursor's field
// plan, value readers, key checks and compiled record plan, its data
// group's pass, each with the allocator's own bytes.
constexpr uint64_t kLanePlanBytes = 2048;
constexpr uint64_t kLaneStateBytes = sizeof(cBusGroupCursor) + kLanePlanBytes;
}  // namespace

void cBusMessageMerge::ShareBudget(std::shared_ptr<mdf::ReadBudget> budget) {
  if (read_budget_) read_budget_->Give(lanes_held_);
  read_budget_ = std::move(budget);
  if (read_budget_) read_budget_->Force(lanes_held_);
}

void cBusMessageMerge::AddStreamed(std::unique_ptr<cBusGroupCursor> cursor, size_t data_group,
                                   const mdf::IChannelGroup* group, std::shared_ptr<mdf::RecordFeed> feed) {
  lanes_.emplace_back();
  lanes_.back().cursor = std::move(cursor);
  lanes_.back().data_group = static_cast<uint32_t>(data_group);
  lanes_.back().group = group;
  lanes_.back().rank = lanes_.size() - 1;
  lanes_held_ += sizeof(Lane) + kLaneStateBytes;
  if (read_budget_) read_budget_->Force(sizeof(Lane) + kLaneStateBytes);
  if (!feed) return;
  // A data group's groups are added together: its streamed and its
  // unordered groups read two feeds at most.
  const size_t last = feeds_.size();
  for (size_t i = last; i > 0 && i + 2 > last; --i) {
    if (feeds_[i - 1] != feed) continue;
    lanes_.back().feed = static_cast<uint32_t>(i - 1);
    return;
  }
  feeds_.push_back(std::move(feed));
  lanes_.back().feed = static_cast<uint32_t>(feeds_.size() - 1);
}

void cBusMessageMerge::AddUnordered(std::unique_ptr<cBusGroupCursor> cursor, size_t data_group,
                                    const mdf::IChannelGroup* group, std::shared_ptr<mdf::RecordFeed> feed) {
  AddStreamed(std::move(cursor), data_group, group, std::move(feed));
  lanes_.back().unordered = true;
}

bool cBusMessageMerge::Sort(const Lane& lane, const cBusMsgHelper_t& message) {
  if (sorted_->Add(message, lane.rank)) return true;
  Fail("The records of data group " + std::to_string(lane.data_group) + " could not be sorted (" +
       sorted_->Error() + ")");
  return false;
}

bool cBusMessageMerge::SortFromFeed(uint32_t feed) {
  // The lanes of the feed's groups by record id.
  std::unordered_map<uint64_t, size_t> by_id;
  for (size_t i = 0; i < lanes_.size(); ++i)
    if (lanes_[i].feed == feed && lanes_[i].cursor && lanes_[i].group != nullptr)
      by_id.emplace(lanes_[i].group->RecordId(), i);
  cBusMsgHelper_t message;
  uint64_t record_id = 0;
  while (feeds_[feed]->Advance(record_id)) {
    const auto found = by_id.find(record_id);
    if (found == by_id.end()) break;
    Lane& lane = lanes_[found->second];
    if (!lane.cursor->Next(message)) {
      // Its count is reached (a group that hands out fewer messages
      // than it has records takes the rest unread) or it failed.
      if (lane.cursor->Failed()) break;
      continue;
    }
    if (!Sort(lane, message)) return false;
  }
  for (const auto& entry : by_id) {
    Lane& lane = lanes_[entry.second];
    // Records the feed did not reach (a failure) leave the group short.
    while (!lane.cursor->Failed() && lane.cursor->Next(message)) {
      if (!Sort(lane, message)) return false;
    }
    if (lane.cursor->Failed() || !lane.cursor->Finish()) {
      FailLane(lane);
      return false;
    }
  }
  // Read whole: the groups hold nothing more (their inflated blocks, the
  // feed's window).
  for (const auto& entry : by_id) lanes_[entry.second].cursor.reset();
  feeds_[feed].reset();
  return true;
}

bool cBusMessageMerge::SortUnordered() {
  bool any = false;
  for (size_t i = 0; i < lanes_.size(); ++i) {
    Lane& lane = lanes_[i];
    if (!lane.unordered || !lane.cursor) continue;
    if (!sorted_) sorted_ = std::make_unique<cSortedMessages>(sort_budget_, read_budget_);
    any = true;
    if (lane.feed != UINT32_MAX) {
      if (!SortFromFeed(lane.feed)) return false;
      continue;
    }
    cBusMsgHelper_t message;
    while (lane.cursor->Next(message)) {
      if (!Sort(lane, message)) return false;
    }
    if (lane.cursor->Failed() || !lane.cursor->Finish()) {
      FailLane(lane);
      return false;
    }
    // Read whole: the group holds nothing more (its inflated block, its
    // window).
    lane.cursor.reset();
  }
  if (!any) return true;
  if (!sorted_->Seal()) {
    Fail("The records of the groups out of time order could not be sorted (" + sorted_->Error() + ")");
    return false;
  }
  spilled_runs_ = sorted_->Runs();
  lanes_.emplace_back();
  lanes_.back().sorted = true;
  return true;
}

void cBusMessageMerge::Fail(const std::string& reason, const char* cause) {
  failed_ = true;
  if (!log_enabled(LOG_ERROR)) return;
  if (cause != nullptr) log_write(LOG_ERROR, nullptr, "%s", cause);
  log_write(LOG_ERROR, nullptr, "%s", reason.c_str());
}

void cBusMessageMerge::FailLane(Lane& lane) {
  if (lane.cursor->EndedOnMissingValue()) {
    // The value the cursor ended on, named as the key check names it: the
    // first key channel of the record that lacks its value.
    if (lane.group != nullptr) {
      cBusKeyCheck check(*lane.cursor, *lane.group);
      std::string channel;
      uint64_t sample = 0;
      if (check.MissingForRecordsEndingEarly()) return Fail(unread_data_line(lane.data_group), mdf::kRecordsEndEarly);
      if (check.FirstMissing(channel, sample)) return Fail(bus_missing_value_line(channel, sample));
    }
    return Fail(unread_data_line(lane.data_group));
  }
  Fail(unread_data_line(lane.data_group), lane.cursor->EndedShort() ? mdf::kRecordsEndEarly : nullptr);
}

bool cBusMessageMerge::Refill(Lane& lane) {
  if (lane.unordered) return false;
  if (lane.sorted) {
    lane.current = nullptr;
    uint64_t rank = 0;
    if (!sorted_->Next(lane.head, rank)) {
      if (sorted_->Failed())
        Fail("The records of the groups out of time order could not be sorted (" + sorted_->Error() + ")");
      else
        sorted_.reset();
      return false;
    }
    lane.rank = static_cast<size_t>(rank);
    lane.current = &lane.head;
    return true;
  }
  if (lane.cursor) {
    lane.current = nullptr;
    const double previous = lane.head.time;
    const bool first = lane.cursor->Taken() == 0;
    if (!lane.cursor->Next(lane.head)) {
      if (lane.cursor->Failed() || !lane.cursor->Finish()) {
        FailLane(lane);
      } else {
        // A group that ended holds nothing more (its inflated block, its
        // window).
        lane.cursor.reset();
      }
      return false;
    }
    if (!first && bus_time_before(lane.head.time, previous)) {
      if (!learn_) {
        // The order was known before the first message: a group read
        // otherwise now must not pass with its messages out of order.
        Fail("The records of data group " + std::to_string(lane.data_group) + " are not in time order");
        return false;
      }
      if (lane.group != nullptr) {
        learn_(lane.group);
        lane.went_back = true;
      }
      restart_ = true;
    }
    lane.current = &lane.head;
    return true;
  }
  // A group that ended or was read whole into the sort.
  lane.current = nullptr;
  return false;
}

cBusMessageMerge::HeapEntry cBusMessageMerge::EntryOf(size_t lane) const {
  double time = lanes_[lane].current->time;
  uint64_t order = UINT64_MAX;  // a time that is not a number comes after all others
  if (!std::isnan(time)) {
    if (time == 0) time = 0;  // -0 and +0 are one time
    uint64_t bits = 0;
    std::memcpy(&bits, &time, sizeof bits);
    constexpr uint64_t kSign = uint64_t{1} << 63;
    order = (bits & kSign) != 0 ? ~bits : bits | kSign;
  }
  return {order, lane};
}

bool cBusMessageMerge::StaysFirst(size_t lane) const {
  // Read from the lanes, not as a heap entry: this is asked once a
  // message, and mostly of two lanes whose messages were just read.
  const Lane& own = lanes_[lane];
  const Lane& front = lanes_[heap_.front().lane];
  const double a = own.current->time;
  const double b = front.current->time;
  if (bus_time_before(a, b)) return true;
  return !bus_time_before(b, a) && own.rank < front.rank;
}

void cBusMessageMerge::Push(size_t lane) {
  heap_.push_back(EntryOf(lane));
  for (size_t child = heap_.size() - 1; child > 0;) {
    const size_t parent = (child - 1) / 2;
    if (!Before(heap_[child], heap_[parent])) break;
    std::swap(heap_[child], heap_[parent]);
    child = parent;
  }
}

size_t cBusMessageMerge::Pop() {
  const size_t top = heap_.front().lane;
  heap_.front() = heap_.back();
  heap_.pop_back();
  const size_t size = heap_.size();
  for (size_t parent = 0;;) {
    const size_t left = 2 * parent + 1;
    if (left >= size) break;
    size_t best = left;
    if (left + 1 < size && Before(heap_[left + 1], heap_[left])) best = left + 1;
    if (!Before(heap_[best], heap_[parent])) break;
    std::swap(heap_[best], heap_[parent]);
    parent = best;
  }
  return top;
}

bool cBusMessageMerge::CheckAtEnd() {
  ended_ = true;
  for (const auto& [check, data_group] : at_end_) {
    bool ended_short = false;
    if (check(ended_short)) continue;
    Fail(unread_data_line(data_group), ended_short ? mdf::kRecordsEndEarly : nullptr);
    return false;
  }
  at_end_.clear();
  return true;
}

const cBusMsgHelper_t* cBusMessageMerge::ReadOnToRestart() {
  while (!heap_.empty()) {
    const size_t lane = Pop();
    // The next read sorts a group that went back whole, and meets what its
    // data holds then: reading it on now tells nothing more of the order.
    if (lanes_[lane].went_back) {
      lanes_[lane].cursor.reset();
      continue;
    }
    if (Refill(lanes_[lane])) Push(lane);
    if (failed_) return nullptr;
  }
  CheckAtEnd();
  return nullptr;
}

const cBusMsgHelper_t* cBusMessageMerge::next() {
  if (failed_ || (ended_ && restart_)) return nullptr;
  if (!started_) {
    started_ = true;
    // Before any streamed group reads: the lanes do not move after this.
    if (!SortUnordered()) return nullptr;
    heap_.reserve(lanes_.size());
    for (size_t i = 0; i < lanes_.size(); ++i) {
      if (Refill(lanes_[i])) Push(i);
      if (failed_) return nullptr;
    }
  } else if (last_ != SIZE_MAX) {
    // The message handed out last stays valid until this call.
    if (Refill(lanes_[last_])) {
      // Most often the same group comes next again: the heap stays as it is.
      if (!restart_ && (heap_.empty() || StaysFirst(last_))) return lanes_[last_].current;
      Push(last_);
    }
    last_ = SIZE_MAX;
    if (failed_) return nullptr;
  }
  if (restart_) return ReadOnToRestart();
  if (heap_.empty()) {
    if (!ended_ && !CheckAtEnd()) return nullptr;
    if (empty_slots_ == 0) return nullptr;
    --empty_slots_;
    return &empty_;
  }
  last_ = Pop();
  return lanes_[last_].current;
}
