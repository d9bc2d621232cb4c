#include "treereadscope.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "bounds.h"
#include "compression.h"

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

}  // namespace

struct TreeReadScope::State {
  const std::streambuf* stream = nullptr;
  int depth = 0;
  uint64_t shared_reads = 0;
  uint64_t blocks = 0;
  uint64_t block_budget = 0;
  uint64_t bytes = 0;
  uint64_t byte_budget = 0;
  std::map<std::tuple<int64_t, uint64_t, size_t>, std::shared_ptr<const void>> shared;
  // Keyed by the text the value holds, which lives as long as the value.
  std::unordered_map<std::string_view, SharedText> texts;
};

namespace {

// The reads running on this thread, the innermost last. Reads of different
// files nest only through callbacks, so the list stays short.
thread_local std::vector<std::unique_ptr<TreeReadScope::State>> running_reads;

void AddBytes(TreeReadScope::State& state, uint64_t bytes, const char* what) {
  if (bytes > state.byte_budget - std::min(state.bytes, state.byte_budget)) throw std::runtime_error(what);
  state.bytes += bytes;
}

}  // namespace

TreeReadScope::TreeReadScope(std::streambuf& buffer) {
  auto& reads = running_reads;
  const auto found = std::find_if(reads.rbegin(), reads.rend(), [&](const auto& read) { return read->stream == &buffer; });
  if (found != reads.rend()) {
    if ((*found)->depth >= kMaxTreeDepth) throw std::runtime_error("The block tree is nested too deep.");
    state_ = found->get();
  } else {
    if (reads.size() >= static_cast<size_t>(kMaxTreeDepth)) {
      throw std::runtime_error("The block tree is nested too deep.");
    }
    auto state = std::make_unique<State>();
    state->stream = &buffer;
    const uint64_t file_size = BytesLeft(buffer, 0);
    state->block_budget = file_size / kBlockHeaderSize + 1;
    // Distinct blocks, each loaded once, never inflate to more than this.
    state->byte_budget = CheckedMul(file_size, kMaxDeflateRatio);
    reads.push_back(std::move(state));
    state_ = reads.back().get();
  }
  // Nothing may throw once the depth is counted: the destructor of a scope
  // whose constructor failed never runs.
  ++state_->depth;
}

TreeReadScope::~TreeReadScope() {
  if (--state_->depth > 0) return;
  // The read of this stream ends; reads begun inside it have ended before.
  auto& reads = running_reads;
  const auto found = std::find_if(reads.begin(), reads.end(), [&](const auto& read) { return read.get() == state_; });
  if (found != reads.end()) reads.erase(found);
}

void TreeReadScope::Count() {
  if (++state_->blocks > state_->block_budget) {
    throw std::runtime_error("The block tree reads more blocks than the file holds.");
  }
}

void TreeReadScope::CountBytes(uint64_t bytes) {
  AddBytes(*state_, bytes, "The read loads more bytes than the file can hold.");
}

void TreeReadScope::CountKept(uint64_t bytes) {
  if (running_reads.empty()) return;
  AddBytes(*running_reads.back(), bytes, "The observers keep more bytes than the file can hold.");
}

void TreeReadScope::CountShared() {
  uint64_t budget = 0;
  if (__builtin_mul_overflow(state_->block_budget, kSharedReadFactor, &budget)) budget = UINT64_MAX;
  if (++state_->shared_reads > budget) throw std::runtime_error("The block tree reads more blocks than the file holds.");
}

std::shared_ptr<const void> TreeReadScope::Find(int64_t position, uint64_t kind, size_t type) const {
  const auto& shared = state_->shared;
  const auto found = shared.find({position, kind, type});
  return found != shared.end() ? found->second : nullptr;
}

void TreeReadScope::Keep(int64_t position, uint64_t kind, size_t type, std::shared_ptr<const void> object) {
  if (position > 0) state_->shared[{position, kind, type}] = std::move(object);
}

SharedText TreeReadScope::ShareText(std::string_view text) {
  if (text.size() <= SharedText::kInPlace) return SharedText(text);
  auto& texts = state_->texts;
  if (const auto found = texts.find(text); found != texts.end()) return found->second;
  SharedText made(text);
  texts.emplace(made.view(), made);
  return made;
}

}  // namespace mdf::detail
