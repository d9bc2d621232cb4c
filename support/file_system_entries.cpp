// The sorted entry set of a listing: an AA tree over one array of nodes,
// grown by half plus four and balanced by skew and split on the way back up.
#include "support/file_system_entries.h"

#include <cstdlib>
#include <cstring>

#include "support/aa_tree.h"

namespace {

// Depth of the iterator's stack; push_left_path stops pushing once it is full.
enum { MAX_DEPTH = 64 };

using aa_tree::left;
using aa_tree::right;

// Post-order over the node indexes, index 0 being nil, releasing each entry's name; the recursion
// goes as deep as the tree.
void drop_subtree(fs_entry_set_node* nodes, int32_t t) {
  if (t == 0) return;
  drop_subtree(nodes, left(nodes, t));
  drop_subtree(nodes, right(nodes, t));
  fs_entry_drop(&nodes[t].entry);
}

// Pushes t and its whole left chain, so the smallest entry of that subtree ends on top; current is
// the top's entry, or null once the stack is empty.
void push_left_path(fs_entry_set_iter* it, int32_t t) {
  while (t != 0 && it->top < MAX_DEPTH) {
    it->stack[it->top++] = t;
    t = left(it->nodes, t);
  }
  it->current = it->top > 0 ? &it->nodes[it->stack[it->top - 1]].entry : nullptr;
}

}  // namespace

void fs_entry_drop(fs_entry* entry) { sso_string_drop(&entry->name); }

// Starts zeroed, so a failed name copy leaves an empty name rather than garbage.
fs_entry fs_entry_clone(const fs_entry* entry) {
  fs_entry copy{};
  copy.kind = entry->kind;
  copy.size = entry->size;
  sso_string_assign_n(&copy.name, sso_string_data(&entry->name), sso_string_size(&entry->name));
  return copy;
}

// strcmp compares as unsigned bytes, so "B" sorts before "a".
int fs_entry_compare(const fs_entry* a, const fs_entry* b) {
  return strcmp(sso_string_data(&a->name), sso_string_data(&b->name));
}

// aa_tree::insert finds the slot by comparing against existing nodes; a duplicate name, or an
// allocation that fails, leaves no node and the caller's entry is dropped.
bool fs_entry_set_insert(fs_entry_set* set, fs_entry* entry) {
  const aa_tree::insert_result r = aa_tree::insert(
      set, [&](int32_t t) { return fs_entry_compare(entry, &set->nodes[t].entry); });
  if (!r.inserted) {
    fs_entry_drop(entry);
    return false;
  }
  // The node takes the name over and the caller's entry is zeroed, so the name is never released
  // twice.
  set->nodes[r.node].entry = *entry;
  *entry = fs_entry{};
  return true;
}

// Names are released before the array they live in; the zeroed set is the empty set.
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

// Pops the current node and descends the left path of its right subtree, which gives the in-order
// successor.
void fs_entry_set_next(fs_entry_set_iter* it) {
  if (it->top == 0) {
    it->current = nullptr;
    return;
  }
  const int32_t t = it->stack[--it->top];
  push_left_path(it, right(it->nodes, t));
}
