// One element of the small XML document model that metadata blocks are
// parsed into and written from.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace mdf {

class IXmlNode;
// Non-owning element pointers handed out by GetChildList.
using IXmlNodeList = std::vector<const IXmlNode*>;

class IXmlNode {
 public:
  explicit IXmlNode(const std::string& tag);
  virtual ~IXmlNode() = default;

  IXmlNode(const IXmlNode&) = delete;
  IXmlNode& operator=(const IXmlNode&) = delete;

  // Appends every child; the list is not emptied first.
  virtual void GetChildList(IXmlNodeList& child_list) const;
  virtual const IXmlNode* FindChild(const std::string& tag) const;
  virtual IXmlNode* FindChild(const std::string& tag, const std::string& key,
                              const std::string& value);
  virtual IXmlNode& AppendChild(const std::string& tag);
  virtual IXmlNode& AppendUniqueChild(const std::string& tag);
  virtual IXmlNode& AppendUniqueChild(const std::string& tag,
                                      const std::string& key,
                                      const std::string& value);
  virtual void AppendChild(std::unique_ptr<IXmlNode> child);
  virtual void WriteNode(std::ostream& dest, int level) const;
  virtual std::unique_ptr<IXmlNode> NewChild(const std::string& tag) const;

  const std::string& Tag() const { return tag_; }
  void Tag(const std::string& tag) { tag_ = tag; }

  // The element text as delivered by the parser, white space kept.
  const std::string& Text() const { return value_; }
  // The element text, trimmed.
  std::string Value() const;

  // Equal ignoring case, or equal to the part after a namespace prefix of
  // the tag. A prefix in the asked name is not stripped.
  bool TagMatches(const std::string& name) const;
  bool AttributeMatches(const std::string& key, const std::string& value) const;

  void SetValue(const std::string& value);
  void SetValue(const char* value) { SetValue(std::string(value)); }
  void SetValue(bool value);

  // The first attribute whose key equals the key ignoring case, trimmed and
  // converted to the default's type (text, integer or boolean); the default
  // when there is none.
  template <typename T>
  T Attribute(const std::string& key, const T& def) const;
  std::string Attribute(const std::string& key, const char* def) const {
    return Attribute<std::string>(key, def);
  }

  // Adds the attribute only when no attribute of exactly that key exists.
  template <typename T>
  void SetAttribute(const std::string& key, const T& value);
  void SetAttribute(const std::string& key, const char* value) {
    SetAttribute<std::string>(key, value);
  }

  // Removes and destroys every child whose tag matches.
  void DeleteChild(const std::string& tag);
  // Removes and destroys that child.
  void DeleteChild(const IXmlNode* child);

 protected:
  // The parser appends character data piece by piece.
  friend class ExpatXml;

  std::string tag_;
  std::string value_;
  std::unordered_map<std::string, std::string> attribute_list_;
  std::vector<std::unique_ptr<IXmlNode>> node_list_;

 private:
  // The trimmed value of the attribute whose key equals the key ignoring
  // case (an exact key wins over one differing in case).
  bool FindAttribute(const std::string& key, std::string& value) const;
  void StoreAttribute(const std::string& key, const std::string& value);
  static bool TextToBool(const std::string& text);
};

template <typename T>
T IXmlNode::Attribute(const std::string& key, const T& def) const {
  std::string text;
  if (!FindAttribute(key, text)) {
    return def;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return text;
  } else if constexpr (std::is_same_v<T, bool>) {
    return TextToBool(text);
  } else {
    static_assert(std::is_integral_v<T>, "text, integer or boolean attribute");
    // Stream extraction: 0 when no number, saturated when out of range.
    int32_t number = 0;
    std::istringstream in(text);
    in >> number;
    return static_cast<T>(number);
  }
}

template <typename T>
void IXmlNode::SetAttribute(const std::string& key, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    StoreAttribute(key, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    StoreAttribute(key, value ? "true" : "false");
  } else {
    static_assert(std::is_integral_v<T>, "text, integer or boolean attribute");
    std::ostringstream out;
    out << +value;
    StoreAttribute(key, out.str());
  }
}

}  // namespace mdf
