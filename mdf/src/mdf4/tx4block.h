// ##TX: one zero-terminated UTF-8 text (names, units, plain comments). The
// metadata block stores its XML in the same layout under ##MD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

#include "mdfblock.h"
#include "sharedtext.h"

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
  // The text, trimmed, moved out: the block is left without it.
  [[nodiscard]] std::string TakeText();
  // Reads the block's header and answers its text, trimmed, without keeping
  // it (a name its owner holds).
  [[nodiscard]] std::string ReadTrimmedText(std::streambuf& buffer);

 protected:
  // Shared with the other blocks that read the same text block: a long
  // comment or name many blocks link is read and held once for the file.
  SharedText text_;
};

// The text field of a text block of either version: the bytes from the end of
// the block header (`header` bytes) to the block's end, up to the first zero
// byte. Answers the bytes of the block read.
uint64_t ReadTextField(std::streambuf& buffer, uint64_t block_length, uint64_t header, std::string& text);
// The text and its terminating zero byte.
void WriteTextField(std::streambuf& buffer, const std::string& text);

// The first `max` bytes of the text followed by " ..." when the text reaches
// `max` bytes; a shorter text unchanged.
std::string ShortText(const std::string& text, size_t max);
// True for "##TX" in any case: plain text rather than XML.
bool IsTxBlock(const MdfBlock& block);

}  // namespace mdf::detail
