#include "mdf4/cg4block.h"

#include "mdf4/cc4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/md4block.h"
#include "mdf4/si4block.h"
#include "visitedguard.h"

namespace mdf::detail {

Cg4Block::Cg4Block() { block_id_ = "##CG"; }
Cg4Block::~Cg4Block() = default;

void Cg4Block::Description(const std::string& description) {
  md_comment_ = std::make_unique<Md4Block>(description);
  md_comment_->Init(*this);
}

MdfBlock* Cg4Block::Find(int64_t index) const {
  if (si_) {
    if (MdfBlock* found = si_->Find(index); found != nullptr) return found;
  }
  for (const auto& channel : channel_list_) {
    if (MdfBlock* found = channel->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Cg4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, record_id_);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, path_separator_);
  std::vector<uint8_t> reserved;
  bytes += ReadBytes(buffer, reserved, 4);
  bytes += ReadNumber(buffer, nof_data_bytes_);
  bytes += ReadNumber(buffer, nof_invalid_bytes_);
  name_ = LoadTx4(buffer, 2);
  if (Link(3) > 0) {
    auto source = std::make_unique<Si4Block>();
    source->Init(*this);
    SetStreamPosition(buffer, Link(3));
    source->Read(buffer);
    si_ = std::move(source);
  }
  LoadMdComment(buffer, 5);
  return bytes;
}

void Cg4Block::ReadCnList(std::streambuf& buffer) {
  if (!channel_list_.empty() || link_list_.size() <= 1) return;
  // The channels' trees count together: siblings may not share blocks
  // without bound either.
  TreeReadScope scope(buffer);
  VisitedGuard guard;
  for (int64_t next = Link(1); next > 0;) {
    guard.Visit(next);
    auto channel = std::make_unique<Cn4Block>();
    channel->Init(*this);
    SetStreamPosition(buffer, next);
    channel->Read(buffer);
    next = channel->Link(0);
    channel_list_.push_back(std::move(channel));
  }
}

Cn4Block* Cg4Block::CreateChannel() {
  auto channel = std::make_unique<Cn4Block>();
  channel->Init(*this);
  channel_list_.push_back(std::move(channel));
  return channel_list_.back().get();
}

}  // namespace mdf::detail
