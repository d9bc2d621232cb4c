// SD: the variable-length values of a channel, each a 32-bit little-endian
// length followed by that many bytes.
#pragma once

#include <map>
#include <string>

#include "datablock.h"

namespace mdf::detail {

class Sd4Block : public DataBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override { return ReadPlain(buffer); }
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override { return PlainDataSize(); }

  // Stores a value for writing and answers the offset of its entry; equal
  // values share one entry.
  int64_t AppendValue(const std::vector<uint8_t>& value);
  // The text and one NUL byte, as a value.
  int64_t AppendText(const std::string& text);

 private:
  std::map<std::vector<uint8_t>, int64_t> value_offsets_;
};

}  // namespace mdf::detail
