#include "app/bus_message_merge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "mdf/ichannelgroup.h"
#include "mdf/recordcursor.h"
#include "support/log.h"

std::string unread_data_line(size_t data_group) {
  return "The records of data group " + std::to_string(data_group) + " could not be read";
}

bool bus_time_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

cBusMessageMerge::cBusMessageMerge(std::shared_ptr<const void> owner, std::shared_ptr<cFileRead> read)
    : owner_(std::move(owner)), read_(std::move(read)) {}

cBusMessageMerge::~cBusMessageMerge() { read_->Budget()->Give(lanes_held_); }

namespace {
// What a lane holds beside its cursor object, about: the cursor's field
// plan, value readers, key checks and compiled record plan, its data
// group's pass, each with the allocator's own bytes.
constexpr uint64_t kLanePlanBytes = 2048;
constexpr uint64_t kLaneStateBytes = sizeof(cBusGroupCursor) + kLanePlanBytes;
// A data group whose streamed groups count this many records or fewer in
// all is read whole as soon as its lanes are added: thousands of such data
// groups then hold their messages, not a reader, a feed and a field plan
// each, for as long as the merge lives.
constexpr uint64_t kReadAheadRecords = 64;
}  // namespace

void cBusMessageMerge::HoldLanes(uint64_t more, uint64_t fewer) {
  lanes_held_ += more;
  lanes_held_ -= fewer < lanes_held_ ? fewer : lanes_held_;
  read_->Budget()->Give(fewer);
  read_->Budget()->Force(more);
}

size_t cBusMessageMerge::OpenCursors() const {
  size_t open = 0;
  for (const Lane& lane : lanes_) open += lane.cursor ? 1 : 0;
  return open;
}

void cBusMessageMerge::ReadAhead() {
  // Once a lane read ahead failed the file fails: reading more ahead would
  // only be work.
  if (lanes_.empty() || ahead_failed_ || failed_) return;
  const uint32_t data_group = lanes_.back().data_group;
  size_t first = lanes_.size();
  uint64_t records = 0;
  for (; first > 0 && lanes_[first - 1].data_group == data_group; --first) {
    ++looked_at_;
    const Lane& lane = lanes_[first - 1];
    if (lane.unordered || lane.sorted || lane.read_ahead || !lane.cursor) return;
    records += lane.cursor->Promised();
    if (records > kReadAheadRecords) return;
  }
  bool whole = true;
  for (size_t i = first; i < lanes_.size(); ++i) {
    Lane& lane = lanes_[i];
    lane.read_ahead = true;
    Ahead& ahead = ahead_[i];
    ahead.messages.reserve(static_cast<size_t>(lane.cursor->Promised()));
    cBusMsgHelper_t message;
    bool failed = false;
    std::vector<mdf_held_line> said;
    {
      // What the library says of a failure here is said when the merge
      // meets it, as when the lane streams: kept on the read, for the
      // data group's lane the merge meets first, which may be a sibling
      // that failed on the same feed without a word.
      cMdfLogHold hold(said);
      while (lane.cursor->Next(message)) ahead.messages.push_back(std::move(message));
      failed = lane.cursor->Failed() || !lane.cursor->Finish();
    }
    std::reverse(ahead.messages.begin(), ahead.messages.end());
    if (failed) {
      read_->Met(data_group, std::move(said));
      whole = false;
      ahead_failed_ = true;
      HoldLanes(AheadBytes(ahead), 0);
      continue;
    }
    mdf_log_release(said);
    lane.cursor.reset();
    HoldLanes(AheadBytes(ahead), kLaneStateBytes);
  }
  if (!whole) return;
  // The checks read no more than the data group's records, which the lanes
  // read whole: their answers are kept, the reader they hold goes. They
  // were added in data-group order, this data group's last or next to
  // last: found from the end.
  size_t checks = at_end_.size();
  for (; checks > 0 && at_end_[checks - 1].second >= data_group; --checks) ++looked_at_;
  for (size_t c = checks; c < at_end_.size(); ++c) {
    auto& entry = at_end_[c];
    if (entry.second != data_group) continue;
    bool ended_short = false;
    std::vector<mdf_held_line> said;
    bool ok = false;
    {
      cMdfLogHold hold(said);
      ok = entry.first(ended_short);
    }
    if (ok) {
      mdf_log_release(said);
    } else {
      // Said as the merge meets it.
      read_->Met(data_group, std::move(said));
    }
    entry.first = [ok, ended_short](bool& said_short) {
      said_short = ended_short;
      return ok;
    };
    if (!ok) {
      ahead_failed_ = true;
      break;
    }
  }
  for (size_t i = first; i < lanes_.size(); ++i)
    if (lanes_[i].feed != UINT32_MAX) feeds_[lanes_[i].feed].reset();
}

void cBusMessageMerge::AddStreamed(std::unique_ptr<cBusGroupCursor> cursor, size_t data_group,
                                   const mdf::IChannelGroup* group, std::shared_ptr<mdf::RecordFeed> feed) {
  if (!lanes_.empty() && lanes_.back().data_group != data_group && SortAdded()) ReadAhead();
  lanes_.emplace_back();
  lanes_.back().cursor = std::move(cursor);
  lanes_.back().data_group = static_cast<uint32_t>(data_group);
  lanes_.back().group = group;
  lanes_.back().rank = lanes_.size() - 1;
  HoldLanes(sizeof(Lane) + kLaneStateBytes, 0);
  if (!feed) return;
  // A data group's groups are added together: its streamed and its
  // unordered groups read two feeds at most.
  const size_t last = feeds_.size();
  for (size_t i = last; i > 0 && i + 2 > last; --i) {
    if (feeds_[i - 1] != feed) continue;
    lanes_.back().feed = static_cast<uint32_t>(i - 1);
    feed_lanes_[i - 1].end = lanes_.size();
    return;
  }
  feeds_.push_back(std::move(feed));
  feed_lanes_.push_back({lanes_.size() - 1, lanes_.size()});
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
  for (size_t i = feed_lanes_[feed].first; i < feed_lanes_[feed].end; ++i) {
    ++looked_at_;
    if (lanes_[i].feed == feed && lanes_[i].cursor && lanes_[i].group != nullptr)
      by_id.emplace(lanes_[i].group->RecordId(), i);
  }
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
  for (const auto& entry : by_id) {
    lanes_[entry.second].cursor.reset();
    HoldLanes(0, kLaneStateBytes);
  }
  feeds_[feed].reset();
  return true;
}

bool cBusMessageMerge::SortAdded() {
  if (failed_) return false;
  for (; sort_from_ < lanes_.size(); ++sort_from_) {
    Lane& lane = lanes_[sort_from_];
    if (!lane.unordered || !lane.cursor) continue;
    if (!sorted_) sorted_ = read_->NewSort();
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
    HoldLanes(0, kLaneStateBytes);
  }
  return true;
}

bool cBusMessageMerge::SortUnordered() {
  if (!SortAdded()) return false;
  if (!sorted_) return true;
  if (!sorted_->Seal()) {
    Fail("The records of the groups out of time order could not be sorted (" + sorted_->Error() + ")");
    return false;
  }
  spilled_runs_ = sorted_->Runs();
  sort_passes_ = sorted_->MergePasses();
  lanes_.emplace_back();
  lanes_.back().sorted = true;
  return true;
}

void cBusMessageMerge::Fail(const std::string& reason, const char* cause, size_t data_group) {
  failed_ = true;
  read_->Fail(reason, cause, data_group);
}

void cBusMessageMerge::FailLane(Lane& lane) {
  const size_t data_group = lane.data_group;
  if (lane.cursor->EndedOnMissingValue()) {
    // The value the cursor ended on, named as the key check names it: the
    // first key channel of the record that lacks its value.
    if (lane.group != nullptr) {
      cBusKeyCheck check(*lane.cursor, *lane.group);
      std::string channel;
      uint64_t sample = 0;
      if (check.MissingForRecordsEndingEarly())
        return Fail(unread_data_line(data_group), mdf::kRecordsEndEarly, data_group);
      if (check.FirstMissing(channel, sample))
        return Fail(bus_missing_value_line(channel, sample), nullptr, data_group);
    }
    return Fail(unread_data_line(data_group), nullptr, data_group);
  }
  Fail(unread_data_line(data_group), lane.cursor->EndedShort() ? mdf::kRecordsEndEarly : nullptr, data_group);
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
  if (lane.cursor || lane.read_ahead) {
    lane.current = nullptr;
    const double previous = lane.head.time;
    bool first = false;
    // The streamed lane's step stays here, out of a call: it is taken once
    // for every message of a plain log.
    if (lane.read_ahead) {
      if (!NextAhead(lane, first)) return false;
    } else {
      first = lane.cursor->Taken() == 0;
      if (!lane.cursor->Next(lane.head)) {
        EndCursor(lane);
        return false;
      }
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

bool cBusMessageMerge::NextAhead(Lane& lane, bool& first) {
  const auto found = ahead_.find(static_cast<size_t>(&lane - lanes_.data()));
  Ahead& ahead = found->second;
  first = !ahead.begun;
  if (!ahead.messages.empty()) {
    lane.head = std::move(ahead.messages.back());
    ahead.messages.pop_back();
    ahead.begun = true;
    return true;
  }
  HoldLanes(0, AheadBytes(ahead));
  ahead_.erase(found);
  lane.read_ahead = false;
  // Its cursor was kept only when it failed.
  if (lane.cursor) FailLane(lane);
  return false;
}

void cBusMessageMerge::EndCursor(Lane& lane) {
  if (lane.cursor->Failed() || !lane.cursor->Finish()) {
    FailLane(lane);
    return;
  }
  // A group that ended holds nothing more (its inflated block, its
  // window, its field plan).
  lane.cursor.reset();
  HoldLanes(0, kLaneStateBytes);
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
    Fail(unread_data_line(data_group), ended_short ? mdf::kRecordsEndEarly : nullptr, data_group);
    return false;
  }
  at_end_.clear();
  // Read whole, in order: nothing is read again.
  if (!restart_) read_->KeptPages().Ended();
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
    ReadAhead();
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
