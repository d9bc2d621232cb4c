/*
 * Keeps a data group's list of sample observers and routes each read record to the observers that
 * want its record id. An added observer goes to the list's end, and its slot is noted in a place
 * index. Removal nulls the slot and notes it, and the list is compacted once more than half of it
 * is removed or when SampleObservers is read. BuildObserverMap fixes which observers get which
 * record id, and DispatchSample routes by the map built then. Watch queries go to ObserverWatch.
 */
#include "mdf/idatagroup.h"

#include <algorithm>
#include <unordered_set>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/isampleobserver.h"
#include "observerwatch.h"

namespace mdf {

void IDataGroup::Description(const std::string&) {}
std::string IDataGroup::Description() const { return {}; }

void IDataGroup::RecordIdSize(uint8_t) {}
uint8_t IDataGroup::RecordIdSize() const { return 0; }

IMetaData* IDataGroup::CreateMetaData() { return nullptr; }
IMetaData* IDataGroup::MetaData() const { return nullptr; }

void IDataGroup::ClearData() { ClearSampleIndex(); }

void IDataGroup::DataSpans(uint64_t, const std::function<void(int64_t, uint64_t)>&) const {}

void IDataGroup::AddSampleObserver(ISampleObserver* observer) {
  // The place index is created on the first add. The same observer may be added more than once,
  // and each copy gets its own slot.
  if (!observer_places_) observer_places_ = std::make_unique<ObserverPlaces>();
  observer_places_->places.emplace(observer, observer_list_.size());
  observer_list_.push_back(observer);
}

void IDataGroup::RemoveSampleObserver(ISampleObserver* observer) {
  if (!observer_places_) return;
  // Every copy of the observer is removed at once. Slots stay in the list until compaction, so
  // other observers' places do not move here.
  auto& [places, removed] = *observer_places_;
  const auto [first, last] = places.equal_range(observer);
  for (auto place = first; place != last; ++place) {
    ++observer_lookups_;
    observer_list_[place->second] = nullptr;
    removed.push_back(place->second);
  }
  places.erase(first, last);
  // Observers mostly leave in the order they came: moving the rest of the
  // list up at every removal took the square of their number.
  if (removed.size() * 2 > observer_list_.size()) CompactObserverList();
}

void IDataGroup::RemoveAllSampleObservers() {
  // The place index and its removal notes go together, so a later add starts from an empty index.
  observer_list_.clear();
  observer_places_.reset();
}

const IDataGroup::SampleObserverList& IDataGroup::SampleObservers() const {
  // Compacted before returning, so callers see no slots nulled by removal.
  CompactObserverList();
  return observer_list_;
}

void IDataGroup::CompactObserverList() const {
  if (!observer_places_ || observer_places_->removed.empty()) return;
  auto& [places, removed] = *observer_places_;
  // Sorting lets one forward pass meet the removed slots in order.
  std::sort(removed.begin(), removed.end());
  auto next_removed = removed.begin();
  size_t kept = 0;
  for (size_t place = 0; place < observer_list_.size(); ++place) {
    ++observer_lookups_;
    if (next_removed != removed.end() && *next_removed == place) {
      ++next_removed;
      continue;
    }
    ISampleObserver* observer = observer_list_[place];
    if (kept != place) {
      // The entry moves up: so does its place.
      const auto [first, last] = places.equal_range(observer);
      for (auto entry = first; entry != last; ++entry) {
        if (entry->second == place) {
          entry->second = kept;
          break;
        }
      }
      observer_list_[kept] = observer;
    }
    ++kept;
  }
  // The list [A, null, B] with slot 1 removed becomes [A, B], and B's place changes from 2 to 1.
  observer_list_.resize(kept);
  removed.clear();
}

void IDataGroup::BuildObserverMap() {
  // Maps each record id to its observers in list order. Only ids held by some channel group of
  // this data group get an entry.
  observer_map_.clear();
  std::unordered_set<uint64_t> group_ids;
  for (const IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) group_ids.insert(group->RecordId());
  }
  // Walked by observer, each in list order under each of its record ids
  // that a group has: the same lists as asking every observer for every
  // group's id, which took the product of their numbers.
  for (ISampleObserver* observer : observer_list_) {
    ++observer_lookups_;
    if (observer == nullptr) continue;
    for (const uint64_t record_id : observer->RecordIds()) {
      ++observer_lookups_;
      if (group_ids.count(record_id) != 0) observer_map_[record_id].push_back(observer);
    }
  }
}

bool IDataGroup::DispatchSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) const {
  // An empty map, whether because no observer wants any of this group's ids or because
  // BuildObserverMap has not run, returns false.
  if (observer_map_.empty()) return false;
  // With one observed record id the whole list wants every record: no
  // lookup per record.
  const SampleObserverList* observers = &observer_list_;
  if (observer_map_.size() > 1) {
    const auto found = observer_map_.find(record_id);
    // A record id with no observers is skipped and reports success.
    if (found == observer_map_.end()) return true;
    observers = &found->second;
  }
  for (ISampleObserver* observer : *observers) {
    // An observer whose TakeSample returns false stops dispatch at once, and the later observers
    // miss this record.
    if (observer != nullptr && !observer->TakeSample(sample, record_id, record)) return false;
  }
  return true;
}

bool IDataGroup::WatchesRecord(uint64_t record_id) const { return detail::ObserverWatch(*this).Record(record_id); }

bool IDataGroup::WatchesChannel(const IChannel& channel) const { return detail::ObserverWatch(*this).Channel(channel); }

bool IDataGroup::WatchesVlsdData(const IChannel& channel) const {
  return detail::ObserverWatch(*this).VlsdData(channel);
}

void IDataGroup::ClearSampleIndex() {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) group->ClearSampleIndex();
  }
}

bool IDataGroup::IsEmpty() const {
  const auto groups = ChannelGroups();
  // True for a data group with no groups, or with only null groups and groups without samples.
  return std::all_of(groups.begin(), groups.end(),
                     [](const IChannelGroup* group) { return group == nullptr || group->NofSamples() == 0; });
}

IChannelGroup* IDataGroup::GetChannelGroup(std::string_view name) {
  // An empty name never matches an existing group, so it always goes to CreateChannelGroup.
  if (!name.empty()) {
    for (IChannelGroup* group : ChannelGroups()) {
      if (group != nullptr && group->Name() == name) return group;
    }
  }
  IChannelGroup* group = CreateChannelGroup();
  if (group != nullptr) {
    const size_t nul = name.find('\0');
    // The new group's name is cut at the first NUL, while the search above compares the whole
    // name.
    group->Name(std::string(nul == std::string_view::npos ? name : name.substr(0, nul)));
  }
  return group;
}

IChannelGroup* IDataGroup::FindChannelGroup(std::string_view name) const {
  // Unlike GetChannelGroup, this compares whole names, never creates a group and returns null when
  // nothing matches.
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr && group->Name() == name) return group;
  }
  return nullptr;
}

IChannelGroup* IDataGroup::FindChannelGroup(uint64_t record_id) const {
  for (IChannelGroup* group : ChannelGroups()) {
    // The first group in ChannelGroups order with this record id is returned.
    if (group != nullptr && group->RecordId() == record_id) return group;
  }
  return nullptr;
}

}  // namespace mdf
