// Write side of the data group: its channel groups, the DG block and its
// data blocks, and the links from VLSD channels to the channel groups that
// carry their values.
#include "datalistblock.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"

namespace mdf::detail {

uint64_t Dg4Block::Write(std::streambuf& buffer) {
  const bool first_write = file_position_ <= 0;
  if (first_write) {
    block_id_ = "##DG";
    block_length_ = 64;
    link_list_.resize(4, 0);
  }

  // Groups already in the file rewrite their counts.
  WriteBlockChain(*this, buffer, cg_list_, 1, 2);
  StoreMdComment(buffer, 3);

  uint64_t bytes = block_length_;
  if (first_write) {
    const uint64_t header = MdfBlock::Write(buffer);
    WriteNumber(buffer, rec_id_size_);
    WriteZeros(buffer, 7);
    bytes = header + 8;
    UpdateBlockSize(buffer, bytes);

    // A VLSD channel group is linked from the channel whose values it
    // carries when it directly follows that channel's group.
    for (const auto& group : cg_list_) {
      if (!group || !group->IsVlsd()) continue;
      const Cg4Block* owner = FindCgRecordId(group->RecordId() - 1);
      if (owner == nullptr) continue;
      if (Cn4Block* channel = owner->FindVlsdChannel(group->RecordId()); channel != nullptr) {
        channel->UpdateDataLink(buffer, group->Index());
      }
    }
  }

  WriteBlockChain(*this, buffer, block_list_, 2, 2);
  return bytes;
}

}  // namespace mdf::detail
