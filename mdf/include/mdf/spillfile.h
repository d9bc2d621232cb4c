// An unlinked temporary file for bytes that a reader would otherwise hold in
// memory or produce again: it is written front to back, read anywhere, and
// goes away with the object (or the process). It lies in $TMPDIR, else /tmp.
#pragma once

#include <cstdint>

namespace mdf {

class SpillFile {
 public:
  // Throws std::runtime_error when no temporary file can be made.
  SpillFile();
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Appends `size` bytes; throws when the file system takes fewer.
  void Append(const uint8_t* data, uint64_t size);
  // `size` bytes at `at`, which must lie in what was written; throws
  // otherwise.
  void Read(uint64_t at, uint8_t* dest, uint64_t size) const;
  // The bytes at `at` are not read again: the whole pages among them go
  // back to the file system (where it can), so that a file that many
  // readers append to does not keep what they are done with. Reading them
  // afterwards answers zeros.
  void Release(uint64_t at, uint64_t size);
  [[nodiscard]] uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace mdf
