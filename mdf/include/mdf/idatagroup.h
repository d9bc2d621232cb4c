// Public interface of a data group: the block whose records the data blocks
// of a file hold.
#pragma once

#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IDataGroup : public IBlock {
 public:
  // The "TX" text of a metadata comment; "" without one.
  [[nodiscard]] virtual std::string Description() const = 0;
};

}  // namespace mdf
