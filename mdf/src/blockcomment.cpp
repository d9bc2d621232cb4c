// Comment slots of the block base. Placeholder behaviour until the text and
// metadata blocks exist: no comment is shown or created.
#include "mdfblock.h"

namespace mdf::detail {

std::string MdfBlock::Comment() const { return {}; }

IMetaData* MdfBlock::CreateMetaData() { return nullptr; }

const IMetaData* MdfBlock::MetaData() const { return nullptr; }

}  // namespace mdf::detail
