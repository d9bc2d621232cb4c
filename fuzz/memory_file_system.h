// A file system held in memory behind the converter's file-system layer, so
// that a target can run the driver on one input per run without touching the
// disk: files are byte vectors under their full paths, folders a set of
// names. A file opened for writing is filled as it is written; one removed
// while open keeps its bytes for the open stream only. Locks are held names
// without a lock file of their own; releasing one removes a file left at
// its name, as releasing a lock on a disk removes its lock file. One kind of
// call can be made to fail once, after a number of calls of that kind that
// succeed, as a full disk, a lost permission or a broken device would make
// it fail; or a file can vanish, as another run removes it, just before a
// call names it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/file_system.h"

namespace fuzzutil {

class MemoryFileSystem {
 public:
  using Bytes = std::vector<uint8_t>;

  // root ends in "/"; it exists as a folder.
  explicit MemoryFileSystem(const std::string& root);
  ~MemoryFileSystem();
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  file_system* fs();
  // Paths relative to the root.
  void Put(const std::string& path, const Bytes& bytes);
  [[nodiscard]] bool Has(const std::string& path) const;
  // Every file, named relative to the root.
  [[nodiscard]] std::map<std::string, Bytes> Files() const;
  [[nodiscard]] size_t HeldLocks() const { return locks_.size(); }
  // Removes every file and folder but the root, so that one file system
  // serves run after run; held locks stay held. Ends any failure set.
  void Clear();

  enum class Call {
    kNone, kCreate, kWrite, kClose, kRename, kSync, kRemove, kLock, kLink, kOpen, kStat, kList, kIdentify,
    // Not a call: the file named by the call (a status, an open, an identity
    // or a removal) that follows `succeeding` such calls naming files is
    // removed first, as another run would remove it.
    kVanish,
  };
  // Makes call number `succeeding` + 1 of this kind fail (writes and closes
  // count over the streams this file system opened; opens, statuses and
  // identities only of names that are there).
  void FailOnce(Call call, int succeeding);
  // Whether the failure set was met.
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  friend struct MemoryFsOps;
  friend struct MemoryFsFailure;
  struct Record;

  std::string root_;
  std::unique_ptr<Record> record_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;  // full paths
  std::set<std::string> folders_;                        // full paths, no trailing "/"
  std::set<std::string> locks_;                          // full paths of held locks
  Call fail_call_ = Call::kNone;
  int calls_before_failure_ = 0;
  bool failed_ = false;
};

}  // namespace fuzzutil
