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
  const IChannelArray* array = channel.ChannelArray();
  const uint64_t array_values = array != nullptr && array->ArrayValueCount() > 0 ? array->ArrayValueCount() : 1;
  const uint64_t value_size = channel.DataByteCount() / array_values;
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      switch (value_size) {
        case 1:
          return NewObserver<uint8_t>(group_data, group, channel);
        case 2:
          return NewObserver<uint16_t>(group_data, group, channel);
        case 4:
          return NewObserver<uint32_t>(group_data, group, channel);
        default:
          return NewObserver<uint64_t>(group_data, group, channel);
      }
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      if (value_size <= 1) return NewObserver<int8_t>(group_data, group, channel);
      if (value_size == 2) return NewObserver<int16_t>(group_data, group, channel);
      if (value_size <= 4) return NewObserver<int32_t>(group_data, group, channel);
      return NewObserver<int64_t>(group_data, group, channel);
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      if (value_size <= 4) return NewObserver<float>(group_data, group, channel);
      return NewObserver<double>(group_data, group, channel);
    case ChannelDataType::StringAscii:
    case ChannelDataType::StringUtf8:
    case ChannelDataType::StringUtf16Le:
    case ChannelDataType::StringUtf16Be:
      return NewObserver<std::string>(group_data, group, channel);
    case ChannelDataType::ByteArray:
    case ChannelDataType::MimeSample:
    case ChannelDataType::MimeStream:
      return NewObserver<std::vector<uint8_t>>(group_data, group, channel);
    case ChannelDataType::CanOpenDate:
    case ChannelDataType::CanOpenTime:
      return NewObserver<uint64_t>(group_data, group, channel);
    default:
      return nullptr;
  }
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
