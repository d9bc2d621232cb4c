// Directory entries and the sorted set a listing fills: an AA tree in one
// array of nodes addressed by 32-bit indexes (node 0 is the nil node), ordered
// by byte comparison of the names.
#pragma once

#include <cstdint>

#include "support/sso_string.h"

enum fs_entry_kind : int32_t {
  FS_KIND_OTHER = 0,
  FS_KIND_FILE = 1,
  FS_KIND_FOLDER = 2,
  FS_KIND_MISSING = 3,
  // A listed entry whose status could not be read (no search permission on
  // its folder, a symbolic-link loop): listed so that it is not lost unseen.
  FS_KIND_UNREADABLE = 4,
};

struct fs_stat {
  int32_t kind;  // fs_entry_kind
  int64_t size;  // regular files only, else 0
  // Identity of the file (0 when the file system does not tell), so that a
  // folder walk can see that it has come back to a folder it is inside.
  uint64_t device;
  uint64_t inode;
  // The file-type bits of the entry's mode (S_IFMT), 0 when not known: what
  // an entry of kind FS_KIND_OTHER is (a FIFO, a socket, a device).
  uint32_t type;
  // Nanoseconds since 1970 of the later of the last change of the
  // content and of the status (mtime, ctime); 0 when not known.
  int64_t changed;
};

struct fs_entry {
  sso_string name;  // owned
  int32_t kind;
  int64_t size;
};

void fs_entry_drop(fs_entry* entry);
// A deep copy; the name is empty when memory runs out.
fs_entry fs_entry_clone(const fs_entry* entry);
int fs_entry_compare(const fs_entry* a, const fs_entry* b);

struct fs_entry_set_node {
  int32_t links[2];  // left, right
  int8_t level;
  fs_entry entry;
};

// All zero is the empty set.
struct fs_entry_set {
  fs_entry_set_node* nodes;  // capacity + 1 nodes
  int32_t root;
  int32_t free_head;
  int32_t used;
  int32_t size;
  int32_t capacity;
};

// Takes the entry over. A name that is present already keeps the first entry
// and drops the new one; so does a failed allocation. True when inserted.
bool fs_entry_set_insert(fs_entry_set* set, fs_entry* entry);
// Releases every entry and the node array; the set is empty afterwards.
void fs_entry_set_drop_nodes(fs_entry_set* set);

// Walks the entries in ascending byte order of their names:
//   for (fs_entry_set_iter it = fs_entry_set_begin(&set); it.current; fs_entry_set_next(&it))
struct fs_entry_set_iter {
  fs_entry* current;  // null at the end
  fs_entry_set_node* nodes;
  int32_t top;
  int32_t stack[64];  // an AA tree of 2^31 nodes is at most 62 deep
};

fs_entry_set_iter fs_entry_set_begin(fs_entry_set* set);
void fs_entry_set_next(fs_entry_set_iter* it);
