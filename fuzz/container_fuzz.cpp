// Container unwrapping over an input taken as a file: header, then the
// compressed or encrypted opener, repeated on what comes out (an encrypted
// container may hold a compressed one), reading every decoded byte. The
// password is chosen by serial the way the fixtures' password file does, so
// seeds made from the fixtures decrypt and the fuzzer starts past the tag.
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/byte_stream.h"
#include "support/generic_file.h"

namespace {

constexpr int kMaxPasses = 3;
// PBKDF2 runs as many rounds as the file asks for; inputs asking for more
// than the fixtures use are cut down so that each run stays short.
constexpr uint32_t kMaxIterations = 10000;
constexpr size_t kIterationsOffset = 32;

void LimitIterations(std::vector<uint8_t>& bytes) {
  if (bytes.size() < kIterationsOffset + 4 || bytes[14] != GENERIC_FILE_ENCRYPTED) return;
  uint8_t* field = bytes.data() + kIterationsOffset;
  uint32_t iterations = static_cast<uint32_t>(field[0]) << 24 | static_cast<uint32_t>(field[1]) << 16 |
                        static_cast<uint32_t>(field[2]) << 8 | field[3];
  if (iterations <= kMaxIterations) return;
  iterations %= kMaxIterations + 1;
  field[0] = static_cast<uint8_t>(iterations >> 24);
  field[1] = static_cast<uint8_t>(iterations >> 16);
  field[2] = static_cast<uint8_t>(iterations >> 8);
  field[3] = static_cast<uint8_t>(iterations);
}

void Drain(byte_stream* stream) {
  uint8_t chunk[1024];
  stream_seek(stream, 0, STREAM_SEEK_SET);
  while (stream_read(stream, chunk, sizeof chunk) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  LimitIterations(bytes);
  byte_stream* current = memory_stream_new();
  if (current == nullptr) return 0;
  if (!bytes.empty()) stream_write(current, bytes.data(), static_cast<int64_t>(bytes.size()));
  stream_seek(current, 0, STREAM_SEEK_SET);

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    generic_file_header header;
    if (!generic_file_read_header(current, &header)) break;
    byte_stream* next = nullptr;
    if (header.content_type == GENERIC_FILE_COMPRESSED) {
      next = generic_file_open_compressed(current, &header);
    } else if (header.content_type == GENERIC_FILE_ENCRYPTED) {
      const char* password = header.serial == 0x00A1B2C3 ? "fixture-own-key" : "fixture-default";
      next = generic_file_open_encrypted(current, &header, password, std::strlen(password));
    }
    if (next == nullptr) break;
    Drain(next);
    stream_close(current);
    current = next;
  }
  stream_close(current);
  return 0;
}
