// Base of every block that owns data blocks or lists of them: data groups,
// channels with signal data, sample reductions and the DL, HL and LD lists.
// Reading a list reads only block headers and list fields; payloads stay in
// the file until copied. A DL or LD list keeps the plain data blocks it
// links to (DT, SD, RD, DV, DI, RV, RI without links) as their payload
// sizes beside its links, not as block objects, and a DZ block holding one
// of them as its fields in 20 bytes: a list of a million blocks costs 8
// bytes a plain block, 20 a DZ block, counted in the file's budget.
// DataBlockList and GetDataBlockList make the objects when first asked; the
// readers walk the list with DataBlockWalk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "datablock.h"
#include "mdfblock.h"
#include "treereadscope.h"
#include "visitedguard.h"

namespace mdf::detail {

class Dz4Block;
struct ListedBlock;

// Hands payload spans on to a caller whose map of them has a grain: a span
// that starts where the one before ends, or after it within the same
// stretch of `grain` bytes (from a multiple of it), is handed on as one
// with it; the caller's first and last byte of each stretch are the same.
// A grain of 0 hands on every span as it is. What is left goes when the
// join goes.
class PayloadSpanJoin {
 public:
  PayloadSpanJoin(const std::function<void(int64_t position, uint64_t bytes)>& span, uint64_t grain)
      : span_(span), grain_(grain) {}
  ~PayloadSpanJoin() { Flush(); }
  PayloadSpanJoin(const PayloadSpanJoin&) = delete;
  PayloadSpanJoin& operator=(const PayloadSpanJoin&) = delete;

  // A span of a block: positions and sizes are the file's, below 2^63.
  void Add(int64_t position, uint64_t bytes) {
    const uint64_t from = static_cast<uint64_t>(position);
    const uint64_t to = bytes < UINT64_MAX - from ? from + bytes : UINT64_MAX;
    if (from >= to_ && from < join_end_) {
      if (to > to_) Extend(to);
      return;
    }
    Flush();
    from_ = from;
    Extend(to);
  }
  void Flush() {
    if (to_ > from_) span_(static_cast<int64_t>(from_), to_ - from_);
    from_ = to_ = stretch_end_ = join_end_ = 0;
  }

 private:
  // The span now ends at `to`: a span starting from there up to the end of
  // the stretch of its last byte joins it (from its end only, where that
  // is the stretch's end).
  void Extend(uint64_t to) {
    to_ = to;
    if (grain_ == 0 || to_ <= from_) return;
    if (to_ > stretch_end_) stretch_end_ = ((to_ - 1) / grain_ + 1) * grain_;
    join_end_ = stretch_end_ > to_ ? stretch_end_ : to_ + 1;
  }

  const std::function<void(int64_t, uint64_t)>& span_;
  const uint64_t grain_;
  uint64_t from_ = 0;  // the span not handed on yet: empty while to_ == from_
  uint64_t to_ = 0;
  uint64_t stretch_end_ = 0;  // the end of the stretch of the span's last byte
  uint64_t join_end_ = 0;     // a span from [to_, join_end_) joins it
};

class DataListBlock : public MdfBlock {
 public:
  using BlockList = std::vector<std::unique_ptr<MdfBlock>>;

  // Searches the children first, then this block and its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  // Summed payload size of every data block below this block.
  [[nodiscard]] virtual uint64_t DataSize() const;
  // The part of DataSize() that DZ blocks hold: what loading the payloads
  // inflates.
  [[nodiscard]] uint64_t InflatedSize() const;
  // Frees the payloads that data blocks below hold in memory.
  virtual void ClearData();

  // Creates and reads the blocks found at one link: one data block, an HL
  // block, or a whole DL, LD or SR chain. Children are read only once.
  void ReadChildBlocks(std::streambuf& buffer, size_t link_index);
  // Creates and reads the data blocks (DT, SD, RD, DV, DI, RV, RI, DZ) at a
  // run of links; other blocks there are skipped.
  void ReadLinkArray(std::streambuf& buffer, size_t first_link, uint64_t count);

  // Lays the payloads of all data blocks below end to end into `dest` from
  // `index` on; the caller sizes `dest` by DataSize() first.
  uint64_t CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t& index) const;
  // Every data block below, depth first in child order (non-owning).
  void GetDataBlockList(std::vector<DataBlock*>& dest) const;
  // Adds the payload of every data block below (a DZ block's compressed
  // bytes) to `spans`, in the order of GetDataBlockList, without making
  // objects of the blocks held by position: a list of a million blocks
  // costs a few steps each.
  void PayloadSpans(PayloadSpanJoin& spans) const;
  [[nodiscard]] bool ContainsRdBlock() const;
  // Block objects below this block (lists and data blocks, not this one).
  [[nodiscard]] uint64_t BlocksHeld() const;
  // True when one data block's position appears twice below this block.
  // Every block's payload is bounded by the file, but a list naming one block
  // many times could claim far more than the file holds: the loaders refuse
  // such a list before they size a buffer by DataSize().
  [[nodiscard]] bool ListsADataBlockTwice() const;
  // Writes the children not yet in the file and links them from
  // first_link + child index on.
  void WriteBlockList(std::streambuf& buffer, size_t first_link);

  // The child blocks, data blocks held by position made into objects first.
  [[nodiscard]] BlockList& DataBlockList();
  [[nodiscard]] const BlockList& DataBlockList() const;

 protected:
  // Throws the short-read failure unless `size` more bytes fit into this
  // block after the `consumed` bytes read so far, and into the file.
  void RequireListFields(std::streambuf& buffer, uint64_t consumed, uint64_t size) const;

  BlockList block_list_;

 private:
  friend class DataBlockWalk;
  // Calls `object` for each child object and `plain` for each data block
  // held by position (a ListedBlock), in list order.
  template <typename Object, typename Plain>
  void ForEachChild(Object&& object, Plain&& plain) const;
  // Makes the data blocks held by position into objects of block_list_.
  void MakeListedBlocks() const;

  // The block at entry `index` of listed_ held by position; `dz` counts the
  // DZ blocks before it and is moved past a DZ block.
  [[nodiscard]] ListedBlock ListedAt(size_t index, size_t& dz) const;

  // For a list read from a file: one entry per link of the link array read
  // by ReadLinkArray, from link `first` on: 0 for a link that names no data
  // block, kListedObject for one kept in block_list_ (in order), else the
  // block type code in the top byte and below it the payload size, for a
  // DZ block the compressed length; the rest of a DZ block's fields in `dz`,
  // in list order.
  struct DzFields {
    uint32_t parameter;
    // The inflated length in two halves: 12 bytes a block, not 16.
    uint32_t length_low;
    uint32_t length_high;
  };
  struct Listed {
    std::vector<uint64_t> entries;
    std::vector<DzFields> dz;
    size_t first = 0;
    HeldBytes held;
  };
  // Only lists keep plain blocks by position, and every channel is a
  // DataListBlock: one pointer, null while no entry is kept, costs a tree of
  // many channels less than the entries in place.
  [[nodiscard]] bool HasListed() const { return listed_ != nullptr; }
  std::unique_ptr<Listed> listed_;
};

// One data block as the readers walk a list: the block object, or for a
// plain block the list holds by position, null and where its payload lies.
struct ListedBlock {
  const DataBlock* block = nullptr;
  int64_t position = 0;       // of the block
  int64_t data_position = 0;  // of its payload (a DZ block's: compressed)
  uint64_t size = 0;          // payload bytes (a DZ block's: inflated)
  const char* plain_type = "";  // "DT", "SD", ..., "DZ" for a block held by position
  // A DZ block held by position: the type of the block it holds, its zip
  // type and parameter, and its compressed length.
  const char* orig_type = "";
  uint8_t zip_type = 0;
  uint32_t parameter = 0;
  uint64_t compressed = 0;
  // The block type: "DT", "DZ", ...
  [[nodiscard]] std::string Type() const;
  [[nodiscard]] bool IsDz() const;
  // The DZ block: the object, or for one held by position `scratch` set to
  // its fields (valid while `scratch` is and until it is set again); null
  // for any other block.
  const Dz4Block* Dz(Dz4Block& scratch) const;
};

// The data blocks below a list, depth first in child order, as
// GetDataBlockList lists them, without making objects of the blocks the
// lists hold by position. The list must outlive the walk and stay as it is.
class DataBlockWalk {
 public:
  DataBlockWalk() = default;
  explicit DataBlockWalk(const DataListBlock& list);
  // A walk over one data block.
  explicit DataBlockWalk(const DataBlock& block);
  // The next data block; false after the last.
  bool Next(ListedBlock& next);

 private:
  // Where the walk is in one list. `taken` counts the blocks and lists
  // handed on so far, so that the walk goes on at the right child when the
  // list makes objects of its blocks in the middle of the walk (a link
  // found by Find).
  struct Level {
    const DataListBlock* list = nullptr;
    size_t taken = 0;
    size_t entry = 0;   // next entry of listed_->entries
    size_t object = 0;  // next object of block_list_ while listed_ is in use
    size_t dz = 0;      // next fields of listed_->dz
  };
  std::vector<Level> levels_;
  const DataBlock* single_ = nullptr;
};

// The block for an SR link met in a data list: a sample-reduction block of
// the channel model (mdf4/sr4block.h).
std::unique_ptr<DataListBlock> CreateSr4Block();

// Writes the blocks of `blocks` and chains them: the first is linked from
// `owner`'s link `link_index`, each further one from link 0 of the block
// before it. Mode 0 writes only blocks not yet in the file, mode 1 also
// rewrites the last one, mode 2 writes all.
template <typename T>
void WriteBlockChain(MdfBlock& owner, std::streambuf& buffer, std::vector<std::unique_ptr<T>>& blocks,
                     size_t link_index, int mode) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    T* block = blocks[i].get();
    if (block == nullptr) continue;
    const bool write = mode == 2 || block->FilePosition() <= 0 || (mode == 1 && i + 1 == blocks.size());
    if (!write) continue;
    block->Write(buffer);
    if (i == 0) {
      owner.UpdateLink(buffer, link_index, block->FilePosition());
    } else if (blocks[i - 1] != nullptr) {
      blocks[i - 1]->UpdateLink(buffer, 0, block->FilePosition());
    }
  }
}

}  // namespace mdf::detail
