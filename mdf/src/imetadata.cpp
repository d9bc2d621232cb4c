#include "mdf/imetadata.h"

#include <locale>
#include <memory>
#include <sstream>

#include "mdf/ixmlfile.h"

namespace mdf {

namespace {

// The common frame of every query: the parse result is not looked at, so
// the elements read before an error still answer.
std::unique_ptr<IXmlFile> Parse(const std::string& xml) {
  auto document = MakeXmlFile("Expat");
  document->ParseString(xml);
  return document;
}

// The common frame of every change. A text that does not parse (plain text
// or malformed XML) holds no complete tree to edit, and writing the partial
// tree back would lose text, so such a text is left as it is. An empty text
// has no root and stays empty.
template <typename Edit>
void ChangeXml(IMetaData& metadata, Edit edit) {
  const std::string xml = metadata.XmlBody();
  auto document = MakeXmlFile("Expat");
  if (!document->ParseString(xml) || document->RootNode() == nullptr) {
    return;
  }
  edit(*document);
  metadata.XmlBody(document->WriteString(true));
}

const IXmlNode* CommonProperties(const IXmlFile& document) {
  return document.FindChild("common_properties");
}

const IXmlNode* FindNamed(const IXmlNode& parent, const std::string& tag,
                          const std::string& name) {
  IXmlNodeList child_list;
  parent.GetChildList(child_list);
  for (const IXmlNode* child : child_list) {
    if (child->TagMatches(tag) && child->AttributeMatches("name", name)) {
      return child;
    }
  }
  return nullptr;
}

std::string NumberText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace

std::string IMetaData::ElementText(const std::string& tag) const {
  const auto document = Parse(XmlBody());
  const IXmlNode* node = document->FindChild(tag);
  return node != nullptr ? node->Value() : std::string();
}

void IMetaData::ElementText(const std::string& tag, const std::string& value) {
  ChangeXml(*this, [&](IXmlFile& document) {
    document.RootNode()->AppendUniqueChild(tag).SetValue(value);
  });
}

double IMetaData::ElementNumber(const std::string& tag) const {
  const std::string text = ElementText(tag);
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0.0;
  in >> value;
  return in.fail() ? 0.0 : value;
}

void IMetaData::ElementNumber(const std::string& tag, double value) {
  ElementText(tag, NumberText(value));
}

void IMetaData::InitMetaData(const std::string& root_tag) {
  const std::string xml = XmlBody();
  auto document = MakeXmlFile("Expat");
  // An empty text starts a new document without a parser message; a text
  // that does not parse is kept (see ChangeXml).
  if (!xml.empty() && !document->ParseString(xml)) {
    return;
  }
  document->RootName(root_tag).AppendUniqueChild("TX");
  XmlBody(document->WriteString(true));
}

PropertyTag IMetaData::PropertyTagOf(const std::string& name) const {
  PropertyTag tag;
  const auto document = Parse(XmlBody());
  const IXmlNode* properties = CommonProperties(*document);
  if (properties == nullptr) {
    return tag;
  }
  // A tree wins over an "e" of the same name, wherever each stands.
  const IXmlNode* node = FindNamed(*properties, "tree", name);
  if (node == nullptr) {
    node = FindNamed(*properties, "e", name);
  }
  if (node != nullptr) {
    ReadPropertyTag(*node, tag);
  }
  return tag;
}

void IMetaData::PropertyTagOf(const PropertyTag& tag) {
  PropertyTags(PropertyTagList{tag});
}

PropertyTagList IMetaData::PropertyTags() const {
  return PropertyTagsOf(*Parse(XmlBody()));
}

PropertyTagList IMetaData::PropertyTagsOf(const IXmlFile& document) {
  PropertyTagList tag_list;
  const IXmlNode* properties = CommonProperties(document);
  if (properties == nullptr) {
    return tag_list;
  }
  IXmlNodeList child_list;
  properties->GetChildList(child_list);
  for (const IXmlNode* child : child_list) {
    if (child->TagMatches("tree") || child->TagMatches("e")) {
      PropertyTag tag;
      ReadPropertyTag(*child, tag);
      tag_list.push_back(std::move(tag));
    }
  }
  return tag_list;
}

void IMetaData::PropertyTags(const PropertyTagList& tag_list) {
  ChangeXml(*this, [&](IXmlFile& document) {
    IXmlNode& root = document.RootName(document.RootNode()->Tag());
    IXmlNode& properties = root.AppendUniqueChild("common_properties");
    for (const PropertyTag& tag : tag_list) {
      WritePropertyTag(tag, properties);
    }
  });
}

PropertyTagList IMetaData::ElementTags() const {
  PropertyTagList tag_list;
  const auto document = Parse(XmlBody());
  IXmlNodeList child_list;
  document->GetChildList(child_list);
  for (const IXmlNode* child : child_list) {
    IXmlNodeList grand_children;
    child->GetChildList(grand_children);
    if (grand_children.empty()) {
      PropertyTag tag;
      tag.name = child->Tag();
      tag.Value(child->Value());
      tag_list.push_back(std::move(tag));
    }
  }
  return tag_list;
}

}  // namespace mdf
