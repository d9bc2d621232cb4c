#include "app/sorted_messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "app/bus_message_merge.h"
#include "mdf/reachcounter.h"
#include "mdf/recordcursor.h"
#include "mdf/spillfile.h"

namespace {
// A pass's writes and every open run's reads: large enough that a run is
// not read a message at a time, small enough that the runs of a large sort
// stay within the sort's floor.
constexpr uint64_t kLeastBuffer = 4096;
constexpr uint64_t kMostBuffer = uint64_t{1} << 20;
}  // namespace

cSortedMessages::cSortedMessages(uint64_t budget, std::shared_ptr<mdf::ReadBudget> shared)
    : budget_(std::max<uint64_t>(budget, kHeader + 16)),
      floor_(std::min(budget_, kSortFloorBytes)),
      shared_(std::move(shared)) {
  // A part of the read's budget: a small budget leaves the others theirs.
  if (shared_) floor_ = std::min(floor_, std::max(shared_->Bound() / kSortFloorShare, kSortLeastFloorBytes));
  // Split as a classic frame's key and bytes are: the keys would otherwise
  // take the whole floor while the read's budget is full. Without a read's
  // budget the parts grow within their shares of `budget` alone.
  const uint64_t message = sizeof(Key) + kHeader + kSplitPayload;
  keys_floor_ = shared_ ? floor_ * sizeof(Key) / message / sizeof(Key) * sizeof(Key) : 0;
  packed_floor_ = shared_ ? floor_ - keys_floor_ : 0;
}

cSortedMessages::~cSortedMessages() { Account(0); }

bool cSortedMessages::Add(const cBusMsgHelper_t& m, uint64_t rank) {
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

bool cSortedMessages::Seal() {
  if (runs_.empty()) {
    SortKeys();
    return true;
  }
  if (!keys_.empty() && !Spill()) return false;
  std::vector<Key>().swap(keys_);
  std::vector<uint8_t>().swap(packed_);
  Account(0);
  if (runs_.size() > kSortMergeFanIn) {
    // The open runs and the longer run they are merged into.
    const size_t each = BufferBytes(kSortMergeFanIn + 1);
    Account(uint64_t{each} * (kSortMergeFanIn + 1));
    if (!MergePasses(each)) return false;
  }
  const size_t each = BufferBytes(runs_.size());
  Account(uint64_t{each} * runs_.size());
  return Open(0, runs_.size(), each);
}

bool cSortedMessages::Next(cBusMsgHelper_t& m, uint64_t& rank) {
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
  const uint8_t* record = nullptr;
  if (PopRecord(record) == SIZE_MAX) {
    if (!failed_) Account(0);
    return false;
  }
  Unpack(record, m, rank);
  return true;
}

// Makes room for one more message of `bytes` packed; false when that
// would pass the budget. Each part grows by doubling up to its share of
// the budget (or its floor, where that is more): while a part moves, its
// old and new storage together stay within the budget.
bool cSortedMessages::Room(size_t bytes) {
  constexpr uint64_t kKey = sizeof(Key);
  if (keys_.size() == keys_.capacity()) {
    const uint64_t most = std::max<uint64_t>({budget_ / 6 / kKey * kKey, keys_floor_, kKey});
    const uint64_t more = Grown(keys_.capacity() * kKey, (keys_.size() + 1) * kKey, 1024 * kKey, most, keys_floor_);
    if (more == 0) return false;
    keys_.reserve(static_cast<size_t>(more / kKey));
    Account(Holding());
  }
  const uint64_t need = uint64_t{packed_.size()} + bytes;
  if (need > packed_.capacity()) {
    const uint64_t more = Grown(packed_.capacity(), need, 64 << 10, std::max(budget_ / 2, packed_floor_), packed_floor_);
    if (more == 0) return false;
    packed_.reserve(static_cast<size_t>(more));
    Account(Holding());
  }
  return true;
}

// What a part holding `held` bytes grows to so that it holds `need`: at
// least `first`, double, at most `most`; 0 where it may not. Within its own
// part of the floor, both storages held while it moves, it grows whatever
// the others hold, and the last doubling that fits there takes the floor's
// whole rest (doubling on would stop at two thirds of it); above the floor
// only while the read's budget has room. Where the budget has none, the
// part takes its floor's rest in one step: a part's floor goes to runs of
// many messages, never to the other part.
uint64_t cSortedMessages::Grown(uint64_t held, uint64_t need, uint64_t first, uint64_t most, uint64_t floor) const {
  if (need > most) return 0;
  const uint64_t want = std::min(most, std::max({2 * held, need, first}));
  if (!shared_) return want;
  const uint64_t rest = floor > held ? floor - held : 0;
  if (held + want <= floor) return 3 * want > floor ? rest : want;
  if (shared_->Fits(want)) return want;
  return rest >= need ? rest : 0;
}

// Sets what the read's budget counts for the sort.
void cSortedMessages::Account(uint64_t bytes) {
  if (!shared_) return;
  if (bytes > accounted_) {
    shared_->Force(bytes - accounted_);
  } else {
    shared_->Give(accounted_ - bytes);
  }
  accounted_ = bytes;
}

size_t cSortedMessages::BufferBytes(size_t buffers) const {
  uint64_t room = budget_;
  if (shared_) {
    const uint64_t free = shared_->Bound() > shared_->Held() ? shared_->Bound() - shared_->Held() : 0;
    room = std::max(floor_, std::min(budget_, free + accounted_));
  }
  return static_cast<size_t>(std::clamp<uint64_t>(room / std::max<size_t>(buffers, 1), kLeastBuffer, kMostBuffer));
}

namespace {

bool Earlier(double time_a, uint64_t rank_a, double time_b, uint64_t rank_b) {
  if (bus_time_before(time_a, time_b)) return true;
  if (bus_time_before(time_b, time_a)) return false;
  return rank_a < rank_b;
}

}  // namespace

// A group that goes back once or twice hands most chunks over in order
// already: one look at them spares the sort.
void cSortedMessages::SortKeys() {
  const auto earlier = [](const Key& a, const Key& b) {
    if (Earlier(a.time, a.rank, b.time, b.rank)) return true;
    if (Earlier(b.time, b.rank, a.time, a.rank)) return false;
    return a.at < b.at;
  };
  if (!std::is_sorted(keys_.begin(), keys_.end(), earlier)) std::sort(keys_.begin(), keys_.end(), earlier);
}

size_t cSortedMessages::RecordBytes(const uint8_t* record) {
  uint32_t length = 0;
  std::memcpy(&length, record + 32, 4);
  return kHeader + length;
}

void cSortedMessages::Unpack(const uint8_t* in, cBusMsgHelper_t& m, uint64_t& rank) {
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
// top. Of equal records the earlier run's comes first: it holds the
// messages added earlier.
bool cSortedMessages::RunAfter(size_t a, size_t b) const {
  const Run& ra = runs_[a];
  const Run& rb = runs_[b];
  double ta = 0;
  double tb = 0;
  uint64_t rank_a = 0;
  uint64_t rank_b = 0;
  std::memcpy(&ta, ra.buffer.data() + ra.at, 8);
  std::memcpy(&tb, rb.buffer.data() + rb.at, 8);
  std::memcpy(&rank_a, ra.buffer.data() + ra.at + 24, 8);
  std::memcpy(&rank_b, rb.buffer.data() + rb.at + 24, 8);
  if (Earlier(tb, rank_b, ta, rank_a)) return true;
  if (Earlier(ta, rank_a, tb, rank_b)) return false;
  return a > b;
}

bool cSortedMessages::Fail(const char* what, int error) {
  failed_ = true;
  error_ = std::string(what) + ": " + std::strerror(error);
  return false;
}

uint64_t cSortedMessages::Written() const { return file_ ? file_->Size() : 0; }

bool cSortedMessages::WriteAll(const uint8_t* bytes, size_t size) {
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

// Adds a record to the run being written through `out`, which is written
// out first where the record would take it past `most` bytes.
bool cSortedMessages::Put(std::vector<uint8_t>& out, size_t most, const uint8_t* record) {
  const size_t bytes = RecordBytes(record);
  if (out.size() + bytes > most && !out.empty()) {
    if (!WriteAll(out.data(), out.size())) return false;
    out.clear();
  }
  out.insert(out.end(), record, record + bytes);
  return true;
}

// Sorts what is held and writes it as the next run.
bool cSortedMessages::Spill() {
  MDF_REACHED("sort.spill");
  SortKeys();
  Run run{Written(), Written(), 0, {}};
  std::vector<uint8_t> out;
  // No larger than what is held: a small run costs no large buffer.
  out.reserve(std::min(kWriteBytes, packed_.size()));
  for (const Key& key : keys_)
    if (!Put(out, kWriteBytes, packed_.data() + key.at)) return false;
  if (!out.empty() && !WriteAll(out.data(), out.size())) return false;
  run.end = Written();
  runs_.push_back(std::move(run));
  ++spilled_;
  keys_.clear();
  packed_.clear();
  return true;
}

bool cSortedMessages::Open(size_t first, size_t last, size_t each) {
  heap_.clear();
  popped_ = SIZE_MAX;
  const auto after = [this](size_t a, size_t b) { return RunAfter(a, b); };
  for (size_t i = first; i < last; ++i) {
    Run& run = runs_[i];
    run.buffer.resize(each);
    run.at = 0;
    run.filled = 0;
    if (!Load(run)) {
      if (failed_) return false;
      std::vector<uint8_t>().swap(run.buffer);
      continue;
    }
    heap_.push_back(i);
    std::push_heap(heap_.begin(), heap_.end(), after);
  }
  return true;
}

size_t cSortedMessages::PopRecord(const uint8_t*& record) {
  const auto after = [this](size_t a, size_t b) { return RunAfter(a, b); };
  if (popped_ != SIZE_MAX) {
    Run& run = runs_[popped_];
    popped_ = SIZE_MAX;
    run.at += RecordBytes(run.buffer.data() + run.at);
    if (Load(run)) {
      heap_.push_back(static_cast<size_t>(&run - runs_.data()));
      std::push_heap(heap_.begin(), heap_.end(), after);
    } else {
      std::vector<uint8_t>().swap(run.buffer);
      if (failed_) return SIZE_MAX;
    }
  }
  if (heap_.empty()) return SIZE_MAX;
  std::pop_heap(heap_.begin(), heap_.end(), after);
  popped_ = heap_.back();
  heap_.pop_back();
  record = runs_[popped_].buffer.data() + runs_[popped_].at;
  return popped_;
}

bool cSortedMessages::MergePasses(size_t each) {
  while (runs_.size() > kSortMergeFanIn) {
    MDF_REACHED("sort.merge-pass");
    std::vector<Run> longer;
    longer.reserve((runs_.size() + kSortMergeFanIn - 1) / kSortMergeFanIn);
    for (size_t first = 0; first < runs_.size(); first += kSortMergeFanIn) {
      const size_t last = std::min(runs_.size(), first + kSortMergeFanIn);
      if (last - first == 1) {
        longer.push_back(std::move(runs_[first]));
        continue;
      }
      // Runs merged in their order stay in it: ties still go to the
      // messages added earlier.
      if (!Open(first, last, each)) return false;
      Run run{Written(), Written(), 0, {}};
      std::vector<uint8_t> out;
      out.reserve(each);
      const uint8_t* record = nullptr;
      while (PopRecord(record) != SIZE_MAX)
        if (!Put(out, each, record)) return false;
      if (failed_) return false;
      if (!out.empty() && !WriteAll(out.data(), out.size())) return false;
      run.end = Written();
      // What was merged is not read again.
      for (size_t i = first; i < last; ++i) file_->Release(runs_[i].begin, runs_[i].end - runs_[i].begin);
      longer.push_back(std::move(run));
    }
    runs_ = std::move(longer);
    ++passes_;
  }
  return true;
}

// Makes the run's next record whole in its buffer; false at the run's
// end and on a failure.
bool cSortedMessages::Load(Run& run) {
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
