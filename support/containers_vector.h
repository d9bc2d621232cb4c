// Growable vectors of texts and unsigned integers.
//
// A vector is {data, size, capacity}; all zero is the empty vector. Text
// elements are sso_string values owned by the vector. Positions are element
// pointers into data; a null position means the end. Allocation failures
// answer false or a null pointer and leave the vector as it was.
#pragma once

#include <cstdint>

#include "support/sso_string.h"

template <class T>
struct vector_of {
  T* data;
  int64_t size;
  int64_t capacity;
};

// {first new or kept element, or null on failure; end of the vector}
template <class T>
struct vector_span {
  T* first;
  T* end;
};

typedef vector_of<sso_string> sso_string_vector;
typedef vector_of<uint8_t> u8_vector;
typedef vector_of<uint16_t> u16_vector;
typedef vector_of<uint32_t> u32_vector;
typedef vector_of<uint64_t> u64_vector;

// The operations every member offers. Numbers are passed by value; texts are
// passed as sso_string values whose heap block the vector takes over (push,
// insert_n), as strings to copy (resize fill, insert_range), or as
// NUL-terminated keys (find, bsearch).
#define BUSROW_VECTOR_OPERATIONS(name, T, value_type, key_type)                                   \
  name name##_init();                                                                            \
  void name##_clear(name* v);                                                                    \
  void name##_drop(name* v);                                                                     \
  bool name##_reserve(name* v, int64_t n);                                                       \
  bool name##_resize(name* v, int64_t n, value_type fill);                                       \
  T* name##_push(name* v, T value);                                                              \
  vector_span<T> name##_insert_uninit(name* v, T* position, int64_t n);                          \
  vector_span<T> name##_insert_n(name* v, T* position, const T* source, int64_t count);          \
  vector_span<T> name##_insert_range(name* v, T* position, const T* first, const T* last);       \
  vector_span<T> name##_erase_range(name* v, T* first, T* last);                                 \
  name name##_clone(const name* v);                                                              \
  T* name##_find(T* first, T* last, T* vector_end, key_type key);                                \
  T* name##_bsearch(T* first, T* last, T* vector_end, key_type key, T** position);               \
  int name##_compare(const T* a, const T* b);

BUSROW_VECTOR_OPERATIONS(sso_string_vector, sso_string, const sso_string*, const char*)
BUSROW_VECTOR_OPERATIONS(u8_vector, uint8_t, uint8_t, uint8_t)
BUSROW_VECTOR_OPERATIONS(u16_vector, uint16_t, uint16_t, uint16_t)
BUSROW_VECTOR_OPERATIONS(u32_vector, uint32_t, uint32_t, uint32_t)
BUSROW_VECTOR_OPERATIONS(u64_vector, uint64_t, uint64_t, uint64_t)

#undef BUSROW_VECTOR_OPERATIONS

// Copies each NUL-terminated text into a new string at the position.
vector_span<sso_string> sso_string_vector_insert_texts(sso_string_vector* v, sso_string* position,
                                                       const char* const* texts, int64_t count);
