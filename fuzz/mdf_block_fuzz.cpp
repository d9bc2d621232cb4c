// The ID block and the block header over an input taken as an MDF file: the
// ID block at 0, a block header (version 4 or 3 as the ID block says) at 64,
// then a header at every link that block holds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_input.h"
#include "fuzz_input.h"
#include "header_block.h"
#include "idblock.h"
#include "mdfblock.h"

namespace {

using mdf::detail::IdBlock;

constexpr size_t kMaxFollowedLinks = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  IdBlock id;
  bool have_id = false;
  fuzzutil::Guarded([&] {
    id.Read(buffer);
    have_id = true;
    mdf::PropertyItemList properties;
    id.ListProperties(properties);
    uint16_t standard = 0, custom = 0;
    (void)id.IsFinalized(standard, custom);
    (void)id.FileId();
    (void)id.Version();
    (void)id.ProgramId();
  });
  if (!have_id) return 0;
  const bool mdf4 = id.VersionNumber() >= 400;

  fuzzutil::HeaderBlock first(mdf4);
  bool have_first = false;
  fuzzutil::Guarded([&] {
    first.Init(id);
    mdf::detail::SetStreamPosition(buffer, 64);
    first.Read(buffer);
    have_first = true;
    mdf::PropertyItemList properties;
    first.ListProperties(properties);
    first.SeekPastLinks(buffer);
  });
  if (!have_first) return 0;
  const size_t count = std::min(first.Links().size(), kMaxFollowedLinks);
  for (size_t i = 0; i < count; ++i) {
    const int64_t link = first.Links()[i];
    if (link <= 0) continue;
    fuzzutil::Guarded([&] {
      fuzzutil::HeaderBlock next(mdf4);
      next.Init(first);
      mdf::detail::SetStreamPosition(buffer, link);
      next.Read(buffer);
    });
  }
  return 0;
}
