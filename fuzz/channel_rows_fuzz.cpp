// The display rows (ListProperties) of channel groups and channels with
// their subtree (source, conversion and its inverse, array, composition)
// over an input taken as an MDF file, found the way the channel target
// finds them. Only viewers ask for these rows, so they run apart from the
// channel target.
#include <cstdint>

#include "channel_walk.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isourceinformation.h"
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
  return 0;
}
