// The sorted entry set of a listing: an AA tree over one array of nodes,
// grown by half plus four and balanced by skew and split on the way back up.
#include "support/file_system_entries.h"

#include <cstdlib>
#include <cstring>

namespace {

enum { MAX_DEPTH = 64 };

bool reserve_nodes(fs_entry_set* set, int32_t n) {
  if (n <= set->capacity) return false;
  auto* nodes = static_cast<fs_entry_set_node*>(
      realloc(set->nodes, sizeof(fs_entry_set_node) * (static_cast<size_t>(n) + 1)));
  if (nodes == nullptr) return false;
  memset(&nodes[0], 0, sizeof(fs_entry_set_node));
  set->nodes = nodes;
  set->capacity = n;
  return true;
}

// A new node with links 0 and level 1, or 0 when memory runs out.
int32_t new_node(fs_entry_set* set) {
  int32_t n = set->free_head;
  if (n != 0) {
    set->free_head = set->nodes[n].right;
  } else {
    if (set->used == set->capacity) {
      const int64_t wanted = static_cast<int64_t>(set->used) * 3 / 2 + 4;
      if (wanted > INT32_MAX - 1 || !reserve_nodes(set, static_cast<int32_t>(wanted))) return 0;
    }
    n = ++set->used;
  }
  set->nodes[n].left = 0;
  set->nodes[n].right = 0;
  set->nodes[n].level = 1;
  return n;
}

int32_t skew(fs_entry_set_node* nodes, int32_t t) {
  const int32_t l = nodes[t].left;
  if (t == 0 || l == 0 || nodes[l].level != nodes[t].level) return t;
  nodes[t].left = nodes[l].right;
  nodes[l].right = t;
  return l;
}

int32_t split(fs_entry_set_node* nodes, int32_t t) {
  const int32_t r = nodes[t].right;
  if (t == 0 || r == 0 || nodes[r].right == 0 || nodes[nodes[r].right].level != nodes[t].level) {
    return t;
  }
  nodes[t].right = nodes[r].left;
  nodes[r].left = t;
  ++nodes[r].level;
  return r;
}

void drop_subtree(fs_entry_set_node* nodes, int32_t t) {
  if (t == 0) return;
  drop_subtree(nodes, nodes[t].left);
  drop_subtree(nodes, nodes[t].right);
  fs_entry_drop(&nodes[t].entry);
}

void push_left_path(fs_entry_set_iter* it, int32_t t) {
  while (t != 0 && it->top < MAX_DEPTH) {
    it->stack[it->top++] = t;
    t = it->nodes[t].left;
  }
  it->current = it->top > 0 ? &it->nodes[it->stack[it->top - 1]].entry : nullptr;
}

}  // namespace

void fs_entry_drop(fs_entry* entry) { sso_string_drop(&entry->name); }

fs_entry fs_entry_clone(const fs_entry* entry) {
  fs_entry copy{};
  copy.kind = entry->kind;
  copy.size = entry->size;
  sso_string_assign_n(&copy.name, sso_string_data(&entry->name), sso_string_size(&entry->name));
  return copy;
}

int fs_entry_compare(const fs_entry* a, const fs_entry* b) {
  return strcmp(sso_string_data(&a->name), sso_string_data(&b->name));
}

bool fs_entry_set_insert(fs_entry_set* set, fs_entry* entry) {
  int32_t path[MAX_DEPTH];
  bool went_left[MAX_DEPTH];
  int32_t depth = 0;
  for (int32_t t = set->root; t != 0;) {
    const int cmp = fs_entry_compare(entry, &set->nodes[t].entry);
    if (cmp == 0 || depth == MAX_DEPTH) {
      fs_entry_drop(entry);
      return false;
    }
    path[depth] = t;
    went_left[depth++] = cmp < 0;
    t = cmp < 0 ? set->nodes[t].left : set->nodes[t].right;
  }
  const int32_t n = new_node(set);
  if (n == 0) {
    fs_entry_drop(entry);
    return false;
  }
  set->nodes[n].entry = *entry;
  *entry = fs_entry{};
  int32_t child = n;
  for (int32_t i = depth - 1; i >= 0; --i) {
    const int32_t parent = path[i];
    if (went_left[i]) {
      set->nodes[parent].left = child;
    } else {
      set->nodes[parent].right = child;
    }
    child = split(set->nodes, skew(set->nodes, parent));
  }
  set->root = child;
  ++set->size;
  return true;
}

void fs_entry_set_drop_nodes(fs_entry_set* set) {
  if (set->nodes != nullptr) drop_subtree(set->nodes, set->root);
  free(set->nodes);
  *set = fs_entry_set{};
}

fs_entry_set_iter fs_entry_set_begin(fs_entry_set* set) {
  fs_entry_set_iter it{};
  it.nodes = set->nodes;
  if (set->nodes != nullptr) push_left_path(&it, set->root);
  return it;
}

void fs_entry_set_next(fs_entry_set_iter* it) {
  if (it->top == 0) {
    it->current = nullptr;
    return;
  }
  const int32_t t = it->stack[--it->top];
  push_left_path(it, it->nodes[t].right);
}
