// Data blocks and their lists (DT, SD, DV, DZ, DL, LD, HL) over an input
// taken as an MDF file: the block at 64 owns the data, each of its first
// links is read in turn as a data link, then every payload is copied out
// (into a buffer sized by the summed size, and block by block into a stream)
// and loaded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "file_input.h"
#include "datablock.h"
#include "datalistblock.h"
#include "fuzz_input.h"
#include "idblock.h"
#include "mdf4/dz4block.h"

namespace {

using mdf::detail::DataBlock;
using mdf::detail::DataListBlock;
using mdf::detail::IdBlock;

constexpr size_t kMaxLinks = 8;
// Payload sizes are what the blocks claim; copying more than this only costs
// time, so larger claims are copied into a stream that counts and discards.
constexpr uint64_t kMaxBuffer = uint64_t{1} << 24;

class OwnerBlock : public DataListBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

class DiscardBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A DZ block is inflated whole (libdeflate) into a buffer and piece by
// piece (zlib) into a stream: both must take or refuse it alike, and give
// the same bytes.
void CompareInflates(std::streambuf& buffer, const mdf::detail::Dz4Block& dz) {
  if (dz.DataSize() > kMaxBuffer) return;
  std::vector<uint8_t> whole(dz.DataSize());
  uint64_t index = 0;
  bool whole_ok = false;
  fuzzutil::Guarded([&] {
    dz.CopyPayloadToBuffer(buffer, whole, index);
    whole_ok = true;
  });
  std::stringbuf streamed;
  bool streamed_ok = false;
  fuzzutil::Guarded([&] {
    dz.CopyPayloadToStream(buffer, streamed);
    streamed_ok = true;
  });
  const std::string text = streamed.str();
  if (whole_ok != streamed_ok ||
      (whole_ok && (text.size() != whole.size() || (!whole.empty() && std::memcmp(whole.data(), text.data(), whole.size()) != 0)))) {
    std::fprintf(stderr, "DZ inflates differ: whole %d, streamed %d\n", whole_ok, streamed_ok);
    abort();
  }
}

// Deflate expands at most 1032 times. Once a list is known to name no data
// block twice (which every reader checks before it sizes a buffer by the
// summed size), each payload lies in the file once, and a summed size beyond
// that is a promise the file cannot keep.
constexpr uint64_t kMaxExpansion = 1032;

void CopyOut(std::streambuf& buffer, const OwnerBlock& owner, size_t file_size) {
  if (owner.ListsADataBlockTwice()) return;
  fuzzutil::Guarded([&] {
    const uint64_t size = owner.DataSize();
    if (size / kMaxExpansion > file_size) {
      std::fprintf(stderr, "data size %llu from a file of %zu bytes\n", static_cast<unsigned long long>(size),
                   file_size);
      abort();
    }
    if (size > kMaxBuffer) return;
    std::vector<uint8_t> dest(size);
    uint64_t index = 0;
    owner.CopyPayloadToBuffer(buffer, dest, index);
  });
  // Lists hold their plain blocks by position until asked for objects: the
  // walk, the summed size and the copy must answer alike before and after.
  std::vector<mdf::detail::ListedBlock> walked;
  mdf::detail::DataBlockWalk walk(owner);
  for (mdf::detail::ListedBlock block; walk.Next(block);) walked.push_back(block);
  std::vector<uint8_t> lazy_copy;
  bool lazy_ok = false;
  fuzzutil::Guarded([&] {
    if (owner.DataSize() > kMaxBuffer) return;
    lazy_copy.resize(owner.DataSize());
    uint64_t index = 0;
    owner.CopyPayloadToBuffer(buffer, lazy_copy, index);
    lazy_ok = true;
  });
  std::vector<DataBlock*> blocks;
  owner.GetDataBlockList(blocks);
  bool same = blocks.size() == walked.size();
  for (size_t i = 0; same && i < blocks.size(); ++i) {
    same = blocks[i]->FilePosition() == walked[i].position && blocks[i]->DataPosition() == walked[i].data_position &&
           blocks[i]->DataSize() == walked[i].size && blocks[i]->BlockType() == walked[i].Type();
  }
  std::vector<uint8_t> object_copy;
  bool object_ok = false;
  fuzzutil::Guarded([&] {
    if (owner.DataSize() > kMaxBuffer) return;
    object_copy.resize(owner.DataSize());
    uint64_t index = 0;
    owner.CopyPayloadToBuffer(buffer, object_copy, index);
    object_ok = true;
  });
  if (!same || lazy_ok != object_ok || lazy_copy != object_copy) {
    std::fprintf(stderr, "a list answers differently once it holds objects\n");
    abort();
  }
  for (DataBlock* block : blocks) {
    fuzzutil::Guarded([&] {
      mdf::PropertyItemList properties;
      block->ListProperties(properties);
      DiscardBuf discard;
      block->CopyPayloadToStream(buffer, discard);
    });
    if (const auto* dz = dynamic_cast<const mdf::detail::Dz4Block*>(block)) CompareInflates(buffer, *dz);
    fuzzutil::Guarded([&] {
      if (block->DataSize() > kMaxBuffer) return;
      block->LoadData(buffer);
      block->ClearData();
    });
  }
  for (const auto& child : owner.DataBlockList()) {
    fuzzutil::Guarded([&] {
      mdf::PropertyItemList properties;
      child->ListProperties(properties);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  IdBlock id;
  bool have_id = false;
  fuzzutil::Guarded([&] {
    id.Read(buffer);
    have_id = id.VersionNumber() >= 400;
  });
  if (!have_id) return 0;

  for (size_t index = 0; index < kMaxLinks; ++index) {
    OwnerBlock owner;
    bool read = false;
    fuzzutil::Guarded([&] {
      owner.Init(id);
      mdf::detail::SetStreamPosition(buffer, 64);
      owner.Read(buffer);
      read = true;
    });
    if (!read || index >= owner.Links().size()) break;
    bool children = false;
    fuzzutil::Guarded([&] {
      owner.ReadChildBlocks(buffer, index);
      children = true;
    });
    if (children) CopyOut(buffer, owner, size);
  }
  return 0;
}
