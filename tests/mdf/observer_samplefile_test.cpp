// The observers on independently written sample files: every data group of
// each file is read through the record reader, and the first values of every
// channel must be those the file's manifest lists.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "common/mdf_builder.h"
#include "common/mdf_manifest.h"
#include "common/test_files.h"
#include "group_builder.h"
#include "mdfblock.h"

namespace {

using mdf::ChannelDataType;
using mdf::detail::ChannelObserver;

// One row of a manifest channel table: the channel name and its first values as text, in sample
// order.
struct ManifestChannel {
  std::string name;
  std::vector<std::string> values;
};

struct ManifestGroup {
  std::string name;
  uint64_t records = 0;
  std::vector<ManifestChannel> channels;
};

// Strips only spaces, so tabs stay. Text of all spaces gives "". Example: "  12 " becomes "12".
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The "### Group" sections and their channel tables.
std::vector<ManifestGroup> ManifestGroups(const std::string& manifest) {
  std::vector<ManifestGroup> groups;
  std::istringstream lines(testutil::ReadFileText(testutil::DataFile("mdf/" + manifest)));
  std::string line;
  while (std::getline(lines, line)) {
    // A heading gives the name between its first pair of single quotes and the record count after
    // "', ". stoull stops at the first non-digit, so "'Eng', 100 records" yields 100.
    if (line.rfind("### Group ", 0) == 0) {
      ManifestGroup group;
      const size_t quote = line.find('\'');
      group.name = line.substr(quote + 1, line.find('\'', quote + 1) - quote - 1);
      group.records = std::stoull(line.substr(line.find("', ") + 3));
      groups.push_back(group);
      continue;
    }
    // Skips lines before the first group, lines that are not table rows (separator rows start with
    // "|-") and the header row.
    if (groups.empty() || line.rfind("| ", 0) != 0 || line.rfind("| channel ", 0) == 0) continue;
    std::vector<std::string> cells;
    // The leading '|' is dropped so that splitting on '|' gives the cells in order. The eighth
    // cell holds the values.
    std::istringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|')) cells.push_back(Trimmed(cell));
    // Rows with fewer than 8 cells, and value cells starting with "(", give no channel.
    if (cells.size() < 8 || cells[7].rfind("(", 0) == 0) continue;
    ManifestChannel channel{cells[0], {}};
    std::istringstream values(cells[7]);
    std::string value;
    // Values are comma-separated. Empty entries and the "..." ellipsis are dropped, so only listed
    // values are compared.
    while (std::getline(values, value, ',')) {
      value = Trimmed(value);
      if (!value.empty() && value != "...") channel.values.push_back(value);
    }
    groups.back().channels.push_back(channel);
  }
  return groups;
}

// Picks the widest observer type in each family, unlike the library factory. 0, 1, 13 and 14 give
// uint64_t, 2–3 int64_t, 4–5 double, 6–9 string, and every other code gives raw bytes.
std::unique_ptr<mdf::IChannelObserver> MakeObserver(mdf::IDataGroup& dg, const mdf::IChannelGroup& group,
                                                    const mdf::IChannel& channel) {
  const auto type = static_cast<uint8_t>(channel.DataType());
  if (type <= 1 || type == 13 || type == 14) return std::make_unique<ChannelObserver<uint64_t>>(dg, group, channel);
  if (type <= 3) return std::make_unique<ChannelObserver<int64_t>>(dg, group, channel);
  if (type <= 5) return std::make_unique<ChannelObserver<double>>(dg, group, channel);
  if (type <= 9) return std::make_unique<ChannelObserver<std::string>>(dg, group, channel);
  return std::make_unique<ChannelObserver<std::vector<uint8_t>>>(dg, group, channel);
}

// Two uppercase hex digits per byte, high nibble first. {0x0A, 0xFF} gives "0AFF", and an empty
// vector gives "".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (const uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text;
}

class SampleFileTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SampleFileTest, ObserversDeliverTheManifestValues) {
  const std::string name = GetParam();
  const auto manifest = ManifestGroups(name + ".md");
  ASSERT_FALSE(manifest.empty());
  testutil::MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/" + name + ".mf4")));

  // The data-group chain starts at link 0 of the header block at 64.
  std::vector<std::unique_ptr<mdf::detail::Dg4Block>> data_groups;
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  std::vector<std::pair<const mdf::detail::Cg4Block*, mdf::IChannelObserver*>> wanted;
  int64_t next = 0;
  // Block links start 24 bytes into a block, so 64 + 24 is the header's first link, which holds
  // the first data group's position.
  mdf::detail::SetStreamPosition(buffer, 64 + 24);
  ASSERT_EQ(buffer.sgetn(reinterpret_cast<char*>(&next), 8), 8);
  // Each data group's link 0 points to the next one. A value of 0 ends the chain.
  while (next > 0) {
    data_groups.push_back(testutil::ReadDataGroup(buffer, next));
    next = data_groups.back()->Link(0);
  }
  size_t manifest_index = 0;
  for (auto& dg : data_groups) {
    for (const auto& group : dg->Cg4List()) {
      // VLSD groups have no manifest section. Both passes skip them in the same order so
      // manifest_index stays aligned with the manifest.
      if (group->IsVlsd()) continue;
      ASSERT_LT(manifest_index, manifest.size());
      const ManifestGroup& expected = manifest[manifest_index++];
      EXPECT_EQ(group->Name(), expected.name);
      EXPECT_EQ(group->NofSamples(), expected.records);
      for (const ManifestChannel& channel : expected.channels) {
        const mdf::IChannel* found = nullptr;
        // If names repeat, the last matching channel is used.
        for (const mdf::IChannel* candidate : group->Channels()) {
          if (candidate->Name() == channel.name) found = candidate;
        }
        ASSERT_NE(found, nullptr) << channel.name;
        observers.push_back(MakeObserver(*dg, *group, *found));
      }
    }
  }
  // The observers are all made before any data is read, so they are attached when the records pass
  // through.
  for (auto& dg : data_groups) dg->ReadData(buffer);

  // The second pass walks groups and manifest channels in the same order as the first, so
  // observer_index reaches each channel's own observer.
  manifest_index = 0;
  size_t observer_index = 0;
  size_t compared = 0;
  for (auto& dg : data_groups) {
    for (const auto& group : dg->Cg4List()) {
      if (group->IsVlsd()) continue;
      for (const ManifestChannel& channel : manifest[manifest_index++].channels) {
        const mdf::IChannelObserver& observer = *observers[observer_index++];
        const auto type = static_cast<uint8_t>(observer.Channel().DataType());
        for (size_t sample = 0; sample < channel.values.size(); ++sample) {
          const std::string& text = channel.values[sample];
          ++compared;
          SCOPED_TRACE(name + " " + channel.name + " sample " + std::to_string(sample));
          // Types 10–12 are compared as raw bytes in hex. All other types go through scaling to
          // double. The tolerance is relative, so a listed 0 must match exactly.
          if (type >= 10 && type <= 12) {
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(observer.GetSampleValue(sample, bytes));
            EXPECT_EQ(Hex(bytes), text);
          } else {
            double value = 0;
            EXPECT_TRUE(observer.GetScaledValue(sample, value));
            const double want = std::stod(text);
            EXPECT_NEAR(value, want, std::abs(want) * 1e-12);
          }
        }
      }
    }
  }
  // Makes sure real comparisons ran, so a manifest that parses to no values cannot pass.
  EXPECT_GE(compared, 20u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SampleFileTest, ::testing::ValuesIn(testutil::SampleFileNames()));

}  // namespace
