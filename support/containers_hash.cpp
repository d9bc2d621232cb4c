// Hash table operations, written once as templates over the slot type.
#include "support/containers_hash.h"

#include <cstdlib>
#include <cstring>

#include "support/containers_element.h"

namespace {

using container_detail::element;

// What a slot holds: a key alone (sets) or a key and a value (maps).
template <class Slot>
struct slot_kind;

template <class K>
struct set_slot {
  typedef K key;
  static const K* key_of(const K* slot) { return slot; }
  static void drop(K* slot) { element<K>::drop(slot); }
  static bool copy(K* out, const K* in) { return element<K>::copy(out, in); }
};

template <class Slot, class K>
struct map_slot {
  typedef K key;
  static const K* key_of(const Slot* slot) { return &slot->key; }
  static void drop(Slot* slot) {
    element<K>::drop(&slot->key);
    element<K>::drop(&slot->value);
  }
  static bool copy(Slot* out, const Slot* in) {
    if (!element<K>::copy(&out->key, &in->key)) return false;
    if (element<K>::copy(&out->value, &in->value)) return true;
    element<K>::drop(&out->key);
    return false;
  }
};

template <>
struct slot_kind<sso_string> : set_slot<sso_string> {};
template <>
struct slot_kind<uint64_t> : set_slot<uint64_t> {};
template <>
struct slot_kind<sso_string_map_slot> : map_slot<sso_string_map_slot, sso_string> {};
template <>
struct slot_kind<f64_map_slot> : map_slot<f64_map_slot, double> {};

// Tables stay far below the int32 range the record can count.
const int32_t kMaxCapacity = 1 << 28;

template <class Slot>
uint64_t hash_of(const Slot* slot) {
  typedef typename slot_kind<Slot>::key K;
  return element<K>::hash(slot_kind<Slot>::key_of(slot));
}

// The home slot, without division: the hash's high half folded into its low
// half, times the multiplier, and the product's upper 32 bits scaled to the
// capacity. The low 32 bits of a hash alone will not do: an 8-byte text and
// a 64-bit or double key hash as the key times the multiplier, whose low 32
// bits depend on the key's low four bytes only, so the serial numbers of one
// fleet ("0012xxxx") or doubles without low mantissa bits would all share one
// home and load in quadratic time. The fold less one keeps the empty text
// (hash 1) at slot 0.
int32_t home_slot(uint64_t hash, int32_t capacity) {
  const uint64_t mixed = ((hash ^ (hash >> 32)) - 1) * container_detail::kHashMultiplier;
  return static_cast<int32_t>(((mixed >> 32) * static_cast<uint64_t>(capacity)) >> 32);
}

uint8_t control_of(uint64_t hash) { return static_cast<uint8_t>(0x80 | (hash & 0xFF)); }

// Adds the slots looked at to *probes when it is given.
template <class Slot, class K>
hash_bucket bucket(const hash_table_of<Slot>* t, const K* key, int64_t* probes = nullptr) {
  const uint64_t h = element<K>::hash(key);
  const uint8_t control = control_of(h);
  if (t->capacity <= 0) return {-1, control};
  int32_t i = home_slot(h, t->capacity);
  int64_t looked = 1;
  // Ends: the load limit keeps at least one empty slot in every table.
  while (t->controls[i] != 0) {
    if (t->controls[i] == control && element<K>::equal(slot_kind<Slot>::key_of(&t->slots[i]), key)) break;
    if (++i == t->capacity) i = 0;
    ++looked;
  }
  if (probes) *probes += looked;
  return {i, control};
}

template <class Slot>
void drop_used(hash_table_of<Slot>* t) {
  for (int32_t i = 0; i < t->capacity; ++i) {
    if (t->controls[i]) slot_kind<Slot>::drop(&t->slots[i]);
  }
}

template <class Slot>
void clear(hash_table_of<Slot>* t) {
  if (t->capacity <= 0) return;
  drop_used(t);
  memset(t->controls, 0, static_cast<size_t>(t->capacity));
  t->size = 0;
}

template <class Slot>
void drop(hash_table_of<Slot>* t) {
  if (t->capacity > 0) drop_used(t);
  free(t->slots);
  free(t->controls);
  *t = hash_table_of<Slot>{};
}

template <class Slot>
bool reserve(hash_table_of<Slot>* t, int32_t n) {
  if (n < 0) n = 0;
  if (t->capacity >= n && n != t->size) return true;
  if (n > kMaxCapacity) return false;
  const int32_t capacity = (static_cast<int32_t>(static_cast<float>(n) / 0.85f) + 4) | 1;
  Slot* slots = static_cast<Slot*>(malloc(static_cast<size_t>(capacity) * sizeof(Slot)));
  uint8_t* controls = static_cast<uint8_t*>(calloc(static_cast<size_t>(capacity) + 1, 1));
  if (!slots || !controls) {
    free(slots);
    free(controls);
    return false;
  }
  controls[capacity] = 0xFF;
  for (int32_t i = 0; i < t->capacity; ++i) {
    if (!t->controls[i]) continue;
    const uint64_t h = hash_of(&t->slots[i]);
    int32_t j = home_slot(h, capacity);
    ++t->probes;
    while (controls[j] != 0) {
      if (++j == capacity) j = 0;
      ++t->probes;
    }
    memcpy(static_cast<void*>(&slots[j]), &t->slots[i], sizeof(Slot));
    controls[j] = control_of(h);
  }
  free(t->slots);
  free(t->controls);
  t->slots = slots;
  t->controls = controls;
  t->capacity = capacity;
  return true;
}

template <class Slot, class K>
hash_insert_result<Slot> insert_entry(hash_table_of<Slot>* t, const K* key) {
  if (t->size + 1 >= static_cast<int32_t>(static_cast<float>(t->capacity) * 0.85f) &&
      !reserve(t, t->size * 3 / 2)) {
    return {nullptr, false};
  }
  const hash_bucket b = bucket(t, key, &t->probes);
  Slot* slot = &t->slots[b.index];
  if (t->controls[b.index] != 0) return {slot, false};
  t->controls[b.index] = b.control;
  ++t->size;
  memset(static_cast<void*>(slot), 0, sizeof(Slot));
  return {slot, true};
}

template <class Slot>
void erase_entry(hash_table_of<Slot>* t, Slot* slot) {
  if (!slot || t->capacity <= 0 || slot < t->slots || slot >= t->slots + t->capacity) return;
  int32_t hole = static_cast<int32_t>(slot - t->slots);
  if (!t->controls[hole]) return;
  slot_kind<Slot>::drop(slot);
  // Pull later members of the probe run back so that no lookup meets an
  // empty slot before its key.
  int32_t j = hole;
  for (;;) {
    if (++j == t->capacity) j = 0;
    if (!t->controls[j]) break;
    const int32_t k = home_slot(hash_of(&t->slots[j]), t->capacity);
    if (((j < k) != (hole < k)) == (j < hole)) {
      memcpy(static_cast<void*>(&t->slots[hole]), &t->slots[j], sizeof(Slot));
      t->controls[hole] = t->controls[j];
      hole = j;
    }
  }
  t->controls[hole] = 0;
  --t->size;
}

template <class Slot>
hash_table_of<Slot> clone(const hash_table_of<Slot>* t) {
  hash_table_of<Slot> out{};
  if (t->capacity <= 0) return out;
  out.slots = static_cast<Slot*>(malloc(static_cast<size_t>(t->capacity) * sizeof(Slot)));
  out.controls = static_cast<uint8_t*>(malloc(static_cast<size_t>(t->capacity) + 1));
  if (!out.slots || !out.controls) {
    drop(&out);
    return out;
  }
  memcpy(out.controls, t->controls, static_cast<size_t>(t->capacity) + 1);
  out.capacity = t->capacity;
  out.size = t->size;
  for (int32_t i = 0; i < t->capacity; ++i) {
    if (t->controls[i] && !slot_kind<Slot>::copy(&out.slots[i], &t->slots[i])) {
      // Only the slots before i hold copies.
      memset(out.controls + i, 0, static_cast<size_t>(t->capacity - i));
      drop(&out);
      return out;
    }
  }
  return out;
}

template <class Slot>
hash_table_of<Slot> new_reserved(int32_t n) {
  hash_table_of<Slot> out{};
  reserve(&out, n);
  return out;
}

const sso_string* key_ptr(const sso_string* key) { return key; }
template <class K>
const K* key_ptr(const K& key) {
  return &key;
}

}  // namespace

#define BUSROW_HASH_DEFINITIONS(name, Slot, key_type)                                                   \
  void name##_drop(name* table) { drop(table); }                                                      \
  void name##_clear(name* table) { clear(table); }                                                    \
  hash_bucket name##_bucket(const name* table, key_type key) { return bucket(table, key_ptr(key)); }  \
  name name##_clone(const name* table) { return clone(table); }                                       \
  bool name##_reserve(name* table, int32_t n) { return reserve(table, n); }                           \
  name name##_new_reserved(int32_t n) { return new_reserved<Slot>(n); }                               \
  hash_insert_result<Slot> name##_insert_entry(name* table, key_type key) {                           \
    return insert_entry(table, key_ptr(key));                                                         \
  }                                                                                                   \
  void name##_erase_entry(name* table, Slot* slot) { erase_entry(table, slot); }

BUSROW_HASH_DEFINITIONS(sso_string_set, sso_string, const sso_string*)
BUSROW_HASH_DEFINITIONS(u64_set, uint64_t, uint64_t)
BUSROW_HASH_DEFINITIONS(sso_string_map, sso_string_map_slot, const sso_string*)
BUSROW_HASH_DEFINITIONS(f64_map, f64_map_slot, double)

hash_insert_result<sso_string_map_slot> sso_string_map_insert_or_assign(sso_string_map* map, sso_string key,
                                                                        sso_string value) {
  hash_insert_result<sso_string_map_slot> r = insert_entry(map, &key);
  if (!r.slot) {
    sso_string_drop(&key);
    sso_string_drop(&value);
    return r;
  }
  if (r.inserted) {
    r.slot->key = key;
  } else {
    sso_string_drop(&key);
    sso_string_drop(&r.slot->value);
  }
  r.slot->value = value;
  return r;
}

hash_insert_result<sso_string_map_slot> sso_string_map_emplace_or_assign(sso_string_map* map, const char* key,
                                                                         const char* value) {
  sso_string k, v;
  if (!element<sso_string>::copy_text_pair(&k, &v, key, value)) return {nullptr, false};
  return sso_string_map_insert_or_assign(map, k, v);
}

hash_insert_result<f64_map_slot> f64_map_insert_or_assign(f64_map* map, double key, double value) {
  hash_insert_result<f64_map_slot> r = insert_entry(map, &key);
  if (!r.slot) return r;
  r.slot->key = key;
  r.slot->value = value;
  return r;
}
