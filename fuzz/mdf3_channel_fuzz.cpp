// Version-3 channels with their subtree (conversion, extension, dependency,
// texts) over an input taken as an MDF 3 file in either byte order, found
// through the header at 64 (link 0: first data group), each data group
// (link 0 next, link 1 first channel group) and each channel group (link 0
// next, link 1 first channel); channels chain through link 0. Every channel
// decodes values from a record made of the last bytes of the input.
#include <cstdint>
#include <vector>

#include "channel_values.h"
#include "conversion_values.h"
#include "file_input.h"
#include "fuzz_input.h"
#include "idblock.h"
#include "mdf3/cc3block.h"
#include "mdf3/cn3block.h"
#include "mdfblock.h"

namespace {

using mdf::detail::Cn3Block;
using mdf::detail::IdBlock;
using mdf::detail::MdfBlock;

constexpr int kMaxBlocks = 16;
constexpr size_t kRecordSize = 64;

// A version-3 block of any id: its header and the links a reader walks.
class AnyBlock : public MdfBlock {
 public:
  uint64_t Read(std::streambuf& buffer) override { return ReadHeader3(buffer) + ReadLinks3(buffer, 2); }
};

bool ReadAt(MdfBlock& block, MdfBlock& parent, std::streambuf& buffer, int64_t at) {
  bool read = false;
  fuzzutil::Guarded([&] {
    block.Init(parent);
    mdf::detail::SetStreamPosition(buffer, at);
    block.Read(buffer);
    read = true;
  });
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  std::streambuf& buffer = file.buffer();
  IdBlock id;
  bool have_id = false;
  fuzzutil::Guarded([&] {
    id.Read(buffer);
    have_id = id.VersionNumber() < 400;
  });
  if (!have_id) return 0;
  AnyBlock header;
  if (!ReadAt(header, id, buffer, 64)) return 0;
  const mdf::IChannel::Record record = fuzzutil::TailRecord(data, size, kRecordSize);

  // Chains are followed a bounded number of steps: the chain guards of the
  // group readers are not under test here.
  int budget = kMaxBlocks;
  for (int64_t dg_link = header.Link(0); dg_link > 0 && budget-- > 0;) {
    AnyBlock dg;
    if (!ReadAt(dg, header, buffer, dg_link)) break;
    for (int64_t cg_link = dg.Link(1); cg_link > 0 && budget-- > 0;) {
      AnyBlock cg;
      if (!ReadAt(cg, dg, buffer, cg_link)) break;
      for (int64_t cn_link = cg.Link(1); cn_link > 0 && budget-- > 0;) {
        Cn3Block channel;
        if (!ReadAt(channel, cg, buffer, cn_link)) break;
        fuzzutil::Guarded([&] {
          mdf::PropertyItemList properties;
          channel.ListProperties(properties);
          (void)channel.Name();
          (void)channel.DisplayName();
          (void)channel.Description();
          (void)channel.Unit();
          (void)channel.Comment();
        });
        fuzzutil::Guarded([&] { fuzzutil::DecodeValues(channel, record); });
        if (const mdf::IChannelConversion* cc = channel.ChannelConversion()) {
          fuzzutil::Guarded([&] {
            for (const double value : {0.0, 1.0, -1.0, 1e300}) {
              double number = 0.0;
              std::string text;
              (void)cc->ConvertLinear(value, number);
              (void)cc->ConvertValueToValueInterpolated(value, number);
              (void)cc->ConvertValueToText(value, text);
              (void)cc->ConvertValueRangeToText(value, text);
              (void)cc->ConvertPolynomial(value, number);
            }
          });
          fuzzutil::Guarded([&] { fuzzutil::ConvertAllTypes(*cc); });
        }
        cn_link = channel.Link(0);
      }
      cg_link = cg.Link(0);
    }
    dg_link = dg.Link(0);
  }
  return 0;
}
