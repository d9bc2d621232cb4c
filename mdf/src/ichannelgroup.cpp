/*
 * Describes a channel group in messages, resolves its remote master, and supplies the channel
 * group interface's default and name-lookup methods. FindRemoteMaster follows the group's
 * remote-master link, takes the first master or virtual master channel found there, and throws
 * runtime_error when the link is null, no such channel exists or the record counts differ.
 * GetChannel compares names only up to the first NUL and creates a channel when none matches.
 * FindChannel matches by substring and never creates one.
 */
#include "mdf/ichannelgroup.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mdf/ichannel.h"

namespace mdf {

namespace {

// A name as a C string sees it: up to the first NUL.
std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  // For "abc\0x" this gives "abc"; a name with no NUL is kept whole.
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

std::string ChannelGroupText(const IChannelGroup& group) {
  char text[64];
  // The group's index is printed in uppercase hex. The fixed text plus at most 16 hex digits fits
  // within the 64 bytes.
  std::snprintf(text, sizeof text, "the channel group at 0x%" PRIX64, static_cast<uint64_t>(group.Index()));
  return text;
}

RemoteMaster FindRemoteMaster(const IChannelGroup& group) {
  RemoteMaster master;
  // A group without a remote master returns a default-constructed RemoteMaster, not an error.
  if (!group.HasRemoteMaster()) return master;
  master.group = group.RemoteMasterGroup();
  if (master.group == nullptr) {
    throw std::runtime_error("The remote master of " + ChannelGroupText(group) + " links to no channel group.");
  }
  for (const IChannel* channel : master.group->Channels()) {
    if (channel == nullptr) continue;
    const ChannelType type = channel->Type();
    // The first master or virtual master in channel order wins, and null entries are skipped.
    if (type == ChannelType::Master || type == ChannelType::VirtualMaster) {
      master.channel = channel;
      break;
    }
  }
  if (master.channel == nullptr) {
    throw std::runtime_error("The remote master of " + ChannelGroupText(group) + ", " + ChannelGroupText(*master.group) +
                             ", has no master channel.");
  }
  // Records pair by their index: a master group of another length leaves
  // records without their master value or values without their record.
  if (master.group->NofSamples() != group.NofSamples()) {
    throw std::runtime_error("The remote master of " + ChannelGroupText(group) + ", " + ChannelGroupText(*master.group) +
                             ", counts " + std::to_string(master.group->NofSamples()) + " records, not " +
                             std::to_string(group.NofSamples()) + ".");
  }
  return master;
}

uint16_t IChannelGroup::Flags() const { return 0; }
void IChannelGroup::Flags(uint16_t) {}

char16_t IChannelGroup::PathSeparator() const { return u'/'; }
void IChannelGroup::PathSeparator(char16_t) {}

IChannel* IChannelGroup::GetChannel(std::string_view name) {
  // Both sides are cut at the first NUL, so "speed\0old" finds a channel named "speed".
  const std::string_view wanted = UpToNul(name);
  for (IChannel* channel : Channels()) {
    if (channel == nullptr) continue;
    const std::string channel_name = channel->Name();
    if (UpToNul(channel_name) == wanted) return channel;
  }
  // With no match a new channel is created and given the cut name; if CreateChannel yields null,
  // null is returned.
  IChannel* channel = CreateChannel();
  if (channel != nullptr) channel->Name(std::string(wanted));
  return channel;
}

IChannel* IChannelGroup::FindChannel(std::string_view text) const {
  for (IChannel* channel : Channels()) {
    // Any channel whose full name contains text as a substring matches, and the first in channel
    // order is returned.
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
