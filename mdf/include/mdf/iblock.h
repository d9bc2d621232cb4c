// Root of the public block interfaces (IHeader, IDataGroup, IChannel, ...).
// Pointers to blocks handed out by the library never own the block.
#pragma once

#include <cstdint>
#include <string>

namespace mdf {

class IBlock {
 public:
  virtual ~IBlock() = default;
  // File position of the block.
  [[nodiscard]] virtual int64_t Index() const = 0;
  // Two-letter block type ("DG", "CN", ...).
  [[nodiscard]] virtual std::string BlockType() const = 0;
};

}  // namespace mdf
