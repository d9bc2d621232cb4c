/*
 * Creates an empty Sr4Block and hands it back through its DataListBlock base.
 */
#include "datalistblock.h"
#include "mdf4/sr4block.h"

namespace mdf::detail {

std::unique_ptr<DataListBlock> CreateSr4Block() { return std::make_unique<Sr4Block>(); }

}  // namespace mdf::detail
