// ##CG: one kind of record of a data group: the record id that marks its
// records, how many there are, the bytes of each (data bytes, then
// invalidation bytes; for a VLSD group a 32-bit length and that many value
// bytes), the channels in those bytes, the source and the sample reductions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/ichannelgroup.h"
#include "mdf4/cn4block.h"
#include "mdf4/sr4block.h"
#include "mdfblock.h"

namespace mdf::detail {

class Si4Block;

class Cg4Block : public MdfBlock, public IChannelGroup {
 public:
  using ChannelList = std::vector<std::unique_ptr<Cn4Block>>;
  using SrList = std::vector<std::unique_ptr<Sr4Block>>;

  Cg4Block();
  ~Cg4Block() override;

  // ---- block ----
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The source, then the channels, then the sample reductions, then this
  // block and its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const override;
  // The block with its name, source and comment; channels and sample
  // reductions are read by ReadCnList and ReadSrList.
  uint64_t Read(std::streambuf& buffer) override;
  // First write: the children, then the block; the positions of the cycle
  // count (and of a VLSD group's size) are remembered. Later writes add
  // children not yet written and rewrite only those counts (cg4blockwrite.cpp).
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override;

  // ---- IChannelGroup ----
  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override { return CommentText(); }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }
  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint16_t Flags() const override { return flags_; }
  void Flags(uint16_t flags) override { flags_ = flags; }
  [[nodiscard]] char16_t PathSeparator() const override { return path_separator_; }
  void PathSeparator(char16_t separator) override { path_separator_ = separator; }
  [[nodiscard]] std::vector<IChannel*> Channels() const override;
  // Channels() appended to dest, with pending as the walk's stack: a read
  // that walks many groups reuses both.
  void AppendChannels(std::vector<IChannel*>& dest, std::vector<const Cn4Block*>& pending) const;
  // The payloads of the signal data of the channels Channels() lists, added
  // to `spans` in that order, with pending as the walk's stack.
  void SignalDataSpans(PayloadSpanJoin& spans, std::vector<const Cn4Block*>& pending) const;
  // A new channel, attached to this group and appended.
  [[nodiscard]] Cn4Block* CreateChannel() override;
  [[nodiscard]] const IChannel* XAxisChannel(const IChannel& channel) const override;
  [[nodiscard]] ISourceInformation* CreateSourceInformation() override;
  [[nodiscard]] ISourceInformation* SourceInformation() const override;
  [[nodiscard]] IDataGroup* DataGroup() const override;
  [[nodiscard]] bool HasRemoteMaster() const override;
  [[nodiscard]] const IChannelGroup* RemoteMasterGroup() const override { return remote_master_; }
  // The link to the remote master's group (0 when the block has none).
  [[nodiscard]] int64_t RemoteMasterLink() const { return Link(6); }
  // Set once the tree is read, when the link leads to a channel group.
  void RemoteMasterGroup(const Cg4Block* group) { remote_master_ = group; }

  // ---- record layout ----
  [[nodiscard]] bool IsVlsd() const { return (flags_ & CgFlag::VlsdChannel) != 0; }
  [[nodiscard]] uint32_t NofDataBytes() const { return nof_data_bytes_; }
  void NofDataBytes(uint32_t bytes) { nof_data_bytes_ = bytes; }
  [[nodiscard]] uint32_t NofInvalidBytes() const { return nof_invalid_bytes_; }
  void NofInvalidBytes(uint32_t bytes) { nof_invalid_bytes_ = bytes; }
  // Bytes of one record of a fixed-length group: data + invalidation bytes.
  [[nodiscard]] uint64_t RecordSize() const { return uint64_t{nof_data_bytes_} + nof_invalid_bytes_; }
  // A VLSD group keeps the size of all its values in the two byte counts.
  [[nodiscard]] uint64_t VlsdDataSize() const { return (uint64_t{nof_invalid_bytes_} << 32) | nof_data_bytes_; }

  // ---- children ----
  // Reads the channel chain from link 1 once.
  void ReadCnList(std::streambuf& buffer);
  // Reads the sample-reduction chain from link 4 once.
  void ReadSrList(std::streambuf& buffer);
  // Appends a channel, taking ownership.
  void AddChannel(std::unique_ptr<Cn4Block> channel);
  [[nodiscard]] const ChannelList& Cn4List() const { return channel_list_; }
  [[nodiscard]] const SrList& Sr4List() const { return sr_list_; }

  // The first VLSD channel whose values travel in the group of `record_id`.
  [[nodiscard]] Cn4Block* FindVlsdChannel(uint64_t record_id) const;
  [[nodiscard]] Cn4Block* FindVlsdChannelWithoutRecordId() const;

  // Reads one record (the stream stands after its record id) and offers it
  // to the data group's observers; answers the bytes consumed, 0 when an
  // observer ended the read.
  uint64_t ReadDataRecord(std::streambuf& buffer, const IDataGroup& data_group);
  void SkipDataRecord(std::streambuf& buffer) const;

  // ---- write path (cg4blockwrite.cpp) ----
  // Lays out the record: byte offsets and invalidation bits of the channels,
  // data and invalidation bytes, and a zeroed sample buffer of that size.
  void PrepareForWriting();
  // One record: the record id in `record_id_size` bytes (0, 1, 2, 4, else 8),
  // then the bytes. Each advances the sample counter and the cycle count; a
  // record that could not be written whole is logged and not counted. The
  // VLSD data size grows by 4 + L per value of L bytes.
  void WriteSample(std::streambuf& buffer, uint8_t record_id_size, const std::vector<uint8_t>& data);
  // A VLSD record (id, 32-bit length, value); answers the record's offset
  // among the VLSD records written so far.
  uint64_t WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size, const std::vector<uint8_t>& data);
  void AppendSample(std::vector<uint8_t>& dest, uint8_t record_id_size, const std::vector<uint8_t>& data);
  uint64_t AppendVlsdSample(std::vector<uint8_t>& dest, uint8_t record_id_size, const std::vector<uint8_t>& data);

  // Completing an unfinished file.
  void AddSamples(uint64_t count) { nof_samples_ += count; }
  void AddVlsdSize(uint64_t bytes);

 private:
  uint64_t record_id_ = 0;
  uint64_t nof_samples_ = 0;
  uint16_t flags_ = 0;
  char16_t path_separator_ = u'/';
  uint32_t nof_data_bytes_ = 0;
  uint32_t nof_invalid_bytes_ = 0;
  std::string name_;
  std::unique_ptr<Si4Block> si_;
  ChannelList channel_list_;
  SrList sr_list_;
  // Where the first Write put the counts that later writes update; 0 before.
  int64_t cycle_count_position_ = 0;
  int64_t vlsd_data_bytes_position_ = 0;
  int64_t vlsd_invalid_bytes_position_ = 0;
  uint64_t vlsd_write_offset_ = 0;
  const Cg4Block* remote_master_ = nullptr;  // not owned
  // The 6 links of a group (7 with a remote master) held in the block.
  int64_t link_room_[7] = {};
};

// "VLSD,Bus Event,Plain" for the flags set; "" for none.
std::string CgFlagsToText(uint16_t flags);

}  // namespace mdf::detail
