// Streaming LZSS decoder and the byte_stream that drives it.
//
// Bit stream, most significant bit first: 1 + 8 bits is a literal; 0 +
// window-bits bits (distance - 1) + lookahead-bits bits (count - 1) copies
// count bytes from distance back, one at a time, so copies may overlap what
// they produce. The window starts as zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/byte_stream.h"

enum lzss_decoder_state : uint8_t {
  LZSS_TAG_BIT = 0,
  LZSS_YIELD_LITERAL = 1,
  LZSS_INDEX_HIGH = 2,
  LZSS_INDEX_LOW = 3,
  LZSS_COUNT_HIGH = 4,
  LZSS_COUNT_LOW = 5,
  LZSS_YIELD_REFERENCE = 6,
};

struct lzss_decoder;

// Window bits 4 to 15, lookahead bits 3 to window bits - 1, a non-empty input
// buffer; null otherwise.
lzss_decoder* lzss_decoder_alloc(uint16_t input_buffer_size, uint8_t window_bits,
                                 uint8_t lookahead_bits);
void lzss_decoder_reset(lzss_decoder* decoder);
void lzss_decoder_free(lzss_decoder* decoder);
// 0 accepted (possibly not all), 1 input buffer full (nothing accepted), -1 null argument.
int lzss_decoder_feed(lzss_decoder* decoder, const void* bytes, size_t count, size_t* accepted);
// 0 input exhausted, 1 output buffer full, -1 null argument, -2 corrupt state.
// Bytes of the output past those produced may be written over.
int lzss_decoder_output(lzss_decoder* decoder, void* output, size_t size, size_t* produced);
// 1 while a back-reference is being copied or input is waiting, 0 done, -1 null.
int lzss_decoder_finish(lzss_decoder* decoder);

// Read-only stream of the decoded bytes of inner (not owned); write, tell and
// seek answer -1.
byte_stream* lzss_stream_new(byte_stream* inner, uint8_t window_bits, uint8_t lookahead_bits);
