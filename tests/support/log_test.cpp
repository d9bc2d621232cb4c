/*
 * Checks the logging module by swapping its writer for capture, which stores each finished line
 * with its level and tag, and by redirecting file descriptor 2 for the stderr writer. The Logger
 * fixture restores the writer, global tag, dump width and level after each test, because these
 * settings are process-wide. Tests cover the level threshold, the prefix of time, ids and level
 * letter, the tag and source fields, cutting at LOG_LINE_CAPACITY, and hex dumps.
 */
#include "support/log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "common/test_files.h"

namespace {

// Lines, levels and tags collected by capture, in the order they were written.
struct captured {
  std::vector<std::string> lines;
  std::vector<int> levels;
  std::vector<std::string> tags;
};

void capture(const log_message* message, void* argument) {
  auto* out = static_cast<captured*>(argument);
  // The line is the text from start up to position.
  out->lines.emplace_back(message->start, message->position);
  out->levels.push_back(message->level);
  out->tags.emplace_back(message->tag ? message->tag : "(null)");
  // Every buffer handed to a writer ends LOG_LINE_CAPACITY - 1 characters after start, however
  // short the line is.
  EXPECT_EQ(message->end - message->start, LOG_LINE_CAPACITY - 1);
}

class Logger : public ::testing::Test {
 protected:
  // Sends lines to capture with the given parts mask, with out as its argument.
  void Use(uint32_t parts) { log_set_writer(parts, &out, capture); }
  void TearDown() override {
    // Restores the stderr writer with every part shown, so the next test starts from that state.
    log_set_writer(0xFFFF, nullptr, log_write_stderr);
    log_set_global_tag(nullptr);
    log_set_dump_width(32);
    // LOG_NONE is the threshold the first test expects on entry.
    log_set_level(LOG_NONE);
  }
  captured out;
};

// Runs fn with file descriptor 2 sent to a file; answers what was written.
template <typename Fn>
std::string CaptureStderr(Fn fn) {
  testutil::TempDir dir;
  std::string path = dir.file("stderr");
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The saved copy of descriptor 2 is what lets the real stderr be put back after fn has run.
  int saved = dup(2);
  dup2(file, 2);
  fn();
  dup2(saved, 2);
  close(saved);
  close(file);
  return testutil::ReadFileText(path);
}

TEST_F(Logger, ThresholdDecidesAtTheCallSite) {
  EXPECT_EQ(log_level_threshold, LOG_NONE);
  // At LOG_NONE no level from 0 to 9 is enabled; at LOG_ERROR, WARNING is off while ERROR and
  // FATAL are on.
  for (int level = 0; level <= 9; ++level) EXPECT_FALSE(log_enabled(level));
  log_set_level(LOG_ERROR);
  EXPECT_FALSE(log_enabled(LOG_WARNING));
  EXPECT_TRUE(log_enabled(LOG_ERROR));
  EXPECT_TRUE(log_enabled(LOG_FATAL));
}

TEST_F(Logger, ContextLayout) {
  Use(0xFFFF);
  time_t before = time(nullptr);
  log_write(LOG_ERROR, nullptr, "hello %d", 42);
  log_write(LOG_ERROR, nullptr, "again");
  time_t after = time(nullptr);
  ASSERT_EQ(out.lines.size(), 2u);
  // "MM-DD HH:MM:SS.mmm" then the ids right-aligned in five columns.
  const std::string& line = out.lines[0];
  // 18 is the length of the time stamp shape checked below.
  ASSERT_GE(line.size(), 18u);
  const std::string shape = "00-00 00:00:00.000";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == '0') {
      EXPECT_TRUE(isdigit(static_cast<unsigned char>(line[i]))) << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
  long tid = syscall(SYS_gettid);
  ASSERT_GT(tid, 0);
  char tail[64];
  snprintf(tail, sizeof tail, " %5d %5ld E hello 42", static_cast<int>(getpid()), tid);
  // After the stamp come the pid and thread id in fields five wide, the level letter, and the
  // message.
  EXPECT_EQ(line.substr(18), tail);
  bool matched = false;
  // time() reads a coarse clock that may lag the logger's clock by a tick, so
  // a line written just after a second boundary may show the next second.
  for (time_t t : {before, after, after + 1}) {
    tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%m-%d %H:%M:%S", &local);
    // Only the first 14 characters, up to the seconds, are compared, because the milliseconds
    // cannot be predicted.
    matched = matched || out.lines[0].compare(0, 14, text) == 0;
  }
  EXPECT_TRUE(matched) << out.lines[0];
  // The second line, from the time cache, agrees in the date fields.
  EXPECT_EQ(out.lines[1].compare(0, 5, out.lines[0], 0, 5), 0) << out.lines[1];
}

TEST_F(Logger, ThreadIdIsTheCallingThreads) {
  Use(LOG_PART_CONTEXT);
  long other = 0;
  std::thread worker([&] {
    other = syscall(SYS_gettid);
    log_write(LOG_INFO, nullptr, "x");
  });
  worker.join();
  ASSERT_EQ(out.lines.size(), 1u);
  ASSERT_GT(other, 0);
  EXPECT_NE(other, getpid());
  char ids[32];
  snprintf(ids, sizeof ids, " %5ld I ", other);
  // The worker's id differs from the pid, so finding it in the line shows that the id of the
  // writing thread is used.
  EXPECT_NE(out.lines[0].find(ids), std::string::npos) << out.lines[0];
}

TEST_F(Logger, LevelLetters) {
  Use(LOG_PART_CONTEXT);
  // Levels 1 to 6 map to V D I W E F; 0, 7 and 9 have no letter and show '?'.
  const int levels[] = {1, 2, 3, 4, 5, 6, 0, 7, 9};
  for (int level : levels) log_write(level, nullptr, "x");
  std::string letters;
  for (const std::string& line : out.lines) {
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.back(), ' ');
    letters += line[line.size() - 2];
  }
  EXPECT_EQ(letters, "VDIWEF???");
  // The level is handed on unchanged even when it has no letter.
  EXPECT_EQ(out.levels[8], 9);
}

TEST_F(Logger, TagField) {
  struct Case {
    const char* prefix;
    const char* tag;
    const char* line;
  } cases[] = {
      {"net", "rx", "net.rx m"}, {"net", nullptr, "net m"}, {"net", "", "net m"},
      {nullptr, "rx", "rx m"},   {nullptr, nullptr, "m"},   {"", "rx", "rx m"},
  };
  // The global tag and the call's tag are joined with '.', and a null or empty one on either side
  // is dropped together with the dot.
  Use(LOG_PART_TAG | LOG_PART_MESSAGE);
  for (const Case& c : cases) {
    log_set_global_tag(c.prefix);
    log_write(LOG_INFO, c.tag, "m");
  }
  ASSERT_EQ(out.lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(out.lines[i], cases[i].line) << i;
  // The tag handed to the writer is the call's own, without the global prefix.
  EXPECT_EQ(out.tags[0], "rx");
}

TEST_F(Logger, SourceFieldShowsTheLastPathSegment) {
  Use(LOG_PART_SOURCE | LOG_PART_MESSAGE);
  // Both '\\' and '/' split the path; a null function leaves the part before '@' empty, and a
  // negative line number is printed as given.
  log_write_at("Read", "C:\\work\\mdf\\dg4block.cpp", 42, LOG_ERROR, "", "%s", "bad");
  log_write_at(nullptr, "/src/mdf/cn4block.cpp", 7, LOG_ERROR, "", "x");
  log_write_at("f", "plain.cpp", -3, LOG_ERROR, "", "y");
  // A plain log_write carries no source, so the field is left out entirely.
  log_write(LOG_ERROR, nullptr, "no source");
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[0], "Read@dg4block.cpp:42 bad");
  EXPECT_EQ(out.lines[1], "@cn4block.cpp:7 x");
  EXPECT_EQ(out.lines[2], "f@plain.cpp:-3 y");
  EXPECT_EQ(out.lines[3], "no source");
}

TEST_F(Logger, PartsMaskWithoutMessageHandsOnThePrefix) {
  Use(LOG_PART_TAG);
  log_set_global_tag("net");
  // Without LOG_PART_MESSAGE the writer gets only the tag and its space, and no dump lines follow.
  log_write_mem(LOG_INFO, nullptr, "abc", 3, "ignored");
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0], "net ");
}

TEST_F(Logger, LongMessageIsCutAt510CharactersPlusNewline) {
  std::string message(600, 'x');
  // With the default parts, the 600-character message is cut so the written line is 511 bytes
  // including the newline, with message text up to index 509.
  std::string written = CaptureStderr([&] { log_write(LOG_INFO, "tag", "%s", message.c_str()); });
  ASSERT_EQ(written.size(), 511u);
  EXPECT_EQ(written.back(), '\n');
  EXPECT_EQ(written[509], 'x');
  // A tag alone longer than the line is cut as well.
  std::string tag(700, 't');
  written = CaptureStderr([&] { log_write(LOG_INFO, tag.c_str(), "m"); });
  ASSERT_EQ(written.size(), 511u);
  // The last 20 characters before the newline all come from the tag, so the cut falls inside it.
  EXPECT_EQ(written.substr(490), std::string(20, 't') + "\n");
}

TEST_F(Logger, StderrLineEndsWithNewline) {
  log_set_writer(LOG_PART_MESSAGE, nullptr, log_write_stderr);
  std::string written = CaptureStderr([] { log_write(LOG_WARNING, nullptr, "plain %s", "text"); });
  EXPECT_EQ(written, "plain text\n");
}

TEST_F(Logger, MemoryDumpLines) {
  Use(LOG_PART_TAG | LOG_PART_MESSAGE);
  log_set_global_tag("d");
  uint8_t bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>('A' + i);
  // Bytes outside 0x20 to 0x7E show as '?' in the character column.
  bytes[0] = 0x00;
  bytes[1] = 0xFF;
  bytes[39] = 0x7F;
  // At the default width of 32, 40 bytes give one full row and one row of 8, both after the
  // message line.
  log_write_mem(LOG_DEBUG, nullptr, bytes, sizeof bytes, "dump of %d", 40);
  ASSERT_EQ(out.lines.size(), 3u);
  EXPECT_EQ(out.lines[0], "d dump of 40");
  std::string hex1, chars1;
  for (int i = 0; i < 32; ++i) {
    char h[3];
    snprintf(h, sizeof h, "%02x", bytes[i]);
    hex1 += h;
    chars1 += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '?';
  }
  EXPECT_EQ(out.lines[1], "d " + hex1 + "  " + chars1);
  // The character column starts 2 * 32 + 2 = 66 characters after the message start.
  EXPECT_EQ(out.lines[2], "d 616263646566677f" + std::string(66 - 16, ' ') + "abcdefg?");
}

TEST_F(Logger, MemoryDumpNeedsRoomAndAWidth) {
  Use(LOG_PART_TAG | LOG_PART_MESSAGE);
  std::string tag(LOG_LINE_CAPACITY - 3 * 32 - 2, 't');  // room left: 3W+1 after "tag "
  log_write_mem(LOG_DEBUG, tag.c_str(), "abc", 3, "m");
  // With too little room left the dump is dropped and only the message line is written.
  EXPECT_EQ(out.lines.size(), 1u);
  out.lines.clear();
  log_set_dump_width(4);
  log_write_mem(LOG_DEBUG, nullptr, "abcdefghij", 10, "m");
  ASSERT_EQ(out.lines.size(), 4u);
  EXPECT_EQ(out.lines[1], "61626364  abcd");
  // Width 4 splits 10 bytes into rows of 4, 4 and 2; the short row pads its hex to 8 columns so
  // the characters line up.
  EXPECT_EQ(out.lines[3], "696a      ij");
  out.lines.clear();
  log_set_dump_width(0);
  log_write_mem(LOG_DEBUG, nullptr, "abc", 3, "m");
  log_write_mem(LOG_DEBUG, nullptr, nullptr, 3, "n");
  // A width of 0 or a null buffer writes only the message line.
  EXPECT_EQ(out.lines.size(), 2u);
}

TEST_F(Logger, ExplicitConfigurationIsUsed) {
  captured other;
  log_writer writer{LOG_PART_MESSAGE, &other, capture};
  // The width of 2 here applies only to calls given this config, not to the global dump width.
  log_layout layout{2};
  log_config config{&layout, &writer};
  log_write_with(&config, LOG_INFO, nullptr, "a");
  log_write_at_with("f", "x.cpp", 1, &config, LOG_INFO, nullptr, "b");
  log_write_mem_with(&config, LOG_INFO, nullptr, "xyz", 3, "c");
  log_write_mem_at_with("f", "x.cpp", 1, &config, LOG_INFO, nullptr, "xy", 2, "d");
  // All lines go to this config's writer, and the dumps use width 2, so "xyz" becomes the rows
  // 7879 and a padded 7a.
  EXPECT_EQ(other.lines, (std::vector<std::string>{"a", "b", "c", "7879  xy", "7a    z", "d", "7879  xy"}));
}

}  // namespace
