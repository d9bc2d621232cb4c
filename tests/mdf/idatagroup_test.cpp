// The data group's observer machinery on files of many channel groups in
// one data group (an unsorted file): attaching an observer per channel,
// reading the records to them and detaching them again.
#include "mdf/idatagroup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "group_builder.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/mdfreader.h"

namespace {

constexpr uint32_t kRecordBytes = 13;  // time (8 bytes), identifier (4), length (1)

// HD -> one DG of 2-byte record ids -> `groups` CAN-like groups of three
// channels and two records each, the records of all groups in turn in one
// DT block: group g's records carry the identifier g and the lengths 0, 1.
std::vector<uint8_t> GroupsInOneDataGroup(int groups) {
  testutil::MdfFile file;
  const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                               testutil::ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
  testutil::ByteWriter records;
  for (int sample = 0; sample < 2; ++sample) {
    for (int g = 0; g < groups; ++g) {
      records.U16(static_cast<uint16_t>(g + 1)).F64(1e-3 * (sample * groups + g));
      records.U32(static_cast<uint32_t>(g)).U8(static_cast<uint8_t>(sample));
    }
  }
  const int64_t dt = file.Add4("##DT", {}, records.bytes());
  std::vector<int64_t> channel_groups;
  for (int g = 0; g < groups; ++g) {
    testutil::CnFields time{2, 4, 0, 0, 64};
    testutil::CnFields id{0, 0, 8, 0, 32};
    testutil::CnFields length{0, 0, 12, 0, 8};
    const std::vector<int64_t> channels = {testutil::AddChannel(file, "Timestamp", time),
                                           testutil::AddChannel(file, "CAN_DataFrame.ID", id),
                                           testutil::AddChannel(file, "CAN_DataFrame.DLC", length)};
    testutil::CgFields cg;
    cg.record_id = static_cast<uint64_t>(g + 1);
    cg.cycles = 2;
    cg.data_bytes = kRecordBytes;
    channel_groups.push_back(testutil::AddGroup(file, "CAN_DataFrame", cg, channels));
  }
  file.SetLink4(hd, 0, testutil::AddDataGroup(file, 2, channel_groups, dt));
  return file.bytes();
}

// The observer entries and record ids the data group looked at while an
// observer was made for every channel, the records were read to them
// (whole or as a range of samples) and the observers were dropped again.
uint64_t ObserverLookupsOfARead(int groups, bool partial) {
  mdf::MdfReader reader(std::make_shared<testutil::MemoryStreamBuf>(GroupsInOneDataGroup(groups)));
  EXPECT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* data_group = reader.GetDataGroup(0);
  if (data_group == nullptr) {
    ADD_FAILURE() << "no data group";
    return 0;
  }
  {
    std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
    mdf::MakeDataGroupObservers(*data_group, observers);
    EXPECT_EQ(observers.size(), static_cast<size_t>(3 * groups));
    EXPECT_TRUE(partial ? reader.ReadPartialData(*data_group, 0, 1) : reader.ReadData(*data_group));
    // Each group's observers took its own records, and only those (the
    // range's first sample alone, the whole read both).
    const uint64_t sample = partial ? 0 : 1;
    for (const size_t g : {size_t{0}, static_cast<size_t>(groups - 1)}) {
      uint64_t id = 0;
      uint64_t length = 0;
      EXPECT_TRUE(observers[3 * g + 1]->GetSampleUnsigned(sample, id, 0));
      EXPECT_TRUE(observers[3 * g + 2]->GetSampleUnsigned(sample, length, 0));
      EXPECT_EQ(id, g);
      EXPECT_EQ(length, sample);
    }
  }
  EXPECT_TRUE(data_group->SampleObservers().empty()) << "the observers detached";
  return data_group->ObserverLookups();
}

}  // namespace

// An unsorted file may hold thousands of channel groups in one data group,
// and a reader attaches an observer to each of their channels. Finding the
// groups and channels the observers watch, mapping the record ids to them
// and detaching them again looks at each observer and record id a few
// times, not at every observer once per group or channel: four times the
// groups look at about four times as many (sixteen times as many when each
// channel walked the whole observer list).
TEST(DataGroup, ObserversOfManyGroupsAreLookedAtAFewTimesEach) {
  for (const bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "ReadPartialData" : "ReadData");
    const uint64_t few = ObserverLookupsOfARead(500, partial);
    const uint64_t many = ObserverLookupsOfARead(2000, partial);
    EXPECT_GT(few, 0u);
    EXPECT_LE(many * 2, few * 9) << few << " lookups for 500 groups, " << many << " for 2,000";
  }
}
