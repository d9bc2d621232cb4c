#include "datalistblock.h"

namespace mdf::detail {

// Sample-reduction blocks belong to the channel model; until it provides
// them, an SR chain in a data list is left unread.
std::unique_ptr<DataListBlock> CreateSr4Block() { return nullptr; }

}  // namespace mdf::detail
