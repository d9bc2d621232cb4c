/*
 * Marks block positions and throws the shared block-cycle error when a walk reaches one again,
 * either within a guard or along a block's Parent() chain.
 */
#include "visitedguard.h"

#include <stdexcept>

#include "mdfblock.h"

namespace mdf::detail {

void VisitedGuard::Visit(int64_t position) {
  if (!visited_.insert(position).second) throw std::runtime_error(kBlockCycleText);
}

VisitedGuard::Scope VisitedGuard::Enter(int64_t position) {
  Visit(position);
  return Scope(*this, position);
}

void RequireNotOnReadPath(const MdfBlock& block, int64_t position) {
  // A position of zero or below is never compared with any owner, so it never throws.
  if (position <= 0) return;
  for (const MdfBlock* owner = &block; owner != nullptr; owner = owner->Parent()) {
    if (owner->FilePosition() == position) throw std::runtime_error(kBlockCycleText);
  }
}

}  // namespace mdf::detail
