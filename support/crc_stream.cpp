/*
 * Wraps another byte stream so that each byte read through it or written to it also feeds a
 * running CRC-32 register. crc_stream_new starts the register at 0xFFFFFFFF, and crc_stream_value
 * answers it without the final inversion, so the standard CRC is its complement. Closing frees
 * only the wrapper and never the inner stream.
 */
#include <cstdlib>

#include "support/byte_stream.h"
#include "support/crc32.h"

namespace {

// base must stay the first field, because as_crc turns the byte_stream pointer handed out by
// crc_stream_new back into this record.
struct crc_stream {
  byte_stream base;
  uint32_t crc_register;
  byte_stream* inner;  // not owned
};

crc_stream* as_crc(byte_stream* s) { return reinterpret_cast<crc_stream*>(s); }

int64_t crc_read(byte_stream* s, void* buffer, int64_t count) {
  crc_stream* cs = as_crc(s);
  int64_t got = stream_read(cs->inner, buffer, count);
  // Only bytes the inner stream reports as transferred, and never more than asked.
  if (got > 0 && got <= count) cs->crc_register = crc32_update(cs->crc_register, buffer, got);
  return got;
}

int64_t crc_write(byte_stream* s, const void* bytes, int64_t count) {
  crc_stream* cs = as_crc(s);
  int64_t put = stream_write(cs->inner, bytes, count);
  if (put > 0 && put <= count) cs->crc_register = crc32_update(cs->crc_register, bytes, put);
  return put;
}

int32_t crc_close(byte_stream* s) {
  free(as_crc(s));
  return 0;
}

const byte_stream_ops crc_ops = {crc_read, crc_write, nullptr, nullptr, crc_close, nullptr};

}  // namespace

byte_stream* crc_stream_new(byte_stream* inner) {
  if (inner == nullptr) return nullptr;
  crc_stream* cs = static_cast<crc_stream*>(calloc(1, sizeof(crc_stream)));
  if (cs == nullptr) return nullptr;
  cs->base.ops = &crc_ops;
  cs->crc_register = 0xFFFFFFFFu;
  cs->inner = inner;
  return &cs->base;
}

uint32_t crc_stream_value(byte_stream* stream) { return as_crc(stream)->crc_register; }
