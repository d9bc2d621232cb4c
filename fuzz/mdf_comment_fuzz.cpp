// TX and MD blocks through the comment layer over an input taken as an MDF
// file: the ID block at 0 sets version and byte order, the block at 64 is the
// commented block, and each of its first links is taken in turn as its
// comment (##TX or ##MD with XML) and as a plain ##TX text (version 3: a TX
// block). The XML of each comment then goes through the metadata queries.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_input.h"
#include "fuzz_input.h"
#include "header_block.h"
#include "idblock.h"
#include "mdf/imetadata.h"
#include "mdf4/md4block.h"
#include "mdfblock.h"

namespace {

using mdf::detail::IdBlock;

constexpr size_t kMaxLinks = 8;

void Query(const mdf::IMetaData& metadata) {
  (void)metadata.XmlBody();
  (void)metadata.ElementText("TX");
  (void)metadata.ElementNumber("session");
  (void)metadata.PropertyTagOf("serial number");
  (void)metadata.PropertyTags();
  (void)metadata.ElementTags();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  IdBlock id;
  bool have_id = false;
  fuzzutil::Guarded([&] {
    id.Read(buffer);
    have_id = true;
  });
  if (!have_id) return 0;
  const bool mdf4 = id.VersionNumber() >= 400;

  const auto read_block = [&](fuzzutil::HeaderBlock& block) {
    bool read = false;
    fuzzutil::Guarded([&] {
      block.Init(id);
      mdf::detail::SetStreamPosition(buffer, 64);
      block.Read(buffer);
      read = true;
    });
    return read;
  };
  fuzzutil::HeaderBlock first(mdf4);
  if (!read_block(first)) return 0;
  const size_t links = std::min(first.Links().size(), kMaxLinks);
  for (size_t index = 0; index < links; ++index) {
    if (!mdf4) {
      fuzzutil::Guarded([&] { (void)first.LoadTx3(buffer, index); });
      continue;
    }
    fuzzutil::Guarded([&] { (void)first.LoadTx4(buffer, index); });
    fuzzutil::HeaderBlock block(mdf4);
    if (!read_block(block)) continue;
    fuzzutil::Guarded([&] {
      block.LoadMdComment(buffer, index);
      (void)block.Comment();
      (void)block.CommentText();
      if (const mdf::IMetaData* metadata = block.MetaData()) Query(*metadata);
      if (const auto* comment = block.MdComment()) {
        (void)comment->DisplayText();
        mdf::PropertyItemList properties;
        comment->ListProperties(properties);
      }
    });
    // A plain text comment turned into XML keeps its text.
    fuzzutil::Guarded([&] {
      if (mdf::IMetaData* metadata = block.CreateMetaData()) Query(*metadata);
    });
  }
  return 0;
}
