#include "mdf/ichannelgroup.h"

#include <cstring>

#include "mdf/ichannel.h"

namespace mdf {

namespace {

// A name as a C string sees it: up to the first NUL.
std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

uint16_t IChannelGroup::Flags() const { return 0; }
void IChannelGroup::Flags(uint16_t) {}

char16_t IChannelGroup::PathSeparator() const { return u'/'; }
void IChannelGroup::PathSeparator(char16_t) {}

IChannel* IChannelGroup::GetChannel(std::string_view name) {
  const std::string_view wanted = UpToNul(name);
  for (IChannel* channel : Channels()) {
    if (channel == nullptr) continue;
    const std::string channel_name = channel->Name();
    if (UpToNul(channel_name) == wanted) return channel;
  }
  IChannel* channel = CreateChannel();
  if (channel != nullptr) channel->Name(std::string(wanted));
  return channel;
}

IChannel* IChannelGroup::FindChannel(std::string_view text) const {
  for (IChannel* channel : Channels()) {
    if (channel != nullptr && channel->Name().find(text) != std::string::npos) return channel;
  }
  return nullptr;
}

ISourceInformation* IChannelGroup::CreateSourceInformation() { return nullptr; }
ISourceInformation* IChannelGroup::SourceInformation() const { return nullptr; }

void IChannelGroup::ClearSampleIndex() { sample_ = 0; }

IMetaData* IChannelGroup::CreateMetaData() { return nullptr; }
IMetaData* IChannelGroup::MetaData() const { return nullptr; }

}  // namespace mdf
