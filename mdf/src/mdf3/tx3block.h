// MDF 3 "TX": one zero-terminated text in the file's code page, held as
// UTF-8. Init with the owner before Read or Write: the owner's file gives the
// code page.
#pragma once

#include <string>

#include "mdf3/text3.h"
#include "mdfblock.h"

namespace mdf::detail {

class Tx3Block : public MdfBlock {
 public:
  explicit Tx3Block(std::string text = {}, Text3Kind kind = Text3Kind::Comment);

  uint64_t Read(std::streambuf& buffer) override;
  // Appends a new block at every call (MDF 3 blocks are not aligned).
  uint64_t Write(std::streambuf& buffer) override;

  // The text, trimmed.
  [[nodiscard]] std::string Text() const;
  // The text, trimmed, moved out: the block is left without it.
  [[nodiscard]] std::string TakeText();

 private:
  std::string text_;
  Text3Kind kind_;
};

}  // namespace mdf::detail
