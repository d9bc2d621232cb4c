// DT: the records of a data group, stored uncompressed.
#pragma once

#include "datablock.h"

namespace mdf::detail {

class Dt4Block : public DataBlock {
 public:
  Dt4Block();
  void ListProperties(PropertyItemList& dest) const override;
  // Remembers the parent as data group when it is one.
  void Init(MdfBlock& parent) override;
  uint64_t Read(std::streambuf& buffer) override;
  // Appends the block with the data vector as payload; a block already in
  // the file is not written again.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override { return PlainDataSize(); }

  // The writer of an unfinalized file may leave the last DT block's length
  // short of the bytes that follow it: takes the length from the file's end.
  void UpdateDataSize(std::streambuf& buffer);
  // Keeps no more than the first `size` bytes of the data: an unfinished
  // file's block ends with its last complete record.
  void CutDataSize(uint64_t size);
};

}  // namespace mdf::detail
