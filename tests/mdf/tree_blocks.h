// Stand-in blocks for the reference resolution of hierarchy nodes and
// events: data groups, channel groups, channels and a plain block, each at a
// chosen file position, and a tree whose Find answers them by position.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/fake_channel.h"
#include "mdf/idatagroup.h"
#include "mdfblock.h"

namespace testutil {

template <typename Face>
class PlacedBlock : public mdf::detail::MdfBlock, public Face {
 public:
  PlacedBlock(const std::string& id, int64_t position) {
    SetBlockId(id);
    SetFilePosition(position);
  }
  int64_t Index() const override { return MdfBlock::Index(); }
  std::string BlockType() const override { return MdfBlock::BlockType(); }
  uint64_t Read(std::streambuf&) override { return 0; }
};

class DataGroupFace : public mdf::IDataGroup {
 public:
  std::string Description() const override { return {}; }
  std::vector<mdf::IChannelGroup*> ChannelGroups() const override { return {}; }
  mdf::IChannelGroup* CreateChannelGroup() override { return nullptr; }
  mdf::IChannelGroup* OwningChannelGroup(const mdf::IChannel&) const override { return nullptr; }
};

class PlainFace {};

using PlacedDataGroup = PlacedBlock<DataGroupFace>;
using PlacedChannelGroup = PlacedBlock<FakeChannelGroup>;
using PlacedChannel = PlacedBlock<FakeChannel>;

class PlainBlock : public mdf::detail::MdfBlock {
 public:
  PlainBlock(const std::string& id, int64_t position) {
    SetBlockId(id);
    SetFilePosition(position);
  }
  uint64_t Read(std::streambuf&) override { return 0; }
};

// Answers Find with the first added block at that position.
class BlockTree : public mdf::detail::MdfBlock {
 public:
  template <typename T>
  T* Add(std::unique_ptr<T> block) {
    T* raw = block.get();
    blocks_.push_back(std::move(block));
    return raw;
  }
  mdf::detail::MdfBlock* Find(int64_t index) const override {
    if (index <= 0) return nullptr;
    for (const auto& block : blocks_) {
      if (mdf::detail::MdfBlock* found = block->Find(index); found != nullptr) return found;
    }
    return nullptr;
  }
  uint64_t Read(std::streambuf&) override { return 0; }

 private:
  std::vector<std::unique_ptr<mdf::detail::MdfBlock>> blocks_;
};

}  // namespace testutil
