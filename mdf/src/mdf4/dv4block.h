// DV: data values of a data group (MDF 4.2). The library reads this kind and does not produce it:
// its Write is the block base's (header and links only).
#pragma once

#include "datablock.h"

namespace mdf::detail {

class Dv4Block : public DataBlock {
 public:
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override { return ReadPlain(buffer); }
  [[nodiscard]] uint64_t DataSize() const override { return PlainDataSize(); }
};

}  // namespace mdf::detail
