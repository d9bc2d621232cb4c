#include "support/lzss.h"

#include <cstdlib>
#include <cstring>

struct lzss_decoder {
  uint16_t input_size;    // bytes waiting in the input buffer
  uint16_t input_index;   // next unread byte
  uint16_t output_count;  // bytes of the current back-reference still to copy
  uint16_t output_index;  // the current distance
  uint16_t head_index;    // next window position, taken modulo the window size
  uint8_t state;
  uint8_t current_byte;
  uint8_t bit_mask;  // next bit of the current byte; 0 when a new byte is needed
  uint8_t window_bits;
  uint8_t lookahead_bits;
  uint16_t input_buffer_size;
  // The input buffer and the window follow in the same allocation.
};

namespace {

uint8_t* input_of(lzss_decoder* d) { return reinterpret_cast<uint8_t*>(d + 1); }
uint8_t* window_of(lzss_decoder* d) { return input_of(d) + d->input_buffer_size; }

// Takes n (1 to 8) bits, most significant first, or answers false, consuming
// nothing, when the input runs out first.
bool take_bits(lzss_decoder* d, unsigned n, unsigned* value) {
  const unsigned held = d->bit_mask ? 32 - __builtin_clz(d->bit_mask) : 0;
  if (held >= n) {
    *value = (d->current_byte >> (held - n)) & ((1u << n) - 1);
    d->bit_mask = static_cast<uint8_t>(d->bit_mask >> n);
    return true;
  }
  if (d->input_index >= d->input_size) return false;
  // The held bits and the top of the next byte: n <= 8 needs at most one more.
  const unsigned need = n - held;
  unsigned v = d->current_byte & ((1u << held) - 1);
  const uint8_t next = input_of(d)[d->input_index++];
  if (d->input_index == d->input_size) {
    // The whole buffer is free again for the next feed.
    d->input_size = 0;
    d->input_index = 0;
  }
  *value = (v << need) | (next >> (8 - need));
  d->current_byte = next;
  d->bit_mask = static_cast<uint8_t>(0x80u >> need);
  return true;
}


uint64_t load_be64(const uint8_t* b) {
  uint64_t v;
  memcpy(&v, b, sizeof v);
  return __builtin_bswap64(v);
}

// Copies count bytes from distance back, within the output of the run that
// starts at base; bytes from before the run come from the window, which
// holds the run's history until the run ends.
void copy_reference(unsigned window_bits, const uint8_t* window, uint16_t head0, uint8_t* out, size_t base,
                    size_t pos, size_t distance, size_t count) {
  if (pos - base < distance) {
    const unsigned window_mask = (1u << window_bits) - 1;
    for (size_t i = 0; i < count; ++i) {
      // Relative to the run's start; negative: a byte from before the run.
      const int64_t from = static_cast<int64_t>(pos + i - base) - static_cast<int64_t>(distance);
      out[pos + i] = from >= 0 ? out[base + static_cast<size_t>(from)]
                               : window[static_cast<uint16_t>(head0 + from) & window_mask];
    }
    return;
  }
  uint8_t* to = out + pos;
  const uint8_t* from = to - distance;
  // Where the reference overlaps what it produces, the bytes copied so far
  // repeat: each step copies all of them, doubling the step.
  for (size_t left = count; left > 0;) {
    const size_t step = left < static_cast<size_t>(to - from) ? left : static_cast<size_t>(to - from);
    memcpy(to, from, step);
    to += step;
    left -= step;
  }
}

// Decodes whole items straight from the input buffer while the bits of the
// longest item are there and the output has room, taking bits from a 64-bit
// register; answers the new output position. It starts and ends where the
// item states would stand (state tag bit, or yield back-reference when the
// output filled during a copy), with the same input index, current byte,
// bit mask and window, so that the states take over at any point.
size_t decode_run(lzss_decoder* d, uint8_t* out, size_t pos, size_t size) {
  const unsigned window_bits = d->window_bits;
  const unsigned lookahead_bits = d->lookahead_bits;
  const unsigned item_bits = 1 + window_bits + lookahead_bits;
  // The longest item: a literal's 9 bits are more than the shortest references'.
  const unsigned longest = item_bits > 9 ? item_bits : 9;
  const unsigned held0 = d->bit_mask ? 32 - __builtin_clz(d->bit_mask) : 0;
  const uint8_t* input = input_of(d);
  const uint8_t* in = input + d->input_index;
  const uint8_t* const end = input + d->input_size;
  if (held0 + 8 * static_cast<size_t>(end - in) < longest) return pos;

  uint8_t* window = window_of(d);
  const uint16_t head0 = d->head_index;
  const size_t base = pos;
  // Valid bits from the top; bits below them are the stream's next bits or zero.
  uint64_t bits = held0 ? static_cast<uint64_t>(d->current_byte & ((1u << held0) - 1)) << (64 - held0) : 0;
  unsigned count = held0;
  while (pos < size) {
    if (end - in >= 8) {
      bits |= load_be64(in) >> count;
      in += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56 && in < end) {
        bits |= static_cast<uint64_t>(*in++) << (56 - count);
        count += 8;
      }
      if (count < longest) break;
    }
    // A refill holds several items: take them while the longest fits.
    do {
      if (bits >> 63) {
        // Six literals in a row (their tag bits all set) leave the register
        // at once: stored from fixed shifts, with one test and one shift for
        // all of them. Streams of little redundancy are mostly such runs.
        constexpr uint64_t six_tags = uint64_t{0x8040201008040000};
        if (count >= 54 && size - pos >= 6 && (bits & six_tags) == six_tags) {
          out[pos] = static_cast<uint8_t>(bits >> 55);
          out[pos + 1] = static_cast<uint8_t>(bits >> 46);
          out[pos + 2] = static_cast<uint8_t>(bits >> 37);
          out[pos + 3] = static_cast<uint8_t>(bits >> 28);
          out[pos + 4] = static_cast<uint8_t>(bits >> 19);
          out[pos + 5] = static_cast<uint8_t>(bits >> 10);
          pos += 6;
          bits <<= 54;
          count -= 54;
          continue;
        }
        out[pos++] = static_cast<uint8_t>(bits >> 55);
        bits <<= 9;
        count -= 9;
        continue;
      }
      const size_t distance = ((bits >> (63 - window_bits)) & ((uint64_t{1} << window_bits) - 1)) + 1;
      const size_t length =
          ((bits >> (63 - window_bits - lookahead_bits)) & ((uint64_t{1} << lookahead_bits) - 1)) + 1;
      bits <<= item_bits;
      count -= item_bits;
      const size_t n = length < size - pos ? length : size - pos;
      if (distance >= 8 && pos - base >= distance && size - pos >= ((n + 7) & ~size_t{7})) {
        // Short references are most: eight bytes at a time, inline. Each
        // word's source was written before (the distance is a word or
        // more); the last may write past the reference, within the output,
        // where the next items write over it.
        uint8_t* to = out + pos;
        for (size_t i = 0; i < n; i += 8) memcpy(to + i, to + i - distance, 8);
      } else {
        copy_reference(window_bits, window, head0, out, base, pos, distance, n);
      }
      pos += n;
      if (n < length) {
        d->output_index = static_cast<uint16_t>(distance);
        d->output_count = static_cast<uint16_t>(length - n);
        d->state = LZSS_YIELD_REFERENCE;
      }
    } while (count >= longest && pos < size);
  }

  // The window takes the run's last bytes.
  const size_t produced = pos - base;
  const size_t window_size = size_t{1} << window_bits;
  const size_t keep = produced < window_size ? produced : window_size;
  d->head_index = static_cast<uint16_t>(head0 + produced);
  const size_t at = static_cast<uint16_t>(d->head_index - keep) & (window_size - 1);
  const size_t first = keep < window_size - at ? keep : window_size - at;
  memcpy(window + at, out + pos - keep, first);
  memcpy(window, out + pos - keep + first, keep - first);

  // The input as the states would have taken it: a byte is loaded only
  // when one of its bits is taken.
  const size_t taken = held0 + 8 * static_cast<size_t>(in - (input + d->input_index)) - count;
  if (taken <= held0) {
    const unsigned held = held0 - static_cast<unsigned>(taken);
    d->bit_mask = static_cast<uint8_t>(held ? 1u << (held - 1) : 0);
    return pos;
  }
  const size_t loaded = (taken - held0 + 7) / 8;
  const unsigned held = static_cast<unsigned>(8 * loaded - (taken - held0));
  d->input_index = static_cast<uint16_t>(d->input_index + loaded);
  d->current_byte = input[d->input_index - 1];
  d->bit_mask = static_cast<uint8_t>(held ? 1u << (held - 1) : 0);
  if (d->input_index == d->input_size) {
    d->input_size = 0;
    d->input_index = 0;
  }
  return pos;
}

}  // namespace

lzss_decoder* lzss_decoder_alloc(uint16_t input_buffer_size, uint8_t window_bits,
                                 uint8_t lookahead_bits) {
  if (window_bits < 4 || window_bits > 15 || input_buffer_size == 0 || lookahead_bits < 3 ||
      lookahead_bits >= window_bits) {
    return nullptr;
  }
  size_t bytes = sizeof(lzss_decoder) + input_buffer_size + (size_t{1} << window_bits);
  lzss_decoder* d = static_cast<lzss_decoder*>(malloc(bytes));
  if (d == nullptr) return nullptr;
  d->input_buffer_size = input_buffer_size;
  d->window_bits = window_bits;
  d->lookahead_bits = lookahead_bits;
  lzss_decoder_reset(d);
  return d;
}

void lzss_decoder_reset(lzss_decoder* d) {
  if (d == nullptr) return;
  memset(input_of(d), 0, d->input_buffer_size + (size_t{1} << d->window_bits));
  d->input_size = 0;
  d->input_index = 0;
  d->output_count = 0;
  d->output_index = 0;
  d->head_index = 0;
  d->current_byte = 0;
  d->bit_mask = 0;
  d->state = LZSS_TAG_BIT;
}

void lzss_decoder_free(lzss_decoder* d) { free(d); }

int lzss_decoder_feed(lzss_decoder* d, const void* bytes, size_t count, size_t* accepted) {
  if (d == nullptr || accepted == nullptr || (bytes == nullptr && count != 0)) return -1;
  size_t free_bytes = d->input_buffer_size - d->input_size;
  if (free_bytes == 0) {
    *accepted = 0;
    return 1;
  }
  size_t n = count < free_bytes ? count : free_bytes;
  if (n) memcpy(input_of(d) + d->input_size, bytes, n);
  d->input_size = static_cast<uint16_t>(d->input_size + n);
  *accepted = n;
  return 0;
}

int lzss_decoder_output(lzss_decoder* d, void* output, size_t size, size_t* produced) {
  if (d == nullptr || produced == nullptr || (output == nullptr && size != 0)) return -1;
  uint8_t* out = static_cast<uint8_t*>(output);
  uint8_t* window = window_of(d);
  const unsigned window_mask = (1u << d->window_bits) - 1;
  size_t pos = 0;
  unsigned bits;
  for (;;) {
    if (d->state == LZSS_TAG_BIT && pos < size) pos = decode_run(d, out, pos, size);
    const uint8_t before = d->state;
    switch (d->state) {
      case LZSS_TAG_BIT:
        if (!take_bits(d, 1, &bits)) break;
        if (bits) {
          d->state = LZSS_YIELD_LITERAL;
        } else if (d->window_bits > 8) {
          d->state = LZSS_INDEX_HIGH;
        } else {
          d->output_index = 0;
          d->state = LZSS_INDEX_LOW;
        }
        break;
      case LZSS_YIELD_LITERAL:
        if (pos >= size || !take_bits(d, 8, &bits)) break;
        window[d->head_index & window_mask] = static_cast<uint8_t>(bits);
        d->head_index++;
        out[pos++] = static_cast<uint8_t>(bits);
        d->state = LZSS_TAG_BIT;
        break;
      case LZSS_INDEX_HIGH:
        if (!take_bits(d, d->window_bits - 8u, &bits)) break;
        d->output_index = static_cast<uint16_t>(bits << 8);
        d->state = LZSS_INDEX_LOW;
        break;
      case LZSS_INDEX_LOW: {
        unsigned n = d->window_bits < 8 ? d->window_bits : 8;
        if (!take_bits(d, n, &bits)) break;
        d->output_index = static_cast<uint16_t>((d->output_index | bits) + 1);
        d->output_count = 0;
        d->state = d->lookahead_bits > 8 ? LZSS_COUNT_HIGH : LZSS_COUNT_LOW;
        break;
      }
      case LZSS_COUNT_HIGH:
        if (!take_bits(d, d->lookahead_bits - 8u, &bits)) break;
        d->output_count = static_cast<uint16_t>(bits << 8);
        d->state = LZSS_COUNT_LOW;
        break;
      case LZSS_COUNT_LOW: {
        unsigned n = d->lookahead_bits < 8 ? d->lookahead_bits : 8;
        if (!take_bits(d, n, &bits)) break;
        d->output_count = static_cast<uint16_t>((d->output_count | bits) + 1);
        d->state = LZSS_YIELD_REFERENCE;
        break;
      }
      case LZSS_YIELD_REFERENCE: {
        size_t room = size - pos;
        size_t n = room < d->output_count ? room : d->output_count;
        uint16_t head = d->head_index;
        const uint16_t distance = d->output_index;
        for (size_t i = 0; i < n; ++i) {
          uint8_t b = window[static_cast<uint16_t>(head - distance) & window_mask];
          window[head & window_mask] = b;
          ++head;
          out[pos++] = b;
        }
        d->head_index = head;
        d->output_count = static_cast<uint16_t>(d->output_count - n);
        if (d->output_count == 0) d->state = LZSS_TAG_BIT;
        break;
      }
      default:
        *produced = pos;
        return -2;
    }
    if (d->state == before) break;
  }
  *produced = pos;
  return pos == size ? 1 : 0;
}

int lzss_decoder_finish(lzss_decoder* d) {
  if (d == nullptr) return -1;
  return d->state == LZSS_YIELD_REFERENCE || d->input_index < d->input_size ? 1 : 0;
}

namespace {

constexpr uint16_t LZSS_STREAM_INPUT = 16 * 1024;

struct lzss_stream {
  byte_stream base;
  byte_stream* inner;  // not owned
  lzss_decoder* decoder;
};

int64_t lzss_read(byte_stream* s, void* buffer, int64_t count) {
  lzss_stream* ls = reinterpret_cast<lzss_stream*>(s);
  if (count <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t wanted = static_cast<size_t>(count);
  size_t total = 0;
  for (;;) {
    size_t produced = 0;
    int status = lzss_decoder_output(ls->decoder, out + total, wanted - total, &produced);
    total += produced;
    if (status == 1) break;
    if (status != 0) return -1;
    uint8_t chunk[LZSS_STREAM_INPUT];
    int64_t got = stream_read(ls->inner, chunk, sizeof chunk);
    if (got < 0) return -1;
    if (got == 0) {
      if (lzss_decoder_finish(ls->decoder) != 1) break;
      continue;
    }
    size_t accepted = 0;
    lzss_decoder_feed(ls->decoder, chunk, static_cast<size_t>(got), &accepted);
    if (accepted < static_cast<size_t>(got)) {
      int64_t back = static_cast<int64_t>(got - accepted);
      if (stream_seek(ls->inner, -back, STREAM_SEEK_CUR) < 0) return -1;
    }
  }
  return static_cast<int64_t>(total);
}

int64_t lzss_refuse_write(byte_stream*, const void*, int64_t) { return -1; }
int64_t lzss_refuse_tell(byte_stream*) { return -1; }
int64_t lzss_refuse_seek(byte_stream*, int64_t, int) { return -1; }

int32_t lzss_close(byte_stream* s) {
  lzss_stream* ls = reinterpret_cast<lzss_stream*>(s);
  lzss_decoder_free(ls->decoder);
  free(ls);
  return 0;
}

const byte_stream_ops lzss_ops = {lzss_read, lzss_refuse_write, lzss_refuse_tell, lzss_refuse_seek,
                                  lzss_close, nullptr};

}  // namespace

byte_stream* lzss_stream_new(byte_stream* inner, uint8_t window_bits, uint8_t lookahead_bits) {
  if (inner == nullptr) return nullptr;
  lzss_decoder* decoder = lzss_decoder_alloc(LZSS_STREAM_INPUT, window_bits, lookahead_bits);
  if (decoder == nullptr) return nullptr;
  lzss_stream* ls = static_cast<lzss_stream*>(calloc(1, sizeof(lzss_stream)));
  if (ls == nullptr) {
    lzss_decoder_free(decoder);
    return nullptr;
  }
  ls->base.ops = &lzss_ops;
  ls->inner = inner;
  ls->decoder = decoder;
  return &ls->base;
}
