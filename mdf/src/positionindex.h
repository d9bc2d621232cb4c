// Position to block over block trees, for resolving the links of a file
// while its tree is read. A tree of many thousand groups is indexed group by
// group and then once whole, so the index and its walk keep their nodes in a
// pool that a rebuild or the next walk reuses, and the walk keeps its stacks:
// indexing allocates little once the first build has grown them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

// Adds root and every block it owns (ListOwnedBlocks) to index; a position
// already indexed keeps its first block, as Find answers. A block shared by
// several owners (a conversion) is walked once per call. Answers the number
// of blocks walked.
template <typename Map, typename Set>
size_t WalkOwnedBlocks(const MdfBlock& root, Map& index, std::vector<const MdfBlock*>& stack,
                       std::vector<const MdfBlock*>& owned, Set& walked) {
  // An explicit stack: composition chains may nest deeply.
  stack.clear();
  stack.push_back(&root);
  walked.clear();
  size_t count = 0;
  while (!stack.empty()) {
    const MdfBlock* block = stack.back();
    stack.pop_back();
    if (!walked.insert(block).second) continue;
    ++count;
    if (block->FilePosition() > 0) index.emplace(block->FilePosition(), const_cast<MdfBlock*>(block));
    owned.clear();
    block->ListOwnedBlocks(owned);
    stack.insert(stack.end(), owned.rbegin(), owned.rend());
  }
  return count;
}

class PositionIndex {
 public:
  PositionIndex() = default;
  PositionIndex(const PositionIndex&) = delete;
  PositionIndex& operator=(const PositionIndex&) = delete;

  // Answers the number of blocks walked.
  size_t Add(const MdfBlock& root) {
    // A set of its own for each walk: cleared, a set that once held a whole
    // data group would sweep its buckets for every later group.
    std::pmr::unordered_set<const MdfBlock*> walked(&pool_);
    return WalkOwnedBlocks(root, map_, stack_, owned_, walked);
  }
  // A single block, without what it owns; a position already indexed keeps
  // its block.
  void AddOne(int64_t position, MdfBlock* block) {
    if (position > 0) map_.emplace(position, block);
  }
  [[nodiscard]] MdfBlock* Find(int64_t position) const {
    const auto found = map_.find(position);
    return found != map_.end() ? found->second : nullptr;
  }
  // Empty again; the nodes go back to the pool for the next build.
  void Clear() { map_.clear(); }

 private:
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::unordered_map<int64_t, MdfBlock*> map_{&pool_};
  std::vector<const MdfBlock*> stack_;
  std::vector<const MdfBlock*> owned_;
};

}  // namespace mdf::detail
