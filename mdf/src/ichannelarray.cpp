/*
 * Maps array type and storage enums to display text, and keeps an array's link and channel-triple
 * lists sized to its dimensions, flags and storage mode. The list accessors grow a list when its
 * flag or storage mode calls for it and never shrink it. ResizeArrays sets each list whose
 * condition holds to its exact size, shrinking or growing it, and leaves the other lists as they
 * are. DimensionText renders the dimension sizes for display.
 */
#include "mdf/ichannelarray.h"

#include <array>

namespace mdf {

std::string ArrayTypeToText(ArrayType type) {
  static constexpr std::array<const char*, 5> kTexts = {"Array", "Scaling Axis", "Look-Up", "Interval Axis",
                                                        "Classification Result"};
  const auto index = static_cast<size_t>(type);
  // Any enum value past the table, such as one cast from an unknown stored number, falls back to
  // Unknown rather than indexing out of range.
  return index < kTexts.size() ? kTexts[index] : "Unknown";
}

std::string StorageToText(ArrayStorage storage) {
  static constexpr std::array<const char*, 3> kTexts = {"CN Template", "CG Template", "DG Template"};
  const auto index = static_cast<size_t>(storage);
  return index < kTexts.size() ? kTexts[index] : "Unknown";
}

namespace {

template <typename T>
std::vector<T>& GrowTo(std::vector<T>& list, uint64_t size, bool condition) {
  // Only grows: a list already longer than size keeps its extra entries. When condition is false
  // the list comes back unchanged, possibly empty.
  if (condition && list.size() < size) list.resize(size);
  return list;
}

template <typename T>
void SizeTo(std::vector<T>& list, uint64_t size, bool condition) {
  // Unlike GrowTo this shrinks as well as grows, dropping entries past size.
  if (condition) list.resize(size);
}

}  // namespace

std::vector<uint64_t>& IChannelArray::DataLinks() {
  // Data links exist one per array value, and only for DG-template storage.
  return GrowTo(data_links_, ArrayValueCount(), Storage() == ArrayStorage::DgTemplate);
}

std::vector<ChannelTriple>& IChannelArray::DynamicSizeList() {
  return GrowTo(dynamic_size_list_, Dimensions(), (Flags() & CaFlag::DynamicSize) != 0);
}

std::vector<ChannelTriple>& IChannelArray::InputQuantityList() {
  return GrowTo(input_quantity_list_, Dimensions(), (Flags() & CaFlag::InputQuantity) != 0);
}

std::vector<IChannelConversion*>& IChannelArray::AxisConversionList() {
  return GrowTo(axis_conversion_list_, Dimensions(), (Flags() & CaFlag::Axis) != 0);
}

std::vector<ChannelTriple>& IChannelArray::AxisList() {
  // With a fixed axis no axis channel triples are kept, even though the Axis flag is set.
  const bool axes = (Flags() & CaFlag::Axis) != 0 && (Flags() & CaFlag::FixedAxis) == 0;
  return GrowTo(axis_list_, Dimensions(), axes);
}

void IChannelArray::ResizeArrays() {
  const uint32_t flags = Flags();
  // Cycle counts are kept for both CG- and DG-template storage, one per array value.
  const bool templated = Storage() == ArrayStorage::CgTemplate || Storage() == ArrayStorage::DgTemplate;
  SizeTo(data_links_, ArrayValueCount(), Storage() == ArrayStorage::DgTemplate);
  SizeTo(dynamic_size_list_, Dimensions(), (flags & CaFlag::DynamicSize) != 0);
  SizeTo(input_quantity_list_, Dimensions(), (flags & CaFlag::InputQuantity) != 0);
  SizeTo(axis_list_, Dimensions(), (flags & CaFlag::Axis) != 0 && (flags & CaFlag::FixedAxis) == 0);
  SizeTo(AxisValues(), NofAxisValues(), (flags & CaFlag::FixedAxis) != 0);
  SizeTo(CycleCounts(), ArrayValueCount(), templated);
}

std::string IChannelArray::DimensionText() const {
  // For sizes {2, 3} the text is N[2][3]; with no dimensions it is just N.
  std::string text = "N";
  for (const uint64_t size : DimensionSizes()) {
    text += "[" + std::to_string(size) + "]";
  }
  return text;
}

}  // namespace mdf
