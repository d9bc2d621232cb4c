/*
 * Builds and walks the tree of data blocks below a list. ReadChildBlocks follows one link to a
 * single block or to a DL, LD or SR chain. ReadLinkArray reads each block at a run of links as an
 * object, but keeps plain and simple DZ blocks as packed 64-bit entries (type code in the top
 * byte, size below) plus DZ fields, reusing one spare object. ForEachChild, PayloadSpans and
 * DataBlockWalk decode those entries in list order, matching each kListedObject entry to the next
 * object in block_list_. MakeListedBlocks turns the entries into objects when first asked and
 * drops listed_, after which only block_list_ is used.
 */
#include "datalistblock.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>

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

// The stream is put back at the block's start so that the block's own Read begins at its header.
std::string PeekBlockType(std::streambuf& buffer, int64_t position) {
  SetStreamPosition(buffer, position);
  std::string type = ReadBlockType(buffer);
  SetStreamPosition(buffer, position);
  return type;
}

// Null for any other type; callers skip it or handle HL and list blocks themselves.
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

// Codes of the plain data blocks a list holds by position; the code sits in
// the top byte of a listed_ entry, the payload size (bounded by the file)
// below it.
constexpr const char* kPlainTypes[] = {"DT", "SD", "RD", "DV", "DI", "RV", "RI"};
// The top byte of an entry holds the code, the 56 bits below it the size.
constexpr unsigned kCodeShift = 56;
// A size above this mask cannot be packed, so such a block stays an object.
constexpr uint64_t kSizeMask = (uint64_t{1} << kCodeShift) - 1;
// Top byte 0xFF with zero size: a code no plain or DZ entry uses.
constexpr uint64_t kListedObject = uint64_t{0xFF} << kCodeShift;

// Codes start at 1 so that 0 means not a plain type; "SD" gives 2.
uint64_t PlainCode(const std::string& type) {
  for (size_t i = 0; i < std::size(kPlainTypes); ++i) {
    if (type == kPlainTypes[i]) return i + 1;
  }
  return 0;
}

// Valid only for plain entries, whose codes run from 1 to 7.
const char* PlainType(uint64_t entry) { return kPlainTypes[(entry >> kCodeShift) - 1]; }

// A DZ block holding a plain block of code c, of zip type z (0 or 1), has
// the code kDzCodes + 2 c + z.
constexpr uint64_t kDzCodes = 0x20;
// No real DZ entry has this code, since 2 c + z is at least 2; it only tags a spare DZ object.
constexpr uint64_t kDzSpare = kDzCodes;  // the code of a spare DZ object

// Codes 0x21 to 0x2F; a DZ holding RD (code 3) with zip type 1 is 0x20 + 6 + 1 = 0x27, and
// kListedObject lies outside.
bool IsDzEntry(uint64_t entry) { return (entry >> kCodeShift) > kDzCodes && (entry >> kCodeShift) < kDzCodes + 16; }

// Offset of the payload from the start of a plain block without links.
constexpr int64_t kPlainHeaderSize = 24;
// Header and fields of a DZ block without links.
constexpr int64_t kDzHeaderSize = 48;

}  // namespace

// Dz must equal the number of DZ entries before index, so callers pass one counter through all
// entries in order.
ListedBlock DataListBlock::ListedAt(size_t index, size_t& dz) const {
  const uint64_t entry = listed_->entries[index];
  const int64_t position = link_list_[listed_->first + index];
  ListedBlock listed;
  listed.position = position;
  if (!IsDzEntry(entry)) {
    listed.data_position = position + kPlainHeaderSize;
    listed.size = entry & kSizeMask;
    listed.plain_type = PlainType(entry);
    return listed;
  }
  // The remainder is 2 c + z: for 0x27 it is 7, so 7 / 2 - 1 = 2 names "RD" and 7 % 2 gives zip
  // type 1.
  const uint64_t code = (entry >> kCodeShift) - kDzCodes;
  const DzFields& fields = listed_->dz[dz++];
  listed.data_position = position + kDzHeaderSize;
  // The inflated length comes from the two halves; the entry's low bits hold the compressed
  // length.
  listed.size = (uint64_t{fields.length_high} << 32) | fields.length_low;
  listed.plain_type = "DZ";
  listed.orig_type = kPlainTypes[code / 2 - 1];
  listed.zip_type = static_cast<uint8_t>(code % 2);
  listed.parameter = fields.parameter;
  listed.compressed = entry & kSizeMask;
  return listed;
}

template <typename Object, typename Plain>
void DataListBlock::ForEachChild(Object&& object, Plain&& plain) const {
  // Without packed entries, every child is an object.
  if (!HasListed()) {
    for (const auto& child : block_list_) {
      if (child != nullptr) object(*child);
    }
    return;
  }
  const std::vector<uint64_t>& entries = listed_->entries;
  size_t next_object = 0;
  size_t dz = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t entry = entries[i];
    if (entry == 0) continue;
    // Objects are matched to kListedObject entries in order; next_object counts those entries even
    // when an object is missing.
    if (entry == kListedObject) {
      if (next_object < block_list_.size() && block_list_[next_object] != nullptr) object(*block_list_[next_object]);
      ++next_object;
      continue;
    }
    plain(ListedAt(i, dz));
  }
}

void DataListBlock::MakeListedBlocks() const {
  if (!HasListed()) return;
  auto& self = const_cast<DataListBlock&>(*this);
  const std::vector<uint64_t>& entries = listed_->entries;
  BlockList objects;
  // Each nonzero entry becomes exactly one object.
  objects.reserve(static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](uint64_t e) { return e != 0; })));
  size_t next_object = 0;
  size_t dz = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint64_t entry = entries[i];
    if (entry == 0) continue;
    if (entry == kListedObject) {
      // The object is moved out; the emptied old vector is dropped at the assignment below.
      if (next_object < block_list_.size()) objects.push_back(std::move(self.block_list_[next_object]));
      ++next_object;
      continue;
    }
    const ListedBlock listed = ListedAt(i, dz);
    if (listed.IsDz()) {
      // The DZ object is rebuilt from the stored fields without touching the file.
      auto block = std::make_unique<Dz4Block>();
      block->Init(self);
      block->SetListedHeader(listed.position, listed.orig_type, listed.zip_type, listed.parameter, listed.size,
                             listed.compressed);
      objects.push_back(std::move(block));
      continue;
    }
    const std::string type = listed.plain_type;
    std::unique_ptr<DataBlock> block = CreateDataBlock(type);
    block->Init(self);
    // Block ids carry the "##" prefix that the two-letter type omits.
    block->SetPlainHeader(listed.position, "##" + type, listed.size);
    objects.push_back(std::move(block));
  }
  self.block_list_ = std::move(objects);
  // With listed_ gone, HasListed is false and every method uses block_list_ alone.
  self.listed_.reset();
}

DataListBlock::BlockList& DataListBlock::DataBlockList() {
  MakeListedBlocks();
  return block_list_;
}

const DataListBlock::BlockList& DataListBlock::DataBlockList() const {
  MakeListedBlocks();
  return block_list_;
}

MdfBlock* DataListBlock::Find(int64_t index) const {
  // A link naming a block the list holds by position is rare: the objects
  // are made only then.
  if (HasListed()) {
    const std::vector<uint64_t>& entries = listed_->entries;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Only entries held by position need checking; objects are searched below through their own
      // Find.
      if (entries[i] != 0 && entries[i] != kListedObject && link_list_[listed_->first + i] == index) {
        MakeListedBlocks();
        break;
      }
    }
  }
  for (const auto& child : block_list_) {
    if (child == nullptr) continue;
    if (MdfBlock* found = child->Find(index)) return found;
  }
  // Last, this block itself.
  return MdfBlock::Find(index);
}

// For a DZ held by position, listed.size is its inflated length, so the sum is the size after
// loading.
uint64_t DataListBlock::DataSize() const {
  uint64_t size = 0;
  ForEachChild(
      [&size](const MdfBlock& child) {
        if (const auto* list = dynamic_cast<const DataListBlock*>(&child)) {
          size = CheckedAdd(size, list->DataSize());
        } else if (const auto* data = dynamic_cast<const DataBlock*>(&child)) {
          size = CheckedAdd(size, data->DataSize());
        }
      },
      [&size](const ListedBlock& listed) { size = CheckedAdd(size, listed.size); });
  return size;
}

// Plain blocks add nothing; only DZ blocks, objects or packed, count.
uint64_t DataListBlock::InflatedSize() const {
  uint64_t size = 0;
  ForEachChild(
      [&size](const MdfBlock& child) {
        if (const auto* list = dynamic_cast<const DataListBlock*>(&child)) {
          size = CheckedAdd(size, list->InflatedSize());
        } else if (const auto* dz = dynamic_cast<const Dz4Block*>(&child)) {
          size = CheckedAdd(size, dz->DataSize());
        }
      },
      [&size](const ListedBlock& listed) {
        if (listed.IsDz()) size = CheckedAdd(size, listed.size);
      });
  return size;
}

void DataListBlock::PayloadSpans(PayloadSpanJoin& spans) const {
  const auto object = [&spans](const MdfBlock& child) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(&child)) {
      list->PayloadSpans(spans);
      return;
    }
    const auto* data = dynamic_cast<const DataBlock*>(&child);
    if (data == nullptr) return;
    const int64_t position = data->FilePosition();
    const int64_t payload = data->DataPosition();
    // A block with no file position, or a payload before its start, yields no span; otherwise the
    // span is the block length less header and links.
    if (position <= 0 || payload < position) return;
    const uint64_t header = static_cast<uint64_t>(payload - position);
    if (data->BlockLength() > header) spans.Add(payload, data->BlockLength() - header);
  };
  if (!HasListed()) {
    for (const auto& child : block_list_) {
      if (child != nullptr) object(*child);
    }
    return;
  }
  // The entries straight: the size of a block held by position (a DZ
  // block's compressed length) is in its entry, its header's length fixed.
  const uint64_t* entries = listed_->entries.data();
  const size_t count = listed_->entries.size();
  const int64_t* links = link_list_.data() + listed_->first;
  size_t next_object = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t entry = entries[i];
    if (entry == 0) continue;
    if (entry == kListedObject) {
      if (next_object < block_list_.size() && block_list_[next_object] != nullptr) object(*block_list_[next_object]);
      ++next_object;
      continue;
    }
    const int64_t position = links[i];
    if (position <= 0) continue;
    // The entry's low bits are the payload size, or a DZ block's compressed length, which starts
    // after the fixed 48-byte header.
    spans.Add(position + (IsDzEntry(entry) ? kDzHeaderSize : kPlainHeaderSize), entry & kSizeMask);
  }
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
  // Fields running past the block's own length fail even when the file holds the bytes.
  if (CheckedAdd(consumed, size) > block_length_) ThrowShortRead();
  RequireBytes(buffer, size);
}

void DataListBlock::ReadChildBlocks(std::streambuf& buffer, size_t link_index) {
  // Children already read are kept, so each link is followed once.
  if (!block_list_.empty()) return;
  const int64_t link = Link(link_index);
  // A zero or negative link names no block.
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
      // The chain continues at link 0 of the block just read, until that link is not positive.
      next = block->Link(0);
      block_list_.push_back(std::move(block));
    }
    return;
  }

  std::unique_ptr<MdfBlock> block = CreateDataBlock(type);
  // An HL block is taken only here, not in a link array.
  if (block == nullptr && type == "HL") block = std::make_unique<Hl4Block>();
  if (block == nullptr) return;
  RequireNotOnReadPath(*this, link);
  block->Init(*this);
  // The stream is still at the link, where PeekBlockType left it.
  block->Read(buffer);
  block_list_.push_back(std::move(block));
}

void DataListBlock::ReadLinkArray(std::streambuf& buffer, size_t first_link, uint64_t count) {
  // A list already read, or one with no links asked for, is left as it is.
  if (!block_list_.empty() || HasListed() || count == 0) return;
  // Links beyond the block's own are skipped, so the loop never runs past them.
  const uint64_t available = first_link < link_list_.size() ? link_list_.size() - first_link : 0;
  const uint64_t end = std::min(count, available);
  auto listed = std::make_unique<Listed>();
  listed->first = first_link;
  listed->entries.assign(static_cast<size_t>(end), 0);
  std::vector<uint64_t>& entries = listed->entries;
  // Each block is read as an object (the same checks of header and payload
  // against the file); a plain one is then kept by its size alone, a DZ
  // block of a plain one by its fields, and its object reused for the next
  // block of its type.
  std::unique_ptr<DataBlock> spare;
  // Nonzero only while `spare` holds an object that can be reused for that code.
  uint64_t spare_code = 0;
  bool any = false;
  for (uint64_t i = 0; i < end; ++i) {
    const int64_t link = link_list_[first_link + i];
    // Entries for non-positive links and for unknown types stay 0.
    if (link <= 0) continue;
    const std::string type = PeekBlockType(buffer, link);
    // Every DZ object shares one spare code; a plain spare is reused only for the same type.
    const uint64_t code = type == "DZ" ? kDzSpare : PlainCode(type);
    std::unique_ptr<DataBlock> block;
    if (code != 0 && code == spare_code) {
      block = std::move(spare);
      spare_code = 0;
    } else {
      block = CreateDataBlock(type);
      if (block == nullptr) continue;
      block->Init(*this);
    }
    block->Read(buffer);
    any = true;
    // For a DZ block this is the inflated length, stored in the fields; the compressed length goes
    // into the entry.
    const uint64_t size = block->DataSize();
    uint64_t entry = kListedObject;
    if (code == kDzSpare) {
      const auto& dz = static_cast<const Dz4Block&>(*block);
      const uint64_t orig_code = PlainCode(dz.OrigBlockType());
      // Only what SetListedHeader gives back alike is held by its fields.
      if (orig_code != 0 && dz.Type() <= Dz4Block::kTransposeDeflate && dz.LinkCount() == 0 &&
          dz.BlockId() == "##DZ" && dz.CompressedLength() <= kSizeMask &&
          dz.BlockLength() == kDzHeaderSize + dz.CompressedLength()) {
        // A DZ holding DT (code 1) with zip type 0 gets code 0x22, and its compressed length goes
        // below it.
        entry = ((kDzCodes + 2 * orig_code + dz.Type()) << kCodeShift) | dz.CompressedLength();
        // Room is reserved for every remaining link at the first DZ block, since any of them may
        // be one.
        if (listed->dz.empty()) listed->dz.reserve(static_cast<size_t>(end - i));
        // The inflated length is split into low and high 32-bit halves.
        listed->dz.push_back(DzFields{dz.Parameter(), static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32)});
      }
    } else if (code != 0 && block->LinkCount() == 0 && size <= kSizeMask) {
      // Packed only without links and with a size that fits below the code byte.
      entry = (code << kCodeShift) | size;
    }
    entries[i] = entry;
    // A packed block's object becomes the spare; an object kept keeps its place in block_list_, in
    // the order of kListedObject entries.
    if (entry != kListedObject) {
      spare = std::move(block);
      spare_code = code;
    } else {
      block_list_.push_back(std::move(block));
    }
  }
  // With no block read, listed_ stays null and nothing is charged.
  if (!any) return;
  // The fields were reserved for every block from the first DZ block on.
  if (listed->dz.capacity() > listed->dz.size() + listed->dz.size() / 8) listed->dz.shrink_to_fit();
  // What the list holds grows with its blocks: the budget of the file's
  // read counts it.
  listed->held = HeldBytes(RunningBudget(buffer),
                           entries.capacity() * sizeof(uint64_t) + listed->dz.capacity() * sizeof(DzFields),
                           "The data lists hold more than the file can hold.");
  listed_ = std::move(listed);
}

uint64_t DataListBlock::CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                                            uint64_t& index) const {
  uint64_t copied = 0;
  // One object serves every DZ block held by position; each Dz call overwrites it before the copy.
  Dz4Block scratch;
  ForEachChild(
      [&](const MdfBlock& child) {
        if (const auto* list = dynamic_cast<const DataListBlock*>(&child)) {
          copied += list->CopyPayloadToBuffer(buffer, dest, index);
        } else if (const auto* data = dynamic_cast<const DataBlock*>(&child)) {
          copied += data->CopyPayloadToBuffer(buffer, dest, index);
        }
      },
      [&](const ListedBlock& listed) {
        if (const Dz4Block* dz = listed.Dz(scratch)) {
          copied += dz->CopyPayloadToBuffer(buffer, dest, index);
        } else {
          // A plain block is copied straight from its payload position, with the same room and
          // short-read checks.
          copied += CopyFileBytesToBuffer(buffer, listed.data_position, listed.size, dest, index);
        }
      });
  return copied;
}

void DataListBlock::GetDataBlockList(std::vector<DataBlock*>& dest) const {
  // This list's objects are made first; each child list makes its own in the recursive call.
  MakeListedBlocks();
  for (const auto& child : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(child.get())) {
      list->GetDataBlockList(dest);
    } else if (auto* data = dynamic_cast<DataBlock*>(child.get())) {
      dest.push_back(data);
    }
  }
}

bool DataListBlock::ContainsRdBlock() const {
  bool found = false;
  ForEachChild(
      [&found](const MdfBlock& child) {
        // Once found, the remaining children are not examined.
        if (found) return;
        if (const auto* list = dynamic_cast<const DataListBlock*>(&child)) {
          if (list->ContainsRdBlock()) found = true;
        }
        // The child's own type is checked too, besides any list below it.
        const std::string type = child.BlockType();
        if (type == "RD") found = true;
        if (type == "DZ") {
          const auto* dz = dynamic_cast<const Dz4Block*>(&child);
          if (dz != nullptr && dz->OrigBlockType() == "RD") found = true;
        }
      },
      [&found](const ListedBlock& listed) {
        // A packed DZ block is judged by the type it holds.
        found = found || std::string(listed.IsDz() ? listed.orig_type : listed.plain_type) == "RD";
      });
  return found;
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
  size_t count = 0;
  int64_t highest = 0;
  bool aligned = true;
  // A first pass gives the count, the highest position and whether every position is a multiple of
  // 8.
  DataBlockWalk counting(*this);
  for (ListedBlock block; counting.Next(block);) {
    if (block.position <= 0) continue;
    ++count;
    highest = std::max(highest, block.position);
    aligned = aligned && block.position % 8 == 0;
  }
  // Blocks of a well-formed file start on 8-byte bounds: one bit per 8
  // bytes marks them, where that takes less than the positions sorted (a
  // list of a million blocks in 61 MiB: 1 MiB against 8 MiB).
  const uint64_t words = static_cast<uint64_t>(highest) / 8 / 64 + 1;
  // The bitmap is used only when every position is aligned and the words are fewer than the
  // blocks; otherwise the positions are sorted.
  if (aligned && words < count) {
    std::vector<uint64_t> seen(static_cast<size_t>(words), 0);
    DataBlockWalk walk(*this);
    for (ListedBlock block; walk.Next(block);) {
      if (block.position <= 0) continue;
      // Division by 8 is exact here, since every position is aligned.
      const uint64_t bit = static_cast<uint64_t>(block.position) / 8;
      uint64_t& word = seen[static_cast<size_t>(bit / 64)];
      const uint64_t mask = uint64_t{1} << (bit % 64);
      if ((word & mask) != 0) return true;
      word |= mask;
    }
    return false;
  }
  std::vector<int64_t> positions;
  positions.reserve(count);
  DataBlockWalk walk(*this);
  for (ListedBlock block; walk.Next(block);) {
    if (block.position > 0) positions.push_back(block.position);
  }
  std::sort(positions.begin(), positions.end());
  // After sorting, any repeated position sits next to its twin.
  return std::adjacent_find(positions.begin(), positions.end()) != positions.end();
}

void DataListBlock::WriteBlockList(std::streambuf& buffer, size_t first_link) {
  // Objects are made first, so every child can be written.
  MakeListedBlocks();
  for (size_t i = 0; i < block_list_.size(); ++i) {
    MdfBlock* child = block_list_[i].get();
    // Children already in the file keep their position and link.
    if (child == nullptr || child->FilePosition() > 0) continue;
    child->Write(buffer);
    UpdateLink(buffer, first_link + i, child->FilePosition());
  }
}

std::string ListedBlock::Type() const {
  // The object's type, or the stored code for a block held by position.
  return block != nullptr ? block->BlockType() : plain_type;
}

bool ListedBlock::IsDz() const {
  return block != nullptr ? block->BlockType() == "DZ" : std::strcmp(plain_type, "DZ") == 0;
}

const Dz4Block* ListedBlock::Dz(Dz4Block& scratch) const {
  // An object is cast only when its type is DZ; any other object yields null.
  if (block != nullptr) return block->BlockType() == "DZ" ? dynamic_cast<const Dz4Block*>(block) : nullptr;
  if (std::strcmp(plain_type, "DZ") != 0) return nullptr;
  // Each call overwrites `scratch`, so a pointer from an earlier call then shows this block's
  // fields.
  scratch.SetListedHeader(position, orig_type, zip_type, parameter, size, compressed);
  return &scratch;
}

DataBlockWalk::DataBlockWalk(const DataListBlock& list) { levels_.push_back(Level{&list}); }

DataBlockWalk::DataBlockWalk(const DataBlock& block) : single_(&block) {}

bool DataBlockWalk::Next(ListedBlock& next) {
  if (single_ != nullptr) {
    // A walk over one block yields it once, then ends.
    next = ListedBlock{single_, single_->FilePosition(), single_->DataPosition(), single_->DataSize()};
    single_ = nullptr;
    return true;
  }
  while (!levels_.empty()) {
    Level& level = levels_.back();
    const DataListBlock& list = *level.list;
    const MdfBlock* child = nullptr;
    if (!list.HasListed()) {
      // Without packed entries, `taken` indexes block_list_ directly.
      if (level.taken >= list.block_list_.size()) {
        levels_.pop_back();
        continue;
      }
      child = list.block_list_[level.taken++].get();
    } else {
      const std::vector<uint64_t>& entries = list.listed_->entries;
      if (level.entry >= entries.size()) {
        levels_.pop_back();
        continue;
      }
      const size_t i = level.entry++;
      const uint64_t entry = entries[i];
      // Zero entries are skipped without counting in `taken`.
      if (entry == 0) continue;
      ++level.taken;
      if (entry != kListedObject) {
        // ListedAt moves level.dz past a DZ entry, keeping the fields in step.
        next = list.ListedAt(i, level.dz);
        return true;
      }
      if (level.object < list.block_list_.size()) child = list.block_list_[level.object].get();
      ++level.object;
    }
    // Missing children are skipped.
    if (child == nullptr) continue;
    if (const auto* inner = dynamic_cast<const DataListBlock*>(child)) {
      // A nested list is walked completely before the parent's next child: depth first.
      levels_.push_back(Level{inner});
      continue;
    }
    if (const auto* data = dynamic_cast<const DataBlock*>(child)) {
      next = ListedBlock{data, data->FilePosition(), data->DataPosition(), data->DataSize()};
      return true;
    }
  }
  // Every level is exhausted.
  return false;
}

}  // namespace mdf::detail
