#include "mdf/recordcursor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <stdexcept>

#include "datablock.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "readcache.h"

namespace mdf {

namespace {

// Bytes of a DT block read at a time.
constexpr uint64_t kWindow = 64 * 1024;

bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

// Bytes of inflated signal-data blocks a cursor keeps for one channel: a
// few blocks, so that offsets jumping among them do not inflate a block per
// record. A larger block is still kept alone while it is in use.
constexpr uint64_t kSignalCacheBytes = 16 * 1024 * 1024;

// Random access to the signal data of one VLSD channel: the entries are
// found by the offsets in the records through the blocks' start offsets;
// DZ blocks are inflated when first asked for and the last used ones kept.
class SignalData {
 public:
  SignalData(std::streambuf& file, const detail::Cn4Block& channel) : file_(file) {
    if (channel.ListsADataBlockTwice()) throw std::runtime_error("The signal data lists one data block twice.");
    channel.GetDataBlockList(blocks_);
    for (const detail::DataBlock* block : blocks_) {
      starts_.push_back(total_);
      total_ += block != nullptr ? block->DataSize() : 0;
    }
  }

  // The entry at `offset`, with the checks of the observers' signal data:
  // a length and value that do not lie inside the data give no value.
  bool Entry(uint64_t offset, std::vector<uint8_t>& dest) {
    dest.clear();
    if (offset > total_ || total_ - offset < 4) return false;
    uint32_t length = 0;
    uint8_t bytes[4];
    Copy(offset, bytes, 4);
    std::memcpy(&length, bytes, sizeof length);
    if (length > total_ - offset - 4) return false;
    dest.resize(length);
    Copy(offset + 4, dest.data(), length);
    return true;
  }

 private:
  void Copy(uint64_t offset, uint8_t* dest, uint64_t count) {
    while (count > 0) {
      const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
      const size_t index = static_cast<size_t>(after - starts_.begin()) - 1;
      const detail::DataBlock* block = blocks_[index];
      if (block == nullptr) throw std::runtime_error("End of file detected.");
      const uint64_t inside = offset - starts_[index];
      const uint64_t take = std::min(count, block->DataSize() - inside);
      if (take == 0) throw std::runtime_error("End of file detected.");
      if (block->BlockType() == "DZ") {
        std::memcpy(dest, Inflated(index, *block).data() + inside, take);
      } else {
        detail::SetStreamPosition(file_, block->DataPosition() + static_cast<int64_t>(inside));
        if (file_.sgetn(reinterpret_cast<char*>(dest), static_cast<std::streamsize>(take)) !=
            static_cast<std::streamsize>(take))
          throw std::runtime_error("End of file detected.");
      }
      dest += take;
      offset += take;
      count -= take;
    }
  }

  std::streambuf& file_;
  std::vector<detail::DataBlock*> blocks_;
  std::vector<uint64_t> starts_;
  uint64_t total_ = 0;
  // The inflated payload of DZ block `index`, from the cache or inflated
  // now; the least recently used blocks leave the cache to make room.
  const std::vector<uint8_t>& Inflated(size_t index, const detail::DataBlock& block) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->index != index) continue;
      if (it != cache_.begin()) {
        CachedBlock found = std::move(*it);
        cache_.erase(it);
        cache_.push_front(std::move(found));
      }
      return cache_.front().bytes;
    }
    const uint64_t size = block.DataSize();
    while (!cache_.empty() && cached_bytes_ + size > kSignalCacheBytes) {
      cached_bytes_ -= cache_.back().bytes.size();
      cache_.pop_back();
    }
    CachedBlock entry{index, std::vector<uint8_t>(size, 0)};
    uint64_t at = 0;
    ++inflates_;
    block.CopyPayloadToBuffer(file_, entry.bytes, at);
    cached_bytes_ += size;
    cache_.push_front(std::move(entry));
    return cache_.front().bytes;
  }

  struct CachedBlock {
    size_t index;
    std::vector<uint8_t> bytes;
  };
  std::deque<CachedBlock> cache_;  // most recently used first
  uint64_t cached_bytes_ = 0;

 public:
  uint64_t inflates_ = 0;
};

// The records of one VLSD channel group met so far and not yet asked for.
struct VlsdRecords {
  uint64_t limit = 0;      // the VLSD group's sample count
  uint64_t received = 0;   // records of the group read so far
  uint64_t first = 0;      // index of values.front()
  std::deque<std::vector<uint8_t>> values;
};

}  // namespace

struct RecordCursor::Impl {
  Impl(std::streambuf& stream, const detail::Dg4Block& dg, const detail::Cg4Block& cg)
      : file(stream), group(cg), reader(&dg, stream), own_id(cg.RecordId()) {
    std::set<uint64_t> ids{own_id};
    for (IChannel* channel : cg.Channels()) {
      if (channel == nullptr || channel->Type() != ChannelType::Vlsd || channel->VlsdRecordId() == 0) continue;
      const detail::Cg4Block* vlsd_group = dg.FindCgRecordId(channel->VlsdRecordId());
      if (vlsd_group == nullptr || !vlsd_group->IsVlsd() || vlsd_group->RecordId() == own_id) continue;
      ids.insert(vlsd_group->RecordId());
      vlsd[vlsd_group->RecordId()].limit = vlsd_group->NofSamples();
    }
    reader.SetRecordIds(ids);
    // Cursors of several groups take turns on the file.
    reader.SetWindow(kWindow);
    data_group = &dg;
  }

  // The next record of any wanted id, the group's own kept for later;
  // false at the end of the data.
  bool Read() {
    uint64_t record_id = 0;
    if (!reader.NextRecord(record_id)) return false;
    if (record_id == own_id) {
      pending.push_back(reader.Record());
    } else {
      TakeVlsd(record_id);
    }
    return true;
  }

  // A record of one of the group's VLSD groups: the value of the sample of
  // the same index.
  void TakeVlsd(uint64_t record_id) {
    auto found = vlsd.find(record_id);
    if (found == vlsd.end()) return;
    VlsdRecords& records = found->second;
    if (records.received < records.limit) records.values.push_back(reader.Record());
    ++records.received;
  }

  void Fail(const std::exception& error) {
    failed = true;
    MDF_ERROR() << "Parse of record failed. Error: " << error.what();
  }

  std::streambuf& file;
  const detail::Cg4Block& group;
  const detail::Dg4Block* data_group = nullptr;
  detail::RecordReader reader;
  uint64_t own_id;
  // Own records read ahead while looking for VLSD records, oldest first.
  std::deque<std::vector<uint8_t>> pending;
  std::vector<uint8_t> record;
  uint64_t taken = 0;  // records handed out
  bool failed = false;
  bool ended = false;
  std::map<uint64_t, VlsdRecords> vlsd;
  std::map<const IChannel*, std::unique_ptr<SignalData>> signal_data;
};

RecordCursor::RecordCursor(std::streambuf& file, const IDataGroup& data_group, const IChannelGroup& group) {
  const auto* dg = dynamic_cast<const detail::Dg4Block*>(&data_group);
  const auto* cg = dynamic_cast<const detail::Cg4Block*>(&group);
  bool member = false;
  if (dg != nullptr && cg != nullptr) {
    for (const auto& entry : dg->Cg4List()) member = member || entry.get() == cg;
  }
  if (!member) {
    MDF_ERROR() << "The channel group is not a version-4 group of the data group.";
    return;
  }
  impl_ = std::make_unique<Impl>(file, *dg, *cg);
}

RecordCursor::~RecordCursor() = default;

bool RecordCursor::Next() {
  if (!impl_ || impl_->failed || impl_->ended) return false;
  Impl& d = *impl_;
  // The read stops at the group's sample count, as the observers' read
  // takes no more samples: what follows is never looked at.
  if (d.taken >= d.group.NofSamples()) {
    d.ended = true;
    return false;
  }
  try {
    if (!d.pending.empty()) {
      d.record.swap(d.pending.front());
      d.pending.pop_front();
    } else {
      // The usual way: the next record of the group straight into the
      // cursor's record, whose storage is reused.
      for (bool own = false; !own;) {
        uint64_t record_id = 0;
        if (!d.reader.NextRecord(record_id)) {
          d.ended = true;
          return false;
        }
        own = record_id == d.own_id;
        if (own) {
          d.record.assign(d.reader.Record().begin(), d.reader.Record().end());
        } else {
          d.TakeVlsd(record_id);
        }
      }
    }
  } catch (const std::exception& error) {
    d.Fail(error);
    return false;
  }
  ++d.taken;
  // VLSD records of samples before this one are no longer wanted.
  for (auto& [id, records] : d.vlsd) {
    while (!records.values.empty() && records.first + 1 < d.taken) {
      records.values.pop_front();
      ++records.first;
    }
  }
  return true;
}

bool RecordCursor::Failed() const { return !impl_ || impl_->failed; }

const std::vector<uint8_t>& RecordCursor::Record() const {
  static const std::vector<uint8_t> kNone;
  return impl_ ? impl_->record : kNone;
}

uint64_t RecordCursor::Sample() const { return impl_ && impl_->taken > 0 ? impl_->taken - 1 : 0; }

bool RecordCursor::VlsdValue(const IChannel& channel, std::vector<uint8_t>& value) {
  value.clear();
  if (!impl_ || impl_->failed || impl_->taken == 0 || channel.Type() != ChannelType::Vlsd) return false;
  Impl& d = *impl_;
  const uint64_t sample = d.taken - 1;
  try {
    if (channel.VlsdRecordId() == 0) {
      auto found = d.signal_data.find(&channel);
      if (found == d.signal_data.end()) {
        std::unique_ptr<SignalData> data;
        const auto* cn4 = dynamic_cast<const detail::Cn4Block*>(&channel);
        const detail::MdfBlock* block = cn4 != nullptr ? d.data_group->FindSignalDataBlock(*cn4, nullptr) : nullptr;
        if (block != nullptr && IsSignalDataBlock(block->BlockType())) data = std::make_unique<SignalData>(d.file, *cn4);
        found = d.signal_data.emplace(&channel, std::move(data)).first;
      }
      uint64_t offset = 0;
      if (!found->second || !channel.GetUnsignedValue(d.record, offset)) return false;
      return found->second->Entry(offset, value);
    }
    auto found = d.vlsd.find(channel.VlsdRecordId());
    if (found == d.vlsd.end()) return false;
    VlsdRecords& records = found->second;
    if (sample >= records.limit) return false;
    // The VLSD record may follow its sample's record: read on, keeping
    // the group's own records for later.
    while (records.received <= sample && d.Read()) {
    }
    if (sample < records.first || sample - records.first >= records.values.size()) return false;
    value = records.values[static_cast<size_t>(sample - records.first)];
    return true;
  } catch (const std::exception& error) {
    d.Fail(error);
    value.clear();
    return false;
  }
}

uint64_t RecordCursor::SignalBlocksInflated() const {
  uint64_t inflates = 0;
  if (impl_)
    for (const auto& [channel, data] : impl_->signal_data) inflates += data ? data->inflates_ : 0;
  return inflates;
}

}  // namespace mdf
