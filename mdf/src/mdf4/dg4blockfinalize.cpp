// Completing the last data group of a file whose writer did not finish it:
// the last DT block's length and the record counts of its channel groups are
// taken from what the file holds. Only memory changes; the file stays as is.
#include <map>

#include "bounds.h"
#include "mdf/mdflogstream.h"
#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"
#include "mdf4/dt4block.h"

namespace mdf::detail {

namespace {

#define FINALIZE_LOG(severity, function) \
  ::mdf::MdfLogStream(MdfLocation{__LINE__, 0, __FILE__, (function)}, (severity))

enum class LastDt { Found, Missing, BadCast };

// The last data block when it is a DT block; the other outcomes are logged
// in the name of the calling repair.
LastDt FindLastDt(const DataListBlock::BlockList& blocks, const char* function, Dt4Block*& dt) {
  dt = nullptr;
  if (blocks.empty()) {
    FINALIZE_LOG(MdfLogSeverity::Debug, function) << "No last data block to update.";
    return LastDt::Missing;
  }
  MdfBlock* last = blocks.back().get();
  if (last == nullptr || last->BlockType() != "DT") {
    FINALIZE_LOG(MdfLogSeverity::Debug, function) << "Last data block is not a DT block.";
    return LastDt::Missing;
  }
  dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    FINALIZE_LOG(MdfLogSeverity::Error, function) << "Invalid DT block type-cast.";
    return LastDt::BadCast;
  }
  return LastDt::Found;
}

struct GroupCount {
  Cg4Block* group = nullptr;
  uint64_t records = 0;
  uint64_t bytes = 0;
};

}  // namespace

bool Dg4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  Dt4Block* dt = nullptr;
  switch (FindLastDt(block_list_, __func__, dt)) {
    case LastDt::Missing:
      return true;
    case LastDt::BadCast:
      return false;
    case LastDt::Found:
      break;
  }
  dt->UpdateDataSize(buffer);
  return true;
}

bool Dg4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd) {
  Dt4Block* dt = nullptr;
  switch (FindLastDt(block_list_, __func__, dt)) {
    case LastDt::Missing:
      return true;
    case LastDt::BadCast:
      return false;
    case LastDt::Found:
      break;
  }

  // Ordered by record id: the counts are applied in ascending id order.
  std::map<uint64_t, GroupCount> table;
  for (const auto& group : cg_list_) {
    if (group) table.emplace(group->RecordId(), GroupCount{group.get(), 0, 0});
  }
  if (table.empty()) return true;

  SetStreamPosition(buffer, dt->DataPosition());
  const uint64_t data_size = dt->DataSize();
  // A record the block does not hold in full was never completed by the
  // writer and is not counted, wherever the cut falls: in the record id, in
  // a VLSD length or in the payload. The records before it are kept.
  const auto holds = [data_size](uint64_t from, uint64_t count) { return count <= data_size - from; };
  // Set when the data end inside a record.
  bool cut = false;
  uint64_t consumed = 0;
  while (consumed < data_size) {
    // ReadRecordId reads ids of 1, 2, 4 or 8 bytes and nothing for others.
    const uint8_t width = rec_id_size_;
    const uint64_t id_size = width == 1 || width == 2 || width == 4 || width == 8 ? width : 0;
    if (!holds(consumed, id_size)) {
      cut = true;
      break;
    }
    uint64_t record_id = 0;
    ReadRecordId(buffer, record_id);
    GroupCount* entry = nullptr;
    if (table.size() == 1) {
      entry = &table.begin()->second;
    } else if (auto found = table.find(record_id); found != table.end()) {
      entry = &found->second;
    }
    if (entry == nullptr) {
      MDF_DEBUG() << "Failed to find the CG block. Record ID: " << record_id;
      break;
    }
    if (entry->group == nullptr) {
      MDF_ERROR() << "CG block pointer is null. Internal error.";
      return false;
    }

    uint64_t value_size = 0;
    uint64_t record_size = 0;
    const uint64_t payload_start = consumed + id_size;
    if (entry->group->IsVlsd()) {
      if (!holds(payload_start, 4)) {
        cut = true;
        break;
      }
      uint32_t length = 0;
      ReadNumber(buffer, length);
      value_size = length;
      record_size = CheckedAdd(value_size, 4);
    } else {
      value_size = entry->group->RecordSize();
      record_size = value_size;
    }
    // A record of no bytes at all cannot be counted: walking on would never
    // end.
    if (id_size + record_size == 0) break;
    if (!holds(payload_start, record_size)) {
      cut = true;
      break;
    }
    StepStreamPosition(buffer, static_cast<int64_t>(value_size));
    ++entry->records;
    entry->bytes += record_size;
    consumed = payload_start + record_size;
  }
  // The cut record is not data: the block ends before it, so that reading
  // the records meets no end of data inside one. (Data after an unknown
  // record id stay: the reader fails on them.)
  if (cut) dt->CutDataSize(consumed);

  for (auto& [record_id, entry] : table) {
    if (update_cg) entry.group->AddSamples(entry.records);
    if (update_vlsd) entry.group->AddVlsdSize(entry.bytes);
  }
  return true;
}

#undef FINALIZE_LOG

}  // namespace mdf::detail
