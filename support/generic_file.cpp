/*
 * Reads a "Generic File" container and unpacks its compressed content. generic_file_read_header
 * checks the magic and fills the header fields. generic_file_open_compressed then reads the two
 * big-endian fields after the header, which give the window and lookahead sizes. It decodes the
 * LZSS stream from byte 28 through a CRC stream into a container stream, capped at a multiple of
 * the input's size. Where the header asks for it, it compares the register with the 4-byte
 * big-endian footer, and only then seals and returns the container.
 */
#include "support/generic_file.h"

#include <cstdint>
#include <cstring>

#include "support/container_stream.h"
#include "support/log.h"
#include "support/lzss.h"
#include "support/stream_cursor.h"

namespace {

constexpr int64_t COMPRESSED_DATA_START = 28;  // header, lookahead field, window size
constexpr int64_t CRC_FOOTER_SIZE = 4;

// Big-endian: bytes 12 34 56 78 give 0x12345678.
uint32_t load_be32(const uint8_t* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// The lowest set bit, so 4096 gives 12 and 0x3000 also gives 12; zero answers 0, since ctz of zero
// is undefined.
uint8_t trailing_zero_bits(uint32_t value) {
  return value == 0 ? 0 : static_cast<uint8_t>(__builtin_ctz(value));
}

// Copies the decoded bytes into the container, failing once they exceed limit.
bool copy_limited(byte_stream* lzss, container_stream* container, int64_t limit) {
  // The limit is checked before appending, so a piece that would cross it is never stored. With a
  // limit of 1000, pieces reaching 1024 bytes fail at once.
  static_assert(GENERIC_FILE_PIECE <= 64 * 1024, "the piece lives on the stack");
  uint8_t piece[GENERIC_FILE_PIECE];
  for (int64_t total = 0;;) {
    const int64_t got = stream_read(lzss, piece, sizeof piece);
    if (got == 0) return true;
    if (got < 0) return false;
    total += got;
    if (total > limit) {
      if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Decompressed size exceeds the limit");
      return false;
    }
    if (!container_stream_append(container, piece, got)) return false;
  }
}

// Decodes the bit stream [28, end) of the input into the content stream and
// answers the CRC register over those bytes through crc_register.
bool decompress_into(byte_stream* input, int64_t end, uint8_t window_bits, uint8_t lookahead_bits,
                     container_stream* container, uint32_t* crc_register) {
  const int64_t size = stream_size(input);
  if (size < 0) return false;
  // The limit is a multiple of the whole input's size, saturating at INT64_MAX where the product
  // would overflow.
  const int64_t limit = size > INT64_MAX / GENERIC_FILE_MAX_EXPANSION ? INT64_MAX : size * GENERIC_FILE_MAX_EXPANSION;
  byte_stream* window = window_stream_new(input, COMPRESSED_DATA_START, end);
  if (window == nullptr) return false;
  bool ok = false;
  byte_stream* crc = nullptr;
  byte_stream* lzss = nullptr;
  // Chain is window, then CRC, then LZSS, so the register covers the compressed bytes the decoder
  // pulls from the window. The register is stored even when the copy fails, but ok stays false.
  if (stream_seek(window, 0, STREAM_SEEK_SET) == 0 && (crc = crc_stream_new(window)) != nullptr &&
      (lzss = lzss_stream_new(crc, window_bits, lookahead_bits)) != nullptr) {
    // A read or write that fails part way must not hand on truncated content.
    ok = copy_limited(lzss, container, limit);
    *crc_register = crc_stream_value(crc);
  }
  // Closed from the outermost wrapper inward, each before the stream it reads.
  stream_close(lzss);
  stream_close(crc);
  stream_close(window);
  return ok;
}

void log_missing_footer() {
  if (log_enabled(LOG_ERROR)) {
    log_write(LOG_ERROR, nullptr, "Expected to read out CRC from footer, but found none");
  }
}

// Reads the last four bytes; the log prints the stored value first, then the computed one.
bool footer_matches(byte_stream* input, uint32_t crc_register) {
  uint8_t footer[CRC_FOOTER_SIZE];
  if (stream_seek(input, -CRC_FOOTER_SIZE, STREAM_SEEK_END) < 0 ||
      stream_read(input, footer, CRC_FOOTER_SIZE) != CRC_FOOTER_SIZE) {
    log_missing_footer();
    return false;
  }
  uint32_t stored = load_be32(footer);
  if (stored != crc_register) {
    if (log_enabled(LOG_ERROR)) {
      log_write(LOG_ERROR, nullptr, "Could not validate checksum, expected %08X but found %08X",
                stored, crc_register);
    }
    return false;
  }
  return true;
}

}  // namespace

// Reads from offset 0: the magic, four single bytes, then the big-endian serial. The fields are
// filled even when the magic does not match.
bool generic_file_read_header(byte_stream* stream, generic_file_header* header) {
  if (stream == nullptr || header == nullptr) return false;
  if (stream_seek(stream, 0, STREAM_SEEK_SET) != 0) return false;
  stream_cursor cursor = stream_cursor_init(stream);
  bool ok = stream_cursor_read_bytes(&cursor, header->magic, sizeof header->magic) &&
            stream_cursor_read_u8(&cursor, &header->flag_a) &&
            stream_cursor_read_u8(&cursor, &header->crc_footer) &&
            stream_cursor_read_u8(&cursor, &header->content_type) &&
            stream_cursor_read_u8(&cursor, &header->version) &&
            stream_cursor_read_u32_be(&cursor, &header->serial);
  return ok && memcmp(header->magic, "Generic File", sizeof header->magic) == 0;
}

byte_stream* generic_file_open_compressed(byte_stream* stream, const generic_file_header* header, int* store_error) {
  if (store_error != nullptr) *store_error = 0;
  // Accepted only for compressed content of version 1, where flag_a equals crc_footer and both are
  // 0 or 1.
  if (stream == nullptr || header == nullptr || header->content_type != GENERIC_FILE_COMPRESSED ||
      header->version != 1 || header->flag_a != header->crc_footer || header->crc_footer > 1) {
    return nullptr;
  }
  container_stream* container = container_stream_new(header);
  if (container == nullptr) return nullptr;
  if (stream_seek(stream, GENERIC_FILE_HEADER_SIZE, STREAM_SEEK_SET) == GENERIC_FILE_HEADER_SIZE) {
    stream_cursor cursor = stream_cursor_init(stream);
    if (stream_cursor_read_u32_be(&cursor, &container->lookahead_field) &&
        stream_cursor_read_u32_be(&cursor, &container->window_size)) {
      bool has_footer = header->crc_footer == 1;
      int64_t end = -1;  // no end: up to the end of the input
      if (has_footer) {
        // In 64 bits, so that large containers keep a correct end. A container
        // without room for the footer after its fields has none to check.
        int64_t size = stream_size(stream);
        // A size of 100 gives end 96. A size of 31 gives 0, so the footer is logged missing and
        // the open fails. A size of 32 gives 28, an empty window.
        end = size >= COMPRESSED_DATA_START + CRC_FOOTER_SIZE ? size - CRC_FOOTER_SIZE : 0;
        if (end == 0) log_missing_footer();
      }
      uint32_t crc_register = 0;
      if (end != 0 &&
          decompress_into(stream, end, trailing_zero_bits(container->window_size),
                          static_cast<uint8_t>(container->lookahead_field & 0xFF), container, &crc_register) &&
          (!has_footer || footer_matches(stream, crc_register)) && container_stream_seal(container)) {
        return &container->base;
      }
    }
  }
  // Passes on the container's store error before discarding it; early returns leave the 0 set on
  // entry.
  if (store_error != nullptr) *store_error = container->store_error;
  container_stream_discard(container);
  return nullptr;
}
