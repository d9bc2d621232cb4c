/*
 * Builds, for one data group, a map from record id to its channel group's sample range entry, and
 * answers lookups on that map. A group takes part from the start only when an ObserverWatch on the
 * data group reports its record id.
 */
#include "samplerange.h"

#include <algorithm>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "observerwatch.h"

namespace mdf::detail {

uint64_t ChannelGroupSampleRange::RecordId() const { return group_->RecordId(); }

DataGroupSampleRange::DataGroupSampleRange(IDataGroup& data_group, uint64_t first, uint64_t last)
    : data_group_(&data_group), first_sample_(first), last_sample_(last) {
  const ObserverWatch watch(data_group);
  for (IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) continue;
    const uint64_t record_id = group->RecordId();
    // Of several groups that share a record id, only the first gets an entry.
    if (range_map_.count(record_id) != 0) continue;
    ChannelGroupSampleRange range(*group);
    range.used = watch.Record(record_id);
    // Example: with first = 10, a non-VLSD group of 9 samples is dropped.
    if ((group->Flags() & CgFlag::VlsdChannel) == 0 && group->NofSamples() < first) range.used = false;
    range_map_.emplace(record_id, range);
  }
}

bool DataGroupSampleRange::IsUsed(uint64_t record_id) const {
  const auto found = range_map_.find(record_id);
  // A record id with no entry counts as not used.
  return found != range_map_.end() && found->second.used;
}

ChannelGroupSampleRange* DataGroupSampleRange::GetChannelGroupSampleRange(uint64_t record_id) {
  const auto found = range_map_.find(record_id);
  return found != range_map_.end() ? &found->second : nullptr;
}

bool DataGroupSampleRange::IsFinished() const {
  return std::none_of(range_map_.begin(), range_map_.end(), [](const auto& entry) { return entry.second.used; });
}

}  // namespace mdf::detail
