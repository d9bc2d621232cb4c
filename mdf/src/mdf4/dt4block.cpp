/*
 * Plain DT block of records: Write notes where its payload starts, and the repairs of an
 * unfinished file reset the length from that start.
 */
#include "mdf4/dt4block.h"

#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

Dt4Block::Dt4Block() { block_id_ = "##DT"; }

void Dt4Block::Init(MdfBlock& parent) {
  data_group_ = dynamic_cast<IDataGroup*>(&parent);
  MdfBlock::Init(parent);
}

uint64_t Dt4Block::Read(std::streambuf& buffer) { return ReadPlain(buffer); }

uint64_t Dt4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    SeekPastLinks(buffer);
    return block_length_;
  }
  const uint64_t bytes = WritePlain(buffer, "##DT");
  // Block at 1000 writing 124 bytes with 100 of data: payload starts at 1024.
  data_position_ = file_position_ + static_cast<int64_t>(bytes - data_.size());
  return bytes;
}

void Dt4Block::UpdateDataSize(std::streambuf& buffer) {
  const int64_t end = GetLastStreamPosition(buffer);
  const int64_t size = end - data_position_;
  // Adds back the 24-byte header; data at 1024 and a file end at 1524 give 524.
  if (size > 0) block_length_ = static_cast<uint64_t>(size) + 24;
  MDF_TRACE() << "Updated the last DT block data size. Size: " << size;
}

void Dt4Block::CutDataSize(uint64_t size) {
  // Only shrinks: data of 100 cut to 90 takes 10 off.
  if (size < DataSize()) block_length_ -= DataSize() - size;
}

}  // namespace mdf::detail
