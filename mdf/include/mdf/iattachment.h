// Public interface of an attachment block (##AT). Channels refer to
// attachments through it; the attachment work completes the interface.
#pragma once

#include "mdf/iblock.h"

namespace mdf {

class IAttachment : public IBlock {
 public:
  ~IAttachment() override = default;
};

}  // namespace mdf
