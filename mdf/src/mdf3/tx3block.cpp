#include "mdf3/tx3block.h"

#include <stdexcept>
#include <utility>

#include "bounds.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kHeaderSize = 4;
// The 16-bit block size holds the header, the text and its zero byte.
constexpr size_t kMaxText = 0xFFFF - kHeaderSize - 1;

}  // namespace

Tx3Block::Tx3Block(std::string text) : text_(std::move(text)) {}

uint64_t Tx3Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader3(buffer);
  // A block size below the header leaves no text field: refused rather than
  // wrapped into a huge read.
  const uint64_t text_length = CheckedSub(block_size_, header);
  RequireBytes(buffer, text_length);
  ReadText(buffer, text_, text_length);
  return header + text_length;
}

uint64_t Tx3Block::Write(std::streambuf& buffer) {
  // A longer text would wrap the block size and corrupt the file.
  if (text_.size() > kMaxText) {
    throw std::runtime_error("Text too long for an MDF 3 text block");
  }
  block_id_ = "TX";
  block_size_ = static_cast<uint16_t>(text_.size() + 5);
  link_list_.clear();
  MdfBlock::Write(buffer);
  if (!text_.empty() &&
      buffer.sputn(text_.data(), static_cast<std::streamsize>(text_.size())) !=
          static_cast<std::streamsize>(text_.size())) {
    number_detail::ThrowShortWrite();
  }
  WriteZeros(buffer, 1);
  return kHeaderSize + text_.size() + 1;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail
