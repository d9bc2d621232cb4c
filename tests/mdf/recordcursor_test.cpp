#include "mdf/recordcursor.h"
#include "mdf/recordvaluereader.h"
#include "mdf/spillfile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include "common/allocation_probe.h"
#include "common/data_blocks.h"
#include "common/process_memory.h"
#include "common/small_stack.h"
#include "group_builder.h"
#include "logcapture.h"
#include "mdf/ichannelobserver.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdfreader.h"

namespace {

using testutil::ByteWriter;
using testutil::CgFields;
using testutil::CnFields;

// A data group of two channel groups with one-byte record ids: group 1
// (time, a 12-bit field at bit 4 with an invalidation bit, a raw counter
// with a linear conversion, and a VLSD channel whose values travel in group
// 2) and its VLSD group 2, whose records come before, after and between the
// records of group 1.
struct TwoGroups {
  testutil::MemoryStreamBuf buffer;
  std::unique_ptr<mdf::detail::Dg4Block> dg;

  // `cut` bytes are taken off the end of the data.
  explicit TwoGroups(uint64_t cycles = 4, size_t cut = 0) {
    testutil::MdfFile file;
    ByteWriter data;
    auto fixed = [&](double time, uint16_t field, bool invalid, uint32_t ticks) {
      ByteWriter r;
      r.U8(1).F64(time).U16(static_cast<uint16_t>(field << 4)).U32(ticks).U64(0).U8(invalid ? 1 : 0);
      data.Bytes(r.bytes());
    };
    auto vlsd = [&](const std::vector<uint8_t>& value) {
      data.U8(2).U32(static_cast<uint32_t>(value.size())).Bytes(value);
    };
    vlsd({0xA0});
    fixed(0.5, 0x123, false, 10);
    fixed(1.5, 0xFFF, true, 20);
    vlsd({0xB0, 0xB1});
    vlsd({});
    fixed(2.5, 0x001, false, 30);
    fixed(3.5, 0x800, false, 40);
    vlsd({0xD0, 0xD1, 0xD2});
    std::vector<uint8_t> bytes = data.bytes();
    bytes.resize(bytes.size() - cut);
    const int64_t dt = file.Add4("##DT", {}, bytes);
    const int64_t time = testutil::AddChannel(file, "time", CnFields{2, 4, 0, 0, 64});
    const int64_t field = testutil::AddChannel(file, "field", CnFields{0, 0, 8, 4, 12, mdf::CnFlag::InvalidValid, 0});
    const int64_t ticks = testutil::AddChannel(file, "ticks", CnFields{0, 0, 10, 0, 32});
    ByteWriter cc;
    cc.U8(1).U8(0).U16(0).U16(0).U16(2).F64(0).F64(0).F64(-1.0).F64(0.25);
    file.SetLink4(ticks, 4, file.Add4("##CC", {0, 0, 0, 0}, cc.bytes()));
    const int64_t vlsd_cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, testutil::CgData(CgFields{2, 4, 1, 0, 0}));
    const int64_t value = testutil::AddChannel(file, "value", CnFields{1, 10, 14, 0, 64}, vlsd_cg);
    const int64_t group = testutil::AddGroup(file, "", CgFields{1, cycles, 0, 22, 1}, {time, field, ticks, value});
    file.SetLink4(group, 0, vlsd_cg);
    const int64_t at = testutil::AddDataGroup(file, 1, {group}, dt);
    buffer.bytes() = file.bytes();
    dg = testutil::ReadDataGroup(buffer, at);
  }
  mdf::detail::Cg4Block& group() { return *dg->Cg4List().front(); }
};

TEST(RecordCursor, ValuesAsTheObserversGiveThem) {
  TwoGroups file;
  // The observer route first, then the cursor over the same blocks.
  std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
  mdf::MakeChannelGroupObservers(*file.dg, file.group(), observers);
  file.dg->ReadData(file.buffer);
  ASSERT_EQ(observers.size(), 4u);

  mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
  std::vector<std::unique_ptr<mdf::RecordValueReader>> readers;
  for (const auto& observer : observers)
    readers.push_back(std::make_unique<mdf::RecordValueReader>(*file.dg, observer->Channel()));
  uint64_t sample = 0;
  for (; cursor.Next(); ++sample) {
    ASSERT_EQ(cursor.Sample(), sample);
    for (size_t i = 0; i < 3; ++i) {
      double expected = -1;
      double got = -2;
      const bool expected_valid = observers[i]->GetScaledValue(sample, expected);
      // The record where it lies answers as the record copied out.
      double in_place = -3;
      EXPECT_EQ(readers[i]->Scaled(cursor.RecordData(), cursor.RecordSize(), in_place), expected_valid);
      EXPECT_EQ(in_place, expected) << "channel " << i << " sample " << sample;
      uint32_t in_place_word = 1;
      uint32_t expected_word = 0;
      observers[i]->GetScaledValue(sample, expected_word);
      readers[i]->Scaled(cursor.RecordData(), cursor.RecordSize(), in_place_word);
      EXPECT_EQ(in_place_word, expected_word) << "channel " << i << " sample " << sample;
      EXPECT_EQ(readers[i]->Scaled(cursor.Record(), got), expected_valid) << "channel " << i << " sample " << sample;
      EXPECT_EQ(got, expected) << "channel " << i << " sample " << sample;
      uint8_t expected_byte = 0;
      uint8_t got_byte = 1;
      observers[i]->GetScaledValue(sample, expected_byte);
      readers[i]->Scaled(cursor.Record(), got_byte);
      EXPECT_EQ(got_byte, expected_byte);
      EXPECT_TRUE(readers[i]->Present());
    }
    std::vector<uint8_t> expected;
    std::vector<uint8_t> got;
    observers[3]->GetSampleValue(sample, expected);
    readers[3]->Bytes(cursor.Record(), cursor, got);
    EXPECT_EQ(got, expected) << "sample " << sample;
  }
  EXPECT_EQ(sample, 4u);
  EXPECT_FALSE(cursor.Failed());
}

TEST(RecordCursor, StopsAtTheCountAndFailsOnDataCutInsideARecord) {
  {
    TwoGroups file(2);
    mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
    EXPECT_TRUE(cursor.Next());
    EXPECT_TRUE(cursor.Next());
    EXPECT_FALSE(cursor.Next());
    EXPECT_FALSE(cursor.Failed());
  }
  {
    TwoGroups file(4, 20);
    mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
    int records = 0;
    while (cursor.Next()) ++records;
    EXPECT_EQ(records, 3);
    EXPECT_TRUE(cursor.Failed());
  }
}

// A cursor told to keep only the first bytes of each VLSD value answers
// those, holds no more of a value read ahead of its record, still finds
// every value there, and still fails on a value cut by the end of the
// data, also in the bytes it does not keep.
TEST(RecordCursor, KeepsOnlyTheFirstBytesOfVlsdValues) {
  struct Case {
    uint64_t keep;
    std::vector<std::vector<uint8_t>> values;
    uint64_t held_at_second;  // bytes kept once the second record's value was asked for
  };
  const Case cases[] = {
      {UINT64_MAX, {{0xA0}, {0xB0, 0xB1}, {}, {0xD0, 0xD1, 0xD2}}, 2},
      {2, {{0xA0}, {0xB0, 0xB1}, {}, {0xD0, 0xD1}}, 2},
      {1, {{0xA0}, {0xB0}, {}, {0xD0}}, 1},
      {0, {{}, {}, {}, {}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    {
      TwoGroups file;
      mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
      if (c.keep != UINT64_MAX) cursor.KeepVlsdBytes(c.keep);
      mdf::RecordValueReader reader(*file.dg, *file.group().Channels().back());
      std::vector<uint8_t> value;
      for (size_t i = 0; i < c.values.size(); ++i) {
        ASSERT_TRUE(cursor.Next());
        reader.Bytes(cursor.Record(), cursor, value);
        EXPECT_TRUE(reader.Present()) << i;
        EXPECT_EQ(value, c.values[i]) << i;
        if (i == 1) EXPECT_EQ(cursor.VlsdBytesHeld(), c.held_at_second);
      }
      EXPECT_FALSE(cursor.Next());
      EXPECT_FALSE(cursor.Failed());
    }
    {
      // The last value (three bytes, after the last record) lacks its last two.
      TwoGroups file(4, 2);
      mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
      if (c.keep != UINT64_MAX) cursor.KeepVlsdBytes(c.keep);
      mdf::RecordValueReader reader(*file.dg, *file.group().Channels().back());
      std::vector<uint8_t> value;
      for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cursor.Next());
        reader.Bytes(cursor.Record(), cursor, value);
      }
      EXPECT_TRUE(cursor.Failed());
    }
  }
}

TEST(RecordCursor, TwoCursorsTakeTurnsOnOneStream) {
  TwoGroups file;
  mdf::RecordCursor first(file.buffer, *file.dg, file.group());
  mdf::RecordCursor second(file.buffer, *file.dg, file.group());
  mdf::RecordValueReader time(*file.dg, *file.group().Channels().front());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(first.Next());
    ASSERT_TRUE(second.Next());
    double a = 0;
    double b = 0;
    time.Scaled(first.Record(), a);
    time.Scaled(second.Record(), b);
    EXPECT_EQ(a, 0.5 + i);
    EXPECT_EQ(b, a);
  }
}

// VLSD values whose offsets alternate among DZ blocks of signal data: each
// block is inflated once while the read budget has room for it, not once
// per record. Past the budget a block is inflated front to back while the
// offsets move forward, and one asked for again behind that is inflated
// once more into a spill file: never more than twice in all, also when the
// signal data is read whole afterwards.
TEST(RecordCursor, SignalDataBlocksInflateOncePerCachedBlock) {
  struct Case {
    size_t blocks;
    size_t block_size;
    uint64_t most_inflates;
    bool in_block_order;  // the records point into the blocks in turn, else round
    uint64_t budget = 0;  // 0: the default
  };
  const Case cases[] = {
      {2, 64 * 1024, 2, false},
      {3, 1024 * 1024, 3, false},
      {5, 4 * 1024 * 1024, 5, true},
      // More than one lane's cache held before, all within the budget.
      {8, 4 * 1024 * 1024, 8, false},
      // Past the budget: streamed, then spilled.
      {2, 1024 * 1024, 4, false, 512 * 1024},
      {4, 1024 * 1024, 8, true, 512 * 1024},
      {3, 1024 * 1024, 6, false, 1536 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, budget " + std::to_string(c.budget));
    constexpr uint64_t kRecords = 200;
    testutil::MdfFile file;
    std::vector<int64_t> links{0};
    std::vector<uint64_t> offsets;
    for (size_t b = 0; b < c.blocks; ++b) {
      std::vector<uint8_t> data(c.block_size, 0);
      // An entry at the block's start and one in its middle.
      for (const size_t at : {size_t{0}, c.block_size / 2}) {
        ByteWriter entry;
        entry.U32(4).Bytes(std::vector<uint8_t>(4, static_cast<uint8_t>('A' + b + (at > 0 ? 16 : 0))));
        std::copy(entry.bytes().begin(), entry.bytes().end(), data.begin() + static_cast<std::ptrdiff_t>(at));
      }
      offsets.push_back(b * c.block_size);
      links.push_back(file.Add4("##DZ", {}, testutil::DzOf(data, 0, "SD")));
    }
    const int64_t dl = file.Add4("##DL", links, testutil::DlData(static_cast<uint32_t>(c.blocks), offsets));
    ByteWriter records;
    auto block_of = [&](uint64_t i) { return c.in_block_order ? i * c.blocks / kRecords : i % c.blocks; };
    // Every third record points to the middle of its block.
    auto middle = [&](uint64_t i) { return i % 3 == 2; };
    for (uint64_t i = 0; i < kRecords; ++i) records.U64(block_of(i) * c.block_size + (middle(i) ? c.block_size / 2 : 0));
    const int64_t dt = file.Add4("##DT", {}, records.bytes());
    const int64_t value = testutil::AddChannel(file, "value", CnFields{1, 10, 0, 0, 64}, dl);
    const int64_t group = testutil::AddGroup(file, "", CgFields{0, kRecords, 0, 8, 0}, {value});
    const int64_t at = testutil::AddDataGroup(file, 0, {group}, dt);
    testutil::MemoryStreamBuf buffer(file.bytes());
    const auto dg = testutil::ReadDataGroup(buffer, at);
    const mdf::detail::Cg4Block& cg = *dg->Cg4List().front();

    mdf::RecordCursor cursor(buffer, *dg, cg);
    const auto budget = std::make_shared<mdf::ReadBudget>(c.budget > 0 ? c.budget : mdf::ReadBudget().Bound());
    cursor.ShareBudget(budget);
    mdf::RecordValueReader reader(*dg, *cg.Channels().front());
    std::vector<uint8_t> got;
    for (uint64_t i = 0; i < kRecords; ++i) {
      ASSERT_TRUE(cursor.Next());
      ASSERT_TRUE(reader.Bytes(cursor.Record(), cursor, got));
      ASSERT_EQ(got, std::vector<uint8_t>(4, static_cast<uint8_t>('A' + block_of(i) + (middle(i) ? 16 : 0)))) << i;
    }
    EXPECT_FALSE(cursor.Failed());
    EXPECT_LE(cursor.SignalBlocksInflated(), c.most_inflates);
    EXPECT_GE(cursor.SignalBlocksInflated(), c.blocks);
    EXPECT_LE(budget->MostHeld(), budget->Bound() + 64 * 1024);
    // Reading the signal data whole after the records inflates no block
    // the records inflated whole, also one that left the cache, and no
    // block a third time.
    const uint64_t inflated = cursor.SignalBlocksInflated();
    EXPECT_TRUE(cursor.ReadAllSignalData(*cg.Channels().front()));
    if (c.budget == 0) {
      EXPECT_EQ(cursor.SignalBlocksInflated(), inflated);
    }
    EXPECT_LE(cursor.SignalBlocksInflated(), 2 * c.blocks);
  }
}

// Signal data of two DZ blocks under one DL list that the VLSD channel of
// every data group names, read by a cursor per data group sharing one read
// budget, the lanes' records in turn: each block is inflated once for the
// read, held while the budget has room for it and spilled once past it,
// whatever the number of lanes, also when every lane reads the signal data
// whole afterwards. Damage in a shared block fails every lane that reads it
// with the same line.
TEST(RecordCursor, SignalDataNamedByManyDataGroupsIsInflatedOncePerRead) {
  constexpr size_t kLanes = 6;
  constexpr uint64_t kRecords = 64;
  constexpr size_t kBlock = 256 * 1024;
  struct Case {
    const char* what;
    uint64_t budget;  // 0: the default
    bool damaged;     // the second block's compressed bytes
  };
  const Case cases[] = {
      {"both blocks held", 0, false},
      {"room for one block: the other spilled", kBlock + kBlock / 2, false},
      {"room for neither: both spilled", kBlock / 2, false},
      {"the second block damaged, held", 0, true},
      {"the second block damaged, past the budget", kBlock / 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::MdfFile file;
    const int64_t hd = file.Add4("##HD", {0, 0, 0, 0, 0, 0},
                                 ByteWriter().U64(5).Zeros(5).U8(0).U8(0).U8(0).F64(0).F64(0).bytes());
    // Entry k: its 8 bytes at k x 4 KiB, each gap an entry of its own.
    constexpr uint64_t kStride = 4096;
    constexpr uint64_t kEntries = 2 * kBlock / kStride;
    std::vector<uint8_t> data(2 * kBlock, 0);
    for (uint64_t k = 0; k < kEntries; ++k) {
      ByteWriter entry;
      entry.U32(8).U64(k * 0x0101010101ull + 7).U32(static_cast<uint32_t>(kStride - 16));
      std::copy(entry.bytes().begin(), entry.bytes().end(), data.begin() + static_cast<std::ptrdiff_t>(k * kStride));
    }
    std::vector<int64_t> links{0};
    std::vector<int64_t> dz;
    for (size_t b = 0; b < 2; ++b) {
      const std::vector<uint8_t> half(data.begin() + static_cast<std::ptrdiff_t>(b * kBlock),
                                      data.begin() + static_cast<std::ptrdiff_t>((b + 1) * kBlock));
      dz.push_back(file.Add4("##DZ", {}, testutil::DzOf(half, 0, "SD")));
      links.push_back(dz.back());
    }
    const int64_t dl = file.Add4("##DL", links, testutil::DlData(2, {0, kBlock}));
    // Lane g's record i points at entry (i x lanes + g) mod entries: the
    // lanes walk the blocks together, each over both.
    auto entry_of = [](uint64_t i, size_t g) { return (i * kLanes + g) * 7 % kEntries; };
    int64_t previous = 0;
    for (size_t g = 0; g < kLanes; ++g) {
      ByteWriter records;
      for (uint64_t i = 0; i < kRecords; ++i) records.U64(entry_of(i, g) * kStride);
      const int64_t dt = file.Add4("##DT", {}, records.bytes());
      const int64_t value = testutil::AddChannel(file, "value", CnFields{1, 10, 0, 0, 64}, dl);
      const int64_t group = testutil::AddGroup(file, "", CgFields{0, kRecords, 0, 8, 0}, {value});
      const int64_t at = testutil::AddDataGroup(file, 0, {group}, dt);
      file.SetLink4(previous == 0 ? hd : previous, 0, at);
      previous = at;
    }
    std::vector<uint8_t> bytes = file.bytes();
    if (c.damaged) {
      // Past the DZ block's header (24) and fields (24) and the zlib header.
      for (size_t i = 0; i < 8; ++i) bytes[static_cast<size_t>(dz[1]) + 48 + 16 + i] ^= 0x5A;
    }
    const auto stream = std::make_shared<testutil::MemoryStreamBuf>(bytes);
    mdf::MdfReader reader(stream);
    ASSERT_TRUE(reader.ReadEverythingButData());
    const auto budget = std::make_shared<mdf::ReadBudget>(c.budget > 0 ? c.budget : mdf::ReadBudget().Bound());
    std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
    for (size_t g = 0; g < kLanes; ++g) {
      mdf::IDataGroup* data_group = reader.GetDataGroup(g);
      ASSERT_NE(data_group, nullptr);
      cursors.push_back(std::make_unique<mdf::RecordCursor>(*stream, *data_group, *data_group->ChannelGroups().front()));
      cursors.back()->ShareBudget(budget);
    }
    testutil::MdfLogCapture log;
    std::vector<uint8_t> got;
    size_t failed = 0;
    for (uint64_t i = 0; i < kRecords; ++i) {
      for (size_t g = 0; g < kLanes; ++g) {
        mdf::RecordCursor& cursor = *cursors[g];
        if (cursor.Failed()) continue;
        ASSERT_TRUE(cursor.Next());
        const mdf::IChannel& channel = *reader.GetDataGroup(g)->ChannelGroups().front()->Channels().front();
        const uint64_t k = entry_of(i, g);
        if (!cursor.VlsdValue(channel, got)) {
          ASSERT_TRUE(c.damaged) << "lane " << g << ", record " << i;
          ASSERT_GE(k * kStride, kBlock) << "a value of the whole block";
          ++failed;
          continue;
        }
        ASSERT_EQ(got, ByteWriter().U64(k * 0x0101010101ull + 7).bytes()) << "lane " << g << ", record " << i;
      }
    }
    uint64_t inflated = 0;
    for (const auto& cursor : cursors) inflated += cursor->SignalBlocksInflated();
    if (c.damaged) {
      EXPECT_EQ(failed, kLanes);
      EXPECT_EQ(log.Count("Parse of record failed. Error: The DZ block does not inflate to its original length."),
                kLanes);
      EXPECT_LE(inflated, 2u);
      continue;
    }
    EXPECT_EQ(inflated, 2u);
    EXPECT_LE(budget->MostHeld(), budget->Bound() + 64 * 1024);
    for (size_t g = 0; g < kLanes; ++g) {
      const mdf::IChannel& channel = *reader.GetDataGroup(g)->ChannelGroups().front()->Channels().front();
      EXPECT_TRUE(cursors[g]->ReadAllSignalData(channel));
    }
    inflated = 0;
    for (const auto& cursor : cursors) inflated += cursor->SignalBlocksInflated();
    EXPECT_EQ(inflated, 2u) << "the signal data read whole";
    EXPECT_EQ(log.Count("rror"), 0u);
  }
}

// A DZ block of signal data held by the read is inflated into memory that is
// not zeroed first: every value read from it is the one stored (all of its
// bytes read, those after a transposed block's last whole row too), and a
// block that inflates short fails its lane with the line it always did,
// never handing out the bytes it did not write. The blocks are small enough
// for the address checks to fill fresh memory with a byte of their own.
TEST(RecordCursor, HeldSignalDataIsReadOnlyAsInflated) {
  struct Case {
    const char* what;
    uint32_t columns;    // 0: deflated as it is
    uint64_t overstate;  // bytes claimed beyond what the stream inflates to
  };
  const Case cases[] = {
      {"deflated", 0, 0},
      {"transposed, a tail after the last whole row", 7, 0},
      {"inflates one byte short", 0, 1},
      {"transposed, inflates short", 7, 3},
  };
  // Entry k holds k % 9 + 1 bytes, each of 1 .. 100: the entries cover the
  // block, whose size is no multiple of 7.
  std::vector<uint8_t> data;
  std::vector<uint64_t> starts;
  std::vector<std::vector<uint8_t>> values;
  for (uint64_t k = 0; data.size() < 3000; ++k) {
    std::vector<uint8_t> value(k % 9 + 1);
    for (size_t j = 0; j < value.size(); ++j) value[j] = static_cast<uint8_t>(1 + (k + j) % 100);
    starts.push_back(data.size());
    const std::vector<uint8_t> entry = ByteWriter().U32(static_cast<uint32_t>(value.size())).Bytes(value).bytes();
    data.insert(data.end(), entry.begin(), entry.end());
    values.push_back(value);
  }
  ASSERT_NE(data.size() % 7, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::MdfFile file;
    const std::vector<uint8_t> stored = c.columns == 0 ? data : testutil::TransposeRecords(data, c.columns);
    const int64_t sd = file.Add4("##DZ", {}, testutil::DzData("SD", c.columns == 0 ? 0 : 1, c.columns,
                                                              data.size() + c.overstate, testutil::ZlibCompress(stored)));
    ByteWriter records;
    for (const uint64_t start : starts) records.U64(start);
    const int64_t dt = file.Add4("##DT", {}, records.bytes());
    const int64_t value = testutil::AddChannel(file, "value", CnFields{1, 10, 0, 0, 64}, sd);
    const int64_t group = testutil::AddGroup(file, "", CgFields{0, starts.size(), 0, 8, 0}, {value});
    const int64_t at = testutil::AddDataGroup(file, 0, {group}, dt);
    testutil::MemoryStreamBuf buffer(file.bytes());
    const auto dg = testutil::ReadDataGroup(buffer, at);
    const mdf::detail::Cg4Block& cg = *dg->Cg4List().front();
    mdf::RecordCursor cursor(buffer, *dg, cg);
    cursor.ShareBudget(std::make_shared<mdf::ReadBudget>());
    const mdf::IChannel& channel = *cg.Channels().front();
    testutil::MdfLogCapture log;
    std::vector<uint8_t> got;
    for (size_t k = 0; k < starts.size() && !cursor.Failed(); ++k) {
      ASSERT_TRUE(cursor.Next());
      if (!cursor.VlsdValue(channel, got)) {
        EXPECT_NE(c.overstate, 0u) << "entry " << k;
        break;
      }
      ASSERT_EQ(got, values[k]) << "entry " << k;
    }
    EXPECT_EQ(cursor.Failed(), c.overstate != 0);
    EXPECT_EQ(log.Count("Parse of record failed. Error: The DZ block does not inflate to its original length."),
              c.overstate != 0 ? 1u : 0u);
    EXPECT_EQ(cursor.SignalBlocksInflated(), 1u);
  }
}

// Two plain groups of one data group on one feed: each record is read once
// and reaches the cursor of its group in file order, whichever cursor asks
// first; Advance names the groups in file order; a cursor made after the
// reading began, or for a group another cursor has, fails at once.
TEST(RecordCursor, CursorsOfOneFeedShareOnePass) {
  testutil::MdfFile file;
  ByteWriter data;
  const uint8_t order[] = {1, 2, 2, 1, 2, 1, 1};
  uint8_t counter[3] = {0, 0, 0};
  for (const uint8_t id : order) data.U8(id).U8(static_cast<uint8_t>(10 * id + counter[id]++));
  const int64_t dt = file.Add4("##DT", {}, data.bytes());
  const int64_t a_value = testutil::AddChannel(file, "a", CnFields{0, 0, 0, 0, 8});
  const int64_t b_value = testutil::AddChannel(file, "b", CnFields{0, 0, 0, 0, 8});
  const int64_t a = testutil::AddGroup(file, "", CgFields{1, 4, 0, 1, 0}, {a_value});
  const int64_t b = testutil::AddGroup(file, "", CgFields{2, 3, 0, 1, 0}, {b_value});
  const int64_t at = testutil::AddDataGroup(file, 1, {a, b}, dt);
  testutil::MemoryStreamBuf buffer(file.bytes());
  const auto dg = testutil::ReadDataGroup(buffer, at);
  const mdf::detail::Cg4Block& group_a = *dg->Cg4List()[0];
  const mdf::detail::Cg4Block& group_b = *dg->Cg4List()[1];

  {
    mdf::RecordFeed feed(buffer, *dg);
    mdf::RecordCursor cursor_a(feed, group_a);
    mdf::RecordCursor cursor_b(feed, group_b);
    mdf::RecordCursor twice(feed, group_a);
    EXPECT_TRUE(twice.Failed());
    // Group b first: group a's records met on the way wait for their cursor.
    std::vector<int> values;
    while (cursor_b.Next()) values.push_back(cursor_b.Record().at(0));
    while (cursor_a.Next()) values.push_back(cursor_a.Record().at(0));
    EXPECT_EQ(values, (std::vector<int>{20, 21, 22, 10, 11, 12, 13}));
    EXPECT_FALSE(cursor_a.Failed());
    EXPECT_FALSE(cursor_b.Failed());
    mdf::RecordCursor late(feed, group_b);
    EXPECT_TRUE(late.Failed());
  }
  {
    mdf::RecordFeed feed(buffer, *dg);
    mdf::RecordCursor cursor_a(feed, group_a);
    mdf::RecordCursor cursor_b(feed, group_b);
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; feed.Advance(id);) {
      ids.push_back(id);
      ASSERT_TRUE((id == 1 ? cursor_a : cursor_b).Next());
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 2, 1, 2, 1, 1}));
    EXPECT_FALSE(feed.Failed());
  }
  {
    // Group b only counted: its records are taken as the reading of group
    // a passes them, and Finish takes those after a's last.
    mdf::RecordFeed feed(buffer, *dg);
    mdf::RecordCursor cursor_a(feed, group_a);
    mdf::RecordCursor counted(feed, group_b);
    std::vector<int> seen;
    counted.TakeAsRead([&] { seen.push_back(100 * static_cast<int>(counted.Sample()) + counted.Record().at(0)); });
    std::vector<size_t> taken_before;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(cursor_a.Next());
      taken_before.push_back(static_cast<size_t>(counted.Taken()));
    }
    EXPECT_EQ(taken_before, (std::vector<size_t>{0, 2, 3}));
    EXPECT_FALSE(counted.Next());
    ASSERT_TRUE(cursor_a.Next());
    EXPECT_FALSE(cursor_a.Next());
    EXPECT_TRUE(feed.Finish());
    EXPECT_EQ(counted.Taken(), 3u);
    EXPECT_EQ(seen, (std::vector<int>{20, 121, 222}));
  }
  {
    // A feed of a counted cursor alone: Finish takes its records.
    mdf::RecordFeed feed(buffer, *dg);
    mdf::RecordCursor counted(feed, group_a);
    counted.TakeAsRead();
    EXPECT_TRUE(feed.Finish());
    EXPECT_EQ(counted.Taken(), 4u);
  }
}

// A counted group whose VLSD values all follow every record of its data
// group reads on past its own later records for its first value: those
// are taken in turn once the take before them ends, not each inside the
// one before, so that the depth of calls stays the same for any count. A
// cursor of the feed, driven by Next() or by the feed's Advance(), reads
// each of its records once, and the counted group's sample i gets value i.
TEST(RecordCursor, CountedGroupReadingOnPastItsOwnRecordsTakesThemInTurn) {
  constexpr uint64_t kRecords = 3000;
  testutil::MdfFile file;
  ByteWriter data;
  for (uint64_t i = 0; i < kRecords; ++i) {
    data.U8(1).U64(i);
    data.U8(2).U64(0);
  }
  for (uint64_t i = 0; i < kRecords; ++i) data.U8(3).U32(2).U8(static_cast<uint8_t>(i)).U8(static_cast<uint8_t>(i >> 8));
  const int64_t dt = file.Add4("##DT", {}, data.bytes());
  const int64_t values = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, testutil::CgData(CgFields{3, kRecords, 1, 0, 0}));
  const int64_t a_field = testutil::AddChannel(file, "a", CnFields{0, 0, 0, 0, 64});
  const int64_t b_value = testutil::AddChannel(file, "b", CnFields{1, 10, 0, 0, 64}, values);
  const int64_t a = testutil::AddGroup(file, "", CgFields{1, kRecords, 0, 8, 0}, {a_field});
  const int64_t b = testutil::AddGroup(file, "", CgFields{2, kRecords, 0, 8, 0}, {b_value});
  const int64_t at = testutil::AddDataGroup(file, 1, {a, b, values}, dt);
  testutil::MemoryStreamBuf buffer(file.bytes());
  const auto dg = testutil::ReadDataGroup(buffer, at);
  ASSERT_EQ(dg->Cg4List().size(), 3u);
  const mdf::detail::Cg4Block& group_a = *dg->Cg4List()[0];
  const mdf::detail::Cg4Block& group_b = *dg->Cg4List()[1];
  const mdf::IChannel& channel_b = *group_b.Channels().at(0);

  for (const bool advance : {false, true}) {
    SCOPED_TRACE(advance ? "driven by Advance" : "driven by Next");
    ASSERT_TRUE(testutil::RunOnStackOf(testutil::kSmallStackBytes, [&] {
      mdf::RecordFeed feed(buffer, *dg);
      mdf::RecordCursor cursor_a(feed, group_a);
      mdf::RecordCursor counted(feed, group_b);
      std::vector<uint8_t> value;
      uint64_t matched = 0;
      counted.TakeAsRead([&] {
        if (counted.VlsdValue(channel_b, value) && value.size() == 2 &&
            value[0] + 256u * value[1] == (counted.Sample() & 0xFFFF))
          ++matched;
      });
      uint64_t in_order = 0;
      auto take_a = [&] {
        uint64_t field = 0;
        std::memcpy(&field, cursor_a.RecordData(), sizeof field);
        if (cursor_a.RecordSize() == 8 && field == in_order) ++in_order;
      };
      if (advance) {
        for (uint64_t id = 0; feed.Advance(id);) {
          ASSERT_EQ(id, 1u);
          ASSERT_TRUE(cursor_a.Next());
          take_a();
        }
      } else {
        while (cursor_a.Next()) take_a();
      }
      EXPECT_TRUE(feed.Finish());
      EXPECT_FALSE(counted.Failed());
      EXPECT_EQ(in_order, kRecords);
      EXPECT_EQ(counted.Taken(), kRecords);
      EXPECT_EQ(matched, kRecords);
    }));
  }
}

// One VLSD channel group whose values two groups' channels name, beside a
// cursor that counts the VLSD group's own records: all read in one pass,
// each value handed to every group that names it (sample i reading value
// i), and each cursor keeping as many of its bytes as it asked for.
TEST(RecordCursor, CursorsOfOneFeedShareAVlsdGroup) {
  testutil::MdfFile file;
  ByteWriter data;
  auto vlsd = [&](std::vector<uint8_t> value) { data.U8(3).U32(static_cast<uint32_t>(value.size())).Bytes(value); };
  auto fixed = [&](uint8_t id) { data.U8(id).U64(0); };
  vlsd({0xA0, 0xA1});
  fixed(1);
  fixed(2);
  vlsd({0xB0, 0xB1, 0xB2});
  fixed(2);
  fixed(1);
  fixed(2);
  vlsd({0xC0});
  const int64_t dt = file.Add4("##DT", {}, data.bytes());
  const int64_t values = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, testutil::CgData(CgFields{3, 3, 1, 0, 0}));
  const int64_t a_value = testutil::AddChannel(file, "a", CnFields{1, 10, 0, 0, 64}, values);
  const int64_t b_value = testutil::AddChannel(file, "b", CnFields{1, 10, 0, 0, 64}, values);
  const int64_t a = testutil::AddGroup(file, "", CgFields{1, 2, 0, 8, 0}, {a_value});
  const int64_t b = testutil::AddGroup(file, "", CgFields{2, 3, 0, 8, 0}, {b_value});
  const int64_t at = testutil::AddDataGroup(file, 1, {a, b, values}, dt);
  testutil::MemoryStreamBuf buffer(file.bytes());
  const auto dg = testutil::ReadDataGroup(buffer, at);
  ASSERT_EQ(dg->Cg4List().size(), 3u);
  const mdf::detail::Cg4Block& group_a = *dg->Cg4List()[0];
  const mdf::detail::Cg4Block& group_b = *dg->Cg4List()[1];
  const mdf::detail::Cg4Block& group_values = *dg->Cg4List()[2];
  const mdf::IChannel& channel_a = *group_a.Channels().at(0);
  const mdf::IChannel& channel_b = *group_b.Channels().at(0);
  using Values = std::vector<std::vector<uint8_t>>;

  for (const bool values_first : {false, true}) {
    SCOPED_TRACE(values_first ? "the VLSD group's cursor joins first" : "the VLSD group's cursor joins last");
    mdf::RecordFeed feed(buffer, *dg);
    std::unique_ptr<mdf::RecordCursor> counted;
    if (values_first) counted = std::make_unique<mdf::RecordCursor>(feed, group_values);
    mdf::RecordCursor cursor_a(feed, group_a);
    mdf::RecordCursor cursor_b(feed, group_b);
    if (!values_first) counted = std::make_unique<mdf::RecordCursor>(feed, group_values);
    counted->KeepVlsdBytes(0);
    counted->TakeAsRead();
    cursor_a.KeepVlsdBytes(1);
    ASSERT_FALSE(cursor_a.Failed());
    ASSERT_FALSE(cursor_b.Failed());
    ASSERT_FALSE(counted->Failed());
    // Group b first, whose last value follows its record: group a's
    // records met on the way wait for their cursor.
    Values seen_a;
    Values seen_b;
    std::vector<uint8_t> value;
    while (cursor_b.Next()) {
      EXPECT_TRUE(cursor_b.VlsdValue(channel_b, value));
      seen_b.push_back(value);
    }
    while (cursor_a.Next()) {
      EXPECT_TRUE(cursor_a.VlsdValue(channel_a, value));
      seen_a.push_back(value);
    }
    EXPECT_EQ(seen_b, (Values{{0xA0, 0xA1}, {0xB0, 0xB1, 0xB2}, {0xC0}}));
    EXPECT_EQ(seen_a, (Values{{0xA0}, {0xB0}}));
    EXPECT_TRUE(feed.Finish());
    EXPECT_EQ(counted->Taken(), 3u);
    EXPECT_FALSE(cursor_a.Failed() || cursor_b.Failed() || counted->Failed());
  }
}

}  // namespace

namespace {

// One group of 16-byte records (index, index * 3) in one DZ block.
struct DzGroup {
  testutil::MemoryStreamBuf buffer;
  std::unique_ptr<mdf::detail::Dg4Block> dg;

  DzGroup(uint64_t records, const std::vector<uint8_t>& dz_data) {
    testutil::MdfFile file;
    const int64_t dz = file.Add4("##DZ", {}, dz_data);
    const int64_t index = testutil::AddChannel(file, "index", CnFields{0, 0, 0, 0, 64});
    const int64_t value = testutil::AddChannel(file, "value", CnFields{0, 0, 8, 0, 64});
    const int64_t group = testutil::AddGroup(file, "", CgFields{0, records, 0, 16, 0}, {index, value});
    const int64_t at = testutil::AddDataGroup(file, 0, {group}, dz);
    buffer.bytes() = file.bytes();
    dg = testutil::ReadDataGroup(buffer, at);
  }
  static std::vector<uint8_t> Records(uint64_t records) {
    ByteWriter data;
    for (uint64_t i = 0; i < records; ++i) data.U64(i).U64(i * 3);
    return data.bytes();
  }
};

}  // namespace

// A large DZ block is held once by both record routes (cursor, observers):
// a transposed block is put back in record order a window of records at a
// time, never into a copy beside its inflated payload, and the compressed
// bytes of a block read whole are not held beside it either.
TEST(RecordCursor, LargeDzBlockIsHeldOnce) {
  constexpr uint64_t kRecords = uint64_t{2} << 20;
  constexpr uint64_t kSize = kRecords * 16;  // 32 MiB
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> dz;
  } const cases[] = {
      {"transposed zeros",
       [] { return testutil::DzData("DT", 1, 16, kSize, testutil::ZlibCompress(std::vector<uint8_t>(kSize, 0))); }},
      {"deflate in stored blocks", [] { return testutil::DzStoredOf(DzGroup::Records(kRecords)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = std::make_unique<DzGroup>(kRecords, c.dz());
    auto& dg = *file->dg;
    auto& group = *dg.Cg4List().front();
    const int64_t bound_kib = static_cast<int64_t>(kSize / 1024) * 5 / 4;

    if (!testutil::ResetPeakMemory()) GTEST_SKIP() << "this system cannot reset the memory peak";
    int64_t resident = testutil::StatusKiB("VmRSS");
    {
      mdf::RecordCursor cursor(file->buffer, dg, group);
      uint64_t records = 0;
      uint64_t most_held = 0;
      while (cursor.Next()) {
        ++records;
        most_held = std::max(most_held, cursor.BlockBytesHeld());
      }
      EXPECT_FALSE(cursor.Failed());
      EXPECT_EQ(records, kRecords);
      EXPECT_LT(most_held, kSize + (uint64_t{1} << 20));
    }
    EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, bound_kib) << "the cursor";

    ASSERT_TRUE(testutil::ResetPeakMemory());
    resident = testutil::StatusKiB("VmRSS");
    uint64_t observed = 0;
    {
      mdf::ISampleObserver observer(dg);
      observer.SetCallback([&observed](uint64_t, uint64_t, const std::vector<uint8_t>&) {
        ++observed;
        return true;
      });
      dg.ReadData(file->buffer);
    }
    EXPECT_EQ(observed, kRecords);
    EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, bound_kib) << "the observers' read";
  }
}

// A DZ block whose compressed bytes are too many to be read into memory
// beside its payload inflates through zlib a piece of input at a time: it
// answers as a small block does, and fails where a small block fails (a
// block stated longer than its stream counting a record in the bytes
// missing: bytes past the counted records are not inflated).
TEST(RecordCursor, DzBlockOfManyCompressedBytesAnswersAsASmallOne) {
  constexpr uint64_t kRecords = 1100000;  // 16.8 MiB in stored blocks
  const std::vector<uint8_t> payload = DzGroup::Records(kRecords);
  const std::vector<uint8_t> stored = testutil::ZlibStored(payload);
  ASSERT_GT(stored.size(), uint64_t{16} << 20);
  struct Case {
    const char* what;
    std::vector<uint8_t> dz;
    bool fails;
    uint64_t counted;
  } const cases[] = {
      {"whole", testutil::DzData("DT", 0, 0, payload.size(), stored), false, kRecords},
      {"trailing bytes", testutil::DzStoredOf(payload, 0, "DT", 3), true, kRecords},
      {"stated longer", testutil::DzData("DT", 0, 0, payload.size() + 16, stored), true, kRecords + 1},
      {"stated shorter", testutil::DzData("DT", 0, 0, payload.size() - 16, stored), true, kRecords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DzGroup file(c.counted, c.dz);
    mdf::RecordCursor cursor(file.buffer, *file.dg, *file.dg->Cg4List().front());
    uint64_t good = 0;
    while (cursor.Next()) {
      uint64_t index = 0;
      uint64_t value = 0;
      std::memcpy(&index, cursor.Record().data(), 8);
      std::memcpy(&value, cursor.Record().data() + 8, 8);
      if (index == good && value == good * 3) ++good;
    }
    EXPECT_EQ(cursor.Failed(), c.fails);
    if (!c.fails) EXPECT_EQ(good, kRecords);
  }
}

// Records come out of a transposed DZ block in order whatever the zip
// parameter: fewer columns than a record, more, more than a window holds or
// than the block holds (nothing transposed), with bytes after the last whole
// row, and records that run from one block into the next.
TEST(RecordCursor, TransposedDzBlockAnswersEveryRecordInOrder) {
  constexpr uint64_t kRecordSize = 5;
  constexpr uint64_t kRecords = 40011;
  std::vector<uint8_t> payload(kRecords * kRecordSize);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const size_t split = payload.size() / 3 + 2;  // inside a record
  const std::vector<uint8_t> first(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(split));
  const std::vector<uint8_t> second(payload.begin() + static_cast<std::ptrdiff_t>(split), payload.end());
  for (const uint32_t columns : {2u, 3u, 16u, 84u, 5000u, 70000u, 200000u}) {
    SCOPED_TRACE("columns " + std::to_string(columns));
    testutil::MdfFile file;
    const int64_t a = file.Add4("##DZ", {}, testutil::DzOf(first, columns));
    const int64_t b = file.Add4("##DZ", {}, testutil::DzOf(second, columns));
    const int64_t dl = file.Add4("##DL", {0, a, b}, testutil::DlData(2, {0, split}));
    const int64_t cn = testutil::AddChannel(file, "v", CnFields{0, 0, 0, 0, 8});
    const int64_t cg = testutil::AddGroup(file, "", CgFields{0, kRecords, 0, kRecordSize, 0}, {cn});
    const int64_t at = testutil::AddDataGroup(file, 0, {cg}, dl);
    testutil::MemoryStreamBuf buffer(file.bytes());
    auto dg = testutil::ReadDataGroup(buffer, at);
    mdf::RecordCursor cursor(buffer, *dg, *dg->Cg4List().front());
    uint64_t good = 0;
    while (cursor.Next()) {
      const auto at_record = payload.begin() + static_cast<std::ptrdiff_t>(good * kRecordSize);
      if (!std::equal(at_record, at_record + kRecordSize, cursor.Record().begin(), cursor.Record().end())) break;
      ++good;
    }
    EXPECT_FALSE(cursor.Failed());
    EXPECT_EQ(good, kRecords);
  }
}

// A DZ block read piece by piece, or spilled for want of room in the read
// budget and read back through a window, answers every record as the block
// inflated whole, holds a bounded window instead of the block (and no
// inflater when spilled), and fails where the whole block fails: trailing
// bytes, a stream cut short, a stated length longer (by a counted record)
// or shorter than the stream, a damaged checksum. A transposed block is
// never read piece by piece.
TEST(RecordCursor, DzBlockInflatedPieceByPieceAnswersAsWhole) {
  constexpr uint64_t kRecords = 70001;  // 1.07 MiB: many pieces and a bit
  const std::vector<uint8_t> payload = DzGroup::Records(kRecords);
  const std::vector<uint8_t> deflated = testutil::ZlibCompress(payload);
  auto with = [&](std::vector<uint8_t> compressed, int64_t length_change) {
    return testutil::DzData("DT", 0, 0, payload.size() + length_change, compressed);
  };
  std::vector<uint8_t> cut = deflated;
  cut.resize(cut.size() - 6);
  std::vector<uint8_t> bad_sum = deflated;
  bad_sum.back() ^= 0x55;
  struct Case {
    const char* what;
    std::vector<uint8_t> dz;
    bool fails;
    bool streams;  // inflated piece by piece when asked to
    uint64_t counted = kRecords;
  };
  const Case cases[] = {
      {"deflate", with(deflated, 0), false, true},
      {"stored blocks", testutil::DzStoredOf(payload), false, true},
      {"transposed", testutil::DzOf(payload, 16), false, false},
      {"trailing bytes", testutil::DzStoredOf(payload, 0, "DT", 3), true, true},
      {"stream cut short", with(cut, 0), true, true},
      {"stated longer", with(deflated, 16), true, true, kRecords + 1},
      {"stated shorter", with(deflated, -16), true, true},
      {"damaged checksum", with(bad_sum, 0), true, true},
  };
  struct Read {
    const char* what;
    uint64_t whole_up_to;
    uint64_t budget;     // 0: none
    uint64_t most_held;  // for a block inflated in order; 0: the whole block
  };
  const Read reads[] = {
      {"whole", UINT64_MAX, 0, 0},
      {"piece by piece", 0, 0, 128 * 1024},
      // Windows of the spill file: the smallest where the budget has no
      // room for a whole one.
      {"spilled, a budget of 1 KiB", UINT64_MAX, 1024, 4 * 1024},
      {"spilled, a budget of 96 KiB", UINT64_MAX, 96 * 1024, 64 * 1024},
      // Room for an inflater but not the block: piece by piece.
      {"a budget of 256 KiB", UINT64_MAX, 256 * 1024, 128 * 1024},
  };
  for (const Case& c : cases) {
    for (const Read& read : reads) {
      SCOPED_TRACE(std::string(c.what) + ", " + read.what);
      DzGroup file(c.counted, c.dz);
      mdf::RecordCursor cursor(file.buffer, *file.dg, *file.dg->Cg4List().front());
      cursor.InflateWholeUpTo(read.whole_up_to);
      if (read.budget > 0) cursor.ShareBudget(std::make_shared<mdf::ReadBudget>(read.budget));
      uint64_t good = 0;
      uint64_t most_held = 0;
      while (cursor.Next()) {
        uint64_t index = 0;
        uint64_t value = 0;
        std::memcpy(&index, cursor.Record().data(), 8);
        std::memcpy(&value, cursor.Record().data() + 8, 8);
        if (index == good && value == good * 3) ++good;
        most_held = std::max(most_held, cursor.BlockBytesHeld());
      }
      EXPECT_EQ(cursor.Failed(), c.fails);
      if (c.fails) continue;
      EXPECT_EQ(good, kRecords);
      if (read.most_held > 0 && c.streams) {
        EXPECT_LE(most_held, read.most_held);
      } else if (read.budget == 0) {
        EXPECT_GE(most_held, payload.size());
      }
    }
  }
}

namespace {

// The ways a DZ block is read: whole, piece by piece (asked for, or where
// the read budget has room for an inflater but not the block), or spilled
// where it has room for neither.
struct DzRead {
  const char* what;
  uint64_t whole_up_to;
  uint64_t budget;  // 0: none
};
const DzRead kDzReads[] = {
    {"whole", UINT64_MAX, 0},
    {"piece by piece", 0, 0},
    {"room for an inflater", UINT64_MAX, 256 * 1024},
    {"spilled", UINT64_MAX, 16 * 1024},
};

// Two groups of 16-byte records (index, value) behind one-byte record ids
// 1 and 2, each counting `counted`, in a data group whose data is at
// `data`; answers the data group's position.
int64_t AddTwoGroups(testutil::MdfFile& file, uint64_t counted, int64_t data) {
  std::vector<int64_t> groups;
  for (uint64_t id = 1; id <= 2; ++id) {
    const int64_t index = testutil::AddChannel(file, "index", CnFields{0, 0, 0, 0, 64});
    const int64_t value = testutil::AddChannel(file, "value", CnFields{0, 0, 8, 0, 64});
    groups.push_back(testutil::AddGroup(file, "", CgFields{id, counted, 0, 16, 0}, {index, value}));
  }
  return testutil::AddDataGroup(file, 1, groups, data);
}

// A cursor on `group` read to its end under `read`: the records whose
// (index, value) are (i, i * k) in turn, the most block bytes it held, and
// the bytes written to the read's spill file.
struct DzReadResult {
  uint64_t good = 0;
  uint64_t records = 0;
  uint64_t most_held = 0;
  uint64_t spilled = 0;
  bool failed = false;
};
DzReadResult ReadDz(std::streambuf& buffer, const mdf::IDataGroup& dg, const mdf::IChannelGroup& group, uint64_t k,
                    const DzRead& read) {
  DzReadResult out;
  std::shared_ptr<mdf::ReadBudget> budget;
  mdf::RecordCursor cursor(buffer, dg, group);
  cursor.InflateWholeUpTo(read.whole_up_to);
  if (read.budget > 0) {
    budget = std::make_shared<mdf::ReadBudget>(read.budget);
    cursor.ShareBudget(budget);
  }
  while (cursor.Next()) {
    uint64_t index = 0;
    uint64_t value = 0;
    std::memcpy(&index, cursor.Record().data(), 8);
    std::memcpy(&value, cursor.Record().data() + 8, 8);
    if (index == out.good && value == out.good * k) ++out.good;
    ++out.records;
    out.most_held = std::max(out.most_held, cursor.BlockBytesHeld());
  }
  out.failed = cursor.Failed();
  if (budget) out.spilled = budget->Spill().Size();
  return out;
}

}  // namespace

// A DZ block of which only the first records are counted is inflated no
// further than those records, however it is read: whole, piece by piece,
// or onto the spill file; the bytes past them are neither held nor
// spilled.
TEST(RecordCursor, DzBlockIsInflatedNoFurtherThanItsCountedRecords) {
  constexpr uint64_t kWritten = 70001;  // 1.07 MiB of 16-byte records
  const std::vector<uint8_t> dz = testutil::DzOf(DzGroup::Records(kWritten));
  for (const uint64_t counted : {uint64_t{1}, uint64_t{100}, uint64_t{5000}}) {
    for (const DzRead& read : kDzReads) {
      SCOPED_TRACE(std::string(read.what) + ", " + std::to_string(counted) + " counted");
      DzGroup file(counted, dz);
      const DzReadResult got = ReadDz(file.buffer, *file.dg, *file.dg->Cg4List().front(), 3, read);
      EXPECT_FALSE(got.failed);
      EXPECT_EQ(got.good, counted);
      EXPECT_EQ(got.records, counted);
      // The counted records, and a piece of compressed input while the
      // block is inflated piece by piece.
      EXPECT_LE(got.most_held, counted * 16 + 16 * 1024);
      EXPECT_LE(got.spilled, counted * 16);
      // An inflater fits: nothing is spilled.
      if (read.budget > 16 * 1024) {
        EXPECT_EQ(got.spilled, 0u);
      }
    }
  }
}

// Records past where the groups' counted records would end (a group's
// records beyond its count before another group's counted ones) still read
// from a DZ block inflated no further than that end: the rest of the block
// is inflated when the read goes on into it.
TEST(RecordCursor, RecordsPastTheCountedEndReadFromTheRestOfTheBlock) {
  constexpr uint64_t kCounted = 100;
  constexpr uint64_t kBeyond = 70000;  // of group 1, past its count
  ByteWriter data;
  for (uint64_t i = 0; i < kCounted + kBeyond; ++i) data.U8(1).U64(i).U64(i * 3);
  for (uint64_t i = 0; i < kCounted; ++i) data.U8(2).U64(i).U64(i * 5);
  testutil::MdfFile file;
  const int64_t position = AddTwoGroups(file, kCounted, file.Add4("##DZ", {}, testutil::DzOf(data.bytes())));
  testutil::MemoryStreamBuf buffer;
  buffer.bytes() = file.bytes();
  const auto dg = testutil::ReadDataGroup(buffer, position);
  for (const DzRead& read : kDzReads) {
    SCOPED_TRACE(read.what);
    for (size_t group = 0; group < 2; ++group) {
      const DzReadResult got = ReadDz(buffer, *dg, *dg->Cg4List()[group], group == 0 ? 3 : 5, read);
      EXPECT_FALSE(got.failed) << group;
      EXPECT_EQ(got.good, kCounted) << group;
      EXPECT_EQ(got.records, kCounted) << group;
    }
  }
}

namespace {

// Two groups of 16-byte records (index, index * k) behind one-byte record
// ids, alternating, the data cut into blocks of the given sizes (DT, or DZ
// where `zipped`), listed by a DL block.
// `bytes` cut into the blocks given (at most so many bytes each, DZ or DT)
// listed by one DL block, whose position is answered; `each` is told where
// each block starts, its size and whether it is a DZ block.
int64_t BlocksUnderList(testutil::MdfFile& file, const std::vector<uint8_t>& bytes,
                        const std::vector<std::pair<uint64_t, bool>>& blocks,
                        const std::function<void(uint64_t, uint64_t, bool)>& each = nullptr) {
  std::vector<int64_t> links{0};
  std::vector<uint64_t> offsets;
  uint64_t at = 0;
  for (const auto& [size, zipped] : blocks) {
    const uint64_t take = std::min<uint64_t>(size, bytes.size() - at);
    const std::vector<uint8_t> part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + take));
    links.push_back(zipped ? file.Add4("##DZ", {}, testutil::DzOf(part)) : file.Add4("##DT", {}, part));
    offsets.push_back(at);
    if (each) each(at, take, zipped);
    at += take;
  }
  return file.Add4("##DL", links, testutil::DlData(static_cast<uint32_t>(offsets.size()), offsets));
}

struct SplitGroups {
  static constexpr uint64_t kRecord = 17;  // with the record id
  testutil::MemoryStreamBuf buffer;
  std::unique_ptr<mdf::detail::Dg4Block> dg;
  std::vector<uint64_t> cuts;  // where the data crosses from one piece to the next

  SplitGroups(uint64_t pairs, const std::vector<std::pair<uint64_t, bool>>& blocks, uint64_t window) {
    ByteWriter data;
    for (uint64_t i = 0; i < pairs; ++i) {
      data.U8(1).U64(i).U64(i * 3);
      data.U8(2).U64(i).U64(i * 5);
    }
    testutil::MdfFile file;
    const int64_t dl = BlocksUnderList(file, data.bytes(), blocks, [&](uint64_t at, uint64_t take, bool zipped) {
      // A DT block is read a window at a time; a DZ block is inflated whole.
      if (!zipped)
        for (uint64_t piece = window; piece < take; piece += window) cuts.push_back(at + piece);
      cuts.push_back(at + take);
    });
    const int64_t position = AddTwoGroups(file, pairs, dl);
    buffer.bytes() = file.bytes();
    dg = testutil::ReadDataGroup(buffer, position);
  }
  // Records of group 1 whose 16 bytes a cut splits.
  [[nodiscard]] uint64_t SplitRecords(uint64_t pairs) const {
    uint64_t split = 0;
    for (uint64_t i = 0; i < pairs; ++i) {
      const uint64_t begin = 2 * kRecord * i + 1;
      for (const uint64_t cut : cuts) split += cut > begin && cut < begin + 16 ? 1 : 0;
    }
    return split;
  }
};

uint64_t Word(const uint8_t* bytes) {
  uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

// A record that lies whole in the read window or the inflated block is
// handed out in place; only one split across two blocks or window pieces
// is put together in a buffer. Either way every record reads exactly.
TEST(RecordCursor, RecordsInPlaceUnlessSplit) {
  constexpr uint64_t kWindowBytes = 64 * 1024;
  constexpr uint64_t kPairs = 6000;  // 204,000 bytes of data
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, bool>> blocks;
  } const cases[] = {
      {"one DT block, read a window at a time", {{UINT64_MAX, false}}},
      {"DT blocks of 100 bytes", std::vector<std::pair<uint64_t, bool>>(2040, {100, false})},
      {"DT, then DZ, then DT", {{100001, false}, {50000, true}, {UINT64_MAX, false}}},
      {"DZ blocks of 1,000 bytes", std::vector<std::pair<uint64_t, bool>>(204, {1000, true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SplitGroups file(kPairs, c.blocks, kWindowBytes);
    const uint64_t split = file.SplitRecords(kPairs);
    mdf::RecordCursor cursor(file.buffer, *file.dg, *file.dg->Cg4List().front());
    mdf::RecordValueReader value(*file.dg, *file.dg->Cg4List().front()->Channels()[1]);
    uint64_t records = 0;
    for (; cursor.Next(); ++records) {
      ASSERT_EQ(cursor.RecordSize(), 16u);
      ASSERT_EQ(Word(cursor.RecordData()), records);
      ASSERT_EQ(Word(cursor.RecordData() + 8), records * 3);
    }
    EXPECT_FALSE(cursor.Failed());
    EXPECT_EQ(records, kPairs);
    EXPECT_EQ(cursor.RecordCopies(), split);
    EXPECT_GT(split, 0u);
  }
}

// Cursors of one feed taking turns: each cursor's record stays its own
// while the other reads on through the same window, and the vector
// accessor answers the same bytes.
TEST(RecordCursor, RecordInPlaceOutlivesTheOtherCursorsReads) {
  constexpr uint64_t kPairs = 6000;
  SplitGroups file(kPairs, {{100001, false}, {50000, true}, {UINT64_MAX, false}}, 64 * 1024);
  mdf::RecordFeed feed(file.buffer, *file.dg);
  mdf::RecordCursor first(feed, *file.dg->Cg4List()[0]);
  mdf::RecordCursor second(feed, *file.dg->Cg4List()[1]);
  uint64_t records = 0;
  for (; first.Next(); ++records) {
    ASSERT_TRUE(second.Next());
    // Every third record of the first group is read ahead of the second's.
    if (records % 3 == 0) {
      ASSERT_TRUE(first.Next());
      ++records;
      ASSERT_TRUE(second.Next());
    }
    ASSERT_EQ(Word(first.RecordData() + 8), records * 3);
    ASSERT_EQ(Word(second.RecordData() + 8), records * 5);
    const std::vector<uint8_t>& copy = first.Record();
    ASSERT_EQ(copy.size(), 16u);
    ASSERT_EQ(Word(copy.data()), records);
    ASSERT_EQ(Word(first.RecordData()), records);
  }
  EXPECT_EQ(records, kPairs);
  EXPECT_FALSE(first.Failed());
  EXPECT_FALSE(second.Failed());
}

namespace {

// A group of frames (time, VLSD value) and its VLSD group, whose records
// all come before the frames: value i is i % 40 + 1 bytes of i, or empty.
// The last value may be put after the frames instead, with the data cut
// inside it.
struct VlsdAhead {
  testutil::MemoryStreamBuf buffer;
  std::unique_ptr<mdf::detail::Dg4Block> dg;
  std::vector<std::vector<uint8_t>> values;

  VlsdAhead(uint64_t frames, bool zipped, bool last_cut, bool empty) {
    ByteWriter data;
    for (uint64_t i = 0; i < frames; ++i) values.emplace_back(empty ? 0 : i % 40 + 1, static_cast<uint8_t>(i));
    auto value_record = [&](const std::vector<uint8_t>& value) {
      data.U8(2).U32(static_cast<uint32_t>(value.size())).Bytes(value);
    };
    for (uint64_t i = 0; i + (last_cut ? 1 : 0) < frames; ++i) value_record(values[i]);
    for (uint64_t i = 0; i < frames; ++i) data.U8(1).F64(0.25 * static_cast<double>(i)).U64(0);
    std::vector<uint8_t> bytes = data.bytes();
    if (last_cut) {
      value_record(values.back());
      bytes = data.bytes();
      bytes.resize(bytes.size() - 3);
    }
    testutil::MdfFile file;
    const int64_t block = zipped ? file.Add4("##DZ", {}, testutil::DzOf(bytes)) : file.Add4("##DT", {}, bytes);
    const int64_t time = testutil::AddChannel(file, "time", CnFields{2, 4, 0, 0, 64});
    const int64_t vlsd_cg = file.Add4("##CG", {0, 0, 0, 0, 0, 0}, testutil::CgData(CgFields{2, frames, 1, 0, 0}));
    const int64_t value = testutil::AddChannel(file, "value", CnFields{1, 10, 8, 0, 64}, vlsd_cg);
    const int64_t group = testutil::AddGroup(file, "", CgFields{1, frames, 0, 16, 0}, {time, value});
    file.SetLink4(group, 0, vlsd_cg);
    const int64_t at = testutil::AddDataGroup(file, 1, {group}, block);
    buffer.bytes() = file.bytes();
    dg = testutil::ReadDataGroup(buffer, at);
  }
  mdf::detail::Cg4Block& group() { return *dg->Cg4List().front(); }
};

}  // namespace

// VLSD values read far ahead of their frames are kept only up to a bound;
// past it the cursor reads them again where they lie, answering every value
// (whole or its first bytes) as before, and failing on data cut inside a
// value as before, whether the data is plain or in a DZ block. Empty values
// count against the bound too.
TEST(RecordCursor, VlsdValuesFarAheadOfTheirFramesHeldUpToABound) {
  constexpr uint64_t kFrames = 600;  // about 12 KiB of values
  constexpr uint64_t kBound = 1024;
  struct Case {
    const char* what;
    bool zipped;
    bool last_cut;
    uint64_t keep;
    bool empty = false;
  } const cases[] = {
      {"plain", false, false, UINT64_MAX},
      {"zipped", true, false, UINT64_MAX},
      {"first bytes kept", false, false, 8},
      {"empty values", false, false, UINT64_MAX, true},
      {"plain, cut inside the last value", false, true, UINT64_MAX},
      {"zipped, cut inside the last value", true, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VlsdAhead file(kFrames, c.zipped, c.last_cut, c.empty);
    std::vector<std::unique_ptr<mdf::IChannelObserver>> observers;
    if (!c.last_cut) {
      mdf::MakeChannelGroupObservers(*file.dg, file.group(), observers);
      file.dg->ReadData(file.buffer);
      ASSERT_EQ(observers.size(), 2u);
    }
    mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
    cursor.HoldVlsdBytesUpTo(kBound);
    if (c.keep != UINT64_MAX) cursor.KeepVlsdBytes(c.keep);
    mdf::RecordValueReader reader(*file.dg, *file.group().Channels().back());
    std::vector<uint8_t> value;
    uint64_t most_held = 0;
    uint64_t most_values = 0;
    uint64_t sample = 0;
    for (; cursor.Next(); ++sample) {
      most_held = std::max(most_held, cursor.VlsdBytesHeld());
      most_values = std::max(most_values, cursor.VlsdValuesHeld());
      const bool present = reader.Bytes(cursor.Record(), cursor, value);
      most_held = std::max(most_held, cursor.VlsdBytesHeld());
      most_values = std::max(most_values, cursor.VlsdValuesHeld());
      if (c.last_cut && sample + 1 == kFrames) {
        EXPECT_FALSE(present);
        break;
      }
      ASSERT_TRUE(present) << sample;
      std::vector<uint8_t> expected = file.values[sample];
      if (expected.size() > c.keep) expected.resize(c.keep);
      ASSERT_EQ(value, expected) << sample;
      // Asked twice, a value answers the same.
      ASSERT_TRUE(reader.Bytes(cursor.Record(), cursor, value));
      ASSERT_EQ(value, expected) << sample;
      if (!observers.empty()) {
        std::vector<uint8_t> observed;
        observers[1]->GetSampleValue(sample, observed);
        if (observed.size() > c.keep) observed.resize(c.keep);
        ASSERT_EQ(value, observed) << sample;
      }
    }
    EXPECT_EQ(sample, c.last_cut ? kFrames - 1 : kFrames);
    EXPECT_EQ(cursor.Failed(), c.last_cut);
    EXPECT_LE(most_held, kBound);
    EXPECT_LE(most_values, kBound / 16);
  }
}

// VLSD values read ahead of their frames are kept packed: holding thousands
// of short values takes a few allocations, not one per value, whose
// bookkeeping the bound would not see (a value of a few bytes held on its
// own takes several times its bytes).
TEST(RecordCursor, VlsdValuesReadAheadAreKeptPacked) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr uint64_t kFrames = 4000;
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty values" : "values of 1 to 40 bytes");
    VlsdAhead file(kFrames, false, false, empty);
    mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
    mdf::RecordValueReader reader(*file.dg, *file.group().Channels().back());
    std::vector<uint8_t> value;
    value.reserve(64);
    // The first frame comes after every value: reading to it keeps them all.
    const testutil::AllocationProbe probe;
    ASSERT_TRUE(cursor.Next());
    ASSERT_TRUE(reader.Bytes(cursor.Record(), cursor, value));
    ASSERT_EQ(value, file.values[0]);
    EXPECT_EQ(cursor.VlsdValuesHeld(), kFrames);
    EXPECT_LT(probe.Count(), kFrames / 16) << "allocations to hold the values";
    uint64_t sample = 1;
    for (; cursor.Next(); ++sample) {
      ASSERT_TRUE(reader.Bytes(cursor.Record(), cursor, value)) << sample;
      ASSERT_EQ(value, file.values[sample]) << sample;
    }
    EXPECT_EQ(sample, kFrames);
  }
}

// The cursors of several data groups read side by side share one read
// budget: the VLSD values they read ahead of their frames, and the
// transposed DZ blocks they put back in record order, are held within it
// together (beside each reader's small window), not each up to a bound of
// its own; the values and records answer as when held.
TEST(RecordCursor, CursorsOfManyDataGroupsShareOneBudget) {
  constexpr size_t kLanes = 6;
  // Each lane's windows: its feed's, and a reader's of its own that reads
  // values again.
  constexpr uint64_t kWindows = kLanes * 2 * 96 * 1024;
  {
    SCOPED_TRACE("VLSD values ahead of their frames");
    constexpr uint64_t kFrames = 3000;  // about 60 KiB of values, 180 KiB counted
    const auto budget = std::make_shared<mdf::ReadBudget>(256 * 1024);
    std::vector<std::unique_ptr<VlsdAhead>> files;
    std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
    std::vector<std::unique_ptr<mdf::RecordValueReader>> readers;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      files.push_back(std::make_unique<VlsdAhead>(kFrames, lane % 2 == 1, false, false));
      cursors.push_back(std::make_unique<mdf::RecordCursor>(files.back()->buffer, *files.back()->dg,
                                                            files.back()->group()));
      cursors.back()->ShareBudget(budget);
      readers.push_back(
          std::make_unique<mdf::RecordValueReader>(*files.back()->dg, *files.back()->group().Channels().back()));
    }
    std::vector<uint8_t> value;
    uint64_t most_values = 0;
    for (uint64_t sample = 0; sample < kFrames; ++sample) {
      uint64_t held = 0;
      for (size_t lane = 0; lane < kLanes; ++lane) {
        ASSERT_TRUE(cursors[lane]->Next());
        ASSERT_TRUE(readers[lane]->Bytes(cursors[lane]->Record(), *cursors[lane], value));
        ASSERT_EQ(value, files[lane]->values[sample]) << lane << " " << sample;
        held += cursors[lane]->VlsdBytesHeld();
      }
      most_values = std::max(most_values, held);
      ASSERT_LE(budget->Held(), budget->Bound() + kWindows) << sample;
    }
    for (const auto& cursor : cursors) EXPECT_FALSE(cursor->Failed());
    EXPECT_LE(most_values, budget->Bound());
    EXPECT_GT(most_values, 0u);
  }
  {
    SCOPED_TRACE("transposed DZ blocks");
    constexpr uint64_t kRecords = 65536;  // 1 MiB each
    const std::vector<uint8_t> payload = DzGroup::Records(kRecords);
    const auto budget = std::make_shared<mdf::ReadBudget>(1536 * 1024);
    std::vector<std::unique_ptr<DzGroup>> files;
    std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
    for (size_t lane = 0; lane < kLanes; ++lane) {
      files.push_back(std::make_unique<DzGroup>(kRecords, testutil::DzOf(payload, 16)));
      cursors.push_back(
          std::make_unique<mdf::RecordCursor>(files.back()->buffer, *files.back()->dg, *files.back()->dg->Cg4List().front()));
      cursors.back()->ShareBudget(budget);
    }
    uint64_t most_held = 0;
    for (uint64_t i = 0; i < kRecords; ++i) {
      uint64_t held = 0;
      for (const auto& cursor : cursors) {
        ASSERT_TRUE(cursor->Next());
        ASSERT_EQ(cursor->RecordSize(), 16u);
        uint64_t index = 0;
        uint64_t value = 0;
        std::memcpy(&index, cursor->RecordData(), 8);
        std::memcpy(&value, cursor->RecordData() + 8, 8);
        ASSERT_EQ(index, i);
        ASSERT_EQ(value, i * 3);
      }
      // What the lanes hold together: a lane's reading may make another
      // give back a block it held whole.
      for (const auto& cursor : cursors) held += cursor->BlockBytesHeld();
      most_held = std::max(most_held, held);
    }
    for (const auto& cursor : cursors) {
      EXPECT_FALSE(cursor->Next());
      EXPECT_FALSE(cursor->Failed());
    }
    EXPECT_LE(most_held, budget->Bound() + kWindows);
  }
}

namespace {

// One group of 16-byte records (index, 3 × index) behind record ids of
// `id_size` bytes, in the blocks given (size in bytes of data, zipped or
// not) under a DL list; the group counts `count` records.
struct OneGroupBlocks {
  testutil::MemoryStreamBuf buffer;
  std::unique_ptr<mdf::detail::Dg4Block> dg;

  OneGroupBlocks(uint64_t records, uint64_t count, uint8_t id_size,
                 const std::vector<std::pair<uint64_t, bool>>& blocks) {
    ByteWriter data;
    for (uint64_t i = 0; i < records; ++i) {
      if (id_size > 0) data.Bytes(std::vector<uint8_t>(id_size, static_cast<uint8_t>(i == 0 ? 1 : 0)));
      data.U64(i).U64(i * 3);
    }
    testutil::MdfFile file;
    const int64_t dl = BlocksUnderList(file, data.bytes(), blocks);
    const int64_t index = testutil::AddChannel(file, "index", CnFields{0, 0, 0, 0, 64});
    const int64_t value = testutil::AddChannel(file, "value", CnFields{0, 0, 8, 0, 64});
    const int64_t group = testutil::AddGroup(file, "", CgFields{1, count, 0, 16, 0}, {index, value});
    const int64_t position = testutil::AddDataGroup(file, id_size, {group}, dl);
    buffer.bytes() = file.bytes();
    dg = testutil::ReadDataGroup(buffer, position);
  }
};

}  // namespace

// Runs of records hand out exactly the records Next() would, in the same
// order, across block and window ends, behind record ids of any size, up
// to the group's count; the last of a run is the current record. Where a
// run is at hand depends on the blocks; taken one by one or in runs of
// any length, the records are the same.
TEST(RecordCursor, RunsHandOutTheRecordsNextWould) {
  constexpr uint64_t kRecords = 20000;
  struct Case {
    const char* what;
    uint8_t id_size;
    uint64_t count;
    std::vector<std::pair<uint64_t, bool>> blocks;
  } const cases[] = {
      {"one DT block read a window at a time", 0, kRecords, {{UINT64_MAX, false}}},
      {"one-byte record ids, DT blocks of 1,000 bytes", 1, kRecords,
       std::vector<std::pair<uint64_t, bool>>(400, {1000, false})},
      {"eight-byte record ids, DT then DZ then DT", 8, kRecords, {{100001, false}, {50000, true}, {UINT64_MAX, false}}},
      {"a count below the records", 2, kRecords - 777, {{UINT64_MAX, false}}},
      {"DZ blocks of 16 KiB", 0, kRecords, std::vector<std::pair<uint64_t, bool>>(20, {16384, true})},
  };
  for (const Case& c : cases) {
    for (const uint64_t most : {uint64_t{1}, uint64_t{7}, uint64_t{256}, UINT64_MAX}) {
      SCOPED_TRACE(std::string(c.what) + ", runs of at most " + std::to_string(most));
      OneGroupBlocks file(kRecords, c.count, c.id_size, c.blocks);
      mdf::RecordCursor cursor(file.buffer, *file.dg, *file.dg->Cg4List().front());
      uint64_t next = 0;  // the index the next record must have
      uint64_t runs = 0;
      bool turn = false;
      for (;;) {
        // Runs and single records in turn: a run starts wherever Next()
        // left the reading.
        turn = !turn;
        const uint8_t* first = nullptr;
        size_t stride = 0;
        const uint64_t count = turn ? cursor.NextRun(most, first, stride) : 0;
        if (count > 0) {
          ASSERT_LE(count, most);
          ASSERT_EQ(stride, c.id_size + 16u);
          ASSERT_EQ(cursor.RunRecordSize(), 16u);
          for (uint64_t i = 0; i < count; ++i, ++next) {
            ASSERT_EQ(Word(first + i * stride), next);
            ASSERT_EQ(Word(first + i * stride + 8), next * 3);
          }
          ++runs;
        } else {
          if (!cursor.Next()) break;
          ASSERT_EQ(Word(cursor.RecordData()), next);
          ++next;
        }
        ASSERT_EQ(cursor.Taken(), next);
        ASSERT_EQ(cursor.RecordSize(), 16u);
        ASSERT_EQ(Word(cursor.RecordData()), next - 1);
        ASSERT_EQ(cursor.Record().size(), 16u);
        ASSERT_EQ(Word(cursor.Record().data() + 8), (next - 1) * 3);
      }
      EXPECT_FALSE(cursor.Failed());
      EXPECT_EQ(next, c.count);
      if (most > 1) {
        EXPECT_GT(runs, 0u);
      }
    }
  }
}

// A cursor of a feed shared by several groups, and one of a group whose
// records carry VLSD values, takes its records one by one: no run.
TEST(RecordCursor, NoRunsWhereOtherRecordsAreBetween) {
  {
    TwoGroups file;
    mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
    ASSERT_TRUE(cursor.Next());
    const uint8_t* first = nullptr;
    size_t stride = 0;
    EXPECT_EQ(cursor.NextRun(100, first, stride), 0u);
    EXPECT_EQ(cursor.RunRecordSize(), 0u);
    EXPECT_TRUE(cursor.Next());
  }
  {
    SplitGroups file(100, {{UINT64_MAX, false}}, 64 * 1024);
    mdf::RecordFeed feed(file.buffer, *file.dg);
    mdf::RecordCursor one(feed, *file.dg->Cg4List().front());
    ASSERT_TRUE(one.Next());
    const uint8_t* first = nullptr;
    size_t stride = 0;
    EXPECT_EQ(one.NextRun(100, first, stride), 0u);
  }
}

// A transposed DZ block that does not fit the read budget goes to a spill
// file a strip of columns at a time, never inflated whole: with few wide
// rows or many narrow ones (one column more than a strip holds), with
// bytes after the last whole row, every record comes back in order.
TEST(RecordCursor, TransposedBlockSpilledWithoutHoldingIt) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr uint64_t kRecords = 262144;
  constexpr uint64_t kSize = kRecords * 16;  // 4 MiB
  const std::vector<uint8_t> payload = DzGroup::Records(kRecords);
  for (const uint32_t columns : {3u, 16384u, 65536u, 1u << 20}) {
    SCOPED_TRACE("columns " + std::to_string(columns));
    DzGroup file(kRecords, testutil::DzOf(payload, columns));
    const auto budget = std::make_shared<mdf::ReadBudget>(1 << 20);
    const testutil::AllocationProbe probe;
    mdf::RecordCursor cursor(file.buffer, *file.dg, *file.dg->Cg4List().front());
    cursor.ShareBudget(budget);
    uint64_t good = 0;
    while (cursor.Next()) {
      uint64_t index = 0;
      uint64_t value = 0;
      std::memcpy(&index, cursor.RecordData(), 8);
      std::memcpy(&value, cursor.RecordData() + 8, 8);
      if (index != good || value != good * 3) break;
      ++good;
    }
    EXPECT_FALSE(cursor.Failed());
    EXPECT_EQ(good, kRecords);
    EXPECT_LE(probe.Largest(), kSize / 4);
  }
}

// Lanes of one transposed DZ block each, read side by side: the first
// lanes find room to hold their blocks whole, the later ones spill theirs
// and take a window each. Once the windows need the room, the lanes holding
// whole blocks spill the rest of them: the budget is never held past its
// bound between records, and past it only by what one lane takes at once
// (a strip of its block in two forms).
TEST(RecordCursor, TransposedBlocksHeldWholeYieldToOtherLanes) {
  constexpr size_t kLanes = 28;
  constexpr uint64_t kRecords = 32768;  // 512 KiB: 128 rows of 4 KiB
  const std::vector<uint8_t> dz = testutil::DzOf(DzGroup::Records(kRecords), 4096);
  testutil::MdfFile file;
  const int64_t data = file.Add4("##DZ", {}, dz);
  std::vector<int64_t> positions;
  for (size_t lane = 0; lane < kLanes; ++lane) {
    const int64_t index = testutil::AddChannel(file, "index", CnFields{0, 0, 0, 0, 64});
    const int64_t value = testutil::AddChannel(file, "value", CnFields{0, 0, 8, 0, 64});
    const int64_t group = testutil::AddGroup(file, "", CgFields{0, kRecords, 0, 16, 0}, {index, value});
    positions.push_back(testutil::AddDataGroup(file, 0, {group}, data));
  }
  testutil::MemoryStreamBuf buffer(file.bytes());
  const auto budget = std::make_shared<mdf::ReadBudget>(2 << 20);
  std::vector<std::unique_ptr<mdf::detail::Dg4Block>> groups;
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
  for (const int64_t at : positions) {
    groups.push_back(testutil::ReadDataGroup(buffer, at));
    cursors.push_back(std::make_unique<mdf::RecordCursor>(buffer, *groups.back(), *groups.back()->Cg4List().front()));
    cursors.back()->ShareBudget(budget);
  }
  for (uint64_t i = 0; i < kRecords; ++i) {
    for (const auto& cursor : cursors) {
      ASSERT_TRUE(cursor->Next());
      ASSERT_EQ(Word(cursor->RecordData()), i);
      ASSERT_EQ(Word(cursor->RecordData() + 8), i * 3);
    }
    ASSERT_LE(budget->Held(), budget->Bound()) << i;
  }
  for (const auto& cursor : cursors) {
    EXPECT_FALSE(cursor->Next());
    EXPECT_FALSE(cursor->Failed());
  }
  EXPECT_LE(budget->MostHeld(), budget->Bound() + (uint64_t{1} << 20));
}

// An 8-byte float read from a record too short to hold it is not there,
// as the observers answer it, however few bytes short; one that just fits
// reads whole.
TEST(RecordCursor, FloatFieldPastTheRecordEndIsNotThere) {
  TwoGroups file;
  mdf::RecordCursor cursor(file.buffer, *file.dg, file.group());
  ASSERT_TRUE(cursor.Next());
  mdf::RecordValueReader time(*file.dg, *file.group().Channels().front());
  uint64_t first_byte = 99;
  ASSERT_TRUE(time.WholeDouble(first_byte));
  EXPECT_EQ(first_byte, 0u);
  const std::vector<uint8_t> record(cursor.RecordData(), cursor.RecordData() + cursor.RecordSize());
  for (size_t size = 0; size < 8; ++size) {
    SCOPED_TRACE(size);
    // On the heap at its size, so that a read past it is caught.
    const std::unique_ptr<uint8_t[]> cut(new uint8_t[size == 0 ? 1 : size]);
    std::memcpy(cut.get(), record.data(), size);
    double value = -1;
    EXPECT_FALSE(time.Scaled(cut.get(), size, value));
    EXPECT_EQ(value, 0.0);
    EXPECT_FALSE(time.Present());
  }
  double value = -1;
  EXPECT_TRUE(time.Scaled(record.data(), 8, value));
  EXPECT_EQ(value, 0.5);
}

namespace {

// Three groups of one data group (one-byte record ids), their records in
// turn: groups 1 and 3 of 16-byte records (index, index × id) and, by
// `middle`, group 2 of the same records, of records with an invalidation
// byte, a VLSD channel group (value i is i % 40 + 1 bytes of i), or such a
// VLSD group whose values group 1's records carry in a VLSD channel. The
// data lies in DT blocks or DZ blocks under a DL list.
struct QueuedGroups {
  enum class Middle { kFixed, kInvalidation, kVlsdGroup, kValuesOfGroup1 };
  static constexpr uint64_t kRecords = 20000;
  testutil::MemoryStreamBuf buffer;
  std::unique_ptr<mdf::detail::Dg4Block> dg;

  QueuedGroups(Middle middle, bool zipped) {
    ByteWriter data;
    const bool vlsd = middle == Middle::kVlsdGroup || middle == Middle::kValuesOfGroup1;
    uint64_t vlsd_bytes = 0;
    for (uint64_t i = 0; i < kRecords; ++i) {
      data.U8(1).U64(i).U64(i);
      if (vlsd) {
        const std::vector<uint8_t> value(i % 40 + 1, static_cast<uint8_t>(i));
        data.U8(2).U32(static_cast<uint32_t>(value.size())).Bytes(value);
        vlsd_bytes += 4 + value.size();
      } else {
        data.U8(2).U64(i).U64(i * 2);
        if (middle == Middle::kInvalidation) data.U8(static_cast<uint8_t>(i % 3 == 0 ? 1 : 0));
      }
      data.U8(3).U64(i).U64(i * 3);
    }
    testutil::MdfFile file;
    const int64_t dl = BlocksUnderList(file, data.bytes(), std::vector<std::pair<uint64_t, bool>>(
                                                               data.bytes().size() / 16384 + 1, {16384, zipped}));
    auto fixed = [&](uint64_t id, uint32_t invalid_bytes, int64_t vlsd_group) {
      std::vector<int64_t> channels{testutil::AddChannel(file, "index", CnFields{0, 0, 0, 0, 64}),
                                    testutil::AddChannel(file, "value", CnFields{0, 0, 8, 0, 64})};
      if (vlsd_group != 0) channels.push_back(testutil::AddChannel(file, "payload", CnFields{1, 10, 8, 0, 64}, vlsd_group));
      return testutil::AddGroup(file, "", CgFields{id, kRecords, 0, 16, invalid_bytes}, channels);
    };
    const int64_t second =
        vlsd ? file.Add4("##CG", {0, 0, 0, 0, 0, 0},
                         testutil::CgData(CgFields{2, kRecords, 1, static_cast<uint32_t>(vlsd_bytes), 0}))
             : fixed(2, middle == Middle::kInvalidation ? 1 : 0, 0);
    const int64_t first = fixed(1, 0, middle == Middle::kValuesOfGroup1 ? second : 0);
    const int64_t at = testutil::AddDataGroup(file, 1, {first, second, fixed(3, 0, 0)}, dl);
    buffer.bytes() = file.bytes();
    dg = testutil::ReadDataGroup(buffer, at);
  }
  mdf::detail::Cg4Block& group(size_t index) { return *dg->Cg4List()[index]; }
};

// The records of a QueuedGroups file as its cursors answer them, group 3
// taken whole first, then group 1, then group 2 (unless group 1's records
// carry its values): each record's bytes (and VLSD value), its sample index
// and what Record() answers; kept, or with `expected` compared with those of
// an earlier read. Also the most bytes the process's heap held beside what
// it held before, sampled after each record.
struct QueuedRead {
  std::vector<std::vector<uint8_t>> records;
  uint64_t count = 0;
  uint64_t first_difference = UINT64_MAX;
  bool failed = false;
  int64_t most_heap = 0;
};

QueuedRead ReadQueued(QueuedGroups& file, QueuedGroups::Middle middle, const std::shared_ptr<mdf::ReadBudget>& budget,
                      const std::vector<std::vector<uint8_t>>* expected = nullptr) {
  QueuedRead read;
  const int64_t heap_before = testutil::AllocationProbe::HeapBytesHeld();
  mdf::RecordFeed feed(file.buffer, *file.dg);
  feed.ShareBudget(budget);
  const bool values_of_first = middle == QueuedGroups::Middle::kValuesOfGroup1;
  std::vector<std::unique_ptr<mdf::RecordCursor>> cursors;
  for (const size_t index : {size_t{2}, size_t{0}, size_t{1}}) {
    if (index == 1 && values_of_first) continue;
    cursors.push_back(std::make_unique<mdf::RecordCursor>(feed, file.group(index)));
  }
  std::vector<uint8_t> value;
  for (const auto& cursor : cursors) {
    while (cursor->Next()) {
      std::vector<uint8_t> record(cursor->RecordData(), cursor->RecordData() + cursor->RecordSize());
      if (cursor->Record() != record) record.push_back(0xEE);  // marks a difference
      ByteWriter sample;
      sample.U64(cursor->Sample());
      const std::vector<uint8_t> sample_bytes = sample.bytes();
      record.insert(record.end(), sample_bytes.begin(), sample_bytes.end());
      if (values_of_first && cursor.get() == cursors[1].get()) {
        if (!cursor->VlsdValue(*file.group(0).Channels().back(), value)) value = {0xDD};
        record.insert(record.end(), value.begin(), value.end());
      }
      if (expected == nullptr) {
        read.records.push_back(std::move(record));
      } else if (read.first_difference == UINT64_MAX &&
                 (read.count >= expected->size() || (*expected)[read.count] != record)) {
        read.first_difference = read.count;
      }
      ++read.count;
      if (heap_before >= 0)
        read.most_heap = std::max(read.most_heap, testutil::AllocationProbe::HeapBytesHeld() - heap_before);
    }
    read.failed = read.failed || cursor->Failed();
  }
  return read;
}

}  // namespace

// Records of groups read long before their cursor takes them wait in their
// queues within the read budget and past it in a spill file: every record
// answers as when the budget holds them all, the budget is never held past
// its bound, and the heap holds little more than the budget.
TEST(RecordCursor, QueuedRecordsStayWithinTheBudget) {
  using Middle = QueuedGroups::Middle;
  constexpr uint64_t kSmall = 256 * 1024;
  struct Case {
    const char* what;
    Middle middle;
    bool zipped;
  } const cases[] = {
      {"fixed-length records", Middle::kFixed, false},
      {"records with invalidation bytes", Middle::kInvalidation, false},
      {"a VLSD channel group's values", Middle::kVlsdGroup, false},
      {"records carrying VLSD values read ahead", Middle::kValuesOfGroup1, false},
      {"DZ blocks", Middle::kFixed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueuedGroups file(c.middle, c.zipped);
    const QueuedRead whole = ReadQueued(file, c.middle, std::make_shared<mdf::ReadBudget>(uint64_t{1} << 30));
    ASSERT_FALSE(whole.failed);
    ASSERT_EQ(whole.records.size(), (c.middle == Middle::kValuesOfGroup1 ? 2 : 3) * QueuedGroups::kRecords);
    EXPECT_EQ(Word(whole.records.front().data()), 0u);
    EXPECT_EQ(Word(whole.records.front().data() + 8), 0u);
    EXPECT_EQ(Word(whole.records[1].data() + 8), 3u);

    const auto budget = std::make_shared<mdf::ReadBudget>(kSmall);
    const QueuedRead small = ReadQueued(file, c.middle, budget, &whole.records);
    EXPECT_FALSE(small.failed);
    EXPECT_EQ(small.count, whole.records.size());
    EXPECT_EQ(small.first_difference, UINT64_MAX);
    EXPECT_LE(budget->MostHeld(), budget->Bound());
    EXPECT_EQ(budget->Held(), 0u);
    if (testutil::AllocationProbe::Available()) {
      EXPECT_LE(small.most_heap, static_cast<int64_t>(2 * kSmall));
    }
  }
}

// Queued records leave the feed's Advance in the order it always named
// them: the queued group of the lowest record id first, whole, then the
// next; then the records as they are read.
TEST(RecordCursor, AdvanceNamesQueuedGroupsByRecordId) {
  QueuedGroups file(QueuedGroups::Middle::kFixed, false);
  mdf::RecordFeed feed(file.buffer, *file.dg);
  feed.ShareBudget(std::make_shared<mdf::ReadBudget>(64 * 1024));
  mdf::RecordCursor first(feed, file.group(0));
  mdf::RecordCursor second(feed, file.group(1));
  mdf::RecordCursor third(feed, file.group(2));
  for (uint64_t i = 0; i < QueuedGroups::kRecords / 2; ++i) ASSERT_TRUE(third.Next());
  mdf::RecordCursor* const by_id[] = {nullptr, &first, &second, &third};
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // record id, records in a row
  for (uint64_t id = 0; feed.Advance(id);) {
    ASSERT_GE(id, 1u);
    ASSERT_LE(id, 3u);
    ASSERT_TRUE(by_id[id]->Next());
    ASSERT_EQ(Word(by_id[id]->RecordData() + 8), by_id[id]->Sample() * id);
    if (runs.empty() || runs.back().first != id) runs.emplace_back(id, 0);
    ++runs.back().second;
  }
  EXPECT_FALSE(feed.Failed());
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0], std::make_pair(uint64_t{1}, QueuedGroups::kRecords / 2));
  EXPECT_EQ(runs[1], std::make_pair(uint64_t{2}, QueuedGroups::kRecords / 2));
  EXPECT_EQ(runs[2].first, 1u);
}

// A spill file that cannot be made or written fails the read with the
// system's reason, once; no record is lost quietly.
TEST(RecordCursor, QueueSpillThatFailsFailsTheRead) {
  struct Case {
    const char* what;
    const char* reason;
  } const cases[] = {
      {"no folder for the spill file", "No such file or directory"},
      {"a file-size limit", "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QueuedGroups file(QueuedGroups::Middle::kFixed, false);
    testutil::MdfLogCapture log;
    const char* const tmpdir = std::getenv("TMPDIR");
    const std::string kept = tmpdir != nullptr ? tmpdir : "";
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const sighandler_t was = signal(SIGXFSZ, SIG_IGN);
    if (std::string(c.reason) == "File too large") {
      struct rlimit limited = before;
      limited.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    } else {
      setenv("TMPDIR", "/nonexistent/busrow-spill", 1);
    }
    QueuedRead read = ReadQueued(file, QueuedGroups::Middle::kFixed, std::make_shared<mdf::ReadBudget>(64 * 1024));
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, was);
    if (tmpdir != nullptr) {
      setenv("TMPDIR", kept.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_TRUE(read.failed);
    EXPECT_LT(read.count, 3 * QueuedGroups::kRecords);
    EXPECT_EQ(log.Count(c.reason), 1u);
  }
}
