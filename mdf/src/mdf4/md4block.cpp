/*
 * Keeps a comment's text, chooses its ##MD or ##TX id, and reads the root's TX element for
 * display.
 */
#include "mdf4/md4block.h"

#include "mdf/ixmlfile.h"

namespace mdf::detail {

Md4Block::Md4Block() { block_id_ = "##MD"; }

Md4Block::Md4Block(const std::string& text) : Tx4Block(text) {
  // "<HDcomment>..." gets ##MD, while "note" gets ##TX.
  block_id_ = !text.empty() && text[0] == '<' ? "##MD" : "##TX";
}

std::string Md4Block::DisplayText() const {
  if (IsTxBlock(*this)) {
    return Tx4Block::DisplayText();
  }
  auto document = MakeXmlFile("Expat");
  if (!document->ParseString(text_.str())) {
    return {};
  }
  const IXmlNode* tx = document->FindChild("TX");
  // Without a TX element the display text is empty.
  return ShortText(tx != nullptr ? tx->Value() : std::string(), 40);
}

void Md4Block::XmlBody(const std::string& xml) { text_ = SharedText(xml); }

std::string Md4Block::XmlBody() const { return text_.str(); }

void Md4Block::SetTxElement(const std::string& text) {
  block_id_ = "##MD";
  ElementText("TX", text);
}

}  // namespace mdf::detail
