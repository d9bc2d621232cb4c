// MDF 3 "CG": one kind of record of a version-3 data group: its record id,
// record size and number of records, its channels and sample reductions. The
// data group hands each record of the group here, and the group passes it to
// the data group's observers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

class Cn3Block;
class DataGroupSampleRange;
class Sr3Block;

class Cg3Block : public MdfBlock, public IChannelGroup {
 public:
  using ChannelList = std::vector<std::unique_ptr<Cn3Block>>;
  using ReductionList = std::vector<std::unique_ptr<Sr3Block>>;

  Cg3Block();
  ~Cg3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The channels first, then the group itself.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // The first call appends the group; later calls rewrite the number of
  // records and append only channels and sample reductions still new.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_; }
  [[nodiscard]] IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }

  // ---- IChannelGroup ----
  void RecordId(uint64_t record_id) override { record_id_ = static_cast<uint16_t>(record_id); }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  // Version-3 channel groups have no name.
  void Name(const std::string&) override {}
  [[nodiscard]] std::string Name() const override { return {}; }
  void Description(const std::string& description) override { comment_ = description; }
  [[nodiscard]] std::string Description() const override { return comment_; }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_records_; }
  void NofSamples(uint64_t nof_samples) override { nof_records_ = static_cast<uint32_t>(nof_samples); }
  [[nodiscard]] std::vector<IChannel*> Channels() const override;
  [[nodiscard]] IChannel* CreateChannel() override;
  // The group's time channel serves every channel as x axis.
  [[nodiscard]] const IChannel* XAxisChannel(const IChannel& channel) const override;
  // Also drops the loaded reduction data.
  void ClearSampleIndex() override;
  [[nodiscard]] IDataGroup* DataGroup() const override;

  // ---- block ----
  void AddChannel(std::unique_ptr<Cn3Block> channel);
  void ReadCnList(std::streambuf& buffer);
  void ReadSrList(std::streambuf& buffer);
  void ReadSrData(std::streambuf& buffer);
  // The same within `room` bytes, which the loaded data use up: reductions
  // that name one data section may not load it again and again beyond what
  // the file holds. Shared by the groups of a data group.
  void ReadSrData(std::streambuf& buffer, uint64_t& room);
  // One record of the group at the stream position; answers the bytes read,
  // 0 when an observer refused the record. Records past the number of
  // records are read but not handed on.
  uint64_t ReadDataRecord(std::streambuf& buffer, IDataGroup& data_group);
  // The same within a sample range; records outside it are skipped unread.
  uint64_t ReadRangeDataRecord(std::streambuf& buffer, IDataGroup& data_group, DataGroupSampleRange& range);
  // Lays the channels out one after another and sizes the record.
  void PrepareGroupForWriting();
  // Puts the record cursor back to the first record.
  void ResetSample() { sample_ = 0; }

  [[nodiscard]] uint16_t RecordSize() const { return record_size_; }
  void RecordSize(uint16_t size) { record_size_ = size; }
  [[nodiscard]] uint16_t NofChannels() const { return nof_channels_; }
  [[nodiscard]] const ChannelList& ChannelBlocks() const { return channel_list_; }
  [[nodiscard]] const ReductionList& SampleReductions() const { return sr_list_; }
  ReductionList& SampleReductions() { return sr_list_; }

 private:
  // Hands one record to the observers; false when one refused it.
  bool Dispatch(IDataGroup& data_group, const std::vector<uint8_t>& record);
  // Reads one whole record; a record cut short by the end of the data throws
  // the short-read failure. Answers the bytes read.
  uint64_t ReadRecordBytes(std::streambuf& buffer, std::vector<uint8_t>& record) const;

  uint16_t record_id_ = 0;
  uint16_t nof_channels_ = 0;
  uint16_t record_size_ = 0;
  uint32_t nof_records_ = 0;
  std::string comment_;
  ChannelList channel_list_;
  ReductionList sr_list_;
};

}  // namespace mdf::detail
