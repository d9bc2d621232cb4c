// Display rows with which every block describes itself (ListProperties).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mdf {

enum class PropertyKind : int32_t {
  Value = 0,
  Link = 1,     // value is a file position as "0x" hex text (HexText)
  Heading = 2,  // group caption; value and description empty
  Blank = 3,    // separator; all texts empty
};

struct PropertyItem {
  PropertyItem() = default;
  PropertyItem(std::string label, std::string value, std::string description = {},
               PropertyKind kind = PropertyKind::Value)
      : label(std::move(label)), value(std::move(value)), description(std::move(description)), kind(kind) {}

  // The file position a link row shows; 0 for every other row.
  [[nodiscard]] uint64_t LinkValue() const;

  std::string label;
  std::string value;
  std::string description;
  PropertyKind kind = PropertyKind::Value;
};

using PropertyItemList = std::vector<PropertyItem>;

// A double as a default std::ostream writes it (6 significant digits).
std::string DoubleToText(double value);

}  // namespace mdf
