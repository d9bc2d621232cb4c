// One named value of the "common_properties" element of metadata XML: an
// "e" element, or a "tree" element grouping further records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdf {

class IXmlNode;

enum class PropertyDataType : int {
  AsString = 0,
  AsDecimal = 1,
  AsInteger = 2,
  AsFloat = 3,
  AsBoolean = 4,
  AsDate = 5,
  AsTime = 6,
  AsDateTime = 7,
};

struct PropertyTag {
  std::string name;
  std::string description;
  std::string unit;
  std::string unit_ref;
  std::string data_type;
  std::string language;
  std::string value;
  bool read_only = false;
  int32_t creator_index = -1;
  // A record with children stands for a "tree" element.
  std::vector<PropertyTag> children;

  // Value<std::string>() copies the value text; Value<bool>() is true when
  // the text starts with 1, T, Y, t or y.
  template <typename T = std::string>
  T Value() const;
  void Value(const std::string& text);
  void Value(const char* text) { Value(std::string(text)); }
  void Value(bool flag);

  void DataType(PropertyDataType type);
  PropertyDataType DataType() const;
};

template <>
std::string PropertyTag::Value<std::string>() const;
template <>
bool PropertyTag::Value<bool>() const;

using PropertyTagList = std::vector<PropertyTag>;

// Fills the record from an "e" or "tree" element and the records nested in it.
void ReadPropertyTag(const IXmlNode& node, PropertyTag& tag);
// Writes the record as an "e" (no children) or "tree" child of the parent;
// a record without a name writes nothing.
void WritePropertyTag(const PropertyTag& tag, IXmlNode& parent);

}  // namespace mdf
