#include "mdf/idatagroup.h"

#include <algorithm>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/isampleobserver.h"

namespace mdf {

void IDataGroup::Description(const std::string&) {}
std::string IDataGroup::Description() const { return {}; }

void IDataGroup::RecordIdSize(uint8_t) {}
uint8_t IDataGroup::RecordIdSize() const { return 0; }

IMetaData* IDataGroup::CreateMetaData() { return nullptr; }
IMetaData* IDataGroup::MetaData() const { return nullptr; }

void IDataGroup::ClearData() { ClearSampleIndex(); }

void IDataGroup::AddSampleObserver(ISampleObserver* observer) { observer_list_.push_back(observer); }

void IDataGroup::RemoveSampleObserver(ISampleObserver* observer) {
  observer_list_.erase(std::remove(observer_list_.begin(), observer_list_.end(), observer), observer_list_.end());
}

void IDataGroup::RemoveAllSampleObservers() { observer_list_.clear(); }

void IDataGroup::BuildObserverMap() {
  observer_map_.clear();
  for (const IChannelGroup* group : ChannelGroups()) {
    if (group == nullptr) continue;
    const uint64_t record_id = group->RecordId();
    if (observer_map_.count(record_id) != 0) continue;
    SampleObserverList observers;
    for (ISampleObserver* observer : observer_list_) {
      if (observer != nullptr && observer->ObservesRecord(record_id)) observers.push_back(observer);
    }
    if (!observers.empty()) observer_map_.emplace(record_id, std::move(observers));
  }
}

bool IDataGroup::DispatchSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) const {
  if (observer_map_.empty()) return false;
  // With one observed record id the whole list wants every record: no
  // lookup per record.
  const SampleObserverList* observers = &observer_list_;
  if (observer_map_.size() > 1) {
    const auto found = observer_map_.find(record_id);
    if (found == observer_map_.end()) return true;
    observers = &found->second;
  }
  for (ISampleObserver* observer : *observers) {
    if (observer != nullptr && !observer->TakeSample(sample, record_id, record)) return false;
  }
  return true;
}

bool IDataGroup::WatchesRecord(uint64_t record_id) const {
  return std::any_of(observer_list_.begin(), observer_list_.end(), [record_id](const ISampleObserver* observer) {
    return observer != nullptr && observer->ObservesRecord(record_id);
  });
}

bool IDataGroup::WatchesChannel(const IChannel& channel, bool vlsd_data) const {
  for (const ISampleObserver* observer : observer_list_) {
    if (observer == nullptr) continue;
    if (const auto* channel_observer = dynamic_cast<const IChannelObserver*>(observer)) {
      if (channel_observer->Channel().Index() == channel.Index() &&
          (!vlsd_data || channel_observer->ReadVlsdData())) {
        return true;
      }
    } else if (observer->ObservesRecord(channel.RecordId())) {
      return true;
    }
  }
  return false;
}

bool IDataGroup::WatchesChannel(const IChannel& channel) const { return WatchesChannel(channel, false); }

bool IDataGroup::WatchesVlsdData(const IChannel& channel) const { return WatchesChannel(channel, true); }

void IDataGroup::ClearSampleIndex() {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr) group->ClearSampleIndex();
  }
}

bool IDataGroup::IsEmpty() const {
  const auto groups = ChannelGroups();
  return std::all_of(groups.begin(), groups.end(),
                     [](const IChannelGroup* group) { return group == nullptr || group->NofSamples() == 0; });
}

IChannelGroup* IDataGroup::GetChannelGroup(std::string_view name) {
  if (!name.empty()) {
    for (IChannelGroup* group : ChannelGroups()) {
      if (group != nullptr && group->Name() == name) return group;
    }
  }
  IChannelGroup* group = CreateChannelGroup();
  if (group != nullptr) {
    const size_t nul = name.find('\0');
    group->Name(std::string(nul == std::string_view::npos ? name : name.substr(0, nul)));
  }
  return group;
}

IChannelGroup* IDataGroup::FindChannelGroup(std::string_view name) const {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr && group->Name() == name) return group;
  }
  return nullptr;
}

IChannelGroup* IDataGroup::FindChannelGroup(uint64_t record_id) const {
  for (IChannelGroup* group : ChannelGroups()) {
    if (group != nullptr && group->RecordId() == record_id) return group;
  }
  return nullptr;
}

}  // namespace mdf
