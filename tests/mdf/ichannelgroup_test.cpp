// The remote master of a channel group: the group a 4.20 group's link names
// for the master values of its records, resolved when the tree is read.
#include "mdf/ichannelgroup.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/crafted_bus_logs.h"
#include "common/mdf_builder.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdfreader.h"

namespace {

// The file's channel groups in file order.
std::vector<const mdf::IChannelGroup*> GroupsOf(const mdf::MdfReader& reader) {
  // Flattens each data group's channel groups in header order; the tests index into this order.
  std::vector<const mdf::IChannelGroup*> groups;
  for (const mdf::IDataGroup* data_group : reader.HeaderOf()->DataGroups())
    for (const mdf::IChannelGroup* group : data_group->ChannelGroups()) groups.push_back(group);
  return groups;
}

// Reads the whole block tree of the in-memory log except the records. A failed read is recorded
// but the reader is still returned.
std::unique_ptr<mdf::MdfReader> Read(const apptest::BusLog& log) {
  auto reader = std::make_unique<mdf::MdfReader>(std::make_shared<testutil::MemoryStreamBuf>(log.Bytes()));
  EXPECT_TRUE(reader->ReadEverythingButData());
  return reader;
}

// Each bus group's remote master is the group just before it in file order, whether that group
// sits in its own data group or shares one. Group 0 is itself a master and has none.
TEST(ChannelGroup, RemoteMasterIsTheLinkedGroupsMasterChannel) {
  using apptest::MasterAt;
  // Groups in file order: CAN master, CAN, LIN master, LIN (the same data
  // group or each its own).
  for (const MasterAt at : {MasterAt::kOtherDataGroup, MasterAt::kSameDataGroup}) {
    SCOPED_TRACE(static_cast<int>(at));
    apptest::BusLog log;
    apptest::RemoteMasterLog(log, at, true);
    const auto reader = Read(log);
    const std::vector<const mdf::IChannelGroup*> groups = GroupsOf(*reader);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_FALSE(groups[0]->HasRemoteMaster());
    EXPECT_EQ(mdf::FindRemoteMaster(*groups[0]).group, nullptr);
    // Indexes 1 and 3 are the CAN and LIN groups, each following its master group.
    for (const size_t bus : {size_t{1}, size_t{3}}) {
      ASSERT_TRUE(groups[bus]->HasRemoteMaster());
      EXPECT_EQ(groups[bus]->RemoteMasterGroup(), groups[bus - 1]);
      const mdf::RemoteMaster master = mdf::FindRemoteMaster(*groups[bus]);
      EXPECT_EQ(master.group, groups[bus - 1]);
      ASSERT_NE(master.channel, nullptr);
      EXPECT_EQ(master.channel->Name(), "Timestamp");
      EXPECT_EQ(master.channel->ChannelGroup(), groups[bus - 1]);
    }
  }
}

TEST(ChannelGroup, RemoteMasterFlagBeforeVersion420IsReserved) {
  apptest::BusLog log;
  apptest::RemoteMasterLog(log, apptest::MasterAt::kOtherDataGroup, true);
  // Changing the version alone makes the same flag read as unset, both in the flag and in the
  // look-up.
  log.id.version = "4.11";
  log.id.version_number = 411;
  const auto reader = Read(log);
  const std::vector<const mdf::IChannelGroup*> groups = GroupsOf(*reader);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_FALSE(groups[1]->HasRemoteMaster());
  EXPECT_EQ(groups[1]->RemoteMasterGroup(), nullptr);
  EXPECT_EQ(mdf::FindRemoteMaster(*groups[1]).channel, nullptr);
}

// FindRemoteMaster throws a runtime_error whose message contains the reason listed for each shape.
TEST(ChannelGroup, RemoteMasterThatGivesNoMasterValuesThrowsSayingWhy) {
  const struct {
    int shape;
    const char* why;
  } cases[] = {
      {0, "links to no channel group"},
      {1, "links to no channel group"},
      {2, "has no master channel"},
      {3, "counts 4 records, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    apptest::BusLog log;
    apptest::BrokenRemoteMasterLog(log, c.shape);
    const auto reader = Read(log);
    // The last group is the one carrying the remote master link.
    const mdf::IChannelGroup* can = GroupsOf(*reader).back();
    ASSERT_TRUE(can->HasRemoteMaster());
    try {
      (void)mdf::FindRemoteMaster(*can);
      // Reached only if the look-up returned instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.why), std::string::npos) << error.what();
    }
  }
}

}  // namespace
