// A byte_stream kind for tests: forwards to a memory stream it owns and can
// fail its reads (all, or past a byte limit) and seeks on request, or answer
// reads in short pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "support/byte_stream.h"

namespace testutil {

struct FaultyStream {
  byte_stream base;
  byte_stream* inner;
  bool fail_seek = false;
  bool fail_read = false;
  int64_t read_limit = INT64_MAX;  // total bytes delivered before reads fail
  int64_t max_read = INT64_MAX;    // most bytes one read answers
  int64_t delivered = 0;
  std::vector<int64_t> read_counts;
  int64_t seeks = 0;  // seek calls, failed ones included
  bool closed = false;

  explicit FaultyStream(const std::vector<uint8_t>& bytes = {}) : base{&kOps}, inner(memory_stream_new()) {
    if (!bytes.empty()) stream_write(inner, bytes.data(), static_cast<int64_t>(bytes.size()));
    stream_seek(inner, 0, STREAM_SEEK_SET);
  }
  ~FaultyStream() { stream_close(inner); }
  FaultyStream(const FaultyStream&) = delete;
  FaultyStream& operator=(const FaultyStream&) = delete;
  byte_stream* stream() { return &base; }

 private:
  static FaultyStream* Of(byte_stream* s) { return reinterpret_cast<FaultyStream*>(s); }
  static int64_t Read(byte_stream* s, void* buffer, int64_t count) {
    FaultyStream* f = Of(s);
    f->read_counts.push_back(count);
    if (f->fail_read || f->delivered >= f->read_limit) return -1;
    if (count > f->read_limit - f->delivered) count = f->read_limit - f->delivered;
    if (count > f->max_read) count = f->max_read;
    int64_t got = stream_read(f->inner, buffer, count);
    if (got > 0) f->delivered += got;
    return got;
  }
  static int64_t Write(byte_stream* s, const void* bytes, int64_t count) {
    return stream_write(Of(s)->inner, bytes, count);
  }
  static int64_t Tell(byte_stream* s) { return stream_tell(Of(s)->inner); }
  static int64_t Seek(byte_stream* s, int64_t offset, int whence) {
    ++Of(s)->seeks;
    if (Of(s)->fail_seek) return -1;
    return stream_seek(Of(s)->inner, offset, whence);
  }
  static int32_t Close(byte_stream* s) {
    Of(s)->closed = true;  // the test owns the object
    return 0;
  }
  static constexpr byte_stream_ops kOps = {Read, Write, Tell, Seek, Close, nullptr};
};

}  // namespace testutil
