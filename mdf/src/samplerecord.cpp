/*
 * Builds a SampleRecord from a channel group, holding a CurrentTimeNs timestamp, its record id and
 * its sample buffer.
 */
#include "mdf/samplerecord.h"

#include "mdf/ichannelgroup.h"
#include "timeconv.h"

namespace mdf {

SampleRecord IChannelGroup::GetSampleRecord() const {
  SampleRecord record;
  record.timestamp = CurrentTimeNs();
  record.record_id = RecordId();
  record.record_buffer = sample_buffer_;
  return record;
}

}  // namespace mdf
