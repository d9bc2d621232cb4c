#include "channelobserver.h"

#include <algorithm>

#include "mdf3/cg3block.h"
#include "mdf3/dg3block.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"

namespace mdf::detail {

uint64_t ObserverValueCapacity(const IDataGroup& data_group, const IChannelGroup& group, uint64_t array_size) {
  uint64_t samples = group.NofSamples();
  uint64_t values_limit = UINT64_MAX;
  const auto* dg4 = dynamic_cast<const Dg4Block*>(&data_group);
  const auto* cg4 = dynamic_cast<const Cg4Block*>(&group);
  if (dg4 != nullptr && cg4 != nullptr) {
    // The cycle count and the array size are numbers from the file; each
    // record takes at least its id and its bytes of the group's data, and
    // each stored value at least a bit of it.
    const uint64_t record_size = dg4->RecordIdSize() + (cg4->IsVlsd() ? 4 : cg4->RecordSize());
    const uint64_t data_size = dg4->DataSize();
    if (record_size == 0 && data_size == 0 && dg4->GroupWithoutRecordBytes() == cg4) {
      // Its records need no data at all.
      samples = std::min(samples, dg4->MaxRecordsWithoutBytes());
    } else if (record_size == 0) {
      samples = std::min<uint64_t>(samples, data_size > 0 ? 1 : 0);
    } else {
      samples = std::min(samples, data_size / record_size);
    }
    values_limit = data_size > UINT64_MAX / 8 ? UINT64_MAX : data_size * 8 + samples;
  }
  const auto* dg3 = dynamic_cast<const Dg3Block*>(&data_group);
  const auto* cg3 = dynamic_cast<const Cg3Block*>(&group);
  if (dg3 != nullptr && cg3 != nullptr) {
    // The same bound for version 3, whose data size is itself computed from
    // the record counts: only what the file holds counts.
    const uint64_t record_size = dg3->NofRecordIds() + cg3->RecordSize();
    const uint64_t data_size = dg3->StoredDataSize();
    samples = record_size == 0 ? std::min<uint64_t>(samples, data_size > 0 ? 1 : 0)
                               : std::min(samples, data_size / record_size);
    values_limit = data_size > UINT64_MAX / 8 ? UINT64_MAX : data_size * 8 + samples;
  }
  uint64_t values = 0;
  if (__builtin_mul_overflow(samples, array_size, &values)) values = UINT64_MAX;
  return std::min(values, values_limit);
}

std::shared_ptr<FileBudget> FileBudgetOf(const IDataGroup& data_group) {
  if (const auto* dg4 = dynamic_cast<const Dg4Block*>(&data_group); dg4 != nullptr) return dg4->Budget();
  if (const auto* dg3 = dynamic_cast<const Dg3Block*>(&data_group); dg3 != nullptr) return dg3->Budget();
  return nullptr;
}

int64_t SignalDataPosition(const IChannel& channel) {
  const auto* cn4 = dynamic_cast<const Cn4Block*>(&channel);
  return cn4 != nullptr ? cn4->SignalDataLink() : 0;
}

template class ChannelObserver<uint8_t>;
template class ChannelObserver<uint16_t>;
template class ChannelObserver<uint32_t>;
template class ChannelObserver<uint64_t>;
template class ChannelObserver<int8_t>;
template class ChannelObserver<int16_t>;
template class ChannelObserver<int32_t>;
template class ChannelObserver<int64_t>;
template class ChannelObserver<float>;
template class ChannelObserver<double>;
template class ChannelObserver<std::string>;
template class ChannelObserver<std::vector<uint8_t>>;

}  // namespace mdf::detail
