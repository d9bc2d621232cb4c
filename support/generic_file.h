// Container files: a 20-byte header ("Generic File", flags, content type,
// version, big-endian device serial) followed by an LZSS bit stream with an
// optional CRC-32 footer (compressed) or by AES-256-GCM ciphertext
// (encrypted). Each opener verifies and decodes the whole payload before it
// answers a stream of it (see container_stream.h: small payloads in memory,
// larger ones in an unlinked spill file).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/byte_stream.h"

constexpr uint8_t GENERIC_FILE_COMPRESSED = 0x22;
constexpr uint8_t GENERIC_FILE_ENCRYPTED = 0x11;
constexpr int64_t GENERIC_FILE_HEADER_SIZE = 20;

// Limits on what one hostile container may cost. The iteration count of an
// encrypted container is paid in PBKDF2 rounds before anything can be checked
// (2^32 rounds stall a run for about an hour); LZSS may expand about 4000:1,
// so a small container could otherwise fill memory.
constexpr uint32_t GENERIC_FILE_MAX_ITERATIONS = 10000000;
// Decoded bytes allowed per byte of the compressed container.
constexpr int64_t GENERIC_FILE_MAX_EXPANSION = 1024;

// Decoded bytes a container holds in memory; beyond, its content goes to a
// spill file. The fuzz build lowers it, so that small inputs take that road.
#ifdef BUSROW_SMALL_CONTAINER_LIMITS
constexpr int64_t GENERIC_FILE_MEMORY_CONTENT = 4096;
#else
constexpr int64_t GENERIC_FILE_MEMORY_CONTENT = int64_t{1} << 20;
#endif
// Bytes decoded, decrypted or copied at a time.
constexpr int64_t GENERIC_FILE_PIECE = 64 * 1024;

struct generic_file_header {
  char magic[12];  // "Generic File", no terminator
  uint32_t serial;
  uint8_t flag_a;
  uint8_t crc_footer;  // 1: a compressed container ends with a CRC-32 register
  uint8_t version;
  uint8_t content_type;
};

// Reads the header from the start of the stream; true only for a whole header
// with the right magic.
bool generic_file_read_header(byte_stream* stream, generic_file_header* header);

// Null on any failure; the input stays open and is not owned. A compressed
// container that decodes to more than GENERIC_FILE_MAX_EXPANSION times its
// own size, and an encrypted one whose iteration count is above
// GENERIC_FILE_MAX_ITERATIONS, fail with an error line. store_error (may be
// null) is 0, or, when the content could not be stored (the spill file could
// not be made or written, with an error line), that failure's errno: no
// fault of the container, nor of a password.
byte_stream* generic_file_open_compressed(byte_stream* stream, const generic_file_header* header,
                                          int* store_error = nullptr);
byte_stream* generic_file_open_encrypted(byte_stream* stream, const generic_file_header* header,
                                         const void* password, size_t password_length, int* store_error = nullptr);
