// The reader operations only library users call, over an input taken as an
// MDF file after the whole tree is read: attachments exported into a stream
// and into a file (with their checksum test), every sample reduction's data
// with its values, the variable-length values of each VLSD channel (all of
// them and at chosen offsets), and a partial read of samples 1 to 3 of each
// data group into observers of all its channels.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "file_input.h"
#include "fuzz_input.h"
#include "mdf/iattachment.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isamplereduction.h"
#include "mdf/mdffile.h"
#include "mdf/mdfreader.h"
#include "mdf3/cg3block.h"
#include "mdf3/sr3block.h"
#include "mdf4/cg4block.h"

namespace {

// Every list this target walks (attachments, data groups, channel groups, channels, reductions) is
// cut to this many items, so one input's cost stays bounded however many items its links name.
constexpr size_t kMaxItems = 8;
constexpr uint64_t kMaxSamples = 16;

// A sink that accepts and drops every byte, so an attachment's export runs its whole path without
// keeping the output; overflow answers not_eof, so a single put never reports failure.
class DiscardBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Takes the vector by value and keeps its first kMaxItems entries; 20 channels become the first 8,
// and 3 stay 3.
template <typename T>
std::vector<T*> FirstOf(std::vector<T*> items) {
  if (items.size() > kMaxItems) items.resize(kMaxItems);
  return items;
}

// An external attachment names a file of this machine; only embedded ones
// come from the input.
void Attachments(mdf::MdfReader& reader, const mdf::IHeader& header) {
  for (const mdf::IAttachment* attachment : FirstOf(header.Attachments())) {
    if (attachment == nullptr || !attachment->IsEmbedded()) continue;
    (void)attachment->Md5();
    DiscardBuf discard;
    (void)reader.ExportAttachmentData(*attachment, discard);
    (void)reader.ExportAttachmentData(*attachment, fuzzutil::ScratchFile());
  }
}

// Values are asked only after ReadSrData succeeds. The loop bound includes the capped count
// itself, so with 3 samples the indexes 0 to 3 are asked, one past the last.
void Reduction(mdf::MdfReader& reader, mdf::ISampleReduction& reduction, const mdf::IChannelGroup& group) {
  if (!reader.ReadSrData(reduction)) return;
  const uint64_t samples = std::min(reduction.NofSamples(), kMaxSamples);
  for (const mdf::IChannel* channel : FirstOf(group.Channels())) {
    if (channel == nullptr) continue;
    for (uint64_t sample = 0; sample <= samples; ++sample) {
      mdf::ReductionValue<uint64_t> unsigned_value;
      mdf::ReductionValue<int64_t> signed_value;
      mdf::ReductionValue<double> float_value;
      mdf::ReductionValue<std::string> text;
      reduction.GetReductionValue(*channel, sample, 0, unsigned_value);
      reduction.GetReductionValue(*channel, sample, 1, signed_value);
      reduction.GetReductionValue(*channel, sample, 0, float_value);
      reduction.GetReductionText(*channel, sample, 0, text);
      // The same text value receives the plain and the scaled reduction text in turn.
      reduction.GetScaledReductionText(*channel, sample, 0, text);
    }
  }
  // Reached only after a successful ReadSrData, once every capped channel and sample has been
  // queried.
  reduction.ClearData();
}

// Sample reductions are not reached through IChannelGroup, so the group is cast to the version-4
// or version-3 block; a group of any other type gives an empty list.
std::vector<mdf::ISampleReduction*> ReductionsOf(mdf::IChannelGroup& group) {
  std::vector<mdf::ISampleReduction*> reductions;
  if (auto* cg4 = dynamic_cast<mdf::detail::Cg4Block*>(&group)) {
    for (const auto& sr : cg4->Sr4List()) reductions.push_back(sr.get());
  } else if (auto* cg3 = dynamic_cast<mdf::detail::Cg3Block*>(&group)) {
    for (const auto& sr : cg3->SampleReductions()) reductions.push_back(sr.get());
  }
  return FirstOf(reductions);
}

// Both reads share one counter and discard their result; the second asks for offsets up to 2^40,
// far beyond any input of this size.
void Vlsd(mdf::MdfReader& reader, mdf::IDataGroup& data_group, mdf::IChannel& channel) {
  size_t values = 0;
  const auto count = [&values](uint64_t, const std::vector<uint8_t>&) { ++values; };
  (void)reader.ReadVlsdData(data_group, channel, {}, count);
  (void)reader.ReadVlsdData(data_group, channel, {0, 4, 8, uint64_t{1} << 40}, count);
}

// Observers are made before the read so that it fills them; if the read of samples 1 to 3 fails,
// nothing is read back. Null observers are skipped.
void Partial(mdf::MdfReader& reader, mdf::IDataGroup& data_group) {
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(data_group, observers);
  if (!reader.ReadPartialData(data_group, 1, 3)) return;
  for (const auto& observer : observers) {
    if (observer == nullptr) continue;
    const uint64_t samples = std::min(observer->NofSamples(), kMaxSamples);
    for (uint64_t sample = 0; sample < samples; ++sample) {
      double number = 0.0;
      std::string text;
      (void)observer->GetSampleValue(sample, number);
      (void)observer->GetScaledValue(sample, text);
    }
  }
}

}  // namespace

// The reader is built inside the guarded step, so it is destroyed before the FileBuffer whose
// shared buffer it holds, as that buffer requires.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FileBuffer file(data, size);
  fuzzutil::Guarded([&] {
    mdf::MdfReader reader(file.shared());
    // Nothing further is tried when the tree cannot be read or yields no file.
    if (!reader.ReadEverythingButData() || reader.GetFile() == nullptr) return;
    // HeaderOf may give null, and then attachments are skipped.
    if (const mdf::IHeader* header = reader.HeaderOf()) Attachments(reader, *header);
    std::vector<mdf::IDataGroup*> groups;
    reader.GetFile()->DataGroups(groups);
    for (mdf::IDataGroup* data_group : FirstOf(groups)) {
      if (data_group == nullptr) continue;
      for (mdf::IChannelGroup* group : FirstOf(data_group->ChannelGroups())) {
        if (group == nullptr) continue;
        for (mdf::ISampleReduction* reduction : ReductionsOf(*group)) {
          if (reduction != nullptr) Reduction(reader, *reduction, *group);
        }
        for (mdf::IChannel* channel : FirstOf(group->Channels())) {
          if (channel != nullptr) Vlsd(reader, *data_group, *channel);
        }
      }
      // Runs once per data group, after all of that group's channel groups.
      Partial(reader, *data_group);
    }
  });
  // Always 0: refusals are caught by Guarded, and faults end the process by abort.
  return 0;
}
