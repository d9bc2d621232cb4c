#include "app/bus_group_cursor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/recordcursor.h"
#include "mdf/recordvaluereader.h"
#include "support/log.h"

namespace {

// The record length from which a channel's value is always in the record:
// a number or byte array at a fixed place, decoded by the library from its
// bits alone. Such a value is never missing, and an invalid one is the
// logger's own marking; UINT64_MAX for any other channel.
uint64_t there_from(const mdf::IChannel& channel) {
  const mdf::ChannelType type = channel.Type();
  if (type != mdf::ChannelType::Fixed && type != mdf::ChannelType::Master &&
      type != mdf::ChannelType::Synchronization)
    return UINT64_MAX;
  if (channel.ChannelArray() != nullptr) return UINT64_MAX;
  const uint32_t bits = channel.BitCount();
  const uint16_t bit_offset = channel.BitOffset();
  bool decodes = false;
  switch (channel.DataType()) {
    case mdf::ChannelDataType::UnsignedIntegerLe:
    case mdf::ChannelDataType::UnsignedIntegerBe:
    case mdf::ChannelDataType::SignedIntegerLe:
    case mdf::ChannelDataType::SignedIntegerBe:
      decodes = bits > 0 && bits <= 64;
      break;
    case mdf::ChannelDataType::FloatLe:
    case mdf::ChannelDataType::FloatBe:
      decodes = bits == 32 || bits == 64;
      break;
    case mdf::ChannelDataType::ByteArray:
      decodes = bits > 0 && bits % 8 == 0 && bit_offset == 0;
      break;
    default:
      break;
  }
  if (!decodes) return UINT64_MAX;
  return (uint64_t{channel.ByteOffset()} * 8 + bit_offset + bits + 7) / 8;
}

// A channel without bytes in the record: its value is the record's index.
bool is_virtual(const mdf::IChannel& channel) {
  const mdf::ChannelType type = channel.Type();
  return type == mdf::ChannelType::VirtualMaster || type == mdf::ChannelType::VirtualData;
}

bool is_bytes_type(mdf::ChannelDataType type) {
  return type >= mdf::ChannelDataType::ByteArray && type <= mdf::ChannelDataType::MimeStream;
}

// A message's payload is cut to a length held in one byte (a CAN frame's
// at most 64, a LIN frame's received byte count), so no more of a
// variable-length value is ever written.
constexpr uint64_t kValueBytesWritten = UINT8_MAX;

}  // namespace

std::string bus_missing_value_line(const std::string& channel, uint64_t sample) {
  return "Value of " + channel + " in sample " + std::to_string(sample) + " is missing from the file";
}

mdf::RemoteMaster bus_remote_master(const mdf::IChannelGroup& group) {
  const mdf::RemoteMaster master = mdf::FindRemoteMaster(group);
  // The observer route makes no observer for a data type it does not know.
  if (master.channel != nullptr && master.channel->DataType() > mdf::ChannelDataType::CanOpenTime)
    throw std::runtime_error("The master channel " + master.channel->Name() + " of a remote master holds no time.");
  return master;
}

cBusFieldPlan::cBusFieldPlan(std::unique_ptr<mdf::RecordCursor> cursor, std::streambuf* file,
                             const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group,
                             const bus_group_kind& kind, double offset_s, Picks picks, bool quiet)
    : cursor_(std::move(cursor)),
      data_group_(data_group),
      kind_(kind),
      offset_s_(offset_s),
      promised_(group.NofSamples()) {
  const mdf::RemoteMaster remote = bus_remote_master(group);
  if (remote.channel != nullptr) {
    const mdf::IDataGroup* master_data = remote.group->DataGroup();
    if (file == nullptr || master_data == nullptr) throw std::runtime_error("The remote master's records cannot be read.");
    // A cursor of its own, also in the same data group: the master group's
    // records are read once more, one at a time, never held whole.
    master_ = std::make_unique<MasterTime>();
    master_->channel = remote.channel;
    master_->records = std::make_unique<mdf::RecordCursor>(*file, *master_data, *remote.group, cursor_->Budget());
    master_->reader = std::make_unique<mdf::RecordValueReader>(*master_data, *remote.channel);
    // A VLSD master's values are numbers read from its own records' data.
    if (remote.channel->Type() == mdf::ChannelType::Vlsd) master_->reader->VlsdValuesFrom(*master_->records);
  }
  AddFields(data_group, group, picks, quiet);
  // The logger marks a record's key values invalid through any key
  // channel's invalidation bit.
  for (const mdf::IChannel* channel : group.Channels())
    if (channel != nullptr && (channel->Flags() & mdf::CnFlag::InvalidValid) != 0 &&
        is_key_channel(channel->Name(), kind_.prefix))
      marks_.push_back(channel);
}

cBusFieldPlan::cBusFieldPlan(cBusFieldPlan& from, const mdf::IChannelGroup& group, Picks picks)
    : cursor_(std::move(from.cursor_)),
      data_group_(from.data_group_),
      kind_(from.kind_),
      offset_s_(from.offset_s_),
      promised_(from.promised_),
      // Records taken as a run and not handed out yet count as read: a
      // run is taken only where no key value needs a look.
      taken_(cursor_->Taken()),
      limit_(from.limit_),
      marks_(from.marks_),
      master_(std::move(from.master_)) {
  AddFields(data_group_, group, picks, true);
}

cBusFieldPlan::~cBusFieldPlan() = default;

bool cBusFieldPlan::MasterTimeOf(double& time) {
  const mdf::RecordCursor& records = *master_->records;
  time = 0;
  // A virtual master's value is its record's index.
  master_->reader->AtSample(records.Sample());
  master_->reader->Scaled(records.RecordData(), records.RecordSize(), time);
  return master_->reader->Valid();
}

void cBusFieldPlan::KeepValueBytes(const mdf::IChannelGroup& group) {
  // Values of variable length are read whole where more than a payload's
  // start is decoded from them: numbers or text in signal data, and the
  // records of a group flagged as a VLSD channel group.
  if ((group.Flags() & mdf::CgFlag::VlsdChannel) == 0 && !whole_values_) cursor_->KeepVlsdBytes(kValueBytesWritten);
}

cBusKeyCheck::cBusKeyCheck(cBusGroupCursor& cursor, const mdf::IChannelGroup& group)
    : cBusKeyCheck(cursor, group, cursor.EndedOnMissingValue()) {}

cBusKeyCheck::cBusKeyCheck(cBusGroupCursor& cursor, const mdf::IChannelGroup& group, bool check_current)
    : cBusFieldPlan(cursor, group, Picks::kKeyChannels) {
  first_missing_.assign(fields_.size(), UINT64_MAX);
  // The record cursor keeps the value bytes it was set to: the message
  // fields read the key channels too.
  double time = 0;
  if (check_current && taken_ > 0) CheckRecord(taken_ - 1, time);
}

cBusKeyCheck::~cBusKeyCheck() = default;

cBusGroupCursor::cBusGroupCursor(std::streambuf& file, const mdf::IDataGroup& data_group,
                                 const mdf::IChannelGroup& group, const bus_group_kind& kind, double offset_s, bool quiet)
    : cBusGroupCursor(std::make_unique<mdf::RecordCursor>(file, data_group, group), &file, data_group, group, kind,
                      offset_s, quiet) {}

cBusGroupCursor::cBusGroupCursor(mdf::RecordFeed& feed, const mdf::IDataGroup& data_group,
                                 const mdf::IChannelGroup& group, const bus_group_kind& kind, double offset_s, bool quiet)
    : cBusGroupCursor(std::make_unique<mdf::RecordCursor>(feed, group), feed.File(), data_group, group, kind, offset_s,
                      quiet) {}

cBusGroupCursor::cBusGroupCursor(std::unique_ptr<mdf::RecordCursor> cursor, std::streambuf* file,
                                 const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group,
                                 const bus_group_kind& kind, double offset_s, bool quiet)
    : cBusFieldPlan(std::move(cursor), file, data_group, group, kind, offset_s, Picks::kMessageFields, quiet) {
  AddKeyChecks(data_group, group);
  KeepValueBytes(group);
  // Whether a plan covers the fields, whatever the records' size.
  cBusRecordPlan any(SIZE_MAX);
  size_t value_field = SIZE_MAX;
  compilable_ = master_ == nullptr && MakePlan(SIZE_MAX, any, value_field);
  value_payload_ = compilable_ && value_field != SIZE_MAX;
  if (value_payload_) {
    // A payload of variable length is read record by record through the
    // cursor: its plan is made for a data group that holds no other
    // group's records than those of VLSD channel groups, so that it stays
    // one per data group, or for one that runs of records are taken from.
    value_plan_ = true;
    for (const mdf::IChannelGroup* other : data_group.ChannelGroups())
      if (other != nullptr && other != &group && (other->Flags() & mdf::CgFlag::VlsdChannel) == 0)
        value_plan_ = false;
  }
}

cBusGroupCursor::~cBusGroupCursor() = default;

std::unique_ptr<mdf::RecordValueReader> cBusFieldPlan::NewReader(const mdf::IDataGroup& data_group,
                                                                   const mdf::IChannel& channel, bool bytes_only) {
  auto reader = std::make_unique<mdf::RecordValueReader>(data_group, channel);
  if (channel.Type() == mdf::ChannelType::Vlsd) {
    reader->VlsdValuesFrom(*cursor_);
    // A payload's bytes are written up to its length; a number or text is
    // decoded from all of them.
    if (!bytes_only) whole_values_ = true;
  }
  return reader;
}

void cBusFieldPlan::AddFields(const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group, Picks picks,
                              bool quiet) {
  const bool keys_only = picks == Picks::kKeyChannels;
  // The fields are picked first so that the list is made at its size.
  std::vector<std::pair<const mdf::IChannel*, bus_field>> picked;
  for (const mdf::IChannel* channel : group.Channels()) {
    // The observer route makes no observer for a data type it does not
    // know: such a channel fills nothing and is not checked.
    if (channel == nullptr || channel->DataType() > mdf::ChannelDataType::CanOpenTime) continue;
    if (channel->Type() == mdf::ChannelType::Vlsd) signal_data_.push_back(channel);
    // The observers file a channel's values under the group its block leads
    // back to; one that leads nowhere (a damaged tree) fills nothing.
    if (channel->ChannelGroup() != &group) continue;
    const std::string name = channel->Name();
    bus_field field = BUS_FIELD_NONE;
    const bool known = find_bus_field(name, &field);
    if (keys_only) {
      // Every key channel is checked, also one without a handler.
      if (is_key_channel(name, kind_.prefix)) picked.emplace_back(channel, field);
      continue;
    }
    if (!known) {
      if (!quiet && log_enabled(LOG_WARNING)) log_write(LOG_WARNING, nullptr, "Unmapped key: %s\n", name.c_str());
      continue;
    }
    if (field != BUS_FIELD_NONE) picked.emplace_back(channel, field);
  }
  fields_.reserve(picked.size());
  for (const auto& [channel, field] : picked) {
    fields_.emplace_back();
    Field& f = fields_.back();
    f.field = field;
    f.channel = channel;
    f.indexed = is_virtual(*channel);
    f.vlsd = channel->Type() == mdf::ChannelType::Vlsd;
    // A payload at a fixed place is copied straight from the record; its
    // reader is made only for a record too short to hold it (a group of
    // many thousands keeps none).
    if (!keys_only && field == BUS_FIELD_DATA && channel->DataType() == mdf::ChannelDataType::ByteArray) {
      f.there_from = there_from(*channel);
      f.first_byte = channel->ByteOffset();
      continue;
    }
    auto reader = NewReader(data_group, *channel, field != BUS_FIELD_TIME && is_bytes_type(channel->DataType()));
    if (keys_only) {
      f.reader = std::move(reader);
      f.there_from = there_from(*channel);
      continue;
    }
    // Fields that are their bits alone and fit their message field are
    // decoded here, as the reader would answer them; only the others keep
    // their reader.
    mdf::RecordValueReader::Plan plan;
    const uint32_t fits = field == BUS_FIELD_ID ? 32 : field == BUS_FIELD_TIME || field == BUS_FIELD_DATA ? 0 : 8;
    if (reader->BitsAlone(plan) && plan.bits <= fits && plan.first_byte <= UINT32_MAX) {
      f.plan = true;
      f.plan_first_byte = static_cast<uint32_t>(plan.first_byte);
      f.plan_shift = static_cast<uint8_t>(plan.shift);
      f.plan_bits = static_cast<uint8_t>(plan.bits);
      f.plan_mask = static_cast<uint32_t>(plan.mask);
    } else {
      f.reader = std::move(reader);
    }
  }
  // The last time channel wins, as its handler runs last.
  for (Field& f : fields_)
    if (f.field == BUS_FIELD_TIME) time_field_ = &f;
}

void cBusGroupCursor::AddKeyChecks(const mdf::IDataGroup& data_group, const mdf::IChannelGroup& group) {
  // A time, an identifier and a payload: one of each in a well-formed group.
  checks_.reserve(3);
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel == nullptr || channel->DataType() > mdf::ChannelDataType::CanOpenTime) continue;
    if (channel->ChannelGroup() != &group || !is_key_channel(channel->Name(), kind_.prefix)) continue;
    KeyCheck check{channel, nullptr};
    check.bytes = is_bytes_type(channel->DataType());
    check.there_from = there_from(*channel);
    check.indexed = is_virtual(*channel);
    // A message field reads the value the way the check does: a byte
    // array's bytes for the payload, a number for any other field.
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].channel != channel) continue;
      if (check.bytes == (fields_[i].field == BUS_FIELD_DATA)) check.twin = i;
    }
    const bool time = time_field_ != nullptr && time_field_->channel == channel;
    if (check.twin == SIZE_MAX) check.reader = NewReader(data_group, *channel, check.bytes && !time);
    checks_.push_back(std::move(check));
  }
  // A time read from a byte array is read as a number too.
  if (time_field_ != nullptr)
    for (KeyCheck& check : checks_) check.time = check.channel == time_field_->channel;
}

void cBusGroupCursor::LookFor(size_t record_size) {
  if (record_size == looked_size_) return;
  looked_.clear();
  for (size_t i = 0; i < checks_.size(); ++i)
    if (record_size < checks_[i].there_from) looked_.push_back(i);
  looked_size_ = record_size;
}

bool cBusGroupCursor::KeysThere(const std::vector<uint8_t>& record) {
  LookFor(record.size());
  int marked = -1;  // not looked at yet
  for (const size_t index : looked_) {
    KeyCheck& c = checks_[index];
    bool valid = false;
    if (c.twin != SIZE_MAX) {
      valid = fields_[c.twin].last_valid;
    } else {
      if (c.indexed) c.reader->AtSample(cursor_->Sample());
      if (c.time || !c.bytes) {
        double value = 0;
        c.reader->Scaled(record, value);
      }
      if (c.bytes) {
        c.reader->Bytes(record, *cursor_, bytes_);
        if (cursor_->Failed()) return false;
      }
      valid = c.reader->Valid();
    }
    if (valid) continue;
    // A value the logger marked invalid (the invalidation bit of any key
    // channel of the record) is converted as it stands.
    if (marked < 0) {
      marked = 0;
      for (const mdf::IChannel* channel : marks_) marked = marked || !channel->GetValid(record, 0);
    }
    if (marked == 0) return false;
  }
  return true;
}

bool cBusFieldPlan::Finish() {
  for (const mdf::IChannel* channel : signal_data_) cursor_->ReadAllSignalData(*channel);
  return !Failed();
}

size_t cBusGroupCursor::ValueReaders() const {
  size_t count = 0;
  for (const Field& f : fields_) count += f.reader != nullptr ? 1 : 0;
  for (const KeyCheck& c : checks_) count += c.reader != nullptr ? 1 : 0;
  return count;
}

bool cBusFieldPlan::Failed() const { return missing_ || DataFailed(); }

bool cBusFieldPlan::DataFailed() const {
  return short_ || cursor_->Failed() || (master_ && master_->records->Failed());
}

bool cBusFieldPlan::EndedShort() const {
  return short_ && !cursor_->Failed() && !(master_ && master_->records->Failed());
}

bool cBusFieldPlan::Advance() {
  if (taken_ >= promised_) return false;
  // Fewer records than the group counts: its data (or its master's) is
  // cut or damaged.
  if (!cursor_->Next() || (master_ && !master_->records->Next())) {
    short_ = true;
    return false;
  }
  ++taken_;
  return true;
}

bool cBusKeyCheck::CheckRecord(uint64_t sample, double& time) {
  const std::vector<uint8_t>& record = cursor_->Record();
  // Past the messages handed out, no value is wanted.
  const bool wanted = sample < limit_;
  // A value the logger marked invalid (the invalidation bit of any key
  // channel of the record) is converted as it stands; any other invalid
  // value means its bytes are not in the file.
  bool marked = false;
  for (const mdf::IChannel* channel : marks_) marked = marked || !channel->GetValid(record, 0);
  time = 0;
  for (size_t i = 0; i < fields_.size(); ++i) {
    Field& f = fields_[i];
    // A value always in the record needs no look unless it is the time.
    if (&f != time_field_ && record.size() >= f.there_from) continue;
    const bool bytes = is_bytes_type(f.channel->DataType());
    if (f.indexed) f.reader->AtSample(sample);
    // The time as the output reads it, whatever its data type.
    if (&f == time_field_ || !bytes) {
      double value = 0;
      f.reader->Scaled(record, value);
      if (&f == time_field_) time = value;
    }
    // A byte array's bytes decide whether its value is in the file.
    if (bytes) {
      f.reader->Bytes(record, *cursor_, bytes_);
      if (cursor_->Failed()) return false;
    }
    if (!f.reader->Valid() && !marked && wanted && i < first_missing_.size() && first_missing_[i] == UINT64_MAX)
      first_missing_[i] = sample;
  }
  if (master_ && !MasterTimeOf(time) && wanted && master_->first_missing == UINT64_MAX)
    master_->first_missing = sample;
  time += offset_s_;
  return true;
}

bool cBusKeyCheck::FirstMissing(std::string& channel, uint64_t& sample) const {
  for (size_t i = 0; i < first_missing_.size(); ++i) {
    if (first_missing_[i] == UINT64_MAX) continue;
    channel = fields_[i].channel->Name();
    sample = first_missing_[i];
    return true;
  }
  if (master_ && master_->first_missing != UINT64_MAX) {
    channel = master_->channel->Name();
    sample = master_->first_missing;
    return true;
  }
  return false;
}

bool cBusKeyCheck::MissingForRecordsEndingEarly() {
  size_t first = 0;
  while (first < first_missing_.size() && first_missing_[first] == UINT64_MAX) ++first;
  if (first == first_missing_.size() || taken_ == 0 || first_missing_[first] != taken_ - 1) return false;
  const mdf::IChannel& channel = *fields_[first].channel;
  if (channel.VlsdRecordId() == 0) return false;
  for (const mdf::IChannelGroup* values : data_group_.ChannelGroups()) {
    if (values == nullptr || values->RecordId() != channel.VlsdRecordId()) continue;
    if (taken_ > values->NofSamples()) return false;
    // The value is looked for again where the read stands: one not found
    // now lies past the data's end.
    return !cursor_->VlsdValue(channel, bytes_) && !cursor_->Failed();
  }
  return false;
}

namespace {

// The value of a planned field as the value reader answers it: its bits
// when the record holds them (fewer than 8 bytes may follow the first one);
// false (and 0) when it does not, a value missing from the record.
bool planned_value(const uint8_t* record, uint64_t size, uint64_t first_byte, unsigned shift, unsigned bits,
                   uint64_t mask, uint64_t& value) {
  value = 0;
  if (first_byte > size || shift + bits > 8 * (size - first_byte)) return false;
  uint64_t word = 0;
  if (size - first_byte >= sizeof word) {
    word = mdf::LoadLittleEndian64(record + first_byte);
  } else {
    uint8_t bytes[sizeof word] = {};
    std::memcpy(bytes, record + first_byte, static_cast<size_t>(size - first_byte));
    word = mdf::LoadLittleEndian64(bytes);
  }
  value = (word >> shift) & mask;
  return true;
}

}  // namespace

bool cBusGroupCursor::MakePlan(size_t record_size, cBusRecordPlan& plan, size_t& value_field) const {
  plan = cBusRecordPlan(record_size);
  value_field = SIZE_MAX;
  bool payload = false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    // A virtual or VLSD field's value is not in the record's own bytes;
    // a payload of variable length (a byte array in signal data or in a
    // VLSD channel group) is copied from where the cursor reads it, the
    // message's one payload.
    if (f.indexed) return false;
    if (f.vlsd) {
      if (f.field != BUS_FIELD_DATA || f.channel->DataType() != mdf::ChannelDataType::ByteArray || payload)
        return false;
      value_field = i;
      payload = true;
      continue;
    }
    if (f.field == BUS_FIELD_DATA) {
      if (payload) return false;
      payload = true;
    }
    uint64_t first_byte = 0;
    bool added = false;
    switch (f.field) {
      case BUS_FIELD_TIME:
        added = f.reader != nullptr && f.reader->WholeDouble(first_byte) && plan.AddTime(first_byte);
        break;
      case BUS_FIELD_DATA:
        // A payload at a fixed place; the plan's record holds it whole.
        added = f.there_from != UINT64_MAX && plan.AddPayload(f.first_byte, f.there_from - f.first_byte);
        break;
      default:
        added = f.plan && plan.AddBits(f.field, f.plan_first_byte, f.plan_shift, f.plan_bits, f.plan_mask);
        break;
    }
    if (!added) return false;
  }
  return true;
}

cBusGroupCursor::Compiled* cBusGroupCursor::CompiledFor(size_t record_size) {
  if (compiled_ && compiled_->size == record_size) return compiled_->ok ? compiled_.get() : nullptr;
  // Runs of records are at hand only where the data group holds the
  // group's records alone; a payload of variable length needs none.
  if (!compilable_ || (cursor_->RunRecordSize() == 0 && !value_plan_)) return nullptr;
  if (!compiled_) compiled_ = std::make_unique<Compiled>();
  Compiled& c = *compiled_;
  c.size = record_size;
  c.ok = false;
  // A record that needs a look at its key values is read field by field,
  // but for the payload of variable length, which the plan's decoding
  // looks at itself.
  LookFor(record_size);
  size_t value_field = SIZE_MAX;
  if (!MakePlan(record_size, c.plan, value_field)) return nullptr;
  c.value_checked = false;
  for (const size_t index : looked_) {
    if (value_field == SIZE_MAX || checks_[index].twin != value_field) return nullptr;
    c.value_checked = true;
  }
  c.value_field = value_field;
  if (value_field != SIZE_MAX) {
    const mdf::IChannel& channel = *fields_[value_field].channel;
    const uint64_t end = uint64_t{channel.ByteOffset()} * 8 + channel.BitOffset() + channel.BitCount();
    c.offset_inside = end <= uint64_t{record_size} * 8;
  }
  c.ok = true;
  return &c;
}

void cBusGroupCursor::Decode(const cBusRecordPlan& plan, const uint8_t* record, cBusMsgHelper_t& m,
                             const std::vector<uint8_t>* value) {
  m.time = 0;
  m.bus_channel = 0;
  m.id = 0;
  m.can_error = can_error_fields{};
  cBusRecordPlan::Payload payload = plan.Decode(record, m);
  if (value != nullptr) payload = {value->data(), value->size()};
  m.kind = kind_.kind;
  m.time += offset_s_;
  finish_bus_message(kind_, m, payload.bytes, payload.size);
}

bool cBusGroupCursor::DecodeWithValue(const Compiled& c, cBusMsgHelper_t& m) {
  const mdf::IChannel& channel = *fields_[c.value_field].channel;
  // The value as the value reader's bytes answer it: missing when the
  // file holds none there; one of a VLSD channel group valid once the
  // record holds its offset field too. One in signal data is invalid also
  // where the record's invalidation bit marks it; that changes nothing
  // here: a key channel's own bit marks the record's key values, which are
  // then converted as they stand, and no other channel's value is looked
  // at.
  const bool found = cursor_->VlsdValue(channel, bytes_);
  const bool valid = found && (channel.VlsdRecordId() == 0 || c.offset_inside);
  if (cursor_->Failed()) return false;
  // Only a key channel's value is looked at.
  if (!valid && c.value_checked) {
    // A key value the logger marked invalid (the invalidation bit of any
    // key channel of the record) is converted as it stands.
    bool marked = false;
    for (const mdf::IChannel* mark : marks_) marked = marked || !mark->GetValid(cursor_->Record(), 0);
    if (!marked) {
      missing_ = true;
      return false;
    }
  }
  // Reading the value may have moved the window the record lay in; the
  // cursor then holds it in its own copy.
  Decode(c.plan, cursor_->RecordData(), m, &bytes_);
  return true;
}

bool cBusGroupCursor::TakeRun() {
  // Runs of records are taken where each is decoded alike: by the compiled
  // plan, the group's records being of one size, their payloads in them.
  if (!compilable_ || value_payload_ || taken_ >= limit_ || taken_ >= promised_) return false;
  const size_t size = cursor_->RunRecordSize();
  if (size == 0) return false;
  Compiled* c = CompiledFor(size);
  if (c == nullptr) return false;
  constexpr uint64_t kRun = 256;
  const uint64_t most = std::min({kRun, promised_ - taken_, limit_ - taken_});
  const uint8_t* first = nullptr;
  size_t stride = 0;
  const uint64_t count = cursor_->NextRun(most, first, stride);
  if (count == 0) return false;
  c->run_next = first;
  c->run_stride = stride;
  c->run_left = count;
  return true;
}

bool cBusGroupCursor::Next(cBusMsgHelper_t& m) {
  if ((compiled_ && compiled_->run_left > 0) || TakeRun()) {
    Compiled& c = *compiled_;
    const uint8_t* record = c.run_next;
    c.run_next += c.run_stride;
    --c.run_left;
    ++taken_;
    Decode(c.plan, record, m);
    return true;
  }
  if (taken_ >= limit_) {
    while (Advance()) {
    }
    return false;
  }
  if (!Advance()) return false;
  // The record where it lies, read in place; a VLSD value read on the way
  // may move the window, which leaves the record in the cursor's own copy.
  const uint8_t* record = cursor_->RecordData();
  size_t record_size = cursor_->RecordSize();
  if (const Compiled* c = compilable_ ? CompiledFor(record_size) : nullptr) {
    if (c->value_field != SIZE_MAX) return DecodeWithValue(*c, m);
    Decode(c->plan, record, m);
    return true;
  }
  m.time = 0;
  m.bus_channel = 0;
  m.id = 0;
  m.can_error = can_error_fields{};
  sso_string_resize(&m.data, 0, 0);
  for (Field& f : fields_) {
    if (f.indexed && f.reader) f.reader->AtSample(cursor_->Sample());
    switch (f.field) {
      case BUS_FIELD_TIME: {
        double value = 0;
        f.reader->Scaled(record, record_size, value);
        f.last_valid = f.reader->Valid();
        m.time = value;
        break;
      }
      case BUS_FIELD_ID: {
        if (f.plan) {
          uint64_t bits = 0;
          f.last_valid =
              planned_value(record, record_size, f.plan_first_byte, f.plan_shift, f.plan_bits, f.plan_mask, bits);
          m.id |= static_cast<uint32_t>(bits);
          break;
        }
        uint32_t value = 0;
        f.reader->Scaled(record, record_size, value);
        f.last_valid = f.reader->Valid();
        m.id |= value;
        break;
      }
      case BUS_FIELD_DATA: {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        if (record_size >= f.there_from) {
          bytes = record + f.first_byte;
          size = static_cast<size_t>(f.there_from - f.first_byte);
          f.last_valid = true;
        } else {
          if (!f.reader) f.reader = NewReader(data_group_, *f.channel, true);
          if (f.indexed) f.reader->AtSample(cursor_->Sample());
          f.reader->Bytes(cursor_->Record(), *cursor_, bytes_);
          f.last_valid = f.reader->Valid();
          if (cursor_->Failed()) return false;
          record = cursor_->RecordData();
          record_size = cursor_->RecordSize();
          bytes = bytes_.data();
          size = bytes_.size();
        }
        sso_string_resize(&m.data, 0, 0);
        if (sso_string_append_n(&m.data, reinterpret_cast<const char*>(bytes), static_cast<int64_t>(size)) == nullptr)
          throw std::bad_alloc();
        break;
      }
      default: {
        if (f.plan) {
          uint64_t bits = 0;
          f.last_valid =
              planned_value(record, record_size, f.plan_first_byte, f.plan_shift, f.plan_bits, f.plan_mask, bits);
          store_byte_field(&m, f.field, static_cast<uint8_t>(bits));
          break;
        }
        uint8_t value = 0;
        f.reader->Scaled(record, record_size, value);
        f.last_valid = f.reader->Valid();
        store_byte_field(&m, f.field, value);
        break;
      }
    }
    // Reading a value of variable length may move the window the record
    // lay in; the cursor then holds it in its own copy.
    if (f.vlsd && f.field != BUS_FIELD_DATA) {
      record = cursor_->RecordData();
      record_size = cursor_->RecordSize();
    }
  }
  // Only a record that needs a look is copied out of the reader's window:
  // records of many lanes held in copies would add up.
  LookFor(record_size);
  if (!looked_.empty() && !KeysThere(cursor_->Record())) {
    missing_ = true;
    return false;
  }
  // The remote master's value stands in for any time of the group's own.
  if (master_ && !MasterTimeOf(m.time)) {
    missing_ = true;
    return false;
  }
  m.kind = kind_.kind;
  m.time += offset_s_;
  kind_.fix_up(&m);
  return true;
}
