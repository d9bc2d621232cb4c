// The messages of a file's recognised groups merged lazily by time: ties go
// to the earlier group (data-group order, then channel-group order), and a
// group's own messages keep their record order. Each streamed group holds
// one message at a time; a group whose times are not in order is handed
// over loaded and sorted.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "app/bus_group_cursor.h"
#include "app/bus_message.h"
#include "mdf/recordcursor.h"

// Time order with NaN after every number, so that any times sort.
bool bus_time_before(double a, double b);

class cBusMessageMerge : public bus_message_source {
 public:
  // Groups are added in their file order.
  void AddStreamed(std::unique_ptr<cBusGroupCursor> cursor);
  // The messages of one group in time order.
  void AddLoaded(std::vector<cBusMsgHelper_t> messages);
  // A group that is not recognised: after the last message, one empty
  // message (kind 0, time 0) per record it holds, as the observer route
  // hands out the slots it reserved for it.
  void AddPlaceholders(std::unique_ptr<mdf::RecordCursor> cursor);

  const cBusMsgHelper_t* next() override;
  [[nodiscard]] bool failed() const override { return failed_; }

 private:
  struct Lane {
    std::unique_ptr<cBusGroupCursor> cursor;
    std::vector<cBusMsgHelper_t> loaded;
    size_t at = 0;
    cBusMsgHelper_t head;
    const cBusMsgHelper_t* current = nullptr;
  };

  // Moves the lane to its next message; false at its end.
  bool Refill(Lane& lane);
  // Lane a's message comes before lane b's.
  [[nodiscard]] bool Before(size_t a, size_t b) const;
  void Push(size_t lane);
  size_t Pop();

  std::vector<Lane> lanes_;
  std::vector<std::unique_ptr<mdf::RecordCursor>> placeholders_;
  size_t placeholder_ = 0;
  cBusMsgHelper_t empty_;
  std::vector<size_t> heap_;
  size_t last_ = SIZE_MAX;
  bool started_ = false;
  bool failed_ = false;
};
