// Container unwrapping over an input taken as a file: header, then the
// compressed or encrypted opener, repeated on what comes out (an encrypted
// container may hold a compressed one), reading every decoded byte. The
// password is chosen by serial the way the fixtures' password file does, so
// seeds encrypted with it start past the tag (PBKDF2 rounds are capped, see
// pbkdf2_cap.cpp). A compressed container never decodes to more than its
// size allows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "container_layers.h"
#include "support/byte_stream.h"
#include "support/generic_file.h"

namespace {

constexpr int kMaxPasses = 3;

int64_t Drain(byte_stream* stream) {
  uint8_t chunk[4096];
  int64_t total = 0;
  stream_seek(stream, 0, STREAM_SEEK_SET);
  for (int64_t n; (n = stream_read(stream, chunk, sizeof chunk)) > 0;) total += n;
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_stream* current = memory_stream_new();
  if (current == nullptr) abort();
  if (size > 0) stream_write(current, data, static_cast<int64_t>(size));

  int64_t current_size = static_cast<int64_t>(size);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    byte_stream* next = fuzzutil::OpenLayer(current);
    if (next == nullptr) break;
    const int64_t decoded = Drain(next);
    if (decoded > GENERIC_FILE_MAX_EXPANSION * current_size) {
      std::fprintf(stderr, "%lld bytes decoded from a container of %lld\n", static_cast<long long>(decoded),
                   static_cast<long long>(current_size));
      abort();
    }
    stream_close(current);
    current = next;
    current_size = decoded;
  }
  stream_close(current);
  return 0;
}
