/*
 * Gives a byte_stream backed by a temporary file with no name in the folder, so the system removes
 * the file when its descriptor closes. spill_stream_new opens the file and installs spill_ops, and
 * each operation casts the byte_stream back to the spill_stream that embeds it. Reads and writes
 * go through transfer with pread and pwrite at the stream's own position, so the descriptor's file
 * offset is never used. The size grows to the furthest byte written. Failures are logged and leave
 * errno holding the system's reason.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/byte_stream.h"
#include "support/log.h"

namespace {

struct spill_stream {
  byte_stream base;
  int fd;
  int64_t position;
  int64_t size;
};

// This cast works because base is the struct's first member, so the pointer that spill_stream_new
// hands out is the address of the whole spill_stream.
spill_stream* as_spill(byte_stream* s) { return reinterpret_cast<spill_stream*>(s); }

const char* spill_folder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// errno stays the failure's: the container's opener tells by it why it failed.
void log_spill_error(const char* action, int error) {
  if (log_enabled(LOG_ERROR))
    log_write(LOG_ERROR, nullptr, "%s %s: %s", action, spill_folder(), strerror(error));
  // strerror and the log writer may change errno, so the caller's error is put back last.
  errno = error;
}

int open_unlinked(const char* folder) {
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/.busrow-spill-XXXXXX", folder) >= static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  fd = mkostemp(path, O_CLOEXEC);
  // Unlinking at once leaves the file reachable only through fd, so it disappears when the
  // descriptor is closed.
  if (fd >= 0) unlink(path);
  return fd;
}

// Moves count bytes at the stream's position, into read_into or else from
// write_from, in as many calls as the system answers: what was written must
// come back whole, and a short write is a full file system.
int64_t transfer(spill_stream* ss, uint8_t* read_into, const uint8_t* write_from, int64_t count) {
  const bool writing = read_into == nullptr;
  int64_t done = 0;
  while (done < count) {
    const size_t want = static_cast<size_t>(count - done);
    const off_t at = ss->position + done;
    const ssize_t moved =
        writing ? pwrite(ss->fd, write_from + done, want, at) : pread(ss->fd, read_into + done, want, at);
    // A signal that interrupts the call before any byte moved just retries it at the same offset.
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      // Zero bytes moved would loop forever. On a read it means the file holds fewer bytes than
      // size records.
      if (moved == 0) errno = writing ? ENOSPC : EIO;
      log_spill_error(writing ? "Could not write a temporary file in" : "Could not read a temporary file in", errno);
      return -1;
    }
    done += moved;
  }
  ss->position += done;
  return done;
}

int64_t spill_read(byte_stream* s, void* buffer, int64_t count) {
  spill_stream* ss = as_spill(s);
  if (count <= 0 || ss->position >= ss->size) return 0;
  // Example: with size 100, position 90 and count 50, only 10 bytes are read. A position at or
  // past size reads 0.
  if (count > ss->size - ss->position) count = ss->size - ss->position;
  return transfer(ss, static_cast<uint8_t*>(buffer), nullptr, count);
}

int64_t spill_write(byte_stream* s, const void* bytes, int64_t count) {
  spill_stream* ss = as_spill(s);
  if (count < 0) return -1;
  const int64_t done = transfer(ss, nullptr, static_cast<const uint8_t*>(bytes), count);
  // A write after a seek past the end leaves a hole, and size becomes the new position.
  if (ss->position > ss->size) ss->size = ss->position;
  return done;
}

int64_t spill_tell(byte_stream* s) { return as_spill(s)->position; }

int64_t spill_seek(byte_stream* s, int64_t offset, int whence) {
  spill_stream* ss = as_spill(s);
  int64_t base;
  switch (whence) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = ss->position; break;
    case STREAM_SEEK_END: base = ss->size; break;
    default: return -1;
  }
  // The position may go past size, but never below 0 or past INT64_MAX. Base 10 with offset -20
  // fails and leaves the position unchanged.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
  ss->position = base + offset;
  return ss->position;
}

int32_t spill_close(byte_stream* s) {
  spill_stream* ss = as_spill(s);
  const int result = close(ss->fd);
  free(ss);
  return result;
}

const byte_stream_ops spill_ops = {spill_read, spill_write, spill_tell, spill_seek, spill_close, nullptr};

}  // namespace

byte_stream* spill_stream_new() {
  spill_stream* ss = static_cast<spill_stream*>(calloc(1, sizeof(spill_stream)));
  if (ss == nullptr) return nullptr;
  ss->fd = open_unlinked(spill_folder());
  if (ss->fd < 0) {
    log_spill_error("Could not create a temporary file in", errno);
    // free may change errno, so the reason from opening is kept across it.
    const int error = errno;
    free(ss);
    errno = error;
    return nullptr;
  }
  ss->base.ops = &spill_ops;
  return &ss->base;
}
