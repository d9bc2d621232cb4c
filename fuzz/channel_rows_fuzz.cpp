// The display rows (ListProperties) of channel groups and channels with
// their subtree (source, conversion and its inverse, array, composition)
// over an input taken as an MDF file, found the way the channel target
// finds them; then, after the whole reader has read the file's tree and
// resolved its links, the rows of every block it holds: header, file
// history, channel hierarchy, event (with its scopes), attachment, and the
// version-3 header, groups, channels and conversions. Only viewers ask for
// these rows, so they run apart from the channel target.
#include <cstdint>
#include <vector>

#include "channel_walk.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdfreader.h"
#include "mdfblock.h"

namespace {

using mdf::detail::MdfBlock;

void Rows(const MdfBlock* block) {
  if (block == nullptr) return;
  fuzzutil::Guarded([&] {
    mdf::PropertyItemList rows;
    block->ListProperties(rows);
  });
}

// The interfaces a channel hands out are blocks of the library.
template <typename Interface>
void RowsOf(const Interface* item) {
  Rows(dynamic_cast<const MdfBlock*>(item));
}

// A cap on the rows built per input: a tree of many blocks only costs time.
constexpr size_t kMaxTreeBlocks = 512;

// Version 4 lists what each block owns; the version-3 blocks are reached
// through the interfaces.
void TreeRows(const mdf::MdfReader& reader) {
  const mdf::IHeader* header = reader.HeaderOf();
  const auto* root = dynamic_cast<const MdfBlock*>(header);
  if (root == nullptr) return;
  mdf::detail::BlockIndex index;
  mdf::detail::IndexOwnedBlocks(*root, index);
  std::vector<const MdfBlock*> blocks{root};
  for (const auto& [position, block] : index) blocks.push_back(block);
  for (const mdf::IDataGroup* data_group : header->DataGroups()) {
    blocks.push_back(dynamic_cast<const MdfBlock*>(data_group));
    if (data_group == nullptr) continue;
    for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
      blocks.push_back(dynamic_cast<const MdfBlock*>(group));
      if (group == nullptr) continue;
      for (const mdf::IChannel* channel : group->Channels()) {
        blocks.push_back(dynamic_cast<const MdfBlock*>(channel));
        if (channel != nullptr) blocks.push_back(dynamic_cast<const MdfBlock*>(channel->ChannelConversion()));
      }
    }
  }
  if (blocks.size() > kMaxTreeBlocks) blocks.resize(kMaxTreeBlocks);
  for (const MdfBlock* block : blocks) Rows(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  fuzzutil::WalkChannelGroups(file.buffer(), [&](mdf::detail::Cg4Block& cg) {
    Rows(&cg);
    for (const auto& channel : cg.Cn4List()) {
      fuzzutil::WalkChannel(*channel, [&](mdf::detail::Cn4Block& cn) {
        Rows(&cn);
        RowsOf(cn.SourceInformation());
        RowsOf(cn.ChannelArray());
        if (const mdf::IChannelConversion* cc = cn.ChannelConversion()) {
          RowsOf(cc);
          RowsOf(cc->Inverse());
        }
      });
    }
  });
  fuzzutil::Guarded([&] {
    mdf::MdfReader reader(file.shared());
    if (reader.ReadEverythingButData()) TreeRows(reader);
  });
  return 0;
}
