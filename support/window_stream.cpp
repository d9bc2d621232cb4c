/*
 * Shows a byte range of another stream, from start up to but not including end, as a stream of its
 * own, with positions counted from start. Reads and writes are cut to what is left before end, and
 * tell and seek translate between window and inner positions, with seeks clamped into the range.
 * The window keeps no position of its own, so every operation asks the inner stream where it
 * stands. Closing frees only the window record and leaves the inner stream to its owner.
 */
#include <cstdlib>

#include "support/byte_stream.h"

namespace {

struct window_stream {
  // Must stay the first field, because as_window turns the byte_stream pointer that is passed to
  // the ops back into the whole record.
  byte_stream base;
  byte_stream* inner;  // not owned
  int64_t start;       // absolute inner positions
  int64_t end;         // 0 or less: no end
};

window_stream* as_window(byte_stream* s) { return reinterpret_cast<window_stream*>(s); }

// The count a transfer may move at the inner position: limited by the end, and
// never negative when the inner stream stands at or past it. -1 when the inner
// stream cannot tell where it is.
int64_t limit_count(window_stream* ws, int64_t count) {
  // With end 200 and the inner stream at 150, a request for 80 gives 50; at 200 or beyond it gives
  // 0.
  if (ws->end <= 0) return count;
  int64_t at = stream_tell(ws->inner);
  if (at < 0) return -1;
  int64_t left = ws->end > at ? ws->end - at : 0;
  return count < left ? count : left;
}

int64_t window_read(byte_stream* s, void* buffer, int64_t count) {
  window_stream* ws = as_window(s);
  if (ws->inner == nullptr) return -1;
  if (count <= 0) return 0;
  count = limit_count(ws, count);
  // Both 0 (nothing left) and -1 (position unknown) are answered here without touching the inner
  // stream.
  if (count <= 0) return count;
  return stream_read(ws->inner, buffer, count);
}

int64_t window_write(byte_stream* s, const void* bytes, int64_t count) {
  window_stream* ws = as_window(s);
  if (ws->inner == nullptr) return -1;
  if (count <= 0) return 0;
  count = limit_count(ws, count);
  if (count <= 0) return count;
  return stream_write(ws->inner, bytes, count);
}

int64_t window_tell(byte_stream* s) {
  window_stream* ws = as_window(s);
  if (ws->inner == nullptr) return -1;
  int64_t at = stream_tell(ws->inner);
  if (at < 0) return at;
  // A position past end lies outside the window, so -1 is answered instead of a value beyond its
  // size.
  if (ws->end > 0 && at > ws->end) return -1;
  return at - ws->start;
}

int64_t window_seek(byte_stream* s, int64_t offset, int whence) {
  window_stream* ws = as_window(s);
  if (ws->inner == nullptr) return -1;
  int64_t anchor;
  switch (whence) {
    case STREAM_SEEK_SET: anchor = ws->start; break;
    case STREAM_SEEK_CUR:
      anchor = stream_tell(ws->inner);
      if (anchor < 0) return -1;
      break;
    case STREAM_SEEK_END:
      anchor = ws->end > 0 ? ws->end : stream_size(ws->inner);
      if (anchor < 0) return -1;
      break;
    default: return -1;
  }
  int64_t target;
  // With start 100 and end 200, SEEK_END with offset -10 lands at 190 and answers 90, while
  // SEEK_SET with offset -5 is clamped up to 100 and answers 0.
  if (__builtin_add_overflow(anchor, offset, &target)) return -1;
  if (ws->end > 0 && target > ws->end) target = ws->end;
  if (target < ws->start) target = ws->start;
  if (target < 0 || stream_seek(ws->inner, target, STREAM_SEEK_SET) != target) return -1;
  return target - ws->start;
}

int32_t window_close(byte_stream* s) {
  free(as_window(s));
  return 0;
}

const byte_stream_ops window_ops = {window_read, window_write, window_tell, window_seek, window_close, nullptr};

}  // namespace

byte_stream* window_stream_new(byte_stream* inner, int64_t start, int64_t end) {
  if (inner == nullptr) return nullptr;
  window_stream* ws = static_cast<window_stream*>(calloc(1, sizeof(window_stream)));
  if (ws == nullptr) return nullptr;
  ws->base.ops = &window_ops;
  ws->inner = inner;
  ws->start = start;
  ws->end = end;
  stream_seek(inner, start, STREAM_SEEK_SET);
  return &ws->base;
}
