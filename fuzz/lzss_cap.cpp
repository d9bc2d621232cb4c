// Linked (with -Wl,--wrap of lzss_stream_new) into the converter target: a
// compressed container may decode to 1024 times its size, and a mutated one
// mostly does, so that the target spent most of its time in the decoder and
// in growing the decoded copy, on bytes the MDF reader then refuses at its
// first block. Here a container's LZSS stream ends in a read error after
// kDecodeCap bytes, as it does past the container's own limit; the seeds'
// containers decode to 70 KiB at most, and the garbage a mutated one decodes
// to is refused at its first block whatever its length. The container target
// keeps the full limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "support/byte_stream.h"

namespace {

constexpr int64_t kDecodeCap = int64_t{1} << 17;

struct CappedStream {
  byte_stream base;
  byte_stream* lzss;
  int64_t decoded;
};

CappedStream* of(byte_stream* s) { return reinterpret_cast<CappedStream*>(s); }

int64_t capped_read(byte_stream* s, void* buffer, int64_t count) {
  CappedStream* capped = of(s);
  if (count > 0 && capped->decoded + count > kDecodeCap) count = kDecodeCap + 1 - capped->decoded;
  const int64_t got = stream_read(capped->lzss, buffer, count);
  if (got > 0) capped->decoded += got;
  return capped->decoded > kDecodeCap ? -1 : got;
}
int64_t capped_write(byte_stream* s, const void* bytes, int64_t count) {
  return stream_write(of(s)->lzss, bytes, count);
}
int64_t capped_tell(byte_stream* s) { return stream_tell(of(s)->lzss); }
int64_t capped_seek(byte_stream* s, int64_t offset, int whence) { return stream_seek(of(s)->lzss, offset, whence); }
int32_t capped_close(byte_stream* s) {
  CappedStream* capped = of(s);
  if (std::getenv("BUSROW_FUZZ_VERBOSE") != nullptr) {
    std::fprintf(stderr, "lzss: decoded %lld\n", static_cast<long long>(capped->decoded));
  }
  const int32_t closed = stream_close(capped->lzss);
  delete capped;
  return closed;
}

const byte_stream_ops capped_ops = {capped_read, capped_write, capped_tell, capped_seek, capped_close, nullptr};

}  // namespace

extern "C" byte_stream* __real__Z15lzss_stream_newP11byte_streamhh(byte_stream* inner, uint8_t window_bits,
                                                        uint8_t lookahead_bits);

extern "C" byte_stream* __wrap__Z15lzss_stream_newP11byte_streamhh(byte_stream* inner, uint8_t window_bits,
                                                                   uint8_t lookahead_bits) {
  byte_stream* lzss = __real__Z15lzss_stream_newP11byte_streamhh(inner, window_bits, lookahead_bits);
  if (lzss == nullptr) return nullptr;
  auto* capped = new (std::nothrow) CappedStream{{&capped_ops}, lzss, 0};
  if (capped == nullptr) {
    stream_close(lzss);
    return nullptr;
  }
  return &capped->base;
}
