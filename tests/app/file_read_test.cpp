#include "app/file_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/io_wrapper.h"
#include "mdf/recordcursor.h"
#include "support/byte_stream.h"
#include "support/system_pages.h"

namespace {

constexpr uint64_t kKiB = 1024;

// Reads [from, to) of the stream in order, 64 KiB at a time.
void ReadInOrder(byte_stream* stream, uint64_t from, uint64_t to) {
  std::vector<uint8_t> piece(64 * kKiB);
  ASSERT_EQ(stream_seek(stream, static_cast<int64_t>(from), STREAM_SEEK_SET), static_cast<int64_t>(from));
  for (uint64_t at = from; at < to; at += piece.size())
    ASSERT_EQ(stream_read(stream, piece.data(), static_cast<int64_t>(piece.size())),
              static_cast<int64_t>(piece.size()));
}

// A file of distinct bytes, read through a buffer that keeps pages whose
// block tree's read kept the first 2 MiB and more; `tree` answers the
// bytes kept.
byte_stream* TreeKeptFile(const std::vector<uint8_t>& bytes, uint64_t* tree) {
  byte_stream* memory = memory_stream_new();
  if (stream_write(memory, bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size())) {
    stream_close(memory);
    return nullptr;
  }
  byte_stream* buffered = buffered_stream_new(memory, true, static_cast<int64_t>(bytes.size()));
  if (buffered == nullptr) return nullptr;
  buffered_stream_keep_pages(buffered, bytes.size());
  ReadInOrder(buffered, 0, 2112 * kKiB);
  buffered_stream_give_back(buffered);
  *tree = buffered_stream_kept_bytes(buffered);
  return buffered;
}

// Bytes that differ page by page.
std::vector<uint8_t> DistinctBytes(uint64_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return bytes;
}

// The pages a block tree's read kept in the read buffer count in the
// read's budget. The data's read gives back the kept pages it reads over,
// between the budget's counts of them, a run at a time; when a reader then
// wants room past the bound, the pages read over are room given (those
// that went with their run, and those that wait for their run to fill),
// and only what they leave wanted makes pages still needed go.
TEST(FileRead, KeptPagesGiveWayOnlyForRoomStillWanted) {
  constexpr uint64_t kFile = 8 << 20;
  const uint64_t kept_page = std::max<uint64_t>(4096, system_page_size());
  struct Case {
    const char* what;
    uint64_t read_over;   // the file's first bytes the data's read reads
    uint64_t past_bound;  // what a reader's bytes take past the bound
  };
  const Case cases[] = {
      {"room a run read over gave", 1024 * kKiB, 64 * kKiB},
      {"room past what a run read over gave", 1024 * kKiB, 1280 * kKiB},
      {"room pages read over hold, waiting for their run", 512 * kKiB, 64 * kKiB},
  };
  const std::vector<uint8_t> bytes = DistinctBytes(kFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t tree = 0;
    byte_stream* buffered = TreeKeptFile(bytes, &tree);
    ASSERT_NE(buffered, nullptr);
    ASSERT_GE(tree, 2112 * kKiB);
    auto budget = std::make_shared<mdf::ReadBudget>(tree + 64 * kKiB);
    {
      cFileRead read(std::make_shared<cIO_wrapper>(buffered), budget, 0);
      ASSERT_EQ(budget->Held(), tree);
      ReadInOrder(buffered, 0, c.read_over);
      // A reader takes its smallest window past the bound.
      const uint64_t window = c.past_bound + 64 * kKiB;
      budget->Force(window);
      const uint64_t went = tree - buffered_stream_kept_bytes(buffered);
      const uint64_t still_wanted = c.past_bound > c.read_over ? c.past_bound - c.read_over : 0;
      EXPECT_GE(went, c.read_over + still_wanted) << "kept bytes that went against those read over and wanted";
      EXPECT_LT(went, c.read_over + still_wanted + kept_page)
          << "kept bytes that went against those read over and wanted";
      EXPECT_EQ(budget->Held(), buffered_stream_kept_bytes(buffered) + window) << "the budget's count of the pages";
      budget->Give(window);
    }
    EXPECT_EQ(budget->Held(), 0u);
    stream_close(buffered);
  }
}

// Where the system refuses to take pages back (as it does for pages it
// cannot drop), the pages stay, and so does their count: the budget counts
// the memory held, and a reader that wants room is not given room made of
// pages that stayed. Every byte still reads as the file holds it.
TEST(FileRead, RefusedGiveBacksLeaveThePagesCounted) {
  constexpr uint64_t kFile = 8 << 20;
  const std::vector<uint8_t> bytes = DistinctBytes(kFile);
  uint64_t tree = 0;
  byte_stream* buffered = TreeKeptFile(bytes, &tree);
  ASSERT_NE(buffered, nullptr);
  ASSERT_GE(tree, 2112 * kKiB);
  struct Refusing {
    Refusing() { system_pages_refuse(true); }
    ~Refusing() { system_pages_refuse(false); }
  };
  auto budget = std::make_shared<mdf::ReadBudget>(tree + 64 * kKiB);
  {
    cFileRead read(std::make_shared<cIO_wrapper>(buffered), budget, 0);
    Refusing refusing;
    // Read over, and a reader past the bound: every give-back is refused.
    ReadInOrder(buffered, 0, 1024 * kKiB);
    const uint64_t window = 256 * kKiB;
    budget->Force(window);
    EXPECT_EQ(buffered_stream_kept_bytes(buffered), tree) << "pages counted as gone that stayed";
    EXPECT_EQ(budget->Held(), tree + window) << "the budget's count of the pages";
    budget->Give(window);
  }
  EXPECT_EQ(budget->Held(), 0u);
  std::vector<uint8_t> back(kFile);
  ASSERT_EQ(stream_seek(buffered, 0, STREAM_SEEK_SET), 0);
  ASSERT_EQ(stream_read(buffered, back.data(), static_cast<int64_t>(kFile)), static_cast<int64_t>(kFile));
  EXPECT_TRUE(back == bytes);
  stream_close(buffered);
}

}  // namespace
