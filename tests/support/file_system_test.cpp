#include "support/file_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/test_files.h"

// lstat of one chosen path fails with a chosen errno (a name that cannot be
// looked at, as on a failing disk or a network file system); every other
// call goes to the system. g_after_lstat runs once just after a look at
// g_after_lstat_path: another process's step between a look and a move.
namespace {
std::string g_lstat_failing_path;
int g_lstat_errno = 0;
std::string g_after_lstat_path;
std::function<void()> g_after_lstat;
}  // namespace

extern "C" int lstat(const char* path, struct stat* st) noexcept {
  using lstat_fn = int (*)(const char*, struct stat*);
  static const auto next = reinterpret_cast<lstat_fn>(dlsym(RTLD_NEXT, "lstat"));
  if (!g_lstat_failing_path.empty() && g_lstat_failing_path == path) {
    errno = g_lstat_errno;
    return -1;
  }
  const int rc = next(path, st);
  if (g_after_lstat && g_after_lstat_path == path) {
    const int error = errno;
    std::exchange(g_after_lstat, nullptr)();
    errno = error;
  }
  return rc;
}

// Runs once just before the next exclusive lock of a regular file: another
// process's step between a lock file's open and its lock.
namespace {
std::function<void()> g_before_lock;
}  // namespace

// With g_nfs_locks, flock answers as the Linux NFS client's: an exclusive
// lock needs a descriptor open for writing (else EBADF).
namespace {
bool g_nfs_locks = false;
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  using flock_fn = int (*)(int, int);
  static const auto next = reinterpret_cast<flock_fn>(dlsym(RTLD_NEXT, "flock"));
  struct stat st {};
  if (g_before_lock && (operation & LOCK_EX) != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::exchange(g_before_lock, nullptr)();
  }
  if (g_nfs_locks && (operation & LOCK_EX) != 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return next(fd, operation);
}

namespace {

std::string Str(const sso_string& s) {
  return std::string(sso_string_data(&s), static_cast<size_t>(sso_string_size(&s)));
}

struct Listed {
  std::string name;
  int32_t kind;
  int64_t size;
  bool operator==(const Listed& o) const {
    return name == o.name && kind == o.kind && size == o.size;
  }
};

std::vector<Listed> Walk(fs_entry_set* set) {
  std::vector<Listed> out;
  for (fs_entry_set_iter it = fs_entry_set_begin(set); it.current != nullptr;
       fs_entry_set_next(&it)) {
    out.push_back(Listed{Str(it.current->name), it.current->kind, it.current->size});
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Listed>& listed) {
  std::vector<std::string> names;
  for (const Listed& l : listed) names.push_back(l.name);
  return names;
}

class PosixFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = posix_file_system_new(dir_.path().c_str(), static_cast<int64_t>(dir_.path().size()));
    ASSERT_NE(fs_, nullptr);
  }
  void TearDown() override { file_system_free(fs_); }

  std::vector<Listed> List(const std::string& path) {
    fs_entry_set set{};
    file_system_list(fs_, path.data(), static_cast<int64_t>(path.size()), &set);
    std::vector<Listed> listed = Walk(&set);
    fs_entry_set_drop_nodes(&set);
    return listed;
  }
  std::vector<Listed> ListRecursive(const std::string& path) {
    fs_entry_set set{};
    file_system_list_recursive(fs_, path.data(), static_cast<int64_t>(path.size()), &set);
    std::vector<Listed> listed = Walk(&set);
    fs_entry_set_drop_nodes(&set);
    return listed;
  }
  bool Stat(const std::string& path, fs_stat* st) {
    return file_system_stat(fs_, path.data(), static_cast<int64_t>(path.size()), st);
  }
  bool Mkdirs(const std::string& path) {
    return file_system_mkdirs(fs_, path.data(), static_cast<int64_t>(path.size()));
  }
  bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(dir_.file(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  testutil::TempDir dir_;
  file_system* fs_ = nullptr;
};

TEST(FileSystem, RootMustEndInSlash) {
  file_system fs{};
  EXPECT_FALSE(file_system_init(&fs, "/tmp", 4));
  EXPECT_FALSE(file_system_init(&fs, "", 0));
  EXPECT_FALSE(file_system_init(nullptr, "/", 1));
  EXPECT_EQ(file_system_new("/tmp", 4), nullptr);
  ASSERT_TRUE(file_system_init(&fs, "/tmp/", 5));
  EXPECT_EQ(Str(fs.root), "/tmp/");
  file_system_destroy(&fs);
}

TEST(FileSystem, DefaultTableAnswersNo) {
  file_system* fs = file_system_new("/", 1);
  ASSERT_NE(fs, nullptr);
  fs_stat st{};
  EXPECT_FALSE(file_system_stat(fs, "tmp", 3, &st));
  EXPECT_FALSE(file_system_mkdir(fs, "x", 1));
  EXPECT_FALSE(file_system_remove(fs, "x", 1));
  EXPECT_EQ(file_system_open(fs, "x", 1, FS_OPEN_READ), nullptr);
  fs_entry_set set{};
  EXPECT_FALSE(file_system_list(fs, "", 0, &set));
  EXPECT_EQ(set.size, 0);
  file_system_free(fs);
  file_system_free(nullptr);
  EXPECT_FALSE(file_system_stat(nullptr, "x", 1, &st));
  EXPECT_EQ(file_system_open(nullptr, "x", 1, FS_OPEN_READ), nullptr);
}

TEST(FileSystem, DefaultTableHasNoPublishingOperations) {
  file_system* fs = file_system_new("/", 1);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(file_system_create(fs, "x", 1), nullptr);
  EXPECT_FALSE(file_system_rename(fs, "x", 1, "y", 1));
  EXPECT_FALSE(file_system_sync(fs, "x", 1));
  int32_t status = FS_LOCK_HELD;
  EXPECT_EQ(file_system_lock_writer(fs, "x", 1, &status), nullptr);
  EXPECT_EQ(status, FS_LOCK_FAILED);
  fs_identity id{};
  EXPECT_FALSE(file_system_identify(fs, "x", 1, &id));
  EXPECT_FALSE(file_system_lock_free(nullptr));
  file_system_free(fs);
}

TEST(FileSystem, FullPathJoinsRootAndPath) {
  file_system* fs = file_system_new("/r/", 3);
  ASSERT_NE(fs, nullptr);
  sso_string out{};
  file_system_full_path(fs, "a/b", 3, &out);
  EXPECT_EQ(Str(out), "/r/a/b");
  sso_string parent{};
  file_system_full_path(fs, "..", 2, &parent);
  EXPECT_EQ(Str(parent), "");
  sso_string_drop(&out);
  file_system_free(fs);
}

// A table whose listing names entries by their full path.
bool ListFullPaths(file_system*, const char*, int64_t, fs_entry_set* out) {
  for (const char* name : {"/r/x", "/r//y", "z", "/other/w"}) {
    fs_entry entry{};
    sso_string_assign_n(&entry.name, name, static_cast<int64_t>(strlen(name)));
    fs_entry_set_insert(out, &entry);
  }
  return true;
}

TEST(FileSystem, ListedFullPathsBecomeRelative) {
  file_system* fs = file_system_new("/r/", 3);
  ASSERT_NE(fs, nullptr);
  file_system_ops ops = *fs->ops;
  ops.list = ListFullPaths;
  fs->ops = &ops;
  fs_entry_set set{};
  file_system_list(fs, "", 0, &set);
  EXPECT_EQ(Names(Walk(&set)), (std::vector<std::string>{"/other/w", "x", "y", "z"}));
  fs_entry_set_drop_nodes(&set);
  file_system_free(fs);
}

TEST_F(PosixFileSystem, RootMustBeAnExistingFolder) {
  testutil::WriteFileText(dir_.file("f"), "x");
  const std::string file_root = dir_.file("f/");
  EXPECT_EQ(posix_file_system_new(file_root.c_str(), static_cast<int64_t>(file_root.size())),
            nullptr);
  const std::string missing = dir_.file("missing/");
  EXPECT_EQ(posix_file_system_new(missing.c_str(), static_cast<int64_t>(missing.size())), nullptr);
}

TEST_F(PosixFileSystem, ListsFilesAndFoldersInByteOrder) {
  testutil::WriteFileText(dir_.file("b.mf4"), "bb");
  testutil::WriteFileText(dir_.file("A.mf4"), "a");
  testutil::WriteFileText(dir_.file("a.mf4"), "aaa");
  ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", dir_.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("a.mf4", dir_.file("link.mf4").c_str()), 0);
  testutil::WriteFileText(dir_.file("sub/inner"), "");

  EXPECT_EQ(List(""), (std::vector<Listed>{{"A.mf4", FS_KIND_FILE, 1},
                                           {"a.mf4", FS_KIND_FILE, 3},
                                           {"b.mf4", FS_KIND_FILE, 2},
                                           {"link.mf4", FS_KIND_FILE, 3},
                                           {"sub", FS_KIND_FOLDER, 0}}));
  EXPECT_EQ(Names(List("sub")), (std::vector<std::string>{"inner"}));
  EXPECT_TRUE(List("missing").empty());
  EXPECT_TRUE(List("a.mf4").empty());
}

// A listing never loses what it could not read without saying so: an entry
// whose status fails is listed as unreadable, a folder that cannot be read
// answers false.
TEST_F(PosixFileSystem, ListingTellsWhatItCouldNotRead) {
  testutil::WriteFileText(dir_.file("a.mf4"), "a");
  ASSERT_EQ(symlink("loop", dir_.file("loop").c_str()), 0);  // ELOOP, for root as well
  ASSERT_EQ(symlink("nowhere", dir_.file("dangling").c_str()), 0);  // gone: left out
  fs_entry_set set{};
  EXPECT_TRUE(file_system_list(fs_, "", 0, &set));
  EXPECT_EQ(Walk(&set), (std::vector<Listed>{{"a.mf4", FS_KIND_FILE, 1}, {"loop", FS_KIND_UNREADABLE, 0}}));
  fs_entry_set_drop_nodes(&set);
  for (const char* folder : {"missing", "a.mf4", "loop"}) {
    EXPECT_FALSE(file_system_list(fs_, folder, static_cast<int64_t>(strlen(folder)), &set)) << folder;
    EXPECT_EQ(set.size, 0) << folder;
  }
}

// stat follows a symbolic link; stat_name looks at the name itself.
TEST_F(PosixFileSystem, StatKinds) {
  testutil::WriteFileText(dir_.file("f"), "12345");
  ASSERT_EQ(mkfifo(dir_.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", dir_.file("dangling").c_str()), 0);
  ASSERT_EQ(symlink("d", dir_.file("to-folder").c_str()), 0);
  struct Case {
    const char* path;
    bool ok;
    int32_t kind;
    int64_t size;
    uint32_t type;  // what the entry is, told apart among the other kinds too
    bool link;      // the name itself: FS_KIND_OTHER, S_IFLNK
  } cases[] = {
      {"f", true, FS_KIND_FILE, 5, S_IFREG, false},
      {"d", true, FS_KIND_FOLDER, 0, S_IFDIR, false},
      {"pipe", true, FS_KIND_OTHER, 0, S_IFIFO, false},
      {"missing", true, FS_KIND_MISSING, 0, 0, false},
      {"f/under", false, 0, 0, 0, false},  // ENOTDIR is a failure, not a missing path
      {"dangling", true, FS_KIND_MISSING, 0, 0, true},
      {"to-folder", true, FS_KIND_FOLDER, 0, S_IFDIR, true},
  };
  for (const Case& c : cases) {
    for (const bool follow : {true, false}) {
      SCOPED_TRACE(std::string(c.path) + (follow ? " followed" : " as a name"));
      fs_stat st{-1, -1, 0, 0, 1};
      const auto length = static_cast<int64_t>(strlen(c.path));
      EXPECT_EQ(follow ? Stat(c.path, &st) : file_system_stat_name(fs_, c.path, length, &st), c.ok);
      if (!c.ok) continue;
      const bool name = c.link && !follow;
      EXPECT_EQ(st.kind, name ? FS_KIND_OTHER : c.kind);
      EXPECT_EQ(st.size, name ? 0 : c.size);
      EXPECT_EQ(st.type, name ? S_IFLNK : c.type);
    }
  }
  // A NUL inside the path would name another file.
  fs_stat st{};
  EXPECT_FALSE(file_system_stat(fs_, "f\0x", 3, &st));
}

TEST_F(PosixFileSystem, MkdirsCreatesEveryMissingFolder) {
  ASSERT_EQ(mkdir(dir_.file("x").c_str(), 0755), 0);
  EXPECT_TRUE(Mkdirs("x/y/z"));
  EXPECT_TRUE(IsFolder("x/y/z"));
  struct stat st {};
  ASSERT_EQ(stat(dir_.file("x/y").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(Mkdirs("x//y/z/"));  // existing folders and empty parts are fine
  EXPECT_TRUE(Mkdirs(""));

  testutil::WriteFileText(dir_.file("file"), "");
  EXPECT_FALSE(Mkdirs("file/y"));
  EXPECT_FALSE(file_system_mkdir(fs_, "file", 4));
}

// Another process (a second run over the same tree) may make a folder
// between the look whether it exists and the mkdir: a folder that is there
// when mkdir answers is made, and the deeper ones are made after it.
file_system_ops g_mkdir_ops;
bool MkdirRacedByAnotherRun(file_system* fs, const char* path, int64_t length) {
  const std::string folder(path, static_cast<size_t>(length));
  if (mkdir(folder.c_str(), 0700) != 0) return false;
  return g_mkdir_ops.mkdir(fs, path, length);
}

TEST_F(PosixFileSystem, FolderMadeByAnotherRunMeanwhileIsMade) {
  g_mkdir_ops = *fs_->ops;
  file_system_ops ops = g_mkdir_ops;
  ops.mkdir = MkdirRacedByAnotherRun;
  const file_system_ops* posix_ops = fs_->ops;
  fs_->ops = &ops;
  errno = 0;
  EXPECT_TRUE(Mkdirs("a/b/c"));
  EXPECT_TRUE(file_system_mkdir(fs_, "d", 1));
  fs_->ops = posix_ops;
  EXPECT_TRUE(IsFolder("a/b/c"));
  EXPECT_TRUE(IsFolder("d"));
  // A file made meanwhile is no folder: that stays a failure.
  ops.mkdir = [](file_system*, const char* path, int64_t length) {
    testutil::WriteFileText(std::string(path, static_cast<size_t>(length)), "");
    errno = EEXIST;
    return false;
  };
  fs_->ops = &ops;
  EXPECT_FALSE(file_system_mkdir(fs_, "e", 1));
  EXPECT_EQ(errno, EEXIST);
  fs_->ops = posix_ops;
}

TEST_F(PosixFileSystem, RemoveAndOpen) {
  byte_stream* out = file_system_open(fs_, "new.bin", 7, FS_OPEN_WRITE | FS_OPEN_BINARY);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_write(out, "hello", 5), 5);
  EXPECT_EQ(stream_read(out, nullptr, 0), STREAM_UNSUPPORTED);
  EXPECT_EQ(stream_close(out), 0);

  byte_stream* in = file_system_open(fs_, "new.bin", 7, FS_OPEN_READ | FS_OPEN_BINARY);
  ASSERT_NE(in, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(stream_read(in, buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(stream_write(in, "x", 1), STREAM_UNSUPPORTED);
  EXPECT_EQ(stream_close(in), 0);

  byte_stream* both = file_system_open(fs_, "new.bin", 7, FS_OPEN_READ | FS_OPEN_WRITE);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(stream_write(both, "J", 1), 1);
  EXPECT_EQ(stream_close(both), 0);
  EXPECT_EQ(testutil::ReadFileText(dir_.file("new.bin")), "Jello");

  EXPECT_EQ(file_system_open(fs_, "new.bin", 7, FS_OPEN_BINARY), nullptr);
  EXPECT_EQ(file_system_open(fs_, "missing", 7, FS_OPEN_READ), nullptr);

  EXPECT_TRUE(file_system_remove(fs_, "new.bin", 7));
  fs_stat st{};
  ASSERT_TRUE(Stat("new.bin", &st));
  EXPECT_EQ(st.kind, FS_KIND_MISSING);
  EXPECT_FALSE(file_system_remove(fs_, "new.bin", 7));
}

TEST_F(PosixFileSystem, ListsRecursivelyRelativeToTheRoot) {
  ASSERT_TRUE(Mkdirs("top/b/c"));
  testutil::WriteFileText(dir_.file("top/a.mf4"), "1");
  testutil::WriteFileText(dir_.file("top/b/c/d.mf4"), "22");
  testutil::WriteFileText(dir_.file("top/b/e.mf4"), "");
  EXPECT_EQ(ListRecursive("top"), (std::vector<Listed>{{"top/a.mf4", FS_KIND_FILE, 1},
                                                       {"top/b", FS_KIND_FOLDER, 0},
                                                       {"top/b/c", FS_KIND_FOLDER, 0},
                                                       {"top/b/c/d.mf4", FS_KIND_FILE, 2},
                                                       {"top/b/e.mf4", FS_KIND_FILE, 0}}));
  EXPECT_TRUE(ListRecursive("missing").empty());
  EXPECT_TRUE(ListRecursive("top/a.mf4").empty());
  EXPECT_EQ(Names(ListRecursive("")),
            (std::vector<std::string>{"top", "top/a.mf4", "top/b", "top/b/c", "top/b/c/d.mf4",
                                      "top/b/e.mf4"}));
}

TEST_F(PosixFileSystem, RecursiveListingDoesNotReenterAnAncestor) {
  ASSERT_TRUE(Mkdirs("top/sub"));
  ASSERT_TRUE(Mkdirs("other"));
  testutil::WriteFileText(dir_.file("other/o.mf4"), "");
  testutil::WriteFileText(dir_.file("top/sub/s.mf4"), "");
  // A link back to an ancestor is listed but not entered; a link to a
  // folder elsewhere is followed.
  ASSERT_EQ(symlink("..", dir_.file("top/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("../other", dir_.file("top/side").c_str()), 0);
  EXPECT_EQ(Names(ListRecursive("top")),
            (std::vector<std::string>{"top/side", "top/side/o.mf4", "top/sub", "top/sub/s.mf4",
                                      "top/sub/up"}));
}

// A file made by create is new: whatever has the name already, a symbolic
// link to a file or to nowhere, a hard link, a folder, stays as it was.
TEST_F(PosixFileSystem, CreateMakesOnlyNewFiles) {
  testutil::WriteFileText(dir_.file("victim"), "victim");
  ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink("victim", dir_.file("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir_.file("dangling").c_str()), 0);
  ASSERT_EQ(link(dir_.file("victim").c_str(), dir_.file("hard").c_str()), 0);
  for (const char* name : {"victim", "folder", "link", "dangling", "hard", "missing/new"}) {
    EXPECT_EQ(file_system_create(fs_, name, static_cast<int64_t>(strlen(name))), nullptr) << name;
  }
  EXPECT_EQ(testutil::ReadFileText(dir_.file("victim")), "victim");
  struct stat st {};
  EXPECT_NE(lstat(dir_.file("nowhere").c_str(), &st), 0);

  byte_stream* out = file_system_create(fs_, "new", 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(stream_write(out, "hello", 5), 5);
  EXPECT_EQ(stream_tell(out), 5);
  EXPECT_EQ(stream_close(out), 0);
  EXPECT_EQ(testutil::ReadFileText(dir_.file("new")), "hello");
  // The mode a file opened for writing gets (the umask applied).
  byte_stream* opened = file_system_open(fs_, "opened", 6, FS_OPEN_WRITE);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(stream_close(opened), 0);
  struct stat made {};
  ASSERT_EQ(stat(dir_.file("new").c_str(), &made), 0);
  ASSERT_EQ(stat(dir_.file("opened").c_str(), &st), 0);
  EXPECT_EQ(made.st_mode, st.st_mode);
}

// A rename replaces the name, never what a link there points to.
TEST_F(PosixFileSystem, RenameReplacesTheNameItself) {
  testutil::WriteFileText(dir_.file("victim"), "victim");
  testutil::WriteFileText(dir_.file("old"), "old");
  ASSERT_EQ(symlink("victim", dir_.file("link").c_str()), 0);
  ASSERT_EQ(link(dir_.file("victim").c_str(), dir_.file("hard").c_str()), 0);
  for (const char* target : {"link", "hard", "old", "fresh"}) {
    testutil::WriteFileText(dir_.file("tmp"), target);
    EXPECT_TRUE(file_system_rename(fs_, "tmp", 3, target, static_cast<int64_t>(strlen(target)))) << target;
    struct stat st {};
    ASSERT_EQ(lstat(dir_.file(target).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << target;
    EXPECT_EQ(testutil::ReadFileText(dir_.file(target)), target);
  }
  EXPECT_EQ(testutil::ReadFileText(dir_.file("victim")), "victim");
  EXPECT_FALSE(file_system_rename(fs_, "tmp", 3, "x", 1));
}

TEST_F(PosixFileSystem, SyncFilesAndFolders) {
  testutil::WriteFileText(dir_.file("f"), "x");
  EXPECT_TRUE(file_system_sync(fs_, "f", 1));
  EXPECT_TRUE(file_system_sync(fs_, "", 0));  // the root folder
  EXPECT_FALSE(file_system_sync(fs_, "missing", 7));
}

TEST_F(PosixFileSystem, LockIsExclusiveAndRemovedWithItsRelease) {
  int32_t status = -1;
  fs_lock* first = file_system_lock_writer(fs_, "x.lock", 6, &status);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(status, FS_LOCK_HELD);
  EXPECT_EQ(file_system_lock_writer(fs_, "x.lock", 6, &status), nullptr);
  EXPECT_EQ(status, FS_LOCK_BUSY);
  fs_lock* other = file_system_lock_writer(fs_, "y.lock", 6, &status);
  EXPECT_NE(other, nullptr);
  EXPECT_TRUE(file_system_lock_free(first));
  struct stat st {};
  EXPECT_NE(lstat(dir_.file("x.lock").c_str(), &st), 0);
  fs_lock* again = file_system_lock_writer(fs_, "x.lock", 6, &status);
  EXPECT_NE(again, nullptr);
  EXPECT_TRUE(file_system_lock_free(again));
  // A lock file that is not there to be removed (the release cannot
  // remove it) is answered as not removed.
  ASSERT_EQ(rename(dir_.file("y.lock").c_str(), dir_.file("y.aside").c_str()), 0);
  EXPECT_FALSE(file_system_lock_free(other));
  EXPECT_EQ(lstat(dir_.file("y.aside").c_str(), &st), 0);
  EXPECT_EQ(file_system_lock_writer(fs_, "missing/x.lock", 14, &status), nullptr);
  EXPECT_EQ(status, FS_LOCK_FAILED);
}

// What a lock name may hold when nobody holds the lock: the lock file of a
// process that ended without removing it, or a link someone put there.
// Either way the lock is taken, and no file a link reaches is touched.
TEST_F(PosixFileSystem, LockTakesOverWhatNobodyHolds) {
  testutil::WriteFileText(dir_.file("victim"), "victim");
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a lock file left behind", [&] { testutil::WriteFileText(dir_.file("x.lock"), ""); }},
      {"a symbolic link", [&] { ASSERT_EQ(symlink("victim", dir_.file("x.lock").c_str()), 0); }},
      {"a dangling symbolic link", [&] { ASSERT_EQ(symlink("nowhere", dir_.file("x.lock").c_str()), 0); }},
      {"a hard link", [&] { ASSERT_EQ(link(dir_.file("victim").c_str(), dir_.file("x.lock").c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    int32_t status = -1;
    fs_lock* lock = file_system_lock_writer(fs_, "x.lock", 6, &status);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(status, FS_LOCK_HELD);
    file_system_lock_free(lock);
    struct stat st {};
    EXPECT_NE(lstat(dir_.file("x.lock").c_str(), &st), 0);
    EXPECT_NE(lstat(dir_.file("nowhere").c_str(), &st), 0);
    EXPECT_EQ(testutil::ReadFileText(dir_.file("victim")), "victim");
  }
}

// A lock refused by a holder that removed its lock file meanwhile (a run
// at its end, between the removal and the release) is taken on a new lock
// file at the name; one whose holder keeps its file is busy.
TEST_F(PosixFileSystem, LockRefusedByAHolderThatRemovedItsFileIsTakenAnew) {
  struct Case {
    const char* what;
    bool removed;
    int32_t status;
  } const cases[] = {{"the holder removed it", true, FS_LOCK_HELD}, {"the holder keeps it", false, FS_LOCK_BUSY}};
  const std::string name = dir_.file("x.lock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFileText(name, "");  // the one the lock opens
    int holder = -1;
    g_before_lock = [&] {
      holder = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      if (c.removed) ASSERT_EQ(unlink(name.c_str()), 0);
    };
    int32_t status = -1;
    fs_lock* lock = file_system_lock_writer(fs_, "x.lock", 6, &status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(lock != nullptr, c.status == FS_LOCK_HELD);
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(fstat(holder, &held), 0);
    ASSERT_EQ(lstat(name.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino == named.st_ino, !c.removed);
    file_system_lock_free(lock);
    close(holder);
    unlink(name.c_str());
  }
}

// A clean-up's lock never makes a lock file: where none is, the base is
// held without one and the release removes nothing; a lock file nobody
// holds goes with the release; one a writer holds is busy and stays. An
// empty one nobody holds is a killed run's where the clean-up holds the
// folder (writers make and lock theirs while they share it); where
// another process shares the folder, it may be a writer's between its
// making and its lock, and stays.
int64_t g_clean_up_looks = 0;
int64_t ClockOfCleanUpLooks() { return ++g_clean_up_looks * 50000000; }  // 50 ms a look

TEST_F(PosixFileSystem, CleanUpsLockNeverMakesALockFile) {
  struct Case {
    const char* what;
    const char* left;  // a lock file nobody holds, with this text; null: none
    bool written;      // a writer holds the lock
    bool shared;       // another process shares the folder
    int32_t status;
    bool removed;
  } const cases[] = {
      {"nothing at the name", nullptr, false, false, FS_LOCK_HELD, false},
      {"a lock file left behind", "4242\n", false, false, FS_LOCK_HELD, true},
      {"a lock file a writer holds", nullptr, true, false, FS_LOCK_BUSY, false},
      {"an empty lock file of a killed run", "", false, false, FS_LOCK_HELD, true},
      {"a lock file left behind, the folder shared", "4242\n", false, true, FS_LOCK_HELD, true},
      {"nothing at the name, the folder shared", nullptr, false, true, FS_LOCK_NO_HOLD, false},
      // Held, so that no writer takes it over while the clean-up judges
      // it by age, and left by a release.
      {"an empty lock file, the folder shared", "", false, true, FS_LOCK_EMPTY_FILE, false},
  };
  const std::string name = dir_.file("x.lock");
  struct stat st {};
  file_system_set_lock_clock(ClockOfCleanUpLooks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.left != nullptr) testutil::WriteFileText(name, c.left);
    const int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (c.shared) {
      ASSERT_EQ(flock(folder, LOCK_SH | LOCK_NB), 0);
    }
    fs_lock* writer = c.written ? file_system_lock_writer(fs_, "x.lock", 6, nullptr) : nullptr;
    int32_t status = -1;
    errno = 0;
    fs_lock* lock = file_system_lock_clean_up(fs_, "x.lock", 6, &status);
    EXPECT_EQ(status, c.status);
    if (c.status == FS_LOCK_NO_HOLD) {
      EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_EQ(lock != nullptr, c.status == FS_LOCK_HELD || c.status == FS_LOCK_EMPTY_FILE);
    EXPECT_EQ(lstat(name.c_str(), &st) == 0, c.left != nullptr || c.written);
    if (c.status == FS_LOCK_EMPTY_FILE) {
      ASSERT_NE(lock, nullptr);
      EXPECT_EQ(lock->folder_error, EWOULDBLOCK);
      int32_t writer_status = -1;
      EXPECT_EQ(file_system_lock_writer(fs_, "x.lock", 6, &writer_status), nullptr);
      EXPECT_EQ(writer_status, FS_LOCK_BUSY);
      file_system_lock_release(std::exchange(lock, nullptr));
    }
    EXPECT_EQ(file_system_lock_free(lock), c.removed);
    EXPECT_EQ(lstat(name.c_str(), &st) == 0, c.written || (c.left != nullptr && !c.removed));
    file_system_lock_free(writer);
    close(folder);
    unlink(name.c_str());
  }
  file_system_set_lock_clock(nullptr);
}

TEST_F(PosixFileSystem, IdentityTellsAnotherOrChangedFile) {
  testutil::WriteFileText(dir_.file("f"), "12345");
  fs_identity before{};
  ASSERT_TRUE(file_system_identify(fs_, "f", 1, &before));
  fs_identity same{};
  ASSERT_TRUE(file_system_identify(fs_, "f", 1, &same));
  EXPECT_TRUE(fs_identity_equal(&before, &same));
  EXPECT_EQ(before.size, 5);
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"another file renamed onto it",
       [&] {
         testutil::WriteFileText(dir_.file("g"), "12345");
         ASSERT_EQ(rename(dir_.file("g").c_str(), dir_.file("f").c_str()), 0);
       }},
      {"written again with another size", [&] { testutil::WriteFileText(dir_.file("f"), "123456"); }},
      {"modified at another time",
       [&] {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 89}};
         ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("f").c_str(), times, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(file_system_identify(fs_, "f", 1, &before));
    c.change();
    fs_identity after{};
    ASSERT_TRUE(file_system_identify(fs_, "f", 1, &after));
    EXPECT_FALSE(fs_identity_equal(&before, &after));
  }
  fs_identity missing{};
  EXPECT_FALSE(file_system_identify(fs_, "missing", 7, &missing));
}

// What a signal handler removes: files made and locks taken that are not
// renamed, removed or unlocked yet.
TEST_F(PosixFileSystem, PendingFilesAreThoseNotPublishedYet) {
  byte_stream* kept = file_system_create(fs_, "a.tmp", 5);
  byte_stream* published = file_system_create(fs_, "b.tmp", 5);
  byte_stream* removed = file_system_create(fs_, "c.tmp", 5);
  ASSERT_TRUE(kept != nullptr && published != nullptr && removed != nullptr);
  int32_t status = -1;
  fs_lock* lock = file_system_lock_writer(fs_, "d.lock", 6, &status);
  ASSERT_NE(lock, nullptr);
  fs_lock* released = file_system_lock_writer(fs_, "e.lock", 6, &status);
  ASSERT_NE(released, nullptr);
  file_system_lock_free(released);
  EXPECT_TRUE(file_system_rename(fs_, "b.tmp", 5, "b.csv", 5));
  EXPECT_TRUE(file_system_remove(fs_, "c.tmp", 5));
  // The names are another's after the rename, the removal and the release.
  for (const char* name : {"b.tmp", "c.tmp", "e.lock"}) testutil::WriteFileText(dir_.file(name), "someone else's");

  posix_file_system_remove_pending();
  EXPECT_EQ(Names(List("")), (std::vector<std::string>{"b.csv", "b.tmp", "c.tmp", "e.lock"}));
  stream_close(kept);
  stream_close(published);
  stream_close(removed);
  file_system_lock_free(lock);
}

// A working file's name that another file took while the run was stopped
// (a walk removed it as a killed run's; another run made its own there) is
// that run's: the signal handler leaves it, also where this run made a
// file at the name again after its first one went.
TEST_F(PosixFileSystem, PendingNamesAnotherFileTookStay) {
  byte_stream* taken = file_system_create(fs_, "a.tmp", 5);
  byte_stream* first = file_system_create(fs_, "b.tmp", 5);
  ASSERT_TRUE(taken != nullptr && first != nullptr);
  ASSERT_EQ(unlink(dir_.file("b.tmp").c_str()), 0);
  byte_stream* again = file_system_create(fs_, "b.tmp", 5);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(unlink(dir_.file("a.tmp").c_str()), 0);
  testutil::WriteFileText(dir_.file("a.tmp"), "someone else's");

  posix_file_system_remove_pending();
  EXPECT_EQ(Names(List("")), (std::vector<std::string>{"a.tmp"}));
  EXPECT_EQ(testutil::ReadFileText(dir_.file("a.tmp")), "someone else's");
  stream_close(taken);
  stream_close(first);
  stream_close(again);
}

TEST(FileSystemEntries, SetKeepsByteOrderAndTheFirstOfEqualNames) {
  fs_entry_set set{};
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "n" + std::to_string((i * 7919) % 300);
    fs_entry entry{};
    entry.kind = FS_KIND_FILE;
    entry.size = i;
    sso_string_assign_n(&entry.name, name.data(), static_cast<int64_t>(name.size()));
    EXPECT_TRUE(fs_entry_set_insert(&set, &entry));
    names.push_back(name);
  }
  fs_entry again{};
  again.size = -1;
  sso_string_assign_n(&again.name, "n0", 2);
  EXPECT_FALSE(fs_entry_set_insert(&set, &again));
  EXPECT_EQ(set.size, 300);

  std::sort(names.begin(), names.end());
  const std::vector<Listed> listed = Walk(&set);
  EXPECT_EQ(Names(listed), names);
  for (const Listed& l : listed) {
    if (l.name == "n0") {
      EXPECT_EQ(l.size, 0);
    }
  }
  fs_entry_set_drop_nodes(&set);
  EXPECT_EQ(set.nodes, nullptr);
  EXPECT_EQ(set.size, 0);
  fs_entry_set_iter it = fs_entry_set_begin(&set);
  EXPECT_EQ(it.current, nullptr);
}

TEST(FileSystemEntries, CloneAndCompare) {
  fs_entry a{};
  sso_string_assign_n(&a.name, "a-name-that-is-longer-than-the-inline-form", 42);
  a.kind = FS_KIND_FOLDER;
  fs_entry b = fs_entry_clone(&a);
  EXPECT_EQ(Str(b.name), Str(a.name));
  EXPECT_NE(sso_string_data(&b.name), sso_string_data(&a.name));
  EXPECT_EQ(b.kind, FS_KIND_FOLDER);
  EXPECT_EQ(fs_entry_compare(&a, &b), 0);
  fs_entry upper{};
  sso_string_assign_n(&upper.name, "Z", 1);
  EXPECT_LT(fs_entry_compare(&upper, &a), 0);
  fs_entry_drop(&a);
  fs_entry_drop(&b);
  fs_entry_drop(&upper);
}

}  // namespace

namespace {

// A lock name that holds no regular file (a FIFO, a folder) is no lock:
// it fails at once, telling why, and nothing waits for a writer of the
// FIFO. The child that takes it is killed if it has not ended after a
// bounded wait.
TEST_F(PosixFileSystem, LockNameThatIsNoRegularFileFails) {
  ASSERT_EQ(mkfifo(dir_.file("fifo.lock").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir_.file("folder.lock").c_str(), 0700), 0);
  for (const char* name : {"fifo.lock", "folder.lock"}) {
    SCOPED_TRACE(name);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      int32_t status = -1;
      fs_lock* lock = file_system_lock_writer(fs_, name, static_cast<int64_t>(strlen(name)), &status);
      _exit(lock == nullptr && status == FS_LOCK_NOT_FILE ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    for (int step = 0; step < 3000 && !ended; ++step) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    EXPECT_EQ(lstat(dir_.file(name).c_str(), &st), 0);
  }
}

// A lock name that cannot be looked at once the lock is taken is a failure
// with the system's reason, never taken for another run's lock.
TEST_F(PosixFileSystem, LockNameThatCannotBeLookedAtFailsWithItsReason) {
  g_lstat_failing_path = dir_.file("x.lock");
  g_lstat_errno = EIO;
  int32_t status = -1;
  errno = 0;
  fs_lock* lock = file_system_lock_writer(fs_, "x.lock", 6, &status);
  const int error = errno;
  g_lstat_failing_path.clear();
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(status, FS_LOCK_FAILED);
  EXPECT_EQ(error, EIO);
  file_system_lock_free(lock);
  // Looked at again, the name takes its lock.
  lock = file_system_lock_writer(fs_, "x.lock", 6, &status);
  EXPECT_NE(lock, nullptr);
  EXPECT_EQ(status, FS_LOCK_HELD);
  file_system_lock_free(lock);
}

// A lock file is made with the mode an output file gets, so that a lock
// file left by a killed run of one user can be opened by another's run.
TEST_F(PosixFileSystem, LockFileHasTheModeOfAnOutputFile) {
  const mode_t before = umask(022);
  byte_stream* out = file_system_create(fs_, "out", 3);
  int32_t status = -1;
  fs_lock* lock = file_system_lock_writer(fs_, "x.lock", 6, &status);
  umask(before);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(lock, nullptr);
  struct stat made {};
  struct stat locked {};
  ASSERT_EQ(stat(dir_.file("out").c_str(), &made), 0);
  ASSERT_EQ(stat(dir_.file("x.lock").c_str(), &locked), 0);
  EXPECT_EQ(locked.st_mode & 07777, made.st_mode & 07777);
  EXPECT_EQ(locked.st_mode & 07777, 0644u);
  file_system_lock_free(lock);
  stream_close(out);
}

// Whether a lock file's run has ended is asked by a lock on the file, which
// needs the file open at least for reading: a lock file gets, beside the
// mode an output file gets, reading for every user who may write its folder
// (and so the outputs beside it), whatever the umask. It holds a process id
// only.
TEST_F(PosixFileSystem, LockFileIsReadableByEveryUserWhoMayWriteItsFolder) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  struct Case {
    const char* what;
    mode_t folder;
    uid_t owner;
    mode_t mode;
  } const cases[] = {
      {"the user's own folder", 0700, 0, 0600},
      {"a folder its group may write", 0770, 0, 0640},
      {"a folder every user may write", 0777, 0, 0644},
      {"a sticky folder every user may write", 01777, 0, 0644},
      {"another user's folder", 0700, 65534, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_.file("f");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const mode_t before = umask(077);
    int32_t status = -1;
    fs_lock* lock = file_system_lock_writer(fs_, "f/x.lock", 8, &status);
    umask(before);
    ASSERT_NE(lock, nullptr);
    struct stat locked {};
    ASSERT_EQ(stat(dir_.file("f/x.lock").c_str(), &locked), 0);
    EXPECT_EQ(locked.st_mode & 07777, c.mode);
    file_system_lock_free(lock);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
  }
}

// A hard link gives a file (or a symbolic link itself, never its target)
// a second name; a name that exists is never replaced.
TEST_F(PosixFileSystem, LinkAddsANameAndNeverReplacesOne) {
  testutil::WriteFileText(dir_.file("f"), "f");
  testutil::WriteFileText(dir_.file("taken"), "taken");
  ASSERT_EQ(symlink("f", dir_.file("sym").c_str()), 0);
  EXPECT_TRUE(file_system_link(fs_, "f", 1, "g", 1));
  EXPECT_EQ(testutil::ReadFileText(dir_.file("g")), "f");
  EXPECT_TRUE(file_system_link(fs_, "sym", 3, "sym2", 4));
  struct stat st {};
  ASSERT_EQ(lstat(dir_.file("sym2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  errno = 0;
  EXPECT_FALSE(file_system_link(fs_, "f", 1, "taken", 5));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testutil::ReadFileText(dir_.file("taken")), "taken");
  errno = 0;
  EXPECT_FALSE(file_system_link(fs_, "missing", 7, "h", 1));
  EXPECT_EQ(errno, ENOENT);
  file_system* plain = file_system_new("/", 1);
  EXPECT_FALSE(file_system_link(plain, "a", 1, "b", 1));
  file_system_free(plain);
}

// What a failed call leaves in errno is the table's reason, whatever the
// front does after it.
TEST_F(PosixFileSystem, FailuresLeaveTheirReasonInErrno) {
  testutil::WriteFileText(dir_.file("f"), "f");
  errno = 0;
  EXPECT_EQ(file_system_create(fs_, "f", 1), nullptr);
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_FALSE(file_system_rename(fs_, "missing", 7, "x", 1));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(file_system_sync(fs_, "missing", 7));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(file_system_remove(fs_, "missing", 7));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  int32_t status = -1;
  EXPECT_EQ(file_system_lock_writer(fs_, "missing/x.lock", 14, &status), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// The table's create, and the lock slot from a lock file's making to its
// registration, run with every signal held, so that a signal can never end
// the process between a working file's creation and its registration for
// removal. A signal raised inside waits until the file is registered: the
// handler then removes it. (The lock slot is stood in at the lock of the
// file it made.)
file_system_ops g_real_ops;
int g_report = -1;
bool EndingSignalsHeld() {
  sigset_t now;
  sigemptyset(&now);
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 && sigismember(&now, SIGHUP) == 1;
}
void Report(bool held) {
  const char byte = held ? 1 : 0;
  if (write(g_report, &byte, 1) != 1) _exit(3);
}
byte_stream* CreateThenSignal(file_system* fs, const char* path, int64_t length) {
  Report(EndingSignalsHeld());
  byte_stream* made = g_real_ops.create(fs, path, length);
  raise(SIGTERM);
  return made;
}
bool UnlockThenSignal(fs_lock* lock) {
  Report(EndingSignalsHeld());
  raise(SIGTERM);
  return g_real_ops.unlock(lock);
}
void RemovePendingAndEnd(int) {
  posix_file_system_remove_pending();
  _exit(99);
}

// Releasing a lock drops its registration and removes the lock file: a
// signal between the two would leave the file behind, so every signal
// waits there too, and the handler then finds nothing to remove.
TEST_F(PosixFileSystem, SignalsWaitAcrossCreationAndRegistration) {
  enum Step { kCreate, kLock, kRelease };
  for (const Step step : {kCreate, kLock, kRelease}) {
    SCOPED_TRACE(step == kCreate ? "create" : step == kLock ? "lock" : "release");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(20);
      close(pipe_ends[0]);
      g_report = pipe_ends[1];
      struct sigaction action {};
      action.sa_handler = RemovePendingAndEnd;
      sigaction(SIGTERM, &action, nullptr);
      g_real_ops = *fs_->ops;
      file_system_ops ops = g_real_ops;
      ops.create = CreateThenSignal;
      if (step == kLock) {
        g_before_lock = [] {
          Report(EndingSignalsHeld());
          raise(SIGTERM);
        };
      }
      ops.unlock = UnlockThenSignal;
      fs_->ops = &ops;
      int32_t status = -1;
      if (step == kCreate) {
        file_system_create(fs_, "w.tmp", 5);
      } else {
        fs_lock* lock = file_system_lock_writer(fs_, "w.lock", 6, &status);
        if (step == kRelease && lock != nullptr) file_system_lock_free(lock);
      }
      _exit(4);  // the signal was lost
    }
    close(pipe_ends[1]);
    char held = 0;
    EXPECT_EQ(read(pipe_ends[0], &held, 1), 1);
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(held, 1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
    EXPECT_EQ(Names(List("")), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// A lock file this user cannot open (another user's, made under umask 077)
// cannot be locked, and only a lock on the file tells whether its run has
// ended, for every process and machine: neither a writer nor a clean-up
// takes it over or removes it, whether a process holds it or not. Errno
// says why it could not be opened.
TEST_F(PosixFileSystem, UnopenableLockFileIsNeverTakenOver) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string name = dir_.file("x.lock");
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "left by a killed run");
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (held) ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    struct stat planted {};
    ASSERT_EQ(fstat(fd, &planted), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      for (const uint32_t kind : {FS_LOCK_WRITER, FS_LOCK_CLEAN_UP}) {
        int32_t status = -1;
        errno = 0;
        fs_lock* lock = kind == FS_LOCK_WRITER ? file_system_lock_writer(fs_, "x.lock", 6, &status)
                                               : file_system_lock_clean_up(fs_, "x.lock", 6, &status);
        if (lock != nullptr || status != FS_LOCK_UNTOLD || errno != EACCES) _exit(1);
      }
      _exit(0);
    }
    int child_status = 0;
    ASSERT_EQ(waitpid(child, &child_status, 0), child);
    ASSERT_TRUE(WIFEXITED(child_status));
    EXPECT_EQ(WEXITSTATUS(child_status), 0);
    struct stat now {};
    ASSERT_EQ(lstat(name.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, planted.st_ino);
    close(fd);
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
  chmod(dir_.path().c_str(), 0700);
}

// On NFS a lock file this user may only read is asked by a shared lock
// whether its run has ended; where it has, the writer moves it aside to
// make a new one. Another run's take-over that put its own live lock file
// at the name between the writer's look and its move gets its file back at
// the name: the writer takes nothing from it and finds the base busy.
TEST_F(PosixFileSystem, ReadOnlyLockFileReplacedMeanwhileGoesBackToItsHolder) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const std::string name = dir_.file("x.lock");
  testutil::WriteFileText(name, "4242\n");
  ASSERT_EQ(chmod(name.c_str(), 0644), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(60);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    g_nfs_locks = true;
    file_system_set_lock_clock(ClockOfCleanUpLooks);
    int taken = -1;
    g_after_lstat_path = name;
    g_after_lstat = [&] {
      const std::string made = dir_.file("other");
      taken = open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (taken < 0 || flock(taken, LOCK_EX | LOCK_NB) != 0 || rename(made.c_str(), name.c_str()) != 0) _exit(4);
    };
    int32_t status = -1;
    fs_lock* lock = file_system_lock_writer(fs_, "x.lock", 6, &status);
    struct stat held {};
    struct stat named {};
    const bool back = taken >= 0 && fstat(taken, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
                      held.st_ino == named.st_ino;
    _exit(lock == nullptr && status == FS_LOCK_BUSY && back ? 0 : 1);
  }
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  std::vector<std::string> names = Names(List(""));
  EXPECT_EQ(names, std::vector<std::string>{"x.lock"});
  chmod(dir_.path().c_str(), 0700);
}

// The lock file a killed run of one user left in a shared folder (1777)
// is taken over by another user's run. Needs root, to be the other user.
TEST_F(PosixFileSystem, AnotherUsersLeftLockFileIsTakenOver) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  int32_t status = -1;
  fs_lock* left = file_system_lock_writer(fs_, "x.lock", 6, &status);
  ASSERT_NE(left, nullptr);
  // Killed while holding it: the file stays, the lock ends with the process.
  ASSERT_EQ(link(dir_.file("x.lock").c_str(), dir_.file("keep").c_str()), 0);
  file_system_lock_free(left);
  ASSERT_EQ(rename(dir_.file("keep").c_str(), dir_.file("x.lock").c_str()), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int32_t taken = -1;
    fs_lock* lock = file_system_lock_writer(fs_, "x.lock", 6, &taken);
    _exit(lock != nullptr && taken == FS_LOCK_HELD ? 0 : 1);
  }
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  chmod(dir_.path().c_str(), 0700);
}

}  // namespace
