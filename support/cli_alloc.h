// Allocation for the command-line parser: every request either succeeds or
// ends the process through the panic hook, so callers never test for null.
#pragma once

#include <cstddef>

typedef void (*cli_panic_fn)(const char* format, ...);

void* cli_malloc(size_t size);
// A count or size of 0 asks for one byte, so the result is never null.
void* cli_calloc(size_t count, size_t size);
// A size of 0 keeps a one-byte block instead of freeing.
void* cli_realloc(void* pointer, size_t size);
void cli_free(void* pointer);

// The hook must not return: no caller tests allocation results.
void cli_set_panic_hook(cli_panic_fn hook);
// Ends the process through the panic hook with the out-of-memory text, for a
// request that cannot be met even before it reaches the allocator.
void cli_out_of_memory();
// Writes the text to stderr, then aborts when EF_DUMPCORE is set and not
// empty (to leave a core dump), else exits with code 1.
[[noreturn]] void cli_panic(const char* format, ...);

int cli_warn(const char* format, ...);

typedef int (*cli_compare_fn)(const void* a, const void* b);
// Sorts elements first..last inclusive. Of two equal elements the one from
// the right half comes first, so the order of equals is not kept. size is
// unused.
void cli_merge_sort(void* data, size_t size, size_t element_size, int first, int last,
                    cli_compare_fn compare);
