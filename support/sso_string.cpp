// Representation, growth and editing of sso_string.
#include "support/sso_string.h"

#include <cstdlib>
#include <cstring>

#include "support/sso_string_internal.h"
#include "support/utf8.h"

namespace {

// Growth formulas multiply by 3/2; keeping every capacity far below
// INT64_MAX keeps them free of overflow.
const int64_t kMaxCapacity = INT64_MAX / 4;

// Where `bytes` lies inside the string's buffer, or -1: text that is about
// to be copied into its own string must be found again after a reallocation.
int64_t offset_inside(const sso_string* s, const char* bytes) {
  const char* data = sso_string_data(s);
  // The upper bound includes the slot of the terminating NUL.
  if (bytes >= data && bytes <= data + sso_string_capacity(s)) return bytes - data;
  return -1;
}

}  // namespace

// The caller must ensure size <= capacity. In the short form, a size of 0..22 keeps the top bit of
// byte 23 clear, which marks the string as short.
void sso_string_set_size(sso_string* s, int64_t size) {
  if (sso_string_is_long(s)) {
    s->heap.size = size;
    s->heap.data[size] = '\0';
  } else {
    s->bytes[23] = static_cast<char>(size);
    s->bytes[size] = '\0';
  }
}

char* sso_string_grow_to(sso_string* s, int64_t capacity) {
  // The buffer never shrinks here. Failure leaves the string untouched because realloc keeps the
  // old block.
  if (capacity <= sso_string_capacity(s)) return sso_string_data(s);
  if (capacity > kMaxCapacity) return nullptr;
  if (sso_string_is_long(s)) {
    char* data = static_cast<char*>(realloc(s->heap.data, static_cast<size_t>(capacity) + 1));
    if (!data) return nullptr;
    s->heap.data = data;
  } else {
    char* data = static_cast<char*>(malloc(static_cast<size_t>(capacity) + 1));
    if (!data) return nullptr;
    const int64_t size = s->bytes[23];
    // The copy must happen before heap.data and heap.size overwrite the inline bytes. It includes
    // the NUL, so size + 1 bytes are copied.
    memcpy(data, s->bytes, static_cast<size_t>(size) + 1);
    s->heap.data = data;
    s->heap.size = size;
  }
  // Capacity is never negative, so its complement has the top bit set. For example, ~33 is -34,
  // which marks the long form.
  s->heap.inverted_capacity = ~capacity;
  return s->heap.data;
}

void sso_string_drop(sso_string* s) {
  if (sso_string_is_long(s)) free(s->heap.data);
  *s = sso_string{};
}

char* sso_string_with_size(sso_string* out, int64_t size, int64_t capacity) {
  *out = sso_string{};
  if (size < 0) return nullptr;
  if (capacity < size) capacity = size;
  if (!sso_string_grow_to(out, capacity)) return nullptr;
  sso_string_set_size(out, size);
  return sso_string_data(out);
}

char* sso_string_reserve(sso_string* s, int64_t capacity) { return sso_string_grow_to(s, capacity); }

void sso_string_shrink(sso_string* s) {
  if (!sso_string_is_long(s)) return;
  const int64_t size = s->heap.size;
  // A block that already fits the size exactly is left alone.
  if (size == ~s->heap.inverted_capacity) return;
  // The text fits inline again. The heap pointer is saved first, because resetting *s overwrites
  // it. set_size then writes the length and the NUL.
  if (size <= SSO_STRING_INLINE_CAPACITY) {
    char* data = s->heap.data;
    *s = sso_string{};
    memcpy(s->bytes, data, static_cast<size_t>(size));
    sso_string_set_size(s, size);
    free(data);
    return;
  }
  char* data = static_cast<char*>(realloc(s->heap.data, static_cast<size_t>(size) + 1));
  if (!data) return;  // the larger block still holds the text
  s->heap.data = data;
  s->heap.inverted_capacity = ~size;
}

int64_t sso_string_find(const sso_string* s, const char* needle, int64_t needle_length) {
  if (needle_length <= 0) return 0;
  const int64_t size = sso_string_size(s);
  if (needle_length > size) return INT64_MAX;
  const char* data = sso_string_data(s);
  const void* hit = memmem(data, static_cast<size_t>(size), needle, static_cast<size_t>(needle_length));
  return hit ? static_cast<const char*>(hit) - data : INT64_MAX;
}

int64_t sso_string_find_at(const sso_string* s, int64_t start, const char* needle) {
  if (start < 0 || start > sso_string_size(s)) return INT64_MAX;
  const char* data = sso_string_data(s);
  // strstr stops at the first NUL, so bytes after an embedded NUL are never searched.
  const char* hit = strstr(data + start, needle);
  return hit ? hit - data : INT64_MAX;
}

char* sso_string_assign_n(sso_string* s, const char* bytes, int64_t length) {
  if (length < 0) return nullptr;
  // The offset is taken before growing because realloc may move the block. The source is then
  // found again at data + inside, and memmove copes with the overlap.
  const int64_t inside = offset_inside(s, bytes);
  char* data = sso_string_grow_to(s, length);
  if (!data) return nullptr;
  if (length > 0) memmove(data, inside >= 0 ? data + inside : bytes, static_cast<size_t>(length));
  sso_string_set_size(s, length);
  return data;
}

char* sso_string_append_n(sso_string* s, const char* bytes, int64_t length) {
  // The length bound also keeps size + length from overflowing, because size is itself at most
  // kMaxCapacity.
  if (length < 0 || length > kMaxCapacity) return nullptr;
  const int64_t size = sso_string_size(s);
  const int64_t inside = offset_inside(s, bytes);
  char* data = sso_string_data(s);
  if (size + length > sso_string_capacity(s)) {
    // Example: a short string of 20 bytes plus 10 more needs 30 > 22, so the capacity becomes 10 +
    // 20*3/2 = 40.
    data = sso_string_grow_to(s, length + size * 3 / 2);
    if (!data) return nullptr;
  }
  if (length > 0) memmove(data + size, inside >= 0 ? data + inside : bytes, static_cast<size_t>(length));
  sso_string_set_size(s, size + length);
  // The answer is the start of the whole text, not of the appended part.
  return data;
}

char* sso_string_resize_general(sso_string* s, int64_t length, char fill) {
  if (length < 0) return nullptr;
  const int64_t size = sso_string_size(s);
  char* data = sso_string_grow_to(s, length);
  if (!data) return nullptr;
  if (length > size) memset(data + size, fill, static_cast<size_t>(length - size));
  sso_string_set_size(s, length);
  return data;
}

char* sso_string_move_tail(sso_string* s, int64_t from, int64_t to) {
  const int64_t size = sso_string_size(s);
  if (from < 0 || from > size || to < 0 || to > kMaxCapacity) return nullptr;
  const int64_t new_size = size + (to - from);
  char* data = sso_string_data(s);
  if (new_size > sso_string_capacity(s)) {
    // Growth follows the same rule as appending, with to - from as the number of bytes added.
    data = sso_string_grow_to(s, to - from + size * 3 / 2);
    if (!data) return nullptr;
  }
  // Example: size 10 with move_tail(5, 2) moves bytes 5..9 to 2..6, and the size becomes 7.
  // set_size writes the new NUL.
  memmove(data + to, data + from, static_cast<size_t>(size - from));
  sso_string_set_size(s, new_size);
  return data;
}

void sso_string_erase(sso_string* s, int64_t position, int64_t count) {
  const int64_t size = sso_string_size(s);
  if (position < 0 || position >= size || count <= 0) return;
  // Example: size 8, position 6, count 5 clamps to 2, which removes the last two bytes.
  if (count > size - position) count = size - position;
  sso_string_move_tail(s, position + count, position);
}

void sso_string_erase_codepoints(sso_string* s, int64_t position, int64_t count) {
  const int64_t size = sso_string_size(s);
  if (position < 0 || position >= size) return;
  const char* data = sso_string_data(s);
  int64_t end = position;
  // Each step takes one lead byte and then its continuation bytes. For "aé!" with position 1 and
  // count 1, end moves to 3, so both bytes of é are erased.
  for (; count > 0 && end < size; --count) {
    ++end;
    while (end < size && utf8_is_continuation(data[end])) ++end;
  }
  sso_string_erase(s, position, end - position);
}

bool sso_string_getdelim(sso_string* s, int delimiter, FILE* file) {
  int c = fgetc(file);
  // An immediate end of file returns before the string is touched.
  if (c == EOF) return false;
  int64_t n = 0;
  int64_t capacity = sso_string_capacity(s);
  char* data = sso_string_data(s);
  for (; c != EOF && c != delimiter; c = fgetc(file)) {
    if (n == capacity) {
      // The size is recorded before growing, because growth from the short form copies as many
      // bytes as byte 23 says. Without this, the bytes read so far would be lost.
      sso_string_set_size(s, n);
      // From the short form, capacity grows 22 to 49, then 49 to 89.
      capacity = capacity * 3 / 2 + 16;
      data = sso_string_grow_to(s, capacity);
      if (!data) return false;
    }
    data[n++] = static_cast<char>(c);
  }
  sso_string_set_size(s, n);
  return true;
}

sso_string sso_string_replace_all(const char* text, int64_t length, const char* pattern,
                                  int64_t pattern_length, const char* replacement,
                                  int64_t replacement_length, int32_t count) {
  sso_string out{};
  if (count == 0) count = INT32_MAX;
  int64_t pos = 0;
  // An empty pattern replaces nothing, and the text is copied whole.
  if (pattern_length > 0) {
    for (int32_t done = 0; done < count && pos < length; ++done) {
      const void* hit = memmem(text + pos, static_cast<size_t>(length - pos), pattern,
                               static_cast<size_t>(pattern_length));
      if (!hit) break;
      const int64_t at = static_cast<const char*>(hit) - text;
      if (!sso_string_append_n(&out, text + pos, at - pos) ||
          !sso_string_append_n(&out, replacement, replacement_length)) {
        sso_string_drop(&out);
        return out;
      }
      // Example: in "aXbXc" with pattern "X", replacement "--" and count 1, the loop appends "a"
      // and "--" and stops at pos 2. The tail then adds "bXc", giving "a--bXc".
      pos = at + pattern_length;
    }
  }
  // On any failed append, the partial copy is freed and the empty string is answered.
  if (!sso_string_append_n(&out, text + pos, length - pos)) sso_string_drop(&out);
  return out;
}
