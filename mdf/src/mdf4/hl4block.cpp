/*
 * Reads and writes the HL block: after the header, its 2-byte flags, 1-byte zip type and 5
 * reserved bytes, then the DL chain below link 0. A read first checks that link 0 names a DL
 * block; a block already in the file only rewrites its chain.
 */
#include "mdf4/hl4block.h"

#include <stdexcept>

namespace mdf::detail {

uint64_t Hl4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  // The list fields take 8 bytes: 2 for the flags, 1 for the type and 5 reserved.
  RequireListFields(buffer, bytes, 8);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, type_);
  std::vector<uint8_t> reserved;
  bytes += ReadBytes(buffer, reserved, 5);

  const int64_t first = Link(0);
  if (first > 0) {
    SetStreamPosition(buffer, first);
    if (ReadBlockType(buffer) != "DL") throw std::runtime_error("An HL block must point to a DL block.");
  }
  ReadChildBlocks(buffer, 0);
  return bytes;
}

uint64_t Hl4Block::Write(std::streambuf& buffer) {
  // A block with a file position keeps its own fields; only its chain is written, and the stored
  // length is returned.
  if (file_position_ > 0) {
    WriteBlockChain(*this, buffer, block_list_, 0, 0);
    return block_length_;
  }
  block_id_ = "##HL";
  // 40 bytes are the 24-byte block header, one 8-byte link and 8 bytes of fields.
  block_length_ = 40;
  link_list_.resize(1, 0);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteZeros(buffer, 5);
  UpdateBlockSize(buffer, bytes);
  WriteBlockChain(*this, buffer, block_list_, 0, 0);
  return bytes;
}

}  // namespace mdf::detail
