// ##DG: a data group. Its data blocks (link 2) hold the records of its
// channel groups one after another, each record led by a record id of
// RecordIdSize bytes. Reading the block reads its data-block headers but no
// payload; ReadCgList reads the channel groups; ReadData walks the records
// and hands them to the attached observers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "treereadscope.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

class Cg4Block;
class Cn4Block;
class DataGroupSampleRange;
class RecordReader;

class Dg4Block : public DataListBlock, public IDataGroup {
 public:
  using CgList = std::vector<std::unique_ptr<Cg4Block>>;
  // Receives each wanted VLSD value with its offset in the signal data.
  using VlsdCallback = std::function<void(uint64_t offset, const std::vector<uint8_t>& value)>;

  Dg4Block();
  ~Dg4Block() override;

  // ---- block ----
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The channel groups first, then the data blocks, this block and its
  // comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const override;
  // The block, its comment and its data-block headers; the channel groups
  // are read by ReadCgList.
  uint64_t Read(std::streambuf& buffer) override;
  // The channel groups (all of them, so that their counts are rewritten),
  // the block on its first write, then the data blocks (dg4blockwrite.cpp).
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override;
  [[nodiscard]] uint64_t DataSize() const override { return DataListBlock::DataSize(); }
  // Drops loaded data: the data blocks', the record cursors, and the
  // channels' signal data.
  void ClearData() override;

  // ---- IDataGroup ----
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;
  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override;
  [[nodiscard]] IChannelGroup* CreateChannelGroup() override;
  void RecordIdSize(uint8_t id_size) override { rec_id_size_ = id_size; }
  [[nodiscard]] uint8_t RecordIdSize() const override { return rec_id_size_; }
  // The one channel group whose records hold no bytes (no record id, no
  // data bytes, not VLSD), else null: its records need no data.
  [[nodiscard]] const Cg4Block* GroupWithoutRecordBytes() const;
  // The most records without bytes that the file may claim: every sample
  // costs an observer at least one 8-byte value, and these must fit the
  // byte budget of a read of the file (its size, read with the block).
  [[nodiscard]] uint64_t MaxRecordsWithoutBytes() const;
  // Where the counted records of the groups end in the data, each record
  // its record id and its bytes: a read that stops once every group has
  // its count wants nothing past that, unless the data holds records beyond
  // a group's count before others' counted ones. UINT64_MAX where a group's
  // records vary in length.
  [[nodiscard]] uint64_t CountedDataEnd() const;
  // Whether every group has read its counted records.
  [[nodiscard]] bool EveryGroupCounted() const;
  [[nodiscard]] IChannelGroup* OwningChannelGroup(const IChannel& channel) const override;
  void DataSpans(uint64_t grain, const std::function<void(int64_t position, uint64_t bytes)>& span) const override;
  // The budget of the file the block was read from (null for a block not
  // read): its observers count what they keep against it.
  [[nodiscard]] const std::shared_ptr<FileBudget>& Budget() const { return budget_; }

  // ---- channel groups ----
  void ReadCgList(std::streambuf& buffer);
  void AddChannelGroup(std::unique_ptr<Cg4Block> group);
  [[nodiscard]] const CgList& Cg4List() const { return cg_list_; }
  // The only group whatever the id when there is one, else the first group
  // with the record id; null when there is none.
  [[nodiscard]] Cg4Block* FindCgRecordId(uint64_t record_id) const;
  // Reads a record id of RecordIdSize bytes; answers the bytes read.
  uint64_t ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const;

  // ---- records ----
  // Every record of the group to the observers. Throws when the records end
  // or fail before every channel group has its counted records; the samples
  // read so far stay with the observers.
  void ReadData(std::streambuf& buffer);
  // The records whose sample numbers lie in the range; throws like ReadData
  // when the records end before the range does.
  void ReadRangeData(std::streambuf& buffer, DataGroupSampleRange& range);
  // Selected variable-length values of one channel (all for no offsets).
  void ReadVlsdData(std::streambuf& buffer, Cn4Block& channel, const std::vector<uint64_t>& offsets,
                    const VlsdCallback& callback);
  // The block at the channel's signal-data link within this group: the
  // channel's own data blocks, else a block of the group through the index
  // (built on first use), or Find without one.
  [[nodiscard]] const MdfBlock* FindSignalDataBlock(const Cn4Block& channel, BlockIndex* group_index) const;
  // A record loop of the data group's own over `nof_bytes` bytes from the
  // current stream position; answers the last record's size.
  uint64_t ReadAllRecords(std::streambuf& buffer, uint64_t nof_bytes);

  // ---- completing an unfinished file (in memory only) ----
  // The last DT block's length reaches to the end of the file.
  bool FinalizeDtBlocks(std::streambuf& buffer);
  // Counts the records of the last DT block per channel group and adds them
  // to the cycle counts and the VLSD sizes.
  bool FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd);

 private:
  // Loads what the watched channels need before the records are read.
  void PrepareRead(std::streambuf& buffer, const DataGroupSampleRange* range, const char* function);
  void ClearSignalData();
  // Throws unless the reader stopped for an observer or every channel group
  // (in the range) reached its counted records.
  void RequireCountedRecords(const RecordReader& reader, const DataGroupSampleRange* range) const;
  // Hands the counted records of GroupWithoutRecordBytes to the observers;
  // false when an observer ended the read.
  bool TakeRecordsWithoutBytes();

  uint8_t rec_id_size_ = 0;
  uint64_t file_size_ = 0;
  std::shared_ptr<FileBudget> budget_;
  CgList cg_list_;
  // The 4 links of a data group held in the block.
  int64_t link_room_[4] = {};
};

}  // namespace mdf::detail
