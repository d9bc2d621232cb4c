// The walk of the version-4 channel targets over an input taken as an MDF
// file, the way a reader finds channel groups: the block at 64 (the header)
// links the first data group, each data group (link 0 next, link 1 first
// channel group) its channel groups, whose channel lists are read.
#pragma once

#include <cstdint>
#include <streambuf>

#include "fuzz_input.h"
#include "idblock.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdfblock.h"

namespace fuzzutil {

constexpr int kMaxChannelGroups = 8;
constexpr int kMaxCompositionDepth = 4;

class AnyBlock4 : public mdf::detail::MdfBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

// Calls visit(group) for each channel group that reads, its channels read
// too. Chains are followed a bounded number of steps: the chain guards of
// the data group and channel group readers are not under test here.
template <typename Visit>
void WalkChannelGroups(std::streambuf& buffer, Visit visit) {
  mdf::detail::IdBlock id;
  bool have_id = false;
  Guarded([&] {
    id.Read(buffer);
    have_id = id.VersionNumber() >= 400;
  });
  if (!have_id) return;

  AnyBlock4 header;
  bool have_header = false;
  Guarded([&] {
    header.Init(id);
    mdf::detail::SetStreamPosition(buffer, 64);
    header.Read(buffer);
    have_header = true;
  });
  if (!have_header) return;

  int groups = 0;
  int64_t dg_link = header.Link(0);
  for (int dg_count = 0; dg_link > 0 && dg_count < kMaxChannelGroups; ++dg_count) {
    AnyBlock4 dg;
    bool have_dg = false;
    Guarded([&] {
      dg.Init(header);
      mdf::detail::SetStreamPosition(buffer, dg_link);
      dg.Read(buffer);
      have_dg = true;
    });
    if (!have_dg) break;
    int64_t cg_link = dg.Link(1);
    while (cg_link > 0 && groups++ < kMaxChannelGroups) {
      mdf::detail::Cg4Block cg;
      bool have_cg = false;
      Guarded([&] {
        cg.Init(dg);
        mdf::detail::SetStreamPosition(buffer, cg_link);
        cg.Read(buffer);
        have_cg = true;
        cg.ReadCnList(buffer);
      });
      if (!have_cg) break;
      visit(cg);
      cg_link = cg.Link(0);
    }
    dg_link = dg.Link(0);
  }
}

// Calls visit(channel) for the channel and its composed channels.
template <typename Visit>
void WalkChannel(mdf::detail::Cn4Block& channel, Visit visit, int depth = 0) {
  visit(channel);
  if (depth >= kMaxCompositionDepth) return;
  for (const auto& child : channel.Compositions()) {
    if (auto* nested = dynamic_cast<mdf::detail::Cn4Block*>(child.get())) WalkChannel(*nested, visit, depth + 1);
  }
}

}  // namespace fuzzutil
