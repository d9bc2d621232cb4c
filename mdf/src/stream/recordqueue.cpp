#include "stream/recordqueue.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>

#include "stream/readlimits.h"
#include "mdf/reachcounter.h"

namespace mdf::detail {

namespace {

// A record's length before its bytes: seven bits a byte, low first.
constexpr size_t kMostLengthBytes = 10;

size_t PutLength(uint8_t* at, uint64_t length) {
  size_t count = 0;
  do {
    const auto low = static_cast<uint8_t>(length & 0x7F);
    length >>= 7;
    at[count++] = static_cast<uint8_t>(low | (length != 0 ? 0x80 : 0));
  } while (length != 0);
  return count;
}

size_t LengthBytes(uint64_t length) {
  uint8_t bytes[kMostLengthBytes];
  return PutLength(bytes, length);
}

// The length at `at`, of at most `left` bytes, and its own size; the queue
// wrote it, so that one that does not end in them is a fault of the queue.
uint64_t GetLength(const uint8_t* at, uint64_t left, size_t& count) {
  uint64_t length = 0;
  for (count = 0; count < left && count < kMostLengthBytes; ++count) {
    length |= static_cast<uint64_t>(at[count] & 0x7F) << (7 * count);
    if ((at[count] & 0x80) == 0) {
      ++count;
      return length;
    }
  }
  throw std::runtime_error("A queued record's length is damaged.");
}

}  // namespace

void RecordQueue::PopFront() {
  if (++head_ == chunks_.size()) {
    chunks_.clear();
    head_ = 0;
  } else if (head_ >= 32 && 2 * head_ >= chunks_.size()) {
    // The taken front goes once it is half the list: each chunk moves at
    // most once on average.
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

RecordQueues::~RecordQueues() {
  if (offered_) Budget().WithdrawYield(this);
  Budget().Give(held_);
}

void RecordQueues::Push(RecordQueue& queue, const uint8_t* record, uint64_t size) {
  Check();
  const uint64_t cost = LengthBytes(size) + size;
  RecordQueue::Chunk* tail = queue.chunks_.size() > queue.head_ ? &queue.chunks_.back() : nullptr;
  if (tail == nullptr || !tail->bytes || tail->read_back || tail->at - tail->size < cost ||
      tail->records == UINT32_MAX) {
    // Chunks grow by doubling from one record, so that the queues of many
    // groups that hold a record or two hold little.
    const uint64_t grown = tail == nullptr ? cost : 2 * std::max(tail->size, tail->bytes ? tail->at : 0);
    const uint64_t capacity = std::max(cost, std::min(grown, kQueueChunkBytes));
    if (!Room(capacity)) {
      SpillRecord(queue, record, size);
      Waiting(queue);
      return;
    }
    held_ += capacity;
    queue.chunks_.emplace_back();
    tail = &queue.chunks_.back();
    tail->bytes.reset(new uint8_t[capacity]);
    tail->at = capacity;
    if (!queue.holding_) {
      queue.holding_ = true;
      holders_.push_back(&queue);
    }
    if (!offered_) {
      offered_ = true;
      Budget().OfferYield(this);
    }
  }
  uint8_t* at = tail->bytes.get() + tail->size;
  const size_t head = PutLength(at, size);
  if (size > 0) std::memcpy(at + head, record, static_cast<size_t>(size));
  tail->size += cost;
  ++tail->records;
  Waiting(queue);
}

void RecordQueues::Pop(RecordQueue& queue, std::vector<uint8_t>& record) {
  // Chunks a failed write left without records.
  while (queue.head_ < queue.chunks_.size() && queue.Front().records == 0) {
    Release(queue.Front());
    queue.PopFront();
  }
  if (queue.records_ == 0 || queue.head_ >= queue.chunks_.size())
    throw std::runtime_error("A record queue is empty.");
  if (!queue.Front().bytes) {
    // Read back whole when it fits, else a record at a time.
    const uint64_t left = queue.Front().size - queue.Front().read;
    if (left <= kQueueChunkBytes && Room(left)) {
      RecordQueue::Chunk& chunk = queue.Front();
      held_ += left;
      std::unique_ptr<uint8_t[]> bytes(new uint8_t[left]);
      try {
        Spill().Read(chunk.at + chunk.read, bytes.get(), left);
      } catch (...) {
        Budget().Give(left);
        held_ -= left;
        throw;
      }
      chunk.bytes = std::move(bytes);
      chunk.at = left;
      chunk.size = left;
      chunk.read = 0;
      chunk.read_back = true;
    }
  }
  RecordQueue::Chunk& chunk = queue.Front();
  const uint64_t left = chunk.size - chunk.read;
  size_t head = 0;
  uint64_t size = 0;
  if (chunk.bytes) {
    const uint8_t* at = chunk.bytes.get() + chunk.read;
    size = GetLength(at, left, head);
    if (size > left - head) throw std::runtime_error("A queued record's length is damaged.");
    record.assign(at + head, at + head + size);
  } else {
    uint8_t length[kMostLengthBytes];
    const uint64_t at = chunk.at + chunk.read;
    Spill().Read(at, length, std::min<uint64_t>(left, kMostLengthBytes));
    size = GetLength(length, left, head);
    if (size > left - head) throw std::runtime_error("A queued record's length is damaged.");
    record.resize(static_cast<size_t>(size));
    Spill().Read(at + head, record.data(), size);
  }
  chunk.read += head + size;
  if (--chunk.records == 0) {
    Release(chunk);
    queue.PopFront();
  }
  --queue.records_;
}

void RecordQueues::Clear(RecordQueue& queue) {
  for (size_t i = queue.head_; i < queue.chunks_.size(); ++i) Release(queue.chunks_[i]);
  std::vector<RecordQueue::Chunk>().swap(queue.chunks_);
  queue.head_ = 0;
  queue.records_ = 0;
  queue.holding_ = false;
}

bool RecordQueues::FirstWaiting(uint64_t& id) {
  while (!waiting_.empty()) {
    RecordQueue& first = *waiting_.front().second;
    if (!first.empty()) {
      id = waiting_.front().first;
      return true;
    }
    std::pop_heap(waiting_.begin(), waiting_.end(), std::greater<>());
    waiting_.pop_back();
    first.waiting_ = false;
  }
  return false;
}

void RecordQueues::Waiting(RecordQueue& queue) {
  ++queue.records_;
  if (queue.waiting_ || queue.apart_) return;
  queue.waiting_ = true;
  waiting_.emplace_back(queue.id, &queue);
  std::push_heap(waiting_.begin(), waiting_.end(), std::greater<>());
}

void RecordQueues::Yield() {
  MDF_REACHED("queues.yield");
  offered_ = false;
  // Called from another reader's reading: a failure is the queues' own,
  // reported by their next use.
  try {
    while (SpillOldest()) {
    }
  } catch (const std::exception& error) {
    if (spill_failure_.empty()) spill_failure_ = error.what();
  }
}

bool RecordQueues::Room(uint64_t bytes) {
  if (bytes > kQueuedBytes) return false;
  while (held_ > kQueuedBytes - bytes || !Budget().Take(bytes)) {
    if (!SpillOldest()) return false;
  }
  return true;
}

bool RecordQueues::SpillOldest() {
  while (holders_head_ < holders_.size()) {
    RecordQueue* queue = holders_[holders_head_++];
    // The front taken is given back now and then, not one at a time.
    if (holders_head_ == holders_.size()) {
      holders_.clear();
      holders_head_ = 0;
    } else if (holders_head_ >= 64 && holders_head_ * 2 >= holders_.size()) {
      holders_.erase(holders_.begin(), holders_.begin() + static_cast<std::ptrdiff_t>(holders_head_));
      holders_head_ = 0;
    }
    if (!queue->holding_) continue;  // cleared since
    queue->holding_ = false;
    SpillChunks(*queue);
    return true;
  }
  return false;
}

void RecordQueues::SpillChunks(RecordQueue& queue) {
  for (size_t i = queue.head_; i < queue.chunks_.size(); ++i) {
    RecordQueue::Chunk& chunk = queue.chunks_[i];
    if (!chunk.bytes || chunk.read_back) continue;
    SpillFile& spill = Spill();
    const uint64_t at = spill.Size();
    spill.Append(chunk.bytes.get() + chunk.read, chunk.size - chunk.read);
    Release(chunk);
    chunk.at = at;
    chunk.size -= chunk.read;
    chunk.read = 0;
  }
}

void RecordQueues::SpillRecord(RecordQueue& queue, const uint8_t* record, uint64_t size) {
  MDF_REACHED("queues.spill-record");
  SpillFile& spill = Spill();
  uint8_t length[kMostLengthBytes];
  const size_t head = PutLength(length, size);
  const uint64_t cost = head + size;
  RecordQueue::Chunk* tail = queue.chunks_.size() > queue.head_ ? &queue.chunks_.back() : nullptr;
  // The record extends the queue's last chunk where that ends the spill
  // file, so that a queue that spills record after record lists few chunks.
  if (tail == nullptr || tail->bytes || tail->at + tail->size != spill.Size() ||
      tail->size + cost > kQueueChunkBytes || tail->records == UINT32_MAX) {
    queue.chunks_.emplace_back();
    tail = &queue.chunks_.back();
    tail->at = spill.Size();
  }
  spill.Append(length, head);
  if (size > 0) spill.Append(record, size);
  tail->size += cost;
  ++tail->records;
}

void RecordQueues::Release(RecordQueue::Chunk& chunk) {
  if (!chunk.bytes) return;
  chunk.bytes.reset();
  Budget().Give(chunk.at);
  held_ -= std::min(held_, chunk.at);
  chunk.at = 0;
}

SpillFile& RecordQueues::Spill() {
  if (!spill_) spill_ = std::make_unique<SpillFile>();
  return *spill_;
}

void RecordQueues::Check() const {
  if (!spill_failure_.empty()) throw std::runtime_error(spill_failure_);
}

}  // namespace mdf::detail
