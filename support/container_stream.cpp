#include "support/container_stream.h"

#include <cerrno>
#include <cstdlib>

namespace {

// The read buffer of a spilled content: the MDF reader's many small reads
// and seeks are served from its pieces, as they are for a plain file.
constexpr int64_t SPILL_READ_BUFFER = int64_t{4} << 20;

byte_stream* content_of(byte_stream* s) { return reinterpret_cast<container_stream*>(s)->content; }

int64_t container_read(byte_stream* s, void* buffer, int64_t count) {
  return stream_read(content_of(s), buffer, count);
}
int64_t container_write(byte_stream* s, const void* bytes, int64_t count) {
  return stream_write(content_of(s), bytes, count);
}
int64_t container_tell(byte_stream* s) { return stream_tell(content_of(s)); }
int64_t container_seek(byte_stream* s, int64_t offset, int whence) {
  return stream_seek(content_of(s), offset, whence);
}
int32_t container_close(byte_stream* s) {
  int32_t result = stream_close(content_of(s));
  free(s);
  return result;
}

const byte_stream_ops container_ops = {container_read, container_write, container_tell,
                                       container_seek, container_close, nullptr};

// Moves what the memory stream holds into a new spill file.
bool start_spill(container_stream* c) {
  byte_stream* spill = spill_stream_new();
  if (spill == nullptr) return false;
  if (stream_seek(c->content, 0, STREAM_SEEK_SET) != 0 || !stream_copy(c->content, spill)) {
    const int error = errno;
    stream_close(spill);
    errno = error;
    return false;
  }
  stream_close(c->content);
  c->content = spill;
  c->spill = spill;
  return true;
}

// Keeps why the spill file failed (its errno), for the opener to tell a
// full or missing temporary folder from a damaged container; answers false.
bool spill_failed(container_stream* c) {
  if (c->store_error == 0) c->store_error = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace

container_stream* container_stream_new(const generic_file_header* header) {
  container_stream* c = static_cast<container_stream*>(calloc(1, sizeof(container_stream)));
  if (c == nullptr) return nullptr;
  c->base.ops = &container_ops;
  c->header = *header;
  c->content = memory_stream_new();
  if (c->content == nullptr) {
    free(c);
    return nullptr;
  }
  return c;
}

bool container_stream_append(container_stream* c, const void* bytes, int64_t count) {
  if (count <= 0) return count == 0;
  if (c->spill == nullptr && stream_tell(c->content) + count > GENERIC_FILE_MEMORY_CONTENT && !start_spill(c))
    return spill_failed(c);
  if (stream_write(c->content, bytes, count) == count) return true;
  return c->spill != nullptr ? spill_failed(c) : false;
}

bool container_stream_seal(container_stream* c) {
  if (c->spill != nullptr) {
    byte_stream* buffered = buffered_stream_new(c->spill, true, SPILL_READ_BUFFER);
    if (buffered == nullptr) return false;
    c->content = buffered;
    c->spill = nullptr;
  }
  return stream_seek(c->content, 0, STREAM_SEEK_END) >= 0;
}

void container_stream_discard(container_stream* c) {
  if (c == nullptr) return;
  stream_close(c->content);
  free(c);
}
