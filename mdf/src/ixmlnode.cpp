/*
 * XML node tree: each node owns its children in node_list_, keeps attributes keyed by name and
 * holds a text value, and writes itself and its subtree as indented XML. Lookups compare tags and
 * attributes without case, and a tag also matches by the part after its namespace prefix. The
 * Append functions return a reference to the child inside the list. That reference stays valid
 * until the child is deleted.
 */
#include "mdf/ixmlnode.h"

#include <algorithm>

#include "mdf/mdflogstream.h"
#include "textconv.h"
#include "xmlnode.h"

namespace mdf {

namespace {

std::string Trimmed(std::string text) {
  Trim(text);
  return text;
}

// Two spaces per level: level 3 writes six spaces.
void Indent(std::ostream& dest, int level) {
  for (int i = 0; i < level; ++i) {
    dest << "  ";
  }
}

}  // namespace

// Example: a<b & 'c' becomes a&lt;b &amp; &apos;c&apos;. Quotes are escaped as well, because
// attribute values are written between single quotes.
std::string EscapeXmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c; break;
    }
  }
  return out;
}

// Tags are trimmed once here, so later comparisons and output use the trimmed name.
IXmlNode::IXmlNode(const std::string& tag) : tag_(Trimmed(tag)) {}

void IXmlNode::GetChildList(IXmlNodeList& child_list) const {
  // Appends to the caller's list without clearing it.
  for (const auto& child : node_list_) {
    child_list.push_back(child.get());
  }
}

const IXmlNode* IXmlNode::FindChild(const std::string& tag) const {
  // The first matching child in insertion order wins.
  for (const auto& child : node_list_) {
    if (child->TagMatches(tag)) {
      return child.get();
    }
  }
  return nullptr;
}

IXmlNode* IXmlNode::FindChild(const std::string& tag, const std::string& key,
                              const std::string& value) {
  for (auto& child : node_list_) {
    if (child->TagMatches(tag) && child->AttributeMatches(key, value)) {
      return child.get();
    }
  }
  return nullptr;
}

IXmlNode& IXmlNode::AppendChild(const std::string& tag) {
  auto child = NewChild(tag);
  // The reference is taken before the move empties child; the node itself does not move and is
  // owned by the list.
  IXmlNode& added = *child;
  AppendChild(std::move(child));
  return added;
}

IXmlNode& IXmlNode::AppendUniqueChild(const std::string& tag) {
  const IXmlNode* found = FindChild(tag);
  // The found child is one of our own, so handing it out writable is sound.
  return found != nullptr ? const_cast<IXmlNode&>(*found) : AppendChild(tag);
}

IXmlNode& IXmlNode::AppendUniqueChild(const std::string& tag,
                                      const std::string& key,
                                      const std::string& value) {
  IXmlNode* found = FindChild(tag, key, value);
  if (found != nullptr) {
    return *found;
  }
  // A new child gets the key attribute, so a second call with the same tag, key and value finds it
  // instead of adding another.
  IXmlNode& added = AppendChild(tag);
  added.SetAttribute(key, value);
  return added;
}

void IXmlNode::AppendChild(std::unique_ptr<IXmlNode> child) {
  // A null child is dropped silently.
  if (child) {
    node_list_.push_back(std::move(child));
  }
}

void IXmlNode::WriteNode(std::ostream& dest, int level) const {
  Indent(dest, level);
  dest << "<" << tag_;
  for (const auto& [key, value] : attribute_list_) {
    // Attribute keys are written as stored; only the values are escaped.
    dest << " " << key << "='" << EscapeXmlText(value) << "'";
  }
  // Example: tag "a" with no children gives <a/> when the value is empty and <a>x</a> when the
  // value is "x"; with children, the closing tag goes on its own indented line.
  if (node_list_.empty()) {
    if (value_.empty()) {
      dest << "/>\n";
    } else {
      dest << ">" << EscapeXmlText(value_) << "</" << tag_ << ">\n";
    }
    return;
  }
  dest << ">\n";
  for (const auto& child : node_list_) {
    child->WriteNode(dest, level + 1);
  }
  Indent(dest, level);
  dest << "</" << tag_ << ">\n";
}

std::unique_ptr<IXmlNode> IXmlNode::NewChild(const std::string& tag) const {
  return std::make_unique<XmlNode>(tag);
}

std::string IXmlNode::Value() const { return Trimmed(value_); }

bool IXmlNode::TagMatches(const std::string& name) const {
  if (CompareNoCase(name, tag_) == 0) {
    return true;
  }
  // Example: tag "ns:Item" matches both "ns:item" and "item", but not "ns".
  const auto colon = tag_.find(':');
  return colon != std::string::npos &&
         CompareNoCase(name, tag_.substr(colon + 1)) == 0;
}

bool IXmlNode::AttributeMatches(const std::string& key,
                                const std::string& value) const {
  return std::any_of(attribute_list_.cbegin(), attribute_list_.cend(),
                     [&](const auto& attribute) {
                       return CompareNoCase(attribute.first, key) == 0 &&
                              CompareNoCase(attribute.second, value) == 0;
                     });
}

void IXmlNode::SetValue(const std::string& value) { value_ = value; }

void IXmlNode::SetValue(bool value) { value_ = value ? "true" : "false"; }

// Removes every child whose tag matches, not just the first.
void IXmlNode::DeleteChild(const std::string& tag) {
  node_list_.erase(std::remove_if(node_list_.begin(), node_list_.end(),
                                  [&](const std::unique_ptr<IXmlNode>& child) {
                                    return child->TagMatches(tag);
                                  }),
                   node_list_.end());
}

// The child is destroyed, so the pointer passed in dangles afterwards.
void IXmlNode::DeleteChild(const IXmlNode* child) {
  node_list_.erase(std::remove_if(node_list_.begin(), node_list_.end(),
                                  [&](const std::unique_ptr<IXmlNode>& node) {
                                    return node.get() == child;
                                  }),
                   node_list_.end());
}

bool IXmlNode::FindAttribute(const std::string& key, std::string& value) const {
  // Tries an exact key lookup first, then a scan without case; the value found is trimmed.
  auto found = attribute_list_.find(key);
  if (found == attribute_list_.end()) {
    found = std::find_if(attribute_list_.begin(), attribute_list_.end(),
                         [&](const auto& attribute) {
                           return CompareNoCase(attribute.first, key) == 0;
                         });
  }
  if (found == attribute_list_.end()) {
    return false;
  }
  value = Trimmed(found->second);
  return true;
}

void IXmlNode::StoreAttribute(const std::string& key, const std::string& value) {
  attribute_list_.emplace(key, value);  // an existing key keeps its value
}

bool IXmlNode::TextToBool(const std::string& text) {
  // True for "1", for "on" in any case, or for a text starting with T or Y in either case ("true",
  // "yes"); anything else, including an empty text, is false.
  if (text == "1" || CompareNoCase(text, "ON") == 0) {
    return true;
  }
  return !text.empty() && (text[0] == 'T' || text[0] == 't' ||
                           text[0] == 'Y' || text[0] == 'y');
}

}  // namespace mdf
