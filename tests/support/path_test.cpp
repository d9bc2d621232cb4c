/*
 * Tests the path helpers: splitting a path into basename, extension, stem and dirname views, the
 * absolute check, and path_normalize. path_normalize makes a relative or backslashed path absolute
 * against the working folder and sets its trailing slash by what exists on disk. The PathNormalize
 * fixture moves into a fresh temporary folder and back, so results compare with that folder's
 * resolved name. A log writer callback captures the message for a path that cannot be stat'ed, and
 * current_directory is checked against the same folder.
 */
#include "support/path.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "support/log.h"

namespace {

// A path_part is a pointer and a length, not NUL-terminated, so it is copied by length.
std::string Part(path_part p) { return std::string(p.ptr, static_cast<size_t>(p.length)); }

TEST(Path, Parts) {
  struct Case {
    const char* path;
    const char* basename;
    const char* extension;
    const char* stem;
    const char* dirname;
  } cases[] = {
      {"a/file.tar.gz", "file.tar.gz", "gz", "file.tar", "a/"},
      {"archive.tar.gz", "archive.tar.gz", "gz", "archive.tar", ""},
      {"README", "README", "README", "", ""},
      {"mf4", "mf4", "mf4", "", ""},
      {"file.", "file.", "", "file.", ""},
      {"a/b/", "", "", "", "a/b/"},
      {"a/b/c", "c", "c", "", "a/b/"},
      {"abc", "abc", "abc", "", ""},
      {"/x.MF4", "x.MF4", "MF4", "x", "/"},
      {"dir.d/name", "name", "name", "", "dir.d/"},
      {".hidden", ".hidden", "hidden", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const int64_t n = static_cast<int64_t>(strlen(c.path));
    EXPECT_EQ(Part(path_basename(c.path, n)), c.basename) << c.path;
    EXPECT_EQ(Part(path_extension(c.path, n)), c.extension) << c.path;
    EXPECT_EQ(Part(path_stem(c.path, n)), c.stem) << c.path;
    EXPECT_EQ(Part(path_dirname(c.path, n)), c.dirname) << c.path;
  }
  EXPECT_TRUE(path_is_absolute("/a", 2));
  EXPECT_FALSE(path_is_absolute("a/", 2));
  // The length is 0 even though the text starts with "/", so only the given length is examined.
  EXPECT_FALSE(path_is_absolute("/", 0));
}

// Runs with the working folder set to a fresh temporary folder (its real
// path, since the system answers the working folder with links resolved).
class PathNormalize : public ::testing::Test {
 protected:
  void SetUp() override {
    // getcwd with a null buffer allocates the result, which is freed once copied.
    char* old = getcwd(nullptr, 0);
    ASSERT_NE(old, nullptr);
    old_cwd_ = old;
    free(old);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir_.path().c_str(), real), nullptr);
    // The trailing "/" lets expected values be built by appending names.
    cwd_ = std::string(real) + "/";
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  // TearDown runs before the members are destroyed, so the working folder leaves the temporary
  // folder before dir_ goes away.
  void TearDown() override { EXPECT_EQ(chdir(old_cwd_.c_str()), 0); }

  std::string Normalize(const std::string& in) {
    sso_string s{};
    sso_string_assign_n(&s, in.data(), static_cast<int64_t>(in.size()));
    path_normalize(&s);
    std::string out(sso_string_data(&s), static_cast<size_t>(sso_string_size(&s)));
    sso_string_drop(&s);
    return out;
  }

  testutil::TempDir dir_;
  std::string old_cwd_;
  std::string cwd_;
};

// "/x/y/" -> "/x/"
std::string Parent(const std::string& folder) {
  // Searching from size - 2 skips the trailing slash: "/x/y/" searches from index 3, finds the
  // slash at 2 and keeps "/x/".
  const size_t slash = folder.rfind('/', folder.size() - 2);
  return folder.substr(0, slash + 1);
}

TEST_F(PathNormalize, Table) {
  // These folders and the file must exist, since normalization looks at the disk to set the
  // trailing slash.
  ASSERT_EQ(mkdir((cwd_ + "data").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((cwd_ + "data/run").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((cwd_ + "data/run/x").c_str(), 0700), 0);
  testutil::WriteFileText(cwd_ + "f.mf4", "");
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"data\\\\run//x", cwd_ + "data/run/x/"},  // an existing folder gains its "/"
      {"data\\run\\missing", cwd_ + "data/run/missing"},
      {"missing", cwd_ + "missing"},
      {"f.mf4", cwd_ + "f.mf4"},
      {"f.mf4/", cwd_ + "f.mf4"},  // a regular file loses one trailing "/"
      {cwd_ + "f.mf4/", cwd_ + "f.mf4"},
      {cwd_ + "data", cwd_ + "data/"},
      {cwd_ + "data/", cwd_ + "data/"},
      // Dot segments are resolved by their text, so that nothing derived from
      // the path climbs out of the folder it names.
      {"..", Parent(cwd_)},
      {"../", Parent(cwd_)},
      {".", cwd_},
      {"data/run/../run/x", cwd_ + "data/run/x/"},
      {"data/./run/", cwd_ + "data/run/"},
      {"data//run/..", cwd_ + "data/"},
      {"data/missing/../..", cwd_},
      {"f.mf4/.", cwd_ + "f.mf4"},
      {"/..", "/"},
      {"/a/../../b", "/b"},
      {"///a/./b", "/a/b"},
      {"/a/..b/.c", "/a/..b/.c"},
      {"", cwd_},
      {"///a", "//a"},  // one pass over "//" leaves two of three slashes
      {"////a", "//a"},
      {"\\\\\\a", "//a"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalize(c.in), c.out) << c.in;
  }
}

struct captured_log {
  std::vector<std::string> lines;
};

// The message text runs from start up to position.
void Capture(const log_message* message, void* argument) {
  static_cast<captured_log*>(argument)->lines.emplace_back(
      message->start, static_cast<size_t>(message->position - message->start));
}

TEST_F(PathNormalize, StatFailureIsLoggedAndThePathKept) {
  testutil::WriteFileText(cwd_ + "file", "");
  captured_log log;
  log_set_writer(LOG_PART_MESSAGE, &log, Capture);
  log_set_level(LOG_ERROR);
  EXPECT_EQ(Normalize("file/under"), cwd_ + "file/under");
  log_set_level(LOG_NONE);
  // At LOG_NONE the same failure logs nothing, so the capture holds exactly one line.
  EXPECT_EQ(Normalize("file/under"), cwd_ + "file/under");
  // The stderr writer is restored before any ASSERT can return early and leave the writer pointing
  // at the local log.
  log_set_writer(0xFFFF, nullptr, log_write_stderr);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "Could not stat path " + cwd_ + "file/under");
}

TEST_F(PathNormalize, CurrentDirectory) {
  sso_string out{};
  // The preloaded "stale" shows that the result replaces the string's contents rather than being
  // appended to them.
  sso_string_assign_n(&out, "stale", 5);
  ASSERT_TRUE(current_directory(&out));
  EXPECT_EQ(std::string(sso_string_data(&out), static_cast<size_t>(sso_string_size(&out))), cwd_);
  sso_string_drop(&out);
  EXPECT_FALSE(current_directory(nullptr));
}

}  // namespace
