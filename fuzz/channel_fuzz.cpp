// Channel groups and channels with their subtree (source, conversion, unit,
// composition, array, signal data) over an input taken as an MDF file, found
// the way a reader finds them. Every channel then decodes values from a
// record made of the last bytes of the input, for the first values and one
// far outside. The display rows of these blocks have a target of their own
// (channel_rows): the converter never asks for them.
#include <algorithm>
#include <cstdint>

#include "channel_values.h"
#include "channel_walk.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/isourceinformation.h"

namespace {

using mdf::detail::Cn4Block;

constexpr size_t kMaxRecord = 4096;

void Visit(Cn4Block& channel, std::streambuf& buffer, const mdf::IChannel::Record& record) {
  fuzzutil::Guarded([&] {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  fuzzutil::WalkChannelGroups(buffer, [&](mdf::detail::Cg4Block& cg) {
    const size_t record_size = std::min<uint64_t>(uint64_t{cg.NofDataBytes()} + cg.NofInvalidBytes(), kMaxRecord);
    const mdf::IChannel::Record record = fuzzutil::TailRecord(data, size, record_size);
    for (const auto& channel : cg.Cn4List()) {
      fuzzutil::WalkChannel(*channel, [&](Cn4Block& cn) { Visit(cn, buffer, record); });
    }
  });
  return 0;
}
