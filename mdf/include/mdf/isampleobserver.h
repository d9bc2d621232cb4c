// An observer of whole records of one data group. It attaches itself to the
// data group when constructed and at first wants the records of every channel
// group there; the data group offers it each record of a wanted record id,
// with the record's sample index within its channel group.
//
//   mdf::ISampleObserver observer(data_group);
//   observer.SetCallback([&](uint64_t sample, uint64_t id, const std::vector<uint8_t>& record) {
//     return true;  // false ends the read after this record
//   });
//
// The data group keeps a plain pointer: the observer must outlive every read
// of the group, and the group must outlive the observer.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace mdf {

class IDataGroup;

class ISampleObserver {
 public:
  using SampleCallback =
      std::function<bool(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record)>;
  using RecordIdList = std::set<uint64_t>;

  explicit ISampleObserver(IDataGroup& data_group);
  virtual ~ISampleObserver();
  ISampleObserver(const ISampleObserver&) = delete;
  ISampleObserver& operator=(const ISampleObserver&) = delete;

  // Enters the data group's observer list, once.
  virtual void Subscribe();
  // Leaves the data group's observer list.
  virtual void Unsubscribe();
  // One record: the payload without record id (for a VLSD channel group the
  // value bytes alone). False ends the data group's read.
  virtual bool TakeSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record);

  void SetCallback(SampleCallback callback) { callback_ = std::move(callback); }
  [[nodiscard]] const RecordIdList& RecordIds() const { return record_id_list_; }
  [[nodiscard]] bool ObservesRecord(uint64_t record_id) const { return record_id_list_.count(record_id) != 0; }
  [[nodiscard]] bool IsAttached() const { return attached_; }
  [[nodiscard]] IDataGroup& DataGroup() const { return data_group_; }

 protected:
  // For an observer that knows its record ids from the start: attached,
  // then observing `record_ids` alone, without a copy of every group's id
  // made and dropped on the way (the channel observers of a data group of
  // thousands of groups).
  ISampleObserver(IDataGroup& data_group, RecordIdList record_ids);

  SampleCallback callback_;
  RecordIdList record_id_list_;
  IDataGroup& data_group_;
  bool attached_ = false;
};

}  // namespace mdf
