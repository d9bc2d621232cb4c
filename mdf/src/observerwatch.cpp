/*
 * Fills the watch tables in one pass over the data group's sample observers, then answers record
 * and channel questions by set and map lookups. Each observer and each record id visited adds one
 * to the group's observer_lookups_ counter.
 */
#include "observerwatch.h"

#include "mdf/ichannel.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/isampleobserver.h"

namespace mdf::detail {

ObserverWatch::ObserverWatch(const IDataGroup& data_group) {
  uint64_t looked_at = 0;
  for (const ISampleObserver* observer : data_group.SampleObservers()) {
    ++looked_at;
    if (observer == nullptr) continue;
    const auto* channel_observer = dynamic_cast<const IChannelObserver*>(observer);
    if (channel_observer != nullptr) {
      // The entry is created on first sight. The OR keeps it true once any observer at that
      // position reads variable-length data.
      bool& vlsd_data = channels_[channel_observer->Channel().Index()];
      vlsd_data = vlsd_data || channel_observer->ReadVlsdData();
    }
    for (const uint64_t record_id : observer->RecordIds()) {
      ++looked_at;
      records_.insert(record_id);
      if (channel_observer == nullptr) whole_records_.insert(record_id);
    }
  }
  data_group.observer_lookups_ += looked_at;
}

bool ObserverWatch::Watches(const IChannel& channel, bool vlsd_data) const {
  const auto found = channels_.find(channel.Index());
  // Failing the channel table, an observer that is not a channel observer and watches the
  // channel's record id still counts.
  if (found != channels_.end() && (!vlsd_data || found->second)) return true;
  return whole_records_.count(channel.RecordId()) != 0;
}

}  // namespace mdf::detail
