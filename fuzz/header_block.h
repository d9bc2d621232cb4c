// A block of any id read as its header and links only, in the layout of the
// file's version: lets a target walk links without knowing what they name.
#pragma once

#include <cstdint>
#include <streambuf>

#include "mdfblock.h"

namespace fuzzutil {

class HeaderBlock : public mdf::detail::MdfBlock {
 public:
  explicit HeaderBlock(bool mdf4) : mdf4_(mdf4) {}
  uint64_t Read(std::streambuf& buffer) override {
    if (mdf4_) return ReadHeader4(buffer);
    // Version 3 has no link count: every 4 bytes after the header may be one.
    const uint64_t header = ReadHeader3(buffer);
    return header + ReadLinks3(buffer, BlockSize() >= 4 ? (BlockSize() - 4u) / 4u : 0);
  }

 private:
  bool mdf4_;
};

}  // namespace fuzzutil
