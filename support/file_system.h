// File-system layer: an object bound to a root folder ending in "/", whose
// front operations take paths relative to the root and hand root + path to a
// table of operations. The default table answers "no" to everything; the
// POSIX table maps onto the system calls.
#pragma once

#include <cstdint>

#include "support/byte_stream.h"
#include "support/file_system_entries.h"
#include "support/sso_string.h"

struct file_system;

enum fs_open_flags : uint32_t {
  FS_OPEN_READ = 1,
  FS_OPEN_WRITE = 2,  // both bits: read and write
  FS_OPEN_BINARY = 4,  // no effect; the converter passes it
};

// What tells one file from another at one path, and a file from itself
// after its content changed.
struct fs_identity {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t modified_seconds;
  int64_t modified_nanoseconds;
};

enum fs_lock_status : int32_t {
  FS_LOCK_HELD = 0,
  FS_LOCK_BUSY = 1,    // another holder has it
  FS_LOCK_FAILED = 2,  // the lock file could not be made or locked
  FS_LOCK_NOT_FILE = 3,  // the lock name holds no regular file (a FIFO, a folder)
  // The file system grants no lock there (a mount without lock support):
  // errno says why. A writer's lock file made for it is gone again.
  FS_LOCK_UNSUPPORTED = 4,
  // A clean-up's: the folder's lock cannot be had (errno says why;
  // EWOULDBLOCK: another process holds it) and no lock file is at the
  // name, so nothing holds the base for it.
  FS_LOCK_NO_HOLD = 5,
  // A clean-up's, without the folder's lock (the record's folder_error
  // says why): the lock file at the name is empty and nobody held it, as a
  // writer's is between its making and its lock. The lock is taken and
  // held all the same, so that no writer takes the file over meanwhile;
  // the base is judged by its files' age, and the lock file goes only
  // where its holder frees the lock (else file_system_lock_release).
  FS_LOCK_EMPTY_FILE = 6,
  // The lock file cannot be opened by this user (errno says why), so no
  // lock can be taken on it, and only such a lock tells whether its run has
  // ended: it stays, and so does its base.
  FS_LOCK_UNTOLD = 7,
  // The file system locks only files open for writing, and the lock file is
  // open only for reading to this user: held by a run, it is busy; where its
  // run has ended, a writer that may replace it makes a new one instead, and
  // this status means that it may not (a clean-up never replaces one).
  FS_LOCK_READ_ONLY = 8,
};

// Who takes a lock: a run that writes the base, or a clean-up of what runs
// that ended left.
enum fs_lock_kind : uint32_t {
  FS_LOCK_WRITER = 0,
  FS_LOCK_CLEAN_UP = 1,
};

// How a lock stands with the lock file's folder, whose lock a clean-up
// holds alone while it clears a base and writers share while they take
// theirs.
enum fs_folder_hold : int32_t {
  FS_FOLDER_HELD = 0,
  // Another process held the folder past the wait: the lock went on
  // without it, and a clean-up may be clearing the base meanwhile.
  FS_FOLDER_BUSY = 1,
  // The file system refuses folder locks (a network one); no clean-up
  // holds the folder either.
  FS_FOLDER_REFUSED = 2,
};

// A held lock; each table's lock slot makes its own record, starting with
// this one. A table without folder locks leaves folder at 0.
struct fs_lock {
  file_system* fs;
  int32_t folder;        // fs_folder_hold
  int32_t folder_error;  // why the folder's lock was not had
  int32_t keep_file;     // set by file_system_lock_release: the unlock slot leaves the lock file
};

// Paths handed to the slots are root + relative path, not NUL-terminated.
// A slot that fails leaves the reason in errno, and the front operations
// keep it there for their caller.
struct file_system_ops {
  void (*destroy)(file_system* fs);
  bool (*stat)(file_system* fs, const char* path, int64_t length, fs_stat* out);
  // False when the folder could not be read through (what was listed stays).
  bool (*list)(file_system* fs, const char* path, int64_t length, fs_entry_set* out);
  bool (*mkdir)(file_system* fs, const char* path, int64_t length);
  bool (*remove)(file_system* fs, const char* path, int64_t length);
  byte_stream* (*open)(file_system* fs, const char* path, int64_t length, uint32_t flags);
  // A new file for writing; null when anything (also a symbolic link) has
  // the name already.
  byte_stream* (*create)(file_system* fs, const char* path, int64_t length);
  // Replaces whatever the new name held (a link itself, never its target).
  bool (*rename)(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length);
  // Flushes a file's or a folder's contents to the disk.
  bool (*sync)(file_system* fs, const char* path, int64_t length);
  // Null with *status saying why when the lock is not taken; kind is an
  // fs_lock_kind. The slot holds signals itself while it makes and
  // registers a lock file (never while it waits).
  fs_lock* (*lock)(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status);
  // Removes the lock file while its name still names the file locked
  // (unless the record's keep_file is set), then releases the lock and the
  // record; false when no lock file was removed (one that could not be
  // removed, and another file put at the name meanwhile, stay).
  bool (*unlock)(fs_lock* lock);
  bool (*identify)(file_system* fs, const char* path, int64_t length, fs_identity* out);
  // A second name for a file (a symbolic link is linked itself); false when
  // the new name exists.
  bool (*link)(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length);
  // As stat, of the name itself: a symbolic link is not followed. A table
  // without links may leave it null (stat answers).
  bool (*stat_name)(file_system* fs, const char* path, int64_t length, fs_stat* out);
  // The identity of the file a stream that create made writes, by the
  // stream's descriptor, whatever its name names now. A table without it
  // leaves it null: the file cannot be told from another at its name.
  bool (*identify_created)(file_system* fs, byte_stream* stream, fs_identity* out);
  // What a close of a stream that create made would report (a network
  // file system writes the file back then), while the stream stays open.
  // A table without it leaves it null: nothing is reported before the
  // close.
  bool (*settle_created)(file_system* fs, byte_stream* stream);
};

struct file_system {
  const file_system_ops* ops;
  sso_string root;  // never empty, ends in "/"; owned
};

// False for a null record, an empty root or one that does not end in "/";
// otherwise installs the default table and copies the root.
bool file_system_init(file_system* fs, const char* root, int64_t root_length);
file_system* file_system_new(const char* root, int64_t root_length);
// Only for a root that is an existing folder.
file_system* posix_file_system_new(const char* root, int64_t root_length);
void file_system_destroy(file_system* fs);
void file_system_free(file_system* fs);

// Appends root + relative path to out; nothing for a null out or the
// relative path "..".
void file_system_full_path(const file_system* fs, const char* path, int64_t length,
                           sso_string* out);
// False only for errors other than a missing path (kind FS_MISSING).
bool file_system_stat(file_system* fs, const char* path, int64_t length, fs_stat* out);
// As file_system_stat, of the name itself: a symbolic link (dangling or
// not) is kind FS_KIND_OTHER with type S_IFLNK, never what it points to.
bool file_system_stat_name(file_system* fs, const char* path, int64_t length, fs_stat* out);
// Adds the folder's files and sub-folders, named by their bare names, and
// (kind FS_KIND_UNREADABLE) the entries whose status cannot be read. False
// when the folder cannot be listed, or not to its end.
bool file_system_list(file_system* fs, const char* path, int64_t length, fs_entry_set* out);
// Adds every file and folder below the folder, named relative to the root.
// A folder that is one the walk is already inside (a link back to an
// ancestor) is listed but not entered again.
void file_system_list_recursive(file_system* fs, const char* path, int64_t length,
                                fs_entry_set* out);
// Creates one folder (mode 0700); true also when it exists already, or
// when another process makes it while this one does.
bool file_system_mkdir(file_system* fs, const char* path, int64_t length);
// Creates every missing folder along the path.
bool file_system_mkdirs(file_system* fs, const char* path, int64_t length);
bool file_system_remove(file_system* fs, const char* path, int64_t length);
byte_stream* file_system_open(file_system* fs, const char* path, int64_t length, uint32_t flags);

// Creates a new file for writing, exclusively: null when the name exists in
// any form (a symbolic link too, dangling or not), so that nothing is ever
// written through a link or into a file that was there before. Every signal
// waits while the table makes the file and registers it for removal (as
// a writer's lock does), so that no handler runs between the two.
byte_stream* file_system_create(file_system* fs, const char* path, int64_t length);
// Gives a file a new name in one step, replacing what had that name.
bool file_system_rename(file_system* fs, const char* from, int64_t from_length, const char* to,
                        int64_t to_length);
// Gives the file at `from` the second name `to` (a hard link; a symbolic
// link at `from` gets the name itself, its target is never followed).
// False when `to` exists in any form.
bool file_system_link(file_system* fs, const char* from, int64_t from_length, const char* to,
                      int64_t to_length);
// Flushes a file, or the entries of a folder, to the disk.
bool file_system_sync(file_system* fs, const char* path, int64_t length);
// Takes a writer's exclusive lock named by a lock file. A lock file left
// behind by a process that ended while holding it is taken over; one held
// by another is waited for a moment (a clean-up holds one that long), then
// the lock is busy. status (may be null) tells a lock that someone holds
// (FS_LOCK_BUSY) from a failure (FS_LOCK_FAILED), from a file system that
// grants no lock (FS_LOCK_UNSUPPORTED) and from a name that holds no
// regular file (FS_LOCK_NOT_FILE), which is never waited on: a FIFO does
// not block. A lock file left at the name is taken over only where a lock
// taken on it says that its run has ended, never on the word of a table of
// locks that may not list its holder (another pid namespace, another
// machine): one this user cannot open is not (FS_LOCK_UNTOLD), and one
// open only for reading where the file system locks only files open for
// writing (NFS) is replaced by a new one where its run ended and this user
// may move it (else FS_LOCK_READ_ONLY). The lock file gets the mode a
// created file gets, and reading for every user who may write its folder,
// so that their runs can ask it; one made here that could not be locked
// goes at once. Where the file system makes
// nameless files (a local one), one made here gets its name only once it
// is locked and holds its writer's process id. The lock taken is always the
// file at the name: one its holder removed meanwhile is passed over for
// the one at the name now. The folder's lock is waited for (a clean-up
// holds it), by the clock and once per folder: where another process
// keeps it, later locks there do not wait; the record's folder says
// whether the lock went on without it. Signals wait only while a lock file
// is made and registered for removal, never while the lock waits.
fs_lock* file_system_lock_writer(file_system* fs, const char* path, int64_t length, int32_t* status);
// The lock of a base for a clean-up of what runs that ended left: never
// makes a lock file. It holds the lock file's folder meanwhile where it
// can, so that no run takes a lock there until the release, and waits a
// moment at most for runs taking locks there. Where no lock file is at the
// name, no run writes the base: the folder alone holds it, and the release
// removes nothing; without the folder's lock such a base is not held
// (FS_LOCK_NO_HOLD). A lock file a run holds is busy; one that nobody
// holds was left by a run that ended, and the release removes it; one
// whose run's end a lock on it cannot tell or that it cannot lock (as for
// a writer: FS_LOCK_UNTOLD, FS_LOCK_READ_ONLY) is left with its base. An empty
// one nobody holds is a killed run's too where the folder is held (writers
// make and lock theirs while they share it); without the folder's lock it
// may be a writer's between its making and its lock: its lock is held all
// the same, with the status FS_LOCK_EMPTY_FILE, and its holder judges the
// base by age (file_system_lock_release leaves the file).
fs_lock* file_system_lock_clean_up(file_system* fs, const char* path, int64_t length, int32_t* status);
// The clock the lock waits are bounded by, in nanoseconds (monotonic);
// null puts the system's back. For tests.
void file_system_set_lock_clock(int64_t (*now)());
// Removes the lock file and releases the lock, with every signal held
// meanwhile (as while a writer's lock file is made); null accepted. True when the lock file was
// removed: one this user may not remove (another user's in a sticky
// folder, one on a read-only mount) stays, unlocked. A clean-up's hold of
// a base without a lock file removes nothing. A lock file is removed only
// so, by the holder of its lock, and only while its name still names the
// file locked: another file put at the name meanwhile (another run's lock
// file, where this one was removed by hand) stays.
bool file_system_lock_free(fs_lock* lock);
// Releases the lock and frees the record as file_system_lock_free does,
// leaving the lock file where it is; null accepted.
void file_system_lock_release(fs_lock* lock);
// The name a writer moves a lock file aside to while it replaces it (one
// it may only read whose run ended, on a file system that locks only files
// open for writing): this prefix and the writer's process id, in the lock
// file's folder. A writer killed between the move and the removal, or
// whose removal fails, leaves it; a walk's clean-up finds it by its name.
extern const char kMovedAsideLockPrefix[];  // ".busrow-lock-"
// Whether a bare folder entry is such a name; *pid the process id it ends in.
bool file_system_moved_aside_parse(const char* name, int64_t length, int64_t* pid);
// The identity of the file a stream of file_system_create writes, told by
// the open file itself: what its name names meanwhile does not change it.
// False where the table cannot tell.
bool file_system_identify_created(file_system* fs, byte_stream* stream, fs_identity* out);
// What closing a stream of file_system_create would report, asked while
// it stays open (the file is still this process's, so that its identity
// is no other file's); true where the table cannot tell.
bool file_system_settle_created(file_system* fs, byte_stream* stream);
// The time of day by which files' ages are told, in nanoseconds since
// 1970: the system's, moved on by as far as a lock clock set for tests is
// ahead of the system's monotonic one (file_system_set_lock_clock).
int64_t file_system_wall_clock();
// The identity of the file a path names (links followed).
bool file_system_identify(file_system* fs, const char* path, int64_t length, fs_identity* out);
bool fs_identity_equal(const fs_identity* a, const fs_identity* b);

// The POSIX stat behind the POSIX table, on a full path: a missing path is
// kind FS_MISSING and true; other failures answer false. With follow false
// a symbolic link is looked at itself.
bool posix_stat_path(const char* path, int64_t length, fs_stat* out, bool follow = true);

// For tests: the nth registration from now on (1: the next) of a file
// that create or lock made, for its removal at a signal, fails as if its
// look at the file failed with error; 0 fails none.
void posix_file_system_fail_registration(int nth, int error);

// Removes every file the POSIX table created (create) or locked (lock) that
// is not renamed, removed or unlocked yet: the temporary files of a process
// that a signal ends. Only async-signal-safe calls; for a signal handler.
void posix_file_system_remove_pending();
