// MDF 3 data section: the records of a data group, from link 3 of the group
// on. It has no block header; the block only marks where the records start.
#pragma once

#include <cstdint>

#include "datablock.h"

namespace mdf::detail {

class Dt3Block : public DataBlock {
 public:
  void ListProperties(PropertyItemList& dest) const override;
  // Also takes the parent as the owning data group.
  void Init(MdfBlock& parent) override;
  // Reads nothing: the position is where the records start.
  uint64_t Read(std::streambuf& buffer) override;
  // Marks the end of the file as the start of the records.
  uint64_t Write(std::streambuf& buffer) override;
  // The records of every channel group of the owning data group.
  [[nodiscard]] uint64_t DataSize() const override;
  // DataSize, but no more than the file held from the data position on when
  // the block was read: the bound for anything sized by the record count.
  [[nodiscard]] uint64_t StoredDataSize() const;

 private:
  uint64_t file_bytes_ = UINT64_MAX;
};

}  // namespace mdf::detail
