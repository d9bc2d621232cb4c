// How the containers drop, copy, compare and hash their element types.
#pragma once

#include <cstdint>
#include <cstring>

#include "support/sso_string.h"

namespace container_detail {

// Odd multiplier, so multiplying by it keeps distinct 64-bit patterns distinct. Hashing and
// home-slot mixing both use it.
const uint64_t kHashMultiplier = 0xC6A4A7935BD1E99Dull;

template <class T>
struct element;

// Texts: owned heap text, deep copies, strcmp order, string_hash.
template <>
struct element<sso_string> {
  typedef const char* key_type;
  static void drop(sso_string* s) { sso_string_drop(s); }
  // out is overwritten with an empty string, not dropped, so it must hold nothing owned. The
  // answer is false when assigning the bytes fails.
  static bool copy(sso_string* out, const sso_string* in) {
    *out = sso_string{};
    return sso_string_assign_n(out, sso_string_data(in), sso_string_size(in)) != nullptr;
  }
  static bool copy_text(sso_string* out, const char* text) {
    *out = sso_string{};
    return sso_string_assign_n(out, text, static_cast<int64_t>(strlen(text))) != nullptr;
  }
  // Copies of both texts, or of neither when memory runs out.
  static bool copy_text_pair(sso_string* key_out, sso_string* value_out, const char* key,
                             const char* value) {
    if (!copy_text(key_out, key)) return false;
    // When the value cannot be copied, the key copy is dropped, so the caller is left owning
    // nothing.
    if (copy_text(value_out, value)) return true;
    sso_string_drop(key_out);
    return false;
  }
  static int compare(const sso_string* a, const sso_string* b) {
    const int c = strcmp(sso_string_data(a), sso_string_data(b));
    // Folds strcmp's answer into -1, 0 or 1, as the number elements answer.
    return (c > 0) - (c < 0);
  }
  static int compare_key(const char* key, const sso_string* e) {
    const int c = strcmp(key, sso_string_data(e));
    return (c > 0) - (c < 0);
  }
  static bool equal(const sso_string* a, const sso_string* b) { return compare(a, b) == 0; }
  static bool less(const sso_string* a, const sso_string* b) { return compare(a, b) < 0; }
  // Hashes exactly size bytes, so the length takes part in the hash.
  static uint64_t hash(const sso_string* s) { return string_hash(sso_string_data(s), sso_string_size(s)); }
};

// Numbers: nothing to own, plain copies.
template <class T>
struct number_element {
  typedef T key_type;
  static void drop(T*) {}
  static bool copy(T* out, const T* in) {
    *out = *in;
    return true;
  }
  static int compare(const T* a, const T* b) { return (*a > *b) - (*a < *b); }
  static int compare_key(T key, const T* e) { return (key > *e) - (key < *e); }
  static bool equal(const T* a, const T* b) { return *a == *b; }
  static bool less(const T* a, const T* b) { return *a < *b; }
  static uint64_t hash(const T* v) {
    // bits starts at zero, so a type narrower than eight bytes leaves the rest of the word zero. A
    // uint8_t 0 hashes to 0.
    uint64_t bits = 0;
    memcpy(&bits, v, sizeof(T));
    return bits * kHashMultiplier;
  }
};

template <>
struct element<uint8_t> : number_element<uint8_t> {};
template <>
struct element<uint16_t> : number_element<uint16_t> {};
template <>
struct element<uint32_t> : number_element<uint32_t> {};
template <>
struct element<uint64_t> : number_element<uint64_t> {};
template <>
struct element<double> : number_element<double> {};

}  // namespace container_detail
