// The messages of one recognised bus group, decoded record by record from
// the group's data: only the channels that fill a message field are read,
// and nothing is kept per sample.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "app/bus_message.h"
#include "app/bus_message_fill.h"

namespace mdf {
class IChannel;
class IChannelGroup;
class IDataGroup;
class RecordCursor;
class RecordValueReader;
}  // namespace mdf

class cBusGroupCursor {
 public:
  // The group's channels are looked up by name as the observer route does
  // it; an unknown name is logged ("Unmapped key") once, here. A cursor for
  // times only reads the time channel and logs nothing.
  cBusGroupCursor(std::streambuf& file, const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group,
                  const bus_group_kind& kind, double offset_s, bool times_only = false);
  ~cBusGroupCursor();
  cBusGroupCursor(const cBusGroupCursor&) = delete;
  cBusGroupCursor& operator=(const cBusGroupCursor&) = delete;

  // The next record's message into `message`; false at the end of the
  // group's records and on a failure.
  bool Next(cBusMsgHelper_t& message);
  // The time of the next record alone, without the other fields; false as
  // Next.
  bool NextTime(double& time);
  // The records ran out before the group's sample count, or the data could
  // not be read.
  [[nodiscard]] bool Failed() const;
  // Records handed out so far.
  [[nodiscard]] uint64_t Taken() const { return taken_; }

 private:
  struct Field {
    bus_field field;
    const mdf::IChannel* channel;
    std::unique_ptr<mdf::RecordValueReader> reader;
  };

  bool Advance();

  std::unique_ptr<mdf::RecordCursor> cursor_;
  const bus_group_kind& kind_;
  double offset_s_;
  uint64_t promised_;
  uint64_t taken_ = 0;
  bool short_ = false;
  std::vector<Field> fields_;
  Field* time_field_ = nullptr;
  std::vector<uint8_t> bytes_;
};
