// Minimal in-memory implementations of the channel, channel-group and
// conversion interfaces, so that the decoders, setters and formulas of the
// interfaces can be exercised (and benchmarked) without any block behind
// them. Header-only: users link the mdf library themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"

namespace testutil {

// Stores the group's plain fields in members and answers them back unchanged. Index is always 0
// and no block is read or written. The channels it lists are borrowed pointers, so each one must
// outlive the group's use.
class FakeChannelGroup : public mdf::IChannelGroup {
 public:
  int64_t Index() const override { return 0; }
  std::string BlockType() const override { return "CG"; }
  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string& name) override { name_ = name; }
  std::string Name() const override { return name_; }
  void Description(const std::string& text) override { description_ = text; }
  std::string Description() const override { return description_; }
  uint64_t NofSamples() const override { return nof_samples_; }
  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  uint16_t Flags() const override { return flags_; }
  void Flags(uint16_t flags) override { flags_ = flags; }
  // Answers a copy of the list, in the order AddChannel added the channels. Adding a channel here
  // does not set that channel's own group.
  std::vector<mdf::IChannel*> Channels() const override { return channels_; }
  // A fake group owns no channels: channels join with AddChannel.
  mdf::IChannel* CreateChannel() override { return nullptr; }
  // Always null, whichever channel is asked about, so callers see a group without an X axis.
  const mdf::IChannel* XAxisChannel(const mdf::IChannel&) const override { return nullptr; }
  mdf::IDataGroup* DataGroup() const override { return data_group_; }

  // Test controls.
  void AddChannel(mdf::IChannel* channel) { channels_.push_back(channel); }
  // DataGroup stays null until this is called, and the pointer is borrowed.
  void SetDataGroup(mdf::IDataGroup* data_group) { data_group_ = data_group; }

 private:
  uint64_t record_id_ = 0;
  uint64_t nof_samples_ = 0;
  uint16_t flags_ = 0;
  std::string name_;
  std::string description_;
  std::vector<mdf::IChannel*> channels_;
  mdf::IDataGroup* data_group_ = nullptr;
};

// Unit, type and decimals live in members. The value table is written straight into value_list_
// and nof_values_ by the test controls, without reading any block. The type defaults to
// NoConversion.
class FakeConversion : public mdf::IChannelConversion {
 public:
  explicit FakeConversion(mdf::ConversionType type = mdf::ConversionType::NoConversion)
      : type_(type) {}

  int64_t Index() const override { return 0; }
  std::string BlockType() const override { return "CC"; }
  void Unit(const std::string& unit) override { unit_ = unit; }
  std::string Unit() const override { return unit_; }
  // The unit counts as valid as soon as it is non-empty, and setting an empty string makes it
  // invalid again.
  bool IsUnitValid() const override { return !unit_.empty(); }
  void Type(mdf::ConversionType type) override { type_ = type; }
  mdf::ConversionType Type() const override { return type_; }
  bool IsDecimalUsed() const override { return decimals_used_; }
  // Setting decimals also raises the used flag, and nothing lowers it, so IsDecimalUsed stays true
  // even after Decimals(0).
  void Decimals(uint8_t decimals) override {
    decimals_ = decimals;
    decimals_used_ = true;
  }
  uint8_t Decimals() const override { return decimals_; }

  // A table as the block readers leave it: the float values in order and
  // the number of values (pairs, triples, parameters) from the file.
  void SetValues(const std::vector<double>& values, uint16_t nof_values) {
    // Each double becomes one element, replacing any earlier list. nof_values is stored as given
    // rather than derived from the list: three pairs are six doubles with nof_values 3.
    value_list_.assign(values.begin(), values.end());
    nof_values_ = nof_values;
  }
  // Like SetValues, but takes Value elements as they are and moves the vector in.
  void SetRawValues(std::vector<Value> values, uint16_t nof_values) {
    value_list_ = std::move(values);
    nof_values_ = nof_values;
  }
  // Counts list elements, not nof_values, so three pairs answer 6.
  size_t ListSize() const { return value_list_.size(); }
  const std::vector<Value>& Values() const { return value_list_; }

 private:
  mdf::ConversionType type_;
  std::string unit_;
  uint8_t decimals_ = 0;
  bool decimals_used_ = false;
};

// Answers back every setter's value from a member. Records each SetValid call and counts GetValid
// calls for later checks. Can create child channels, which it owns.
class FakeChannel : public mdf::IChannel {
 public:
  // Layout and type of the value; DataByteCount follows the bit count.
  FakeChannel(mdf::ChannelDataType data_type, uint32_t byte_offset, uint16_t bit_offset,
              uint32_t bit_count)
      : data_type_(data_type),
        byte_offset_(byte_offset),
        bit_offset_(bit_offset),
        bit_count_(bit_count),
        byte_count_((uint64_t{bit_count} + 7) / 8) {}
  // A one-byte unsigned little-endian value at byte 0, bit 0. The delegated constructor rounds
  // bits up to whole bytes, so 8 bits give 1 byte and 12 bits would give 2.
  FakeChannel() : FakeChannel(mdf::ChannelDataType::UnsignedIntegerLe, 0, 0, 8) {}

  int64_t Index() const override { return 0; }
  std::string BlockType() const override { return "CN"; }
  void Name(const std::string& name) override { name_ = name; }
  std::string Name() const override { return name_; }
  void DisplayName(const std::string& name) override { display_name_ = name; }
  std::string DisplayName() const override { return display_name_; }
  void Description(const std::string& text) override { description_ = text; }
  std::string Description() const override { return description_; }
  void Unit(const std::string& unit) override { unit_ = unit; }
  std::string Unit() const override { return unit_; }
  bool IsUnitValid() const override { return !unit_.empty(); }
  void Type(mdf::ChannelType type) override { type_ = type; }
  mdf::ChannelType Type() const override { return type_; }
  void DataType(mdf::ChannelDataType type) override { data_type_ = type; }
  mdf::ChannelDataType DataType() const override { return data_type_; }
  // Only the byte count changes. The bit count stays as it was, just as BitCount leaves the byte
  // count alone, so the two can disagree.
  void DataByteCount(uint64_t bytes) override { byte_count_ = bytes; }
  uint64_t DataByteCount() const override { return byte_count_; }
  void Decimals(uint8_t decimals) override {
    decimals_ = decimals;
    decimals_used_ = true;
  }
  uint8_t Decimals() const override { return decimals_; }
  bool IsDecimalUsed() const override { return decimals_used_; }
  void SamplingRate(double rate) override { sampling_rate_ = rate; }
  double SamplingRate() const override { return sampling_rate_; }
  mdf::IChannelConversion* ChannelConversion() const override { return conversion_; }
  // Creates nothing. It answers the conversion given to SetConversion, or null before that, and
  // the same pointer on every call.
  mdf::IChannelConversion* CreateChannelConversion() override { return conversion_; }
  // Unless AllowCompositions(false) was called, makes a default 8-bit child and keeps it alive in
  // owned_children_. The returned pointer stays valid for this channel's lifetime, because growing
  // the vector moves only the unique_ptrs, not the children.
  mdf::IChannel* CreateChannelComposition() override {
    if (!can_create_composition_) return nullptr;
    owned_children_.emplace_back(new FakeChannel());
    children_.push_back(owned_children_.back().get());
    return children_.back();
  }
  // Lists created and AddChild children together, in the order they joined.
  std::vector<mdf::IChannel*> ChannelCompositions() override { return children_; }
  void BitCount(uint32_t bits) override { bit_count_ = bits; }
  uint32_t BitCount() const override { return bit_count_; }
  void BitOffset(uint16_t bits) override { bit_offset_ = bits; }
  uint16_t BitOffset() const override { return bit_offset_; }
  void ByteOffset(uint32_t bytes) override { byte_offset_ = bytes; }
  uint32_t ByteOffset() const override { return byte_offset_; }
  mdf::IChannelGroup* ChannelGroup() const override { return group_; }
  // When a group is set, every channel of that group reads and writes the group's one buffer.
  // Otherwise the channel's own vector is used, which starts empty.
  std::vector<uint8_t>& SampleBuffer() override {
    return group_ != nullptr ? group_->SampleBuffer() : own_buffer_;
  }
  // Changes no data. It appends (valid, array_index) to valid_calls_, duplicates included, for
  // ValidCalls to show.
  void SetValid(bool valid, uint64_t array_index) override {
    valid_calls_.emplace_back(valid, array_index);
  }
  // Ignores the record and index and answers the AnswerValid value, true by default. The counter
  // is mutable so this const method can still count calls.
  bool GetValid(const Record&, uint64_t) const override {
    ++get_valid_calls_;
    return answer_valid_;
  }

  // Test controls.
  void SetConversion(mdf::IChannelConversion* conversion) { conversion_ = conversion; }
  // Sets only the channel's side of the link; the group learns of the channel only through
  // AddChannel.
  void SetGroup(FakeChannelGroup* group) { group_ = group; }
  void AnswerValid(bool valid) { answer_valid_ = valid; }
  void AllowCompositions(bool allow) { can_create_composition_ = allow; }
  // The child is listed but not owned, unlike those from CreateChannelComposition.
  void AddChild(mdf::IChannel* child) { children_.push_back(child); }
  int GetValidCalls() const { return get_valid_calls_; }
  const std::vector<std::pair<bool, uint64_t>>& ValidCalls() const { return valid_calls_; }

 private:
  std::string name_;
  std::string display_name_;
  std::string description_;
  std::string unit_;
  mdf::ChannelType type_ = mdf::ChannelType::Fixed;
  mdf::ChannelDataType data_type_;
  uint32_t byte_offset_;
  uint16_t bit_offset_;
  uint32_t bit_count_;
  uint64_t byte_count_;
  uint8_t decimals_ = 0;
  bool decimals_used_ = false;
  double sampling_rate_ = 0.0;
  mdf::IChannelConversion* conversion_ = nullptr;
  FakeChannelGroup* group_ = nullptr;
  std::vector<uint8_t> own_buffer_;
  std::vector<mdf::IChannel*> children_;
  // Owns only the children that CreateChannelComposition made.
  std::vector<std::unique_ptr<FakeChannel>> owned_children_;
  bool can_create_composition_ = true;
  bool answer_valid_ = true;
  mutable int get_valid_calls_ = 0;
  std::vector<std::pair<bool, uint64_t>> valid_calls_;
};

}  // namespace testutil
