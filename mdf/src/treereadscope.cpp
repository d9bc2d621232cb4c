#include "treereadscope.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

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

struct TreeReadState {
  int depth = 0;
  uint64_t shared_reads = 0;
  uint64_t blocks = 0;
  uint64_t block_budget = 0;
  uint64_t bytes = 0;
  uint64_t byte_budget = 0;
  std::map<std::tuple<int64_t, uint64_t, size_t>, std::shared_ptr<const void>> shared;
};

thread_local TreeReadState tree_read_state;

}  // namespace

TreeReadScope::TreeReadScope(std::streambuf& buffer) {
  TreeReadState& state = tree_read_state;
  if (state.depth >= kMaxTreeDepth) throw std::runtime_error("The block tree is nested too deep.");
  if (state.depth == 0) {
    const uint64_t file_size = BytesLeft(buffer, 0);
    state.block_budget = file_size / kBlockHeaderSize + 1;
    // Distinct blocks, each loaded once, never inflate to more than this.
    state.byte_budget = CheckedMul(file_size, kMaxDeflateRatio);
    state.blocks = 0;
    state.shared_reads = 0;
    state.bytes = 0;
    state.shared.clear();
  }
  // Nothing may throw once the depth is counted: the destructor of a scope
  // whose constructor failed never runs.
  ++state.depth;
}

TreeReadScope::~TreeReadScope() {
  if (--tree_read_state.depth == 0) tree_read_state.shared.clear();
}

void TreeReadScope::Count() {
  if (++tree_read_state.blocks > tree_read_state.block_budget) {
    throw std::runtime_error("The block tree reads more blocks than the file holds.");
  }
}

void TreeReadScope::CountBytes(uint64_t bytes) {
  TreeReadState& state = tree_read_state;
  if (bytes > state.byte_budget - std::min(state.bytes, state.byte_budget)) {
    throw std::runtime_error("The read loads more bytes than the file can hold.");
  }
  state.bytes += bytes;
}

void TreeReadScope::CountShared() {
  TreeReadState& state = tree_read_state;
  uint64_t budget = 0;
  if (__builtin_mul_overflow(state.block_budget, kSharedReadFactor, &budget)) budget = UINT64_MAX;
  if (++state.shared_reads > budget) throw std::runtime_error("The block tree reads more blocks than the file holds.");
}

std::shared_ptr<const void> TreeReadScope::Find(int64_t position, uint64_t kind, size_t type) {
  const auto& shared = tree_read_state.shared;
  const auto found = shared.find({position, kind, type});
  return found != shared.end() ? found->second : nullptr;
}

void TreeReadScope::Keep(int64_t position, uint64_t kind, size_t type, std::shared_ptr<const void> object) {
  if (position > 0) tree_read_state.shared[{position, kind, type}] = std::move(object);
}

}  // namespace mdf::detail
