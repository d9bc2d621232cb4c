// The CSV time column's own formatter against snprintf: any eight bytes as a
// double must give the same text as "%10.6f".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/time_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + 8 <= size || (at == 0 && size > 0); at += 8) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, data + at, size - at < 8 ? size - at : 8);
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);
    char fast[kTimeColumnMax];
    const size_t length = format_time_column(value, fast);
    char expected[kTimeColumnMax];
    const int n = std::snprintf(expected, sizeof expected, "%10.6f", value);
    if (n < 0 || length != static_cast<size_t>(n) || std::memcmp(fast, expected, length) != 0) abort();
    if (size - at < 8) break;
  }
  return 0;
}
