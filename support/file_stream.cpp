#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/byte_stream.h"

namespace {

enum file_direction : uint8_t { FILE_IDLE = 0, FILE_READING = 1, FILE_WRITING = 2 };

struct file_stream {
  byte_stream base;
  FILE* file;
  int64_t position;  // cached, so that a seek to where the file is costs no call
  uint8_t direction;  // last transfer, to reposition between reads and writes
};

file_stream* as_file(byte_stream* s) { return reinterpret_cast<file_stream*>(s); }

// C streams need a positioning call between a read and a following write (and
// the other way round); the cached position must not let that be skipped.
bool switch_direction(file_stream* fs, file_direction next) {
  if (fs->direction != FILE_IDLE && fs->direction != next) {
    if (fseeko(fs->file, 0, SEEK_CUR) != 0) return false;
  }
  fs->direction = next;
  return true;
}

int64_t file_read(byte_stream* s, void* buffer, int64_t count) {
  file_stream* fs = as_file(s);
  if (count <= 0) return 0;
  if (!switch_direction(fs, FILE_READING)) return -1;
  size_t got = fread(buffer, 1, static_cast<size_t>(count), fs->file);
  fs->position += static_cast<int64_t>(got);
  // A short count alone means end of file; an I/O error must not pass for one,
  // or a file cut by a failing disk would convert as shorter, valid content.
  if (got < static_cast<size_t>(count) && ferror(fs->file)) return -1;
  return static_cast<int64_t>(got);
}

int64_t file_write(byte_stream* s, const void* bytes, int64_t count) {
  file_stream* fs = as_file(s);
  if (count <= 0) return 0;
  if (!switch_direction(fs, FILE_WRITING)) return -1;
  size_t put = fwrite(bytes, 1, static_cast<size_t>(count), fs->file);
  fs->position += static_cast<int64_t>(put);
  return static_cast<int64_t>(put);
}

int64_t file_tell(byte_stream* s) { return ftello(as_file(s)->file); }

int64_t file_seek(byte_stream* s, int64_t offset, int whence) {
  file_stream* fs = as_file(s);
  if (whence < 0 || whence > 2) return -1;
  if (whence == STREAM_SEEK_SET && offset == fs->position) return offset;
  static const int system_whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (fseeko(fs->file, offset, system_whence[whence]) != 0) return -1;
  // A real seek also satisfies the repositioning rule between directions.
  fs->direction = FILE_IDLE;
  fs->position = file_tell(s);
  return fs->position;
}

int32_t file_close(byte_stream* s) {
  file_stream* fs = as_file(s);
  // fclose releases the FILE also when its last flush fails (a full disk),
  // so the record goes too: nothing is left that could be closed again.
  int result = fclose(fs->file);
  free(fs);
  return result;
}

const byte_stream_ops read_ops = {file_read, nullptr, file_tell, file_seek, file_close, file_stream_read_place};
const byte_stream_ops write_ops = {nullptr, file_write, file_tell, file_seek, file_close, nullptr};
const byte_stream_ops read_write_ops = {file_read, file_write, file_tell, file_seek, file_close, nullptr};

}  // namespace

int64_t file_stream_read_place(byte_stream* stream, int64_t position, void* buffer, int64_t count) {
  // A stream that writes may hold bytes not yet in the file: only one that
  // reads alone reads them where they lie.
  if (stream == nullptr || stream->ops != &read_ops) return STREAM_UNSUPPORTED;
  if (position < 0) return -1;
  const int fd = fileno(as_file(stream)->file);
  if (fd < 0) return STREAM_UNSUPPORTED;
  uint8_t* dest = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, dest + got, static_cast<size_t>(count - got), static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return got > 0 ? got : -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

byte_stream* file_stream_open(const char* path, int mode) {
  static const char* const modes[3] = {"rb", "wb", "r+b"};
  static const byte_stream_ops* const tables[3] = {&read_ops, &write_ops, &read_write_ops};
  if (path == nullptr || mode < 0 || mode > 2) return nullptr;
  file_stream* fs = static_cast<file_stream*>(calloc(1, sizeof(file_stream)));
  if (fs == nullptr) return nullptr;
  fs->file = fopen(path, modes[mode]);
  if (fs->file == nullptr) {
    free(fs);
    return nullptr;
  }
  fs->base.ops = tables[mode];
  return &fs->base;
}
