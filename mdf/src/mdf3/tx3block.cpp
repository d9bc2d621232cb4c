#include "mdf3/tx3block.h"

#include <stdexcept>
#include <utility>

#include "mdf4/tx4block.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kHeaderSize = 4;
// The 16-bit block size holds the header, the text and its zero byte.
constexpr size_t kMaxText = 0xFFFF - kHeaderSize - 1;

}  // namespace

Tx3Block::Tx3Block(std::string text, Text3Kind kind) : text_(std::move(text)), kind_(kind) {}

uint64_t Tx3Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader3(buffer);
  const uint64_t bytes = ReadTextField(buffer, block_size_, header, text_);
  text_ = DecodeText3(*this, text_);
  return bytes;
}

uint64_t Tx3Block::Write(std::streambuf& buffer) {
  const std::string stored = EncodeText3(*this, text_, kind_);
  // A longer text would wrap the block size and corrupt the file.
  if (stored.size() > kMaxText) {
    throw std::runtime_error("Text too long for an MDF 3 text block");
  }
  block_id_ = "TX";
  block_size_ = static_cast<uint16_t>(stored.size() + 5);
  link_list_.clear();
  MdfBlock::Write(buffer);
  WriteTextField(buffer, stored);
  return kHeaderSize + stored.size() + 1;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

std::string Tx3Block::TakeText() {
  Trim(text_);
  return std::move(text_);
}

}  // namespace mdf::detail
