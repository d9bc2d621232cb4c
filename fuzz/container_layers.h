// Container inputs for the targets that unwrap them: the passwords and PBKDF2
// rounds of the seeds, and the opening of one layer.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/byte_stream.h"
#include "support/generic_file.h"

namespace fuzzutil {

// The rounds the seeds are encrypted with; pbkdf2_cap.cpp runs no more.
constexpr uint32_t kSeedRounds = 8;

// The fixtures' password file: one serial has a password of its own.
constexpr uint32_t kOwnKeySerial = 0x00A1B2C3;
inline const char* SeedPassword(uint32_t serial) {
  return serial == kOwnKeySerial ? "fixture-own-key" : "fixture-default";
}

inline uint32_t ReadBe32(const uint8_t* field) {
  return static_cast<uint32_t>(field[0]) << 24 | static_cast<uint32_t>(field[1]) << 16 |
         static_cast<uint32_t>(field[2]) << 8 | field[3];
}

// Opens the container at the start of `current` (which stays open) with the
// seeds' password for its serial; null when it is none or fails.
inline byte_stream* OpenLayer(byte_stream* current) {
  generic_file_header header;
  stream_seek(current, 0, STREAM_SEEK_SET);
  if (!generic_file_read_header(current, &header)) return nullptr;
  if (header.content_type == GENERIC_FILE_COMPRESSED) return generic_file_open_compressed(current, &header);
  if (header.content_type != GENERIC_FILE_ENCRYPTED) return nullptr;
  const char* password = SeedPassword(header.serial);
  return generic_file_open_encrypted(current, &header, password, std::strlen(password));
}

}  // namespace fuzzutil
