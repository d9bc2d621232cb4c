#include "support/container_stream.h"

#include <cstdlib>

namespace {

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
                                       container_seek, container_close};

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

void container_stream_discard(container_stream* c) {
  if (c == nullptr) return;
  stream_close(c->content);
  free(c);
}
