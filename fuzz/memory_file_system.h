// A file system held in memory behind the converter's file-system layer, so
// that a target can run the driver on one input per run without touching the
// disk: files are byte vectors under their full paths, folders a set of
// names. A file opened for writing is filled as it is written; one removed
// while open keeps its bytes for the open stream only. Locks are held names
// without a lock file.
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
  // serves run after run; held locks stay held.
  void Clear();

 private:
  friend struct MemoryFsOps;
  struct Record;

  std::string root_;
  std::unique_ptr<Record> record_;
  std::map<std::string, std::shared_ptr<Bytes>> files_;  // full paths
  std::set<std::string> folders_;                        // full paths, no trailing "/"
  std::set<std::string> locks_;                          // full paths of held locks
};

}  // namespace fuzzutil
