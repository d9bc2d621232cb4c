#include "support/work_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_files.h"

namespace {

class WorkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs = posix_file_system_new(dir.path().c_str(), static_cast<int64_t>(dir.path().size()));
    ASSERT_NE(fs, nullptr);
  }
  void TearDown() override {
    work_file_drop(&file);
    file_system_free(fs);
  }
  bool Make(const std::string& name) {
    return work_file_make(&file, fs, name.data(), static_cast<int64_t>(name.size()));
  }
  void Put(const std::string& text) {
    ASSERT_EQ(stream_write(work_file_stream(&file), text.data(), static_cast<int64_t>(text.size())),
              static_cast<int64_t>(text.size()));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testutil::TempDir dir;
  file_system* fs = nullptr;
  work_file file{};
};

// A file written whole is settled, then takes its output name in one
// step (replacing what the name held) and is closed.
TEST_F(WorkFile, PublishedFileTakesItsNameWhole) {
  testutil::WriteFileText(dir.file("a.csv"), "earlier\n");
  ASSERT_TRUE(Make(".a.csv.tmp"));
  Put("lines\n");
  EXPECT_TRUE(work_file_settle(&file));
  fs_stat named{};
  EXPECT_EQ(work_file_names_it(&file, &named), 1);
  EXPECT_EQ(work_file_publish(&file, "a.csv", 5, &named), WORK_FILE_DONE);
  EXPECT_EQ(work_file_stream(&file), nullptr);
  EXPECT_EQ(testutil::ReadFileText(dir.file("a.csv")), "lines\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.csv"});
  // A name taken already is never made through.
  testutil::WriteFileText(dir.file(".b.tmp"), "someone's\n");
  EXPECT_FALSE(Make(".b.tmp"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testutil::ReadFileText(dir.file(".b.tmp")), "someone's\n");
}

// While the record holds its file, a file made at its name has another
// identity, whatever the file system does with freed numbers: it is
// neither published, nor removed (by the record or at a signal), and the
// look says which.
TEST_F(WorkFile, FileMadeAtItsNameIsNeverTakenForIt) {
  struct Case {
    const char* what;
    bool publish;  // else remove
  } const cases[] = {{"publish", true}, {"remove", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Make(".a.csv.tmp"));
    Put("lines\n");
    EXPECT_FALSE(testutil::ReplaceTakingItsIdentity(dir.file(".a.csv.tmp"), "another\n"));
    fs_stat named{};
    EXPECT_EQ(work_file_names_it(&file, &named), 0);
    EXPECT_EQ(named.kind, FS_KIND_FILE);
    const int32_t step = c.publish ? work_file_publish(&file, "a.csv", 5, &named) : work_file_remove(&file, &named);
    EXPECT_EQ(step, WORK_FILE_TAKEN);
    posix_file_system_remove_pending();
    work_file_discard(&file);
    EXPECT_EQ(testutil::ReadFileText(dir.file(".a.csv.tmp")), "another\n");
    EXPECT_EQ(Names(), std::vector<std::string>{".a.csv.tmp"});
    ASSERT_EQ(unlink(dir.file(".a.csv.tmp").c_str()), 0);
  }
}

// A record's file that someone else removed is closed when the record
// discards it; a file made at the name later (with the freed inode's
// number, where the file system gives it) is no longer the run's to remove
// at a signal.
TEST_F(WorkFile, DiscardedFileIsNoLongerRemovedAtASignal) {
  ASSERT_TRUE(Make(".a.csv.tmp"));
  Put("lines\n");
  const fs_identity made = file.identity;
  ASSERT_EQ(unlink(dir.file(".a.csv.tmp").c_str()), 0);
  work_file_discard(&file);
  const bool same = testutil::MakeWithIdentity(dir.file(".a.csv.tmp"), "another\n", made.device, made.inode);
  SCOPED_TRACE(same ? "the new file has the identity" : "the new file has another identity");
  posix_file_system_remove_pending();
  EXPECT_EQ(testutil::ReadFileText(dir.file(".a.csv.tmp")), "another\n");
}

}  // namespace
