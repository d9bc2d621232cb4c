// Reads a chain of blocks of one kind into an owned list: the header's data
// groups, file histories, channel hierarchies, attachments and events, and a
// channel-hierarchy node's children. Every position goes through the walk's
// VisitedGuard, so a chain that comes back to a block already read ends with
// the cycle error; the blocks read before the failure stay in the list.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <vector>

#include "mdfblock.h"
#include "visitedguard.h"

namespace mdf::detail {

// How a block of a chain reads itself. A block kind that holds a tree of its
// own blocks overloads this (found by argument-dependent lookup) to share the
// walk's guard with its subtree.
inline void ReadChainMember(MdfBlock& block, std::streambuf& buffer, VisitedGuard& /*guard*/) {
  block.Read(buffer);
}

// Nothing happens when the list is not empty or the owner has no such link.
// The walk ends at a position of 0 or less and after a block without links.
template <typename T>
void ReadBlockChain(MdfBlock& owner, std::streambuf& buffer, std::vector<std::unique_ptr<T>>& list,
                    size_t link_index, VisitedGuard& guard) {
  if (!list.empty() || link_index >= owner.Links().size()) return;
  for (int64_t position = owner.Links()[link_index]; position > 0;) {
    guard.Visit(position);
    auto block = std::make_unique<T>();
    block->Init(owner);
    SetStreamPosition(buffer, position);
    ReadChainMember(*block, buffer, guard);
    position = block->Links().empty() ? 0 : block->Links()[0];
    list.push_back(std::move(block));
  }
}

template <typename T>
void ReadBlockChain(MdfBlock& owner, std::streambuf& buffer, std::vector<std::unique_ptr<T>>& list,
                    size_t link_index) {
  VisitedGuard guard;
  ReadBlockChain(owner, buffer, list, link_index, guard);
}

}  // namespace mdf::detail
