// The element class of every element the library creates.
#pragma once

#include <string>

#include "mdf/ixmlnode.h"

namespace mdf {

class XmlNode : public IXmlNode {
 public:
  explicit XmlNode(const std::string& tag) : IXmlNode(tag) {}
  ~XmlNode() override = default;
};

// Replaces the five XML special characters by their entities.
std::string EscapeXmlText(const std::string& text);

}  // namespace mdf
