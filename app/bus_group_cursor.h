// The messages of one recognised bus group, decoded record by record from
// the group's data, and the check of its key values: both read only the
// channels their field plan picks, and nothing is kept per sample.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "app/bus_message.h"
#include "app/bus_message_fill.h"
#include "app/bus_record_plan.h"

#include "mdf/ichannelgroup.h"

namespace mdf {
class IChannel;
class IDataGroup;
class RecordCursor;
class RecordFeed;
class RecordValueReader;
}  // namespace mdf

// The line that says that a key value of a recognised group is not in the
// file, in the same words on both routes.
std::string bus_missing_value_line(const std::string& channel, uint64_t sample);

// The remote master that gives the times of a group's frames (empty for a
// group with a master of its own). Throws std::runtime_error saying why
// when the group names one that gives no times.
mdf::RemoteMaster bus_remote_master(const mdf::IChannelGroup& group);

// The fields of one recognised group that its records are read for, made
// once from its channel blocks: those a message fills, or the key channels
// (time, identifier, payload) whose values must be in the file. The group's
// channels are looked up by name as the observer route does it. Shared by
// the key check and the message cursor below; nothing is kept per sample.
class cBusFieldPlan {
 public:
  cBusFieldPlan(const cBusFieldPlan&) = delete;
  cBusFieldPlan& operator=(const cBusFieldPlan&) = delete;

  // The records ran out before the group's sample count, the data could
  // not be read, or a key value is missing from the file.
  [[nodiscard]] bool Failed() const;
  // The records ran out before the group's sample count or the data could
  // not be read: a key value missing from the file is not counted here.
  [[nodiscard]] bool DataFailed() const;
  // The records (or its remote master's) ran out before the group's sample
  // count, with no read failing: the data ends early, and nothing else
  // says so.
  [[nodiscard]] bool EndedShort() const;
  // After the last record: reads what the observers' read loads whole
  // besides the records (the signal data of the group's VLSD channels,
  // blocks the values came from not again); false when that fails.
  bool Finish();
  // Records handed out so far.
  [[nodiscard]] uint64_t Taken() const { return taken_; }
  // Records the group counts.
  [[nodiscard]] uint64_t Promised() const { return promised_; }
  // The cursor over the group's records.
  [[nodiscard]] mdf::RecordCursor& Records() { return *cursor_; }
  // The cursor over the remote master's records; null for a group with a
  // master of its own.
  [[nodiscard]] mdf::RecordCursor* MasterRecords() { return master_ ? master_->records.get() : nullptr; }
  // Every record the group counts was handed out.
  [[nodiscard]] bool Complete() const { return taken_ >= promised_; }

 protected:
  // Which fields the plan reads: a message's, or the key channels.
  enum class Picks { kMessageFields, kKeyChannels };
  // Message fields: an unknown channel name is logged ("Unmapped key")
  // once, here, unless `quiet`. A remote master's records are read from
  // `file`.
  cBusFieldPlan(std::unique_ptr<mdf::RecordCursor> cursor, std::streambuf* file, const mdf::IDataGroup& data_group,
                const mdf::IChannelGroup& group, const bus_group_kind& kind, double offset_s, Picks picks, bool quiet);
  // Takes over the records of `from`, a plan of `group`, where they stand
  // (its record cursor and its remote master's), with fields picked anew;
  // `from` reads nothing more.
  cBusFieldPlan(cBusFieldPlan& from, const mdf::IChannelGroup& group, Picks picks);
  ~cBusFieldPlan();

  // Laid out small: a cursor is open for every recognised group at once.
  struct Field {
    const mdf::IChannel* channel;
    // Only for a field the plan does not decode.
    std::unique_ptr<mdf::RecordValueReader> reader;
    uint64_t there_from = UINT64_MAX;  // record length from which the value is always there
    // A one-byte field or the identifier decoded straight from its bits:
    // the bits from `plan_first_byte` on, shifted and masked.
    uint32_t plan_first_byte = 0;
    uint32_t plan_mask = 0;
    uint32_t first_byte = 0;  // of a payload copied straight from the record
    bus_field field = BUS_FIELD_NONE;
    uint8_t plan_shift = 0;
    uint8_t plan_bits = 0;
    bool plan = false;
    bool last_valid = true;   // the valid flag of the value read last
    bool indexed = false;     // a virtual channel: its value is the record's index
    bool vlsd = false;        // a VLSD channel: its value is read through the cursor
  };

  // The times of a group with a remote master: the master group's records,
  // one for each of the group's, and the master channel's reader.
  struct MasterTime {
    const mdf::IChannel* channel = nullptr;
    std::unique_ptr<mdf::RecordCursor> records;
    std::unique_ptr<mdf::RecordValueReader> reader;
    uint64_t first_missing = UINT64_MAX;  // noted by the key check
  };

  bool Advance();
  // The time of the current record from the remote master; false when the
  // file lacks it.
  bool MasterTimeOf(double& time);
  // A reader of the channel's values; a VLSD channel's read through the
  // cursor, whole unless only its bytes are asked for.
  std::unique_ptr<mdf::RecordValueReader> NewReader(const mdf::IDataGroup& data_group, const mdf::IChannel& channel,
                                                    bool bytes_only);
  // Once every reader is made, before the first record: values of variable
  // length are cut to what a payload writes unless more is decoded.
  void KeepValueBytes(const mdf::IChannelGroup& group);
  std::unique_ptr<mdf::RecordCursor> cursor_;
  const mdf::IDataGroup& data_group_;
  const bus_group_kind& kind_;
  double offset_s_;
  uint64_t promised_;
  uint64_t taken_ = 0;
  uint64_t limit_ = UINT64_MAX;  // messages handed out at most
  bool short_ = false;
  bool whole_values_ = false;  // values of variable length are read whole
  bool missing_ = false;
  std::vector<Field> fields_;
  std::vector<const mdf::IChannel*> signal_data_;  // VLSD channels read whole at the end
  std::vector<const mdf::IChannel*> marks_;        // key channels with an invalidation bit
  Field* time_field_ = nullptr;
  std::unique_ptr<MasterTime> master_;
  std::vector<uint8_t> bytes_;

 private:
  void AddFields(const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group, Picks picks, bool quiet);
};

class cBusGroupCursor;

// The check of a recognised group's key values as the observers' read
// makes it: reads only the key channels, logs nothing, and notes the first
// value of each that the file lacks.
class cBusKeyCheck : public cBusFieldPlan {
 public:
  // Checks where the messages of `cursor` stand: the records it handed
  // out had their key values; the one it ended on for a value missing is
  // checked again, to name that value. Values past the messages the
  // cursor hands out at most are not looked for, as it does not look for
  // them. `cursor` reads nothing more. `group` is the group the cursor
  // reads.
  cBusKeyCheck(cBusGroupCursor& cursor, const mdf::IChannelGroup& group);
  ~cBusKeyCheck();
  // The first key channel (in channel order) with a value missing from the
  // file, not marked invalid by the logger, and the first such sample;
  // false when every value so far is there.
  bool FirstMissing(std::string& channel, uint64_t& sample) const;
  // That first value missing is the current record's value in a VLSD
  // channel group whose records ended before it, short of the group's
  // count: the data group's records end early, no value of its own is
  // lost. Reads nothing past where the records ended.
  bool MissingForRecordsEndingEarly();

 private:
  cBusKeyCheck(cBusGroupCursor& cursor, const mdf::IChannelGroup& group, bool check_current);
  // Checks the key channels of the current record, sample `sample`;
  // false when its data could not be read.
  bool CheckRecord(uint64_t sample, double& time);

  // Per field, the first sample whose value is missing.
  std::vector<uint64_t> first_missing_;
};

// The messages of one recognised group: checks the key values as the key
// check does as it makes them, and ends (Failed()) at the first one
// missing.
class cBusGroupCursor : public cBusFieldPlan {
 public:
  cBusGroupCursor(std::streambuf& file, const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group,
                  const bus_group_kind& kind, double offset_s, bool quiet = false);
  // The same, taking the group's records from a feed shared with the data
  // group's other groups.
  cBusGroupCursor(mdf::RecordFeed& feed, const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group,
                  const bus_group_kind& kind, double offset_s, bool quiet = false);
  ~cBusGroupCursor();

  // The next record's message into `message`; false at the end of the
  // group's records and on a failure.
  bool Next(cBusMsgHelper_t& message);
  // Hands out the messages of the first `messages` records only; the
  // records after them are still read and counted, not decoded.
  void HandOutAtMost(uint64_t messages) { limit_ = messages; }
  // The cursor ended because a key value of its current record is missing
  // from the file (its data was read).
  [[nodiscard]] bool EndedOnMissingValue() const { return missing_ && !DataFailed(); }
  // Value readers held: one per field or key check its plan does not
  // decode.
  [[nodiscard]] size_t ValueReaders() const;
  // Decodes every record field by field, as a layout that no compiled plan
  // covers: for tests that hold the compiled plan against that decoding.
  // Call before the first Next().
  void DecodeFieldByField() { compilable_ = false; }
  // Whether the last record was decoded by the compiled plan.
  [[nodiscard]] bool DecodedByPlan() const { return compiled_ && compiled_->ok; }

 private:
  // A key value checked as the messages are made, as the key check checks
  // it: through the message field that reads the same channel the same way
  // (`twin`), or through a reader of its own.
  struct KeyCheck {
    const mdf::IChannel* channel;
    std::unique_ptr<mdf::RecordValueReader> reader;
    size_t twin = SIZE_MAX;  // index into fields_
    bool time = false;
    bool bytes = false;
    bool indexed = false;
    uint64_t there_from = UINT64_MAX;
  };
  struct Compiled;
  cBusGroupCursor(std::unique_ptr<mdf::RecordCursor> cursor, std::streambuf* file, const mdf::IDataGroup& data_group,
                  const mdf::IChannelGroup& group, const bus_group_kind& kind, double offset_s, bool quiet);
  // False when a key value of the current record is missing from the file.
  bool KeysThere(const std::vector<uint8_t>& record);
  // The checks a record of `record_size` bytes needs into looked_.
  void LookFor(size_t record_size);
  void AddKeyChecks(const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group);
  // The compiled plan of every field for records of `record_size` bytes;
  // false where a field is not one a plan decodes or does not lie inside.
  // A payload of variable length is not in the plan: `value_field` is its
  // field (SIZE_MAX: none), whose bytes come from the record cursor.
  bool MakePlan(size_t record_size, cBusRecordPlan& plan, size_t& value_field) const;
  // The compiled plan for records of `record_size` bytes, when a plan
  // covers them, they need no look at key values, and the data group holds
  // the group's records alone; null otherwise.
  Compiled* CompiledFor(size_t record_size);
  // Takes the next records at once where they lie one after another, for
  // the compiled plan; false where no such run is at hand.
  bool TakeRun();
  // The record's message by the compiled plan; its payload `value` instead
  // of the plan's when given.
  void Decode(const cBusRecordPlan& plan, const uint8_t* record, cBusMsgHelper_t& m,
              const std::vector<uint8_t>* value = nullptr);
  // The current record's message by the compiled plan `c`, its payload of
  // variable length read through the cursor; false (as the field-by-field
  // decoding) when that read fails or the value is missing from the file.
  bool DecodeWithValue(const Compiled& c, cBusMsgHelper_t& m);

  std::vector<KeyCheck> checks_;
  // The checks a record of `looked_size_` bytes needs (indices into
  // checks_): a group's records are mostly of one size, for which most key
  // values are always there.
  std::vector<size_t> looked_;
  size_t looked_size_ = SIZE_MAX;
  // Every field is one a compiled plan decodes, for records long enough.
  bool compilable_ = false;
  // The payload is a value of variable length, and the data group holds,
  // besides the group's records, only those of VLSD channel groups: the
  // compiled plan decodes record by record, never in runs.
  bool value_plan_ = false;
  // The compiled plan's payload is a value of variable length: no runs.
  bool value_payload_ = false;
  // The compiled plan and the records taken at once where they lie, not
  // handed out yet (valid until the record cursor moves on). Made only for
  // a group whose records its data group holds alone: one per data group,
  // so that the many groups of one data group hold no more each.
  struct Compiled {
    cBusRecordPlan plan;
    bool ok = false;  // `plan` decodes records of `size` bytes
    size_t size = SIZE_MAX;
    // The field of a payload of variable length (SIZE_MAX: none), and
    // whether a record of `size` bytes holds its offset field: a value of
    // a VLSD channel group is valid only then.
    size_t value_field = SIZE_MAX;
    bool offset_inside = false;
    bool value_checked = false;  // a key check looks at the value
    const uint8_t* run_next = nullptr;
    size_t run_stride = 0;
    uint64_t run_left = 0;
  };
  std::unique_ptr<Compiled> compiled_;
};
