// Sorted maps: AA trees whose nodes live in one array addressed by 32-bit
// indexes.
//
// A map is {nodes, root, free head, used, size, capacity}; all zero is the
// empty map. Node 0 is the nil node (links 0, level 0) and never an entry;
// the array holds capacity + 1 nodes. Freed nodes are chained through their
// right link and reused first. Text keys order by strcmp, doubles by <.
// Entry pointers point at a node's key; its value follows the key at the
// next element (key + 1). Maps of texts own their keys and values.
#pragma once

#include <cstdint>

#include "support/sso_string.h"

template <class K>
struct sorted_map_node {
  int32_t links[2];  // left, right
  int8_t level;
  K key;
  K value;
};

template <class K>
struct sorted_map_of {
  sorted_map_node<K>* nodes;
  int32_t root;
  int32_t free_head;  // 0: none
  int32_t used;       // highest node index ever handed out
  int32_t size;       // entries
  int32_t capacity;
};

enum { SORTED_MAP_STACK = 36 };

// An in-order position: current is null at the end. The stack holds the
// nodes whose left subtree the walk is in; next_right is the current node's
// right subtree.
template <class K>
struct sorted_map_iterator {
  K* current;
  sorted_map_node<K>* nodes;
  int32_t top;
  int32_t next_right;
  int32_t stack[SORTED_MAP_STACK];
};

// The entry's key (null when memory ran out) and whether it was added; a
// new entry holds a zero key and value for the caller to fill.
template <class K>
struct sorted_map_insert_result {
  K* key;
  bool inserted;
};

typedef sorted_map_node<sso_string> sso_string_sorted_map_node;
typedef sorted_map_node<double> f64_sorted_map_node;
typedef sorted_map_of<sso_string> sso_string_sorted_map;
typedef sorted_map_of<double> f64_sorted_map;
typedef sorted_map_iterator<sso_string> sso_string_sorted_map_iterator;
typedef sorted_map_iterator<double> f64_sorted_map_iterator;

struct sso_string_pair {
  sso_string key;
  sso_string value;
};

// Keys are passed as pointers (texts) or values (doubles); keys and values
// given to insert, insert_pair and insert_or_assign are taken over by the map,
// which drops those it does not keep.
#define BUSROW_SORTED_MAP_OPERATIONS(name, K, key_type)                                          \
  bool name##_reserve(name* map, int32_t n);                                                    \
  K* name##_front(const name* map);                                                             \
  K* name##_back(const name* map);                                                              \
  K* name##_find(const name* map, key_type key, name##_iterator* it);                           \
  name##_iterator name##_lower_bound(const name* map, key_type key);                            \
  void name##_next(name##_iterator* it);                                                        \
  int32_t name##_skew(name##_node* nodes, int32_t t);                                           \
  int32_t name##_split(name##_node* nodes, int32_t t);                                          \
  sorted_map_insert_result<K> name##_insert_entry(name* map, key_type key);                     \
  sorted_map_insert_result<K> name##_insert(name* map, K key, K value);                         \
  sorted_map_insert_result<K> name##_insert_or_assign(name* map, K key, K value);               \
  int name##_erase(name* map, key_type key);                                                    \
  name##_iterator name##_erase_at(name* map, name##_iterator it);                               \
  name##_iterator name##_erase_range(name* map, name##_iterator first, name##_iterator last);    \
  name name##_clone(const name* map);                                                           \
  void name##_drop(name* map);

BUSROW_SORTED_MAP_OPERATIONS(sso_string_sorted_map, sso_string, const sso_string*)
BUSROW_SORTED_MAP_OPERATIONS(f64_sorted_map, double, double)

#undef BUSROW_SORTED_MAP_OPERATIONS

sorted_map_insert_result<sso_string> sso_string_sorted_map_insert_pair(sso_string_sorted_map* map,
                                                                       sso_string_pair pair);
// Copies of NUL-terminated texts: emplace only when the key is absent,
// emplace_or_assign replacing the value of an existing entry.
sorted_map_insert_result<sso_string> sso_string_sorted_map_emplace(sso_string_sorted_map* map, const char* key,
                                                                   const char* value);
sorted_map_insert_result<sso_string> sso_string_sorted_map_emplace_or_assign(sso_string_sorted_map* map,
                                                                             const char* key, const char* value);
sorted_map_insert_result<double> f64_sorted_map_emplace(f64_sorted_map* map, double key, double value);
