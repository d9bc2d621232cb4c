// The display rows (ListProperties) of channel groups and channels with
// their subtree (source, conversion and its inverse, array, composition)
// over an input taken as an MDF file, found the way the channel target
// finds them; then, after the whole reader has read the file's tree and
// resolved its links, the rows of every block it holds: header, file
// history, channel hierarchy, event (with its scopes), attachment, and the
// version-3 header, groups, channels and conversions. Only viewers ask for
// these rows, so they run apart from the channel target.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "channel_walk.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/idatagroup.h"
#include "mdf/ievent.h"
#include "mdf/ifilehistory.h"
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

// The blocks the interfaces hand out, and what each of them owns (in
// version 4: compositions, conversions, sources, reductions, comments).
void TreeRows(const mdf::MdfReader& reader) {
  const mdf::IHeader* header = reader.HeaderOf();
  if (header == nullptr) return;
  std::vector<const mdf::IBlock*> found{header};
  for (const mdf::IFileHistory* history : header->FileHistories()) found.push_back(history);
  for (const mdf::IAttachment* attachment : header->Attachments()) found.push_back(attachment);
  for (const mdf::IEvent* event : header->Events()) found.push_back(event);
  std::vector<mdf::IChannelHierarchy*> hierarchies = header->ChannelHierarchies();
  for (size_t i = 0; i < hierarchies.size() && i < kMaxTreeBlocks; ++i) {
    found.push_back(hierarchies[i]);
    if (hierarchies[i] == nullptr) continue;
    for (mdf::IChannelHierarchy* child : hierarchies[i]->ChannelHierarchies()) hierarchies.push_back(child);
  }
  for (const mdf::IDataGroup* data_group : header->DataGroups()) {
    found.push_back(data_group);
    if (data_group == nullptr) continue;
    for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) {
      found.push_back(group);
      if (group == nullptr) continue;
      for (const mdf::IChannel* channel : group->Channels()) {
        found.push_back(channel);
        if (channel != nullptr) found.push_back(channel->ChannelConversion());
      }
    }
  }
  mdf::detail::BlockIndex index;
  std::vector<const MdfBlock*> blocks;
  for (const mdf::IBlock* item : found) {
    const auto* block = dynamic_cast<const MdfBlock*>(item);
    if (block == nullptr) continue;
    blocks.push_back(block);
    mdf::detail::IndexOwnedBlocks(*block, index);
  }
  for (const auto& [position, block] : index) blocks.push_back(block);
  std::unordered_set<const MdfBlock*> listed;
  for (const MdfBlock* block : blocks) {
    if (listed.size() >= kMaxTreeBlocks) break;
    if (listed.insert(block).second) Rows(block);
  }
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
