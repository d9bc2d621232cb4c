/*
 * Reads and writes the MDF 4 text block, whose body is one zero-terminated text after the 24-byte
 * header, and hands the text back trimmed. Read parses the header, then reads the text field
 * either into a text of the block's own or, for long fields, through the tree's read scope keyed
 * by the block's file position. Write emits the block only when it has no file position yet. It
 * picks ##MD for text that starts with '<' and ##TX otherwise, then patches the length once the
 * text is out.
 */
#include "mdf4/tx4block.h"

#include <utility>

#include "bounds.h"
#include "mdf/mdflogstream.h"
#include "textconv.h"
#include "treereadscope.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kHeaderSize = 24;

}  // namespace

namespace {

// Text fields shorter than this are read by each owner; longer ones once for
// the file, by their position.
constexpr uint64_t kSharedTextField = 256;

}  // namespace

Tx4Block::Tx4Block(std::string text) : text_(text) {}

void Tx4Block::ListProperties(PropertyItemList& dest) const {
  dest.emplace_back("Comment", Text());
}

uint64_t ReadTextField(std::streambuf& buffer, uint64_t block_length, uint64_t header, std::string& text) {
  // A length below the header leaves no text field: refused rather than
  // wrapped into a huge read.
  const uint64_t text_length = CheckedSub(block_length, header);
  RequireBytes(buffer, text_length);
  ReadText(buffer, text, text_length);
  return header + text_length;
}

void WriteTextField(std::streambuf& buffer, const std::string& text) {
  if (!text.empty() &&
      buffer.sputn(text.data(), static_cast<std::streamsize>(text.size())) != static_cast<std::streamsize>(text.size())) {
    number_detail::ThrowShortWrite();
  }
  WriteZeros(buffer, 1);
}

uint64_t Tx4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer);
  const auto read = [&] {
    std::string text;
    ReadTextField(buffer, block_length_, header, text);
    return text;
  };
  if (block_length_ < header + kSharedTextField) {
    text_ = SharedText(read());
  } else {
    TreeReadScope scope(buffer);
    // The read lambda is handed over uncalled, so the field is read only where ShareTextAt runs
    // it.
    text_ = scope.ShareTextAt(FilePosition(), read);
  }
  // Answers the whole block length as read from the header, so the caller moves past the text
  // field whatever its zero byte position.
  return header + CheckedSub(block_length_, header);
}

uint64_t Tx4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_length_;
  }
  const std::string text = text_.str();
  // The id must be set before MdfBlock::Write, because IsMdf4 reads its first character to choose
  // the 24-byte header layout.
  block_id_ = !text.empty() && text[0] == '<' ? "##MD" : "##TX";
  // Header, text and terminating zero: the text "abc" gives 24 + 3 + 1 = 28 bytes.
  const uint64_t length = kHeaderSize + text.size() + 1;
  block_size_ = static_cast<uint16_t>(text.size() + 25);
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteTextField(buffer, text);
  // MdfBlock::Write put the previous block_length_ into the header; the real length is patched in
  // here, which leaves the stream just after the length field.
  UpdateBlockSize(buffer, length);
  return length;
}

std::string Tx4Block::DisplayText() const { return ShortText(Text(), 40); }

std::string Tx4Block::Text() const {
  std::string text = text_.str();
  Trim(text);
  return text;
}

std::string Tx4Block::ReadTrimmedText(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer);
  std::string text;
  ReadTextField(buffer, block_length_, header, text);
  Trim(text);
  return text;
}

std::string Tx4Block::TakeText() {
  std::string text = text_.str();
  // The held text is replaced by an empty one, so later Text calls answer an empty string.
  text_ = SharedText();
  Trim(text);
  return text;
}

std::string ShortText(const std::string& text, size_t max) {
  if (text.size() < max) {
    return text;
  }
  return text.substr(0, max) + " ...";
}

bool IsTxBlock(const MdfBlock& block) {
  return block.BlockId().size() >= 4 && CompareNoCaseN(block.BlockId(), "##TX", 4) == 0;
}

}  // namespace mdf::detail
