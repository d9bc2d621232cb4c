#include "datalistblock.h"

#include <functional>
#include <unordered_set>

#include "mdf4/di4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"
#include "mdf4/rd4block.h"
#include "mdf4/ri4block.h"
#include "mdf4/rv4block.h"
#include "mdf4/sd4block.h"

namespace mdf::detail {

namespace {

std::string PeekBlockType(std::streambuf& buffer, int64_t position) {
  SetStreamPosition(buffer, position);
  std::string type = ReadBlockType(buffer);
  SetStreamPosition(buffer, position);
  return type;
}

std::unique_ptr<DataBlock> CreateDataBlock(const std::string& type) {
  if (type == "DT") return std::make_unique<Dt4Block>();
  if (type == "DZ") return std::make_unique<Dz4Block>();
  if (type == "SD") return std::make_unique<Sd4Block>();
  if (type == "RD") return std::make_unique<Rd4Block>();
  if (type == "DV") return std::make_unique<Dv4Block>();
  if (type == "DI") return std::make_unique<Di4Block>();
  if (type == "RV") return std::make_unique<Rv4Block>();
  if (type == "RI") return std::make_unique<Ri4Block>();
  return nullptr;
}

}  // namespace

MdfBlock* DataListBlock::Find(int64_t index) const {
  for (const auto& child : block_list_) {
    if (child == nullptr) continue;
    if (MdfBlock* found = child->Find(index)) return found;
  }
  return MdfBlock::Find(index);
}

uint64_t DataListBlock::DataSize() const {
  uint64_t size = 0;
  for (const auto& child : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(child.get())) {
      size = CheckedAdd(size, list->DataSize());
    } else if (const auto* data = dynamic_cast<const DataBlock*>(child.get())) {
      size = CheckedAdd(size, data->DataSize());
    }
  }
  return size;
}

void DataListBlock::ClearData() {
  for (auto& child : block_list_) {
    if (auto* list = dynamic_cast<DataListBlock*>(child.get())) {
      list->ClearData();
    } else if (auto* data = dynamic_cast<DataBlock*>(child.get())) {
      data->ClearData();
    }
  }
}

void DataListBlock::RequireListFields(std::streambuf& buffer, uint64_t consumed, uint64_t size) const {
  if (CheckedAdd(consumed, size) > block_length_) ThrowShortRead();
  RequireBytes(buffer, size);
}

void DataListBlock::ReadChildBlocks(std::streambuf& buffer, size_t link_index) {
  if (!block_list_.empty()) return;
  const int64_t link = Link(link_index);
  if (link <= 0) return;

  const std::string type = PeekBlockType(buffer, link);

  std::function<std::unique_ptr<MdfBlock>()> make_chain_block;
  if (type == "DL") {
    make_chain_block = [] { return std::make_unique<Dl4Block>(); };
  } else if (type == "LD") {
    make_chain_block = [] { return std::make_unique<Ld4Block>(); };
  } else if (type == "SR") {
    make_chain_block = [] { return CreateSr4Block(); };
  }
  // A link back to this block or one of its owners would recurse forever;
  // the guard ends a chain that comes back to one of its own blocks.
  if (make_chain_block) {
    VisitedGuard guard;
    for (int64_t next = link; next > 0;) {
      RequireNotOnReadPath(*this, next);
      guard.Visit(next);
      std::unique_ptr<MdfBlock> block = make_chain_block();
      if (block == nullptr) return;
      block->Init(*this);
      SetStreamPosition(buffer, next);
      block->Read(buffer);
      next = block->Link(0);
      block_list_.push_back(std::move(block));
    }
    return;
  }

  std::unique_ptr<MdfBlock> block = CreateDataBlock(type);
  if (block == nullptr && type == "HL") block = std::make_unique<Hl4Block>();
  if (block == nullptr) return;
  RequireNotOnReadPath(*this, link);
  block->Init(*this);
  block->Read(buffer);
  block_list_.push_back(std::move(block));
}

void DataListBlock::ReadLinkArray(std::streambuf& buffer, size_t first_link, uint64_t count) {
  if (!block_list_.empty() || count == 0) return;
  // Links beyond the block's own are skipped, so the loop never runs past them.
  const uint64_t available = first_link < link_list_.size() ? link_list_.size() - first_link : 0;
  const uint64_t end = std::min(count, available);
  for (uint64_t i = 0; i < end; ++i) {
    const int64_t link = link_list_[first_link + i];
    if (link <= 0) continue;
    std::unique_ptr<DataBlock> block = CreateDataBlock(PeekBlockType(buffer, link));
    if (block == nullptr) continue;
    block->Init(*this);
    block->Read(buffer);
    block_list_.push_back(std::move(block));
  }
}

uint64_t DataListBlock::CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                                            uint64_t& index) const {
  uint64_t copied = 0;
  for (const auto& child : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(child.get())) {
      copied += list->CopyPayloadToBuffer(buffer, dest, index);
    } else if (const auto* data = dynamic_cast<const DataBlock*>(child.get())) {
      copied += data->CopyPayloadToBuffer(buffer, dest, index);
    }
  }
  return copied;
}

void DataListBlock::GetDataBlockList(std::vector<DataBlock*>& dest) const {
  for (const auto& child : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(child.get())) {
      list->GetDataBlockList(dest);
    } else if (auto* data = dynamic_cast<DataBlock*>(child.get())) {
      dest.push_back(data);
    }
  }
}

bool DataListBlock::ContainsRdBlock() const {
  for (const auto& child : block_list_) {
    if (child == nullptr) continue;
    if (const auto* list = dynamic_cast<const DataListBlock*>(child.get())) {
      if (list->ContainsRdBlock()) return true;
    }
    const std::string type = child->BlockType();
    if (type == "RD") return true;
    if (type == "DZ") {
      const auto* dz = dynamic_cast<const Dz4Block*>(child.get());
      if (dz != nullptr && dz->OrigBlockType() == "RD") return true;
    }
  }
  return false;
}

uint64_t DataListBlock::BlocksHeld() const {
  uint64_t held = 0;
  for (const auto& child : block_list_) {
    if (child == nullptr) continue;
    ++held;
    if (const auto* list = dynamic_cast<const DataListBlock*>(child.get())) held += list->BlocksHeld();
  }
  return held;
}

bool DataListBlock::ListsADataBlockTwice() const {
  std::vector<DataBlock*> blocks;
  GetDataBlockList(blocks);
  std::unordered_set<int64_t> positions;
  for (const DataBlock* block : blocks) {
    if (block->FilePosition() > 0 && !positions.insert(block->FilePosition()).second) return true;
  }
  return false;
}

void DataListBlock::WriteBlockList(std::streambuf& buffer, size_t first_link) {
  for (size_t i = 0; i < block_list_.size(); ++i) {
    MdfBlock* child = block_list_[i].get();
    if (child == nullptr || child->FilePosition() > 0) continue;
    child->Write(buffer);
    UpdateLink(buffer, first_link + i, child->FilePosition());
  }
}

}  // namespace mdf::detail
