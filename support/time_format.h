// The CSV time column: a double in seconds as printf's "%10.6f" writes it,
// byte for byte, without parsing a format string per line.
#pragma once

#include <cstddef>

// Room that any double needs under "%10.6f" (the largest finite double has
// 309 integer digits), with the terminating zero byte.
constexpr size_t kTimeColumnMax = 328;

// Writes the text of `value` formatted as "%10.6f" to `out` (at least
// kTimeColumnMax bytes) and answers its length; no terminating zero is
// written. Values whose scaled magnitude does not fit 64 bits, infinities
// and NaN go through snprintf.
size_t format_time_column(double value, char* out);
