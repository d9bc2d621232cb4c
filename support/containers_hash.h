// Open-addressing hash sets and maps with linear probing and no deletion
// markers.
//
// A table is {slots, controls, size, capacity, probes}; all zero is the
// empty table without arrays. controls holds capacity + 1 bytes: 0 marks an empty slot,
// 0x80 | (hash & 0xFF) a used one, and the byte at index capacity is 0xFF,
// which ends every walk over the table. Text keys hash with string_hash and
// compare with strcmp; 64-bit and double keys hash as their bits times
// 0xC6A4A7935BD1E99D and compare with ==. The home slot of a hash h takes
// every bit of h: with m = ((h ^ (h >> 32)) - 1) * 0xC6A4A7935BD1E99D
// (modulo 2^64) it is ((m >> 32) * capacity) >> 32.
#pragma once

#include <cstdint>

#include "support/sso_string.h"

template <class Slot>
struct hash_table_of {
  Slot* slots;
  uint8_t* controls;
  int32_t size;      // used slots
  int32_t capacity;  // number of slots
  // Slots looked at by insertions and by growth's moves over the table's
  // life: what loading a set of keys cost, for tests to bound.
  int64_t probes;
};

// Where a key is or would go: its slot index (-1 for a table without slots)
// and its control byte.
struct hash_bucket {
  int32_t index;
  uint8_t control;
};

// The key's slot (null when memory ran out) and whether it was added. A new
// slot holds a zero key (and value) for the caller to fill.
template <class Slot>
struct hash_insert_result {
  Slot* slot;
  bool inserted;
};

struct sso_string_map_slot {
  sso_string key;
  sso_string value;
};

struct f64_map_slot {
  double key;
  double value;
};

typedef hash_table_of<sso_string> sso_string_set;
typedef hash_table_of<uint64_t> u64_set;
typedef hash_table_of<sso_string_map_slot> sso_string_map;
typedef hash_table_of<f64_map_slot> f64_map;

#define BUSROW_HASH_OPERATIONS(name, Slot, key_type)                         \
  void name##_drop(name* table);                                             \
  void name##_clear(name* table);                                            \
  hash_bucket name##_bucket(const name* table, key_type key);                \
  name name##_clone(const name* table);                                      \
  bool name##_reserve(name* table, int32_t n);                               \
  name name##_new_reserved(int32_t n);                                       \
  hash_insert_result<Slot> name##_insert_entry(name* table, key_type key);   \
  void name##_erase_entry(name* table, Slot* slot);

BUSROW_HASH_OPERATIONS(sso_string_set, sso_string, const sso_string*)
BUSROW_HASH_OPERATIONS(u64_set, uint64_t, uint64_t)
BUSROW_HASH_OPERATIONS(sso_string_map, sso_string_map_slot, const sso_string*)
BUSROW_HASH_OPERATIONS(f64_map, f64_map_slot, double)

#undef BUSROW_HASH_OPERATIONS

// Stores the value under the key, replacing only the value of an existing
// entry. The map takes over the key and value strings: a key that is already
// present is dropped, and both are dropped when memory runs out.
hash_insert_result<sso_string_map_slot> sso_string_map_insert_or_assign(sso_string_map* map, sso_string key,
                                                                        sso_string value);
// The same with copies of two NUL-terminated texts.
hash_insert_result<sso_string_map_slot> sso_string_map_emplace_or_assign(sso_string_map* map, const char* key,
                                                                         const char* value);
hash_insert_result<f64_map_slot> f64_map_insert_or_assign(f64_map* map, double key, double value);
