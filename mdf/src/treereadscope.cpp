#include "treereadscope.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <vector>

#include "bounds.h"
#include "compression.h"
#include "mdf/reachcounter.h"

namespace mdf::detail {

namespace {

// Nested blocks are read by recursion, and each level also walks its owners
// for cycles: a tree nested deeper than this (no real channel, conversion or
// array tree comes near it) would exhaust the stack or take for ever.
constexpr int kMaxTreeDepth = 256;
// Every block has a header of 24 bytes.
constexpr uint64_t kBlockHeaderSize = 24;

// Copies kept per owner: a generous multiple of the block budget still ends
// a sharing that multiplies without bound.
constexpr uint64_t kSharedReadFactor = 64;

// Texts at least this long are kept by their position for the file.
constexpr size_t kTextByPosition = 256;

// How many times over a file's readers may inflate what its blocks can
// inflate to: enough for every pass the readers of a data group make (the
// converter reads a group's times, then its messages, and each lane of a
// data group with VLSD groups reads it again), never for a stored byte
// inflated once per value or per data group naming it.
constexpr uint64_t kInflateFactor = 16;

}  // namespace

struct FileBudget {
  // The stream of the read running now; null between reads.
  const std::streambuf* stream = nullptr;
  int depth = 0;
  uint64_t byte_budget = 0;
  // Counted per read.
  uint64_t shared_reads = 0;
  uint64_t blocks = 0;
  uint64_t block_budget = 0;
  uint64_t bytes = 0;
  // Counted while held, for the file.
  uint64_t held = 0;
  // Counted for the file, never started anew: bytes inflated from DZ blocks.
  uint64_t inflated = 0;
  // Blocks read for the file, while some owner keeps them; the read that
  // made them keeps them to its end.
  std::map<std::tuple<int64_t, uint64_t, size_t>, std::weak_ptr<const void>> shared;
  std::vector<std::shared_ptr<const void>> kept_by_read;
  // Keyed by the text the value holds, which lives as long as the value.
  std::unordered_map<std::string_view, SharedText> texts;
  std::unordered_map<int64_t, SharedText> texts_at;
  // The counts of the groups whose records hold no bytes, by position.
  std::map<int64_t, uint64_t> records_without_bytes;
  // Observers per value source, and the values of sources observed twice.
  std::map<ValueSource, uint64_t> value_watchers;
  std::map<std::tuple<ValueSource, uint64_t, uint64_t>, std::weak_ptr<const void>> values;
};

namespace {

// The reads running on this thread's stack, the innermost last: a nested
// scope finds its read by the stream. Reads of different files nest only
// through callbacks, so the list stays short.
thread_local std::vector<std::shared_ptr<FileBudget>> running_reads;

void AddBytes(uint64_t& counted, uint64_t budget, uint64_t bytes, const char* what) {
  if (bytes > budget - std::min(counted, budget)) throw std::runtime_error(what);
  counted += bytes;
}

std::shared_ptr<FileBudget> NewBudget(std::streambuf& buffer) {
  auto budget = std::make_shared<FileBudget>();
  budget->byte_budget = ByteBudgetOf(BytesLeft(buffer, 0));
  return budget;
}

}  // namespace

uint64_t ByteBudgetOf(uint64_t file_size) {
  // Distinct blocks, each loaded once, never inflate to more than this.
  return CheckedMul(file_size, kMaxDeflateRatio);
}

HeldBytes::HeldBytes(std::shared_ptr<FileBudget> budget, uint64_t bytes, const char* what) {
  if (!budget) return;
  AddBytes(budget->held, budget->byte_budget, bytes, what);
  budget_ = std::move(budget);
  bytes_ = bytes;
}

void HeldBytes::Grow(uint64_t bytes, const char* what) {
  if (!budget_) return;
  AddBytes(budget_->held, budget_->byte_budget, bytes, what);
  bytes_ += bytes;
}

void HeldBytes::Shrink(uint64_t bytes) {
  if (!budget_) return;
  bytes = std::min(bytes, bytes_);
  bytes_ -= bytes;
  budget_->held -= std::min(budget_->held, bytes);
}

bool ValueSource::operator<(const ValueSource& other) const {
  return std::tie(position, type, data_type) < std::tie(other.position, other.type, other.data_type);
}

void WatchValueSource(const std::shared_ptr<FileBudget>& budget, const ValueSource& source, bool start) {
  if (!budget || source.position <= 0) return;
  auto& watchers = budget->value_watchers;
  if (start) {
    ++watchers[source];
    return;
  }
  const auto found = watchers.find(source);
  if (found == watchers.end()) return;
  if (--found->second >= 2) return;
  if (found->second == 0) watchers.erase(found);
  // One observer left: its values need no pool.
  auto& values = budget->values;
  values.erase(values.lower_bound({source, 0, 0}), values.lower_bound({source, UINT64_MAX, UINT64_MAX}));
  if (const auto last = values.find({source, UINT64_MAX, UINT64_MAX}); last != values.end()) values.erase(last);
}

bool PoolsValueSource(const std::shared_ptr<FileBudget>& budget, const ValueSource& source) {
  if (!budget || source.position <= 0) return false;
  const auto found = budget->value_watchers.find(source);
  return found != budget->value_watchers.end() && found->second >= 2;
}

std::shared_ptr<const void> FindPooledValue(const std::shared_ptr<FileBudget>& budget, const ValueSource& source,
                                            uint64_t offset, uint64_t array_index) {
  if (!budget) return nullptr;
  const auto found = budget->values.find({source, offset, array_index});
  return found != budget->values.end() ? found->second.lock() : nullptr;
}

void PoolValue(const std::shared_ptr<FileBudget>& budget, const ValueSource& source, uint64_t offset,
               uint64_t array_index, std::shared_ptr<const void> value) {
  if (budget) budget->values[{source, offset, array_index}] = std::move(value);
}

HeldBytes::~HeldBytes() {
  if (budget_) budget_->held -= std::min(budget_->held, bytes_);
}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
    if (budget_) budget_->held -= std::min(budget_->held, bytes_);
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void CountRecordsWithoutBytes(const std::shared_ptr<FileBudget>& budget, int64_t position, uint64_t count,
                              uint64_t most) {
  const char* const what = "The channel group counts more records than the file can hold.";
  if (count > most) throw std::runtime_error(what);
  if (!budget) return;
  auto& counts = budget->records_without_bytes;
  uint64_t others = 0;
  for (const auto& [at, counted] : counts) {
    if (at != position) others += counted;
  }
  if (count > most - std::min(others, most)) throw std::runtime_error(what);
  counts[position] = count;
}

void CountInflated(const std::shared_ptr<FileBudget>& budget, uint64_t bytes) {
  if (!budget) return;
  uint64_t most = 0;
  if (__builtin_mul_overflow(budget->byte_budget, kInflateFactor, &most)) most = UINT64_MAX;
  if (bytes > most || budget->inflated > most - bytes) MDF_REACHED("dz.inflated-too-often");
  AddBytes(budget->inflated, most, bytes, "The DZ blocks are inflated more often than the file can justify.");
}

uint64_t HeldBytesOf(const std::shared_ptr<FileBudget>& budget) { return budget ? budget->held : 0; }

std::shared_ptr<FileBudget> RunningBudget(const std::streambuf& buffer) {
  const auto& reads = running_reads;
  const auto found = std::find_if(reads.rbegin(), reads.rend(), [&](const auto& read) { return read->stream == &buffer; });
  return found != reads.rend() ? *found : nullptr;
}

TreeReadScope::TreeReadScope(std::streambuf& buffer) {
  std::shared_ptr<FileBudget> none;
  Enter(buffer, none);
}

TreeReadScope::TreeReadScope(std::streambuf& buffer, std::shared_ptr<FileBudget>& budget) { Enter(buffer, budget); }

void TreeReadScope::Enter(std::streambuf& buffer, std::shared_ptr<FileBudget>& budget) {
  auto& reads = running_reads;
  const auto found = std::find_if(reads.rbegin(), reads.rend(), [&](const auto& read) { return read->stream == &buffer; });
  if (found != reads.rend()) {
    if ((*found)->depth >= kMaxTreeDepth) throw std::runtime_error("The block tree is nested too deep.");
    state_ = *found;
  } else {
    if (reads.size() >= static_cast<size_t>(kMaxTreeDepth)) {
      throw std::runtime_error("The block tree is nested too deep.");
    }
    if (!budget) budget = NewBudget(buffer);
    // A file read again, through another stream of the same bytes or the
    // same one, starts its work budgets anew; what it holds stays counted.
    budget->stream = &buffer;
    budget->depth = 0;
    budget->shared_reads = 0;
    budget->blocks = 0;
    budget->block_budget = BytesLeft(buffer, 0) / kBlockHeaderSize + 1;
    budget->bytes = 0;
    reads.push_back(budget);
    state_ = budget;
  }
  // Nothing may throw once the depth is counted: the destructor of a scope
  // whose constructor failed never runs.
  ++state_->depth;
}

TreeReadScope::~TreeReadScope() {
  if (--state_->depth > 0) return;
  // The read of this stream ends; reads begun inside it have ended before.
  state_->stream = nullptr;
  state_->kept_by_read.clear();
  auto& reads = running_reads;
  const auto found = std::find(reads.begin(), reads.end(), state_);
  if (found != reads.end()) reads.erase(found);
}

const std::shared_ptr<FileBudget>& TreeReadScope::Budget() const { return state_; }

void TreeReadScope::Count() {
  if (++state_->blocks > state_->block_budget) {
    throw std::runtime_error("The block tree reads more blocks than the file holds.");
  }
}

void TreeReadScope::CountBytes(uint64_t bytes) {
  AddBytes(state_->bytes, state_->byte_budget, bytes, "The read loads more bytes than the file can hold.");
}

void TreeReadScope::CountShared() {
  uint64_t budget = 0;
  if (__builtin_mul_overflow(state_->block_budget, kSharedReadFactor, &budget)) budget = UINT64_MAX;
  if (++state_->shared_reads > budget) throw std::runtime_error("The block tree reads more blocks than the file holds.");
}

std::shared_ptr<const void> TreeReadScope::Find(int64_t position, uint64_t kind, size_t type) const {
  const auto& shared = state_->shared;
  const auto found = shared.find({position, kind, type});
  return found != shared.end() ? found->second.lock() : nullptr;
}

void TreeReadScope::Keep(int64_t position, uint64_t kind, size_t type, std::shared_ptr<const void> object) {
  if (position <= 0) return;
  state_->shared[{position, kind, type}] = object;
  state_->kept_by_read.push_back(std::move(object));
}

SharedText TreeReadScope::ShareTextAt(int64_t position, const std::function<std::string()>& read) {
  if (position <= 0) return ShareText(read());
  auto& texts = state_->texts_at;
  if (const auto found = texts.find(position); found != texts.end()) return found->second;
  SharedText made = ShareText(read());
  // Short texts cost little to read again; a tree holds them by the
  // hundred thousand, so only long ones are found by their position.
  if (made.size() >= kTextByPosition) texts.emplace(position, made);
  return made;
}

SharedText TreeReadScope::ShareText(std::string_view text) {
  if (text.size() <= SharedText::kInPlace) return SharedText(text);
  auto& texts = state_->texts;
  if (const auto found = texts.find(text); found != texts.end()) return found->second;
  // Held as long as the file's budget: counted for good.
  AddBytes(state_->held, state_->byte_budget, text.size(), "The read loads more bytes than the file can hold.");
  SharedText made(text);
  texts.emplace(made.view(), made);
  return made;
}

}  // namespace mdf::detail
