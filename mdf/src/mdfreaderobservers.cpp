// The observer factories of the reader facade: one typed channel observer
// per channel, its value type chosen from the channel's data type and value
// size.
#include <memory>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"

namespace mdf {

namespace {

template <typename T>
std::unique_ptr<IChannelObserver> NewObserver(IDataGroup& data_group, const IChannelGroup& group,
                                              const IChannel& channel) {
  return std::make_unique<detail::ChannelObserver<T>>(data_group, group, channel);
}

}  // namespace

std::unique_ptr<IChannelObserver> MakeChannelObserver(const IDataGroup& data_group, const IChannelGroup& group,
                                                      const IChannel& channel) {
  // The observer subscribes itself to the data group, which the group's
  // const face does not allow; the group itself is never const.
  auto& group_data = const_cast<IDataGroup&>(data_group);
  return detail::WithObserverValueType(channel, [&](auto tag) -> std::unique_ptr<IChannelObserver> {
    return NewObserver<typename decltype(tag)::type>(group_data, group, channel);
  });
}

std::unique_ptr<IChannelObserver> MakeChannelObserver(const IDataGroup& data_group, const std::string& channel_name) {
  const IChannelGroup* best_group = nullptr;
  const IChannel* best_channel = nullptr;
  uint64_t best_samples = 0;
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group == nullptr) continue;
    for (const IChannel* channel : group->Channels()) {
      if (channel == nullptr || CompareNoCase(channel->Name(), channel_name) != 0) continue;
      if (group->NofSamples() >= best_samples) {
        best_samples = group->NofSamples();
        best_group = group;
        best_channel = channel;
      }
    }
  }
  if (best_channel == nullptr) return nullptr;
  return MakeChannelObserver(data_group, *best_group, *best_channel);
}

void MakeChannelGroupObservers(const IDataGroup& data_group, const IChannelGroup& group,
                               std::vector<std::unique_ptr<IChannelObserver>>& dest) {
  for (const IChannel* channel : group.Channels()) {
    if (channel != nullptr) dest.push_back(MakeChannelObserver(data_group, group, *channel));
  }
}

void MakeDataGroupObservers(const IDataGroup& data_group, std::vector<std::unique_ptr<IChannelObserver>>& dest) {
  for (const IChannelGroup* group : data_group.ChannelGroups()) {
    if (group != nullptr && group->NofSamples() > 0) MakeChannelGroupObservers(data_group, *group, dest);
  }
}

}  // namespace mdf
