/*
 * Converts a PropertyTag's value and data type to and from text, and reads and writes a tag tree
 * as XML nodes. A tag without children becomes an "e" element carrying its attributes and value. A
 * tag with children becomes a "tree" element carrying only its name, description and creator
 * index, with each child written beneath it in turn. Reading recurses the same way over "e" and
 * "tree" children.
 */
#include "mdf/propertytag.h"

#include <array>
#include <sstream>

#include "mdf/ixmlnode.h"
#include "mdf/mdflogstream.h"

namespace mdf {

namespace {

// Indexed by PropertyDataType.
constexpr std::array<const char*, 8> kDataTypeTexts = {
    "string", "decimal", "integer", "float", "boolean", "date", "time", "dateTime"};

}  // namespace

template <>
std::string PropertyTag::Value<std::string>() const {
  return value;
}

template <>
bool PropertyTag::Value<bool>() const {
  if (value.empty()) {
    return false;
  }
  // Only the first character decides: "1", "T", "Y", "t" or "y" give true, so "yes" and "true"
  // count while "0" or "no" do not.
  switch (value[0]) {
    case '1': case 'T': case 'Y': case 't': case 'y':
      return true;
    default:
      return false;
  }
}

void PropertyTag::Value(const std::string& text) {
  std::ostringstream out;
  out << text;
  value = out.str();
}

void PropertyTag::Value(bool flag) { value = flag ? "true" : "false"; }

void PropertyTag::DataType(PropertyDataType type) {
  const auto index = static_cast<int>(type);
  // Indices outside 1..7 fall back to "string", so an unknown type is written as text.
  data_type = index >= 1 && index <= 7 ? kDataTypeTexts[index] : kDataTypeTexts[0];
}

PropertyDataType PropertyTag::DataType() const {
  // Matches the stored text without regard to case; any unmatched text, including empty text,
  // answers AsString.
  for (int index = 1; index <= 7; ++index) {
    if (CompareNoCase(data_type, kDataTypeTexts[index]) == 0) {
      return static_cast<PropertyDataType>(index);
    }
  }
  return PropertyDataType::AsString;
}

void ReadPropertyTag(const IXmlNode& node, PropertyTag& tag) {
  tag.name = node.Attribute("name", "");
  tag.description = node.Attribute("desc", "");
  // A missing ci attribute gives -1, which WritePropertyTag leaves out.
  tag.creator_index = node.Attribute<int32_t>("ci", -1);
  tag.data_type = node.Attribute("type", "");
  tag.language = node.Attribute("xml:lang", "");
  tag.read_only = node.Attribute("ro", false);
  tag.unit = node.Attribute("unit", "");
  tag.unit_ref = node.Attribute("unit_ref", "");
  tag.Value(node.Value());

  // The depth is bounded by the parser's nesting limit.
  IXmlNodeList child_list;
  node.GetChildList(child_list);
  for (const IXmlNode* child : child_list) {
    // Child nodes with any other tag are ignored.
    if (child != nullptr && (child->TagMatches("e") || child->TagMatches("tree"))) {
      PropertyTag child_tag;
      ReadPropertyTag(*child, child_tag);
      tag.children.push_back(std::move(child_tag));
    }
  }
}

void WritePropertyTag(const PropertyTag& tag, IXmlNode& parent) {
  // A nameless tag and its whole subtree are not written.
  if (tag.name.empty()) {
    return;
  }
  if (tag.children.empty()) {
    IXmlNode& node = parent.AppendUniqueChild("e", "name", tag.name);
    if (!tag.description.empty()) node.SetAttribute("desc", tag.description);
    if (tag.creator_index >= 0) node.SetAttribute("ci", tag.creator_index);
    if (!tag.data_type.empty()) node.SetAttribute("type", tag.data_type);
    if (!tag.language.empty()) node.SetAttribute("xml:lang", tag.language);
    if (tag.read_only) node.SetAttribute("ro", true);
    if (!tag.unit.empty()) node.SetAttribute("unit", tag.unit);
    if (!tag.unit_ref.empty()) node.SetAttribute("unit_ref", tag.unit_ref);
    node.SetValue(tag.value);
    return;
  }
  IXmlNode& node = parent.AppendUniqueChild("tree", "name", tag.name);
  if (!tag.description.empty()) node.SetAttribute("desc", tag.description);
  if (tag.creator_index >= 0) node.SetAttribute("ci", tag.creator_index);
  for (const PropertyTag& child : tag.children) {
    WritePropertyTag(child, node);
  }
}

}  // namespace mdf
