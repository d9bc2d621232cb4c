// Public interface of a channel array: the composition of a channel whose
// value is an array. It tells how many values a channel has per record
// (ArrayValueCount) and describes axes, quantities and storage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IChannel;
class IChannelConversion;
class IChannelGroup;
class IDataGroup;

enum class ArrayType : uint8_t {
  Array = 0,
  ScalingAxis = 1,
  LookUp = 2,
  IntervalAxis = 3,
  ClassificationResult = 4,
};

enum class ArrayStorage : uint8_t {
  CnTemplate = 0,
  CgTemplate = 1,
  DgTemplate = 2,
};

namespace CaFlag {
constexpr uint32_t DynamicSize = 0x01;
constexpr uint32_t InputQuantity = 0x02;
constexpr uint32_t OutputQuantity = 0x04;
constexpr uint32_t ComparisonQuantity = 0x08;
constexpr uint32_t Axis = 0x10;
constexpr uint32_t FixedAxis = 0x20;
constexpr uint32_t InverseLayout = 0x40;
constexpr uint32_t LeftOpenInterval = 0x80;
}  // namespace CaFlag

// A reference to a channel: data group, channel group and channel; each may
// be null. None of them is owned.
struct ChannelTriple {
  IDataGroup* data_group = nullptr;
  IChannelGroup* channel_group = nullptr;
  IChannel* channel = nullptr;
};

std::string ArrayTypeToText(ArrayType type);
std::string StorageToText(ArrayStorage storage);

class IChannelArray : public IBlock {
 public:
  ~IChannelArray() override = default;

  virtual void Type(ArrayType type) = 0;
  [[nodiscard]] virtual ArrayType Type() const = 0;

  virtual void Storage(ArrayStorage storage) = 0;
  [[nodiscard]] virtual ArrayStorage Storage() const = 0;

  virtual void Flags(uint32_t flags) = 0;
  [[nodiscard]] virtual uint32_t Flags() const = 0;

  [[nodiscard]] virtual uint16_t Dimensions() const = 0;
  // Copies the sizes; the number of dimensions becomes their count.
  virtual void DimensionSizes(const std::vector<uint64_t>& sizes) = 0;
  [[nodiscard]] virtual const std::vector<uint64_t>& DimensionSizes() const = 0;
  // 0 beyond the list.
  [[nodiscard]] virtual uint64_t DimensionSize(size_t dimension) const = 0;

  [[nodiscard]] virtual const std::vector<double>& AxisValues() const = 0;
  // Grows (never shrinks) the list to NofAxisValues() with a fixed axis.
  [[nodiscard]] virtual std::vector<double>& AxisValues() = 0;
  [[nodiscard]] virtual const std::vector<uint64_t>& CycleCounts() const = 0;
  // Grows (never shrinks) the list to ArrayValueCount() for CG and DG
  // template storage.
  [[nodiscard]] virtual std::vector<uint64_t>& CycleCounts() = 0;

  // Sizes every list to what the header fields call for (the axis
  // conversions excepted).
  virtual void ResizeArrays();

  // The sum of the dimension sizes.
  [[nodiscard]] virtual uint64_t NofAxisValues() const = 0;
  // The product of the dimension sizes (a size of 0 counts as 1); 1 without
  // dimensions. Saturates instead of wrapping.
  [[nodiscard]] virtual uint64_t ArrayValueCount() const = 0;

  // Each grows (never shrinks) its list to the size the header fields call
  // for and answers it.
  std::vector<uint64_t>& DataLinks();
  std::vector<ChannelTriple>& DynamicSizeList();
  std::vector<ChannelTriple>& InputQuantityList();
  ChannelTriple& OutputQuantity() { return output_quantity_; }
  ChannelTriple& ComparisonQuantity() { return comparison_quantity_; }
  std::vector<IChannelConversion*>& AxisConversionList();
  std::vector<ChannelTriple>& AxisList();

  // "N[3][4]" for the sizes 3 and 4.
  [[nodiscard]] std::string DimensionText() const;

 protected:
  std::vector<uint64_t> data_links_;
  std::vector<ChannelTriple> dynamic_size_list_;
  std::vector<ChannelTriple> input_quantity_list_;
  ChannelTriple output_quantity_;
  ChannelTriple comparison_quantity_;
  std::vector<IChannelConversion*> axis_conversion_list_;
  std::vector<ChannelTriple> axis_list_;
};

}  // namespace mdf
