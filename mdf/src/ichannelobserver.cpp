/*
 * Implements a sample observer bound to one channel. It observes the channel's record id and,
 * while variable-length data is wanted, the VLSD record id that carries the channel's values.
 * Name, unit, master and array queries are answered from the channel, and a channel without an
 * array counts as one value of dimension {1}. SetReadVlsdData recomputes the observed record ids.
 */
#include "mdf/ichannelobserver.h"

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"

namespace mdf {

namespace {

// The records of the channel's group and, while its variable-length data is
// wanted, those of the VLSD channel group that holds its values.
ISampleObserver::RecordIdList ChannelRecordIds(const IChannel& channel, bool read_vlsd_data) {
  ISampleObserver::RecordIdList record_ids{channel.RecordId()};
  // A zero VLSD record id adds nothing, and neither does a nonzero one while VLSD data is not
  // wanted.
  if (channel.VlsdRecordId() != 0 && read_vlsd_data) record_ids.insert(channel.VlsdRecordId());
  return record_ids;
}

}  // namespace

IChannelObserver::IChannelObserver(IDataGroup& data_group, const IChannel& channel)
    : ISampleObserver(data_group, ChannelRecordIds(channel, true)), channel_(&channel) {}

IChannelObserver::~IChannelObserver() = default;

void IChannelObserver::ObserveChannelRecords() { record_id_list_ = ChannelRecordIds(*channel_, read_vlsd_data_); }

std::string IChannelObserver::Name() const { return channel_->Name(); }

std::string IChannelObserver::Unit() const { return channel_->Unit(); }

bool IChannelObserver::IsMaster() const {
  const ChannelType type = channel_->Type();
  return type == ChannelType::Master || type == ChannelType::VirtualMaster;
}

bool IChannelObserver::IsArray() const { return channel_->ChannelArray() != nullptr; }

uint64_t IChannelObserver::ArraySize() const {
  const IChannelArray* array = channel_->ChannelArray();
  // A channel without an array counts as a single value.
  return array != nullptr ? array->ArrayValueCount() : 1;
}

std::vector<uint64_t> IChannelObserver::DimensionSizes() const {
  const IChannelArray* array = channel_->ChannelArray();
  return array != nullptr ? array->DimensionSizes() : std::vector<uint64_t>{1};
}

void IChannelObserver::SetReadVlsdData(bool read_vlsd_data) {
  read_vlsd_data_ = read_vlsd_data;
  // The record id list is rebuilt at once, so the flag and the observed ids stay in step.
  ObserveChannelRecords();
}

}  // namespace mdf
