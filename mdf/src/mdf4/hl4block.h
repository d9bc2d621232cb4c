// HL: heads a DL chain (link 0) and says how its data blocks are zipped.
#pragma once

#include "datalistblock.h"

namespace mdf::detail {

class Hl4Block : public DataListBlock {
 public:
  void ListProperties(PropertyItemList& dest) const override;
  // Only a DL chain may stand below an HL block; anything else at link 0
  // fails the read.
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t Flags() const { return flags_; }
  void Flags(uint16_t flags) { flags_ = flags; }
  // The zip type of the DZ blocks below (0 deflate, 1 transposition + deflate).
  [[nodiscard]] uint8_t Type() const { return type_; }
  void Type(uint8_t type) { type_ = type; }

 private:
  uint16_t flags_ = 0;
  uint8_t type_ = 0;
};

}  // namespace mdf::detail
