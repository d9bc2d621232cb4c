/*
 * Reads and writes an FH block made of two links (next FH and comment), a timestamp record and
 * three reserved bytes. The constructor stamps the current UTC time. Write emits the block once
 * and stores the comment after patching the size.
 */
#include "mdf4/fh4block.h"

#include "textconv.h"
#include "timeconv.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kFhLinks = 2;
// 24 + 8×2 + 13 + 3 = 56 bytes.
constexpr uint64_t kFhLength = 24 + 8 * kFhLinks + 13 + 3;

}  // namespace

Fh4Block::Fh4Block() {
  block_id_ = "##FH";
  timestamp_.SetTime(UtcTimestamp(CurrentTimeNs()));
}

uint64_t Fh4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  timestamp_.Init(*this);
  bytes += timestamp_.Read(buffer);
  LoadMdComment(buffer, 1);
  return bytes;
}

uint64_t Fh4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is written only once.
  if (file_position_ > 0) return block_length_;
  block_id_ = "##FH";
  block_length_ = kFhLength;
  link_list_.resize(kFhLinks, 0);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += timestamp_.Write(buffer);
  // The three reserved bytes are written as zeros.
  bytes += WriteZeros(buffer, 3);
  UpdateBlockSize(buffer, bytes);
  StoreMdComment(buffer, 1);
  return bytes;
}

void Fh4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next FH", HexText(static_cast<uint64_t>(Link(0))), "", PropertyKind::Link);
  dest.emplace_back("Comment MD", HexText(static_cast<uint64_t>(Link(1))), Comment(), PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("FH Info", "", "", PropertyKind::Heading);
  timestamp_.ListProperties(dest);
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
