// Display rows of a metadata comment. Only the display needs these; every
// call parses the text once and keeps nothing.
#include <memory>
#include <string>
#include <utility>

#include "mdf/ixmlfile.h"
#include "mdf4/md4block.h"

namespace mdf::detail {

namespace {

// Blank rows separate the sections in the display.
void AddBlank(PropertyItemList& dest) { dest.emplace_back("", "", "", PropertyKind::Blank); }

void AddHeading(PropertyItemList& dest, const std::string& heading) {
  dest.emplace_back(heading, "", "", PropertyKind::Heading);
}

// Returns the child list by value, so callers can iterate it directly in a loop.
IXmlNodeList Children(const IXmlNode& node) {
  IXmlNodeList children;
  node.GetChildList(children);
  return children;
}

// Trimmed text of the first child with the tag, "" without one.
std::string ChildValue(const IXmlNode& node, const std::string& tag) {
  const IXmlNode* child = node.FindChild(tag);
  return child != nullptr ? child->Value() : std::string();
}

// The separator goes only between items: "a" then "b" gives "a, b".
void AppendJoined(std::string& list, const std::string& item) {
  if (!list.empty()) list += ", ";
  list += item;
}

// "lang:text" of every "DESC" child, joined with ", ".
std::string DescriptionList(const IXmlNode& node) {
  std::string list;
  for (const IXmlNode* child : Children(node)) {
    if (!child->TagMatches("DESC")) continue;
    const std::string lang = child->Attribute("xml:lang", "");
    // A DESC without xml:lang adds its text alone; "en" with "Speed" and an untagged "Fast" give
    // "en:Speed, Fast".
    AppendJoined(list, (lang.empty() ? std::string() : lang + ":") + child->Value());
  }
  return list;
}

void ListAlternativeNames(const IXmlNode& names, PropertyItemList& dest) {
  std::string name;
  std::string display;
  std::string description;
  std::string vendor;
  // Emits the pending entry, prefixing the vendor to the description; an entry without a name adds
  // no row.
  const auto flush = [&] {
    if (name.empty()) return;
    dest.emplace_back(name, display, vendor.empty() ? description : vendor + ":" + description);
  };
  // The MDF standard's alternative-name elements carry no namespace, so
  // these tags are compared exactly.
  for (const IXmlNode* child : Children(names)) {
    const std::string& tag = child->Tag();
    if (tag == "name") {
      // A name opens a new entry: the previous one is emitted first and its other fields cleared
      // so they do not carry over.
      flush();
      display.clear();
      description.clear();
      vendor.clear();
      name = child->Value();
    } else if (tag == "display") {
      display = child->Value();
    } else if (tag == "description") {
      description = child->Value();
    } else if (tag == "vendor") {
      vendor = child->Value();
    }
  }
  // The last entry has no following name to emit it.
  flush();
}

// A root element shown under "Meta Data" with its display label.
struct NamedElement {
  const char* tag;
  const char* label;
};

// Shown in this order; an element with empty text adds no row.
constexpr NamedElement kNamedElements[] = {
    {"TX", "Comment"},
    {"time_source", "Time Source"},
    {"tool_id", "Tool ID"},
    {"tool_vendor", "Tool Vendor"},
    {"tool_version", "Tool Version"},
    {"user_name", "User Name"},
    {"pre_trigger_interval", "Pre-Trigger Interval"},
    {"post_trigger_interval", "Post-Trigger Interval"},
    {"formula", "Formula"},
    {"timeout", "Timeout"},
    {"path", "Path"},
    {"bus", "Bus"},
    {"protocol", "Protocol"},
};

}  // namespace

void Md4Block::ListProperties(PropertyItemList& dest) const {
  // A plain text comment shows as its text rows.
  if (IsTxBlock(*this)) {
    Tx4Block::ListProperties(dest);
    return;
  }
  auto document = MakeXmlFile("Expat");
  if (!document->ParseString(Text())) {
    // An XML that fails to parse falls back to the plain text rows.
    Tx4Block::ListProperties(dest);
    return;
  }
  const IXmlNode* root = document->RootNode();
  const IXmlNodeList root_children = root != nullptr ? Children(*root) : IXmlNodeList();
  // A root with at most one child, such as only TX, gets just the short Comment row and none of
  // the sections.
  if (root_children.size() <= 1) {
    const std::string display = DisplayText();
    if (!display.empty()) dest.emplace_back("Comment", display);
    return;
  }

  AddBlank(dest);
  AddHeading(dest, "Meta Data");
  for (const auto& element : kNamedElements) {
    const std::string text = document->Property(element.tag, "");
    if (!text.empty()) dest.emplace_back(element.label, text);
  }

  // A section counts only when present with at least one child, so an empty "constants" element
  // adds no heading.
  const auto section = [&](const char* tag) -> const IXmlNode* {
    const IXmlNode* node = root->FindChild(tag);
    return node != nullptr && !Children(*node).empty() ? node : nullptr;
  };

  if (const IXmlNode* properties = section("common_properties")) {
    AddBlank(dest);
    AddHeading(dest, "Properties");
    const IXmlNodeList children = Children(*properties);
    // Plain elements come before subtrees, whatever their order in the XML.
    for (const IXmlNode* child : children) {
      if (child->TagMatches("e")) ListPropertyElement(*child, dest);
    }
    for (const IXmlNode* child : children) {
      if (child->TagMatches("tree")) ListPropertyTree(*child, dest);
    }
  }
  if (const IXmlNode* constants = section("constants")) {
    AddBlank(dest);
    AddHeading(dest, "Constants");
    for (const IXmlNode* child : Children(*constants)) {
      // Each constant's row holds its name attribute and its text.
      dest.emplace_back(child->Attribute("name", ""), child->Value(), "");
    }
  }
  if (const IXmlNode* unit_spec = section("UNIT-SPEC")) {
    ListUnitSpec(*unit_spec, dest);
  }
  if (const IXmlNode* names = section("names")) {
    AddBlank(dest);
    AddHeading(dest, "Alternative Names");
    ListAlternativeNames(*names, dest);
  }
}

void Md4Block::ListPropertyElement(const IXmlNode& element, PropertyItemList& dest) {
  // "unit" wins over "unit_ref"; name "speed" with unit "km/h" gives the label "speed [km/h]".
  std::string unit = element.Attribute("unit", "");
  if (unit.empty()) unit = element.Attribute("unit_ref", "");
  std::string label = element.Attribute("name", "");
  if (!unit.empty()) label += " [" + unit + "]";
  dest.emplace_back(std::move(label), element.Value(), element.Attribute("desc", ""));
}

// Trees nest as deep as the document does; the XML parser bounds that depth.
void Md4Block::ListPropertyTree(const IXmlNode& tree, PropertyItemList& dest) {
  const IXmlNodeList children = Children(tree);
  // An empty tree adds no heading.
  if (children.empty()) return;
  AddBlank(dest);
  AddHeading(dest, tree.Attribute("name", ""));
  for (const IXmlNode* child : children) {
    if (child->TagMatches("e")) ListPropertyElement(*child, dest);
  }
  for (const IXmlNode* child : children) {
    if (child->TagMatches("tree")) ListPropertyTree(*child, dest);
  }
}

void Md4Block::ListUnitSpec(const IXmlNode& unit_spec, PropertyItemList& dest) {
  for (const IXmlNode* child : Children(unit_spec)) {
    const IXmlNodeList entries = Children(*child);
    // An empty group adds no heading; tags other than the three below are ignored.
    if (entries.empty()) continue;
    if (child->TagMatches("PHYSICAL-DIMENSIONS")) {
      AddBlank(dest);
      AddHeading(dest, "Physical Dimensions");
      for (const IXmlNode* entry : entries) {
        dest.emplace_back(ChildValue(*entry, "SHORT-NAME"), entry->Attribute("ID", ""), DescriptionList(*entry));
      }
    } else if (child->TagMatches("UNITGROUPS")) {
      AddBlank(dest);
      AddHeading(dest, "Unit Groups");
      for (const IXmlNode* entry : entries) {
        std::string refs;
        if (const IXmlNode* unit_refs = entry->FindChild("UNIT-REFS")) {
          // Joins the ID-REF of every child of UNIT-REFS.
          for (const IXmlNode* ref : Children(*unit_refs)) AppendJoined(refs, ref->Attribute("ID-REF", ""));
        }
        dest.emplace_back("Unit Group", ChildValue(*entry, "SHORT-NAME"), refs);
      }
    } else if (child->TagMatches("UNITS")) {
      AddBlank(dest);
      AddHeading(dest, "Units");
      for (const IXmlNode* entry : entries) ListUnit(*entry, dest);
    }
  }
}

void Md4Block::ListUnit(const IXmlNode& unit, PropertyItemList& dest) {
  std::string label;
  std::string value;
  std::string reference;
  // A later SHORT-NAME, DISPLAY-NAME or reference overrides an earlier one.
  for (const IXmlNode* child : Children(unit)) {
    if (child->TagMatches("SHORT-NAME")) {
      label = child->Value();
    } else if (child->TagMatches("DISPLAY-NAME")) {
      value = child->Value();
    } else if (child->TagMatches("PHYSICAL-DIMENSION-REF")) {
      reference = child->Attribute("ID-REF", "");
    }
  }
  // Reference "PD1" with one DESC "length" in language "en" gives "Ref: PD1, en:length".
  std::string description = "Ref: " + reference;
  const std::string descriptions = DescriptionList(unit);
  if (!descriptions.empty()) description += ", " + descriptions;
  dest.emplace_back(std::move(label), std::move(value), std::move(description));
}

}  // namespace mdf::detail
