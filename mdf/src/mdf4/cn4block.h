// ##CN: one signal of a channel group. The block says where the value lies
// in a record and how its bits are read, and owns what hangs below it: source
// information, conversion, unit, composition (an array or nested channels)
// and the channel's variable-length signal data.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/ichannel.h"
#include "sharedtext.h"

namespace mdf::detail {

class Ca4Block;
class Cc4Block;
class Cg4Block;
class Md4Block;
class Si4Block;

class Cn4Block : public DataListBlock, public IChannel {
 public:
  using BlockList = std::vector<std::unique_ptr<MdfBlock>>;

  Cn4Block();
  ~Cn4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const override;
  // Also takes the owning channel group: the parent itself when it is a
  // channel group, a parent channel's group when it is a channel.
  void Init(MdfBlock& parent) override;
  uint64_t Read(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override;
  void ClearData() override;

  // ---- IChannel ----
  // A channel of its own name: one shared with other channels stays theirs.
  void Name(const std::string& name) override { name_ = SharedText(name); }
  [[nodiscard]] std::string Name() const override { return name_.str(); }
  void DisplayName(const std::string&) override {}
  [[nodiscard]] std::string DisplayName() const override { return {}; }
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override { return CommentText(); }
  void Unit(const std::string& unit) override;
  [[nodiscard]] std::string Unit() const override;
  [[nodiscard]] bool IsUnitValid() const override;
  void Flags(uint32_t flags) override { flags_ = flags; }
  [[nodiscard]] uint32_t Flags() const override { return flags_; }
  [[nodiscard]] IChannelConversion* ChannelConversion() const override;
  [[nodiscard]] IChannelConversion* CreateChannelConversion() override;
  void Type(ChannelType type) override { type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ChannelType Type() const override { return static_cast<ChannelType>(type_); }
  void DataType(ChannelDataType type) override;
  [[nodiscard]] ChannelDataType DataType() const override { return static_cast<ChannelDataType>(data_type_); }
  void DataByteCount(uint64_t nof_bytes) override;
  [[nodiscard]] uint64_t DataByteCount() const override;
  void SamplingRate(double) override {}
  [[nodiscard]] double SamplingRate() const override { return 0.0; }
  void Decimals(uint8_t precision) override;
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsDecimalUsed() const override { return (flags_ & CnFlag::PrecisionValid) != 0; }
  void SyncType(ChannelSyncType type) override { sync_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ChannelSyncType SyncType() const override { return static_cast<ChannelSyncType>(sync_type_); }
  void Range(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;
  void Limit(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Limit() const override;
  void ExtendedLimit(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> ExtendedLimit() const override;
  [[nodiscard]] ISourceInformation* SourceInformation() const override;
  [[nodiscard]] ISourceInformation* CreateSourceInformation() override;
  // The value of a VLSD channel group's record carries no invalidation
  // bytes: such a value is valid here, and its validity is the one its
  // parent record gives (GetRecordValid).
  [[nodiscard]] bool GetValid(const Record& record, uint64_t array_index) const override;
  void BitCount(uint32_t bits) override { bit_count_ = bits; }
  [[nodiscard]] uint32_t BitCount() const override { return bit_count_; }
  void BitOffset(uint16_t bits) override { bit_offset_ = static_cast<uint8_t>(bits); }
  [[nodiscard]] uint16_t BitOffset() const override { return bit_offset_; }
  void ByteOffset(uint32_t bytes) override { byte_offset_ = bytes; }
  [[nodiscard]] uint32_t ByteOffset() const override { return byte_offset_; }
  [[nodiscard]] IChannel* CreateChannelComposition() override;
  [[nodiscard]] std::vector<IChannel*> ChannelCompositions() override;
  [[nodiscard]] IChannelArray* ChannelArray() const override;
  [[nodiscard]] IChannelArray* CreateChannelArray() override;
  [[nodiscard]] IChannelGroup* ChannelGroup() const override;
  void AddAttachmentReference(const IAttachment* attachment) override;
  [[nodiscard]] std::vector<const IAttachment*> AttachmentReferences() const override;
  bool GetTextValue(const Record& record, std::string& dest) const override;
  // The text of a value's bytes (a VLSD channel's signal-data entry) as
  // GetTextValue makes it; false where GetTextValue fails.
  bool TextOfValueBytes(const std::vector<uint8_t>& bytes, std::string& dest) const;
  bool GetByteArrayValue(const Record& record, std::vector<uint8_t>& dest) const override;
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() override;
  // Write side (cn4blockwrite.cpp). A variable-length value goes to the
  // signal data once; an equal value stored later refers to the same entry.
  void SetValid(bool valid, uint64_t array_index) override;
  void SetTextValue(const std::string& value, bool valid) override;
  void SetByteArrayValue(const std::vector<uint8_t>& value, bool valid) override;

  // ---- block ----
  // Writes the block and the children not yet in the file; a block already
  // in the file answers its length. Links 0 and 5 are left to the chain
  // writer and to UpdateDataLink / WriteSignalData.
  uint64_t Write(std::streambuf& buffer) override;
  // Lays the channel out at `byte_offset` of its group's record and gives it
  // a bit count its data type can be written with; empties the signal data.
  void PrepareForWriting(uint32_t byte_offset);
  // Appends a length-prefixed value to the signal data and answers its
  // offset, without looking for an equal value.
  uint64_t AppendSignalData(const std::vector<uint8_t>& value);
  // Sets link 5, in the file too when the block is already there.
  void UpdateDataLink(std::streambuf& buffer, int64_t position);
  // Writes the signal data as an SD block, or compressed as a DZ block or an
  // HL list of DZ blocks by size, and points link 5 at it.
  uint64_t WriteSignalData(std::streambuf& buffer, bool compress);
  // The invalidation bit of value `array_index` in a record of the channel's
  // own group (data bytes followed by invalidation bytes).
  [[nodiscard]] bool GetRecordValid(const Record& record, uint64_t array_index) const;
  // Link 5 when the block has more than 5 links, else 0.
  [[nodiscard]] int64_t SignalDataLink() const;
  // Loads the signal data from the blocks at link 5. Within one read
  // (TreeReadScope) the channels that name one signal-data block share one
  // copy of it, counted once against the read's byte budget.
  void ReadSignalData(std::streambuf& buffer);
  // Data group, channel group and channel links of the x axis (flag 0x1000),
  // else empty.
  [[nodiscard]] std::vector<int64_t> DefaultX() const;
  void ReplaceConversion(std::unique_ptr<Cc4Block> conversion);
  // For an MLSD channel, the channel that holds the value lengths.
  void LengthChannel(const Cn4Block* channel);
  [[nodiscard]] const Cn4Block* LengthChannel() const { return rare_ ? rare_->length_channel : nullptr; }

  [[nodiscard]] uint32_t InvalidBitPosition() const { return invalid_bit_pos_; }
  void InvalidBitPosition(uint32_t position) { invalid_bit_pos_ = position; }
  [[nodiscard]] uint8_t Precision() const { return precision_; }
  [[nodiscard]] uint16_t NofAttachments() const { return nof_attachments_; }
  [[nodiscard]] const BlockList& Compositions() const;
  // The signal data: loaded by ReadSignalData, or assembled by the writer.
  [[nodiscard]] const std::vector<uint8_t>& SignalData() const;
  // Signal data loaded by a read is shared: editing takes a copy first.
  std::vector<uint8_t>& SignalData();
  [[nodiscard]] Cg4Block* OwnerGroup() const { return cg_; }

 protected:
  uint8_t type_ = 0;
  uint8_t sync_type_ = 0;
  uint8_t data_type_ = 0;
  uint8_t bit_offset_ = 0;
  uint32_t byte_offset_ = 0;
  uint32_t bit_count_ = 0;
  uint32_t flags_ = 0;
  uint32_t invalid_bit_pos_ = 0;
  uint8_t precision_ = 0;
  uint16_t nof_attachments_ = 0;

  // Shared with the channels of the read that have the same name.
  SharedText name_;
  std::unique_ptr<Si4Block> si_;
  // Shared with the other channels that name the same conversion block
  // (read once for all of them).
  std::shared_ptr<Cc4Block> cc_;
  std::unique_ptr<Md4Block> unit_;
  Cg4Block* cg_ = nullptr;

 private:
  // Throws when the data link names a block that is no signal data, VLSD
  // group, length channel or attachment.
  void RequireSignalDataKind(std::streambuf& buffer) const;
  void ReadAttachments();
  // The value bytes of a text or byte-array value; false when they cannot
  // be taken (they are then left empty).
  bool ValueBytes(const Record& record, std::vector<uint8_t>& dest) const;
  bool SignalDataValue(const Record& record, std::vector<uint8_t>& dest) const;
  // Stores a VLSD value's offset in the record, appending the value to the
  // signal data unless an equal one is there.
  void StoreVlsdValue(const std::vector<uint8_t>& value);

  // What most channels of a read file lack, kept out of the block so that a
  // tree of many channels carries one pointer for it each: limits other
  // than zero, a composition, attachments, signal data, the writer's index
  // of stored values, a sample buffer of a channel without a group and the
  // length channel of an MLSD channel.
  struct Rare {
    double range_min = 0.0;
    double range_max = 0.0;
    double limit_min = 0.0;
    double limit_max = 0.0;
    double limit_ext_min = 0.0;
    double limit_ext_max = 0.0;
    BlockList composition_list;
    std::vector<const IAttachment*> attachment_list;
    std::vector<uint8_t> signal_data;
    std::shared_ptr<const std::vector<uint8_t>> loaded_signal_data;
    std::map<std::vector<uint8_t>, uint64_t> value_offsets;
    std::vector<uint8_t> own_sample_buffer;
    const Cn4Block* length_channel = nullptr;
  };
  // Made when first written to.
  Rare& MakeRare();
  std::unique_ptr<Rare> rare_;
  // The 8 links of a channel without attachments or an x axis, held in the
  // block rather than in an allocation of their own.
  int64_t link_room_[8] = {};
};

// Reads the composition that starts at `first` into `dest`: one array, or a
// chain of channels linked through their link 0. Other blocks are logged and
// left out; a link back to the owner, its owners or the chain fails.
void ReadCompositionChain(MdfBlock& owner, std::streambuf& buffer, int64_t first,
                          std::vector<std::unique_ptr<MdfBlock>>& dest);

// Display names; "Unknown" outside the tables.
std::string ChannelTypeToText(uint8_t type);
std::string SyncTypeToText(uint8_t type);
std::string DataTypeToText(uint8_t type);
std::string CnFlagsToText(uint32_t flags);

}  // namespace mdf::detail
