// Helpers shared by the tests: temporary folders and whole-file reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away. path() ends in "/".
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + name
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);

// Removes the file at path and makes another there of `text` that has,
// where the file system gives it, the removed file's device and inode:
// ext4 gives a freed inode number to the next file made in its folder.
// Files are made beside it until one has it (none does while the removed
// file is still open, nor where numbers are never given again); that one,
// or else the first, takes the name. Answers whether it has the identity.
bool ReplaceTakingItsIdentity(const std::string& path, const std::string& text);
// Makes a file of `text` at the free name path with the device and inode
// given, where the file system gives them (as above).
bool MakeWithIdentity(const std::string& path, const std::string& text, uint64_t device, uint64_t inode);

// Path of a file in tests/data/.
std::string DataFile(const std::string& name);

}  // namespace testutil
