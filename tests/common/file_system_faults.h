// A file-system table over the POSIX one that fails as a disk, a folder or
// another user's files do: every call from the Nth on fails (a disk that
// went read-only or full for good), links are refused with EPERM (a file of
// another user under fs.protected_hardlinks, a FAT file system), and a
// chosen slot fails every time. Install() swaps a root's table, Restore()
// puts the POSIX one back.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include "support/file_system.h"

namespace testutil {

struct FileSystemFaults {
  // 1-based number of the counted call from which every counted call
  // fails; 0: none. Every call counts, or those of one slot ("rename", ...).
  int fail_from = 0;
  std::string counted_slot;
  int fail_errno = EIO;
  bool refuse_links = false;
  // A slot ("remove", "mkdir", ...) that fails every time with fail_errno.
  std::string always_failing;
  // Counted calls so far; every call so far, as "rename FROM TO".
  int calls = 0;
  std::vector<std::string> trace;
};

inline FileSystemFaults g_faults;
inline file_system_ops g_faults_real{};

inline bool FaultNow(const std::string& call, const char* slot) {
  g_faults.trace.push_back(call);
  const bool counted = g_faults.counted_slot.empty() || g_faults.counted_slot == slot;
  if (counted) ++g_faults.calls;
  if ((counted && g_faults.fail_from > 0 && g_faults.calls >= g_faults.fail_from) || g_faults.always_failing == slot) {
    errno = g_faults.fail_errno;
    return true;
  }
  return false;
}

inline std::string PathOf(const char* path, int64_t length) { return std::string(path, static_cast<size_t>(length)); }

inline bool FaultStat(file_system* fs, const char* path, int64_t length, fs_stat* out) {
  return !FaultNow("stat " + PathOf(path, length), "stat") && g_faults_real.stat(fs, path, length, out);
}
inline bool FaultStatName(file_system* fs, const char* path, int64_t length, fs_stat* out) {
  return !FaultNow("stat " + PathOf(path, length), "stat") && g_faults_real.stat_name(fs, path, length, out);
}
inline bool FaultMkdir(file_system* fs, const char* path, int64_t length) {
  return !FaultNow("mkdir " + PathOf(path, length), "mkdir") && g_faults_real.mkdir(fs, path, length);
}
inline bool FaultRemove(file_system* fs, const char* path, int64_t length) {
  return !FaultNow("remove " + PathOf(path, length), "remove") && g_faults_real.remove(fs, path, length);
}
inline byte_stream* FaultCreate(file_system* fs, const char* path, int64_t length) {
  return FaultNow("create " + PathOf(path, length), "create") ? nullptr : g_faults_real.create(fs, path, length);
}
inline bool FaultRename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  return !FaultNow("rename " + PathOf(from, from_length) + " " + PathOf(to, to_length), "rename") &&
         g_faults_real.rename(fs, from, from_length, to, to_length);
}
inline bool FaultSync(file_system* fs, const char* path, int64_t length) {
  return !FaultNow("sync " + PathOf(path, length), "sync") && g_faults_real.sync(fs, path, length);
}
inline fs_lock* FaultLock(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
  if (FaultNow("lock " + PathOf(path, length), "lock")) {
    *status = FS_LOCK_FAILED;
    return nullptr;
  }
  return g_faults_real.lock(fs, path, length, kind, status);
}
inline bool FaultIdentify(file_system* fs, const char* path, int64_t length, fs_identity* out) {
  return !FaultNow("identify " + PathOf(path, length), "identify") && g_faults_real.identify(fs, path, length, out);
}
inline bool FaultLink(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  if (FaultNow("link " + PathOf(from, from_length) + " " + PathOf(to, to_length), "link")) return false;
  if (g_faults.refuse_links) {
    errno = EPERM;
    return false;
  }
  return g_faults_real.link(fs, from, from_length, to, to_length);
}

// The POSIX table with every slot that can fail counted (list, open and
// unlock go through as they are).
inline const file_system_ops* FaultOps() {
  static file_system_ops ops;
  ops = g_faults_real;
  ops.stat = FaultStat;
  if (g_faults_real.stat_name != nullptr) ops.stat_name = FaultStatName;
  ops.mkdir = FaultMkdir;
  ops.remove = FaultRemove;
  ops.create = FaultCreate;
  ops.rename = FaultRename;
  ops.sync = FaultSync;
  ops.lock = FaultLock;
  ops.identify = FaultIdentify;
  ops.link = FaultLink;
  return &ops;
}

// Starts counting afresh with the given faults on `fs`; answers the table
// that was installed before, for Restore().
inline const file_system_ops* Install(file_system* fs, const FileSystemFaults& faults) {
  const file_system_ops* before = fs->ops;
  if (before != FaultOps()) g_faults_real = *before;
  g_faults = faults;
  fs->ops = FaultOps();
  return before == FaultOps() ? &g_faults_real : before;
}

inline void Restore(file_system* fs, const file_system_ops* before) { fs->ops = before; }

}  // namespace testutil
