// AA-tree sorted maps, written once as templates over the key type.
#include "support/containers_sorted_map.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/aa_tree.h"
#include "support/containers_element.h"

// The node sizes are fixed here so that any change to sorted_map_node's field order or padding
// stops the build rather than shifting the layout the rest of the file relies on.
static_assert(sizeof(sso_string_sorted_map_node) == 64, "text node layout");
static_assert(sizeof(f64_sorted_map_node) == 32, "double node layout");
// store, insert_or_assign and the header's entry pointers reach the value as key + 1, so the value
// must sit directly after the key with no padding between them.
static_assert(offsetof(sso_string_sorted_map_node, value) ==
                  offsetof(sso_string_sorted_map_node, key) + sizeof(sso_string),
              "the value follows the key");
static_assert(offsetof(f64_sorted_map_node, value) == offsetof(f64_sorted_map_node, key) + sizeof(double),
              "the value follows the key");

namespace {

using container_detail::element;

using aa_tree::left;
using aa_tree::reserve;
using aa_tree::right;
using aa_tree::skew;
using aa_tree::split;

// Walks left links from the root to the leftmost node, which holds the smallest key. Node 0 is the
// nil node with links 0, so the loop stops at a leaf. An empty map (root 0) answers null.
template <class K>
K* front(const sorted_map_of<K>* map) {
  int32_t t = map->root;
  if (!t) return nullptr;
  while (left(map->nodes, t)) t = left(map->nodes, t);
  return &map->nodes[t].key;
}

template <class K>
K* back(const sorted_map_of<K>* map) {
  int32_t t = map->root;
  if (!t) return nullptr;
  while (right(map->nodes, t)) t = right(map->nodes, t);
  return &map->nodes[t].key;
}

// A null current marks the end position. Caching the node's right subtree in next_right lets next
// continue the walk without reading the current node again.
template <class K>
void set_current(sorted_map_iterator<K>* it, int32_t t) {
  it->current = t ? &it->nodes[t].key : nullptr;
  it->next_right = t ? right(it->nodes, t) : 0;
}

template <class K>
void push(sorted_map_iterator<K>* it, int32_t t) {
  if (it->top < SORTED_MAP_STACK) it->stack[it->top++] = t;
}

// Resets the iterator to the end, then searches down from the root. On each left turn the node is
// pushed, because it follows every key in its left subtree. Right turns push nothing, because
// those nodes come before the key. On a hit the stack therefore holds exactly the later ancestors,
// and next can continue in order. On a miss current stays null, but the pushed nodes remain for
// lower_bound.
template <class K>
K* find(const sorted_map_of<K>* map, const K* key, sorted_map_iterator<K>* it) {
  it->nodes = map->nodes;
  it->top = 0;
  set_current(it, 0);
  int32_t t = map->root;
  while (t) {
    const int c = element<K>::compare(key, &map->nodes[t].key);
    if (c == 0) {
      set_current(it, t);
      return it->current;
    }
    if (c < 0) {
      push(it, t);
      t = left(map->nodes, t);
    } else {
      t = right(map->nodes, t);
    }
  }
  return nullptr;
}

// If the current node has a right subtree, its successor is that subtree's leftmost node, and each
// node passed on the way down is pushed. Otherwise the successor is the nearest ancestor where the
// walk went left, popped from the stack. With neither, t stays 0 and the iterator reaches the end.
// An iterator already at the end does not move.
template <class K>
void next(sorted_map_iterator<K>* it) {
  if (!it->current) return;
  int32_t t = it->next_right;
  if (t) {
    while (left(it->nodes, t)) {
      push(it, t);
      t = left(it->nodes, t);
    }
  } else if (it->top > 0) {
    t = it->stack[--it->top];
  }
  set_current(it, t);
}

// On a miss, the last node pushed is the deepest one where the search turned left, which holds the
// smallest key above the searched key. For keys 10, 20, 30 and key 25: the search goes right at
// 20, pushes 30 and turns left into nil, so 30 is popped. With nothing pushed, no key is greater
// and the iterator stays at the end.
template <class K>
sorted_map_iterator<K> lower_bound(const sorted_map_of<K>* map, const K* key) {
  sorted_map_iterator<K> it;
  if (!find(map, key, &it) && it.top > 0) set_current(&it, it.stack[--it.top]);
  return it;
}

// A node index of 0 from aa_tree::insert is reported as running out of memory. The key is only
// compared here and never stored, so the caller must fill a new entry.
template <class K>
sorted_map_insert_result<K> insert_entry(sorted_map_of<K>* map, const K* key) {
  const aa_tree::insert_result r =
      aa_tree::insert(map, [&](int32_t t) { return element<K>::compare(key, &map->nodes[t].key); });
  if (!r.node) return {nullptr, false};
  return {&map->nodes[r.node].key, r.inserted};
}

// Returns the new root of the subtree at t. The dropped flag makes sure only the erased entry's
// own key and value are dropped, and only once. removed is set only when a node is actually
// unlinked, so a key that is absent leaves size unchanged.
template <class K>
int32_t erase_from(sorted_map_of<K>* map, int32_t t, const K* key, bool* dropped, bool* removed) {
  if (!t) return 0;
  sorted_map_node<K>* nodes = map->nodes;
  const int c = element<K>::compare(key, &nodes[t].key);
  if (c < 0) {
    left(nodes, t) = erase_from(map, left(nodes, t), key, dropped, removed);
  } else if (c > 0) {
    right(nodes, t) = erase_from(map, right(nodes, t), key, dropped, removed);
  } else {
    if (!*dropped) {
      element<K>::drop(&nodes[t].key);
      element<K>::drop(&nodes[t].value);
      *dropped = true;
    }
    // A node with two children cannot be unlinked directly. The predecessor is the largest key in
    // its left subtree, so the predecessor has no right child, and the recursion below removes it
    // through the else branch.
    if (left(nodes, t) && right(nodes, t)) {
      // Take over the in-order predecessor's entry, then unlink that node;
      // its key and value now belong to t and are not dropped again.
      int32_t p = left(nodes, t);
      while (right(nodes, p)) p = right(nodes, p);
      memcpy(static_cast<void*>(&nodes[t].key), &nodes[p].key, sizeof(K));
      memcpy(static_cast<void*>(&nodes[t].value), &nodes[p].value, sizeof(K));
      // The search repeats with the copied key, which compares equal only at the predecessor.
      // Because dropped is already true, the strings just moved into t are not dropped.
      left(nodes, t) = erase_from(map, left(nodes, t), &nodes[t].key, dropped, removed);
    } else {
      // A node with at most one child is replaced by that child and pushed onto the free list. Its
      // right link chains the list, and the cleared left link and level mark the node as free.
      const int32_t child = left(nodes, t) ? left(nodes, t) : right(nodes, t);
      left(nodes, t) = 0;
      right(nodes, t) = map->free_head;
      nodes[t].level = 0;
      map->free_head = t;
      *removed = true;
      return child;
    }
  }
  // This is AA deletion rebalancing. Absent children are index 0, whose level is 0, so they read
  // as level 0. For example, a level-2 node whose only left child was removed sees nil at level 0,
  // which is below 1, so it is lowered to level 1. Its right child is capped at that level, then
  // the node and its right descendants are skewed and split back into shape.
  const int8_t level = nodes[t].level;
  if (nodes[left(nodes, t)].level < level - 1 || nodes[right(nodes, t)].level < level - 1) {
    const int8_t lowered = static_cast<int8_t>(level - 1);
    nodes[t].level = lowered;
    if (right(nodes, t) && nodes[right(nodes, t)].level > lowered) nodes[right(nodes, t)].level = lowered;
    t = skew(nodes, t);
    if (right(nodes, t)) {
      right(nodes, t) = skew(nodes, right(nodes, t));
      const int32_t r = right(nodes, t);
      if (right(nodes, r)) right(nodes, r) = skew(nodes, right(nodes, r));
    }
    t = split(nodes, t);
    if (right(nodes, t)) right(nodes, t) = split(nodes, right(nodes, t));
  }
  return t;
}

// Answers 1 when an entry was removed and 0 when the key was absent. size changes only in the
// first case.
template <class K>
int erase(sorted_map_of<K>* map, const K* key) {
  bool dropped = false, removed = false;
  map->root = erase_from(map, map->root, key, &dropped, &removed);
  if (!removed) return 0;
  --map->size;
  return 1;
}

template <class K>
sorted_map_iterator<K> end_of(const sorted_map_of<K>* map) {
  sorted_map_iterator<K> it;
  it.nodes = map->nodes;
  it.top = 0;
  set_current(&it, 0);
  return it;
}

// Erasing moves entries between nodes, so positions are found again by key,
// from copies that the erase cannot touch.
template <class K>
sorted_map_iterator<K> erase_at(sorted_map_of<K>* map, sorted_map_iterator<K> it) {
  // Both keys are copied before anything is erased. If either copy fails, the iterator comes back
  // unchanged and nothing is erased.
  if (!it.current) return end_of(map);
  K doomed;
  if (!element<K>::copy(&doomed, it.current)) return it;
  sorted_map_iterator<K> after = it;
  next(&after);
  K following;
  const bool has_following = after.current != nullptr;
  if (has_following && !element<K>::copy(&following, after.current)) {
    element<K>::drop(&doomed);
    return it;
  }
  erase(map, &doomed);
  element<K>::drop(&doomed);
  if (!has_following) return end_of(map);
  find(map, &following, &after);
  element<K>::drop(&following);
  return after;
}

// The stop key is copied because erasing can move last's entry into another node. The loop erases
// every key from first up to, but not including, stop. When last is the end, it erases everything
// from first onward. For keys 1 to 5, with first at 2 and last at 4, it erases 2 and 3 and returns
// an iterator at 4. If the copy of the stop key fails, nothing is erased and first is returned.
template <class K>
sorted_map_iterator<K> erase_range(sorted_map_of<K>* map, sorted_map_iterator<K> first,
                                   sorted_map_iterator<K> last) {
  K stop;
  const bool bounded = last.current != nullptr;
  if (bounded && !element<K>::copy(&stop, last.current)) return first;
  sorted_map_iterator<K> it = first;
  while (it.current && (!bounded || element<K>::compare(it.current, &stop) < 0)) {
    it = erase_at(map, it);
  }
  if (!bounded) return end_of(map);
  find(map, &stop, &it);
  element<K>::drop(&stop);
  return it;
}

// Post-order walk that drops each entry's key and value. The node array itself is freed by drop.
template <class K>
void drop_tree(sorted_map_node<K>* nodes, int32_t t) {
  if (!t) return;
  drop_tree(nodes, left(nodes, t));
  drop_tree(nodes, right(nodes, t));
  element<K>::drop(&nodes[t].key);
  element<K>::drop(&nodes[t].value);
}

template <class K>
void drop(sorted_map_of<K>* map) {
  // The all-zero map has no node array, so there is nothing to walk.
  if (map->nodes) drop_tree(map->nodes, map->root);
  free(map->nodes);
  *map = sorted_map_of<K>{};
}

// Copies the subtree at t into the next free nodes of out, the node before
// its subtrees; answers its index, or 0 when a copy failed.
template <class K>
int32_t copy_tree(sorted_map_of<K>* out, const sorted_map_node<K>* from, int32_t t, bool* ok) {
  // Stops at nil, and also after an earlier failure so that no further nodes are handed out.
  if (!t || !*ok) return 0;
  // Nodes are handed out in pre-order from index 1, so a clone is packed densely and has no free
  // list. The links are set only after both subtrees have been copied, because the children take
  // later indexes.
  const int32_t n = ++out->used;
  sorted_map_node<K>* node = &out->nodes[n];
  // The node is zeroed before its copies, so if a copy fails the half-built node holds zero bytes
  // when the cleanup in clone drops every node up to used.
  memset(static_cast<void*>(node), 0, sizeof(*node));
  node->level = from[t].level;
  if (!element<K>::copy(&node->key, &from[t].key)) {
    *ok = false;
    return 0;
  }
  if (!element<K>::copy(&node->value, &from[t].value)) {
    *ok = false;
    return 0;
  }
  const int32_t l = copy_tree(out, from, from[t].links[0], ok);
  const int32_t r = copy_tree(out, from, from[t].links[1], ok);
  out->nodes[n].links[0] = l;
  out->nodes[n].links[1] = r;
  return n;
}

template <class K>
sorted_map_of<K> clone(const sorted_map_of<K>* map) {
  sorted_map_of<K> out{};
  // Reserving size nodes up front means copy_tree never has to grow the array. A source that is
  // empty, or a reservation that fails, yields the all-zero map.
  if (map->size <= 0 || !reserve(&out, map->size)) return out;
  bool ok = true;
  out.root = copy_tree(&out, map->nodes, map->root, &ok);
  // Drops every copy made so far and frees the array. A failed clone therefore returns the same
  // all-zero map as an empty source.
  if (!ok) {
    for (int32_t i = 1; i <= out.used; ++i) {
      element<K>::drop(&out.nodes[i].key);
      element<K>::drop(&out.nodes[i].value);
    }
    free(out.nodes);
    return sorted_map_of<K>{};
  }
  out.size = map->size;
  return out;
}

// Moves the key and value bytes into the entry, so the map now owns them and the caller must not
// drop its own copies afterwards.
template <class K>
void store(K* entry, K* key, K* value) {
  memcpy(static_cast<void*>(entry), key, sizeof(K));
  memcpy(static_cast<void*>(entry + 1), value, sizeof(K));
}

// A new entry takes over both key and value. If the key already exists, the existing entry is kept
// unchanged and the given pair is dropped. If memory runs out, the given pair is dropped and the
// result is null.
template <class K>
sorted_map_insert_result<K> insert(sorted_map_of<K>* map, K key, K value) {
  sorted_map_insert_result<K> r = insert_entry(map, &key);
  if (r.key && r.inserted) {
    store(r.key, &key, &value);
  } else {
    element<K>::drop(&key);
    element<K>::drop(&value);
  }
  return r;
}

// If the key already exists, the map keeps its own key: the given key and the old value are
// dropped, and the new value is moved in behind the existing key.
template <class K>
sorted_map_insert_result<K> insert_or_assign(sorted_map_of<K>* map, K key, K value) {
  sorted_map_insert_result<K> r = insert_entry(map, &key);
  if (!r.key) {
    element<K>::drop(&key);
    element<K>::drop(&value);
  } else if (r.inserted) {
    store(r.key, &key, &value);
  } else {
    element<K>::drop(&key);
    element<K>::drop(r.key + 1);
    memcpy(static_cast<void*>(r.key + 1), &value, sizeof(K));
  }
  return r;
}

// These overloads let the macro pass texts by pointer and doubles by value to the same templates.
// The double overload answers the address of the wrapper's own parameter, which stays valid for
// the call.
const sso_string* key_ptr(const sso_string* key) { return key; }
const double* key_ptr(const double& key) { return &key; }

}  // namespace

#define BUSROW_SORTED_MAP_DEFINITIONS(name, K, key_type)                                                 \
  bool name##_reserve(name* map, int32_t n) { return reserve(map, n); }                                \
  K* name##_front(const name* map) { return front(map); }                                              \
  K* name##_back(const name* map) { return back(map); }                                                \
  K* name##_find(const name* map, key_type key, name##_iterator* it) { return find(map, key_ptr(key), it); } \
  name##_iterator name##_lower_bound(const name* map, key_type key) { return lower_bound(map, key_ptr(key)); } \
  void name##_next(name##_iterator* it) { next(it); }                                                  \
  int32_t name##_skew(name##_node* nodes, int32_t t) { return skew(nodes, t); }                        \
  int32_t name##_split(name##_node* nodes, int32_t t) { return split(nodes, t); }                      \
  sorted_map_insert_result<K> name##_insert_entry(name* map, key_type key) {                           \
    return insert_entry(map, key_ptr(key));                                                            \
  }                                                                                                    \
  sorted_map_insert_result<K> name##_insert(name* map, K key, K value) { return insert(map, key, value); } \
  sorted_map_insert_result<K> name##_insert_or_assign(name* map, K key, K value) {                     \
    return insert_or_assign(map, key, value);                                                          \
  }                                                                                                    \
  int name##_erase(name* map, key_type key) { return erase(map, key_ptr(key)); }                       \
  name##_iterator name##_erase_at(name* map, name##_iterator it) { return erase_at(map, it); }         \
  name##_iterator name##_erase_range(name* map, name##_iterator first, name##_iterator last) {         \
    return erase_range(map, first, last);                                                             \
  }                                                                                                    \
  name name##_clone(const name* map) { return clone(map); }                                            \
  void name##_drop(name* map) { drop(map); }

BUSROW_SORTED_MAP_DEFINITIONS(sso_string_sorted_map, sso_string, const sso_string*)
BUSROW_SORTED_MAP_DEFINITIONS(f64_sorted_map, double, double)

sorted_map_insert_result<sso_string> sso_string_sorted_map_insert_pair(sso_string_sorted_map* map,
                                                                       sso_string_pair pair) {
  return insert(map, pair.key, pair.value);
}

// The map is searched before the value is copied, so an existing key costs no value copy. An
// existing key returns that entry with inserted false, and the text copy of the key is dropped.
sorted_map_insert_result<sso_string> sso_string_sorted_map_emplace(sso_string_sorted_map* map, const char* key,
                                                                   const char* value) {
  sso_string k;
  if (!element<sso_string>::copy_text(&k, key)) return {nullptr, false};
  sorted_map_insert_result<sso_string> r = insert_entry(map, &k);
  if (!r.key || !r.inserted) {
    sso_string_drop(&k);
    return r;
  }
  sso_string v;
  if (!element<sso_string>::copy_text(&v, value)) {
    // Give the new entry its key so that the erase finds it; the erase then
    // drops that key.
    sso_string none{};
    store(r.key, &k, &none);
    erase(map, &k);
    return {nullptr, false};
  }
  store(r.key, &k, &v);
  return r;
}

sorted_map_insert_result<sso_string> sso_string_sorted_map_emplace_or_assign(sso_string_sorted_map* map,
                                                                             const char* key, const char* value) {
  // Both texts are copied first, and insert_or_assign then takes over the copies. If copying
  // fails, null is answered and the map is not touched.
  sso_string k, v;
  if (!element<sso_string>::copy_text_pair(&k, &v, key, value)) return {nullptr, false};
  return insert_or_assign(map, k, v);
}

// Doubles need no copying, so this is plain insert.
sorted_map_insert_result<double> f64_sorted_map_emplace(f64_sorted_map* map, double key, double value) {
  return insert(map, key, value);
}
