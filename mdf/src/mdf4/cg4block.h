// ##CG: one kind of record of a data group. This is the part of the block
// that the channels rely on: the record layout (record id, data bytes,
// invalidation bytes), the acquisition name, the source and the channels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdfblock.h"

namespace mdf::detail {

class Cn4Block;
class Si4Block;

class Cg4Block : public MdfBlock, public IChannelGroup {
 public:
  using ChannelList = std::vector<std::unique_ptr<Cn4Block>>;

  Cg4Block();
  ~Cg4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  // The source, then the channels, then this block and its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  // The block with its name, source and comment; the channels are read by
  // ReadCnList.
  uint64_t Read(std::streambuf& buffer) override;

  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override { return CommentText(); }

  [[nodiscard]] uint64_t NofSamples() const { return nof_samples_; }
  [[nodiscard]] uint16_t Flags() const { return flags_; }
  [[nodiscard]] uint32_t NofDataBytes() const { return nof_data_bytes_; }
  void NofDataBytes(uint32_t bytes) { nof_data_bytes_ = bytes; }
  [[nodiscard]] uint32_t NofInvalidBytes() const { return nof_invalid_bytes_; }
  void NofInvalidBytes(uint32_t bytes) { nof_invalid_bytes_ = bytes; }
  [[nodiscard]] const Si4Block* SourceInformation() const { return si_.get(); }

  // Reads the channel chain from link 1 once.
  void ReadCnList(std::streambuf& buffer);
  // A new channel, attached to this group and appended.
  Cn4Block* CreateChannel();
  [[nodiscard]] const ChannelList& Cn4List() const { return channel_list_; }

 private:
  uint64_t record_id_ = 0;
  uint64_t nof_samples_ = 0;
  uint16_t flags_ = 0;
  uint16_t path_separator_ = '/';
  uint32_t nof_data_bytes_ = 0;
  uint32_t nof_invalid_bytes_ = 0;
  std::string name_;
  std::unique_ptr<Si4Block> si_;
  ChannelList channel_list_;
};

}  // namespace mdf::detail
