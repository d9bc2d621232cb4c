// The observer factories: the value type chosen for each data type and value
// size, which groups get observers, and which channel a name finds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channelobserver.h"
#include "common/mdf_builder.h"
#include "group_builder.h"
#include "mdf/mdfreader.h"

namespace {

using mdf::detail::ChannelObserver;
using testutil::CgFields;
using testutil::CnFields;
using testutil::MdfFile;
using testutil::MemoryStreamBuf;

// True when the observer's dynamic type is ChannelObserver<T>. Each instantiation serves as the
// type check in a FactoryCase row.
template <typename T>
bool Holds(const mdf::IChannelObserver* observer) {
  return dynamic_cast<const ChannelObserver<T>*>(observer) != nullptr;
}

// One table row: the data type code and bit count given to the single channel, and the check the
// resulting observer must pass. The name becomes the test's name suffix.
struct FactoryCase {
  const char* name;
  uint8_t data_type;
  uint32_t bit_count;
  bool (*holds)(const mdf::IChannelObserver*);  // null: no observer
};

class ObserverFactoryTest : public ::testing::TestWithParam<FactoryCase> {};

// Builds one data group with a single group whose only channel takes the row's data type and size.
// The 16 zero bytes of the DT block give the reader data for that group.
TEST_P(ObserverFactoryTest, ValueTypeFollowsDataTypeAndSize) {
  const FactoryCase& param = GetParam();
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, param.data_type, 0, 0, param.bit_count, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 1, 0, 16, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, std::vector<uint8_t>(16, 0));
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  const auto& group = *dg->Cg4List()[0];
  // The per-channel factory returns null when no value type exists for the data type, so a null
  // check comes before the type check.
  const auto observer = mdf::MakeChannelObserver(*dg, group, *group.Cn4List()[0]);
  if (param.holds == nullptr) {
    EXPECT_EQ(observer, nullptr);
  } else {
    ASSERT_NE(observer, nullptr);
    EXPECT_TRUE(param.holds(observer.get()));
  }
}

// Sizes that are not a native width round up, but not all the same way: unsigned 24 bits gives
// uint64_t while signed 24 bits gives int32_t. 5-bit fields use the 8-bit types, and a 16-bit
// float uses float. Types 13 and 14 use uint64_t, and types 15 and 200 get no observer. The lambda
// names each instance after the row; gtest needs these names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, ObserverFactoryTest,
    ::testing::Values(FactoryCase{"Unsigned1", 0, 8, &Holds<uint8_t>}, FactoryCase{"Unsigned2", 1, 16, &Holds<uint16_t>},
                      FactoryCase{"Unsigned3", 0, 24, &Holds<uint64_t>}, FactoryCase{"Unsigned4", 0, 32, &Holds<uint32_t>},
                      FactoryCase{"Unsigned8", 1, 64, &Holds<uint64_t>}, FactoryCase{"UnsignedBits", 0, 5, &Holds<uint8_t>},
                      FactoryCase{"SignedBits", 2, 5, &Holds<int8_t>}, FactoryCase{"Signed1", 2, 8, &Holds<int8_t>},
                      FactoryCase{"Signed2", 3, 16, &Holds<int16_t>}, FactoryCase{"Signed3", 2, 24, &Holds<int32_t>},
                      FactoryCase{"Signed4", 2, 32, &Holds<int32_t>}, FactoryCase{"Signed5", 2, 40, &Holds<int64_t>},
                      FactoryCase{"Float2", 4, 16, &Holds<float>}, FactoryCase{"Float4", 5, 32, &Holds<float>},
                      FactoryCase{"Float8", 4, 64, &Holds<double>}, FactoryCase{"Ascii", 6, 64, &Holds<std::string>},
                      FactoryCase{"Utf16Be", 9, 64, &Holds<std::string>},
                      FactoryCase{"Bytes", 10, 64, &Holds<std::vector<uint8_t>>},
                      FactoryCase{"MimeStream", 12, 64, &Holds<std::vector<uint8_t>>},
                      FactoryCase{"CanOpenDate", 13, 56, &Holds<uint64_t>},
                      FactoryCase{"CanOpenTime", 14, 48, &Holds<uint64_t>}, FactoryCase{"Type15", 15, 8, nullptr},
                      FactoryCase{"Type200", 200, 8, nullptr}),
    [](const ::testing::TestParamInfo<FactoryCase>& info) { return std::string(info.param.name); });

// Two groups with samples and one without: the empty group gets no
// observers, a channel without an observer type a null entry.
TEST(ObserverFactory, DataGroupObserversSkipGroupsWithoutSamples) {
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{0, 0, 0, 0, 8, 0, 0});
  const int64_t odd = testutil::AddChannel(file, "Odd", CnFields{0, 15, 1, 0, 8, 0, 0});
  const int64_t b = testutil::AddChannel(file, "B", CnFields{0, 0, 0, 0, 8, 0, 0});
  const int64_t c = testutil::AddChannel(file, "C", CnFields{0, 0, 0, 0, 8, 0, 0});
  // The second CgFields value is the sample count, so g2 with 0 has no samples. The first value is
  // the record id that picks the group's records out of the DT bytes.
  const int64_t g1 = testutil::AddGroup(file, "", CgFields{1, 1, 0, 2, 0}, {a, odd});
  const int64_t g2 = testutil::AddGroup(file, "", CgFields{2, 0, 0, 1, 0}, {b});
  const int64_t g3 = testutil::AddGroup(file, "", CgFields{3, 1, 0, 1, 0}, {c});
  const int64_t dt = file.Add4("##DT", {}, {1, 7, 8, 3, 9});
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {g1, g2, g3}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*dg, observers);
  // Each channel of each group with samples gets one slot, in order. "Odd" has data type 15, which
  // has no observer, so its slot holds null instead of being dropped. All of g2 is skipped.
  ASSERT_EQ(observers.size(), 3u);
  ASSERT_NE(observers[0], nullptr);
  EXPECT_EQ(observers[0]->Name(), "A");
  EXPECT_EQ(observers[1], nullptr);
  ASSERT_NE(observers[2], nullptr);
  EXPECT_EQ(observers[2]->Name(), "C");

  // The group without samples still gets observers when asked for itself.
  std::vector<std::unique_ptr<mdf::IChannelObserver>> own;
  // The per-group factory does not check the sample count, so B still gets its observer.
  mdf::MakeChannelGroupObservers(*dg, *dg->Cg4List()[1], own);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]->Name(), "B");
}

// A name found in several groups: the group with the most samples wins, the
// last of equal ones; the name is compared without regard to case.
TEST(ObserverFactory, ByNameTakesTheGroupWithMostSamplesLastOnTies) {
  struct Case {
    const char* what;
    std::vector<uint64_t> samples;  // per group, each with a channel "Speed"
    size_t expected;                // group index
  };
  // The last row shows that a tie at zero samples also goes to the last group.
  const Case cases[] = {{"ties take the last", {2, 5, 5}, 2},
                        {"most samples first", {5, 2, 3}, 0},
                        {"most samples in the middle", {1, 4, 2}, 1},
                        {"all without samples", {0, 0}, 1}};
  for (const Case& c : cases) {
    MdfFile file;
    std::vector<int64_t> groups;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      // The stored names alternate between "SPEED" and "speed", and the lookup uses "Speed". Only
      // a case-insensitive match finds them.
      const int64_t cn = testutil::AddChannel(file, i % 2 == 0 ? "SPEED" : "speed", CnFields{0, 0, 0, 0, 8, 0, 0});
      groups.push_back(testutil::AddGroup(file, "", CgFields{i + 1, c.samples[i], 0, 1, 0}, {cn}));
    }
    const int64_t dt = file.Add4("##DT", {}, std::vector<uint8_t>(64, 1));
    const int64_t dg_pos = testutil::AddDataGroup(file, 1, groups, dt);
    MemoryStreamBuf buffer(file.bytes());
    auto dg = testutil::ReadDataGroup(buffer, dg_pos);
    const auto observer = mdf::MakeChannelObserver(*dg, "Speed");
    ASSERT_NE(observer, nullptr) << c.what;
    // Identity is checked by comparing addresses with the expected group's first channel, not by
    // name.
    EXPECT_EQ(&observer->Channel(), dg->Cg4List()[c.expected]->Cn4List()[0].get()) << c.what;
  }
}

}  // namespace
