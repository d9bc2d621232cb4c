#include "app/bus_message_merge.h"

#include <cmath>
#include <utility>

#include "support/log.h"

std::string unread_data_line(size_t data_group) {
  return "The records of data group " + std::to_string(data_group) + " could not be read";
}

bool bus_time_before(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

void cBusMessageMerge::AddStreamed(std::unique_ptr<cBusGroupCursor> cursor, size_t data_group, const void* group) {
  lanes_.emplace_back();
  lanes_.back().cursor = std::move(cursor);
  lanes_.back().data_group = data_group;
  lanes_.back().group = group;
}

void cBusMessageMerge::AddLoaded(std::vector<cBusMsgHelper_t> messages) {
  lanes_.emplace_back();
  lanes_.back().loaded = std::move(messages);
}

void cBusMessageMerge::Fail(const std::string& reason) {
  failed_ = true;
  // What the pass met first need not be the fault the reference names
  // when a file has several.
  std::string line = why_ ? why_() : std::string();
  if (line.empty()) line = reason;
  if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "%s", line.c_str());
}

bool cBusMessageMerge::Refill(Lane& lane) {
  if (lane.cursor) {
    lane.current = nullptr;
    const double previous = lane.head.time;
    const bool first = lane.cursor->Taken() == 0;
    if (!lane.cursor->Next(lane.head)) {
      if (lane.cursor->Failed() || !lane.cursor->Finish()) {
        Fail(unread_data_line(lane.data_group));
      } else {
        // A group that ended holds nothing more (its inflated block, its
        // window).
        lane.cursor.reset();
      }
      return false;
    }
    if (!first && bus_time_before(lane.head.time, previous)) {
      if (out_of_order_) {
        out_of_order_(lane.group);
        restart_ = true;
      } else {
        Fail("The records of data group " + std::to_string(lane.data_group) + " are not in time order");
      }
      return false;
    }
    lane.current = &lane.head;
    return true;
  }
  if (lane.at >= lane.loaded.size()) {
    lane.current = nullptr;
    std::vector<cBusMsgHelper_t>().swap(lane.loaded);
    lane.at = 0;
    return false;
  }
  lane.current = &lane.loaded[lane.at++];
  return true;
}

bool cBusMessageMerge::Before(size_t a, size_t b) const {
  const double ta = lanes_[a].current->time;
  const double tb = lanes_[b].current->time;
  if (bus_time_before(ta, tb)) return true;
  if (bus_time_before(tb, ta)) return false;
  return a < b;
}

void cBusMessageMerge::Push(size_t lane) {
  heap_.push_back(lane);
  for (size_t child = heap_.size() - 1; child > 0;) {
    const size_t parent = (child - 1) / 2;
    if (!Before(heap_[child], heap_[parent])) break;
    std::swap(heap_[child], heap_[parent]);
    child = parent;
  }
}

size_t cBusMessageMerge::Pop() {
  const size_t top = heap_.front();
  heap_.front() = heap_.back();
  heap_.pop_back();
  for (size_t parent = 0;;) {
    const size_t left = 2 * parent + 1;
    if (left >= heap_.size()) break;
    size_t best = left;
    if (left + 1 < heap_.size() && Before(heap_[left + 1], heap_[left])) best = left + 1;
    if (!Before(heap_[best], heap_[parent])) break;
    std::swap(heap_[best], heap_[parent]);
    parent = best;
  }
  return top;
}

const cBusMsgHelper_t* cBusMessageMerge::next() {
  if (failed_ || restart_) return nullptr;
  if (!started_) {
    started_ = true;
    heap_.reserve(lanes_.size());
    for (size_t i = 0; i < lanes_.size(); ++i) {
      if (Refill(lanes_[i])) Push(i);
      if (failed_ || restart_) return nullptr;
    }
  } else if (last_ != SIZE_MAX) {
    // The message handed out last stays valid until this call.
    if (Refill(lanes_[last_])) {
      // Most often the same group comes next again: the heap stays as it is.
      if (heap_.empty() || Before(last_, heap_.front())) return lanes_[last_].current;
      Push(last_);
    }
    last_ = SIZE_MAX;
    if (failed_ || restart_) return nullptr;
  }
  if (heap_.empty()) {
    if (!ended_) {
      ended_ = true;
      for (const auto& [check, data_group] : at_end_) {
        if (check()) continue;
        Fail(unread_data_line(data_group));
        return nullptr;
      }
      at_end_.clear();
    }
    if (empty_slots_ == 0) return nullptr;
    --empty_slots_;
    return &empty_;
  }
  last_ = Pop();
  return lanes_[last_].current;
}
