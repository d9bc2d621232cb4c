/*
 * Wraps the C allocator so that a failed request goes to a replaceable panic hook instead of
 * returning null; the hook defaults to cli_panic. Also holds the stderr panic and warning writers,
 * and a top-down merge sort over raw element bytes that takes its scratch memory from the same
 * allocator.
 */
#include "support/cli_alloc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read on every out-of-memory report, so a hook set with cli_set_panic_hook applies to all later
// allocations.
cli_panic_fn panic_hook = cli_panic;

void* checked(void* p) {
  if (p == nullptr) cli_out_of_memory();
  return p;
}

}  // namespace

void* cli_malloc(size_t size) { return checked(malloc(size)); }

void* cli_calloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  return checked(calloc(count, size));
}

void* cli_realloc(void* pointer, size_t size) {
  return checked(realloc(pointer, size == 0 ? 1 : size));
}

void cli_free(void* pointer) { free(pointer); }

void cli_set_panic_hook(cli_panic_fn hook) { panic_hook = hook; }

void cli_out_of_memory() { panic_hook("Out of memory!\n"); }

void cli_panic(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  const char* dump = getenv("EF_DUMPCORE");
  if (dump != nullptr && *dump != '\0') abort();
  exit(1);
}

// Returns the vfprintf result: the count of characters written, or a negative value on an output
// error.
int cli_warn(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(stderr, format, ap);
  va_end(ap);
  return n;
}

namespace {

void merge_sort(char* data, size_t width, int first, int last, cli_compare_fn compare) {
  if (first >= last) return;
  // Splits first..last into first..middle and middle+1..last. For 0..4, middle is 1, giving 0..1
  // and 2..4; for 0..1 it is 0, so each half shrinks to one element.
  int middle = (first + last - 1) / 2;
  merge_sort(data, width, first, middle, compare);
  merge_sort(data, width, middle + 1, last, compare);

  size_t total = static_cast<size_t>(last - first + 1);
  // Each merge allocates scratch for its whole range through cli_malloc, so a failed allocation
  // goes to the panic hook rather than returning null.
  char* merged = static_cast<char*>(cli_malloc(total * width));
  char* out = merged;
  int left = first, right = middle + 1;
  while (left <= middle && right <= last) {
    char* l = data + static_cast<size_t>(left) * width;
    char* r = data + static_cast<size_t>(right) * width;
    if (compare(l, r) < 0) {
      memcpy(out, l, width);
      ++left;
    } else {
      memcpy(out, r, width);
      ++right;
    }
    out += width;
  }
  for (; left <= middle; ++left, out += width)
    memcpy(out, data + static_cast<size_t>(left) * width, width);
  for (; right <= last; ++right, out += width)
    memcpy(out, data + static_cast<size_t>(right) * width, width);
  memcpy(data + static_cast<size_t>(first) * width, merged, total * width);
  cli_free(merged);
}

}  // namespace

void cli_merge_sort(void* data, size_t size, size_t element_size, int first, int last,
                    cli_compare_fn compare) {
  (void)size;
  merge_sort(static_cast<char*>(data), element_size, first, last, compare);
}
