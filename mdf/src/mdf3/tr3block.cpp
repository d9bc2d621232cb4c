#include "mdf3/tr3block.h"

#include <stdexcept>

#include "mdf3/tx3block.h"
#include "treereadscope.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kFixedSize = 10;
constexpr uint64_t kEventSize = 24;
}  // namespace

uint64_t Tr3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadLinks3(buffer, 1);
  bytes += ReadNumber(buffer, nof_events_);
  events_.clear();
  // The block size bounds the loop, so a count beyond the block is harmless;
  // an event that does not fit whole would read the next block's bytes.
  // Data groups may all name one trigger block: each event read counts as
  // a block of the tree, as it takes 24 bytes of the file.
  TreeReadScope scope(buffer);
  for (uint16_t i = 0; i < nof_events_ && block_size_ >= bytes + kEventSize; ++i) {
    scope.Count();
    Event event;
    bytes += ReadNumber(buffer, event.time);
    bytes += ReadNumber(buffer, event.pre_time);
    bytes += ReadNumber(buffer, event.post_time);
    events_.push_back(event);
  }
  comment_ = LoadTx3(buffer, 0);
  return bytes;
}

uint64_t Tr3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) return block_size_;
  if (events_.size() > (0xFFFF - kFixedSize) / kEventSize) {
    throw std::runtime_error("Too many trigger events for an MDF 3 block");
  }
  nof_events_ = static_cast<uint16_t>(events_.size());
  block_id_ = "TR";
  block_size_ = static_cast<uint16_t>(kFixedSize + kEventSize * nof_events_);
  link_list_.assign(1, 0);
  if (!comment_.empty()) {
    Tx3Block text(comment_);
    text.Init(*this);
    text.Write(buffer);
    link_list_[0] = text.FilePosition();
  }
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, nof_events_);
  for (const auto& event : events_) {
    bytes += WriteNumber(buffer, event.time);
    bytes += WriteNumber(buffer, event.pre_time);
    bytes += WriteNumber(buffer, event.post_time);
  }
  return bytes;
}

}  // namespace mdf::detail
