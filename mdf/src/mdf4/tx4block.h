// ##TX: one zero-terminated UTF-8 text (names, units, plain comments). The
// metadata block stores its XML in the same layout under ##MD.
#pragma once

#include <cstddef>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Tx4Block : public MdfBlock {
 public:
  // The block id stays empty until Write decides it from the text.
  explicit Tx4Block(std::string text = {});

  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block once; a block already in the file answers its length.
  uint64_t Write(std::streambuf& buffer) override;
  // The trimmed text cut to 40 bytes (ShortText).
  [[nodiscard]] virtual std::string DisplayText() const;

  // The text, trimmed.
  [[nodiscard]] std::string Text() const;

 protected:
  std::string text_;
};

// The first `max` bytes of the text followed by " ..." when the text reaches
// `max` bytes; a shorter text unchanged.
std::string ShortText(const std::string& text, size_t max);
// True for "##TX" in any case: plain text rather than XML.
bool IsTxBlock(const MdfBlock& block);

}  // namespace mdf::detail
