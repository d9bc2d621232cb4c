// The AA tree shared by the sorted maps and the file-system entry sets: nodes
// in one array addressed by 32-bit indexes, node 0 the nil node, freed nodes
// chained through their right link.
//
// Tree: {Node* nodes; int32_t root, free_head, used, size, capacity}.
// Node: {int32_t links[2] (left, right); int8_t level; then the entry}.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace aa_tree {

// Trees stay far below the int32 range of their indexes; an AA tree of this
// many nodes is at most 2 log2(n + 1) = 56 deep.
const int32_t kMaxNodes = 1 << 28;
const int kMaxDepth = 64;

template <class Node>
int32_t& left(Node* nodes, int32_t t) {
  return nodes[t].links[0];
}
template <class Node>
int32_t& right(Node* nodes, int32_t t) {
  return nodes[t].links[1];
}

// Grows the array to n + 1 nodes; false, changing nothing, when n is not
// above the capacity or memory runs out.
template <class Tree>
bool reserve(Tree* tree, int32_t n) {
  typedef typename std::remove_pointer<decltype(tree->nodes)>::type Node;
  if (n <= tree->capacity || n > kMaxNodes) return false;
  void* nodes = realloc(tree->nodes, (static_cast<size_t>(n) + 1) * sizeof(Node));
  if (!nodes) return false;
  tree->nodes = static_cast<Node*>(nodes);
  memset(static_cast<void*>(&tree->nodes[0]), 0, sizeof(Node));
  tree->capacity = n;
  return true;
}

// A fresh zeroed leaf of level 1, or 0 when memory runs out.
template <class Tree>
int32_t new_node(Tree* tree) {
  typedef typename std::remove_pointer<decltype(tree->nodes)>::type Node;
  int32_t n;
  if (tree->free_head) {
    n = tree->free_head;
    tree->free_head = right(tree->nodes, n);
  } else {
    if (tree->used == tree->capacity &&
        !reserve(tree, static_cast<int32_t>(int64_t{tree->used} * 3 / 2 + 4))) {
      return 0;
    }
    n = ++tree->used;
  }
  memset(static_cast<void*>(&tree->nodes[n]), 0, sizeof(Node));
  tree->nodes[n].level = 1;
  return n;
}

template <class Node>
int32_t skew(Node* nodes, int32_t t) {
  if (!t) return 0;
  const int32_t l = left(nodes, t);
  if (!l || nodes[l].level != nodes[t].level) return t;
  left(nodes, t) = right(nodes, l);
  right(nodes, l) = t;
  return l;
}

template <class Node>
int32_t split(Node* nodes, int32_t t) {
  if (!t) return 0;
  const int32_t r = right(nodes, t);
  if (!r || !right(nodes, r) || nodes[right(nodes, r)].level != nodes[t].level) return t;
  right(nodes, t) = left(nodes, r);
  left(nodes, r) = t;
  ++nodes[r].level;
  return r;
}

struct insert_result {
  int32_t node;  // 0 when memory ran out or the tree is too deep
  bool inserted;
};

// Finds the place of a key by compare(t), the sign of the key against node
// t, and links a fresh leaf there (the caller fills its entry), rebalancing
// on the way back up. An equal key answers its node, not inserted.
template <class Tree, class Compare>
insert_result insert(Tree* tree, Compare compare) {
  int32_t path[kMaxDepth];
  int side[kMaxDepth];
  int depth = 0;
  for (int32_t t = tree->root; t;) {
    const int c = compare(t);
    if (c == 0) return {t, false};
    if (depth == kMaxDepth) return {0, false};
    path[depth] = t;
    side[depth] = c > 0;
    ++depth;
    t = tree->nodes[t].links[c > 0];
  }
  const int32_t n = new_node(tree);
  if (!n) return {0, false};
  auto* nodes = tree->nodes;
  if (depth == 0) {
    tree->root = n;
  } else {
    nodes[path[depth - 1]].links[side[depth - 1]] = n;
  }
  for (int i = depth - 1; i >= 0; --i) {
    const int32_t t = split(nodes, skew(nodes, path[i]));
    if (i > 0) {
      nodes[path[i - 1]].links[side[i - 1]] = t;
    } else {
      tree->root = t;
    }
  }
  ++tree->size;
  return {n, true};
}

}  // namespace aa_tree
