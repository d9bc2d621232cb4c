// A whole version-3 file, built byte by byte, read through the reader facade.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ichannelobserver.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isamplereduction.h"
#include "mdf/mdfreader.h"
#include "mdf3/cg3block.h"
#include "mdf3/sr3block.h"
#include "mdf3fixture.h"

using testutil::ByteWriter;
using testutil::Endian;
using testutil::MemoryStreamBuf;

namespace {

// Builds a channel's fields after its links: type, a 32-byte name, a 128-byte description, start
// bit, bit count and data type, then a zero 16-bit field and three zero doubles.
ByteWriter CnFields(Endian endian, uint16_t type, const char* name, uint16_t start, uint16_t bits, uint16_t data_type) {
  ByteWriter data(endian);
  data.U16(type).Text(name, 32).Text("", 128).U16(start).U16(bits).U16(data_type);
  data.U16(0).F64(0).F64(0).F64(0);
  return data;
}

// 64-bit time in seconds (double) and a 16-bit raw speed, three records, one
// reduced sample.
std::vector<uint8_t> SmallFile(Endian endian) {
  // The header is built last, once the data group's position is known, and is placed over 208 zero
  // bytes reserved at offset 64. That is 16 bytes of block header and links plus 192 bytes of
  // fields.
  testutil::MdfFile file(mdf3test::Mdf3Id(endian));
  file.Place(64, testutil::Zeros(208));
  const int64_t comment = file.Add3("TX", {}, testutil::TextBytes("bench run", 10));
  ByteWriter cc(endian);
  // The conversion carries the unit and the parameters 0 and 0.25, which turn the raw speed 200 of
  // the second record into 200 × 0.25 = 50.
  cc.U16(0).F64(0).F64(0).Text("1/min", 20).U16(0).U16(2).F64(0).F64(0.25);
  const int64_t cc_at = file.Add3("CC", {}, cc.bytes());
  // rpm starts at bit 64, after the 8-byte time value, and links to the conversion. time links on
  // to rpm, so the group lists time first.
  const int64_t rpm = file.Add3("CN", {0, static_cast<uint32_t>(cc_at), 0, 0, 0}, CnFields(endian, 0, "rpm", 64, 16, 0).bytes());
  const int64_t time = file.Add3("CN", {static_cast<uint32_t>(rpm), 0, 0, 0, 0}, CnFields(endian, 1, "t", 0, 64, 3).bytes());
  ByteWriter reduced(endian);
  // Three reduced records of 10 bytes each: the test reads a mean of 40 and a maximum of 60 from
  // them, 30 bytes in all.
  reduced.F64(0.1).U16(40).F64(0.0).U16(20).F64(0.2).U16(60);
  const int64_t reduced_at = file.Append(reduced.bytes());
  ByteWriter sr(endian);
  // One reduced sample over an interval of 1.0, with its data reached through the block's second
  // link.
  sr.U32(1).F64(1.0);
  const int64_t sr_at = file.Add3("SR", {0, static_cast<uint32_t>(reduced_at)}, sr.bytes());
  ByteWriter cg(endian);
  // Record id 0, 2 channels, 10-byte records (8 bytes for time, 2 for rpm) and 3 records, then the
  // link to the reduction block.
  cg.U16(0).U16(2).U16(10).U32(3).U32(static_cast<uint32_t>(sr_at));
  const int64_t cg_at = file.Add3("CG", {0, static_cast<uint32_t>(time), 0}, cg.bytes());
  ByteWriter dg(endian);
  dg.U16(1).U16(0).U32(0);
  const int64_t dg_at = file.Add3("DG", {0, static_cast<uint32_t>(cg_at), 0, 0}, dg.bytes());
  ByteWriter records(endian);
  records.F64(0.0).U16(100).F64(0.1).U16(200).F64(0.2).U16(400);
  // The records are appended last and linked through the data group's fourth link, so they end the
  // file and trimming the file cuts into the last record.
  file.SetLink3(dg_at, 3, static_cast<uint32_t>(file.Append(records.bytes())));

  ByteWriter hd(endian);
  hd.U16(1).Text("24:12:2019", 10).Text("18:30:05", 8).Text("Ann", 32).Text("Org", 32).Text("Proj", 32);
  // The 64-bit start time is in nanoseconds, and the 16-bit offset of 1 hour reads back as 60
  // minutes.
  hd.Text("Subj", 32).U64(1577212205000000000ULL).I16(1).U16(0).Text("", 32);
  file.Place(64, testutil::Block3("HD", {static_cast<uint32_t>(dg_at), static_cast<uint32_t>(comment), 0}, hd.bytes(), endian));
  return file.bytes();
}

}  // namespace

// Each byte order builds its own file, and the reader must find the same tree, header texts,
// scaled values and reduction data in both.
TEST(Mdf3Reader, ReadsAWholeVersion3FileInBothByteOrders) {
  for (const Endian endian : mdf3test::kEndians) {
    SCOPED_TRACE(mdf3test::EndianName(endian));
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(SmallFile(endian)));
    ASSERT_NE(reader.GetFile(), nullptr);
    EXPECT_FALSE(reader.GetFile()->IsMdf4());
    EXPECT_EQ(reader.GetFile()->Version(), "3.30");
    ASSERT_TRUE(reader.ReadEverythingButData());
    const mdf::IHeader* header = reader.HeaderOf();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->Author(), "Ann");
    EXPECT_EQ(header->Description(), "bench run");
    EXPECT_EQ(header->StartTime(), 1577212205000000000ULL);
    EXPECT_EQ(header->StartTimestamp()->TimezoneOffsetMin(), 60);

    mdf::IDataGroup* data_group = reader.GetDataGroup(0);
    ASSERT_NE(data_group, nullptr);
    const auto groups = data_group->ChannelGroups();
    ASSERT_EQ(groups.size(), 1u);
    const auto channels = groups[0]->Channels();
    ASSERT_EQ(channels.size(), 2u);
    // The master channel time serves as the x axis of rpm.
    EXPECT_EQ(groups[0]->XAxisChannel(*channels[1]), channels[0]);
    EXPECT_EQ(channels[1]->Unit(), "1/min");
    EXPECT_EQ(reader.GetFile()->FindParentDataGroup(*channels[1]), data_group);

    std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
    // The observers must exist before ReadData, which hands each record's values to them.
    mdf::MakeDataGroupObservers(*data_group, observers);
    ASSERT_EQ(observers.size(), 2u);
    ASSERT_TRUE(reader.ReadData(*data_group));
    ASSERT_EQ(observers[1]->NofSamples(), 3u);
    double time = 0;
    EXPECT_TRUE(observers[0]->GetSampleValue(2, time));
    EXPECT_DOUBLE_EQ(time, 0.2);
    double speed = 0;
    EXPECT_TRUE(observers[1]->GetScaledValue(1, speed));
    EXPECT_EQ(speed, 50.0);

    // The reduction data came along with the records.
    auto& cg = dynamic_cast<mdf::detail::Cg3Block&>(*groups[0]);
    ASSERT_EQ(cg.SampleReductions().size(), 1u);
    mdf::ReductionValue<uint64_t> reduction;
    cg.SampleReductions()[0]->GetReductionValue(*channels[1], 0, 0, reduction);
    EXPECT_EQ(reduction.mean, 40u);
    EXPECT_EQ(reduction.max, 60u);
    EXPECT_TRUE(reduction.max_valid);
    cg.SampleReductions()[0]->ClearData();
    // After ClearData, ReadSrData loads the reduction bytes again: 3 records × 10 bytes = 30.
    EXPECT_TRUE(reader.ReadSrData(*cg.SampleReductions()[0]));
    EXPECT_EQ(cg.SampleReductions()[0]->ReductionData().size(), 30u);
  }
}

TEST(Mdf3Reader, PartialReadHandsOnTheRangeOnly) {
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(SmallFile(Endian::Little)));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*data_group, observers);
  // Afterwards the observers hold the raw values 200 and 400 at indexes 1 and 2, and nothing at
  // index 3.
  ASSERT_TRUE(reader.ReadPartialData(*data_group, 2, 3));
  uint32_t raw = 0;
  EXPECT_TRUE(observers[1]->GetSampleValue(1, raw));
  EXPECT_EQ(raw, 200u);
  EXPECT_TRUE(observers[1]->GetSampleValue(2, raw));
  EXPECT_EQ(raw, 400u);
  EXPECT_FALSE(observers[1]->GetSampleValue(3, raw));  // beyond the stored data
}

TEST(Mdf3Reader, TruncatedFileFailsWithoutCrash) {
  auto bytes = SmallFile(Endian::Big);
  // Cuts at or beyond the file's size are skipped; every shorter cut must make the tree read fail.
  for (size_t size : {70u, 200u, 300u, 500u, 700u}) {
    if (size >= bytes.size()) continue;
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(cut));
    ASSERT_NE(reader.GetFile(), nullptr);
    EXPECT_FALSE(reader.ReadEverythingButData()) << size;
  }
}

TEST(Mdf3Reader, ObserversAreSizedByTheDataTheFileHolds) {
  auto bytes = SmallFile(Endian::Little);
  // The channel group's number of records becomes 0xFFFFFFFF: the observers
  // may not size their storage by it.
  mdf::MdfReader probe(std::make_shared<MemoryStreamBuf>(bytes));
  ASSERT_TRUE(probe.ReadEverythingButData());
  // A first reader finds where the channel group lies, so that its count can be patched in the raw
  // bytes.
  const auto cg_at = static_cast<size_t>(probe.GetDataGroup(0)->ChannelGroups()[0]->Index());
  // The record count sits 22 bytes into the block, after a 4-byte block header, three 4-byte links
  // and three 16-bit fields: 4 + 12 + 6.
  for (size_t i = 0; i < 4; ++i) bytes[cg_at + 22 + i] = 0xFF;
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* data_group = reader.GetDataGroup(0);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*data_group, observers);
  ASSERT_EQ(observers.size(), 2u);
  // The records the count claims beyond the data are missing: the read
  // fails, and the records read stay with the observers.
  EXPECT_FALSE(reader.ReadData(*data_group));
  uint32_t raw = 0;
  // The three records present are kept, so index 2 still gives 400.
  EXPECT_TRUE(observers[1]->GetSampleValue(2, raw));
  EXPECT_EQ(raw, 400u);
  EXPECT_FALSE(observers[1]->GetSampleValue(3, raw));  // beyond the stored data
}

// Reading the tree again must keep the existing data group and channel group objects, because the
// observers built earlier point into them.
TEST(Mdf3Reader, ASecondTreeReadKeepsTheGroupsObserversHold) {
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(SmallFile(Endian::Little)));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  const auto groups = data_group->ChannelGroups();
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*data_group, observers);
  ASSERT_EQ(observers.size(), 2u);

  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.GetDataGroup(0), data_group);
  EXPECT_EQ(data_group->ChannelGroups(), groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->Channels().size(), 2u);
  ASSERT_TRUE(reader.ReadData(*data_group));
  uint32_t raw = 0;
  EXPECT_TRUE(observers[1]->GetSampleValue(2, raw));
  EXPECT_EQ(raw, 400u);
}

TEST(Mdf3Reader, DataCutInsideARecordFailsTheRead) {
  auto bytes = SmallFile(Endian::Little);
  bytes.resize(bytes.size() - 4);  // the last record keeps 6 of its 10 bytes
  mdf::MdfReader reader(std::make_shared<MemoryStreamBuf>(bytes));
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* data_group = reader.GetDataGroup(0);
  ASSERT_NE(data_group, nullptr);
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeDataGroupObservers(*data_group, observers);
  // Two whole records reach the observers; the partial third does not.
  EXPECT_FALSE(reader.ReadData(*data_group));
  uint32_t raw = 0;
  EXPECT_TRUE(observers[1]->GetSampleValue(1, raw));
  EXPECT_EQ(raw, 200u);
  EXPECT_FALSE(observers[1]->GetSampleValue(2, raw));  // the cut record is not handed on
}
