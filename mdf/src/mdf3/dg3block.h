// MDF 3 "DG": a data group of a version-3 file. It owns its trigger block, its
// data section (as the only child block) and its channel groups, and cuts the
// data section into records: an optional 1-byte record id, the record bytes,
// and with two record ids the id once more.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "datalistblock.h"
#include "treereadscope.h"
#include "mdf/idatagroup.h"

namespace mdf::detail {

class Cg3Block;
class DataGroupSampleRange;
class Tr3Block;

class Dg3Block : public DataListBlock, public IDataGroup {
 public:
  using GroupList = std::vector<std::unique_ptr<Cg3Block>>;

  Dg3Block();
  ~Dg3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The trigger block, the channel groups, then the group and its data.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  // Reads the block, its trigger block, data block and channel-group chain;
  // each call replaces what an earlier one read.
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }
  void ClearData() override;

  // ---- IDataGroup ----
  [[nodiscard]] std::vector<IChannelGroup*> ChannelGroups() const override;
  [[nodiscard]] IChannelGroup* CreateChannelGroup() override;
  [[nodiscard]] IChannelGroup* OwningChannelGroup(const IChannel& channel) const override;

  // ---- block ----
  // Attaches the group and renumbers the record ids: 1, 2, ... with more than
  // one group, 0 for a single one.
  void AddChannelGroup(std::unique_ptr<Cg3Block> group);
  // The only group whatever the id, else the group with that record id.
  [[nodiscard]] Cg3Block* FindCgRecordId(uint64_t record_id) const;
  void ReadData(std::streambuf& buffer);
  void ReadRangeData(std::streambuf& buffer, DataGroupSampleRange& range);
  void ReadAllRecords(std::streambuf& buffer, uint64_t data_size);
  void ReadRecordRange(std::streambuf& buffer, uint64_t data_size, DataGroupSampleRange& range);

  // The data size the file can hold (see Dt3Block::StoredDataSize).
  [[nodiscard]] uint64_t StoredDataSize() const;
  [[nodiscard]] uint16_t NofRecordIds() const { return nof_record_ids_; }
  [[nodiscard]] const GroupList& ChannelGroupBlocks() const { return cg_list_; }
  [[nodiscard]] Tr3Block* Trigger() const { return trigger_.get(); }
  void Trigger(std::unique_ptr<Tr3Block> trigger);
  // The budget of the file the block was read from (null for a block not
  // read): its observers count what they keep against it.
  [[nodiscard]] const std::shared_ptr<FileBudget>& Budget() const { return budget_; }

 private:
  // Reads the leading record id when the records carry one; answers the
  // bytes read.
  uint64_t ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const;
  // The position of the records.
  void SeekToData(std::streambuf& buffer) const;
  void ResetSamples();

  uint16_t nof_cg_ = 0;
  uint16_t nof_record_ids_ = 0;
  std::unique_ptr<Tr3Block> trigger_;
  std::shared_ptr<FileBudget> budget_;
  GroupList cg_list_;
};

}  // namespace mdf::detail
