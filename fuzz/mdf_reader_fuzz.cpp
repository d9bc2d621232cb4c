// The whole-file reader as the converter drives it, over an input taken as
// a file behind the converter's stream adapter: everything but the data,
// then every data group's samples into observers of all its channels, and
// the first samples of each observer read back raw and scaled, and as the
// display text (every value of an array's sample joined).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_input.h"
#include "fuzz_input.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"

namespace {

constexpr size_t kMaxGroups = 8;
constexpr uint64_t kMaxSamples = 64;

void ReadBack(const mdf::IChannelObserver& observer) {
  const uint64_t samples = std::min(observer.NofSamples(), kMaxSamples);
  for (uint64_t sample = 0; sample < samples; ++sample) {
    double number = 0.0;
    std::string text;
    std::vector<uint8_t> bytes;
    (void)observer.GetSampleValue(sample, number);
    (void)observer.GetSampleValue(sample, bytes);
    (void)observer.GetScaledValue(sample, number);
    (void)observer.GetScaledValue(sample, text);
    (void)observer.GetScaledText(sample);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  fuzzutil::Guarded([&] {
    mdf::MdfReader reader(file.shared());
    if (!reader.ReadEverythingButData() || reader.GetFile() == nullptr) return;
    std::vector<mdf::IDataGroup*> groups;
    reader.GetFile()->DataGroups(groups);
    if (groups.size() > kMaxGroups) groups.resize(kMaxGroups);
    for (mdf::IDataGroup* group : groups) {
      if (group == nullptr) continue;
      std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
      mdf::MakeDataGroupObservers(*group, observers);
      if (!reader.ReadData(*group)) continue;
      // Channels of a data type without an observer leave a null entry.
      for (const auto& observer : observers) {
        if (observer != nullptr) ReadBack(*observer);
      }
    }
  });
  return 0;
}
