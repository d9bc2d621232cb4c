// The record reader through the data group's reads: records of several
// channel groups, record ids of every width, records across data blocks
// (DT, DZ, DL), VLSD values, invalidation bits, sample ranges, and data that
// ends too early.
#include "stream/readcache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "channelobserver.h"
#include "common/allocation_probe.h"
#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "group_builder.h"
#include "logcapture.h"
#include "mdf/isampleobserver.h"
#include "mdf/recordcursor.h"
#include "mdf/recordvaluereader.h"
#include "mdf/spillfile.h"
#include "samplerange.h"

namespace {

using mdf::detail::ChannelObserver;
using mdf::detail::Dg4Block;
using testutil::ByteWriter;
using testutil::CgFields;
using testutil::CnFields;
using testutil::MdfFile;
using testutil::MemoryStreamBuf;

// Channel data-type codes passed as the second CnFields value.
constexpr uint8_t kUnsignedLe = 0;
constexpr uint8_t kStringAscii = 6;
constexpr uint8_t kByteArray = 10;
// A read that ends before the groups' counted records fails with this text.
constexpr const char* kShortRead = "The records end before the channel groups' counted samples.";

// The record id in `width` little-endian bytes.
void WriteId(ByteWriter& writer, uint8_t width, uint64_t id) {
  // Writes the least significant byte first, so width 2 with id 1 gives bytes 1, 0. Width 0 writes
  // nothing, which is how a data group without record ids lays out its records.
  for (uint8_t i = 0; i < width; ++i) writer.U8(static_cast<uint8_t>(id >> (8 * i)));
}

// Two groups: id 1 holds a 16-bit value (3 records), id 2 an 8-bit value
// with an invalidation bit (2 records, the second invalid).
std::vector<uint8_t> TwoGroupRecords(uint8_t width) {
  // Five records in the order id 1, 2, 1, 2, 1, each `width` + 2 bytes long, giving 15 bytes for
  // width 1. A group-2 record is one value byte followed by one invalidation byte. The byte 1
  // after the value 6 marks that record invalid.
  ByteWriter writer;
  WriteId(writer, width, 1);
  writer.U16(0x1234);
  WriteId(writer, width, 2);
  writer.U8(5).U8(0);
  WriteId(writer, width, 1);
  writer.U16(0x5678);
  WriteId(writer, width, 2);
  writer.U8(6).U8(1);
  WriteId(writer, width, 1);
  writer.U16(1);
  return writer.bytes();
}

// How AddData spreads the record bytes over data blocks: a single DT, two blocks under one DL (DT
// and DZ in either order, or two DZ), or an HL over a chain of two DLs.
enum class Layout { kOneDt, kDtThenDz, kDzThenDt, kDlOfDz, kHlOverTwoDls };

// The built file together with the position of its data-group block, which the tests pass to
// ReadDataGroup.
struct Fixture {
  MdfFile file;
  int64_t dg = 0;
};

// Puts `records` into data blocks split at `split` by the layout; answers
// the position of the block the data group links to.
int64_t AddData(MdfFile& file, const std::vector<uint8_t>& records, Layout layout, size_t split) {
  // first holds bytes [0, split) and second holds the rest. kOneDt ignores split. The three
  // two-block layouts break out of the switch and share the DL at the end, which lists both blocks
  // at offsets 0 and split.
  const std::vector<uint8_t> first(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(split));
  const std::vector<uint8_t> second(records.begin() + static_cast<std::ptrdiff_t>(split), records.end());
  int64_t a = 0;
  int64_t b = 0;
  switch (layout) {
    case Layout::kOneDt:
      return file.Add4("##DT", {}, records);
    case Layout::kDtThenDz:
      a = file.Add4("##DT", {}, first);
      b = file.Add4("##DZ", {}, testutil::DzOf(second));
      break;
    case Layout::kDzThenDt:
      a = file.Add4("##DZ", {}, testutil::DzOf(first));
      b = file.Add4("##DT", {}, second);
      break;
    case Layout::kDlOfDz:
      a = file.Add4("##DZ", {}, testutil::DzOf(first, 3));
      b = file.Add4("##DZ", {}, testutil::DzOf(second));
      break;
    case Layout::kHlOverTwoDls: {
      // HL -> DL -> DZ, and the chained DL -> DT.
      a = file.Add4("##DZ", {}, testutil::DzOf(first));
      b = file.Add4("##DT", {}, second);
      // The chained DL has a next link of 0, which ends the chain. It lists the DT block starting
      // at byte `split`. The first DL links to it and lists the DZ block at offset 0.
      const int64_t second_dl = file.Add4("##DL", {0, b}, testutil::DlData(1, {split}));
      const int64_t first_dl = file.Add4("##DL", {second_dl, a}, testutil::DlData(1, {0}));
      return file.Add4("##HL", {first_dl}, testutil::HlData());
    }
  }
  // The first link of a DL is its next-DL link, and 0 means there is none.
  return file.Add4("##DL", {0, a, b}, testutil::DlData(2, {0, split}));
}

// The group fields match what TwoGroupRecords writes. G1 has record id 1 and expects 3 records of
// 2 value bytes. G2 has record id 2 and expects 2 records of 1 value byte plus 1 invalidation
// byte. Channel B carries the InvalidValid flag, so the invalidation byte counts for it.
Fixture TwoGroupFile(uint8_t width, Layout layout, size_t split) {
  Fixture fixture;
  MdfFile& file = fixture.file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{0, kUnsignedLe, 0, 0, 16, 0, 0});
  const int64_t b = testutil::AddChannel(file, "B", CnFields{0, kUnsignedLe, 0, 0, 8, mdf::CnFlag::InvalidValid, 0});
  const int64_t g1 = testutil::AddGroup(file, "G1", CgFields{1, 3, 0, 2, 0}, {a});
  const int64_t g2 = testutil::AddGroup(file, "G2", CgFields{2, 2, 0, 1, 1}, {b});
  const int64_t data = AddData(file, TwoGroupRecords(width), layout, split);
  fixture.dg = testutil::AddDataGroup(file, width, {g1, g2}, data);
  return fixture;
}

struct RecordCase {
  uint8_t width;
  Layout layout;
  size_t split;  // a byte inside a record of group 1 or 2
};

// Example: with width 4 each record is 6 bytes, so split 9 falls 3 bytes into the second record
// (group 2). The reader has to join that record from two blocks.
class RecordReaderTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordReaderTest, EveryGroupGetsItsRecords) {
  const RecordCase& param = GetParam();
  const Fixture fixture = TwoGroupFile(param.width, param.layout, param.split);
  MemoryStreamBuf buffer(fixture.file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, fixture.dg);
  ASSERT_EQ(dg->Cg4List().size(), 2u);
  auto& g1 = *dg->Cg4List()[0];
  auto& g2 = *dg->Cg4List()[1];
  // Each observer subscribes before ReadData, which is what makes the read hand it its group's
  // records.
  ChannelObserver<uint16_t> a(*dg, g1, *g1.Cn4List()[0]);
  ChannelObserver<uint8_t> b(*dg, g2, *g2.Cn4List()[0]);

  dg->ReadData(buffer);

  double value = 0;
  EXPECT_TRUE(a.GetSampleValue(0, value));
  EXPECT_EQ(value, 0x1234);
  EXPECT_TRUE(a.GetSampleValue(1, value));
  EXPECT_EQ(value, 0x5678);
  EXPECT_TRUE(a.GetSampleValue(2, value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(b.GetSampleValue(0, value));
  EXPECT_EQ(value, 5);
  // Invalid: the decoded value comes with the answer false.
  EXPECT_FALSE(b.GetSampleValue(1, value));
  EXPECT_EQ(value, 6);
  // Sample() counts the records read for each group: 3 for G1 and 2 for G2, matching the counts in
  // the group fields.
  EXPECT_EQ(g1.Sample(), 3u);
  EXPECT_EQ(g2.Sample(), 2u);
}

// No observer listens to group 1, yet its records must still be stepped over at their full length.
// Otherwise the reader would land mid-record and misread group 2's ids.
TEST_P(RecordReaderTest, SkippedRecordsKeepTheReaderInStep) {
  const RecordCase& param = GetParam();
  const Fixture fixture = TwoGroupFile(param.width, param.layout, param.split);
  MemoryStreamBuf buffer(fixture.file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, fixture.dg);
  auto& g2 = *dg->Cg4List()[1];
  // Only group 2 is observed: every record of group 1 is skipped.
  ChannelObserver<uint8_t> b(*dg, g2, *g2.Cn4List()[0]);

  dg->ReadData(buffer);

  uint32_t value = 0;
  EXPECT_TRUE(b.GetSampleValue(0, value));
  EXPECT_EQ(value, 5u);
  EXPECT_FALSE(b.GetSampleValue(1, value));
  EXPECT_EQ(value, 6u);
  // Records that are skipped are still counted in group 1's Sample().
  EXPECT_EQ(dg->Cg4List()[0]->Sample(), 3u);
}

// Records: width + 2 bytes (group 1), width + 2 bytes (group 2), ...
INSTANTIATE_TEST_SUITE_P(
    Layouts, RecordReaderTest,
    ::testing::Values(RecordCase{1, Layout::kOneDt, 0}, RecordCase{2, Layout::kOneDt, 0},
                      RecordCase{4, Layout::kOneDt, 0}, RecordCase{8, Layout::kOneDt, 0},
                      RecordCase{1, Layout::kDtThenDz, 2}, RecordCase{2, Layout::kDtThenDz, 1},
                      RecordCase{4, Layout::kDzThenDt, 9}, RecordCase{8, Layout::kDzThenDt, 13},
                      RecordCase{1, Layout::kDlOfDz, 5}, RecordCase{8, Layout::kDlOfDz, 3},
                      RecordCase{4, Layout::kHlOverTwoDls, 7}));

// Record-id width 0 means the records carry no id bytes. The callback then receives the group's
// own record id, 7, for each of the three 1-byte records.
TEST(RecordReader, SingleGroupWithoutRecordId) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{7, 3, 0, 1, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, {10, 11, 12});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  std::vector<uint64_t> ids;
  mdf::ISampleObserver observer(*dg);
  observer.SetCallback([&ids](uint64_t, uint64_t id, const std::vector<uint8_t>&) {
    ids.push_back(id);
    return true;
  });
  ChannelObserver<uint8_t> values(*dg, group, *group.Cn4List()[0]);

  dg->ReadData(buffer);

  EXPECT_EQ(ids, (std::vector<uint64_t>{7, 7, 7}));
  std::vector<uint8_t> scaled;
  EXPECT_EQ(values.GetScaledValues(scaled), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(scaled, (std::vector<uint8_t>{10, 11, 12}));
}

// With one group, each leading id byte (9) is consumed even though it matches no group id (0). The
// values 21 and 22 are read from the byte after it.
TEST(RecordReader, SingleGroupWithRecordIdTakesEveryRecord) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 2, 0, 1, 0}, {cn});
  // The id bytes name no group: with one group they are consumed all the same.
  const int64_t dt = file.Add4("##DT", {}, {9, 21, 9, 22});
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  ChannelObserver<uint8_t> values(*dg, group, *group.Cn4List()[0]);
  dg->ReadData(buffer);
  std::vector<uint8_t> scaled;
  values.GetScaledValues(scaled);
  EXPECT_EQ(scaled, (std::vector<uint8_t>{21, 22}));
}

// The group counts 2 records but the block holds 4. Only the first 2 reach the callback, Sample()
// stops at 2, and ReadData does not throw.
TEST(RecordReader, MoreRecordsThanSamplesAreConsumedNotHandedOn) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 2, 0, 1, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, {1, 2, 3, 4});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  int calls = 0;
  mdf::ISampleObserver observer(*dg);
  observer.SetCallback([&calls](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    ++calls;
    return true;
  });
  dg->ReadData(buffer);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(dg->Cg4List()[0]->Sample(), 2u);
}

// The callback answers false once it has seen two records, so 3 and 4 are never handed over.
TEST(RecordReader, ObserverThatAnswersFalseEndsTheRead) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 4, 0, 1, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, {1, 2, 3, 4});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  std::vector<uint8_t> seen;
  mdf::ISampleObserver observer(*dg);
  observer.SetCallback([&seen](uint64_t, uint64_t, const std::vector<uint8_t>& record) {
    seen.push_back(record.at(0));
    return seen.size() < 2;
  });
  dg->ReadData(buffer);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2}));
}

// A VLSD channel whose values travel in a VLSD channel group.
TEST(RecordReader, VlsdChannelGroupDeliversTheValues) {
  // Channel T holds an 8-byte offset into the values carried by group 2, which is flagged
  // VlsdChannel. SetLink4 points T's link 5 at that group. Each group-2 record is a 4-byte length
  // followed by that many bytes.
  MdfFile file;
  const int64_t text = testutil::AddChannel(file, "T", CnFields{1, kStringAscii, 0, 0, 64, 0, 0});
  const int64_t g1 = testutil::AddGroup(file, "", CgFields{1, 2, 0, 8, 0}, {text});
  const int64_t g2 = testutil::AddGroup(file, "", CgFields{2, 2, mdf::CgFlag::VlsdChannel, 7, 0}, {});
  file.SetLink4(text, 5, g2);
  ByteWriter records;
  // The offsets count bytes in group 2's stream of length+value entries. "hello" takes 4 + 5 = 9
  // bytes, so "ok" starts at offset 9, the value written in the second id-1 record.
  records.U8(1).U64(0).U8(2).U32(5).Text("hello", 5).U8(1).U64(9).U8(2).U32(2).Text("ok", 2);
  const int64_t dt = file.Add4("##DT", {}, records.bytes());
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {g1, g2}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  auto& channel = *group.Cn4List()[0];
  ASSERT_EQ(channel.VlsdRecordId(), 2u);
  ChannelObserver<std::string> observer(*dg, group, channel);
  // Observing a VLSD channel subscribes to both the channel's group and its VLSD group.
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{1, 2}));

  dg->ReadData(buffer);

  std::string value;
  EXPECT_TRUE(observer.GetSampleValue(0, value));
  EXPECT_EQ(value, "hello");
  EXPECT_TRUE(observer.GetSampleValue(1, value));
  EXPECT_EQ(value, "ok");

  // The VLSD read of selected offsets.
  std::vector<std::pair<uint64_t, std::string>> wanted;
  // Only the entry starting at offset 9 is handed over, together with its value bytes.
  dg->ReadVlsdData(buffer, channel, {9}, [&wanted](uint64_t offset, const std::vector<uint8_t>& bytes) {
    wanted.emplace_back(offset, std::string(bytes.begin(), bytes.end()));
  });
  EXPECT_EQ(wanted, (std::vector<std::pair<uint64_t, std::string>>{{9, "ok"}}));
}

TEST(RecordReader, ReadsDzBlocksAtEveryChunkEdge) {
  // Each payload size from ChunkEdgePayloadSizes is read as 1-byte records, once for each columns
  // value passed to DzStoredOf. Each size must read without failure or log message, and the last
  // record must equal the last byte written.
  for (const size_t size : testutil::ChunkEdgePayloadSizes()) {
    std::vector<uint8_t> records(size);
    for (size_t i = 0; i < size; ++i) records[i] = static_cast<uint8_t>(i * 7);
    for (const uint32_t columns : {0u, 4u}) {
      MdfFile file;
      const int64_t value = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
      const int64_t cg = testutil::AddGroup(file, "", CgFields{0, size, 0, 1, 0}, {value});
      const int64_t dz = file.Add4("##DZ", {}, testutil::DzStoredOf(records, columns));
      const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dz);
      MemoryStreamBuf buffer(file.bytes());
      auto dg = testutil::ReadDataGroup(buffer, dg_pos);
      auto& group = *dg->Cg4List()[0];
      ChannelObserver<uint64_t> observer(*dg, group, *group.Cn4List()[0]);
      testutil::MdfLogCapture log;
      EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), "(no failure)") << size << "/" << columns;
      EXPECT_TRUE(log.messages.empty()) << size << "/" << columns;
      uint64_t last = 0;
      EXPECT_TRUE(observer.GetSampleUnsigned(size - 1, last, 0)) << size << "/" << columns;
      EXPECT_EQ(last, records.back()) << size << "/" << columns;
    }
  }
}

// A reader told where the wanted records end inflates a DZ block no further
// than that, whole, piece by piece or onto the spill file, wherever the end
// falls against the pieces; read on past it, it inflates the rest of the
// block and hands out every record as the whole block holds it.
TEST(RecordReader, DzBlockInflatedUpToTheWantedEndAndOnPastIt) {
  // With 1-byte records and 64 KiB windows, 200000 records fill three whole windows plus 3392
  // bytes. The i / 251 term makes neighbouring windows differ byte for byte.
  constexpr size_t kSize = 200000;  // 1-byte records: three pieces and a bit
  std::vector<uint8_t> records(kSize);
  for (size_t i = 0; i < kSize; ++i) records[i] = static_cast<uint8_t>(i * 7 + i / 251);
  MdfFile file;
  const int64_t value = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, kSize, 0, 1, 0}, {value});
  const int64_t dz = file.Add4("##DZ", {}, testutil::DzOf(records));
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dz);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  struct Read {
    const char* what;
    uint64_t whole_up_to;
    uint64_t budget;  // 0: none
  } const reads[] = {{"whole", UINT64_MAX, 0}, {"piece by piece", 0, 0}, {"spilled", UINT64_MAX, 1024}};
  // The window size set on each reader. The end values sit just before, on and just after its
  // first edge, plus the first and the next-to-last record.
  constexpr uint64_t kPiece = 64 * 1024;
  for (const Read& read : reads) {
    for (const uint64_t end : {uint64_t{1}, kPiece - 1, kPiece, kPiece + 1, uint64_t{kSize - 1}}) {
      SCOPED_TRACE(std::string(read.what) + ", end " + std::to_string(end));
      mdf::ReadBudget budget(read.budget);
      mdf::detail::RecordReader reader(dg.get(), buffer);
      reader.SetWindow(kPiece);
      reader.InflateWholeUpTo(read.whole_up_to);
      if (read.budget > 0) reader.SetBudget(&budget);
      reader.SetWantedEnd(end);
      reader.SetRecordIds({0});
      uint64_t good = 0;
      uint64_t most_held = 0;
      uint64_t record_id = 0;
      // Each record matching the expected byte advances good. Any mismatch or missing record
      // leaves good short of end and fails the check below.
      while (good < end && reader.NextRecord(record_id)) {
        if (reader.RecordSize() == 1 && reader.RecordData()[0] == records[good]) ++good;
        most_held = std::max(most_held, reader.BytesHeld());
      }
      EXPECT_EQ(good, end);
      // The records up to the end, and a piece of compressed input.
      EXPECT_LE(most_held, end + 16 * 1024);
      if (read.budget > 0) {
        EXPECT_LE(budget.Spill().Size(), end);
      }
      // Past the wanted end the reader goes on to the block's last record, so good must reach all
      // 200000.
      while (reader.NextRecord(record_id)) {
        if (reader.RecordSize() == 1 && reader.RecordData()[0] == records[good]) ++good;
      }
      EXPECT_EQ(good, kSize);
    }
  }
}

// A reader inflating a DZ block piece by piece (the budget had room for an
// inflater, not the block) gives its inflater back when another holder
// needs the room: the rest of the block goes onto the spill file once and
// is read from there, every record as the block holds it.
TEST(RecordReader, InflatingReaderSpillsTheRestWhenTheBudgetAsks) {
  constexpr size_t kSize = 200000;
  std::vector<uint8_t> records(kSize);
  for (size_t i = 0; i < kSize; ++i) records[i] = static_cast<uint8_t>(i * 7 + i / 251);
  MdfFile file;
  const int64_t value = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, kSize, 0, 1, 0}, {value});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, file.Add4("##DZ", {}, testutil::DzOf(records)));
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  // The budget of 192 KiB fits an inflater but not the whole 200000-byte block, so the reader
  // inflates piece by piece.
  constexpr uint64_t kBudget = 192 * 1024;
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "room asked for" : "no one asks");
    mdf::ReadBudget budget(kBudget);
    mdf::detail::RecordReader reader(dg.get(), buffer);
    reader.SetWindow(64 * 1024);
    reader.SetBudget(&budget);
    reader.SetRecordIds({0});
    uint64_t good = 0;
    uint64_t record_id = 0;
    mdf::detail::BudgetShare other;
    other.Bind(&budget);
    while (reader.NextRecord(record_id)) {
      if (reader.RecordSize() == 1 && reader.RecordData()[0] == records[good]) ++good;
      // At record 1000, another share claims half the budget, which asks the reader to give room
      // back. The reader is still in its first 64 KiB piece at that point.
      if (good == 1000 && asked) other.Set(kBudget / 2);
    }
    EXPECT_EQ(good, kSize);
    if (asked) {
      // The block's bytes past its first piece, spilled once.
      EXPECT_EQ(budget.Spill().Size(), kSize - 64 * 1024);
    } else {
      EXPECT_EQ(budget.Spill().Size(), 0u);
    }
  }
}

// 100 channels that name one signal-data block of 1 MiB (a DZ block of a few
// KB): the read loads it once, and every channel reads its values from that
// one copy.
TEST(RecordReader, ChannelsNamingOneSignalDataBlockShareOneCopy) {
  // Each signal-data entry is a 4-byte length and its bytes. Here 4 + 2 + 4 + (2^20 - 10) = 2^20
  // bytes, of which only the first entry "ab" is used. The zeros compress, which keeps the whole
  // file under 40000 bytes.
  constexpr size_t kChannels = 100;
  constexpr size_t kFiller = (size_t{1} << 20) - 10;
  ByteWriter signal;
  signal.U32(2).Text("ab", 2).U32(kFiller).Zeros(kFiller);
  MdfFile file;
  const int64_t sd = file.Add4("##DZ", {}, testutil::DzOf(signal.bytes(), 0, "SD"));
  std::vector<int64_t> channels;
  for (size_t i = 0; i < kChannels; ++i) {
    channels.push_back(testutil::AddChannel(
        file, "T" + std::to_string(i), CnFields{1, kStringAscii, static_cast<uint32_t>(8 * i), 0, 64, 0, 0}, sd));
  }
  // One record of 800 zero bytes: each channel's 8-byte field at byte 8 * i holds offset 0, so
  // each channel names the entry "ab".
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 1, 0, 8 * kChannels, 0}, channels);
  const int64_t dt = file.Add4("##DT", {}, testutil::Zeros(8 * kChannels));
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  ASSERT_LT(file.bytes().size(), size_t{40000});
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  std::vector<std::unique_ptr<ChannelObserver<std::string>>> observers;
  for (const auto& channel : group.Cn4List()) {
    observers.push_back(std::make_unique<ChannelObserver<std::string>>(*dg, group, *channel));
  }
  std::set<const uint8_t*> copies;
  uint64_t held = 0;
  mdf::ISampleObserver during(*dg);
  // While the read runs, each channel's SignalData buffer is collected by address. held adds up
  // the size of each distinct buffer only once.
  during.SetCallback([&](uint64_t, uint64_t, const std::vector<uint8_t>&) {
    for (const auto& channel : group.Cn4List()) {
      const std::vector<uint8_t>& data = std::as_const(*channel).SignalData();
      if (copies.insert(data.data()).second) held += data.size();
    }
    return true;
  });

  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), "(no failure)");
  EXPECT_EQ(copies.size(), 1u);
  EXPECT_EQ(held, signal.bytes().size());
  std::string value;
  EXPECT_TRUE(observers.back()->GetSampleValue(0, value));
  EXPECT_EQ(value, "ab");
}

// Two byte-array channels naming one signal-data block share the values
// they decode, keyed by offset. A value that was not read is no value of an
// offset and is never handed to the other channel.
struct SharedEntryCase {
  // One case: two byte-array channels, their group, the record bytes, and the expected answer of
  // each channel per sample.
  const char* what;
  CnFields first, second;
  CgFields group;
  std::vector<uint8_t> records;
  // Per sample, what each channel answers: valid, and with which bytes.
  std::vector<std::pair<bool, std::string>> first_values, second_values;
};

// Each row is two 64-bit values plus one invalidation byte when the third element is 0 or more.
// That gives 17-byte records, or 16-byte records when it is -1.
std::vector<uint8_t> RecordsOf(std::initializer_list<std::tuple<uint64_t, uint64_t, int>> rows) {
  ByteWriter writer;
  for (const auto& [a, b, invalid] : rows) {
    writer.U64(a).U64(b);
    if (invalid >= 0) writer.U8(static_cast<uint8_t>(invalid));
  }
  return writer.bytes();
}

TEST(RecordReader, OnlyValuesReadAreSharedBetweenChannels) {
  const SharedEntryCase cases[] = {
      // The second channel's offset field runs past the record's end: it
      // has no offset, so not the value the first decoded at offset 0.
      {"offset past the record",
       CnFields{1, kByteArray, 0, 0, 64, 0, 0},
       CnFields{1, kByteArray, 8, 0, 128, 0, 0},
       CgFields{0, 2, 0, 17, 0},
       RecordsOf({{0, 6, 0}, {6, 6, 0}}),
       {{true, "ab"}, {true, "c"}},
       {{false, ""}, {false, ""}}},
      // Both name an entry past the block's end; each record marks one of
      // them invalid: the marked one's unread value is no value for the other.
      {"entry past the block, one marked invalid",
       CnFields{1, kByteArray, 0, 0, 64, 0x2, 0},
       CnFields{1, kByteArray, 8, 0, 64, 0x2, 1},
       CgFields{0, 2, 0, 16, 1},
       RecordsOf({{100, 100, 1}, {100, 100, 2}}),
       {{false, ""}, {false, ""}},
       {{false, ""}, {false, ""}}},
      // A value marked invalid whose bytes were read is shared as read.
      {"entry read, one marked invalid",
       CnFields{1, kByteArray, 0, 0, 64, 0x2, 0},
       CnFields{1, kByteArray, 8, 0, 64, 0x2, 1},
       CgFields{0, 2, 0, 16, 1},
       RecordsOf({{6, 6, 1}, {0, 0, 2}}),
       {{false, "c"}, {true, "ab"}},
       {{true, "c"}, {false, "ab"}}},
  };
  for (const SharedEntryCase& c : cases) {
    ByteWriter signal;
    // Entries at offset 0 ("ab", 4 + 2 bytes) and offset 6 ("c"), 11 bytes in all.
    signal.U32(2).Text("ab", 2).U32(1).Text("c", 1);
    MdfFile file;
    const int64_t sd = file.Add4("##SD", {}, signal.bytes());
    const int64_t a = testutil::AddChannel(file, "A", c.first, sd);
    const int64_t b = testutil::AddChannel(file, "B", c.second, sd);
    const int64_t cg = testutil::AddGroup(file, "", c.group, {a, b});
    const int64_t dt = file.Add4("##DT", {}, c.records);
    const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
    MemoryStreamBuf buffer(file.bytes());
    auto dg = testutil::ReadDataGroup(buffer, dg_pos);
    auto& group = *dg->Cg4List()[0];
    ChannelObserver<std::vector<uint8_t>> first(*dg, group, *group.Cn4List()[0]);
    ChannelObserver<std::vector<uint8_t>> second(*dg, group, *group.Cn4List()[1]);

    EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), "(no failure)") << c.what;

    for (uint64_t sample = 0; sample < 2; ++sample) {
      for (const auto& [observer, expected] :
           {std::pair{&first, c.first_values[sample]}, std::pair{&second, c.second_values[sample]}}) {
        std::vector<uint8_t> value;
        EXPECT_EQ(observer->GetSampleValue(sample, value), expected.first) << c.what << ", sample " << sample;
        EXPECT_EQ(std::string(value.begin(), value.end()), expected.second) << c.what << ", sample " << sample;
      }
    }
  }
}

// A VLSD channel whose values lie in an SD block (also a DZ holding SD).
class SignalDataTest : public ::testing::TestWithParam<bool> {};

// The parameter chooses between a plain SD block and a DZ block holding SD data. The 4-byte
// offsets 0 and 7 name "abc" (4 + 3 = 7 bytes) and "de".
TEST_P(SignalDataTest, ValuesComeFromTheSignalData) {
  MdfFile file;
  ByteWriter signal;
  signal.U32(3).Text("abc", 3).U32(2).Text("de", 2);
  const int64_t sd = GetParam() ? file.Add4("##DZ", {}, testutil::DzOf(signal.bytes(), 0, "SD"))
                                : file.Add4("##SD", {}, signal.bytes());
  const int64_t text = testutil::AddChannel(file, "T", CnFields{1, kStringAscii, 0, 0, 32, 0, 0}, sd);
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 2, 0, 4, 0}, {text});
  ByteWriter records;
  records.U32(0).U32(7);
  const int64_t dt = file.Add4("##DT", {}, records.bytes());
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  auto& channel = *group.Cn4List()[0];
  ChannelObserver<std::string> observer(*dg, group, channel);

  dg->ReadData(buffer);

  std::string value;
  EXPECT_TRUE(observer.GetSampleValue(0, value));
  EXPECT_EQ(value, "abc");
  EXPECT_TRUE(observer.GetSampleValue(1, value));
  EXPECT_EQ(value, "de");
  // After ReadData the channel's SignalData is empty, so the values above must have been kept by
  // the observer.
  EXPECT_TRUE(channel.SignalData().empty()) << "signal data is dropped after the read";

  std::vector<uint64_t> offsets;
  // An empty offset list hands over every entry, in block order.
  dg->ReadVlsdData(buffer, channel, {}, [&offsets](uint64_t offset, const std::vector<uint8_t>&) {
    offsets.push_back(offset);
  });
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 7}));

  // An offset that starts no entry is never handed over.
  offsets.clear();
  // Offset 3 lies inside the first entry rather than at the start of one.
  dg->ReadVlsdData(buffer, channel, {3}, [&offsets](uint64_t offset, const std::vector<uint8_t>&) {
    offsets.push_back(offset);
  });
  EXPECT_TRUE(offsets.empty());
}

INSTANTIATE_TEST_SUITE_P(SdAndDz, SignalDataTest, ::testing::Bool());

// A VLSD length from the file is checked against the data before the record
// is sized: a 64 MiB length in a file of a few hundred bytes allocates
// nothing of that size on any of the four routes that read such lengths.
enum class VlsdRoute { kRecords, kRange, kSignalData, kVlsdGroup };

class VlsdLengthTest : public ::testing::TestWithParam<VlsdRoute> {};

// Runs only with the address sanitizer's allocation hooks. The probe records the largest
// allocation made during the read, which must stay under 1 MiB while the length claims 64 MiB.
TEST_P(VlsdLengthTest, LengthBeyondTheDataSizesNothing) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr uint32_t kHugeLength = 64u << 20;
  const VlsdRoute route = GetParam();
  MdfFile file;
  int64_t dg_pos = 0;
  if (route == VlsdRoute::kSignalData) {
    ByteWriter signal;
    signal.U32(kHugeLength).Text("abc", 3);
    const int64_t sd = file.Add4("##SD", {}, signal.bytes());
    const int64_t text = testutil::AddChannel(file, "T", CnFields{1, kStringAscii, 0, 0, 32, 0, 0}, sd);
    const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 1, 0, 4, 0}, {text});
    const int64_t dt = file.Add4("##DT", {}, {0, 0, 0, 0});
    dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  } else {
    const int64_t text = testutil::AddChannel(file, "T", CnFields{1, kStringAscii, 0, 0, 64, 0, 0});
    const int64_t g1 = testutil::AddGroup(file, "", CgFields{1, 1, 0, 8, 0}, {text});
    // Group 2 is the VLSD group with no fixed record bytes. Its single record claims 64 MiB but
    // carries only "abc", so the record is cut.
    const int64_t g2 = testutil::AddGroup(file, "", CgFields{2, 1, mdf::CgFlag::VlsdChannel, 0, 0}, {});
    file.SetLink4(text, 5, g2);
    ByteWriter records;
    records.U8(1).U64(0).U8(2).U32(kHugeLength).Text("abc", 3);
    const int64_t dt = file.Add4("##DT", {}, records.bytes());
    dg_pos = testutil::AddDataGroup(file, 1, {g1, g2}, dt);
  }
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  auto& channel = *group.Cn4List()[0];
  ChannelObserver<std::string> observer(*dg, group, channel);
  std::vector<uint64_t> handed;
  const auto collect = [&handed](uint64_t offset, const std::vector<uint8_t>&) { handed.push_back(offset); };

  testutil::MdfLogCapture log;
  testutil::AllocationProbe probe;
  switch (route) {
    // The cut VLSD record leaves its group short of its count: the read fails.
    case VlsdRoute::kRecords:
      EXPECT_THROW(dg->ReadData(buffer), std::runtime_error);
      break;
    case VlsdRoute::kRange: {
      // The range bounds are 1-based and inclusive, so 1, 1 is the first sample alone (see the
      // range test below: 2, 4 gives samples 1 to 3).
      mdf::detail::DataGroupSampleRange range(*dg, 1, 1);
      EXPECT_THROW(dg->ReadRangeData(buffer, range), std::runtime_error);
      break;
    }
    case VlsdRoute::kSignalData:
    case VlsdRoute::kVlsdGroup:
      // These two routes do not throw: the oversized entry is simply never handed over.
      dg->ReadVlsdData(buffer, channel, {}, collect);
      break;
  }
  EXPECT_LT(probe.Largest(), size_t{1} << 20);
  EXPECT_TRUE(handed.empty());
  std::string value = "untouched";
  // On none of the routes does the observer get a value for sample 0.
  EXPECT_FALSE(observer.GetSampleValue(0, value)) << "the value never arrived";
}

INSTANTIATE_TEST_SUITE_P(Routes, VlsdLengthTest,
                         ::testing::Values(VlsdRoute::kRecords, VlsdRoute::kRange, VlsdRoute::kSignalData,
                                           VlsdRoute::kVlsdGroup));

TEST(RecordReader, ObserverWithoutVlsdDataKeepsOnlyOffsets) {
  MdfFile file;
  ByteWriter signal;
  signal.U32(3).Text("abc", 3);
  const int64_t sd = file.Add4("##SD", {}, signal.bytes());
  const int64_t text = testutil::AddChannel(file, "T", CnFields{1, kStringAscii, 0, 0, 32, 0, 0}, sd);
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 1, 0, 4, 0}, {text});
  const int64_t dt = file.Add4("##DT", {}, {0, 0, 0, 0});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  ChannelObserver<std::string> observer(*dg, group, *group.Cn4List()[0]);
  // With VLSD data reading turned off, only the offset is read. The sample is still valid, and the
  // value is an empty string.
  observer.SetReadVlsdData(false);
  dg->ReadData(buffer);
  std::string value = "untouched";
  EXPECT_TRUE(observer.GetSampleValue(0, value)) << "the offset was read";
  EXPECT_EQ(value, "");
}

TEST(RecordReader, RangedReadHandsOverOnlyTheRange) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 5, 0, 1, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, {10, 11, 12, 13, 14});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  std::vector<uint64_t> samples;
  mdf::ISampleObserver observer(*dg);
  observer.SetCallback([&samples](uint64_t sample, uint64_t, const std::vector<uint8_t>&) {
    samples.push_back(sample);
    return true;
  });

  // Bounds 2 to 4 are 1-based, so the 0-based samples 1, 2 and 3 are handed over. All five records
  // are still read and counted in Sample().
  mdf::detail::DataGroupSampleRange range(*dg, 2, 4);
  dg->ReadRangeData(buffer, range);
  EXPECT_EQ(samples, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(range.IsFinished());
  EXPECT_EQ(group.Sample(), 5u);

  // A first sample beyond the group's samples leaves it out.
  samples.clear();
  // Starting at 6 lies past the group's 5 samples, so the group is not used by this range and
  // nothing is handed over.
  mdf::detail::DataGroupSampleRange beyond(*dg, 6, 9);
  EXPECT_FALSE(beyond.IsUsed(0));
  dg->ReadRangeData(buffer, beyond);
  EXPECT_TRUE(samples.empty());
}

TEST(RecordReader, DataEndingInsideARecordFailsWithoutInventedValues) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 16, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 5, 0, 2, 0}, {cn});
  // The data ends one byte into the third record.
  const int64_t dt = file.Add4("##DT", {}, {1, 0, 2, 0, 3});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  ChannelObserver<uint16_t> observer(*dg, group, *group.Cn4List()[0]);
  testutil::MdfLogCapture log;

  // The cut record is logged once as an end of file, and the read then throws with kShortRead
  // because only 2 of the 5 counted records arrived.
  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), kShortRead);

  EXPECT_EQ(log.Count("Parse of record failed. Error: End of file detected."), 1u);
  uint32_t value = 0;
  EXPECT_TRUE(observer.GetSampleValue(1, value));
  EXPECT_EQ(value, 2u);
  // A sample that never arrived answers false and leaves value at 0, although it held 2 before
  // this call.
  EXPECT_FALSE(observer.GetSampleValue(2, value)) << "the cut record never reaches the observer";
  EXPECT_EQ(value, 0u);
}

// An empty block holds no records: the records of the blocks after it are
// read.
TEST(RecordReader, EmptyDataBlockIsSkipped) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, 3, 0, 1, 0}, {cn});
  const int64_t dt1 = file.Add4("##DT", {}, {1});
  const int64_t empty = file.Add4("##DT", {}, {});
  const int64_t dt2 = file.Add4("##DT", {}, {2, 3});
  // The DL lists the three blocks at offsets 0, 1 and 1. The empty block and the one after it
  // start at the same offset, since the empty block adds no bytes.
  const int64_t dl = file.Add4("##DL", {0, dt1, empty, dt2}, testutil::DlData(3, {0, 1, 1}));
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dl);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  ChannelObserver<uint8_t> observer(*dg, group, *group.Cn4List()[0]);
  testutil::MdfLogCapture log;
  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), "(no failure)");
  EXPECT_EQ(log.Count("End of file detected."), 0u);
  EXPECT_EQ(group.Sample(), 3u);
  for (uint8_t sample = 0; sample < 3; ++sample) {
    uint8_t value = 0;
    EXPECT_TRUE(observer.GetSampleValue(sample, value));
    EXPECT_EQ(value, sample + 1);
  }
}

TEST(RecordReader, RecordsWithoutBytesDoNotHang) {
  MdfFile file;
  // The channel and group have no record bytes and no record id, and the group counts 2^62
  // records. Each record consumes no data, so the read must still end rather than loop.
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{3, kUnsignedLe, 0, 0, 0, 0, 0});
  // No record bytes, no record id, and a cycle count far beyond any file.
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, uint64_t{1} << 62, 0, 0, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, {0, 0, 0, 0});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  ChannelObserver<uint64_t> observer(*dg, group, *group.Cn4List()[0]);
  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), kShortRead);
  // The observer reports the group's full count, but GetScaledValues returns at most one entry, so
  // nothing was sized by the 2^62.
  EXPECT_EQ(observer.NofSamples(), uint64_t{1} << 62);
  std::vector<uint8_t> values;
  EXPECT_LE(observer.GetScaledValues(values).size(), 1u);
}

TEST(RecordReader, AbsurdCycleCountSizesNoMoreThanTheData) {
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  // The count is the largest uint64_t, but the block holds two records. The read fails as short,
  // and the values hold just those two records, 4 and 5.
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, ~uint64_t{0}, 0, 1, 0}, {cn});
  const int64_t dt = file.Add4("##DT", {}, {4, 5});
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  auto& group = *dg->Cg4List()[0];
  ChannelObserver<std::string> observer(*dg, group, *group.Cn4List()[0]);
  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), kShortRead);
  std::vector<uint8_t> values;
  EXPECT_EQ(observer.GetScaledValues(values).size(), 2u);
  EXPECT_EQ(values, (std::vector<uint8_t>{4, 5}));
}

TEST(RecordReader, ReaderOnAnotherBlockParsesNothing) {
  // The reader is given a channel-group block, not a data group, so none of its three parse routes
  // reads anything.
  mdf::detail::Cg4Block group;
  MemoryStreamBuf buffer;
  mdf::detail::RecordReader reader(&group, buffer);
  EXPECT_FALSE(reader.ParseRecord());
  EXPECT_FALSE(reader.ParseSignalData());
  EXPECT_FALSE(reader.ParseVlsdRecord());
}

}  // namespace

namespace {

// One malformed record stream. handled is the number of group-1 records Sample() reports after the
// failure.
struct FailureCase {
  const char* name;
  uint8_t id_size;
  std::vector<uint8_t> records;
  const char* text;
  uint64_t handled;  // records of the first group handled before the failure
};

class RecordFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RecordFailureTest, FailureEndsTheReadWithItsText) {
  const FailureCase& param = GetParam();
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t b = testutil::AddChannel(file, "B", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t g1 = testutil::AddGroup(file, "", CgFields{1, 5, 0, 1, 0}, {a});
  const int64_t g2 = testutil::AddGroup(file, "", CgFields{2, 5, 0, 1, 0}, {b});
  const int64_t dt = file.Add4("##DT", {}, param.records);
  const int64_t dg_pos = testutil::AddDataGroup(file, param.id_size, {g1, g2}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  mdf::ISampleObserver observer(*dg);
  testutil::MdfLogCapture log;
  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), kShortRead);
  EXPECT_EQ(log.Count(std::string("Parse of record failed. Error: ") + param.text), 1u);
  EXPECT_EQ(dg->Cg4List()[0]->Sample(), param.handled);
}

// UnknownRecordId: id 1 with value 10 is read, then id 3 names no group. RecordIdSizeThree: a
// 3-byte id width is rejected before any record is read. CutRecordId: id 1 with value 10 is read,
// then the 2-byte id of the next record has only one byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecordFailureTest,
    ::testing::Values(FailureCase{"UnknownRecordId", 1, {1, 10, 3, 10}, "No channel group found.", 1},
                      FailureCase{"RecordIdSizeThree", 3, {1, 0, 0, 10}, "Invalid record ID size.", 0},
                      FailureCase{"CutRecordId", 2, {1, 0, 10, 2}, "End of file detected.", 1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A data list of many DT blocks is held as where its blocks lie, not as a
// block object per listed block: neither the tree read nor either record
// route (observers, cursor) makes one, and the records come out in list
// order, a DZ block among the DT blocks included.
TEST(RecordReader, LongDataListHoldsNoObjectPerBlock) {
  // 2000 one-byte records, one per block, with block 777 a DZ. Record i holds i * 7 truncated to a
  // byte, and the DL lists block i at offset i.
  constexpr uint32_t kBlocks = 2000;
  constexpr uint32_t kDzAt = 777;
  MdfFile file;
  const int64_t cn = testutil::AddChannel(file, "V", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t cg = testutil::AddGroup(file, "", CgFields{0, kBlocks, 0, 1, 0}, {cn});
  std::vector<int64_t> links = {0};
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < kBlocks; ++i) {
    const std::vector<uint8_t> record = {static_cast<uint8_t>(i * 7)};
    links.push_back(i == kDzAt ? file.Add4("##DZ", {}, testutil::DzOf(record)) : file.Add4("##DT", {}, record));
    offsets.push_back(i);
  }
  const int64_t dl = file.Add4("##DL", links, testutil::DlData(kBlocks, offsets));
  const int64_t dg_pos = testutil::AddDataGroup(file, 0, {cg}, dl);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  // The DL: its DZ block too is held by its fields, and what it holds of
  // each block counts in the file's budget.
  EXPECT_EQ(dg->BlocksHeld(), 1u);
  EXPECT_EQ(dg->DataSize(), kBlocks);
  EXPECT_GE(mdf::detail::HeldBytesOf(dg->Budget()), kBlocks * sizeof(uint64_t));

  auto& group = *dg->Cg4List()[0];
  ChannelObserver<uint8_t> observer(*dg, group, *group.Cn4List()[0]);
  EXPECT_EQ(testutil::FailureText([&] { dg->ReadData(buffer); }), "(no failure)");
  // The cursor walks the same records a second time, separately from the observer route. Its value
  // reader decodes each record the cursor stops at.
  mdf::RecordCursor cursor(buffer, *dg, group);
  mdf::RecordValueReader value_reader(*dg, *group.Cn4List()[0]);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    uint8_t value = 0;
    EXPECT_TRUE(observer.GetSampleValue(i, value));
    ASSERT_EQ(value, static_cast<uint8_t>(i * 7)) << i;
    ASSERT_TRUE(cursor.Next()) << i;
    value = 0;
    value_reader.Scaled(cursor.Record(), value);
    ASSERT_EQ(value, static_cast<uint8_t>(i * 7)) << i;
  }
  // After the last block the cursor stops without reporting a failure, and still no per-block
  // object is held.
  EXPECT_FALSE(cursor.Next());
  EXPECT_FALSE(cursor.Failed());
  EXPECT_EQ(dg->BlocksHeld(), 1u);

  // Asked for as objects, the list still answers every block in order.
  const auto& list = dynamic_cast<const mdf::detail::DataListBlock&>(*dg->DataBlockList().front());
  std::vector<mdf::detail::DataBlock*> blocks;
  list.GetDataBlockList(blocks);
  ASSERT_EQ(blocks.size(), kBlocks);
  for (uint32_t i = 0; i < kBlocks; ++i) {
    EXPECT_EQ(blocks[i]->FilePosition(), links[i + 1]);
    EXPECT_EQ(blocks[i]->BlockType(), i == kDzAt ? "DZ" : "DT");
    EXPECT_EQ(blocks[i]->DataSize(), 1u);
  }
}

TEST(Dg4Block, OwnRecordLoopDispatchesThroughTheGroups) {
  MdfFile file;
  const int64_t a = testutil::AddChannel(file, "A", CnFields{0, kUnsignedLe, 0, 0, 8, 0, 0});
  const int64_t g1 = testutil::AddGroup(file, "", CgFields{1, 2, 0, 1, 0}, {a});
  const int64_t g2 = testutil::AddGroup(file, "", CgFields{2, 1, mdf::CgFlag::VlsdChannel, 0, 0}, {});
  ByteWriter records;
  // Records: id 1 with value 10, then id 2 with a 4-byte length of 2 and the bytes 7 and 8, then
  // id 1 with value 11.
  records.U8(1).U8(10).U8(2).U32(2).U8(7).U8(8).U8(1).U8(11);
  const int64_t dt = file.Add4("##DT", {}, records.bytes());
  const int64_t dg_pos = testutil::AddDataGroup(file, 1, {g1, g2}, dt);
  MemoryStreamBuf buffer(file.bytes());
  auto dg = testutil::ReadDataGroup(buffer, dg_pos);
  std::vector<std::pair<uint64_t, size_t>> seen;
  mdf::ISampleObserver observer(*dg);
  observer.SetCallback([&seen](uint64_t, uint64_t id, const std::vector<uint8_t>& record) {
    seen.emplace_back(id, record.size());
    return true;
  });
  // The observer map is built and the stream placed at the DT block's data before ReadAllRecords
  // reads the bytes.
  dg->BuildObserverMap();
  const auto& block = *dg->DataBlockList().front();
  mdf::detail::SetStreamPosition(buffer, static_cast<const mdf::detail::DataBlock&>(block).DataPosition());
  EXPECT_EQ(dg->ReadAllRecords(buffer, records.size()), 1u);
  // The VLSD record reaches the callback as its 2 value bytes, without the 4-byte length.
  EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, size_t>>{{1, 1}, {2, 2}, {1, 1}}));
  EXPECT_FALSE(dg->IsEmpty());
}

}  // namespace

namespace {

// Every byte of a small data-group file replaced in turn: reading the tree
// and the records either works or fails with an exception, never crashes,
// hangs or reads beyond the data.
TEST(RecordReader, CorruptedFilesFailCleanly) {
  const Fixture fixture = TwoGroupFile(2, Layout::kDlOfDz, 5);
  const std::vector<uint8_t> original = fixture.file.bytes();
  // Starting at byte 64 of the file, each byte in turn is set to 0x00, 0xFF and 0x7F. A value
  // equal to the original byte is skipped.
  for (size_t at = 64; at < original.size(); ++at) {
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}}) {
      std::vector<uint8_t> bytes = original;
      if (bytes[at] == value) continue;
      bytes[at] = value;
      MemoryStreamBuf buffer(bytes);
      testutil::MdfLogCapture log;
      try {
        auto dg = testutil::ReadDataGroup(buffer, fixture.dg);
        std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
        for (const auto& group : dg->Cg4List()) {
          for (mdf::IChannel* channel : group->Channels()) {
            observers.push_back(std::make_unique<ChannelObserver<std::string>>(*dg, *group, *channel));
          }
        }
        dg->ReadData(buffer);
        // Each channel of each group is observed as text, and sample 0 is asked for after the
        // read. Any exception is accepted; only a crash, a hang or a read past the data fails the
        // test.
        for (const auto& observer : observers) (void)observer->GetScaledText(0);
      } catch (const std::exception&) {
      }
    }
  }
}

}  // namespace
