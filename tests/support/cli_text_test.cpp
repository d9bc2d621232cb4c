#include "support/cli_text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/cli_alloc.h"

namespace {

TEST(CliText, NewTextIsEmptyAndInline) {
  cli_text* t = cli_text_new();
  EXPECT_STREQ(cli_text_get(t), "");
  EXPECT_EQ(cli_text_get(t), t->inline_buffer);
  EXPECT_EQ(t->append_buffer, nullptr);
  EXPECT_EQ(t->append_size, 0);
  cli_text_free(t);
  cli_text_free(nullptr);
}

TEST(CliText, AppendBufferGrowthSizes) {
  struct Case {
    size_t first;   // characters appended to a new text
    int32_t size;   // append buffer size afterwards
    size_t second;  // characters appended next
    int32_t grown;  // size after that
  } cases[] = {
      {10, 200, 10, 200},     // room 11 + 0 below 100: the minimum block
      {98, 200, 100, 200},    // 99 + 0 is below 100; 101 + 98 fits in 200
      {99, 200, 100, 400},    // 100 + 99 = 199 stays below 200; 101 + 99 = 200 reaches it
      {150, 302, 100, 302},   // twice 151
      {150, 302, 151, 604},   // 152 + 150 = 302 reaches the size: twice 302
  };
  for (const Case& c : cases) {
    cli_text* t = cli_text_new();
    std::string a(c.first, 'a'), b(c.second, 'b');
    cli_text_append(t, a.c_str());
    EXPECT_EQ(t->append_size, c.size) << c.first;
    cli_text_append(t, b.c_str());
    EXPECT_EQ(t->append_size, c.grown) << c.first << "+" << c.second;
    EXPECT_EQ(std::string(cli_text_get(t)), a + b);
    cli_text_free(t);
  }
}

TEST(CliText, AppendCharAndSelfAppend) {
  cli_text* t = cli_text_new();
  for (char c = 'a'; c <= 'z'; ++c) cli_text_append_char(t, c);
  EXPECT_STREQ(cli_text_get(t), "abcdefghijklmnopqrstuvwxyz");
  // Appending the text to itself, across a growth of the buffer.
  for (int i = 0; i < 4; ++i) cli_text_append(t, cli_text_get(t));
  EXPECT_EQ(strlen(cli_text_get(t)), 26u * 16);
  EXPECT_EQ(std::string(cli_text_get(t)).substr(26 * 15), "abcdefghijklmnopqrstuvwxyz");
  cli_text_free(t);
}

TEST(CliText, SetCopiesShortTextsInlineAndLongOnesToTheHeap) {
  cli_text* t = cli_text_new();
  std::string s200(200, 'x'), s201(201, 'y');
  cli_text_set(t, s200.c_str(), CLI_TEXT_COPY);
  EXPECT_EQ(cli_text_get(t), t->inline_buffer);
  EXPECT_EQ(t->release, CLI_TEXT_STATIC);
  EXPECT_EQ(cli_text_get(t), s200);
  cli_text_set(t, s201.c_str(), CLI_TEXT_COPY);
  EXPECT_NE(cli_text_get(t), t->inline_buffer);
  EXPECT_NE(cli_text_get(t), s201.c_str());
  EXPECT_EQ(t->release, CLI_TEXT_FREE);
  EXPECT_EQ(cli_text_get(t), s201);
  // Setting the current text again must not free it under itself.
  cli_text_set(t, cli_text_get(t), CLI_TEXT_COPY);
  EXPECT_EQ(cli_text_get(t), s201);
  cli_text_set(t, nullptr, CLI_TEXT_COPY);
  EXPECT_STREQ(cli_text_get(t), "");
  EXPECT_EQ(cli_text_get(t), t->inline_buffer);
  cli_text_free(t);  // the sanitizer build reports a leaked or doubly freed copy
}

std::vector<std::string> released;
void record_release(char* s) { released.push_back(s); }

TEST(CliText, ReleaseProceduresRunWhenTheTextIsReplaced) {
  released.clear();
  static char first[] = "first";
  static char second[] = "second";
  cli_text* t = cli_text_new();
  cli_text_set(t, first, record_release);
  EXPECT_EQ(cli_text_get(t), first);
  cli_text_set(t, first, record_release);  // the same pointer: not released
  EXPECT_TRUE(released.empty());
  cli_text_set(t, second, record_release);
  EXPECT_EQ(released, (std::vector<std::string>{"first"}));
  // Appending moves the text into the append buffer and releases the old one.
  cli_text_append(t, "!");
  EXPECT_STREQ(cli_text_get(t), "second!");
  EXPECT_EQ(released, (std::vector<std::string>{"first", "second"}));
  cli_text_set(t, first, record_release);
  EXPECT_EQ(t->append_buffer, nullptr);
  cli_text_release(t);
  EXPECT_EQ(released.back(), "first");
  EXPECT_STREQ(cli_text_get(t), "");
  char* heap = static_cast<char*>(cli_malloc(4));
  strcpy(heap, "abc");
  cli_text_set(t, heap, CLI_TEXT_FREE);
  cli_text_reset(t);
  EXPECT_STREQ(cli_text_get(t), "");
  cli_text_free(t);
}

TEST(CliText, LargeAppendBufferIsDroppedWhenTheTextMovesAway) {
  cli_text* t = cli_text_new();
  std::string big(300, 'b');
  cli_text_append(t, big.c_str());
  EXPECT_EQ(t->append_size, 602);
  cli_text_release(t);  // nothing to release: the text stays
  EXPECT_EQ(cli_text_get(t), big);
  cli_text_set(t, "x", CLI_TEXT_COPY);
  EXPECT_EQ(t->append_size, 0);
  cli_text_append(t, "y");
  EXPECT_EQ(t->append_size, 200);
  EXPECT_STREQ(cli_text_get(t), "xy");
  cli_text_free(t);
}

TEST(CliText, AppendFormatGrowsItsScratchUntilTheTextFits) {
  cli_text* t = cli_text_new();
  std::string thousand(1000, 'k');
  cli_text_append_format(t, "%s", thousand.c_str());
  EXPECT_EQ(cli_text_get(t), thousand);
  cli_text_append_format(t, "%d-%s", 42, "x");
  EXPECT_EQ(cli_text_get(t), thousand + "42-x");
  cli_text_append_format(t, nullptr);
  EXPECT_EQ(strlen(cli_text_get(t)), 1004u);
  // Exactly at the first scratch limit (16) and at twice the format length.
  cli_text_reset(t);
  cli_text_append_format(t, "%s", "0123456789abcdef");
  cli_text_append_format(t, "%s|", "0123456789abcde");
  EXPECT_STREQ(cli_text_get(t), "0123456789abcdef0123456789abcde|");
  cli_text_free(t);
}

TEST(CliAlloc, ZeroSizesStillAllocate) {
  void* p = cli_calloc(0, 8);
  ASSERT_NE(p, nullptr);
  p = cli_realloc(p, 0);
  ASSERT_NE(p, nullptr);
  cli_free(p);
  p = cli_calloc(3, 0);
  ASSERT_NE(p, nullptr);
  cli_free(p);
}

int compare_first(const void* a, const void* b) {
  return static_cast<const int*>(a)[0] - static_cast<const int*>(b)[0];
}

TEST(CliAlloc, MergeSortPutsEqualsOfTheRightHalfFirst) {
  // Pairs of (key, position); equal keys show which half each came from.
  int data[][2] = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}, {2, 5}, {9, 6}};
  cli_merge_sort(data, 0, sizeof data[0], 0, 6, compare_first);
  int expected[][2] = {{0, 4}, {1, 3}, {1, 1}, {2, 5}, {2, 2}, {3, 0}, {9, 6}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(data[i][0], expected[i][0]) << i;
    EXPECT_EQ(data[i][1], expected[i][1]) << i;
  }
  // Only the given range is touched.
  int part[][2] = {{5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}};
  cli_merge_sort(part, 0, sizeof part[0], 1, 3, compare_first);
  int keys[5];
  for (int i = 0; i < 5; ++i) keys[i] = part[i][0];
  EXPECT_EQ(std::vector<int>(keys, keys + 5), (std::vector<int>{5, 2, 3, 4, 1}));
}

// Makes the next allocation fail in the death-test child. The child is a
// fresh run of this program, so under AddressSanitizer it must be told to
// answer null instead of reporting the huge request.
void AllowFailedAllocations() {
  const char* old = getenv("ASAN_OPTIONS");
  std::string options = old ? std::string(old) + ":" : std::string();
  options += "allocator_may_return_null=1:detect_leaks=0";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
}

void RunOutOfMemory(const char* dumpcore) {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (dumpcore)
    setenv("EF_DUMPCORE", dumpcore, 1);
  else
    unsetenv("EF_DUMPCORE");
  volatile size_t huge = SIZE_MAX / 2;
  cli_malloc(huge);
}

class CliPanicDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AllowFailedAllocations();
  }
};

TEST_F(CliPanicDeathTest, OutOfMemoryExitsWithCodeOne) {
  EXPECT_EXIT(RunOutOfMemory(nullptr), ::testing::ExitedWithCode(1), "Out of memory!\n$");
  EXPECT_EXIT(RunOutOfMemory(""), ::testing::ExitedWithCode(1), "Out of memory!");
}

TEST_F(CliPanicDeathTest, OutOfMemoryAbortsWithDumpcore) {
  EXPECT_EXIT(RunOutOfMemory("1"), ::testing::KilledBySignal(SIGABRT), "Out of memory!");
}

TEST_F(CliPanicDeathTest, EveryAllocatorPanics) {
  volatile size_t huge = SIZE_MAX / 2;
  EXPECT_EXIT(cli_calloc(huge, 4), ::testing::ExitedWithCode(1), "Out of memory!");
  EXPECT_EXIT(cli_realloc(nullptr, huge), ::testing::ExitedWithCode(1), "Out of memory!");
}

// A NUL-terminated text of 2^30 'x' that costs 1 MiB of memory: one shared
// piece mapped over and over, then a zero page. Null when the system refuses.
const char* GigabyteText() {
  const size_t piece = size_t{1} << 20;
  const size_t pieces = 1024;
  const int fd = memfd_create("cli_text_test", 0);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(piece)) != 0) return nullptr;
  void* fill = mmap(nullptr, piece, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fill == MAP_FAILED) return nullptr;
  memset(fill, 'x', piece);
  munmap(fill, piece);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto* base = static_cast<char*>(
      mmap(nullptr, piece * pieces + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  if (base == MAP_FAILED) return nullptr;
  for (size_t i = 0; i < pieces; ++i) {
    if (mmap(base + i * piece, piece, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) return nullptr;
  }
  if (mmap(base + piece * pieces, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    return nullptr;
  }
  close(fd);
  return base;
}

void ExitThree(const char* /*format*/, ...) { _exit(3); }

TEST_F(CliPanicDeathTest, ATextTooLongToHoldEndsThroughTheInstalledHook) {
  // The append buffer's size is kept in 32 bits: appending 2^30 bytes asks for
  // more than that, which is out of memory like a failed allocation.
  EXPECT_EXIT(
      {
        const char* text = GigabyteText();
        if (text == nullptr) _exit(4);
        cli_set_panic_hook(ExitThree);
        cli_text* t = cli_text_new();
        cli_text_append(t, text);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
