// The POSIX table of the file-system layer. Paths arrive as pointer and
// length and are copied into NUL-terminated strings first; a path with a NUL
// inside would name a different file, so it is refused.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/file_system.h"
#include "support/path.h"
#include "support/signals_held.h"

namespace {

// Files made by create and lock that are not renamed, removed or unlocked
// yet, by full path and by the file they name. A signal handler reads the
// slots while the code it interrupted may be changing one: a slot is
// complete before it is marked used, and unmarked before it is changed.
// The handler removes a name only while it still names this run's file:
// another run may have taken the name meanwhile (a working file a walk
// removed as a killed run's after a long stop, then made anew).
constexpr int kPendingSlots = 16;
struct pending_slot {
  volatile sig_atomic_t used;
  dev_t device;
  ino_t inode;
  char path[PATH_MAX];
};
pending_slot g_pending[kPendingSlots];

void pending_fill(pending_slot* slot, const char* path, size_t length, const struct stat& file) {
  memcpy(slot->path, path, length + 1);
  slot->device = file.st_dev;
  slot->inode = file.st_ino;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot->used = 1;
}

// Registrations still to come before the one that fails as its look at
// the file would, with that error (tests); 0: none fails.
int g_failing_registration = 0;
int g_registration_error = 0;

int look_to_register(int fd, struct stat* file) {
  if (g_failing_registration > 0 && --g_failing_registration == 0) {
    errno = g_registration_error;
    return -1;
  }
  return fstat(fd, file);
}

// The file open at fd, made or locked at the path. False when the path
// does not fit a slot (errno ENAMETOOLONG), the file cannot be looked at
// (the look's errno), or every slot is taken (ENFILE). A path that a slot
// holds already (a file made again at the name of one whose removal
// failed) takes that slot for the new file.
bool pending_add(const char* path, int fd) {
  const size_t length = strlen(path);
  struct stat file {};
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (look_to_register(fd, &file) != 0) return false;
  for (pending_slot& slot : g_pending) {
    if (slot.used && strcmp(slot.path, path) == 0) {
      slot.used = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      pending_fill(&slot, path, length, file);
      return true;
    }
  }
  for (pending_slot& slot : g_pending) {
    if (slot.used) continue;
    pending_fill(&slot, path, length, file);
    return true;
  }
  errno = ENFILE;
  return false;
}

void pending_drop(const char* path) {
  for (pending_slot& slot : g_pending) {
    if (slot.used && strcmp(slot.path, path) == 0) {
      slot.used = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  }
}

// Drops the registration of the file open at fd before it is closed:
// once no descriptor holds it, its inode number may be given to another
// file at its name, which the handler's look would take for it.
void pending_drop_file(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return;
  for (pending_slot& slot : g_pending) {
    if (slot.used && slot.device == file.st_dev && slot.inode == file.st_ino) {
      slot.used = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
  }
}

// A new file written through its descriptor.
struct fd_stream {
  byte_stream base;
  int fd;
};

fd_stream* as_fd(byte_stream* s) { return reinterpret_cast<fd_stream*>(s); }

int64_t fd_write(byte_stream* s, const void* bytes, int64_t count) {
  const auto* from = static_cast<const char*>(bytes);
  int64_t done = 0;
  while (done < count) {
    const ssize_t put = write(as_fd(s)->fd, from + done, static_cast<size_t>(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? done : -1;
    done += put;
  }
  return done;
}

int64_t fd_tell(byte_stream* s) { return lseek(as_fd(s)->fd, 0, SEEK_CUR); }

int64_t fd_seek(byte_stream* s, int64_t offset, int whence) {
  static const int system_whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence < 0 || whence > 2) return -1;
  return lseek(as_fd(s)->fd, offset, system_whence[whence]);
}

int32_t fd_close(byte_stream* s) {
  pending_drop_file(as_fd(s)->fd);
  // The descriptor is gone after close whatever it answers (an error
  // reported late by the file system), so the record goes too.
  const int result = close(as_fd(s)->fd);
  free(s);
  return result;
}

const byte_stream_ops fd_write_ops = {nullptr, fd_write, fd_tell, fd_seek, fd_close, nullptr};

struct posix_lock {
  fs_lock base;
  int fd;       // the lock file; -1 where a clean-up found none at the name
  int folder;   // the folder a clean-up holds; -1 for a writer's lock
  sso_string path;
};

// A lock file that cannot be locked for good after this many tries is
// being made and removed by others all the time: taken for busy.
constexpr int kLockTries = 8;

// Waits, by the clock. A clean-up holds a folder for the moment it clears
// one base; a writer that wants to take a lock there waits a second at
// most, and only once per folder: a process that keeps the folder locked
// slows a run once, never stops it. Writers take their locks in a moment
// too: a clean-up waits less, then goes on by the base's own lock. A
// writer refused a lock file waits as long as a clean-up holds one.
constexpr int64_t kWriterFolderWait = 1000000000;
constexpr int64_t kCleanUpFolderWait = 100000000;
constexpr int64_t kWriterLockFileWait = kCleanUpFolderWait;
constexpr long kWaitPauseNanoseconds = 1000000;

// Folders another process held past a whole wait, by device and inode,
// for one kind of lock: later locks of that kind there try once. The
// oldest goes when the table is full.
constexpr int kHeldFolders = 32;
struct held_folders {
  uint64_t device[kHeldFolders];
  uint64_t inode[kHeldFolders];
  int count;
  int next;
};

// The POSIX table's file system: the root and what its locks met.
struct posix_fs {
  file_system base;
  held_folders held[2];  // by fs_lock_kind
};

int64_t system_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t (*g_lock_clock)() = system_now;

void pause_a_moment() {
  const timespec pause{0, kWaitPauseNanoseconds};
  nanosleep(&pause, nullptr);
}

// Copies the path into out; false when it holds a NUL byte or memory runs out.
bool terminated_path(const char* path, int64_t length, sso_string* out) {
  if (length < 0 || (length > 0 && memchr(path, '\0', static_cast<size_t>(length)) != nullptr)) {
    return false;
  }
  return sso_string_assign_n(out, path, length) != nullptr;
}

void posix_destroy(file_system*) {}

bool posix_stat(file_system*, const char* path, int64_t length, fs_stat* out) {
  return posix_stat_path(path, length, out);
}

bool posix_stat_name(file_system*, const char* path, int64_t length, fs_stat* out) {
  return posix_stat_path(path, length, out, false);
}

bool posix_list(file_system*, const char* path, int64_t length, fs_entry_set* out) {
  sso_string folder{};
  if (!terminated_path(path, length, &folder)) return false;
  DIR* dir = opendir(sso_string_data(&folder));
  sso_string_drop(&folder);
  if (dir == nullptr) return false;
  sso_string entry_path{};
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      complete = errno == 0;
      break;
    }
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    sso_string_resize(&entry_path, 0, 0);
    sso_string_append_format(&entry_path, "%.*s/%s", static_cast<int>(length), path, d->d_name);
    fs_stat st{};
    // Entries that vanished, and those that are neither files nor folders,
    // are left out; one that cannot be examined is listed as such.
    if (!posix_stat_path(sso_string_data(&entry_path), sso_string_size(&entry_path), &st)) {
      st = fs_stat{};
      st.kind = FS_KIND_UNREADABLE;
    } else if (st.kind != FS_KIND_FILE && st.kind != FS_KIND_FOLDER) {
      continue;
    }
    fs_entry entry{};
    entry.kind = st.kind;
    entry.size = st.size;
    if (sso_string_assign_n(&entry.name, d->d_name, static_cast<int64_t>(strlen(d->d_name)))) {
      fs_entry_set_insert(out, &entry);
    }
  }
  sso_string_drop(&entry_path);
  closedir(dir);
  return complete;
}

bool posix_mkdir(file_system*, const char* path, int64_t length) {
  sso_string p{};
  const bool ok = terminated_path(path, length, &p) && mkdir(sso_string_data(&p), 0700) == 0;
  sso_string_drop(&p);
  return ok;
}

bool posix_remove(file_system*, const char* path, int64_t length) {
  sso_string p{};
  const bool ok = terminated_path(path, length, &p) && remove(sso_string_data(&p)) == 0;
  if (ok) pending_drop(sso_string_data(&p));
  sso_string_drop(&p);
  return ok;
}

byte_stream* posix_open(file_system*, const char* path, int64_t length, uint32_t flags) {
  int mode = 0;
  if ((flags & (FS_OPEN_READ | FS_OPEN_WRITE)) == (FS_OPEN_READ | FS_OPEN_WRITE)) {
    mode = 2;
  } else if ((flags & FS_OPEN_READ) != 0) {
    mode = 0;
  } else if ((flags & FS_OPEN_WRITE) != 0) {
    mode = 1;
  } else {
    return nullptr;
  }
  sso_string p{};
  byte_stream* stream =
      terminated_path(path, length, &p) ? file_stream_open(sso_string_data(&p), mode) : nullptr;
  sso_string_drop(&p);
  return stream;
}

byte_stream* posix_create(file_system*, const char* path, int64_t length) {
  sso_string p{};
  if (!terminated_path(path, length, &p)) return nullptr;
  auto* stream = static_cast<fd_stream*>(calloc(1, sizeof(fd_stream)));
  // O_EXCL fails on any name that exists, a symbolic link included; the
  // mode is what a file created by fopen gets.
  const int fd = stream == nullptr ? -1
                                   : open(sso_string_data(&p), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          0666);
  if (fd >= 0 && !pending_add(sso_string_data(&p), fd)) {
    const int error = errno;
    // The name goes while the file is still open, so that its inode
    // number is no other file's yet.
    unlink(sso_string_data(&p));
    close(fd);
    free(stream);
    stream = nullptr;
    errno = error;
  } else if (fd < 0) {
    const int error = stream == nullptr ? ENOMEM : errno;
    free(stream);
    stream = nullptr;
    errno = error;
  } else {
    stream->base.ops = &fd_write_ops;
    stream->fd = fd;
  }
  sso_string_drop(&p);
  return stream != nullptr ? &stream->base : nullptr;
}

bool posix_rename(file_system*, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  sso_string f{};
  sso_string t{};
  const bool ok = terminated_path(from, from_length, &f) && terminated_path(to, to_length, &t) &&
                  rename(sso_string_data(&f), sso_string_data(&t)) == 0;
  if (ok) pending_drop(sso_string_data(&f));
  sso_string_drop(&f);
  sso_string_drop(&t);
  return ok;
}

bool posix_link(file_system*, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  sso_string f{};
  sso_string t{};
  // No AT_SYMLINK_FOLLOW: a symbolic link is given the new name itself.
  const bool ok = terminated_path(from, from_length, &f) && terminated_path(to, to_length, &t) &&
                  linkat(AT_FDCWD, sso_string_data(&f), AT_FDCWD, sso_string_data(&t), 0) == 0;
  sso_string_drop(&f);
  sso_string_drop(&t);
  return ok;
}

bool posix_sync(file_system*, const char* path, int64_t length) {
  sso_string p{};
  const int fd = terminated_path(path, length, &p) ? open(sso_string_data(&p), O_RDONLY | O_CLOEXEC) : -1;
  sso_string_drop(&p);
  if (fd < 0) return false;
  int rc = fsync(fd);
  // EINVAL: a file system that has nothing it could flush for this kind of
  // file (some do not flush folders).
  if (rc != 0 && errno == EINVAL) rc = 0;
  return close(fd) == 0 && rc == 0;
}

// Whether the path still names the open file: 1 yes, 0 no (it names
// another entry or none), -1 when that cannot be told (errno says why).
int same_file(int fd, const char* path) {
  struct stat held {};
  struct stat named {};
  if (fstat(fd, &held) != 0) return -1;
  if (lstat(path, &named) != 0) return errno == ENOENT ? 0 : -1;
  return S_ISREG(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 1 : 0;
}

void close_keeping_errno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

bool flock_now(int fd, int operation) {
  int rc;
  while ((rc = flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

void folder_of(const char* name, sso_string* folder) {
  const path_part dirname = path_dirname(name, static_cast<int64_t>(strlen(name)));
  if (dirname.length == 0) {
    sso_string_assign_n(folder, ".", 1);
  } else {
    sso_string_assign_n(folder, dirname.ptr, dirname.length);
  }
}

// Opens the folder of a lock file with the flags; -1 when it cannot be
// (errno says why).
int open_in_folder(const char* name, int flags, mode_t mode = 0) {
  sso_string folder{};
  folder_of(name, &folder);
  const int fd = open(sso_string_data(&folder), flags, mode);
  const int error = errno;
  sso_string_drop(&folder);
  errno = error;
  return fd;
}

// The read bits a lock file gets beside the mode a created file gets:
// every user who may write its folder, and so the outputs beside it, may
// open it for reading, so that a lock taken on it can tell their runs
// whether the run that made it has ended. It holds a process id only.
mode_t lock_file_readers(const struct stat& folder, const struct stat& file) {
  mode_t readers = S_IRUSR;
  if ((folder.st_mode & S_IWOTH) != 0) return readers | S_IRGRP | S_IROTH;
  if ((folder.st_mode & S_IWGRP) != 0) readers |= folder.st_gid == file.st_gid ? S_IRGRP : S_IROTH;
  // The folder's owner, where it is another user (root reads anything).
  if ((folder.st_mode & S_IWUSR) != 0 && folder.st_uid != file.st_uid && folder.st_uid != 0) readers |= S_IROTH;
  return readers;
}

// Gives a lock file this writer made its readers (a file it failed to
// give them is still a lock file: its run's end is told to fewer users).
void open_to_readers(int fd, const char* name) {
  sso_string path{};
  folder_of(name, &path);
  struct stat folder {};
  struct stat file {};
  const bool looked = stat(sso_string_data(&path), &folder) == 0 && fstat(fd, &file) == 0;
  sso_string_drop(&path);
  if (!looked) return;
  const mode_t mode = (file.st_mode & 07777) | lock_file_readers(folder, file);
  if (mode != (file.st_mode & 07777)) fchmod(fd, mode);
}

// The folder of a lock file, opened to be locked itself.
int open_folder(const char* name) { return open_in_folder(name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC); }

bool was_held(const held_folders* held, const struct stat& folder) {
  for (int i = 0; i < held->count; ++i) {
    if (held->device[i] == folder.st_dev && held->inode[i] == folder.st_ino) return true;
  }
  return false;
}

void note_held(held_folders* held, const struct stat& folder) {
  const int slot = held->count < kHeldFolders ? held->count++ : held->next++ % kHeldFolders;
  held->device[slot] = folder.st_dev;
  held->inode[slot] = folder.st_ino;
}

// A lock that the file system does not grant at all, as a mount without
// lock support answers.
bool locks_unsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// The one policy for the folder of a lock file. A writer shares it while
// it takes its lock; a clean-up holds it alone while it clears a base.
// Each waits while another holds it, by the clock up to its bound, and
// where the bound ran out once for that folder (another process keeps it)
// later locks of that kind there try once. A folder that cannot be opened
// or whose lock the file system refuses (a network one) is not waited for.
// Answers an fs_folder_hold; *folder is the held folder's descriptor, -1
// when it is not held (*error says why).
int32_t hold_folder(posix_fs* fs, const char* name, bool clean_up, int* folder, int* error) {
  *folder = open_folder(name);
  if (*folder < 0) {
    *error = errno;
    return FS_FOLDER_REFUSED;
  }
  struct stat st {};
  held_folders* held = &fs->held[clean_up ? FS_LOCK_CLEAN_UP : FS_LOCK_WRITER];
  const bool wait = fstat(*folder, &st) == 0 && !was_held(held, st);
  const int64_t bound = clean_up ? kCleanUpFolderWait : kWriterFolderWait;
  const int64_t start = wait ? g_lock_clock() : 0;
  int32_t hold = FS_FOLDER_BUSY;
  for (;;) {
    if (flock_now(*folder, clean_up ? LOCK_EX : LOCK_SH)) return FS_FOLDER_HELD;
    *error = errno;
    if (*error != EWOULDBLOCK) {
      hold = FS_FOLDER_REFUSED;
      break;
    }
    if (!wait || g_lock_clock() - start >= bound) break;
    pause_a_moment();
  }
  if (hold == FS_FOLDER_BUSY && wait) note_held(held, st);
  close(*folder);
  *folder = -1;
  return hold;
}

// Marks a lock file as its writer's own, before its name is given or once
// it is locked: its writer's process id, written over what it held (a
// lock file taken over holds an ended run's, or nothing), so that its
// content and its age say that a run holds it. A clean-up without the
// folder's lock that meets an empty one may have met it between its making
// and its lock. Only a file of no other name is written to: what stood at
// the name may be a hard link to anyone's file. One left unmarked (a full
// disk, one open only for reading) is busy all the same while its writer
// lives.
void mark_lock_file(int fd) {
  struct stat file {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink > 1) return;
  char mark[32];
  const int length = snprintf(mark, sizeof mark, "%ld\n", static_cast<long>(getpid()));
  if (length <= 0 || pwrite(fd, mark, static_cast<size_t>(length), 0) != length) return;
  if (file.st_size > length && ftruncate(fd, length) != 0) return;
}

// Makes a writer's lock file that appears at the name already locked and
// marked: a nameless file in the folder, named by a link once it is. So a
// clean-up that holds the folder while this writer went on without it
// never meets the file between its making and its lock. The descriptor,
// or -1: errno EEXIST where the name is taken (as an exclusive create
// answers), another errno where the file system cannot make it so (no
// nameless files, no /proc to link it by, no lock there): then the lock
// file is made under its name.
int make_locked_lock_file(const char* name) {
  const int fd = open_in_folder(name, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  open_to_readers(fd, name);
  mark_lock_file(fd);
  char self[32];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (!flock_now(fd, LOCK_EX) || linkat(AT_FDCWD, self, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) {
    close_keeping_errno(fd);
    return -1;
  }
  return fd;
}

// Opens the lock file at the name for locking: for writing, as a lock on
// a network file system needs (a descriptor only for reading where this
// user may not write it or the mount is read-only, as locks on a local
// disk allow). A writer makes it where none is (*made then), a clean-up
// never does; *locked where it came locked and marked; *unreadable where
// a lock file is at the name that this user cannot open at all.
int open_lock_file(const char* name, bool clean_up, bool* made, bool* locked, bool* unreadable) {
  // Without waiting: a FIFO at the name would block the open until some
  // writer came.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  *made = false;
  *locked = false;
  *unreadable = false;
  int fd = open(name, O_RDWR | kFlags);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = open(name, O_RDONLY | kFlags);
    *unreadable = fd < 0 && errno == EACCES;
  } else if (fd < 0 && errno == ENOENT && !clean_up) {
    fd = make_locked_lock_file(name);
    *locked = fd >= 0;
    if (fd < 0 && errno != EEXIST) {
      fd = open(name, O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
      if (fd >= 0) open_to_readers(fd, name);
    }
    *made = fd >= 0;
  }
  return fd;
}

// Removes the lock file open at fd while the name still names it: the one
// rule of every removal of a lock file, by the holder of its lock or by
// the writer that made it and could not lock it. A file put at the name
// meanwhile is another's. False when nothing went (errno ENOENT where the
// name names another file or none).
bool remove_lock_file(int fd, const char* name) {
  const int same = same_file(fd, name);
  if (same == 0) errno = ENOENT;
  return same == 1 && unlink(name) == 0;
}

// Removes a lock file this writer made and could not lock.
void remove_made(int fd, const char* name) {
  const int error = errno;
  remove_lock_file(fd, name);
  errno = error;
}

// How a lock taken on a lock file answered whether the run that made it
// has ended.
enum run_answer {
  RUN_ENDED_HELD,  // ended: this process holds the file's lock alone now
  // Ended: the file system locks only files open for writing, the
  // descriptor is open only for reading, and this process shares the
  // file's lock, which keeps every other lock but a shared one off.
  RUN_ENDED_SHARED,
  RUN_ALIVE,   // a run holds the lock (errno EWOULDBLOCK)
  RUN_UNTOLD,  // errno says why
};

// Whether the run that made the lock file open at fd has ended, as a lock
// taken on the file answers it: the kernel, or a network file system's
// server, answers it for every process and machine (a table of locks such
// as /proc/locks lists no holder in another pid namespace or on another
// machine, so it never answers it). The lock asked is exclusive; where
// the file system grants that only to a descriptor open for writing (NFS:
// EBADF) and this one is open only for reading, it is a shared one, which
// such a descriptor gets there and a run's exclusive lock refuses. A lock
// file this user cannot open cannot be asked: its run's end is not told.
// The take-over of a writer and the clean-up of a walk both ask this.
run_answer ask_run_ended(int fd) {
  if (flock_now(fd, LOCK_EX)) return RUN_ENDED_HELD;
  if (errno == EWOULDBLOCK) return RUN_ALIVE;
  if (errno != EBADF || (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return RUN_UNTOLD;
  if (flock_now(fd, LOCK_SH)) return RUN_ENDED_SHARED;
  return errno == EWOULDBLOCK ? RUN_ALIVE : RUN_UNTOLD;
}

// Clears the name of a lock file whose run has ended and whose lock this
// process shares (fd, open only for reading), so that a new one can be
// made there, as a take-over makes one: the file is moved aside, checked
// to be the one asked, and removed. 1 when it went, 0 when the name no
// longer named it (another run took it over meanwhile: what was moved goes
// back), -1 when this user may not move it (errno says why: a sticky
// folder, one this user may not write, a read-only mount).
int clear_ended(int fd, const char* name) {
  if (same_file(fd, name) != 1) return 0;
  const char* slash = strrchr(name, '/');
  const int folder_length = slash == nullptr ? 0 : static_cast<int>(slash - name + 1);
  sso_string aside{};
  sso_string_append_format(&aside, "%.*s%s%ld", folder_length, name, kMovedAsideLockPrefix,
                           static_cast<long>(getpid()));
  int cleared = 0;
  if (rename(name, sso_string_data(&aside)) != 0) {
    cleared = errno == ENOENT ? 0 : -1;
  } else if (same_file(fd, sso_string_data(&aside)) == 1) {
    unlink(sso_string_data(&aside));
    cleared = 1;
  } else {
    // Another run's lock file came to the name between the look and the
    // move: its holder's name goes back to it.
    rename(sso_string_data(&aside), name);
  }
  const int error = errno;
  sso_string_drop(&aside);
  errno = error;
  return cleared;
}

// Opens and locks the lock file at the name, made where none is for a
// writer, and checks after the lock that the name still names it. A
// clean-up that finds no lock file there holds the base without one: *fd
// is -1. A clean-up that holds the folder takes an empty lock file for a
// killed run's: writers make and lock theirs while they share the folder;
// one without the folder holds it with the status FS_LOCK_EMPTY_FILE.
// A lock file is taken over only where a lock on it says that its run has
// ended: one this user cannot open stays (FS_LOCK_UNTOLD); one open only
// for reading on a file system that locks only files open for writing is
// replaced by a writer where its run ended and this user may move it, and
// stays otherwise (FS_LOCK_READ_ONLY; a clean-up never replaces one).
// False when no lock is taken; *status says why.
bool lock_file(const char* name, bool clean_up, bool folder_held, int* fd_out, int32_t* status) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    bool made = false;
    bool locked = false;
    bool unreadable = false;
    const int fd = open_lock_file(name, clean_up, &made, &locked, &unreadable);
    if (fd < 0) {
      // Another writer made it between the two opens: it is its.
      if (errno == EEXIST) continue;
      // A symbolic link planted at the lock name is no lock: it goes.
      if (errno == ELOOP && unlink(name) == 0) continue;
      if (errno == EISDIR) *status = FS_LOCK_NOT_FILE;
      if (unreadable) *status = FS_LOCK_UNTOLD;
      if (clean_up && errno == ENOENT) {
        *fd_out = -1;
        return true;
      }
      break;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
      close_keeping_errno(fd);
      break;
    }
    if (!S_ISREG(opened.st_mode)) {
      close(fd);
      *status = FS_LOCK_NOT_FILE;
      break;
    }
    const run_answer answer = locked ? RUN_ENDED_HELD : ask_run_ended(fd);
    if (answer == RUN_ENDED_SHARED) {
      const int cleared = clean_up ? -1 : clear_ended(fd, name);
      if (cleared < 0) *status = FS_LOCK_READ_ONLY;
      close_keeping_errno(fd);
      if (cleared >= 0) continue;
      break;
    }
    if (answer != RUN_ENDED_HELD) {
      const bool busy = answer == RUN_ALIVE;
      if (locks_unsupported(errno)) *status = FS_LOCK_UNSUPPORTED;
      if (made && !busy) remove_made(fd, name);
      // Refused by a holder that removed the file since this open (a run
      // that ended): the name is free for the next try.
      const bool gone = busy && same_file(fd, name) == 0;
      close_keeping_errno(fd);
      if (busy) *status = FS_LOCK_BUSY;
      if (gone) continue;
      break;
    }
    // The holder before may have removed the file between its open and
    // this lock: a lock on a file the name no longer names guards nothing.
    // A name that cannot be looked at is a failure, not another holder.
    const int same = same_file(fd, name);
    if (same != 1) {
      const int error = errno;
      close(fd);
      if (same < 0) {
        errno = error;
        break;
      }
      *status = FS_LOCK_BUSY;
      continue;
    }
    // Without the folder, an empty one may be a writer's that made it and
    // has not locked it yet: held, so that no writer takes it over while
    // the clean-up judges it by its age.
    *status = clean_up && !folder_held && opened.st_size == 0 ? FS_LOCK_EMPTY_FILE : FS_LOCK_HELD;
    // A writer makes a lock file it took over its own.
    if (!clean_up && !locked) mark_lock_file(fd);
    *fd_out = fd;
    return true;
  }
  return false;
}

// Takes the lock file's lock with signals held until a lock file this
// run made is registered for removal; answers the record or null.
posix_lock* take_lock_file(const char* name, bool clean_up, bool folder_held, int32_t* status) {
  const signals_held held;
  int fd = -1;
  if (!lock_file(name, clean_up, folder_held, &fd, status)) return nullptr;
  if (fd < 0 && !folder_held) {
    // No lock file, and no folder held: nothing holds the base.
    *status = FS_LOCK_NO_HOLD;
    return nullptr;
  }
  auto* lock = static_cast<posix_lock*>(calloc(1, sizeof(posix_lock)));
  // An empty lock file a clean-up holds without the folder may be a
  // writer's being made: a signal leaves it, as the release would.
  if (lock == nullptr || (fd >= 0 && *status != FS_LOCK_EMPTY_FILE && !pending_add(name, fd))) {
    const int error = lock == nullptr ? ENOMEM : errno;
    free(lock);
    if (fd >= 0) {
      remove_lock_file(fd, name);
      close(fd);
    }
    *status = FS_LOCK_FAILED;
    errno = error;
    return nullptr;
  }
  lock->fd = fd;
  return lock;
}

// A writer and a clean-up meet at the lock file's folder: a clean-up holds
// it alone for the moment it clears one base; writers share it while they
// take their locks. So a clean-up that holds it never meets the lock file
// of a writer sharing it between its making and its lock, and such a
// writer never meets one a clean-up holds. A writer that went on without
// the folder makes its lock file nameless and names it once locked, where
// the file system lets it. Where the folder cannot be had, the lock file
// alone keeps writers apart, and a clean-up holds only bases it can lock.
fs_lock* posix_lock_file(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
  *status = FS_LOCK_FAILED;
  sso_string p{};
  if (!terminated_path(path, length, &p)) return nullptr;
  const char* name = sso_string_data(&p);
  const bool clean_up = kind == FS_LOCK_CLEAN_UP;
  int folder = -1;
  int folder_error = 0;
  const int32_t hold = hold_folder(reinterpret_cast<posix_fs*>(fs), name, clean_up, &folder, &folder_error);
  posix_lock* lock = nullptr;
  // A writer refused by a holder waits while a clean-up may hold it.
  const int64_t start = clean_up ? 0 : g_lock_clock();
  for (;;) {
    lock = take_lock_file(name, clean_up, folder >= 0, status);
    if (lock != nullptr || clean_up || *status != FS_LOCK_BUSY || g_lock_clock() - start >= kWriterLockFileWait) break;
    pause_a_moment();
  }
  if (lock == nullptr && *status == FS_LOCK_NO_HOLD) errno = folder_error;
  if (folder >= 0 && (!clean_up || lock == nullptr)) close_keeping_errno(folder);
  if (lock == nullptr) {
    const int error = errno;
    sso_string_drop(&p);
    errno = error;
    return nullptr;
  }
  lock->folder = clean_up ? folder : -1;
  lock->base.folder = hold;
  lock->base.folder_error = hold == FS_FOLDER_HELD ? 0 : folder_error;
  lock->path = p;
  if (*status != FS_LOCK_EMPTY_FILE) *status = FS_LOCK_HELD;
  return &lock->base;
}

bool posix_unlock(fs_lock* base) {
  auto* lock = reinterpret_cast<posix_lock*>(base);
  bool removed = false;
  int error = ENOENT;
  if (lock->fd >= 0) {
    // Removed while still locked: whoever opens the name later makes a new
    // lock file, and whoever opened this one before sees that it is gone.
    pending_drop(sso_string_data(&lock->path));
    if (base->keep_file == 0) {
      removed = remove_lock_file(lock->fd, sso_string_data(&lock->path));
      error = errno;
    }
    close(lock->fd);
  }
  // The folder last: no writer takes the base's lock before its lock file
  // went.
  if (lock->folder >= 0) close(lock->folder);
  sso_string_drop(&lock->path);
  free(lock);
  if (!removed) errno = error;
  return removed;
}

void identity_of(const struct stat& st, fs_identity* out) {
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->size = static_cast<int64_t>(st.st_size);
  out->modified_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  out->modified_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
}

bool posix_identify(file_system*, const char* path, int64_t length, fs_identity* out) {
  sso_string p{};
  struct stat st {};
  const bool ok = terminated_path(path, length, &p) && stat(sso_string_data(&p), &st) == 0;
  sso_string_drop(&p);
  if (!ok) return false;
  identity_of(st, out);
  return true;
}

bool posix_identify_created(file_system*, byte_stream* stream, fs_identity* out) {
  struct stat st {};
  if (stream->ops != &fd_write_ops) {
    errno = EINVAL;
    return false;
  }
  if (fstat(as_fd(stream)->fd, &st) != 0) return false;
  identity_of(st, out);
  return true;
}

// A close reports what the file system could not write back (a network
// one writes at the close): a second descriptor of the file, closed,
// reports it while the first keeps the file open.
bool posix_settle_created(file_system*, byte_stream* stream) {
  if (stream->ops != &fd_write_ops) {
    errno = EINVAL;
    return false;
  }
  const int copy = fcntl(as_fd(stream)->fd, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 && close(copy) == 0;
}

const file_system_ops posix_ops = {
    posix_destroy, posix_stat,      posix_list, posix_mkdir, posix_remove, posix_open,
    posix_create,  posix_rename,    posix_sync, posix_lock_file, posix_unlock, posix_identify,
    posix_link,    posix_stat_name, posix_identify_created, posix_settle_created,
};

}  // namespace

bool posix_stat_path(const char* path, int64_t length, fs_stat* out, bool follow) {
  sso_string p{};
  if (!terminated_path(path, length, &p)) return false;
  struct stat st {};
  const int rc = follow ? stat(sso_string_data(&p), &st) : lstat(sso_string_data(&p), &st);
  const int error = errno;
  sso_string_drop(&p);
  *out = fs_stat{};
  if (rc != 0) {
    if (error != ENOENT) return false;
    out->kind = FS_KIND_MISSING;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    out->kind = FS_KIND_FILE;
    out->size = static_cast<int64_t>(st.st_size);
  } else {
    out->kind = S_ISDIR(st.st_mode) ? FS_KIND_FOLDER : FS_KIND_OTHER;
  }
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->type = static_cast<uint32_t>(st.st_mode & S_IFMT);
  const timespec& changed = st.st_ctim.tv_sec > st.st_mtim.tv_sec ||
                                    (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec > st.st_mtim.tv_nsec)
                                ? st.st_ctim
                                : st.st_mtim;
  out->changed = static_cast<int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
  return true;
}

file_system* posix_file_system_new(const char* root, int64_t root_length) {
  fs_stat st{};
  if (!posix_stat_path(root, root_length, &st) || st.kind != FS_KIND_FOLDER) return nullptr;
  auto* fs = static_cast<posix_fs*>(calloc(1, sizeof(posix_fs)));
  if (fs == nullptr) return nullptr;
  if (!file_system_init(&fs->base, root, root_length)) {
    free(fs);
    return nullptr;
  }
  fs->base.ops = &posix_ops;
  return &fs->base;
}

void file_system_set_lock_clock(int64_t (*now)()) { g_lock_clock = now != nullptr ? now : system_now; }

int64_t file_system_wall_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t wall = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return g_lock_clock == system_now ? wall : wall + (g_lock_clock() - system_now());
}

void posix_file_system_fail_registration(int nth, int error) {
  g_failing_registration = nth;
  g_registration_error = error;
}

void posix_file_system_remove_pending() {
  for (pending_slot& slot : g_pending) {
    struct stat named {};
    if (slot.used && lstat(slot.path, &named) == 0 && named.st_dev == slot.device && named.st_ino == slot.inode) {
      unlink(slot.path);
    }
  }
}
