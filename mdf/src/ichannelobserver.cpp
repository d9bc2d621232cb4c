#include "mdf/ichannelobserver.h"

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"

namespace mdf {

IChannelObserver::IChannelObserver(IDataGroup& data_group, const IChannel& channel)
    : ISampleObserver(data_group), channel_(&channel) {
  ObserveChannelRecords();
}

IChannelObserver::~IChannelObserver() = default;

void IChannelObserver::ObserveChannelRecords() {
  record_id_list_.clear();
  record_id_list_.insert(channel_->RecordId());
  if (channel_->VlsdRecordId() != 0 && read_vlsd_data_) record_id_list_.insert(channel_->VlsdRecordId());
}

std::string IChannelObserver::Name() const { return channel_->Name(); }

std::string IChannelObserver::Unit() const { return channel_->Unit(); }

bool IChannelObserver::IsMaster() const {
  const ChannelType type = channel_->Type();
  return type == ChannelType::Master || type == ChannelType::VirtualMaster;
}

bool IChannelObserver::IsArray() const { return channel_->ChannelArray() != nullptr; }

uint64_t IChannelObserver::ArraySize() const {
  const IChannelArray* array = channel_->ChannelArray();
  return array != nullptr ? array->ArrayValueCount() : 1;
}

std::vector<uint64_t> IChannelObserver::DimensionSizes() const {
  const IChannelArray* array = channel_->ChannelArray();
  return array != nullptr ? array->DimensionSizes() : std::vector<uint64_t>{1};
}

void IChannelObserver::SetReadVlsdData(bool read_vlsd_data) {
  read_vlsd_data_ = read_vlsd_data;
  ObserveChannelRecords();
}

}  // namespace mdf
