// Sample ranges of a ranged read: the sample numbers first to last (counted
// from 1) of each channel group of a data group. A group takes part while its
// used flag is set; the flag falls when the first record past `last` of the
// group is skipped, and the read ends when every flag has fallen.
#pragma once

#include <cstdint>
#include <map>

namespace mdf {
class IChannelGroup;
class IDataGroup;
}  // namespace mdf

namespace mdf::detail {

class ChannelGroupSampleRange {
 public:
  explicit ChannelGroupSampleRange(IChannelGroup& group) : group_(&group) {}
  [[nodiscard]] uint64_t RecordId() const;
  [[nodiscard]] IChannelGroup* Group() const { return group_; }

  bool used = false;

 private:
  IChannelGroup* group_;
};

class DataGroupSampleRange {
 public:
  // A group takes part when an observer wants its records and, unless it is
  // a VLSD group, it holds at least `first` samples.
  DataGroupSampleRange(IDataGroup& data_group, uint64_t first, uint64_t last);

  [[nodiscard]] bool IsUsed(uint64_t record_id) const;
  [[nodiscard]] ChannelGroupSampleRange* GetChannelGroupSampleRange(uint64_t record_id);
  // True when no group takes part any more.
  [[nodiscard]] bool IsFinished() const;

  [[nodiscard]] IDataGroup* DataGroup() const { return data_group_; }
  [[nodiscard]] uint64_t FirstSample() const { return first_sample_; }
  [[nodiscard]] uint64_t LastSample() const { return last_sample_; }

 private:
  IDataGroup* data_group_;
  uint64_t first_sample_;
  uint64_t last_sample_;
  std::map<uint64_t, ChannelGroupSampleRange> range_map_;
};

}  // namespace mdf::detail
