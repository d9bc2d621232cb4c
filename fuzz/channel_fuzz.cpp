// Channel groups and channels with their subtree (source, conversion, unit,
// composition, array, signal data) over an input taken as an MDF file, found
// the way a reader finds them: the block at 64 (the header) links the first
// data group, each data group (link 0 next, link 1 first channel group) its
// channel groups. Every channel then decodes values from a record made of
// the last bytes of the input, for the first values and one far outside.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "channel_values.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "idblock.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isourceinformation.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdfblock.h"

namespace {

using mdf::detail::Cg4Block;
using mdf::detail::Cn4Block;
using mdf::detail::IdBlock;
using mdf::detail::MdfBlock;

constexpr int kMaxGroups = 8;
constexpr int kMaxDepth = 4;
constexpr size_t kMaxRecord = 4096;

class AnyBlock : public MdfBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader4(buffer); }
};

void Visit(Cn4Block& channel, std::streambuf& buffer, const mdf::IChannel::Record& record, int depth) {
  fuzzutil::Guarded([&] {
    mdf::PropertyItemList properties;
    channel.ListProperties(properties);
    (void)channel.Name();
    (void)channel.Unit();
    (void)channel.Description();
    (void)channel.DataByteCount();
    (void)channel.Range();
    (void)channel.Limit();
    (void)channel.DefaultX();
    if (const auto* source = channel.SourceInformation()) (void)source->Name();
    if (const auto* array = channel.ChannelArray()) {
      for (uint16_t d = 0; d < array->Dimensions() && d < 8; ++d) (void)array->DimensionSize(d);
      (void)array->NofAxisValues();
    }
  });
  fuzzutil::Guarded([&] { channel.ReadSignalData(buffer); });
  fuzzutil::Guarded([&] { fuzzutil::DecodeValues(channel, record); });
  if (depth >= kMaxDepth) return;
  for (const auto& child : channel.Compositions()) {
    if (auto* nested = dynamic_cast<Cn4Block*>(child.get())) Visit(*nested, buffer, record, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  IdBlock id;
  bool have_id = false;
  fuzzutil::Guarded([&] {
    id.Read(buffer);
    have_id = id.VersionNumber() >= 400;
  });
  if (!have_id) return 0;

  AnyBlock header;
  bool have_header = false;
  fuzzutil::Guarded([&] {
    header.Init(id);
    mdf::detail::SetStreamPosition(buffer, 64);
    header.Read(buffer);
    have_header = true;
  });
  if (!have_header) return 0;

  // Chains are followed a bounded number of steps: this target does not
  // test the chain guards of the data group and channel group readers.
  int groups = 0;
  int64_t dg_link = header.Link(0);
  for (int dg_count = 0; dg_link > 0 && dg_count < kMaxGroups; ++dg_count) {
    AnyBlock dg;
    bool have_dg = false;
    fuzzutil::Guarded([&] {
      dg.Init(header);
      mdf::detail::SetStreamPosition(buffer, dg_link);
      dg.Read(buffer);
      have_dg = true;
    });
    if (!have_dg) break;
    int64_t cg_link = dg.Link(1);
    while (cg_link > 0 && groups++ < kMaxGroups) {
      Cg4Block cg;
      bool have_cg = false;
      fuzzutil::Guarded([&] {
        cg.Init(dg);
        mdf::detail::SetStreamPosition(buffer, cg_link);
        cg.Read(buffer);
        have_cg = true;
        cg.ReadCnList(buffer);
      });
      if (!have_cg) break;
      const size_t record_size =
          std::min<uint64_t>(uint64_t{cg.NofDataBytes()} + cg.NofInvalidBytes(), kMaxRecord);
      const mdf::IChannel::Record record = fuzzutil::TailRecord(data, size, record_size);
      for (const auto& channel : cg.Cn4List()) Visit(*channel, buffer, record, 0);
      cg_link = cg.Link(0);
    }
    dg_link = dg.Link(0);
  }
  return 0;
}
