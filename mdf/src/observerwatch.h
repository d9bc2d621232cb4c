// What the observers attached to a data group watch, taken in one walk of
// its observer list: the record ids some observer observes, and the
// channels a channel observer observes, with or without their
// variable-length data. A read asks this of every channel group and every
// channel before its records; asked of the data group one at a time, each
// question walked the whole list, and a data group of thousands of channel
// groups, an observer on each channel, took the square of their number.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace mdf {

class IChannel;
class IDataGroup;

namespace detail {

class ObserverWatch {
 public:
  // The observers as the data group's list holds them now: an observer
  // attached, detached or changed later is not seen.
  explicit ObserverWatch(const IDataGroup& data_group);

  // `IDataGroup::WatchesRecord`: some observer observes the record id.
  [[nodiscard]] bool Record(uint64_t record_id) const { return records_.count(record_id) != 0; }
  // `IDataGroup::WatchesChannel`: a channel observer of a channel at the
  // channel's position, or another observer that observes the record id of
  // the channel's group.
  [[nodiscard]] bool Channel(const IChannel& channel) const { return Watches(channel, false); }
  // `IDataGroup::WatchesVlsdData`: the same, where a channel observer
  // counts only while it reads the channel's variable-length data.
  [[nodiscard]] bool VlsdData(const IChannel& channel) const { return Watches(channel, true); }

 private:
  [[nodiscard]] bool Watches(const IChannel& channel, bool vlsd_data) const;

  std::unordered_set<uint64_t> records_;
  // Observed by observers that are not channel observers.
  std::unordered_set<uint64_t> whole_records_;
  // Position of an observed channel -> whether one of its observers reads
  // its variable-length data.
  std::unordered_map<int64_t, bool> channels_;
};

}  // namespace detail
}  // namespace mdf
