/*
 * Checks TreeReadScope, the guard that a block-tree read opens on its file stream. A scope opened
 * on a file that already has an open scope joins the outermost one: it shares that scope's block
 * count, loaded-byte count, shared texts and shared objects. All of these start anew once the
 * outermost scope closes. A scope on another file keeps its own state, even when it is opened
 * inside a read of the first file, and the first file's state is still found beneath it. Exceeding
 * either budget throws with a fixed message.
 */
#include "treereadscope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"

namespace {

using mdf::detail::TreeReadScope;
using testutil::MemoryStreamBuf;

// A file of 240 bytes: room for 10 blocks and 240 x 1032 loaded bytes.
MemoryStreamBuf File() { return MemoryStreamBuf(std::vector<uint8_t>(240, 0)); }

TEST(TreeReadScope, BudgetsAreCountedPerOutermostRead) {
  MemoryStreamBuf file = File();
  {
    TreeReadScope outer(file);
    // Eleven counts pass on this 240-byte file; the nested scope's count below is the twelfth of
    // the same read and fails.
    for (int i = 0; i < 11; ++i) outer.Count();
    TreeReadScope nested(file);
    EXPECT_EQ(testutil::FailureText([&] { nested.Count(); }),
              "The block tree reads more blocks than the file holds.");
  }
  {
    TreeReadScope next(file);  // a new read starts from zero
    EXPECT_NO_THROW(next.Count());
    // 240 * 1032 bytes in all are allowed: one short of that, then the last one.
    EXPECT_NO_THROW(next.CountBytes(240 * 1032 - 1));
    EXPECT_NO_THROW(next.CountBytes(1));
    EXPECT_EQ(testutil::FailureText([&] { next.CountBytes(1); }),
              "The read loads more bytes than the file can hold.");
    // Even a count of UINT64_MAX is refused with the same message, not taken as a wrapped-around
    // small total.
    EXPECT_EQ(testutil::FailureText([&] { next.CountBytes(UINT64_MAX); }),
              "The read loads more bytes than the file can hold.");
  }
}

// Equal texts read in one read share one copy; the next read makes its own.
TEST(TreeReadScope, EqualTextsShareOneCopyWithinARead) {
  MemoryStreamBuf file = File();
  const std::string name = "CAN_DataFrame.DataBytes";
  mdf::detail::SharedText first;
  {
    TreeReadScope outer(file);
    first = outer.ShareText(name);
    TreeReadScope nested(file);
    // A fresh string with the same text, asked through the nested scope, gets the outer scope's
    // copy, so the data pointers match.
    EXPECT_EQ(nested.ShareText(std::string(name)).view().data(), first.view().data());
    EXPECT_NE(outer.ShareText("CAN_DataFrame.DataLength").view().data(), first.view().data());
    EXPECT_EQ(outer.ShareText("Timestamp").view(), "Timestamp");
  }
  TreeReadScope next(file);
  const mdf::detail::SharedText later = next.ShareText(name);
  EXPECT_EQ(later.view(), name);
  // first still holds its copy, yet the new read does not find it and makes its own elsewhere.
  EXPECT_NE(later.view().data(), first.view().data());
}

TEST(TreeReadScope, SharedObjectsLiveForOneRead) {
  MemoryStreamBuf file = File();
  int reads = 0;
  const auto make = [&reads] {
    ++reads;
    return std::make_shared<std::string>("block");
  };
  std::shared_ptr<std::string> first;
  {
    TreeReadScope outer(file);
    // Shared keys an object by file position, a second number and the type, and calls make only
    // when this read keeps no object under that key.
    first = outer.Shared<std::string>(64, 0, make);
    {
      TreeReadScope nested(file);
      EXPECT_EQ(nested.Shared<std::string>(64, 0, make), first);
    }
    EXPECT_NE(outer.Shared<std::string>(64, 1, make), first) << "another kind";
    EXPECT_NE(outer.Shared<std::string>(72, 0, make), first) << "another position";
    EXPECT_EQ(outer.Shared<std::vector<int>>(64, 0, [] { return std::make_shared<std::vector<int>>(1); })->size(),
              1u)
        << "another type";
    // Position 0 is never kept, so both calls run make; with the three misses for positions 64 and
    // 72 above, that makes five (the vector has its own maker).
    outer.Shared<std::string>(0, 0, make);
    outer.Shared<std::string>(0, 0, make);  // no position: never kept
  }
  EXPECT_EQ(reads, 5);
  // The read's cache has dropped its reference, so first is the only owner left.
  EXPECT_EQ(first.use_count(), 1) << "the read forgets what it kept";
  TreeReadScope again(file);
  EXPECT_NE(again.Shared<std::string>(64, 0, make), first);
  EXPECT_EQ(reads, 6);
}

// A read of another file inside a read (an observer's callback that reads a
// second file) has its own cache and budget; the outer read keeps its own.
TEST(TreeReadScope, NestedReadsOfOtherFilesKeepTheirOwn) {
  MemoryStreamBuf file_a = File();
  MemoryStreamBuf file_b = File();
  const auto text = [](const char* value) { return [value] { return std::make_shared<std::string>(value); }; };
  TreeReadScope a(file_a);
  EXPECT_EQ(*a.Shared<std::string>(64, 0, text("AAAA")), "AAAA");
  for (int i = 0; i < 10; ++i) a.Count();
  a.CountBytes(240 * 1032);
  {
    TreeReadScope b(file_b);
    EXPECT_EQ(*b.Shared<std::string>(64, 0, text("BBBB")), "BBBB") << "file B's block, not file A's";
    EXPECT_NO_THROW(b.Count()) << "file B's block budget is its own";
    EXPECT_NO_THROW(b.CountBytes(240 * 1032)) << "file B's byte budget is its own";
    TreeReadScope a_again(file_a);  // file A's read, one level deeper
    // Back in file A, one level deeper, the kept "AAAA" wins and the new maker is not used.
    EXPECT_EQ(*a_again.Shared<std::string>(64, 0, text("other")), "AAAA");
  }
  EXPECT_EQ(*a.Shared<std::string>(64, 0, text("other")), "AAAA") << "file B's read left file A's cache alone";
  // File A's count stands at ten, so one more count passes and the next fails; its byte budget was
  // already used up before file B's read.
  EXPECT_NO_THROW(a.Count());
  EXPECT_EQ(testutil::FailureText([&] { a.Count(); }), "The block tree reads more blocks than the file holds.");
  EXPECT_EQ(testutil::FailureText([&] { a.CountBytes(1); }), "The read loads more bytes than the file can hold.");
}

}  // namespace
