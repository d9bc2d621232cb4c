// ##MD: the XML comment of a block, or, read from a ##TX link, its plain
// text comment. Every MDF 4 comment is held as one of these; the block id
// tells which of the two the text is.
#pragma once

#include <string>

#include "mdf/imetadata.h"
#include "mdf4/tx4block.h"

namespace mdf::detail {

class Md4Block : public Tx4Block, public IMetaData {
 public:
  // An empty XML comment: id "##MD".
  Md4Block();
  // Id "##MD" when the text starts with '<', else "##TX"; the text is kept
  // untrimmed.
  explicit Md4Block(const std::string& text);

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  // The comment's content as display rows: a plain text or an unparsable
  // XML as one "Comment" row, otherwise the named elements and the
  // property, constant, unit and alternative-name sections
  // (md4blockproperties.cpp).
  void ListProperties(PropertyItemList& dest) const override;

  // The trimmed text of the root's "TX" element cut to 40 bytes ("" when the
  // XML does not parse); a plain text comment shows its text.
  [[nodiscard]] std::string DisplayText() const override;

  // The id is left alone: the first Write decides it from the text.
  void XmlBody(const std::string& xml) override;
  [[nodiscard]] std::string XmlBody() const override;

  // Marks the block as XML and sets the text of the root's "TX" element.
  void SetTxElement(const std::string& text);

 private:
  static void ListPropertyElement(const IXmlNode& element, PropertyItemList& dest);
  static void ListPropertyTree(const IXmlNode& tree, PropertyItemList& dest);
  static void ListUnitSpec(const IXmlNode& unit_spec, PropertyItemList& dest);
  static void ListUnit(const IXmlNode& unit, PropertyItemList& dest);
};

}  // namespace mdf::detail
