// Public interface of a data group: the block whose data blocks hold the
// records of one or more channel groups, each record led by a record id.
//
// The base code carries the observer machinery that every data group shares:
// sample observers attach themselves (AddSampleObserver), and when the
// group's records are read, each record is offered to the observers of its
// record id (BuildObserverMap once per read, then DispatchSample per record).
// The group keeps plain pointers: an observer must outlive every read of the
// group it is attached to, and must not detach while a read runs.
//
// A data group may hold thousands of channel groups, and a reader attaches
// an observer to each of their channels: attaching, mapping and detaching
// look at each observer a few times, never at every observer once per group,
// channel or observer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelGroup;
class IMetaData;
class ISampleObserver;

namespace detail {
class ObserverWatch;
}

class IDataGroup : public IBlock {
 public:
  using SampleObserverList = std::vector<ISampleObserver*>;

  ~IDataGroup() override = default;

  virtual void Description(const std::string& description);
  // The "TX" text of a metadata comment; "" without one.
  [[nodiscard]] virtual std::string Description() const;

  // Bytes of the record id in front of every record: 0, 1, 2, 4 or 8.
  virtual void RecordIdSize(uint8_t id_size);
  [[nodiscard]] virtual uint8_t RecordIdSize() const;

  [[nodiscard]] virtual std::vector<IChannelGroup*> ChannelGroups() const = 0;
  [[nodiscard]] virtual IChannelGroup* CreateChannelGroup() = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual IMetaData* MetaData() const;

  // Drops what a read left behind; the base resets the record cursors.
  virtual void ClearData();

  // The channel group that holds `channel`; null when none does.
  [[nodiscard]] virtual IChannelGroup* OwningChannelGroup(const IChannel& channel) const = 0;

  // Where a read of the records lies in the file: `span` is called with the
  // position and bytes of the payload of each data block of the records and
  // of the channels' signal data, as the tree names them (none for a data
  // group not read from a file). For a caller that keeps of each stretch of
  // `grain` bytes (from a multiple of it) only where its data starts and
  // ends, blocks whose bytes between lie within one stretch come as one
  // span (the blocks of a list of a million cost it a call a stretch); a
  // grain of 0 gives each block's span.
  virtual void DataSpans(uint64_t grain, const std::function<void(int64_t position, uint64_t bytes)>& span) const;

  // ---- observers ----
  // Appends the observer; the same observer may stand in the list twice.
  void AddSampleObserver(ISampleObserver* observer);
  // Removes every entry of the observer, keeping the order of the rest.
  void RemoveSampleObserver(ISampleObserver* observer);
  void RemoveAllSampleObservers();
  [[nodiscard]] const SampleObserverList& SampleObservers() const;

  // Maps each record id of the groups to the observers that want it; the
  // first group with a record id keeps it.
  void BuildObserverMap();
  // Offers one record to the observers of its record id. False when no
  // observer is mapped or an observer answered false (which ends the read).
  bool DispatchSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) const;
  [[nodiscard]] bool WatchesRecord(uint64_t record_id) const;
  [[nodiscard]] bool WatchesChannel(const IChannel& channel) const;
  [[nodiscard]] bool WatchesVlsdData(const IChannel& channel) const;
  // Observer entries and observed record ids looked at, over the group's
  // life, to attach, route and detach observers and to find what they watch.
  [[nodiscard]] uint64_t ObserverLookups() const { return observer_lookups_; }

  // ---- channel groups ----
  void ClearSampleIndex();
  // True when no channel group holds a sample.
  [[nodiscard]] bool IsEmpty() const;
  // The first group named `name` (an empty name never matches); a new group
  // of that name when there is none.
  [[nodiscard]] IChannelGroup* GetChannelGroup(std::string_view name);
  [[nodiscard]] IChannelGroup* FindChannelGroup(std::string_view name) const;
  [[nodiscard]] IChannelGroup* FindChannelGroup(uint64_t record_id) const;

 protected:
  // In the order of attaching. An observer removed leaves a null entry until
  // the list is compacted (by SampleObservers, and once the entries left
  // empty are half the list): whoever walks the list skips null entries.
  mutable SampleObserverList observer_list_;
  std::map<uint64_t, SampleObserverList> observer_map_;

 private:
  friend class ISampleObserver;
  friend class detail::ObserverWatch;
  void CompactObserverList() const;

  // Where each observer stands in the list: removing one of thousands does
  // not walk the list to find it, nor move the rest up each time. Made with
  // the first observer: a data group nobody observes keeps a pointer alone.
  struct ObserverPlaces {
    std::unordered_multimap<const ISampleObserver*, size_t> places;
    // The entries removals left empty (a null observer attached on purpose
    // stays).
    std::vector<size_t> removed;
  };
  mutable std::unique_ptr<ObserverPlaces> observer_places_;
  mutable uint64_t observer_lookups_ = 0;
};

}  // namespace mdf
