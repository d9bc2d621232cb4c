#include "visitedguard.h"

#include <stdexcept>

namespace mdf::detail {

void VisitedGuard::Visit(int64_t position) {
  if (!visited_.insert(position).second) throw std::runtime_error(kBlockCycleText);
}

VisitedGuard::Scope VisitedGuard::Enter(int64_t position) {
  Visit(position);
  return Scope(*this, position);
}

}  // namespace mdf::detail
