#include "support/byte_stream.h"

#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/process_memory.h"
#include "common/test_files.h"
#include "common/test_streams.h"
#include "support/crc32.h"
#include "support/stream_cursor.h"
#include "support/system_pages.h"

// The C library wants a positioning call between a read and a following
// write, and the other way round; this system's library tolerates the switch
// without one, so a missing call shows in nothing the file holds. This
// program's own fseeko comes before the library's and counts the calls the
// file streams make.
namespace {
int fseeko_calls = 0;
}  // namespace

extern "C" int fseeko(FILE* file, off_t offset, int whence) {
  using fseeko_fn = int (*)(FILE*, off_t, int);
  static const auto next = reinterpret_cast<fseeko_fn>(dlsym(RTLD_NEXT, "fseeko"));
  ++fseeko_calls;
  return next(file, offset, whence);
}

namespace {

// A memory stream and a faulty stream over it (which owns it).
class Streams : public ::testing::Test {
 protected:
  void SetUp() override { memory = spy.inner; }

  void Fill(int n) {
    std::vector<uint8_t> bytes(n);
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(stream_write(memory, bytes.data(), n), n);
    ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  }

  testutil::FaultyStream spy;
  byte_stream* memory = nullptr;
};

std::vector<uint8_t> ReadAll(byte_stream* s, int64_t chunk = 7) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    int64_t got = stream_read(s, buf.data(), chunk);
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

TEST_F(Streams, MissingOperationsAnswerMinusTwo) {
  byte_stream* crc = crc_stream_new(memory);
  ASSERT_NE(crc, nullptr);
  EXPECT_EQ(stream_tell(crc), -2);
  EXPECT_EQ(stream_seek(crc, 0, STREAM_SEEK_SET), -2);
  EXPECT_EQ(stream_size(crc), -2);
  byte_stream* buffered = buffered_stream_new(memory, false, 16);
  ASSERT_NE(buffered, nullptr);
  EXPECT_EQ(stream_write(buffered, "x", 1), -2);
  static const byte_stream_ops none = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  byte_stream bare{&none};
  char c;
  EXPECT_EQ(stream_read(&bare, &c, 1), -2);
  EXPECT_EQ(stream_close(&bare), 0);
  EXPECT_EQ(stream_close(nullptr), 0);
  EXPECT_EQ(stream_close(buffered), 0);
  EXPECT_EQ(stream_close(crc), 0);
}

TEST_F(Streams, GenericRoutinesRefuseNullArguments) {
  int64_t pos = 5;
  EXPECT_FALSE(stream_tell_into(nullptr, &pos));
  EXPECT_FALSE(stream_tell_into(memory, nullptr));
  EXPECT_TRUE(stream_tell_into(memory, &pos));
  EXPECT_EQ(pos, 0);
  EXPECT_FALSE(stream_seek_to(nullptr, 0));
  EXPECT_EQ(stream_size(nullptr), -1);
  EXPECT_FALSE(stream_copy(nullptr, memory));
  EXPECT_FALSE(stream_copy(memory, nullptr));
}

TEST_F(Streams, WhenceThreeFailsInEveryKindWithSeek) {
  testutil::TempDir dir;
  testutil::WriteFileText(dir.file("f"), "abc");
  byte_stream* file = file_stream_open(dir.file("f").c_str(), 0);
  ASSERT_NE(file, nullptr);
  Fill(10);
  byte_stream* window = window_stream_new(memory, 2, 8);
  byte_stream* buffered = buffered_stream_new(memory, false, 8);
  for (byte_stream* s : {file, memory, window, buffered}) EXPECT_EQ(stream_seek(s, 0, 3), -1);
  stream_close(buffered);
  stream_close(window);
  EXPECT_EQ(stream_close(file), 0);
}

TEST_F(Streams, MemoryStreamReadsWhatWasWritten) {
  ASSERT_EQ(stream_write(memory, "hello", 5), 5);
  EXPECT_EQ(stream_seek(memory, 2, STREAM_SEEK_SET), 2);
  char buf[10] = {};
  EXPECT_EQ(stream_read(memory, buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "llo");
  EXPECT_EQ(stream_tell(memory), 5);
  EXPECT_EQ(stream_size(memory), 5);
}

TEST_F(Streams, MemoryStreamSeekBoundsAndReadsPastTheSize) {
  ASSERT_EQ(stream_write(memory, "abc", 3), 3);  // capacity 4
  EXPECT_EQ(stream_seek(memory, 5, STREAM_SEEK_SET), -1);
  EXPECT_EQ(stream_tell(memory), 3);
  EXPECT_EQ(stream_seek(memory, -1, STREAM_SEEK_SET), -1);
  EXPECT_EQ(stream_seek(memory, -4, STREAM_SEEK_CUR), -1);
  EXPECT_EQ(stream_seek(memory, 4, STREAM_SEEK_SET), 4);  // between size and capacity
  char c;
  EXPECT_EQ(stream_read(memory, &c, 1), 0);
}

TEST_F(Streams, MemoryStreamSeekFromTheEndGrowsWithZeros) {
  ASSERT_EQ(stream_write(memory, "abc", 3), 3);
  EXPECT_EQ(stream_seek(memory, 4, STREAM_SEEK_END), 7);
  EXPECT_EQ(stream_size(memory), 7);
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(memory), (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0}));
  // More than one 512-byte piece of zeros.
  EXPECT_EQ(stream_seek(memory, 1500, STREAM_SEEK_END), 1507);
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  std::vector<uint8_t> all = ReadAll(memory, 4096);
  ASSERT_EQ(all.size(), 1507u);
  for (size_t i = 3; i < all.size(); ++i) ASSERT_EQ(all[i], 0) << i;
}

TEST_F(Streams, MemoryStreamGapBeforeALaterWriteReadsAsZeros) {
  byte_stream* memory = memory_stream_new();
  ASSERT_EQ(stream_write(memory, "ab", 2), 2);  // capacity 2
  ASSERT_EQ(stream_write(memory, "cd", 2), 2);  // capacity 4
  ASSERT_EQ(stream_write(memory, "e", 1), 1);   // capacity 8, size 5
  ASSERT_EQ(stream_seek(memory, 7, STREAM_SEEK_SET), 7);
  ASSERT_EQ(stream_write(memory, "z", 1), 1);
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(memory), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 0, 0, 'z'}));
  stream_close(memory);
}

TEST_F(Streams, WindowBoundsOverAHundredBytes) {
  Fill(100);
  byte_stream* w = window_stream_new(memory, 28, 96);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(stream_tell(w), 0);
  EXPECT_EQ(stream_seek(w, 10, STREAM_SEEK_END), 68);
  EXPECT_EQ(stream_seek(w, -10, STREAM_SEEK_END), 58);
  EXPECT_EQ(stream_seek(w, -50, STREAM_SEEK_CUR), 8);
  EXPECT_EQ(stream_seek(w, -5, STREAM_SEEK_SET), 0);  // raised to the start
  EXPECT_EQ(stream_seek(w, 60, STREAM_SEEK_SET), 60);
  uint8_t buf[100];
  EXPECT_EQ(stream_read(w, buf, 100), 8);
  EXPECT_EQ(buf[0], 88);
  EXPECT_EQ(buf[7], 95);
  EXPECT_EQ(stream_read(w, buf, 100), 0);
  EXPECT_EQ(stream_write(w, buf, 1), 0);
  EXPECT_EQ(stream_read(w, buf, 0), 0);
  EXPECT_EQ(stream_read(w, buf, -3), 0);
  stream_close(w);
  EXPECT_EQ(stream_tell(memory), 96);  // the inner stream stays open
}

TEST_F(Streams, WindowNeverReadsWithANegativeCount) {
  Fill(100);
  // Inner position beyond the end, and an end before the start.
  byte_stream* w = window_stream_new(memory, 10, 20);
  ASSERT_EQ(stream_seek(memory, 50, STREAM_SEEK_SET), 50);
  uint8_t buf[8];
  EXPECT_EQ(stream_read(w, buf, 8), 0);
  EXPECT_EQ(stream_tell(w), -1);
  stream_close(w);
  w = window_stream_new(memory, 28, 20);
  EXPECT_EQ(stream_read(w, buf, 8), 0);
  EXPECT_EQ(stream_write(w, buf, 8), 0);
  stream_close(w);
  EXPECT_EQ(stream_size(memory), 100);
}

TEST_F(Streams, WindowWithoutEndReachesTheInnerEnd) {
  Fill(40);
  byte_stream* w = window_stream_new(memory, 30, -1);
  EXPECT_EQ(stream_seek(w, 0, STREAM_SEEK_END), 10);
  EXPECT_EQ(stream_seek(w, 0, STREAM_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(w).size(), 10u);
  stream_close(w);
}

TEST_F(Streams, BufferedCapacityIsRoundedToEight) {
  Fill(100);
  byte_stream* b = buffered_stream_new(&spy.base, false, 13);
  uint8_t c;
  ASSERT_EQ(stream_read(b, &c, 1), 1);
  ASSERT_EQ(spy.read_counts.size(), 1u);
  EXPECT_EQ(spy.read_counts[0], 16);
  stream_close(b);
  EXPECT_EQ(buffered_stream_new(memory, false, 0), nullptr);
  EXPECT_EQ(buffered_stream_new(nullptr, false, 8), nullptr);
}

TEST_F(Streams, BufferedReadsAcrossRefillsAndSeeks) {
  Fill(100);
  for (int64_t size : {8, 13, 64, 100, 4096}) {
    SCOPED_TRACE(size);
    byte_stream* b = buffered_stream_new(memory, false, size);
    std::vector<uint8_t> all = ReadAll(b, 11);
    ASSERT_EQ(all.size(), 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(all[i], i);
    EXPECT_EQ(stream_tell(b), 100);
    uint8_t buf[5];
    EXPECT_EQ(stream_seek(b, 37, STREAM_SEEK_SET), 37);
    ASSERT_EQ(stream_read(b, buf, 5), 5);
    EXPECT_EQ(buf[0], 37);
    EXPECT_EQ(stream_seek(b, -10, STREAM_SEEK_CUR), 32);
    ASSERT_EQ(stream_read(b, buf, 1), 1);
    EXPECT_EQ(buf[0], 32);
    EXPECT_EQ(stream_seek(b, -3, STREAM_SEEK_END), 97);
    EXPECT_EQ(stream_read(b, buf, 5), 3);
    EXPECT_EQ(buf[2], 99);
    EXPECT_EQ(stream_seek(b, 150, STREAM_SEEK_SET), -1);  // the memory stream refuses
    EXPECT_EQ(stream_tell(b), 100);
    EXPECT_EQ(stream_seek(b, -1, STREAM_SEEK_SET), -1);
    stream_close(b);
  }
}

TEST_F(Streams, BufferedRefillReportsAFailingInnerRead) {
  Fill(40);
  byte_stream* b = buffered_stream_new(&spy.base, false, 16);
  uint8_t buf[32];
  ASSERT_EQ(stream_read(b, buf, 10), 10);
  spy.fail_read = true;
  EXPECT_EQ(stream_read(b, buf, 10), 6);  // what the buffer still held
  EXPECT_EQ(stream_read(b, buf, 10), -1);  // a failure, not the end of the data
  EXPECT_EQ(stream_tell(b), 16);
  spy.fail_read = false;
  ASSERT_EQ(stream_read(b, buf, 4), 4);
  EXPECT_EQ(buf[0], 16);
  stream_close(b);
}

TEST_F(Streams, BufferedRefillKeepsItsStateWhenTheInnerSeekMisses) {
  Fill(40);
  byte_stream* b = buffered_stream_new(&spy.base, false, 16);
  uint8_t buf[32];
  ASSERT_EQ(stream_read(b, buf, 10), 10);
  spy.fail_seek = true;
  EXPECT_EQ(stream_read(b, buf, 10), 6);  // what the buffer still held
  EXPECT_EQ(stream_read(b, buf, 10), -1);
  EXPECT_EQ(stream_tell(b), 16);
  EXPECT_EQ(stream_seek(b, 30, STREAM_SEEK_SET), -1);
  EXPECT_EQ(stream_tell(b), 16);
  spy.fail_seek = false;
  ASSERT_EQ(stream_read(b, buf, 4), 4);
  EXPECT_EQ(buf[0], 16);
  // A failing inner read during a seek keeps the old position.
  spy.fail_read = true;
  EXPECT_EQ(stream_seek(b, 35, STREAM_SEEK_SET), 20);
  stream_close(b);
}

TEST_F(Streams, SizeOfBufferedFileLeavesThePosition) {
  testutil::TempDir dir;
  testutil::WriteFileText(dir.file("f"), std::string(300, 'x'));
  byte_stream* file = file_stream_open(dir.file("f").c_str(), 0);
  byte_stream* b = buffered_stream_new(file, true, 64);
  uint8_t buf[10];
  ASSERT_EQ(stream_read(b, buf, 10), 10);
  EXPECT_EQ(stream_size(b), 300);
  EXPECT_EQ(stream_tell(b), 10);
  EXPECT_EQ(ReadAll(b).size(), 290u);
  EXPECT_EQ(stream_close(b), 0);
}

// A buffer as large as the file must not read the file whole on the first
// read: a file that is no log is refused after its first bytes, and a log is
// read where its readers ask. Each byte comes from the inner stream once,
// whatever the order of the reads.
TEST_F(Streams, BufferedFillsOnlyWhereReadsAsk) {
  constexpr int kSize = (3 << 20) + 100;
  Fill(kSize);
  for (int64_t capacity : {int64_t{kSize}, int64_t{kSize} + (1 << 20)}) {
    SCOPED_TRACE(capacity);
    spy.read_counts.clear();
    spy.delivered = 0;
    byte_stream* b = buffered_stream_new(&spy.base, false, capacity);
    ASSERT_NE(b, nullptr);
    uint8_t buf[100];
    ASSERT_EQ(stream_read(b, buf, 1), 1);
    ASSERT_EQ(spy.read_counts.size(), 1u);
    EXPECT_LE(spy.read_counts[0], 1 << 20);
    const int64_t far = (5 << 19) + 3;
    ASSERT_EQ(stream_seek(b, far, STREAM_SEEK_SET), far);
    ASSERT_EQ(stream_read(b, buf, 10), 10);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(far));
    EXPECT_LE(spy.delivered, 2 << 20);
    // Back to the start, then everything in order: nothing is read twice.
    ASSERT_EQ(stream_seek(b, 0, STREAM_SEEK_SET), 0);
    std::vector<uint8_t> all = ReadAll(b, 4099);
    ASSERT_EQ(all.size(), static_cast<size_t>(kSize));
    for (int i = 0; i < kSize; i += 997) ASSERT_EQ(all[i], static_cast<uint8_t>(i));
    EXPECT_EQ(spy.delivered, kSize);
    stream_close(b);
    ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  }
}

// A buffer as large as a large file is a window over all of it, but holds
// only the pieces read last in memory: reading the whole file through it
// never makes it as large as the file. A piece given back is read again
// when it is needed again.
TEST_F(Streams, LargeBufferHoldsABoundedPartOfTheFile) {
  constexpr int kSize = 96 << 20;
  Fill(kSize);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  if (!testutil::ResetPeakMemory()) GTEST_SKIP() << "this system cannot reset the memory peak";
  const int64_t resident = testutil::StatusKiB("VmRSS");
  std::vector<uint8_t> chunk(1 << 16);
  int64_t total = 0;
  for (int64_t got; (got = stream_read(b, chunk.data(), static_cast<int64_t>(chunk.size()))) > 0;) {
    ASSERT_EQ(chunk[0], static_cast<uint8_t>(total));
    total += got;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, 64 << 10);
  EXPECT_EQ(spy.delivered, kSize);
  // The first piece was given back: reading it again reads it again, right.
  ASSERT_EQ(stream_seek(b, 5, STREAM_SEEK_SET), 5);
  uint8_t byte = 0;
  ASSERT_EQ(stream_read(b, &byte, 1), 1);
  EXPECT_EQ(byte, 5);
  EXPECT_GT(spy.delivered, kSize);
  stream_close(b);
}

// Reads that skip about the file (records in one place, their signal data
// in another) must not keep more of it than reads in order do: a piece
// given back goes back whole, whatever the size of the system's pages.
TEST_F(Streams, LargeBufferReadInStepsHoldsABoundedPartOfTheFile) {
  constexpr int kSize = 192 << 20;
  Fill(kSize);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  if (!testutil::ResetPeakMemory()) GTEST_SKIP() << "this system cannot reset the memory peak";
  const int64_t resident = testutil::StatusKiB("VmRSS");
  // One byte of every other piece.
  for (int64_t at = 5; at < kSize; at += int64_t{2} << 20) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    uint8_t byte = 0;
    ASSERT_EQ(stream_read(b, &byte, 1), 1);
    ASSERT_EQ(byte, static_cast<uint8_t>(at));
  }
  EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, 48 << 10);
  stream_close(b);
}

// Reads that go back and forth between places of a file (the groups of a
// merge, records and their signal data, a block tree) keep the pieces they
// use: a piece in use is never the one given back, and a buffer smaller than
// the file holds a piece at each place, so that each byte is read once
// whatever the order. What an own buffer holds stays a few pieces.
TEST_F(Streams, BufferedReadsThatAlternateReadEachByteOnce) {
  constexpr int kSize = 48 << 20;
  Fill(kSize);
  struct Case {
    int64_t capacity;
    int places;
    int64_t span;  // bytes read in order at each place
  };
  const Case cases[] = {
      {int64_t{1} << 20, 2, int64_t{2} << 20},  // a small buffer: several smaller pieces
      {int64_t{1} << 20, 3, int64_t{1} << 20},
      {int64_t{6} << 20, 2, int64_t{4} << 20},  // an own mapping smaller than the file
      {kSize, 2, int64_t{40} << 20},            // the whole file: one place stays while another streams
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    SCOPED_TRACE(c.places);
    spy.delivered = 0;
    byte_stream* b = buffered_stream_new(&spy.base, false, c.capacity);
    ASSERT_NE(b, nullptr);
    const int64_t apart = (kSize - (1 << 20)) / (c.capacity < kSize ? c.places : c.places - 1);
    // With the whole file, the first place streams; the others read a few
    // bytes each time and so stay in their first pieces all along.
    std::vector<int64_t> at(c.places);
    for (int p = 0; p < c.places; ++p) at[p] = p * apart + 5;
    std::vector<uint8_t> chunk(4099);
    for (int64_t done = 0; done < c.span; done += static_cast<int64_t>(chunk.size())) {
      for (int p = 0; p < c.places; ++p) {
        const int64_t n = p == 0 || c.capacity < kSize ? static_cast<int64_t>(chunk.size()) : 16;
        ASSERT_EQ(stream_seek(b, at[p], STREAM_SEEK_SET), at[p]);
        ASSERT_EQ(stream_read(b, chunk.data(), n), n);
        ASSERT_EQ(chunk[n - 1], static_cast<uint8_t>(at[p] + n - 1));
        at[p] += n;
      }
    }
    // Each place's bytes came once, rounded out to whole MiB at each end
    // (pieces are at most that large).
    constexpr int64_t kMiB = int64_t{1} << 20;
    int64_t spanned = 0;
    for (int p = 0; p < c.places; ++p) spanned += (at[p] + kMiB - 1) / kMiB * kMiB - (p * apart + 5) / kMiB * kMiB;
    EXPECT_LE(spy.delivered, spanned);
    stream_close(b);
  }
}

// An own buffer of the whole file holds a few pieces at most, whatever the
// reads: a log's block tree read from all over the file must not hold the
// Many places read in turn, more than the buffer has pieces for (the lanes
// of a merge, each reading a small window of its own block): a piece is
// given up before its place reads on, so a fill of a whole piece for each
// small read would read the file many times over. Once pieces go mostly
// unused, a fill at a new place reads about what the read asks, and a
// place that reads on in order gets larger fills again.
TEST_F(Streams, ReadsAtMorePlacesThanSlotsReadLittleMoreThanTheyTake) {
  constexpr int kSize = 40 << 20;
  Fill(kSize);
  struct Case {
    int64_t capacity;
    int places;
    int64_t window;
  };
  const Case cases[] = {
      {kSize, 300, 4096},           // an own mapping: pieces of 128 KiB
      {kSize, 300, 6000},           // windows that straddle 4 KiB
      {int64_t{1} << 20, 100, 4096},  // a smaller buffer: 16 pieces of 64 KiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    SCOPED_TRACE(c.window);
    spy.delivered = 0;
    spy.read_counts.clear();
    byte_stream* b = buffered_stream_new(&spy.base, false, c.capacity);
    ASSERT_NE(b, nullptr);
    const int64_t apart = (kSize - (1 << 20)) / c.places;
    std::vector<int64_t> at(c.places);
    for (int p = 0; p < c.places; ++p) at[p] = p * apart + 3;
    std::vector<uint8_t> chunk(static_cast<size_t>(c.window));
    int64_t taken = 0;
    for (int round = 0; round < 12; ++round) {
      for (int p = 0; p < c.places; ++p) {
        ASSERT_EQ(stream_seek(b, at[p], STREAM_SEEK_SET), at[p]);
        ASSERT_EQ(stream_read(b, chunk.data(), c.window), c.window);
        for (int64_t i = 0; i < c.window; i += 511)
          ASSERT_EQ(chunk[i], static_cast<uint8_t>(at[p] + i)) << p << " " << round;
        at[p] += c.window;
        taken += c.window;
      }
    }
    // At most the 4 KiB a seek reads to find its place, then the window.
    EXPECT_LE(spy.delivered, 3 * taken);
    // Then one place read on in order: its fills grow back to whole pieces.
    const size_t fills = spy.read_counts.size();
    ASSERT_EQ(stream_seek(b, at[0], STREAM_SEEK_SET), at[0]);
    std::vector<uint8_t> run(4 << 20);
    ASSERT_EQ(stream_read(b, run.data(), 4096), 4096);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(stream_read(b, run.data(), 16384), 16384);
    EXPECT_LE(spy.read_counts.size() - fills, 100u);
    stream_close(b);
  }
}

// pieces of the file besides the tree, nor read much more than the tree.
TEST_F(Streams, LargeBufferHoldsAFewPieces) {
  constexpr int kSize = 64 << 20;
  Fill(kSize);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  if (!testutil::ResetPeakMemory()) GTEST_SKIP() << "this system cannot reset the memory peak";
  const int64_t resident = testutil::StatusKiB("VmRSS");
  // One byte of every piece, back to front.
  for (int64_t at = kSize - 7; at >= 0; at -= int64_t{1} << 20) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    uint8_t byte = 0;
    ASSERT_EQ(stream_read(b, &byte, 1), 1);
    ASSERT_EQ(byte, static_cast<uint8_t>(at));
  }
  EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, 12 << 10);
  EXPECT_LE(spy.delivered, kSize / 4);
  stream_close(b);
}

// A reader done with what it read so far (a log's block tree, before its
// data) gives the buffer's pieces back: their memory goes, and a piece is
// read again, right, when a read needs it again. Buffers small enough to
// live on the heap, and other streams, are left as they are.
TEST_F(Streams, BufferGivesBackThePiecesItHolds) {
  constexpr int kSize = 24 << 20;
  Fill(kSize);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  const int64_t before = testutil::StatusKiB("VmRSS");
  if (before < 0) GTEST_SKIP() << "this system does not tell the memory a process holds";
  // Every byte, without the read at the end that would find it.
  std::vector<uint8_t> chunk(1 << 16);
  for (int at = 0; at < kSize; at += static_cast<int>(chunk.size()))
    ASSERT_EQ(stream_read(b, chunk.data(), static_cast<int64_t>(chunk.size())), static_cast<int64_t>(chunk.size()));
  // The buffer holds its last 32 pieces of 128 KiB.
  const int64_t filled = testutil::StatusKiB("VmRSS");
  EXPECT_GT(filled - before, 3 << 10);
  buffered_stream_give_back(b);
  EXPECT_LT(testutil::StatusKiB("VmRSS"), filled - (3 << 10));
  EXPECT_EQ(spy.delivered, kSize);
  const int64_t far = (5 << 20) + 3;
  ASSERT_EQ(stream_seek(b, far, STREAM_SEEK_SET), far);
  uint8_t byte = 0;
  ASSERT_EQ(stream_read(b, &byte, 1), 1);
  EXPECT_EQ(byte, static_cast<uint8_t>(far));
  // A place read anew: the page that holds it.
  EXPECT_EQ(spy.delivered, kSize + 4096);
  stream_close(b);

  // A small buffer keeps what it holds; another kind of stream is untouched.
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  spy.delivered = 0;
  byte_stream* small = buffered_stream_new(&spy.base, false, 4096);
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(stream_read(small, &byte, 1), 1);
  buffered_stream_give_back(small);
  ASSERT_EQ(stream_seek(small, 7, STREAM_SEEK_SET), 7);
  ASSERT_EQ(stream_read(small, &byte, 1), 1);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(spy.delivered, 4096);
  stream_close(small);
  buffered_stream_give_back(memory);
  ASSERT_EQ(stream_seek(memory, 9, STREAM_SEEK_SET), 9);
  ASSERT_EQ(stream_read(memory, &byte, 1), 1);
  EXPECT_EQ(byte, 9);
}

// Each page's bytes differ from every other page's: a page served from the
// wrong place shows.
uint8_t PageByte(int64_t at) { return static_cast<uint8_t>(at * 7 + at / 4096 * 13); }

void WritePageBytes(byte_stream* memory, int size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = PageByte(i);
  ASSERT_EQ(stream_write(memory, bytes.data(), size), size);
}

// A reader wanting a little room takes it from the pages a read in file
// order reaches last; the others stay and are not read again.
TEST_F(Streams, KeptPagesGiveWayFromTheLastDown) {
  constexpr int kSize = 8 << 20;
  WritePageBytes(memory, kSize);
  const auto expected = PageByte;
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  buffered_stream_keep_pages(b, kSize);
  uint8_t chunk[100];
  const auto read_all = [&] {
    for (int64_t at = 0; at + 100 <= kSize; at += 3000) {
      ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
      ASSERT_EQ(stream_read(b, chunk, 100), 100);
      for (int i = 0; i < 100; i += 9) ASSERT_EQ(chunk[i], expected(at + i)) << at;
    }
  };
  read_all();
  const uint64_t kept = buffered_stream_kept_bytes(b);
  ASSERT_GT(kept, static_cast<uint64_t>(kSize) / 2);
  // Pages go whole, and a kept page is a whole page of the system.
  const uint64_t page = std::max<uint64_t>(static_cast<uint64_t>(buffered_stream_fill_page(b)), system_page_size());
  const uint64_t wanted = (1 << 20) + 5;
  const uint64_t left = buffered_stream_drop_last_kept_pages(b, wanted);
  EXPECT_EQ(left, buffered_stream_kept_bytes(b));
  EXPECT_LE(kept - left, wanted + page);
  EXPECT_GE(kept - left, wanted);
  // The first half is still kept, read where it is.
  spy.delivered = 0;
  for (int64_t at = 0; at + 100 <= kSize / 2; at += 3000) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    ASSERT_EQ(stream_read(b, chunk, 100), 100);
    ASSERT_EQ(chunk[0], expected(at));
  }
  EXPECT_EQ(spy.delivered, 0);
  // The dropped end reads right from the file again.
  for (int64_t at = kSize - (1 << 20); at + 100 <= kSize; at += 3000) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    ASSERT_EQ(stream_read(b, chunk, 100), 100);
    for (int i = 0; i < 100; i += 9) ASSERT_EQ(chunk[i], expected(at + i)) << at;
  }
  EXPECT_GT(spy.delivered, 0);
  // Asked for more than is kept, all go.
  EXPECT_EQ(buffered_stream_drop_last_kept_pages(b, uint64_t{1} << 40), 0u);
  EXPECT_EQ(buffered_stream_kept_bytes(b), 0u);
  read_all();
  stream_close(b);
}

// On a system of pages larger than the buffer fills by (16 KiB and 64 KiB
// on some arm64 and ppc64el kernels), kept pages go back to the system only
// whole: the system refuses a start off one of its pages and rounds a
// length up, and either would leave pages counted as gone, or make pages
// still kept read as zeros. Every byte read is the file's, whether the
// pages went as the reads passed them or gave way to a reader.
TEST_F(Streams, KeptPagesGoBackWholeOnSystemsOfLargerPages) {
  constexpr int kSize = 8 << 20;
  WritePageBytes(memory, kSize);
  const auto expected = PageByte;
  struct ActAs {
    ~ActAs() { system_pages_act_as(0); }
  } restore;
  const uint64_t own_page = system_page_size();
  for (const uint64_t system_page : {uint64_t{0}, uint64_t{16} << 10, uint64_t{64} << 10}) {
    SCOPED_TRACE(system_page);
    // A system of larger pages than these acts as none of them.
    if (system_page != 0 && system_page <= own_page) continue;
    ASSERT_TRUE(system_pages_act_as(system_page));
    const system_pages_counts before = system_pages_counted();
    ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
    byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
    ASSERT_NE(b, nullptr);
    buffered_stream_keep_pages(b, kSize);
    uint8_t chunk[100];
    const auto read_spread = [&](int64_t from, int64_t to) {
      for (int64_t at = from; at + 100 <= to; at += 3000) {
        ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
        ASSERT_EQ(stream_read(b, chunk, 100), 100);
        for (int i = 0; i < 100; i += 9) ASSERT_EQ(chunk[i], expected(at + i)) << at;
      }
    };
    // The tree's read keeps pages here and there.
    read_spread(0, kSize);
    buffered_stream_give_back(b);
    const uint64_t kept = buffered_stream_kept_bytes(b);
    ASSERT_GT(kept, static_cast<uint64_t>(kSize) / 2);
    // The data's read passes the first quarter in order, starting off a
    // page of the system: those pages go a run at a time.
    std::vector<uint8_t> piece(5000);
    ASSERT_EQ(stream_seek(b, 1000, STREAM_SEEK_SET), 1000);
    for (int64_t at = 1000; at + 5000 <= kSize / 4; at += 5000) {
      ASSERT_EQ(stream_read(b, piece.data(), 5000), 5000);
      for (int i = 0; i < 5000; i += 97) ASSERT_EQ(piece[static_cast<size_t>(i)], expected(at + i)) << at;
    }
    EXPECT_LT(buffered_stream_kept_bytes(b), kept);
    // A reader wants room an odd number of bytes large.
    const uint64_t left = buffered_stream_drop_last_kept_pages(b, (uint64_t{1} << 20) + 5);
    EXPECT_EQ(left, buffered_stream_kept_bytes(b));
    // Everything still reads as the file holds it, kept or read again.
    read_spread(0, kSize);
    read_spread(1500, kSize);
    const system_pages_counts after = system_pages_counted();
    EXPECT_EQ(after.refused, before.refused) << "give-backs the system refused";
    EXPECT_EQ(after.rounded, before.rounded) << "give-backs the system rounded up";
    EXPECT_GT(after.exact, before.exact);
    stream_close(b);
  }
}

// Kept pages that lie apart (a block's first and last page, the data
// between never kept) give way to readers that want a few bytes each in
// calls of the shortest run that goes back cheaply, the pages no longer
// kept between them in the same call: not a call for each page. What a
// call gives beyond the bytes wanted is room for the next ones; a reader
// that wants nothing takes nothing.
TEST_F(Streams, KeptPagesLyingApartGiveWayInLongRuns) {
  constexpr int kSize = 8 << 20;
  constexpr int64_t kApart = 32 << 10;
  constexpr uint64_t kCheapRun = 256 << 10;
  WritePageBytes(memory, kSize);
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  buffered_stream_keep_pages(b, kSize);
  uint8_t chunk[100];
  for (int64_t at = 0; at + 100 <= kSize; at += kApart) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    ASSERT_EQ(stream_read(b, chunk, 100), 100);
  }
  buffered_stream_give_back(b);
  const uint64_t kept = buffered_stream_kept_bytes(b);
  const uint64_t page = std::max<uint64_t>(static_cast<uint64_t>(buffered_stream_fill_page(b)), system_page_size());
  if (page * 2 > static_cast<uint64_t>(kApart)) GTEST_SKIP() << "pages of the system too large to lie apart here";
  ASSERT_GE(kept, 4 * kCheapRun);
  EXPECT_EQ(buffered_stream_drop_last_kept_pages(b, 0), kept) << "pages that went for no room wanted";
  const system_pages_counts before = system_pages_counted();
  EXPECT_EQ(buffered_stream_drop_last_kept_pages(b, 100), kept - kCheapRun);
  uint64_t calls = 1;
  while (buffered_stream_kept_bytes(b) > 0 && calls < 1000) {
    buffered_stream_drop_last_kept_pages(b, 100);
    ++calls;
  }
  const system_pages_counts after = system_pages_counted();
  EXPECT_EQ(buffered_stream_kept_bytes(b), 0u);
  EXPECT_EQ(after.exact - before.exact, calls);
  EXPECT_LE(calls, (kept + kCheapRun - 1) / kCheapRun) << "give-way calls";
  EXPECT_EQ(after.short_runs, before.short_runs) << "give-backs of a few pages";
  for (int64_t at = 0; at + 100 <= kSize; at += kApart / 3) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    ASSERT_EQ(stream_read(b, chunk, 100), 100);
    for (int i = 0; i < 100; i += 9) ASSERT_EQ(chunk[i], PageByte(at + i)) << at;
  }
  stream_close(b);
}

// The kept pages the data's read reads over go back a whole run at a time,
// or, gathered short of a run, when a reader wants their room; each
// give-back in which pages went is counted (the fuzz build's marks of
// both), a read over pages gone already counts nothing.
TEST_F(Streams, PassedKeptPagesCountTheirGiveBacks) {
  constexpr int kSize = 8 << 20;
  WritePageBytes(memory, kSize);
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
  ASSERT_NE(b, nullptr);
  buffered_stream_keep_pages(b, kSize);
  uint8_t chunk[100];
  for (int64_t at = 0; at + 100 <= kSize; at += 3000) {
    ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
    ASSERT_EQ(stream_read(b, chunk, 100), 100);
  }
  buffered_stream_give_back(b);
  const auto expect_counts = [b](uint64_t cut_short, uint64_t whole_runs) {
    const buffered_stream_passed passed = buffered_stream_passed_given_back(b);
    EXPECT_EQ(passed.cut_short, cut_short);
    EXPECT_EQ(passed.whole_runs, whole_runs);
  };
  expect_counts(0, 0);
  // In order over two runs of a MiB and a half.
  std::vector<uint8_t> piece(5000);
  ASSERT_EQ(stream_seek(b, 0, STREAM_SEEK_SET), 0);
  for (int64_t at = 0; at + 5000 <= (5 << 20) / 2; at += 5000)
    ASSERT_EQ(stream_read(b, piece.data(), 5000), 5000);
  expect_counts(0, 2);
  // Elsewhere, over a whole page of any system, then on from there: the
  // half run gathered waits beside the pages read over there (each place
  // given back alone, short, would cost the system a call more than its
  // pages spare), until a reader wants their room.
  const uint64_t kept = buffered_stream_kept_bytes(b);
  ASSERT_EQ(stream_seek(b, (6 << 20) - 100, STREAM_SEEK_SET), (6 << 20) - 100);
  ASSERT_EQ(stream_read(b, piece.data(), 5000), 5000);
  ASSERT_EQ(stream_seek(b, 6 << 20, STREAM_SEEK_SET), 6 << 20);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(stream_read(b, piece.data(), 5000), 5000);
  expect_counts(0, 2);
  EXPECT_EQ(buffered_stream_kept_bytes(b), kept);
  buffered_stream_drop_passed_pages(b);
  expect_counts(2, 2);
  EXPECT_LT(buffered_stream_kept_bytes(b), kept);
  // Behind: what that read reads over went with the first run.
  ASSERT_EQ(stream_seek(b, (512 << 10) - 100, STREAM_SEEK_SET), (512 << 10) - 100);
  ASSERT_EQ(stream_read(b, piece.data(), 5000), 5000);
  expect_counts(2, 2);
  stream_close(b);
  const buffered_stream_passed other = buffered_stream_passed_given_back(memory);
  EXPECT_EQ(other.cut_short + other.whole_runs, 0u);
}

// The map of where the data lies holds as many blocks as a log names (a
// data list of tens of thousands of one-record blocks over a few hundred
// pages, on pages of any size): the pages that hold none of them go when
// the tree is read. Its work is bounded by what it is told: a file whose
// blocks claim the same bytes over and over is told past the bound, the
// map is given up, and every byte of a page counts, as when nothing is
// told. Every byte reads as the file holds it.
TEST_F(Streams, KeptPagesMapHoldsEveryBlockWithinItsBound) {
  constexpr int kSize = 4 << 20;
  WritePageBytes(memory, kSize);
  struct ActAs {
    ~ActAs() { system_pages_act_as(0); }
  } restore;
  const uint64_t own_page = system_page_size();
  struct Case {
    const char* what;
    int64_t spans;      // told
    int64_t stride;     // between their starts
    uint64_t length;    // of each
    bool given_up;
  };
  const Case cases[] = {
      // One block of 40 bytes every 100 in the first MiB and a half.
      {"many small blocks", 15000, 100, 40, false},
      // The file's first 2 MiB claimed over and over.
      {"the same bytes claimed over and over", 20000, 0, 2 << 20, true},
  };
  for (const uint64_t system_page : {uint64_t{0}, uint64_t{16} << 10, uint64_t{64} << 10}) {
    if (system_page != 0 && system_page <= own_page) continue;
    ASSERT_TRUE(system_pages_act_as(system_page));
    const uint64_t page = std::max<uint64_t>(4096, system_page_size());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", pages of " + std::to_string(page));
      ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
      byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
      ASSERT_NE(b, nullptr);
      buffered_stream_keep_pages(b, kSize);
      std::vector<uint8_t> all(kSize);
      ASSERT_EQ(stream_read(b, all.data(), kSize), kSize);
      const uint64_t kept = buffered_stream_kept_bytes(b);
      ASSERT_EQ(kept, static_cast<uint64_t>(kSize));
      for (int64_t i = 0; i < c.spans; ++i) buffered_stream_data_at(b, i * c.stride, c.length);
      buffered_stream_give_back(b);
      const uint64_t data_end = static_cast<uint64_t>((c.spans - 1) * c.stride) + c.length;
      const uint64_t data_pages = (data_end + page - 1) / page;
      EXPECT_EQ(buffered_stream_kept_bytes(b), c.given_up ? kept : data_pages * page)
          << "kept pages after the tree";
      // The data's read reads every block over, front to back.
      std::vector<uint8_t> piece(static_cast<size_t>(data_end));
      ASSERT_EQ(stream_seek(b, 0, STREAM_SEEK_SET), 0);
      ASSERT_EQ(stream_read(b, piece.data(), static_cast<int64_t>(data_end)), static_cast<int64_t>(data_end));
      for (uint64_t i = 0; i < data_end; i += 97) ASSERT_EQ(piece[i], PageByte(static_cast<int64_t>(i))) << i;
      buffered_stream_drop_passed_pages(b);
      EXPECT_EQ(buffered_stream_kept_bytes(b), c.given_up ? kept - data_end / page * page : 0u)
          << "kept pages once the data was read over";
      stream_close(b);
    }
  }
}

// A reader that passes over the same places several times (a block tree
// read data group by data group, then channel group by channel group, then
// channel by channel) before it reads the data beside them: the pages the
// buffer keeps for it come from the inner stream once, right whatever the
// order they are taken in, also by the reads after the give-back; past the
// bound it keeps no more and holds no more.
TEST_F(Streams, KeptPagesAreReadOnceWithinTheirBound) {
  constexpr int kSize = 24 << 20;
  WritePageBytes(memory, kSize);
  const auto expected = PageByte;
  struct Case {
    int64_t most;       // bytes of pages kept at most
    double most_times;  // bytes read, as a multiple of the file
  };
  const Case cases[] = {
      {kSize, 1.01},
      // A quarter kept: the rest is read by every pass.
      {kSize / 4, 3.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.most);
    ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
    spy.delivered = 0;
    byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
    ASSERT_NE(b, nullptr);
    if (!testutil::ResetPeakMemory()) GTEST_SKIP() << "this system cannot reset the memory peak";
    const int64_t resident = testutil::StatusKiB("VmRSS");
    buffered_stream_keep_pages(b, static_cast<uint64_t>(c.most));
    // A fill that fails keeps nothing: the place is read again, right.
    spy.fail_read = true;
    EXPECT_NE(stream_seek(b, 4100, STREAM_SEEK_SET), 4100);
    spy.fail_read = false;
    uint8_t chunk[100];
    // Three passes of the tree, then the data's read, each a place of a
    // few bytes every 3,000.
    for (int pass = 0; pass < 4; ++pass) {
      if (pass == 3) buffered_stream_give_back(b);
      for (int64_t at = 4100 + pass * 700; at + 100 <= kSize; at += 3000) {
        ASSERT_EQ(stream_seek(b, at, STREAM_SEEK_SET), at);
        ASSERT_EQ(stream_read(b, chunk, 100), 100);
        for (int i = 0; i < 100; i += 9) ASSERT_EQ(chunk[i], expected(at + i)) << pass;
      }
    }
    EXPECT_LE(static_cast<double>(spy.delivered), c.most_times * kSize);
    EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, c.most / 1024 + (8 << 10));
    stream_close(b);
  }
}

// Readers of the data that take turns, each reading its own block front to
// back in steps of a page (lanes of a merge): the kept pages a reader still
// needs stay while the others read ahead of it, and each kept page goes
// once the reads have read it over. Where the stream was told where the
// data lies, the kept pages that hold none of it go with the give-back;
// where not, every byte counts and the pages no reader reads stay.
TEST_F(Streams, KeptPagesGoOnceReadOverAndStayForReadersBehind) {
  constexpr int kSize = 4 << 20;
  WritePageBytes(memory, kSize);
  // A kept page is a whole page of the system.
  const uint64_t page = std::max<uint64_t>(4096, system_page_size());
  const auto step_bytes = static_cast<int64_t>(page);
  constexpr int kReaders = 8;
  const int64_t kStride = 8 * step_bytes;
  struct Case {
    const char* what;
    bool told;
    int64_t skew;  // of each block's start and end from a page's
  };
  const Case cases[] = {
      {"told, blocks between pages", true, 100},
      {"not told, blocks of whole pages", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t length = 6 * step_bytes + 2 * c.skew;
    const auto block_at = [&](int k) { return step_bytes + k * kStride + c.skew; };
    ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
    byte_stream* b = buffered_stream_new(&spy.base, false, kSize);
    ASSERT_NE(b, nullptr);
    buffered_stream_keep_pages(b, kSize);
    // The tree's read goes over every byte of the blocks' part of the file.
    const int64_t tree_end = block_at(kReaders) + step_bytes;
    std::vector<uint8_t> chunk(page);
    for (int64_t at = 0; at < tree_end; at += 1000) ASSERT_EQ(stream_read(b, chunk.data(), 1000), 1000);
    const uint64_t all_kept = buffered_stream_kept_bytes(b);
    ASSERT_GE(all_kept, static_cast<uint64_t>(tree_end) / page * page);
    uint64_t data_pages = 0;
    for (int k = 0; k < kReaders; ++k) {
      if (c.told) buffered_stream_data_at(b, block_at(k), static_cast<uint64_t>(length));
      data_pages += (static_cast<uint64_t>(block_at(k) + length) + page - 1) / page - static_cast<uint64_t>(block_at(k)) / page;
    }
    buffered_stream_give_back(b);
    EXPECT_EQ(buffered_stream_kept_bytes(b), c.told ? data_pages * page : all_kept);
    // The readers take turns, a page's bytes each.
    spy.delivered = 0;
    int64_t at[kReaders];
    for (int k = 0; k < kReaders; ++k) at[k] = block_at(k);
    for (bool reading = true; reading;) {
      reading = false;
      for (int k = 0; k < kReaders; ++k) {
        const int64_t left = block_at(k) + length - at[k];
        if (left <= 0) continue;
        reading = true;
        const int64_t step = left < step_bytes ? left : step_bytes;
        ASSERT_EQ(stream_seek(b, at[k], STREAM_SEEK_SET), at[k]);
        ASSERT_EQ(stream_read(b, chunk.data(), step), step);
        for (int64_t i = 0; i < step; i += 97) ASSERT_EQ(chunk[static_cast<size_t>(i)], PageByte(at[k] + i)) << k;
        at[k] += step;
      }
    }
    EXPECT_EQ(spy.delivered, 0) << "kept pages read again";
    // The pages read over wait for their run (shorter than the system
    // gives back cheaply), and go when a reader wants their room, each
    // place's in one call.
    const uint64_t left = c.told ? 0 : all_kept - data_pages * page;
    EXPECT_GE(buffered_stream_kept_bytes(b), left);
    const system_pages_counts before = system_pages_counted();
    buffered_stream_drop_passed_pages(b);
    EXPECT_EQ(buffered_stream_kept_bytes(b), left);
    EXPECT_LE(system_pages_counted().exact - before.exact, c.told ? 1u : static_cast<uint64_t>(kReaders));
    stream_close(b);
  }
}

// Block readers ask for the size of the file before each block: that must
// not cost the inner stream a call, nor make the buffer read again what it
// holds.
TEST_F(Streams, BufferedSeekToTheEndAsksTheInnerOnce) {
  Fill(1000);
  for (int64_t capacity : {64, 4096, 1 << 20}) {
    SCOPED_TRACE(capacity);
    spy.read_counts.clear();
    spy.delivered = 0;
    spy.seeks = 0;
    byte_stream* b = buffered_stream_new(&spy.base, false, capacity);
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(stream_seek(b, 0, STREAM_SEEK_END), 1000);
      ASSERT_EQ(stream_seek(b, 5 * i, STREAM_SEEK_SET), 5 * i);
      uint8_t buf[5];
      ASSERT_EQ(stream_read(b, buf, 5), 5);
      ASSERT_EQ(buf[4], static_cast<uint8_t>(5 * i + 4));
    }
    EXPECT_EQ(spy.delivered, 1000);
    EXPECT_EQ(static_cast<int64_t>(spy.read_counts.size()), (1000 + capacity - 1) / capacity);
    EXPECT_LE(spy.seeks, static_cast<int64_t>(spy.read_counts.size()) + 2);
    stream_close(b);
  }
}

// A log may be cut by another process while it is converted: the buffered
// stream then reads what is left and ends, as a plain file read does.
TEST_F(Streams, FileCutAfterOpeningReadsWhatIsLeft) {
  testutil::TempDir dir;
  constexpr size_t kSize = size_t{6} << 20;
  constexpr size_t kLeft = size_t{1} << 20;
  testutil::WriteFileText(dir.file("f"), std::string(kSize, 'x'));
  byte_stream* file = file_stream_open(dir.file("f").c_str(), 0);
  ASSERT_NE(file, nullptr);
  byte_stream* b = buffered_stream_new(file, true, static_cast<int64_t>(kSize));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(truncate(dir.file("f").c_str(), static_cast<off_t>(kLeft)), 0);
  EXPECT_EQ(ReadAll(b).size(), kLeft);
  EXPECT_EQ(stream_close(b), 0);
}

TEST_F(Streams, BufferedCloseClosesTheInnerOnlyWhenOwning) {
  byte_stream* b = buffered_stream_new(&spy.base, false, 8);
  EXPECT_EQ(stream_close(b), 0);
  EXPECT_FALSE(spy.closed);
  b = buffered_stream_new(&spy.base, true, 8);
  EXPECT_EQ(stream_close(b), 0);
  EXPECT_TRUE(spy.closed);
}

TEST_F(Streams, BufferedWithCallersBufferUsesExactlyItsSize) {
  Fill(50);
  uint8_t own[13];
  byte_stream* b = buffered_stream_new_with_buffer(&spy.base, false, own, sizeof own);
  uint8_t buf[50];
  ASSERT_EQ(stream_read(b, buf, 50), 50);
  EXPECT_EQ(spy.read_counts[0], 13);
  EXPECT_EQ(buf[49], 49);
  stream_close(b);
}

// A place read (a few bytes away from the other reads, that will not read
// on) takes from below just its bytes, whatever the kind: a read buffer
// copies the bytes it holds and fills no piece for the others, a stream of
// no buffer of its own is sought and read, and the position of a buffer
// stays where it was. At or past the end it gets nothing; a place that
// cannot be sought fails.
TEST_F(Streams, PlaceReadsTakeJustTheirBytesFromBelow) {
  constexpr int kSize = 12 << 20;
  Fill(kSize);
  // A buffer of its own mapping, as of a large file, and a small one.
  for (const int64_t capacity : {int64_t{kSize}, int64_t{256} << 10}) {
    SCOPED_TRACE(capacity);
    byte_stream* b = buffered_stream_new(&spy.base, false, capacity);
    ASSERT_NE(b, nullptr);
    uint8_t buf[300];
    ASSERT_EQ(stream_read(b, buf, 10), 10);
    const int64_t delivered = spy.delivered;
    for (const int64_t at : {int64_t{5} << 20, (int64_t{9} << 20) + 4093, int64_t{kSize} - 100}) {
      spy.read_counts.clear();
      ASSERT_EQ(stream_read_place(b, at, buf, 256), std::min<int64_t>(256, kSize - at));
      EXPECT_EQ(buf[0], static_cast<uint8_t>(at));
      EXPECT_EQ(buf[99], static_cast<uint8_t>(at + 99));
      ASSERT_FALSE(spy.read_counts.empty());
      EXPECT_EQ(spy.read_counts.front(), 256);
    }
    EXPECT_EQ(spy.delivered - delivered, 256 + 256 + 100);
    EXPECT_EQ(stream_tell(b), 10);
    // Bytes the buffer holds cost nothing below.
    spy.read_counts.clear();
    ASSERT_EQ(stream_read_place(b, 3, buf, 5), 5);
    EXPECT_EQ(buf[0], 3);
    EXPECT_TRUE(spy.read_counts.empty());
    EXPECT_EQ(stream_read_place(b, kSize, buf, 5), 0);
    ASSERT_EQ(stream_read(b, buf, 2), 2);
    EXPECT_EQ(buf[0], 10);
    stream_close(b);
  }
  spy.read_counts.clear();
  ASSERT_EQ(stream_read_place(&spy.base, 1000, std::vector<uint8_t>(64).data(), 64), 64);
  EXPECT_EQ(spy.read_counts, std::vector<int64_t>{64});
  spy.fail_seek = true;
  uint8_t byte = 0;
  EXPECT_EQ(stream_read_place(&spy.base, 7, &byte, 1), -1);
  EXPECT_EQ(stream_read_place(nullptr, 7, &byte, 1), -1);
  EXPECT_EQ(stream_read_place(memory, -1, &byte, 1), -1);
}

// A stream kind of the test's over the spy, whose place read (where its
// table has one) notes where it was asked and answers as told.
struct PlaceKind {
  byte_stream base;
  byte_stream* inner;
  int64_t answer;
  std::vector<int64_t> asked;

  static PlaceKind* Of(byte_stream* s) { return reinterpret_cast<PlaceKind*>(s); }
  static int64_t Read(byte_stream* s, void* buffer, int64_t count) { return stream_read(Of(s)->inner, buffer, count); }
  static int64_t Tell(byte_stream* s) { return stream_tell(Of(s)->inner); }
  static int64_t Seek(byte_stream* s, int64_t offset, int whence) { return stream_seek(Of(s)->inner, offset, whence); }
  static int64_t ReadPlace(byte_stream* s, int64_t position, void* buffer, int64_t count) {
    PlaceKind* kind = Of(s);
    kind->asked.push_back(position);
    if (kind->answer > 0) memset(buffer, 0xEE, static_cast<size_t>(std::min(count, kind->answer)));
    return kind->answer;
  }
  static constexpr byte_stream_ops kWithPlaceRead = {Read, nullptr, Tell, Seek, nullptr, ReadPlace};
  static constexpr byte_stream_ops kWithout = {Read, nullptr, Tell, Seek, nullptr, nullptr};
};

// A place read is answered by the kind's own read_place, whatever the kind
// (its answer stands, a failure too, and nothing is sought); a kind with no
// slot, or whose slot answers that it cannot, is sought and read. A read
// buffer reads what it does not hold by its inner stream's place read.
TEST_F(Streams, PlaceReadsGoToTheKindsOwnSlot) {
  Fill(2000);
  struct Case {
    const byte_stream_ops* ops;
    int64_t answer;
    int64_t got;
    bool asked;
    bool sought;
  };
  const Case cases[] = {
      {&PlaceKind::kWithPlaceRead, 5, 5, true, false},
      {&PlaceKind::kWithPlaceRead, -1, -1, true, false},
      {&PlaceKind::kWithPlaceRead, STREAM_UNSUPPORTED, 8, true, true},
      {&PlaceKind::kWithout, 5, 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.ops == &PlaceKind::kWithout ? "no slot" : "slot") << " " << c.answer);
    PlaceKind kind{{c.ops}, &spy.base, c.answer, {}};
    spy.seeks = 0;
    uint8_t buf[8] = {};
    ASSERT_EQ(stream_read_place(&kind.base, 1000, buf, 8), c.got);
    EXPECT_EQ(kind.asked, c.asked ? std::vector<int64_t>{1000} : std::vector<int64_t>{});
    EXPECT_EQ(spy.seeks, c.sought ? 1 : 0);
    if (c.got > 0) EXPECT_EQ(buf[0], c.sought ? static_cast<uint8_t>(1000) : 0xEE);
  }
  PlaceKind kind{{&PlaceKind::kWithPlaceRead}, &spy.base, 64, {}};
  byte_stream* b = buffered_stream_new(&kind.base, false, 4096);
  ASSERT_NE(b, nullptr);
  uint8_t buf[64];
  ASSERT_EQ(stream_read_place(b, 1500, buf, 64), 64);
  EXPECT_EQ(kind.asked, std::vector<int64_t>{1500});
  EXPECT_EQ(buf[63], 0xEE);
  stream_close(b);
}

// A file opened for reading reads a place where it lies, by one call that
// leaves the stream where it was (no positioning call, its next read goes
// on after the bytes read before); one that also writes may hold bytes not
// yet in the file, and is sought and read.
TEST(FileStream, PlaceReadsLeaveTheStreamWhereItWas) {
  testutil::TempDir dir;
  std::string text(10000, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  testutil::WriteFileText(dir.file("f"), text);
  byte_stream* r = file_stream_open(dir.file("f").c_str(), 0);
  ASSERT_NE(r, nullptr);
  char buf[16] = {};
  ASSERT_EQ(stream_read(r, buf, 3), 3);
  const int before = fseeko_calls;
  ASSERT_EQ(file_stream_read_place(r, 7000, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), text.substr(7000, 5));
  EXPECT_EQ(stream_read_place(r, 9998, buf, 5), 2);
  EXPECT_EQ(std::string(buf, 2), text.substr(9998, 2));
  EXPECT_EQ(fseeko_calls, before);
  ASSERT_EQ(stream_read(r, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "def");
  EXPECT_EQ(stream_close(r), 0);
  byte_stream* rw = file_stream_open(dir.file("f").c_str(), 2);
  ASSERT_NE(rw, nullptr);
  ASSERT_EQ(stream_write(rw, "XYZ", 3), 3);
  EXPECT_EQ(file_stream_read_place(rw, 0, buf, 3), STREAM_UNSUPPORTED);
  ASSERT_EQ(stream_read_place(rw, 1, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "YZd");
  EXPECT_EQ(stream_close(rw), 0);
}

TEST(FileStream, ReadErrorIsAFailureNotAnEnd) {
  // Reading a folder opened as a file fails in fread (EISDIR): that must answer
  // -1, never 0 as at the end of a file.
  testutil::TempDir dir;
  byte_stream* folder = file_stream_open(dir.path().c_str(), 0);
  ASSERT_NE(folder, nullptr);
  uint8_t buf[8];
  EXPECT_EQ(stream_read(folder, buf, sizeof buf), -1);
  stream_close(folder);
}

TEST(FileStream, OpenRefusesBadArguments) {
  testutil::TempDir dir;
  EXPECT_EQ(file_stream_open(nullptr, 0), nullptr);
  EXPECT_EQ(file_stream_open(dir.file("missing").c_str(), 0), nullptr);
  EXPECT_EQ(file_stream_open(dir.file("missing").c_str(), 2), nullptr);  // never creates
  testutil::WriteFileText(dir.file("f"), "abc");
  EXPECT_EQ(file_stream_open(dir.file("f").c_str(), 3), nullptr);
  EXPECT_EQ(file_stream_open(dir.file("f").c_str(), -1), nullptr);
}

TEST(FileStream, ModesHaveTheirOperations) {
  testutil::TempDir dir;
  byte_stream* w = file_stream_open(dir.file("f").c_str(), 1);
  ASSERT_NE(w, nullptr);
  char c;
  EXPECT_EQ(stream_read(w, &c, 1), -2);
  EXPECT_EQ(stream_write(w, "abcdef", 6), 6);
  EXPECT_EQ(stream_tell(w), 6);
  EXPECT_EQ(stream_close(w), 0);
  byte_stream* r = file_stream_open(dir.file("f").c_str(), 0);
  EXPECT_EQ(stream_write(r, "x", 1), -2);
  EXPECT_EQ(stream_size(r), 6);
  EXPECT_EQ(stream_seek(r, 4, STREAM_SEEK_SET), 4);
  EXPECT_EQ(stream_read(r, &c, 1), 1);
  EXPECT_EQ(c, 'e');
  EXPECT_EQ(stream_seek(r, -10, STREAM_SEEK_SET), -1);
  EXPECT_EQ(stream_close(r), 0);
}

TEST(FileStream, ReadWriteModeRepositionsBetweenDirections) {
  testutil::TempDir dir;
  testutil::WriteFileText(dir.file("f"), "abcdefgh");
  byte_stream* s = file_stream_open(dir.file("f").c_str(), 2);
  ASSERT_NE(s, nullptr);
  char buf[4] = {};
  ASSERT_EQ(stream_read(s, buf, 2), 2);
  int before = fseeko_calls;
  ASSERT_EQ(stream_write(s, "XY", 2), 2);
  EXPECT_EQ(fseeko_calls - before, 1) << "no positioning call between reading and writing";
  // A seek to the cached position costs no call, yet the read must still see
  // the file right after the written bytes.
  before = fseeko_calls;
  EXPECT_EQ(stream_seek(s, 4, STREAM_SEEK_SET), 4);
  ASSERT_EQ(stream_read(s, buf, 2), 2);
  EXPECT_EQ(fseeko_calls - before, 1) << "no positioning call between writing and reading";
  EXPECT_EQ(std::string(buf, 2), "ef");
  before = fseeko_calls;
  ASSERT_EQ(stream_read(s, buf, 1), 1);  // the same direction needs none
  EXPECT_EQ(fseeko_calls, before);
  ASSERT_EQ(stream_write(s, "Z", 1), 1);
  EXPECT_EQ(fseeko_calls - before, 1);
  EXPECT_EQ(stream_tell(s), 8);
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(testutil::ReadFileText(dir.file("f")), "abXYefgZ");
}

TEST(Crc32, StandardCheckValue) {
  EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_buffer(nullptr, 5), 0u);
  EXPECT_EQ(crc32_buffer("", 0), 0u);
}

TEST(Crc32, BulkUpdateMatchesBytewiseAtEveryLength) {
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t n = 0; n <= data.size(); ++n) {
    uint32_t bytewise = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) bytewise = crc32_update_byte(bytewise, data[i]);
    ASSERT_EQ(crc32_update(0xFFFFFFFFu, data.data(), n), bytewise) << n;
  }
}

// Runs long enough for the folding path: every length of a few of its
// blocks, at every alignment, from registers of every kind.
TEST(Crc32, LongRunsMatchBytewise) {
  std::vector<uint8_t> data(1400);
  uint32_t seed = 7;
  for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
  for (const uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
    for (size_t offset = 0; offset < 3; ++offset) {
      uint32_t bytewise = start;
      for (size_t n = 0; offset + n <= data.size(); ++n) {
        if (n > 0) bytewise = crc32_update_byte(bytewise, data[offset + n - 1]);
        ASSERT_EQ(crc32_update(start, data.data() + offset, n), bytewise) << n << " at " << offset;
      }
    }
  }
}

TEST_F(Streams, CrcStreamRegisterIsTheComplementOfTheCrc) {
  byte_stream* crc = crc_stream_new(memory);
  EXPECT_EQ(crc_stream_value(crc), 0xFFFFFFFFu);
  ASSERT_EQ(stream_write(crc, "12345", 5), 5);
  ASSERT_EQ(stream_write(crc, "", 0), 0);
  ASSERT_EQ(stream_write(crc, "6789", 4), 4);
  EXPECT_EQ(crc_stream_value(crc), ~0xCBF43926u);
  stream_close(crc);

  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  crc = crc_stream_new(memory);
  char buf[4];
  while (stream_read(crc, buf, 4) > 0) {
  }
  EXPECT_EQ(crc_stream_value(crc), ~0xCBF43926u);
  stream_close(crc);
  EXPECT_EQ(crc_stream_new(nullptr), nullptr);
}

TEST_F(Streams, CrcStreamIgnoresFailedTransfers) {
  Fill(10);
  byte_stream* crc = crc_stream_new(&spy.base);
  spy.fail_read = true;
  char buf[4];
  EXPECT_EQ(stream_read(crc, buf, 4), -1);
  EXPECT_EQ(crc_stream_value(crc), 0xFFFFFFFFu);
  stream_close(crc);
}

TEST_F(Streams, CopyMovesEverythingAndReportsFailures) {
  std::vector<uint8_t> bytes(10000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  ASSERT_EQ(stream_write(memory, bytes.data(), 10000), 10000);
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  byte_stream* copy = memory_stream_new();
  EXPECT_TRUE(stream_copy(memory, copy));
  ASSERT_EQ(stream_seek(copy, 0, STREAM_SEEK_SET), 0);
  EXPECT_EQ(ReadAll(copy, 4096), bytes);
  stream_close(copy);

  // A destination that takes nothing, and a source that fails.
  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  byte_stream* read_only = buffered_stream_new(memory, false, 8);
  byte_stream* sink = memory_stream_new();
  EXPECT_FALSE(stream_copy(memory, read_only));
  spy.fail_read = true;
  EXPECT_FALSE(stream_copy(&spy.base, sink));
  stream_close(sink);
  stream_close(read_only);
}

TEST_F(Streams, CursorReadsFieldsRelativeToItsBase) {
  Fill(20);
  ASSERT_EQ(stream_seek(memory, 4, STREAM_SEEK_SET), 4);
  stream_cursor c = stream_cursor_init(memory);
  EXPECT_EQ(c.base, 4);
  uint8_t u8;
  uint32_t be;
  ASSERT_TRUE(stream_cursor_read_u8(&c, &u8));
  EXPECT_EQ(u8, 4);
  stream_seek(memory, 0, STREAM_SEEK_SET);  // the cursor seeks for itself
  ASSERT_TRUE(stream_cursor_read_u32_be(&c, &be));
  EXPECT_EQ(be, 0x05060708u);
  ASSERT_TRUE(stream_cursor_skip(&c, 2));
  uint8_t bytes[3];
  ASSERT_TRUE(stream_cursor_read_bytes(&c, bytes, 3));
  EXPECT_EQ(bytes[0], 11);
  EXPECT_EQ(c.position, 10);
  // Short read: false, position kept.
  uint8_t many[20];
  EXPECT_FALSE(stream_cursor_read_bytes(&c, many, 20));
  EXPECT_EQ(c.position, 10);
  uint32_t u32;
  ASSERT_TRUE(stream_cursor_read_u32(&c, &u32));
  EXPECT_FALSE(stream_cursor_read_u32_be(&c, &be));
  EXPECT_FALSE(stream_cursor_read_u8(nullptr, &u8));
  EXPECT_FALSE(stream_cursor_skip(nullptr, 1));
}

TEST_F(Streams, CursorWritersRoundTripEveryScalar) {
  stream_cursor w = stream_cursor_init(memory);
  ASSERT_TRUE(stream_cursor_write_u8(&w, 0xAB));
  ASSERT_TRUE(stream_cursor_write_u16(&w, 0xBEEF));
  ASSERT_TRUE(stream_cursor_write_u32(&w, 0xDEADBEEF));
  ASSERT_TRUE(stream_cursor_write_u64(&w, 0x0123456789ABCDEFull));
  ASSERT_TRUE(stream_cursor_write_i8(&w, -2));
  ASSERT_TRUE(stream_cursor_write_i16(&w, -300));
  ASSERT_TRUE(stream_cursor_write_i32(&w, -70000));
  ASSERT_TRUE(stream_cursor_write_i64(&w, -5000000000ll));
  ASSERT_TRUE(stream_cursor_write_f32(&w, 1.5f));
  ASSERT_TRUE(stream_cursor_write_f64(&w, -2.25));
  ASSERT_TRUE(stream_cursor_write_bool(&w, true));
  EXPECT_EQ(w.position, 1 + 2 + 4 + 8 + 1 + 2 + 4 + 8 + 4 + 8 + 1);
  stream_seek(memory, 0, STREAM_SEEK_SET);
  stream_cursor r = stream_cursor_init(memory);
  uint8_t u8; uint16_t u16; uint32_t u32; uint64_t u64;
  int8_t i8; int16_t i16; int32_t i32; int64_t i64;
  float f; double d; bool b;
  ASSERT_TRUE(stream_cursor_read_u8(&r, &u8) && stream_cursor_read_u16(&r, &u16) &&
              stream_cursor_read_u32(&r, &u32) && stream_cursor_read_u64(&r, &u64) &&
              stream_cursor_read_i8(&r, &i8) && stream_cursor_read_i16(&r, &i16) &&
              stream_cursor_read_i32(&r, &i32) && stream_cursor_read_i64(&r, &i64) &&
              stream_cursor_read_f32(&r, &f) && stream_cursor_read_f64(&r, &d) &&
              stream_cursor_read_bool(&r, &b));
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0xBEEF);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 0x0123456789ABCDEFull);
  EXPECT_EQ(i8, -2);
  EXPECT_EQ(i16, -300);
  EXPECT_EQ(i32, -70000);
  EXPECT_EQ(i64, -5000000000ll);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -2.25);
  EXPECT_TRUE(b);
  // A field the stream cannot seek to is neither read nor written elsewhere.
  stream_cursor far = stream_cursor_init(memory);
  ASSERT_TRUE(stream_cursor_skip(&far, 1000));
  EXPECT_FALSE(stream_cursor_write_u8(&far, 1));
  EXPECT_FALSE(stream_cursor_read_u8(&far, &u8));
  EXPECT_EQ(stream_size(memory), w.position);
  EXPECT_FALSE(stream_cursor_skip(&far, INT64_MAX));
  EXPECT_EQ(far.position, 1000);
  // Writing through a read-only stream fails and keeps the position.
  byte_stream* ro = buffered_stream_new(memory, false, 8);
  stream_cursor bad = stream_cursor_init(ro);
  EXPECT_FALSE(stream_cursor_write_u32(&bad, 1));
  EXPECT_EQ(bad.position, 0);
  stream_close(ro);
}

TEST_F(Streams, CursorStringsAppendAndWrite) {
  sso_string text = sso_string_init();
  sso_string_assign_n(&text, "prefix:", 7);
  sso_string long_text = sso_string_init();
  std::string body(40, 'q');
  sso_string_assign_n(&long_text, body.data(), 40);
  stream_cursor w = stream_cursor_init(memory);
  ASSERT_TRUE(stream_cursor_write_string(&w, &long_text));
  ASSERT_TRUE(stream_cursor_write_bytes(&w, "tail", 4));
  EXPECT_EQ(w.position, 44);

  ASSERT_EQ(stream_seek(memory, 0, STREAM_SEEK_SET), 0);
  stream_cursor r = stream_cursor_init(memory);
  ASSERT_TRUE(stream_cursor_read_string(&r, &text, 30));  // grows into the long form
  EXPECT_EQ(sso_string_size(&text), 37);
  EXPECT_EQ(std::string(sso_string_data(&text)), "prefix:" + std::string(30, 'q'));
  // Past the end: refused, the text stays as it was.
  EXPECT_FALSE(stream_cursor_read_string(&r, &text, 15));
  EXPECT_FALSE(stream_cursor_read_string(&r, &text, INT64_MAX));
  EXPECT_EQ(sso_string_size(&text), 37);
  EXPECT_EQ(r.position, 30);
  ASSERT_TRUE(stream_cursor_read_string(&r, &text, 14));
  EXPECT_EQ(std::string(sso_string_data(&text)).substr(37), std::string(10, 'q') + "tail");
  EXPECT_FALSE(stream_cursor_read_string(nullptr, &text, 1));
  EXPECT_FALSE(stream_cursor_write_string(&w, nullptr));
  sso_string_drop(&text);
  sso_string_drop(&long_text);
}

}  // namespace
