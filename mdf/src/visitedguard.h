// The one guard every chain or tree walk of blocks goes through (DG, CG, CN,
// SR, AT, EV, CH, FH, DL/LD/HL, CN composition, CA, CC references). A walk
// that comes back to a block it already visited ends with
// std::runtime_error(kBlockCycleText); every walk uses that one text.
//
// Chains: one guard per walk, Visit(position) for every block reached.
//   VisitedGuard guard;
//   for (int64_t link = first; link > 0; link = next) { guard.Visit(link); ... }
//
// Trees in which one block may legitimately be shared by siblings (a
// conversion or text used twice) but must not contain itself: Enter() marks
// the block only while its subtree is read.
//   auto scope = guard.Enter(link);   // unmarked again when scope ends
//
// Trees read by recursion, where the blocks being read are the owners of the
// block that holds the link: RequireNotOnReadPath(block, link) fails with the
// same text when the link leads back to the block or one of its owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <unordered_set>

namespace mdf::detail {

class MdfBlock;

inline constexpr const char* kBlockCycleText = "Block chain refers back to a block already read.";

class VisitedGuard {
 public:
  class Scope {
   public:
    Scope(VisitedGuard& guard, int64_t position) : guard_(&guard), position_(position) {}
    Scope(Scope&& other) noexcept : guard_(other.guard_), position_(other.position_) { other.guard_ = nullptr; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;
    ~Scope() {
      if (guard_ != nullptr) guard_->visited_.erase(position_);
    }

   private:
    VisitedGuard* guard_;
    int64_t position_;
  };

  // Marks the position for the rest of the walk; throws on a revisit.
  void Visit(int64_t position);
  // Marks the position until the returned scope ends; throws on a revisit.
  [[nodiscard]] Scope Enter(int64_t position);
  [[nodiscard]] bool Visited(int64_t position) const { return visited_.count(position) != 0; }
  void Clear() { visited_.clear(); }

 private:
  // Most walks are short (the channels of one group) and a tree read makes
  // thousands of them: their positions fit the guard's own bytes, and a long
  // chain takes its nodes in chunks that grow with it. Nothing here is freed
  // before the guard ends; a walk stores at most one node per block it
  // reads.
  alignas(std::max_align_t) std::byte local_bytes_[512];
  std::pmr::monotonic_buffer_resource pool_{local_bytes_, sizeof local_bytes_};
  std::pmr::unordered_set<int64_t> visited_{&pool_};
};

// Fails with the block-cycle error when `position` is the position of
// `block` or of one of its owners (Parent() chain): reading it again would
// never end.
void RequireNotOnReadPath(const MdfBlock& block, int64_t position);

}  // namespace mdf::detail
