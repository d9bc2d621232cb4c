#include "app/bus_time_order.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/bus_group_cursor.h"
#include "app/bus_message_merge.h"
#include "mdf/ichannelgroup.h"
#include "mdf/recordcursor.h"

namespace {

// One group's times as the pass reads them.
struct Scan {
  std::unique_ptr<cBusTimeScan> times;
  double last = 0;
  uint64_t read = 0;
  bool ordered = true;

  // Reads the times of up to `most` next records (several at once where
  // they lie one after another), checking their order until one goes
  // back; false at the group's end and on a failure.
  bool Read(size_t most = 1) {
    double next[kTimesAtOnce];
    const size_t count = times->NextTimes(next, std::min(most, kTimesAtOnce));
    for (size_t i = 0; i < count && ordered; ++i) {
      if (read++ > 0 && bus_time_before(next[i], last)) ordered = false;
      last = next[i];
    }
    return count > 0;
  }
  static constexpr size_t kTimesAtOnce = 256;
};

void share_budget(cBusTimeScan& times, const std::shared_ptr<mdf::ReadBudget>& budget, bool own_records) {
  if (own_records) times.Records().ShareBudget(budget);
  if (mdf::RecordCursor* master = times.MasterRecords()) master->ShareBudget(budget);
}

}  // namespace

std::vector<bool> groups_in_time_order(std::streambuf& file, const mdf::IDataGroup& data_group,
                                       const std::vector<bus_time_group>& groups, double offset_s, bool shared,
                                       const std::shared_ptr<mdf::ReadBudget>& budget) {
  std::vector<bool> ordered(groups.size(), false);
  if (!shared) {
    // Each group's records are read on their own, as its cursor will.
    for (size_t i = 0; i < groups.size(); ++i) {
      Scan scan;
      scan.times = std::make_unique<cBusTimeScan>(file, data_group, *groups[i].group, *groups[i].kind, offset_s);
      share_budget(*scan.times, budget, true);
      while (scan.ordered && scan.Read(Scan::kTimesAtOnce)) {
      }
      ordered[i] = scan.ordered;
    }
    return ordered;
  }

  std::vector<Scan> scans(groups.size());
  mdf::RecordFeed feed(file, data_group);
  feed.ShareBudget(budget);
  std::map<uint64_t, size_t> by_id;
  for (size_t i = 0; i < groups.size(); ++i) {
    const mdf::IChannelGroup& group = *groups[i].group;
    // The records of a record id go to the first group that has it; a
    // later group of the same id is sorted, which keeps the order of one
    // already in order.
    if (!by_id.emplace(group.RecordId(), i).second) continue;
    scans[i].times = std::make_unique<cBusTimeScan>(feed, data_group, group, *groups[i].kind, offset_s);
    share_budget(*scans[i].times, budget, false);
  }
  bool stopped = false;
  if (by_id.size() == 1) {
    // A data group's only written group (the usual layout) reads its
    // records straight, each where it lies.
    Scan& scan = scans[by_id.begin()->second];
    while (scan.ordered && scan.Read(Scan::kTimesAtOnce)) {
    }
  } else {
    size_t open = by_id.size();  // groups whose times did not go back yet
    uint64_t record_id = 0;
    while (open > 0 && feed.Advance(record_id)) {
      const auto found = by_id.find(record_id);
      if (found == by_id.end()) {
        stopped = true;
        break;
      }
      Scan& scan = scans[found->second];
      const bool was_ordered = scan.ordered;
      if (!scan.Read()) {
        stopped = true;
        break;
      }
      if (was_ordered && !scan.ordered) --open;
    }
  }
  // A pass that ended with the data (its end, or a block that cannot be
  // read) saw every record the group's messages can be made of: a group
  // in order so far is streamed and meets the same end. A pass stopped
  // for another reason tells nothing of the records it did not see.
  for (size_t i = 0; i < groups.size(); ++i) {
    const Scan& scan = scans[i];
    if (!scan.times) continue;
    ordered[i] = scan.ordered && (!stopped || scan.times->Taken() >= groups[i].group->NofSamples());
  }
  return ordered;
}
