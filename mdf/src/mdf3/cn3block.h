// MDF 3 "CN": one signal of a version-3 channel group, with its conversion,
// channel extension and dependency blocks. The channel answers its geometry;
// the channel interface's shared decoders cut the values out of records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/ichannel.h"

namespace mdf::detail {

class Cc3Block;
class Cd3Block;
class Ce3Block;

// The signal data types of the MDF 3 CN block.
namespace Cn3Type {
constexpr uint16_t Unsigned = 0;
constexpr uint16_t Signed = 1;
constexpr uint16_t Float = 2;
constexpr uint16_t Double = 3;
constexpr uint16_t VaxDouble = 6;
constexpr uint16_t String = 7;
constexpr uint16_t ByteArray = 8;
constexpr uint16_t UnsignedBe = 9;
constexpr uint16_t SignedBe = 10;
constexpr uint16_t FloatBe = 11;
constexpr uint16_t DoubleBe = 12;
constexpr uint16_t UnsignedLe = 13;
constexpr uint16_t SignedLe = 14;
constexpr uint16_t FloatLe = 15;
constexpr uint16_t DoubleLe = 16;
}  // namespace Cn3Type

class Cn3Block : public DataListBlock, public IChannel {
 public:
  Cn3Block();
  ~Cn3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The conversion first, then the children and the channel itself.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  // Also takes the parent as the owning channel group when it is one.
  void Init(MdfBlock& parent) override;
  uint64_t Read(std::streambuf& buffer) override;
  // The block is written once; later calls add only child blocks not yet in
  // the file.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return comment_; }
  [[nodiscard]] IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }

  // ---- IChannel ----
  // A name of 32 bytes or more keeps its first 31 as the short name and the
  // whole as the long name.
  void Name(const std::string& name) override;
  [[nodiscard]] std::string Name() const override;
  void DisplayName(const std::string& name) override { display_name_ = name; }
  [[nodiscard]] std::string DisplayName() const override { return display_name_; }
  void Description(const std::string& description) override { description_ = description; }
  [[nodiscard]] std::string Description() const override { return description_; }
  void Unit(const std::string& unit) override;
  [[nodiscard]] std::string Unit() const override;
  [[nodiscard]] bool IsUnitValid() const override;
  void Type(ChannelType type) override;
  [[nodiscard]] ChannelType Type() const override;
  void DataType(ChannelDataType type) override;
  [[nodiscard]] ChannelDataType DataType() const override;
  void DataByteCount(uint64_t nof_bytes) override;
  [[nodiscard]] uint64_t DataByteCount() const override;
  [[nodiscard]] IChannelConversion* ChannelConversion() const override;
  [[nodiscard]] IChannelConversion* CreateChannelConversion() override;
  void SamplingRate(double sampling_rate) override { sampling_rate_ = sampling_rate; }
  [[nodiscard]] double SamplingRate() const override { return sampling_rate_; }
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  void BitCount(uint32_t bits) override { bit_count_ = static_cast<uint16_t>(bits); }
  [[nodiscard]] uint32_t BitCount() const override { return bit_count_; }
  // Sets the whole start offset in bits; the getter answers the bit within
  // the first byte.
  // Bits from the byte the byte offset names; that byte offset is kept.
  void BitOffset(uint16_t bits) override;
  [[nodiscard]] uint16_t BitOffset() const override { return start_offset_ % 8; }
  // Offsets beyond the 16-bit start offset go to the additional byte offset
  // in steps of 8192; 65536 and more cannot be stored and throw.
  void ByteOffset(uint32_t bytes) override;
  [[nodiscard]] uint32_t ByteOffset() const override;
  [[nodiscard]] IChannel* CreateChannelComposition() override { return nullptr; }
  [[nodiscard]] std::vector<IChannel*> ChannelCompositions() override { return {}; }
  [[nodiscard]] IChannelGroup* ChannelGroup() const override;
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() override;

  // ---- block ----
  // Takes over the conversion; the previous one is destroyed.
  void ReplaceConversion(std::unique_ptr<Cc3Block> conversion);
  [[nodiscard]] Cc3Block* Conversion() const { return conversion_.get(); }
  [[nodiscard]] const Ce3Block* Extension() const { return extension_.get(); }
  [[nodiscard]] const Cd3Block* Dependency() const { return dependency_.get(); }
  [[nodiscard]] uint16_t ChannelTypeCode() const { return channel_type_; }
  [[nodiscard]] uint16_t SignalDataType() const { return data_type_; }
  void SignalDataType(uint16_t type) { data_type_ = type; }
  [[nodiscard]] uint16_t StartOffset() const { return start_offset_; }
  [[nodiscard]] uint16_t AdditionalByteOffset() const { return byte_offset_; }
  [[nodiscard]] const std::string& ShortName() const { return short_name_; }
  [[nodiscard]] const std::string& LongName() const { return long_name_; }
  void Comment(const std::string& comment) { comment_ = comment; }
  void StoredRange(bool valid, double min, double max) {
    range_valid_ = valid;
    range_min_ = min;
    range_max_ = max;
  }
  [[nodiscard]] bool RangeValid() const { return range_valid_; }
  [[nodiscard]] double RangeMin() const { return range_min_; }
  [[nodiscard]] double RangeMax() const { return range_max_; }

 private:
  uint16_t channel_type_ = 0;
  std::string short_name_;
  std::string description_;
  uint16_t start_offset_ = 0;
  uint16_t bit_count_ = 0;
  uint16_t data_type_ = 0;
  bool range_valid_ = false;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  double sampling_rate_ = 0.0;
  uint16_t byte_offset_ = 0;
  std::string comment_;
  std::string long_name_;
  std::string display_name_;
  // Destroyed in reverse: dependency, extension, conversion.
  // Shared with the other channels that name the same conversion block.
  std::shared_ptr<Cc3Block> conversion_;
  std::unique_ptr<Ce3Block> extension_;
  std::unique_ptr<Cd3Block> dependency_;
  IChannelGroup* channel_group_ = nullptr;
  std::vector<uint8_t> own_buffer_;
};

// The display name of a signal data type ("Unknown Type" for other codes).
std::string Cn3TypeText(uint16_t type);

}  // namespace mdf::detail
