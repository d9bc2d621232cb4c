#include "mdf/spillfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream/systempages.h"

namespace mdf {

namespace {

// Bytes written at a time: a write of megabytes into pages the file
// system takes afresh has been seen to cost the kernel several times as
// much per byte as writes of this size.
constexpr uint64_t kWritePiece = 64 * 1024;

[[noreturn]] void ThrowSystem(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

SpillFile::SpillFile() {
  const char* folder = std::getenv("TMPDIR");
  const std::string dir = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#ifdef O_TMPFILE
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd_ < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/.mdf-spill-XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) ThrowSystem("Could not create a temporary file");
    ::unlink(path.data());
  }
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

void SpillFile::Append(const uint8_t* data, uint64_t size) {
  while (size > 0) {
    const ssize_t put =
        ::pwrite(fd_, data, static_cast<size_t>(std::min(size, kWritePiece)), static_cast<off_t>(size_));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ThrowSystem("Could not write a temporary file");
    data += put;
    size -= static_cast<uint64_t>(put);
    size_ += static_cast<uint64_t>(put);
  }
}

void SpillFile::Read(uint64_t at, uint8_t* dest, uint64_t size) const {
  if (at > size_ || size > size_ - at) throw std::runtime_error("End of file detected.");
  while (size > 0) {
    const ssize_t got = ::pread(fd_, dest, static_cast<size_t>(size), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ThrowSystem("Could not read a temporary file");
    dest += got;
    at += static_cast<uint64_t>(got);
    size -= static_cast<uint64_t>(got);
  }
}

void SpillFile::Release(uint64_t at, uint64_t size) {
  if (at > size_ || size > size_ - at) return;
  // Only whole pages: a page's other bytes may belong to another reader.
  static const uint64_t kPage = detail::SystemPageSize();
  const uint64_t first = (at + kPage - 1) / kPage * kPage;
  const uint64_t end = (at + size) / kPage * kPage;
  if (end <= first) return;
#ifdef FALLOC_FL_PUNCH_HOLE
  // A file system that cannot punch holes keeps the bytes: nothing else
  // changes.
  (void)::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(first),
                    static_cast<off_t>(end - first));
#endif
}

}  // namespace mdf
