// The XML text of an MDF 4 metadata (MD) block and the queries on it. The
// text stays unparsed: every query parses it afresh and every change writes
// the whole document back, so nothing parsed outlives a call.
#pragma once

#include <string>

#include "mdf/iblock.h"
#include "mdf/propertytag.h"

namespace mdf {

class IXmlFile;

class IMetaData : public IBlock {
 public:
  virtual void XmlBody(const std::string& xml) = 0;
  [[nodiscard]] virtual std::string XmlBody() const = 0;

  // Trimmed text of the root's first child matching the tag, "" when there
  // is none. Of malformed XML, the elements read before the error count.
  [[nodiscard]] std::string ElementText(const std::string& tag) const;
  // Sets (appending when missing) the child's text and stores the XML back.
  void ElementText(const std::string& tag, const std::string& value);
  // The child's text read as a number; 0 when there is none.
  [[nodiscard]] double ElementNumber(const std::string& tag) const;
  void ElementNumber(const std::string& tag, double value);
  // Gives the root the tag (creating it when missing) and makes sure it has
  // a "TX" child.
  void InitMetaData(const std::string& root_tag);

  // The "common_properties" record with that name ("tree" before "e"); a
  // default record when there is none.
  [[nodiscard]] PropertyTag PropertyTagOf(const std::string& name) const;
  void PropertyTagOf(const PropertyTag& tag);
  // Every "e" and "tree" record of "common_properties", nested ones included.
  [[nodiscard]] PropertyTagList PropertyTags() const;
  // The same records of a text already parsed.
  [[nodiscard]] static PropertyTagList PropertyTagsOf(const IXmlFile& document);
  void PropertyTags(const PropertyTagList& tag_list);
  // One record (tag and trimmed text) per child of the root that has no
  // child elements.
  [[nodiscard]] PropertyTagList ElementTags() const;
};

}  // namespace mdf
