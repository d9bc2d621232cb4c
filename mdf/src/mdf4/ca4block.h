// ##CA: the array that a channel carries as its composition. Besides its own
// fields it owns its composition (one nested array, or a chain of channels)
// and keeps non-owning references to the channels, groups and conversions
// its links name, resolved once the whole file has been read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelarray.h"
#include "mdfblock.h"

namespace mdf {
class IChannel;
}

namespace mdf::detail {

// A list read from a block that many owners may share, or an owner's own
// list once it is edited.
template <typename T>
class SharedList {
 public:
  [[nodiscard]] const std::vector<T>& get() const { return shared_ ? *shared_ : own_; }
  std::vector<T>& edit() {
    if (shared_) {
      own_ = *shared_;
      shared_.reset();
    }
    return own_;
  }
  void share(std::shared_ptr<const std::vector<T>> list) {
    own_.clear();
    shared_ = std::move(list);
  }

 private:
  std::shared_ptr<const std::vector<T>> shared_;
  std::vector<T> own_;
};

class Ca4Block : public MdfBlock, public IChannelArray {
 public:
  using BlockList = std::vector<std::unique_ptr<MdfBlock>>;

  Ca4Block();

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The composition blocks first, then this block and its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block once; a block already in the file answers its length.
  uint64_t Write(std::streambuf& buffer) override;

  void Type(ArrayType type) override { type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ArrayType Type() const override { return static_cast<ArrayType>(type_); }
  void Storage(ArrayStorage storage) override { storage_ = static_cast<uint8_t>(storage); }
  [[nodiscard]] ArrayStorage Storage() const override { return static_cast<ArrayStorage>(storage_); }
  void Flags(uint32_t flags) override { flags_ = flags; }
  [[nodiscard]] uint32_t Flags() const override { return flags_; }
  [[nodiscard]] uint16_t Dimensions() const override { return dimensions_; }
  void DimensionSizes(const std::vector<uint64_t>& sizes) override;
  [[nodiscard]] const std::vector<uint64_t>& DimensionSizes() const override { return dim_size_list_; }
  [[nodiscard]] uint64_t DimensionSize(size_t dimension) const override;
  [[nodiscard]] uint64_t NofAxisValues() const override;
  [[nodiscard]] uint64_t ArrayValueCount() const override;
  [[nodiscard]] const std::vector<double>& AxisValues() const override { return axis_value_list_.get(); }
  [[nodiscard]] std::vector<double>& AxisValues() override;
  [[nodiscard]] const std::vector<uint64_t>& CycleCounts() const override { return cycle_count_list_.get(); }
  [[nodiscard]] std::vector<uint64_t>& CycleCounts() override;

  // Fills the references from the links, through the header block's Find.
  // References that cannot be found stay null; it never throws.
  void ResolveArrayReferences();
  // The channel that created the array (its CreateChannelArray).
  void SetOwnerChannel(IChannel* channel) { owner_channel_ = channel; }
  // Lays the array out for its owner channel: the byte-offset base holds the
  // channel's bit count, the invalid-bit base is 0.
  void PrepareForWriting();

  [[nodiscard]] int32_t ByteOffsetBase() const { return byte_offset_base_; }
  [[nodiscard]] uint32_t InvalidBitPositionBase() const { return invalid_bit_pos_base_; }
  [[nodiscard]] const BlockList& Compositions() const { return composition_list_; }
  BlockList& Compositions() { return composition_list_; }

 private:
  [[nodiscard]] ChannelTriple ResolveTriple(size_t first_link) const;
  [[nodiscard]] std::string LinkText(int64_t link) const;

  uint8_t type_ = 0;
  uint8_t storage_ = 0;
  uint16_t dimensions_ = 0;
  uint32_t flags_ = 0;
  int32_t byte_offset_base_ = 0;
  uint32_t invalid_bit_pos_base_ = 0;
  IChannel* owner_channel_ = nullptr;
  BlockList composition_list_;
  std::vector<uint64_t> dim_size_list_;
  // Read once for every channel that names the array block; editing takes
  // a copy first.
  SharedList<double> axis_value_list_;
  SharedList<uint64_t> cycle_count_list_;
};

}  // namespace mdf::detail
