#include "mdf4/tx4block.h"

#include <utility>

#include "bounds.h"
#include "mdf/mdflogstream.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kHeaderSize = 24;

}  // namespace

Tx4Block::Tx4Block(std::string text) : text_(std::move(text)) {}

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
  return ReadTextField(buffer, block_length_, header, text_);
}

uint64_t Tx4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_length_;
  }
  block_id_ = !text_.empty() && text_[0] == '<' ? "##MD" : "##TX";
  const uint64_t length = kHeaderSize + text_.size() + 1;
  block_size_ = static_cast<uint16_t>(text_.size() + 25);
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteTextField(buffer, text_);
  UpdateBlockSize(buffer, length);
  return length;
}

std::string Tx4Block::DisplayText() const { return ShortText(Text(), 40); }

std::string Tx4Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

std::string Tx4Block::TakeText() {
  Trim(text_);
  return std::move(text_);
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
