// MDF 3 "PR": program-specific data of the tool that wrote the file, kept as
// text.
#pragma once

#include <string>

#include "mdfblock.h"

namespace mdf::detail {

class Pr3Block : public MdfBlock {
 public:
  explicit Pr3Block(std::string text = {});

  uint64_t Read(std::streambuf& buffer) override;
  // Appends the block; the text is written without a terminating zero.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace mdf::detail
