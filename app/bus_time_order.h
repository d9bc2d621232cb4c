// The pass over a data group's records, made before the first message, that
// finds the recognised groups whose message times go back: the merge sorts
// those and streams the others.
#pragma once

#include <memory>
#include <streambuf>
#include <vector>

#include "app/bus_message_fill.h"

namespace mdf {
class IChannelGroup;
class IDataGroup;
class ReadBudget;
}  // namespace mdf

// A recognised group of a data group and the kind of its messages.
struct bus_time_group {
  const mdf::IChannelGroup* group;
  const bus_group_kind* kind;
};

// Whether the message times of each of `groups` (recognised groups of
// `data_group`) never go back, as bus_time_before orders them: each
// group's times are read as its message cursor will make them (start
// offset `offset_s` added), from the same records: through one feed for
// the data group when `shared` (as the merge's cursors then read it),
// else group by group. A group whose records fail part way counts as in
// order when its times did not go back before: its cursor meets the same
// failure. What the pass holds counts in `budget`.
std::vector<bool> groups_in_time_order(std::streambuf& file, const mdf::IDataGroup& data_group,
                                       const std::vector<bus_time_group>& groups, double offset_s, bool shared,
                                       const std::shared_ptr<mdf::ReadBudget>& budget);
