#include "app/mdf_bus_reader.h"

#include <functional>
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/bus_group_cursor.h"
#include "app/bus_message_fill.h"
#include "app/bus_message_merge.h"
#include "app/cmdf_reader.h"
#include "app/io_wrapper.h"
#include "app/mdf_log_bridge.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/isampleobserver.h"
#include "mdf/isourceinformation.h"
#include "mdf/ixmlfile.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"
#include "mdf/recordcursor.h"
#include "support/log.h"

namespace {

// A text of the file as a log line may quote it: control characters would
// let a file write lines of its own, and a tool text may be long.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < 64; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  return out + (text.size() > 64 ? "...\"" : "\"");
}

// Empty when the identification block is one of the supported logger
// family's, else the line that says which field tells it apart. Checked
// before the block tree is read: a file of another version or program
// says so even when its tree is not one this reader takes.
std::string refusal_of_id(const mdf::MdfFile& file) {
  const std::string program = file.ProgramId();
  if (program != "QZ") return "Unsupported file: program identifier " + quoted(program) + ", not \"QZ\"";
  const int major = file.MainVersion();
  const int minor = file.MinorVersion();
  if (major != 4 || (minor != 11 && minor != 20))
    return "Unsupported file: MDF version " + std::to_string(major) + "." + std::to_string(minor) +
           ", not 4.11 or 4.20";
  return {};
}

// A metadata block's XML (none: empty), parsed once under the file's name:
// a damaged text is said once, naming the file it is in. Queries on the
// block would parse it again, and unnamed, for every text asked of it.
std::unique_ptr<mdf::IXmlFile> parsed_xml(const mdf::IMetaData* metadata, const std::string& name) {
  std::unique_ptr<mdf::IXmlFile> document = mdf::MakeXmlFile("Expat");
  document->FileName(name);
  if (metadata != nullptr) document->ParseString(metadata->XmlBody());
  return document;
}

// The same for the file history that the header holds.
std::string refusal_of(mdf::MdfReader& reader, const std::string& name) {
  const mdf::IHeader* header = reader.HeaderOf();
  if (header == nullptr) return "Unsupported file: no header block";
  const auto histories = header->FileHistories();
  if (histories.size() != 1 || histories[0] == nullptr)
    return "Unsupported file: " + std::to_string(histories.size()) + " file-history entries, not one";
  const mdf::IMetaData* tool = histories[0]->MetaData();
  if (tool == nullptr) return "Unsupported file: file history without tool texts";
  const auto texts = parsed_xml(tool, name);
  const std::string id = texts->Property("tool_id", "");
  const std::string vendor = texts->Property("tool_vendor", "");
  if (id != "QZ") return "Unsupported file: file history tool " + quoted(id) + ", not \"QZ\"";
  if (!vendor.empty()) return "Unsupported file: file history tool vendor " + quoted(vendor) + ", not empty";
  return {};
}

// An unsigned decimal number at the start of the text, 0 when there is none.
uint32_t number_of(const std::string& text) {
  std::istringstream in(text);
  uint32_t value = 0;
  in >> value;
  return value;
}

// The distinct channel-name prefixes (text before the first ".") of a group's
// channels other than its master.
std::set<std::string> prefixes_of(const mdf::IChannelGroup& group) {
  std::set<std::string> prefixes;
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel == nullptr || channel->Type() == mdf::ChannelType::Master) continue;
    const std::string name = channel->Name();
    const size_t dot = name.find('.');
    if (dot != std::string::npos) prefixes.insert(name.substr(0, dot));
  }
  return prefixes;
}

// A group the observer route files at least one observer under: one of
// its channels is of a data type observers are made for, and its block
// leads back to the group (in a damaged tree it may lead nowhere).
bool has_observed_channel(const mdf::IChannelGroup& group) {
  for (const mdf::IChannel* channel : group.Channels())
    if (channel != nullptr && channel->DataType() <= mdf::ChannelDataType::CanOpenTime &&
        channel->ChannelGroup() == &group)
      return true;
  return false;
}

// Why a group fails has_observed_channel, said before the data group's
// line: nothing in the library logs it.
std::string unobserved_group_cause(const mdf::IChannelGroup& group) {
  for (const mdf::IChannel* channel : group.Channels())
    if (channel != nullptr && channel->DataType() <= mdf::ChannelDataType::CanOpenTime)
      return "The channels of " + mdf::ChannelGroupText(group) + " do not lead back to it.";
  return "The channels of " + mdf::ChannelGroupText(group) + " are all of unknown data types.";
}

std::string xml_of(const mdf::IMetaData* metadata) { return metadata != nullptr ? metadata->XmlBody() : std::string(); }

// The kind of a group whose channels carry exactly one recognised prefix.
const bus_group_kind* kind_of(const mdf::IChannelGroup& group) {
  const std::set<std::string> prefixes = prefixes_of(group);
  return prefixes.size() == 1 ? find_bus_group_kind(*prefixes.begin()) : nullptr;
}

// The place of a data group in the file's list, counted from 1; `otherwise`
// when it is not listed.
size_t index_in(const std::vector<mdf::IDataGroup*>& data_groups, const mdf::IDataGroup* data_group,
                size_t otherwise) {
  const auto found = std::find(data_groups.begin(), data_groups.end(), data_group);
  return data_group != nullptr && found != data_groups.end() ? static_cast<size_t>(found - data_groups.begin()) + 1
                                                             : otherwise;
}

// The reasons a file's messages cannot be read, in the same words on both
// routes: each failure ends in one exception carrying its line, logged
// where the messages are asked for.
const char kUnfinishedText[] = "Unfinished file could not be finalized";

// A data group's records that cannot be read, found before the first
// message; `cause`: the line that says why where nothing logged it (empty
// where the library did), said first.
struct read_failure : std::runtime_error {
  read_failure(const std::string& line, std::string cause) : std::runtime_error(line), cause(std::move(cause)) {}
  std::string cause;
};

// The remote masters that give the times of the written groups, each
// resolved before any data is read, so that both routes fail a file whose
// remote master gives no times with the same reason.
std::map<const mdf::IChannelGroup*, mdf::RemoteMaster> remote_masters(const mdf::IHeader& header) {
  std::map<const mdf::IChannelGroup*, mdf::RemoteMaster> masters;
  for (const mdf::IDataGroup* data_group : header.DataGroups()) {
    if (data_group == nullptr) continue;
    for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
      if (group == nullptr || group->NofSamples() == 0 || !group->HasRemoteMaster() || kind_of(*group) == nullptr)
        continue;
      masters.emplace(group, bus_remote_master(*group));
    }
  }
  return masters;
}

// Which samples of a recognised group have the invalidation bit of a key
// channel set. An invalid value there is the logger's own marking and is
// converted as it stands; any other invalid value means its bytes are not in
// the file. Made only for groups whose key channels have invalidation bits.
class InvalidationMarks : public mdf::ISampleObserver {
 public:
  InvalidationMarks(mdf::IDataGroup& data_group, const mdf::IChannelGroup& group,
                    std::vector<const mdf::IChannel*> channels)
      : ISampleObserver(data_group), record_id_(group.RecordId()), channels_(std::move(channels)) {}

  bool TakeSample(uint64_t sample, uint64_t record_id, const std::vector<uint8_t>& record) override {
    if (record_id != record_id_) return true;
    bool marked = false;
    for (const mdf::IChannel* channel : channels_) marked = marked || !channel->GetValid(record, 0);
    // Samples arrive in order, each once: the marks grow with the data read.
    if (sample >= marks_.size()) marks_.resize(sample + 1, false);
    marks_[sample] = marked;
    return true;
  }

  [[nodiscard]] bool Marked(uint64_t sample) const { return sample < marks_.size() && marks_[sample]; }

 private:
  uint64_t record_id_;
  std::vector<const mdf::IChannel*> channels_;
  std::vector<bool> marks_;
};

std::unique_ptr<InvalidationMarks> make_invalidation_marks(mdf::IDataGroup& data_group,
                                                           const mdf::IChannelGroup& group) {
  const bus_group_kind* kind = kind_of(group);
  if (kind == nullptr) return nullptr;
  std::vector<const mdf::IChannel*> channels;
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel != nullptr && (channel->Flags() & mdf::CnFlag::InvalidValid) != 0 &&
        is_key_channel(channel->Name(), kind->prefix))
      channels.push_back(channel);
  }
  if (channels.empty()) return nullptr;
  return std::make_unique<InvalidationMarks>(data_group, group, std::move(channels));
}

// Every one of the first n samples of a key channel must have its value:
// one whose bytes the file lacks (signal data cut short, an offset outside
// it) would otherwise come out as an empty or zero field of a frame.
void require_values(const mdf::IChannelObserver& observer, size_t n, const InvalidationMarks* marks) {
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < n; ++i) {
    if (observer.GetSampleByteArray(i, scratch) || (marks != nullptr && marks->Marked(i))) continue;
    throw std::runtime_error(bus_missing_value_line(observer.Name(), i));
  }
}

// Time order that is a strict weak order also when times are not numbers
// (those go last), as sorting needs.
bool earlier(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) { return bus_time_before(a.time, b.time); }

// The VLSD channels of a group that the observers read.
std::vector<const mdf::IChannel*> observed_vlsd_channels(const mdf::IChannelGroup& group) {
  std::vector<const mdf::IChannel*> channels;
  for (const mdf::IChannel* channel : group.Channels())
    if (channel != nullptr && channel->Type() == mdf::ChannelType::Vlsd &&
        channel->DataType() <= mdf::ChannelDataType::CanOpenTime)
      channels.push_back(channel);
  return channels;
}

// The check of a group that is not written as the observers' read makes
// it: its record count, and its VLSD values, which its observers would
// read. For the data groups that hold no written group, before the first
// message.
struct GroupCheck {
  GroupCheck(mdf::RecordFeed& feed, const mdf::IChannelGroup& channel_group)
      : group(&channel_group), counter(std::make_unique<mdf::RecordCursor>(feed, channel_group)) {
    // Only whether each value is there counts, not its bytes.
    counter->KeepVlsdBytes(0);
    vlsd = observed_vlsd_channels(channel_group);
    // The observers load the signal data of each such channel whole, also
    // where no record points.
    for (const mdf::IChannel* channel : vlsd) counter->ReadAllSignalData(*channel);
  }

  // Checks the group's next record; false when it cannot be read.
  bool Take() {
    if (!counter->Next()) return false;
    ++count;
    // Values in a VLSD channel group of their own are read as the
    // observers read them.
    for (const mdf::IChannel* channel : vlsd) counter->VlsdValue(*channel, value);
    return !counter->Failed();
  }

  // Every counted record was there and could be read.
  [[nodiscard]] bool Whole() const { return !counter->Failed() && count >= group->NofSamples(); }
  // The records ended before the group's count with no read failing.
  [[nodiscard]] bool EndedShort() const { return !counter->Failed() && count < group->NofSamples(); }

  const mdf::IChannelGroup* group;
  std::unique_ptr<mdf::RecordCursor> counter;
  std::vector<const mdf::IChannel*> vlsd;
  std::vector<uint8_t> value;
  uint64_t count = 0;
};

// Runs the checks of `groups` (of one data group) over the data group's
// records: one feed for all, made from the file's `read`, which hands the
// records of a VLSD channel group to every group whose channels name it.
std::vector<GroupCheck> run_checks(cFileRead& read, const mdf::IDataGroup& data_group,
                                   const std::vector<const mdf::IChannelGroup*>& groups) {
  std::vector<GroupCheck> checks;
  if (groups.empty()) return checks;
  const std::shared_ptr<mdf::RecordFeed> feed = read.NewFeed(data_group);
  checks.reserve(groups.size());
  std::map<uint64_t, size_t> by_id;
  for (const mdf::IChannelGroup* group : groups) {
    checks.emplace_back(*feed, *group);
    by_id.emplace(group->RecordId(), checks.size() - 1);
  }
  uint64_t record_id = 0;
  while (feed->Advance(record_id)) {
    const auto found = by_id.find(record_id);
    if (found == by_id.end() || !checks[found->second].Take()) break;
  }
  return checks;
}

// The groups of a data group that are counted, not written, as the written
// groups' cursors read the data group: each record is counted as it
// passes (its VLSD values read as the observers read them) and not kept.
struct SharedPass {
  SharedPass(const cFileRead& read, const mdf::IDataGroup& data_group,
             const std::vector<const mdf::IChannelGroup*>& groups)
      : feed(read.File(), data_group, read.Budget()) {
    counters.reserve(groups.size());
    for (const mdf::IChannelGroup* group : groups) {
      counters.push_back({group, std::make_unique<mdf::RecordCursor>(feed, *group), observed_vlsd_channels(*group)});
      Counter& counter = counters.back();
      // Only whether each value is there counts, not its bytes.
      counter.records->KeepVlsdBytes(0);
      if (counter.vlsd.empty()) {
        counter.records->TakeAsRead();
        continue;
      }
      mdf::RecordCursor* records = counter.records.get();
      const std::vector<const mdf::IChannel*>* vlsd = &counter.vlsd;
      records->TakeAsRead([this, records, vlsd] {
        for (const mdf::IChannel* channel : *vlsd) records->VlsdValue(*channel, value);
      });
    }
  }

  // Reads the data group to its end for the counted groups; false when one
  // of them is not whole, with `ended_short` set when its records ended
  // before its count with no read failing.
  bool Finish(bool& ended_short) {
    if (!feed.Finish()) return false;
    for (Counter& counter : counters) {
      // The observers load such a channel's signal data whole.
      for (const mdf::IChannel* channel : counter.vlsd) counter.records->ReadAllSignalData(*channel);
      if (counter.records->Failed()) return false;
      ended_short = counter.records->Taken() < counter.group->NofSamples();
      if (ended_short) return false;
    }
    return true;
  }

  struct Counter {
    const mdf::IChannelGroup* group;
    std::unique_ptr<mdf::RecordCursor> records;
    std::vector<const mdf::IChannel*> vlsd;
  };
  mdf::RecordFeed feed;
  std::vector<Counter> counters;  // after the feed: they leave it first
  std::vector<uint8_t> value;
};

}  // namespace

cMdfReader_t::cMdfReader_t(const std::shared_ptr<std::streambuf>& stream, const std::string& name)
    : stream_(stream), name_(name) {
  reader_ = std::make_shared<mdf::MdfReader>(stream, name);
  if (reader_->GetFile() == nullptr) throw std::runtime_error("Unable to read file");
  if (const std::string refusal = refusal_of_id(*reader_->GetFile()); !refusal.empty())
    throw std::runtime_error(refusal);
  // A tree that stops part way (a cut or damaged file) would otherwise read
  // as a log without messages and pass for converted.
  if (!reader_->ReadEverythingButData() || reader_->GetFile() == nullptr)
    throw std::runtime_error("Unable to read file");
  if (const std::string refusal = refusal_of(*reader_, name_); !refusal.empty()) throw std::runtime_error(refusal);
  // The pages the tree's read kept stay for the data's reads only where
  // those read: the stream is told where the data lies.
  auto* io = dynamic_cast<cIO_wrapper*>(stream_.get());
  const mdf::IHeader* header = reader_->HeaderOf();
  if (io == nullptr || io->KeptBytes() == 0 || header == nullptr) return;
  const std::function<void(int64_t, uint64_t)> data_at = [io](int64_t position, uint64_t bytes) {
    io->DataAt(position, bytes);
  };
  for (const mdf::IDataGroup* group : header->DataGroups())
    if (group != nullptr) group->DataSpans(io->KeptPage(), data_at);
}

cMdfReader_t::~cMdfReader_t() = default;

void cMdfReader_t::getFileInfo(input_file_info* info) const {
  const mdf::IHeader* header = reader_->HeaderOf();
  if (header == nullptr) return;
  info->start_time = static_cast<double>(header->StartTime() / 1000) * 1e-6;
  const mdf::IMetaData* metadata = header->MetaData();
  if (metadata == nullptr) return;
  for (const mdf::PropertyTag& top : mdf::IMetaData::PropertyTagsOf(*parsed_xml(metadata, name_))) {
    for (const mdf::PropertyTag& tag : top.children) {
      if (tag.name == "serial number") {
        const std::string value = tag.Value();
        sso_string_assign_n(&info->serial_number, value.c_str(), static_cast<int64_t>(strlen(value.c_str())));
      } else if (tag.name == "session") {
        info->session = number_of(tag.Value());
      } else if (tag.name == "split") {
        info->split = number_of(tag.Value());
      }
    }
  }
}

std::vector<cBusMsgHelper_t> cMdfReader_t::getIterator() {
  const mdf::IHeader* header = reader_->HeaderOf();
  if (header == nullptr) return {};
  const double offset_s = static_cast<double>(header->StartTime()) * 1e-9;
  const auto data_groups = header->DataGroups();
  const auto remotes = remote_masters(*header);

  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  std::map<const mdf::IChannelGroup*, std::unique_ptr<InvalidationMarks>> marks;
  std::map<const mdf::IDataGroup*, size_t> index_of;
  for (size_t i = 0; i < data_groups.size(); ++i) index_of.emplace(data_groups[i], i + 1);
  for (mdf::IDataGroup* group : data_groups) {
    if (group == nullptr) continue;
    mdf::MakeDataGroupObservers(*group, observers);
    for (const mdf::IChannelGroup* channel_group : group->ChannelGroups()) {
      if (channel_group == nullptr) continue;
      std::unique_ptr<InvalidationMarks> group_marks = make_invalidation_marks(*group, *channel_group);
      if (group_marks != nullptr) marks[channel_group] = std::move(group_marks);
    }
    // What the observers hold is not the file's.
    if (!reader_->ReadData(*group)) throw std::runtime_error(unread_data_line(index_of.at(group)));
  }
  // Counts and lengths of an unfinished file that the library could not
  // repair are stale: frames behind them would be dropped without a word.
  if (!reader_->IsFinalized()) throw std::runtime_error(kUnfinishedText);

  // A group's sample count comes from the file; the observers hold no more
  // samples than its data can, so they bound the message slots.
  std::map<const mdf::IChannelGroup*, uint64_t> stored;
  for (const auto& observer : observers) {
    if (observer == nullptr) continue;
    const mdf::IChannelGroup* channel_group = observer->Channel().ChannelGroup();
    if (channel_group == nullptr || stored.count(channel_group) != 0) continue;
    std::vector<uint8_t> values;
    observer->GetScaledValues(values);
    // The group's sample counter tells how many records the read really
    // handed over: the observers are sized before the read, so a read that
    // stopped part way leaves default values behind the last record.
    stored[channel_group] = std::min<uint64_t>({values.size(), channel_group->NofSamples(), channel_group->Sample()});
  }
  uint64_t total = 0;
  for (const auto& [channel_group, count] : stored)
    if ((channel_group->Flags() & mdf::CgFlag::VlsdChannel) == 0) total += count;

  // The observers of the remote masters' channels, looked up once.
  std::map<const mdf::IChannel*, const mdf::IChannelObserver*> observer_of;
  if (!remotes.empty()) {
    for (const auto& [group, remote] : remotes) observer_of.emplace(remote.channel, nullptr);
    for (const auto& observer : observers) {
      if (observer == nullptr) continue;
      const auto wanted = observer_of.find(&observer->Channel());
      if (wanted != observer_of.end()) wanted->second = observer.get();
    }
  }

  const channel_handler_table handlers = make_channel_handler_table();
  std::vector<cBusMsgHelper_t> messages(static_cast<size_t>(total));
  size_t filled = 0;
  for (mdf::IDataGroup* group : data_groups) {
    if (group == nullptr) continue;
    for (const mdf::IChannelGroup* channel_group : group->ChannelGroups()) {
      if (channel_group == nullptr) continue;
      const auto found = stored.find(channel_group);
      const uint64_t count = found != stored.end() ? found->second : 0;
      const uint64_t promised = channel_group->NofSamples();
      if (promised == 0) continue;
      const bus_group_kind* kind = kind_of(*channel_group);
      if (kind == nullptr) continue;
      // Fewer records read than the group counts: its data is cut or damaged,
      // and the file must not pass for converted with messages missing.
      if (count < promised) throw std::runtime_error(unread_data_line(index_of.at(group)));
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, total - filled));
      if (n == 0) continue;

      cBusMsgHelper_t* span = messages.data() + filled;
      const auto group_marks = marks.find(channel_group);
      for (const auto& observer : observers) {
        if (observer == nullptr || observer->Channel().ChannelGroup() != channel_group) continue;
        const std::string name = observer->Name();
        if (is_key_channel(name, kind->prefix))
          require_values(*observer, n, group_marks != marks.end() ? group_marks->second.get() : nullptr);
        const auto handler = handlers.find(name);
        if (handler != handlers.end()) {
          handler->second(span, n, *observer);
        } else if (log_enabled(LOG_WARNING)) {
          log_write(LOG_WARNING, nullptr, "Unmapped key: %s\n", name.c_str());
        }
      }
      // A remote master's values are the times, record for record.
      if (const auto remote = remotes.find(channel_group); remote != remotes.end()) {
        const auto found_master = observer_of.find(remote->second.channel);
        const mdf::IChannelObserver* master = found_master != observer_of.end() ? found_master->second : nullptr;
        const auto master_count = stored.find(remote->second.group);
        if (master == nullptr || master_count == stored.end() || master_count->second < n)
          throw std::runtime_error(unread_data_line(index_of.at(remote->second.group->DataGroup())));
        require_values(*master, n, nullptr);
        handlers.at("Timestamp")(span, n, *master);
      }
      for (size_t i = 0; i < n; ++i) {
        span[i].kind = kind->kind;
        span[i].time += offset_s;
        kind->fix_up(&span[i]);
      }
      // The merge needs each group in time order; a logger may write a group
      // out of order. Checking costs one pass, and only such groups are
      // sorted, stably, so that equal times keep their record order.
      if (!std::is_sorted(span, span + n, earlier)) std::stable_sort(span, span + n, earlier);
      if (filled > 0)
        std::inplace_merge(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(filled),
                           messages.begin() + static_cast<std::ptrdiff_t>(filled + n), earlier);
      filled += n;
    }
  }
  observers.clear();
  return messages;
}

std::unique_ptr<bus_message_source> cMdfReader_t::getMessages() {
  const mdf::IHeader* header = reader_->HeaderOf();
  // What all the readers of the file hold beside its block tree: inflated
  // blocks, signal data, values read ahead, read windows, the merge's sort.
  std::shared_ptr<mdf::ReadBudget> budget = shared_budget_;
  if (!budget && budget_bytes_ > 0) budget = std::make_shared<mdf::ReadBudget>(budget_bytes_);
  const auto read = std::make_shared<cFileRead>(stream_, std::move(budget), sort_bytes_);
  // The iterator may outlive this reader: it keeps the blocks and the
  // stream its cursors read.
  auto merge = std::make_unique<cBusMessageMerge>(reader_, read);
  if (header == nullptr) return merge;
  const auto remotes = remote_masters(*header);
  // Counts and lengths of an unfinished file that the library could not
  // repair are stale: frames behind them would be dropped without a word.
  if (!reader_->IsFinalized()) throw std::runtime_error(kUnfinishedText);
  const double offset_s = static_cast<double>(header->StartTime()) * 1e-9;

  // The unknown channels of the groups were named by the first read.
  const bool quiet = reads_++ > 0;
  // Groups whose times go back, learned by an earlier read of the file:
  // the merge reads each data group's such groups together and sorts them.
  // Before any is known every group is streamed, and one going back ends
  // the read asking for a restart.
  // The library logs only failures while records are read, and a read
  // that restarts met none: nothing it logs is said twice.
  const std::set<const mdf::IChannelGroup*>& sorted = *unordered_;
  if (sorted.empty()) {
    std::shared_ptr<std::set<const mdf::IChannelGroup*>> unordered = unordered_;
    merge->LearnOrder([unordered](const mdf::IChannelGroup* group) { unordered->insert(group); });
    // A read that starts again reads the pages this one reads over once
    // more: they stay until the order is known.
    read->KeptPages().HoldForAnotherRead();
  } else {
    read->KeptPages().ReadAgain();
  }

  // Each data group's records are read once for the messages. Those of a
  // data group that holds a streamed group are read as the merge asks; its
  // groups that are not written are counted on the way and hold nothing.
  // The other data groups are counted here; the groups out of time order
  // of a data group are read together by the merge and sorted. The
  // records of a VLSD channel group go to each group whose channels name
  // it, which keeps them until its records that they belong to come.
  struct Plan {
    mdf::IDataGroup* data_group;
    size_t index;  // counted from 1
    std::vector<const mdf::IChannelGroup*> streamed;
    std::vector<const mdf::IChannelGroup*> counted;
  };
  std::vector<Plan> plans;
  size_t written = 0;
  size_t data_group_index = 0;
  // The observers' messages: one slot per record of each group other than
  // a VLSD channel group, filled by the recognised groups in file order,
  // each with as many of its messages as there are slots left (a group
  // flagged VLSD has none of its own); the slots left over stay empty.
  uint64_t slots = 0;
  for (mdf::IDataGroup* group : header->DataGroups()) {
    if (group == nullptr) continue;
    for (const mdf::IChannelGroup* channel_group : group->ChannelGroups())
      if (channel_group != nullptr && (channel_group->Flags() & mdf::CgFlag::VlsdChannel) == 0 &&
          has_observed_channel(*channel_group))
        slots = slots + channel_group->NofSamples() < slots ? UINT64_MAX : slots + channel_group->NofSamples();
  }
  uint64_t slots_left = slots;
  std::map<const mdf::IChannelGroup*, uint64_t> room;
  for (mdf::IDataGroup* group : header->DataGroups()) {
    ++data_group_index;
    if (group == nullptr) continue;
    Plan plan{group, data_group_index, {}, {}};
    for (const mdf::IChannelGroup* channel_group : group->ChannelGroups()) {
      if (channel_group == nullptr || channel_group->NofSamples() == 0) continue;
      const bus_group_kind* kind = kind_of(*channel_group);
      if (kind == nullptr) {
        plan.counted.push_back(channel_group);
      } else {
        if (!has_observed_channel(*channel_group))
          throw read_failure(unread_data_line(data_group_index), unobserved_group_cause(*channel_group));
        // Nor the times of a remote master none of whose channels leads
        // back to its group.
        if (const auto remote = remotes.find(channel_group);
            remote != remotes.end() && !has_observed_channel(*remote->second.group))
          throw read_failure(
              unread_data_line(index_in(header->DataGroups(), remote->second.group->DataGroup(), data_group_index)),
              unobserved_group_cause(*remote->second.group));
        const uint64_t messages = std::min(channel_group->NofSamples(), slots_left);
        slots_left -= messages;
        if (messages < channel_group->NofSamples()) room[channel_group] = messages;
        ++written;
        if (sorted.count(channel_group) == 0) plan.streamed.push_back(channel_group);
      }
    }
    if (plan.streamed.empty()) {
      for (const GroupCheck& check : run_checks(*read, *group, plan.counted))
        if (!check.Whole())
          throw read_failure(unread_data_line(data_group_index), check.EndedShort() ? mdf::kRecordsEndEarly : "");
      plan.counted.clear();
    }
    plans.push_back(std::move(plan));
  }

  merge->Reserve(written);
  merge->AddEmptySlots(slots_left);
  for (const Plan& plan : plans) {
    std::shared_ptr<SharedPass> pass;
    std::shared_ptr<mdf::RecordFeed> pass_feed;
    std::shared_ptr<mdf::RecordFeed> sort_feed;
    if (!plan.streamed.empty()) {
      read->KeptPages().Count();
      pass = std::make_shared<SharedPass>(*read, *plan.data_group, plan.counted);
      pass_feed = std::shared_ptr<mdf::RecordFeed>(pass, &pass->feed);
      merge->AtEnd([pass](bool& ended_short) { return pass->Finish(ended_short); }, plan.index);
    }
    for (const mdf::IChannelGroup* channel_group : plan.data_group->ChannelGroups()) {
      if (channel_group == nullptr || channel_group->NofSamples() == 0) continue;
      const bus_group_kind* kind = kind_of(*channel_group);
      if (kind == nullptr) continue;
      if (sorted.count(channel_group) != 0) {
        // Out of time order: read whole and sorted by the merge, together
        // with the data group's other such groups; in its file order among
        // the other groups, which breaks ties across groups.
        if (!sort_feed) sort_feed = read->NewFeed(*plan.data_group);
        auto cursor =
            std::make_unique<cBusGroupCursor>(*sort_feed, *plan.data_group, *channel_group, *kind, offset_s, quiet);
        const auto limited = room.find(channel_group);
        if (limited != room.end()) cursor->HandOutAtMost(limited->second);
        merge->AddUnordered(std::move(cursor), plan.index, channel_group, sort_feed);
        continue;
      }
      auto cursor =
          std::make_unique<cBusGroupCursor>(pass->feed, *plan.data_group, *channel_group, *kind, offset_s, quiet);
      const auto limited = room.find(channel_group);
      if (limited != room.end()) cursor->HandOutAtMost(limited->second);
      merge->AddStreamed(std::move(cursor), plan.index, channel_group, pass_feed);
    }
  }
  return merge;
}

mdf_file_metadata cMdfReader_t::getMetadata() const {
  const mdf::IHeader* header = reader_->HeaderOf();
  const mdf::IMetaData* header_metadata = header != nullptr ? header->MetaData() : nullptr;
  const auto histories = header != nullptr ? header->FileHistories() : decltype(header->FileHistories())();
  if (header_metadata == nullptr || histories.empty() || histories[0] == nullptr ||
      histories[0]->MetaData() == nullptr)
    throw std::runtime_error("Unexpected NULL ptr");

  mdf_file_metadata out;
  out.header_xml = header_metadata->XmlBody();
  bool have_can = false;
  bool have_lin = false;
  for (const mdf::IDataGroup* group : header->DataGroups()) {
    if (group == nullptr) continue;
    for (const mdf::IChannelGroup* channel_group : group->ChannelGroups()) {
      if (channel_group == nullptr) continue;
      const uint16_t bus_flags = mdf::CgFlag::BusEvent | mdf::CgFlag::PlainBusEvent;
      const mdf::ISourceInformation* source = channel_group->SourceInformation();
      if ((channel_group->Flags() & bus_flags) != bus_flags || source == nullptr ||
          source->SourceType() != mdf::SourceType::Bus)
        continue;
      std::string* text = nullptr;
      bool* have = nullptr;
      if (source->BusType() == mdf::BusType::Can) {
        text = &out.can_source_xml;
        have = &have_can;
      } else if (source->BusType() == mdf::BusType::Lin) {
        text = &out.lin_source_xml;
        have = &have_lin;
      } else {
        continue;
      }
      const std::string xml = xml_of(source->MetaData());
      if (*have && *text != xml) throw std::runtime_error("Different metadata");
      *text = xml;
      *have = true;
    }
  }
  const mdf::IFileHistory* history = histories[0];
  const mdf::IMetaData* tool = history->MetaData();
  out.history_xml = tool->XmlBody();
  out.history_time_ns = history->Time();
  const auto texts = parsed_xml(tool, name_);
  out.history_text = texts->Property("TX", "");
  out.tool_id = texts->Property("tool_id", "");
  out.tool_vendor = texts->Property("tool_vendor", "");
  out.tool_version = texts->Property("tool_version", "");
  return out;
}

const bus_reader_ops mdf_bus_reader_ops = {mdf_reader_open_named, mdf_reader_close, mdf_reader_file_info,
                                           mdf_reader_messages};

cMdfReader_t* mdf_reader_open(byte_stream* stream) { return mdf_reader_open_named(stream, nullptr); }

cMdfReader_t* mdf_reader_open_named(byte_stream* stream, const char* name) {
  try {
    std::shared_ptr<std::streambuf> buffer = std::make_shared<cIO_wrapper>(stream);
    return new cMdfReader_t(buffer, name != nullptr ? name : "");
  } catch (const std::exception& error) {
    // Why the library refused the file: the driver's "Could not open MDF"
    // alone would not tell.
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "%s", error.what());
    return nullptr;
  }
}

void mdf_reader_close(cMdfReader_t* reader) { delete reader; }

void mdf_reader_file_info(cMdfReader_t* reader, input_file_info* info) {
  if (reader == nullptr || info == nullptr) return;
  try {
    reader->getFileInfo(info);
  } catch (const std::exception&) {
  }
}

namespace {

// The line that says why the messages could not be read, after its cause
// where nothing logged that.
void log_failure(const std::exception& error) {
  if (!log_enabled(LOG_ERROR)) return;
  if (const auto* failure = dynamic_cast<const read_failure*>(&error); failure != nullptr && !failure->cause.empty())
    log_write(LOG_ERROR, nullptr, "%s", failure->cause.c_str());
  log_write(LOG_ERROR, nullptr, "%s", error.what());
}

}  // namespace

bus_message_iterator* mdf_reader_messages(cMdfReader_t* reader) {
  if (reader == nullptr) return nullptr;
  try {
    return bus_message_iterator_from(reader->getMessages());
  } catch (const std::exception& error) {
    log_failure(error);
    return nullptr;
  }
}

void mdf_reader_hold_at_most(cMdfReader_t* reader, uint64_t bytes) {
  if (reader != nullptr) reader->holdAtMost(bytes);
}

bus_message_iterator* mdf_reader_observed_messages(cMdfReader_t* reader) {
  if (reader == nullptr) return nullptr;
  try {
    return bus_message_iterator_new(reader->getIterator());
  } catch (const std::exception& error) {
    log_failure(error);
    return nullptr;
  }
}

mdf_file_metadata* mdf_reader_metadata(cMdfReader_t* reader) {
  if (reader == nullptr) return nullptr;
  try {
    return new mdf_file_metadata(reader->getMetadata());
  } catch (const std::exception&) {
    return nullptr;
  }
}

void mdf_file_metadata_free(mdf_file_metadata* metadata) { delete metadata; }
