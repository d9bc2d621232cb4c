/*
 * A TempDir gives a '/'-ended path whose files read back, and is deleted on leaving scope, so stat
 * then fails.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/test_files.h"

TEST(TestFiles, TempDirIsCreatedAndRemoved) {
  std::string kept;
  {
    testutil::TempDir dir;
    kept = dir.path();
    ASSERT_EQ(kept.back(), '/');
    testutil::WriteFileText(dir.file("a.txt"), "abc");
    EXPECT_EQ(testutil::ReadFileText(dir.file("a.txt")), "abc");
  }
  struct stat st;
  EXPECT_NE(stat(kept.c_str(), &st), 0);
}
