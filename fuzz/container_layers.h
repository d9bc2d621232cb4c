// Container inputs for the targets that unwrap them: the passwords of the
// seeds, the cap on PBKDF2 rounds, and a walk through the nested layers.
//
// PBKDF2 runs as many rounds as a file asks for, and every mutated encrypted
// input fails its tag only after paying them; the seeds are encrypted with
// kSeedRounds, and a target runs no more than that.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/byte_stream.h"
#include "support/generic_file.h"

namespace fuzzutil {

constexpr uint32_t kSeedRounds = 8;
constexpr size_t kRoundsOffset = 32;  // header, 12-byte IV

// The fixtures' password file: one serial has a password of its own.
constexpr uint32_t kOwnKeySerial = 0x00A1B2C3;
inline const char* SeedPassword(uint32_t serial) {
  return serial == kOwnKeySerial ? "fixture-own-key" : "fixture-default";
}

inline uint32_t ReadBe32(const uint8_t* field) {
  return static_cast<uint32_t>(field[0]) << 24 | static_cast<uint32_t>(field[1]) << 16 |
         static_cast<uint32_t>(field[2]) << 8 | field[3];
}

// Cuts the rounds an outermost encrypted container asks for down to the cap.
inline void LimitRounds(std::vector<uint8_t>& bytes) {
  if (bytes.size() < kRoundsOffset + 4 || bytes[14] != GENERIC_FILE_ENCRYPTED) return;
  uint8_t* field = bytes.data() + kRoundsOffset;
  uint32_t rounds = ReadBe32(field);
  if (rounds <= kSeedRounds) return;
  rounds %= kSeedRounds + 1;
  for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(rounds >> (24 - 8 * i));
}

// The rounds an encrypted container at the start of the stream asks for;
// the stream is left at its start.
inline uint32_t RoundsOf(byte_stream* stream) {
  uint8_t field[4] = {};
  stream_seek(stream, static_cast<int64_t>(kRoundsOffset), STREAM_SEEK_SET);
  const bool whole = stream_read(stream, field, 4) == 4;
  stream_seek(stream, 0, STREAM_SEEK_SET);
  return whole ? ReadBe32(field) : 0;
}

// Opens the container at the start of `current` (which stays open); null
// when it is none, fails, or is an encrypted one asking for more rounds than
// the cap (*too_costly is then set).
inline byte_stream* OpenLayer(byte_stream* current, bool* too_costly) {
  generic_file_header header;
  stream_seek(current, 0, STREAM_SEEK_SET);
  if (!generic_file_read_header(current, &header)) return nullptr;
  if (header.content_type == GENERIC_FILE_COMPRESSED) return generic_file_open_compressed(current, &header);
  if (header.content_type != GENERIC_FILE_ENCRYPTED) return nullptr;
  if (RoundsOf(current) > kSeedRounds) {
    *too_costly = true;
    return nullptr;
  }
  stream_seek(current, 0, STREAM_SEEK_SET);
  if (!generic_file_read_header(current, &header)) return nullptr;
  const char* password = SeedPassword(header.serial);
  return generic_file_open_encrypted(current, &header, password, std::strlen(password));
}

}  // namespace fuzzutil
