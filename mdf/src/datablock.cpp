/*
 * Reads, writes and copies the payload of data blocks whose bytes stay in the file. ReadPlain
 * records only where the payload starts, after the header and links, and checks that the file
 * holds it. The copy methods later seek to that data position and move DataSize() bytes into a
 * stream or into a buffer the caller has sized. LoadData and SetData fill the in-memory data
 * vector, which WritePlain appends after a header it builds without links. SetPlainHeader sets the
 * same fields ReadPlain would, for a block whose position and size are already known.
 */
#include "datablock.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mdf::detail {

namespace {
// Bytes before the links of a block header; for a block without links the payload starts this far
// after the block's position.
constexpr uint64_t kHeaderSize = 24;
// Upper bound of the buffer the stream copy allocates, so a large payload is moved in pieces.
constexpr uint64_t kCopyChunk = 10000;
}  // namespace

void RequireRoom(uint64_t buffer_size, uint64_t index, uint64_t size) {
  // Index is tested first so that buffer_size - index cannot wrap; with a buffer of 100, index 90
  // and size 20, 20 > 10 throws.
  if (index > buffer_size || size > buffer_size - index) {
    throw std::runtime_error("Buffer overflow detected.");
  }
}

uint64_t DataBlock::ReadPlain(std::streambuf& buffer) {
  const uint64_t bytes = ReadHeader4(buffer);
  // Taken right after the header and links are read, so it points at the first payload byte.
  data_position_ = GetStreamPosition(buffer);
  // Callers size their buffers by DataSize(): a payload that the file does
  // not hold must not get that far.
  RequireBytes(buffer, PlainDataSize());
  return bytes;
}

uint64_t DataBlock::PlainDataSize() const {
  // Links are rare in data blocks, but when present they are not payload.
  const uint64_t header = kHeaderSize + 8 * static_cast<uint64_t>(link_list_.size());
  // A block of length 124 with one link has a 32-byte header and a 92-byte payload; a block
  // shorter than its header yields 0 instead of wrapping.
  return block_length_ > header ? block_length_ - header : 0;
}

uint64_t DataBlock::WritePlain(std::streambuf& buffer, const char* block_id) {
  block_id_ = block_id;
  block_length_ = CheckedAdd(kHeaderSize, data_.size());
  // The written block has no links, so its header is exactly kHeaderSize bytes, as block_length_
  // assumes.
  link_list_.clear();
  const uint64_t bytes = MdfBlock::Write(buffer);
  return bytes + WriteBytes(buffer, data_);
}

uint64_t DataBlock::CopyPayloadToStream(std::streambuf& buffer, std::streambuf& dest) const {
  SetStreamPosition(buffer, data_position_);
  uint64_t remaining = DataSize();
  // An empty payload returns before any chunk is allocated.
  if (remaining == 0) return 0;
  std::vector<char> chunk(static_cast<size_t>(std::min(remaining, kCopyChunk)), 0);
  uint64_t accepted = 0;
  while (remaining > 0) {
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(remaining, chunk.size()));
    // A source that ends inside the payload fails rather than copying fewer bytes.
    if (buffer.sgetn(chunk.data(), want) != want) ThrowShortRead();
    remaining -= static_cast<uint64_t>(want);
    const std::streamsize taken = dest.sputn(chunk.data(), want);
    if (taken > 0) accepted += static_cast<uint64_t>(taken);
    // A destination that refuses bytes ends the copy; the result counts only accepted bytes, so
    // the caller sees the shortfall.
    if (taken < want) break;
  }
  return accepted;
}

uint64_t CopyFileBytesToBuffer(std::streambuf& buffer, int64_t data_position, uint64_t size,
                               std::vector<uint8_t>& dest, uint64_t& index) {
  SetStreamPosition(buffer, data_position);
  // The stream is positioned even for an empty payload.
  if (size == 0) return 0;
  // Room is checked before reading, so an overflow leaves dest and index untouched.
  RequireRoom(dest.size(), index, size);
  // A payload that the file cannot deliver in full is a failure: a shorter
  // copy would shift every later block's records.
  RequireBytes(buffer, size);
  const std::streamsize got =
      buffer.sgetn(reinterpret_cast<char*>(dest.data() + index), static_cast<std::streamsize>(size));
  if (got != static_cast<std::streamsize>(size)) ThrowShortRead();
  // Index advances only after the whole payload has arrived.
  index += size;
  return size;
}

uint64_t DataBlock::CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                                        uint64_t& index) const {
  return CopyFileBytesToBuffer(buffer, data_position_, DataSize(), dest, index);
}

void DataBlock::SetPlainHeader(int64_t file_position, const std::string& block_id, uint64_t data_size) {
  file_position_ = file_position;
  block_id_ = block_id;
  block_length_ = CheckedAdd(kHeaderSize, data_size);
  block_size_ = static_cast<uint16_t>(block_length_ & 0xFFFF);
  link_count_ = 0;
  link_list_.clear();
  // No links, so the payload follows the fixed header directly.
  data_position_ = file_position + static_cast<int64_t>(kHeaderSize);
}

uint64_t DataBlock::LoadData(std::streambuf& buffer) {
  // A block never read from or placed in the file has no position; LoadData then leaves data_
  // unchanged.
  if (data_position_ < 1) return 0;
  SetStreamPosition(buffer, data_position_);
  return ReadBytes(buffer, data_, DataSize());
}

bool DataBlock::SetData(const std::vector<uint8_t>& data) {
  data_ = data;
  return true;
}

}  // namespace mdf::detail
