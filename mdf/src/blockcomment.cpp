// The comment layer of the block base: every MDF 4 comment, plain text or
// XML, is held as an Md4Block, read once from its link and written once.
#include <memory>

#include "mdf/ixmlfile.h"
#include "mdf3/tx3block.h"
#include "mdf4/md4block.h"
#include "mdf4/tx4block.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

// A link can be followed only when its index lies inside the link list and its value is positive;
// a link of 0, or an index past the list, reads nothing.
bool IsUsableLink(const MdfBlock& block, size_t index) {
  return index < block.Links().size() && block.Links()[index] > 0;
}

// A store fills only a link that is still 0 or past the list, so a block that is already linked is
// not written again.
bool IsUnsetLink(const MdfBlock& block, size_t index) {
  return index >= block.Links().size() || block.Links()[index] == 0;
}

}  // namespace

// Answers text only when the held comment is a Tx4Block; otherwise, or with no comment, it gives
// an empty string.
std::string MdfBlock::Comment() const {
  const auto* text = dynamic_cast<const Tx4Block*>(md_comment_.get());
  return text != nullptr ? text->DisplayText() : std::string();
}

// An existing MD comment is handed back as it is. Otherwise a new XML body, whose root is named by
// the block type plus "comment" (a "CN" block gives "CNcomment"), replaces the comment and keeps
// any old plain text as its TX child.
IMetaData* MdfBlock::CreateMetaData() {
  if (md_comment_ && md_comment_->BlockType() == "MD") {
    return MdComment();
  }
  auto metadata = std::make_unique<Md4Block>();
  metadata->Init(*this);
  auto document = MakeXmlFile("Expat");
  IXmlNode& root = document->RootName(BlockType() + "comment");
  if (md_comment_) {
    const auto* old_text = dynamic_cast<const Tx4Block*>(md_comment_.get());
    root.AppendUniqueChild("TX").SetValue(old_text != nullptr ? old_text->Text() : std::string());
  }
  metadata->XmlBody(document->WriteString(true));
  md_comment_ = std::move(metadata);
  return MdComment();
}

const IMetaData* MdfBlock::MetaData() const { return MdComment(); }

// Reads nothing when a comment is already held, so the link is followed at most once.
void MdfBlock::LoadMdComment(std::streambuf& buffer, size_t index) {
  if (md_comment_ || !IsUsableLink(*this, index)) {
    return;
  }
  // The comment is kept only once it was read whole.
  auto comment = std::make_unique<Md4Block>();
  comment->Init(*this);
  SetStreamPosition(buffer, link_list_[index]);
  // If Read throws, the comment is never assigned and md_comment_ stays empty.
  comment->Read(buffer);
  md_comment_ = std::move(comment);
}

std::string MdfBlock::LoadTx4(std::streambuf& buffer, size_t index) {
  if (!IsUsableLink(*this, index)) {
    return {};
  }
  SetStreamPosition(buffer, link_list_[index]);
  Tx4Block text;
  text.Init(*this);
  return text.ReadTrimmedText(buffer);
}

// An unusable link gives an empty string, the same as an empty text block.
std::string MdfBlock::LoadTx3(std::streambuf& buffer, size_t index) {
  if (!IsUsableLink(*this, index)) {
    return {};
  }
  SetStreamPosition(buffer, link_list_[index]);
  Tx3Block text;
  text.Init(*this);
  text.Read(buffer);
  return text.TakeText();
}

// The block is written first so that the link can take the index it has after the write.
void MdfBlock::StoreMdComment(std::streambuf& buffer, size_t index) {
  if (!md_comment_ || !IsUnsetLink(*this, index)) {
    return;
  }
  md_comment_->Write(buffer);
  UpdateLink(buffer, index, md_comment_->Index());
}

void MdfBlock::StoreTx4(std::streambuf& buffer, size_t index, const std::string& text) {
  // Empty text writes no block and leaves the link at 0.
  if (text.empty() || !IsUnsetLink(*this, index)) {
    return;
  }
  Tx4Block block(text);
  block.Init(*this);
  block.Write(buffer);
  UpdateLink(buffer, index, block.Index());
}

// Null when there is no comment or when the held comment is not an Md4Block.
Md4Block* MdfBlock::MdComment() const { return dynamic_cast<Md4Block*>(md_comment_.get()); }

void MdfBlock::AssignMdComment(const std::string& text) { md_comment_ = std::make_unique<Md4Block>(text); }

std::string MdfBlock::CommentText() const {
  // A plain text comment is a description in full; only XML is cut for
  // display.
  const Md4Block* metadata = MdComment();
  if (metadata != nullptr && !IsTxBlock(*metadata)) {
    return metadata->DisplayText();
  }
  const auto* text = dynamic_cast<const Tx4Block*>(md_comment_.get());
  return text != nullptr ? text->Text() : std::string();
}

}  // namespace mdf::detail
