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

// Paths handed to the slots are root + relative path, not NUL-terminated.
struct file_system_ops {
  void (*destroy)(file_system* fs);
  bool (*stat)(file_system* fs, const char* path, int64_t length, fs_stat* out);
  // False when the folder could not be read through (what was listed stays).
  bool (*list)(file_system* fs, const char* path, int64_t length, fs_entry_set* out);
  bool (*mkdir)(file_system* fs, const char* path, int64_t length);
  bool (*remove)(file_system* fs, const char* path, int64_t length);
  byte_stream* (*open)(file_system* fs, const char* path, int64_t length, uint32_t flags);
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
// Adds the folder's files and sub-folders, named by their bare names, and
// (kind FS_KIND_UNREADABLE) the entries whose status cannot be read. False
// when the folder cannot be listed, or not to its end.
bool file_system_list(file_system* fs, const char* path, int64_t length, fs_entry_set* out);
// Adds every file and folder below the folder, named relative to the root.
// A folder that is one the walk is already inside (a link back to an
// ancestor) is listed but not entered again.
void file_system_list_recursive(file_system* fs, const char* path, int64_t length,
                                fs_entry_set* out);
// Creates one folder (mode 0700); true also when it exists already.
bool file_system_mkdir(file_system* fs, const char* path, int64_t length);
// Creates every missing folder along the path.
bool file_system_mkdirs(file_system* fs, const char* path, int64_t length);
bool file_system_remove(file_system* fs, const char* path, int64_t length);
byte_stream* file_system_open(file_system* fs, const char* path, int64_t length, uint32_t flags);

// The POSIX stat behind the POSIX table, on a full path: a missing path is
// kind FS_MISSING and true; other failures answer false.
bool posix_stat_path(const char* path, int64_t length, fs_stat* out);
