/*
 * Registers the observer with its data group on construction and removes it on destruction;
 * attached_ keeps the registration single. TakeSample passes each record to callback_.
 */
#include "mdf/isampleobserver.h"

#include <utility>

#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace mdf {

ISampleObserver::ISampleObserver(IDataGroup& data_group) : data_group_(data_group) {
  ISampleObserver::Subscribe();
  // Without explicit ids, the observer listens to the record id of every non-null channel group.
  for (const IChannelGroup* group : data_group_.ChannelGroups()) {
    if (group == nullptr) continue;
    record_id_list_.insert(group->RecordId());
    ++data_group_.observer_lookups_;
  }
}

ISampleObserver::ISampleObserver(IDataGroup& data_group, RecordIdList record_ids) : data_group_(data_group) {
  ISampleObserver::Subscribe();
  record_id_list_ = std::move(record_ids);
}

ISampleObserver::~ISampleObserver() { ISampleObserver::Unsubscribe(); }

void ISampleObserver::Subscribe() {
  if (attached_) return;
  attached_ = true;
  data_group_.AddSampleObserver(this);
}

void ISampleObserver::Unsubscribe() {
  if (!attached_) return;
  data_group_.RemoveSampleObserver(this);
  attached_ = false;
}

bool ISampleObserver::TakeSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) {
  // With no callback set, every sample is accepted.
  return callback_ ? callback_(sample, record_id, record) : true;
}

}  // namespace mdf
