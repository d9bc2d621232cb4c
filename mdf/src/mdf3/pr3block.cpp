#include "mdf3/pr3block.h"

#include <stdexcept>
#include <utility>

#include "bounds.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kHeaderSize = 4;
}

Pr3Block::Pr3Block(std::string text) : text_(std::move(text)) {}

uint64_t Pr3Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader3(buffer);
  // A size below the header would wrap into a huge read.
  const uint64_t length = CheckedSub(block_size_, header);
  RequireBytes(buffer, length);
  ReadText(buffer, text_, length);
  return header + length;
}

uint64_t Pr3Block::Write(std::streambuf& buffer) {
  // A longer text would wrap the 16-bit block size.
  if (text_.size() > 0xFFFF - kHeaderSize) throw std::runtime_error("Text too long for an MDF 3 program block");
  block_id_ = "PR";
  block_size_ = static_cast<uint16_t>(text_.size() + kHeaderSize);
  link_list_.clear();
  const uint64_t bytes = MdfBlock::Write(buffer);
  return bytes + WriteText(buffer, text_, text_.size());
}

}  // namespace mdf::detail
