// MDF 3 "TX": one zero-terminated text in the file's code page.
#pragma once

#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Tx3Block : public MdfBlock {
 public:
  explicit Tx3Block(std::string text = {});

  uint64_t Read(std::streambuf& buffer) override;
  // Appends a new block at every call (MDF 3 blocks are not aligned).
  uint64_t Write(std::streambuf& buffer) override;

  // The text, trimmed.
  [[nodiscard]] std::string Text() const;
  // The text, trimmed, moved out: the block is left without it.
  [[nodiscard]] std::string TakeText();

 private:
  std::string text_;
};

}  // namespace mdf::detail
