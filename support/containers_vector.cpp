// Vector operations, written once as templates over the element type.
#include "support/containers_vector.h"

#include <cstdlib>
#include <cstring>

#include "support/containers_element.h"

namespace {

using container_detail::element;

// memmove is used because shifting the tail moves a range onto one that overlaps it. Elements are
// moved bitwise, not copied, and a count of zero or less moves nothing.
template <class T>
void move_elements(T* to, const T* from, int64_t count) {
  if (count > 0) memmove(static_cast<void*>(to), from, static_cast<size_t>(count) * sizeof(T));
}

// Does nothing unless n exceeds the capacity, or n is a nonzero value equal to size, which shrinks
// the capacity to fit. For example, with size 5 and capacity 10, reserve(5) reallocates to 5 while
// reserve(3) changes nothing. Requests larger than a quarter of the int64 range in bytes fail, and
// when realloc fails the old data stays in place.
template <class T>
bool reserve(vector_of<T>* v, int64_t n) {
  if (!(n > v->capacity || (n != 0 && n == v->size))) return true;
  if (n > INT64_MAX / 4 / static_cast<int64_t>(sizeof(T))) return false;
  T* data = static_cast<T*>(realloc(v->data, static_cast<size_t>(n) * sizeof(T)));
  if (!data) return false;
  v->data = data;
  v->capacity = n;
  return true;
}

template <class T>
void clear(vector_of<T>* v) {
  // Drops the elements from last to first and keeps the capacity.
  for (int64_t i = v->size; i-- > 0;) element<T>::drop(&v->data[i]);
  v->size = 0;
}

template <class T>
void drop(vector_of<T>* v) {
  clear(v);
  if (v->capacity) free(v->data);
  *v = vector_of<T>{};
}

template <class T>
T* push(vector_of<T>* v, const T& value) {
  // Capacity grows to size * 3 / 2 + 4, so a vector goes 0, 4, 10, 19. The value's bytes are
  // copied in, so a text's ownership passes to the vector. On failure the result is null and the
  // caller still owns the value.
  if (v->size == v->capacity && !reserve(v, v->size * 3 / 2 + 4)) return nullptr;
  memcpy(static_cast<void*>(&v->data[v->size]), &value, sizeof(T));
  return &v->data[v->size++];
}

// A null position appends. The capacity grows to n + size * 3 / 2 when needed: size 10 and
// capacity 10 with n = 3 reserves 18. The opened slots keep stale bytes for the caller to fill,
// and the span runs from the first opened slot to the new end. A negative n, a position outside
// the vector, or a failed growth answers a null first pointer and leaves the vector unchanged.
template <class T>
vector_span<T> insert_uninit(vector_of<T>* v, T* position, int64_t n) {
  const int64_t index = position ? position - v->data : v->size;
  if (n == 0) return {v->data + index, v->data + v->size};
  if (n < 0 || index < 0 || index > v->size || n > INT64_MAX / 4 - v->size) return {nullptr, v->data + v->size};
  if (v->capacity < v->size + n && !reserve(v, n + v->size * 3 / 2)) return {nullptr, v->data + v->size};
  move_elements(v->data + index + n, v->data + index, v->size - index);
  v->size += n;
  return {v->data + index, v->data + v->size};
}

// Undoes an insert_uninit of n slots at index whose first `made` slots hold
// copies.
template <class T>
void cancel_insert(vector_of<T>* v, int64_t index, int64_t n, int64_t made) {
  for (int64_t i = 0; i < made; ++i) element<T>::drop(&v->data[index + i]);
  move_elements(v->data + index, v->data + index + n, v->size - index - n);
  v->size -= n;
}

// Where the source range lies inside the vector's own elements, or -1; such
// a source moves when the insertion reallocates or shifts the tail.
template <class T>
int64_t own_index(const vector_of<T>* v, const T* first, const T* last) {
  if (v->data && first >= v->data && last <= v->data + v->size) return first - v->data;
  return -1;
}

// Source element i (counted from the source's start) after n slots were
// opened at index.
template <class T>
const T* source_after_insert(const vector_of<T>* v, int64_t own, const T* source, int64_t i, int64_t index,
                             int64_t n) {
  // A source inside the vector is located again through the possibly reallocated data. Elements at
  // or past index have shifted by n. For example, with own = 2, index = 3 and n = 4, source
  // element 0 stays at 2 and element 1 has moved from 3 to 7.
  if (own < 0) return source + i;
  const int64_t at = own + i;
  return v->data + (at < index ? at : at + n);
}

template <class T>
vector_span<T> insert_n(vector_of<T>* v, T* position, const T* source, int64_t count) {
  // The source's position is found before insert_uninit can reallocate or shift it. The elements
  // are then copied bytewise, without element<T>::copy.
  const int64_t own = count > 0 ? own_index(v, source, source + count) : -1;
  vector_span<T> span = insert_uninit(v, position, count);
  if (!span.first || count <= 0) return span;
  const int64_t index = span.first - v->data;
  for (int64_t i = 0; i < count; ++i) {
    memcpy(static_cast<void*>(span.first + i), source_after_insert(v, own, source, i, index, count), sizeof(T));
  }
  return span;
}

template <class T>
vector_span<T> insert_range(vector_of<T>* v, T* position, const T* first, const T* last) {
  const int64_t count = last - first;
  const int64_t own = count > 0 ? own_index(v, first, last) : -1;
  vector_span<T> span = insert_uninit(v, position, count);
  if (!span.first || count <= 0) return span;
  const int64_t index = span.first - v->data;
  for (int64_t i = 0; i < count; ++i) {
    // Each element gets its own element<T>::copy. If copying element i fails, the i copies already
    // made are dropped and the gap is closed, so the vector is back to what it was before.
    if (!element<T>::copy(span.first + i, source_after_insert(v, own, first, i, index, count))) {
      cancel_insert(v, index, count, i);
      return {nullptr, v->data + v->size};
    }
  }
  return span;
}

template <class T>
vector_span<T> erase_range(vector_of<T>* v, T* first, T* last) {
  T* end = v->data + v->size;
  // A null last means the end of the vector. A range that is invalid returns a null first pointer
  // and erases nothing.
  if (!last) last = end;
  if (!first || first < v->data || first > last || last > end) return {nullptr, end};
  for (T* p = first; p < last; ++p) element<T>::drop(p);
  move_elements(first, last, end - last);
  v->size -= last - first;
  // first now holds the element that followed the erased range. When the range ran to the end,
  // nothing follows it, so first is null.
  return {last == end ? nullptr : first, v->data + v->size};
}

template <class T>
bool resize(vector_of<T>* v, int64_t n, const T* fill) {
  // Shrinking drops the tail but keeps the capacity. If a copy of the fill fails, the copies made
  // so far are dropped, size is left unchanged and false is returned.
  if (n < 0 || !reserve(v, n)) return false;
  for (int64_t i = n; i < v->size; ++i) element<T>::drop(&v->data[i]);
  for (int64_t i = v->size; i < n; ++i) {
    // Each text gets its own copy of the fill: sharing one heap block
    // between elements would free it once per element.
    if (!element<T>::copy(&v->data[i], fill)) {
      for (int64_t j = v->size; j < i; ++j) element<T>::drop(&v->data[j]);
      return false;
    }
  }
  v->size = n;
  return true;
}

template <class T>
vector_of<T> clone(const vector_of<T>* v) {
  vector_of<T> out{};
  // size grows with each successful copy, so when a copy fails the drop releases only the copies
  // already made and returns the all-zero vector.
  if (v->size == 0 || !reserve(&out, v->size)) return out;
  for (int64_t i = 0; i < v->size; ++i) {
    if (!element<T>::copy(&out.data[i], &v->data[i])) {
      drop(&out);
      return out;
    }
    out.size = i + 1;
  }
  return out;
}

// Linear scan, where a null last means vector_end. It answers the first element whose key compares
// equal, or null.
template <class T, class K>
T* find(T* first, T* last, T* vector_end, K key) {
  if (!last) last = vector_end;
  for (T* p = first; p < last; ++p) {
    if (element<T>::compare_key(key, p) == 0) return p;
  }
  return nullptr;
}

// Needs the range to be sorted ascending by compare_key. On a miss, *position is the insertion
// point, or null when that point is vector_end, which matches insert_uninit's null meaning append.
// For example, [1, 3, 5] searched for 4 sets position to the 5, and searched for 6 sets it to
// null.
template <class T, class K>
T* bsearch(T* first, T* last, T* vector_end, K key, T** position) {
  if (!last) last = vector_end;
  T* lo = first;
  T* hi = last;
  while (lo < hi) {
    T* mid = lo + (hi - lo) / 2;
    const int c = element<T>::compare_key(key, mid);
    if (c == 0) {
      if (position) *position = mid;
      return mid;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (position) *position = lo == vector_end ? nullptr : lo;
  return nullptr;
}

}  // namespace

#define BUSROW_VECTOR_DEFINITIONS(name, T, key_type)                                                      \
  name name##_init() { return name{}; }                                                                 \
  void name##_clear(name* v) { clear(v); }                                                              \
  void name##_drop(name* v) { drop(v); }                                                                \
  bool name##_reserve(name* v, int64_t n) { return reserve(v, n); }                                     \
  T* name##_push(name* v, T value) { return push(v, value); }                                           \
  vector_span<T> name##_insert_uninit(name* v, T* position, int64_t n) {                                \
    return insert_uninit(v, position, n);                                                               \
  }                                                                                                     \
  vector_span<T> name##_insert_n(name* v, T* position, const T* source, int64_t count) {                \
    return insert_n(v, position, source, count);                                                        \
  }                                                                                                     \
  vector_span<T> name##_insert_range(name* v, T* position, const T* first, const T* last) {             \
    return insert_range(v, position, first, last);                                                      \
  }                                                                                                     \
  vector_span<T> name##_erase_range(name* v, T* first, T* last) { return erase_range(v, first, last); } \
  name name##_clone(const name* v) { return clone(v); }                                                 \
  T* name##_find(T* first, T* last, T* vector_end, key_type key) {                                      \
    return find(first, last, vector_end, key);                                                          \
  }                                                                                                     \
  T* name##_bsearch(T* first, T* last, T* vector_end, key_type key, T** position) {                     \
    return bsearch(first, last, vector_end, key, position);                                             \
  }                                                                                                     \
  int name##_compare(const T* a, const T* b) { return element<T>::compare(a, b); }

// Text vectors search by NUL-terminated text and not by sso_string.
BUSROW_VECTOR_DEFINITIONS(sso_string_vector, sso_string, const char*)
BUSROW_VECTOR_DEFINITIONS(u8_vector, uint8_t, uint8_t)
BUSROW_VECTOR_DEFINITIONS(u16_vector, uint16_t, uint16_t)
BUSROW_VECTOR_DEFINITIONS(u32_vector, uint32_t, uint32_t)
BUSROW_VECTOR_DEFINITIONS(u64_vector, uint64_t, uint64_t)

bool sso_string_vector_resize(sso_string_vector* v, int64_t n, const sso_string* fill) { return resize(v, n, fill); }
// The fill is passed by value, so resize gets the address of the parameter, which lives for the
// call.
bool u8_vector_resize(u8_vector* v, int64_t n, uint8_t fill) { return resize(v, n, &fill); }
bool u16_vector_resize(u16_vector* v, int64_t n, uint16_t fill) { return resize(v, n, &fill); }
bool u32_vector_resize(u32_vector* v, int64_t n, uint32_t fill) { return resize(v, n, &fill); }
bool u64_vector_resize(u64_vector* v, int64_t n, uint64_t fill) { return resize(v, n, &fill); }

// Opens count slots and copies each text into its slot. If a copy fails, the copies made so far
// are dropped, the slots are closed again and the result has a null first pointer.
vector_span<sso_string> sso_string_vector_insert_texts(sso_string_vector* v, sso_string* position,
                                                       const char* const* texts, int64_t count) {
  vector_span<sso_string> span = insert_uninit(v, position, count);
  if (!span.first) return span;
  const int64_t index = span.first - v->data;
  for (int64_t i = 0; i < count; ++i) {
    if (!element<sso_string>::copy_text(span.first + i, texts[i])) {
      cancel_insert(v, index, count, i);
      return {nullptr, v->data + v->size};
    }
  }
  return span;
}
