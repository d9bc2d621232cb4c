// Front operations of the file-system layer: every one joins root and
// relative path and hands the result to the table of operations.
#include "support/file_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/signals_held.h"

namespace {

void default_destroy(file_system*) {}
bool default_stat(file_system*, const char*, int64_t, fs_stat*) { return false; }
bool default_list(file_system*, const char*, int64_t, fs_entry_set*) { return false; }
bool default_mkdir(file_system*, const char*, int64_t) { return false; }

// file_system_init installs this table: destroy does nothing, stat, list and mkdir fail, and the
// other slots are null. Most front operations answer a null slot with false or null, while
// settle_created counts it as success.
const file_system_ops default_ops = {
    default_destroy, default_stat, default_list, default_mkdir, nullptr, nullptr, nullptr,
    nullptr,         nullptr,      nullptr,      nullptr,       nullptr, nullptr,
    nullptr,         nullptr,      nullptr,
};

// The reason a slot failed for, kept while the front frees its paths.
struct errno_kept {
  // errno is read when this is built, after the slot call and before the frees, and the destructor
  // puts it back whatever the frees set.
  int saved = errno;
  ~errno_kept() { errno = saved; }
};

void drop_keeping_errno(sso_string* s) {
  const errno_kept kept;
  sso_string_drop(s);
}

// Matches only the whole path "..", two bytes long; file_system_full_path then leaves its output
// as it was.
bool is_parent_reference(const char* path, int64_t length) {
  return length == 2 && path[0] == '.' && path[1] == '.';
}

// A folder the walk is inside of, linked to the one around it.
struct walk_frame {
  uint64_t device;
  uint64_t inode;
  const walk_frame* outer;
};

// True when the folder's device and inode match any frame on the chain, so the walk never enters a
// folder it is already inside. Zero for both means no identity, and such a folder is never treated
// as seen.
bool inside(const walk_frame* frame, const fs_stat& folder) {
  if (folder.device == 0 && folder.inode == 0) return false;  // identity unknown
  for (; frame != nullptr; frame = frame->outer) {
    if (frame->device == folder.device && frame->inode == folder.inode) return true;
  }
  return false;
}

// Adds each entry of the folder to out, named by the folder path plus its own name, and descends
// into each sub-folder with a frame for this folder linked to outer. The listing's answer is not
// checked, so any entries it left are used.
void list_recursive(file_system* fs, const char* path, int64_t length, fs_entry_set* out,
                    const walk_frame* outer) {
  fs_stat folder{};
  if (!file_system_stat(fs, path, length, &folder) || inside(outer, folder)) return;
  const walk_frame frame{folder.device, folder.inode, outer};

  fs_entry_set entries{};
  file_system_list(fs, path, length, &entries);
  for (fs_entry_set_iter it = fs_entry_set_begin(&entries); it.current != nullptr;
       fs_entry_set_next(&it)) {
    fs_entry copy{};
    copy.kind = it.current->kind;
    copy.size = it.current->size;
    // With path "a/b" (length 3) and entry "c" the name is "a/b/c"; at the top, with length 0, it
    // is just "c", with no leading slash.
    sso_string_append_format(&copy.name, "%.*s%s%s", static_cast<int>(length), path,
                             length != 0 ? "/" : "", sso_string_data(&it.current->name));
    // copy.name is neither read nor dropped after the insert, so the path for the descent is
    // copied into child before it.
    sso_string child{};
    if (copy.kind == FS_KIND_FOLDER) {
      sso_string_assign_n(&child, sso_string_data(&copy.name), sso_string_size(&copy.name));
    }
    fs_entry_set_insert(out, &copy);
    if (sso_string_size(&child) != 0) {
      list_recursive(fs, sso_string_data(&child), sso_string_size(&child), out, &frame);
    }
    sso_string_drop(&child);
  }
  fs_entry_set_drop_nodes(&entries);
}

}  // namespace

// root must be non-empty and end in "/", because full paths are plain concatenation: root "/data/"
// and path "x" give "/data/x". root is emptied first so that old memory is not read as a string.
bool file_system_init(file_system* fs, const char* root, int64_t root_length) {
  if (fs == nullptr || root == nullptr || root_length <= 0 || root[root_length - 1] != '/') {
    return false;
  }
  fs->ops = &default_ops;
  fs->root = sso_string{};
  return sso_string_assign_n(&fs->root, root, root_length) != nullptr;
}

file_system* file_system_new(const char* root, int64_t root_length) {
  auto* fs = static_cast<file_system*>(calloc(1, sizeof(file_system)));
  if (fs == nullptr) return nullptr;
  if (!file_system_init(fs, root, root_length)) {
    free(fs);
    return nullptr;
  }
  return fs;
}

// The table's destroy runs before root is dropped, so it can still read root. fs itself is not
// freed; file_system_free does both.
void file_system_destroy(file_system* fs) {
  if (fs == nullptr) return;
  if (fs->ops != nullptr && fs->ops->destroy != nullptr) fs->ops->destroy(fs);
  sso_string_drop(&fs->root);
}

void file_system_free(file_system* fs) {
  file_system_destroy(fs);
  free(fs);
}

// Appends, so out must start empty, as every caller here passes a fresh string. A null fs or out,
// or the path "..", leaves out as it was, and the slot then gets a zero length.
void file_system_full_path(const file_system* fs, const char* path, int64_t length,
                           sso_string* out) {
  if (fs == nullptr || out == nullptr || is_parent_reference(path, length)) return;
  sso_string_append_n(out, sso_string_data(&fs->root), sso_string_size(&fs->root));
  sso_string_append_n(out, path, length);
}

// Most front calls below follow this shape: check the slot, join root and path in a fresh string,
// call the slot, then drop the string while keeping errno for the caller.
bool file_system_stat(file_system* fs, const char* path, int64_t length, fs_stat* out) {
  if (fs == nullptr || out == nullptr || fs->ops->stat == nullptr) return false;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool ok = fs->ops->stat(fs, sso_string_data(&full), sso_string_size(&full), out);
  drop_keeping_errno(&full);
  return ok;
}

// Without a stat_name slot it falls back to stat, so both answer alike for such a table.
bool file_system_stat_name(file_system* fs, const char* path, int64_t length, fs_stat* out) {
  if (fs == nullptr || out == nullptr) return false;
  if (fs->ops->stat_name == nullptr) return file_system_stat(fs, path, length, out);
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool ok = fs->ops->stat_name(fs, sso_string_data(&full), sso_string_size(&full), out);
  drop_keeping_errno(&full);
  return ok;
}

// Entries the slot placed in out are renamed even when it answers false; that answer is still what
// is returned.
bool file_system_list(file_system* fs, const char* path, int64_t length, fs_entry_set* out) {
  if (fs == nullptr || out == nullptr || fs->ops->list == nullptr) return false;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool listed = fs->ops->list(fs, sso_string_data(&full), sso_string_size(&full), out);
  // Built after the slot and before the drop, so the frees and inserts below leave the slot's
  // errno in place.
  const errno_kept kept;
  sso_string_drop(&full);
  // Entries named by their full path lose the root and one "/" after it.
  const char* root = sso_string_data(&fs->root);
  const int64_t root_length = sso_string_size(&fs->root);
  bool renamed = false;
  for (fs_entry_set_iter it = fs_entry_set_begin(out); it.current != nullptr;
       fs_entry_set_next(&it)) {
    sso_string* name = &it.current->name;
    // Names that do not start with the root bytes are left as they are. With root "/data/",
    // "/data/x/y" becomes "x/y", and a name equal to the root becomes empty.
    if (sso_string_size(name) < root_length ||
        memcmp(sso_string_data(name), root, static_cast<size_t>(root_length)) != 0) {
      continue;
    }
    int64_t cut = root_length;
    if (cut < sso_string_size(name) && sso_string_data(name)[cut] == '/') ++cut;
    sso_string_erase(name, 0, cut);
    renamed = true;
  }
  if (renamed) {
    // New names may sort differently: the tree is built again on them.
    fs_entry_set sorted{};
    for (fs_entry_set_iter it = fs_entry_set_begin(out); it.current != nullptr;
         fs_entry_set_next(&it)) {
      // Each entry is moved out by value and its node is zeroed, so dropping the old nodes frees
      // nothing the new set now holds.
      fs_entry moved = *it.current;
      *it.current = fs_entry{};
      fs_entry_set_insert(&sorted, &moved);
    }
    fs_entry_set_drop_nodes(out);
    *out = sorted;
  }
  return listed;
}

// path goes on without the root, because each step calls file_system_stat and file_system_list,
// which add it. The first call has no outer frame.
void file_system_list_recursive(file_system* fs, const char* path, int64_t length,
                                fs_entry_set* out) {
  if (fs == nullptr || out == nullptr) return;
  list_recursive(fs, path, length, out, nullptr);
}

// Calls the slot only when stat reports the path missing. An existing folder answers true, any
// other existing kind answers false with EEXIST, and a failed stat answers false.
bool file_system_mkdir(file_system* fs, const char* path, int64_t length) {
  fs_stat st{};
  if (!file_system_stat(fs, path, length, &st)) return false;
  if (st.kind == FS_KIND_FOLDER) return true;
  if (st.kind != FS_KIND_MISSING) {
    errno = EEXIST;
    return false;
  }
  if (fs->ops->mkdir == nullptr) return false;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool ok = fs->ops->mkdir(fs, sso_string_data(&full), sso_string_size(&full));
  drop_keeping_errno(&full);
  // errno here is the slot's, put back by drop_keeping_errno; on EEXIST a second stat decides.
  if (ok || errno != EEXIST) return ok;
  // Another process (a second run over the same tree) made it meanwhile.
  if (file_system_stat(fs, path, length, &st) && st.kind == FS_KIND_FOLDER) return true;
  errno = EEXIST;
  return false;
}

// Makes each component from the top down and stops at the first failure; empty components are
// skipped, and a zero length answers true. "a//b/" makes "/a" then "/a/b", so with root "/data/"
// the slot sees "/data//a" first.
bool file_system_mkdirs(file_system* fs, const char* path, int64_t length) {
  sso_string accumulated{};
  bool ok = true;
  for (int64_t i = 0; i < length && ok;) {
    int64_t end = i;
    while (end < length && path[end] != '/') ++end;
    if (end > i) {
      sso_string_append_format(&accumulated, "/%.*s", static_cast<int>(end - i), path + i);
      ok = file_system_mkdir(fs, sso_string_data(&accumulated), sso_string_size(&accumulated));
    }
    i = end + 1;
  }
  sso_string_drop(&accumulated);
  return ok;
}

bool file_system_remove(file_system* fs, const char* path, int64_t length) {
  if (fs == nullptr || fs->ops->remove == nullptr) return false;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool ok = fs->ops->remove(fs, sso_string_data(&full), sso_string_size(&full));
  drop_keeping_errno(&full);
  return ok;
}

byte_stream* file_system_open(file_system* fs, const char* path, int64_t length, uint32_t flags) {
  if (fs == nullptr || fs->ops->open == nullptr) return nullptr;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  byte_stream* stream = fs->ops->open(fs, sso_string_data(&full), sso_string_size(&full), flags);
  drop_keeping_errno(&full);
  return stream;
}

byte_stream* file_system_create(file_system* fs, const char* path, int64_t length) {
  if (fs == nullptr || fs->ops->create == nullptr) return nullptr;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  byte_stream* stream = nullptr;
  {
    const signals_held held;
    stream = fs->ops->create(fs, sso_string_data(&full), sso_string_size(&full));
  }
  drop_keeping_errno(&full);
  return stream;
}

bool file_system_rename(file_system* fs, const char* from, int64_t from_length, const char* to,
                        int64_t to_length) {
  if (fs == nullptr || fs->ops->rename == nullptr) return false;
  sso_string full_from{};
  sso_string full_to{};
  file_system_full_path(fs, from, from_length, &full_from);
  file_system_full_path(fs, to, to_length, &full_to);
  const bool ok = fs->ops->rename(fs, sso_string_data(&full_from), sso_string_size(&full_from),
                                  sso_string_data(&full_to), sso_string_size(&full_to));
  drop_keeping_errno(&full_from);
  drop_keeping_errno(&full_to);
  return ok;
}

bool file_system_link(file_system* fs, const char* from, int64_t from_length, const char* to,
                      int64_t to_length) {
  if (fs == nullptr || fs->ops->link == nullptr) return false;
  sso_string full_from{};
  sso_string full_to{};
  file_system_full_path(fs, from, from_length, &full_from);
  file_system_full_path(fs, to, to_length, &full_to);
  const bool ok = fs->ops->link(fs, sso_string_data(&full_from), sso_string_size(&full_from),
                                sso_string_data(&full_to), sso_string_size(&full_to));
  drop_keeping_errno(&full_from);
  drop_keeping_errno(&full_to);
  return ok;
}

bool file_system_sync(file_system* fs, const char* path, int64_t length) {
  if (fs == nullptr || fs->ops->sync == nullptr) return false;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool ok = fs->ops->sync(fs, sso_string_data(&full), sso_string_size(&full));
  drop_keeping_errno(&full);
  return ok;
}

namespace {

// A null status is pointed at a local so that it can always be written. unlock is required too,
// since file_system_lock_free calls it without a check. With a lock, any status but
// FS_LOCK_EMPTY_FILE becomes FS_LOCK_HELD; without one, HELD becomes FAILED.
fs_lock* take_lock(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
  int32_t ignored = FS_LOCK_FAILED;
  if (status == nullptr) status = &ignored;
  *status = FS_LOCK_FAILED;
  if (fs == nullptr || fs->ops->lock == nullptr || fs->ops->unlock == nullptr) return nullptr;
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  // The slot holds signals while it makes a lock file: a wait for a lock
  // must not hold off Ctrl-C.
  fs_lock* lock = fs->ops->lock(fs, sso_string_data(&full), sso_string_size(&full), kind, status);
  drop_keeping_errno(&full);
  if (lock != nullptr) {
    // fs and keep_file are set here, not by the slot; keep_file stays 0 unless
    // file_system_lock_release sets it before unlocking.
    lock->fs = fs;
    lock->keep_file = 0;
    if (*status != FS_LOCK_EMPTY_FILE) *status = FS_LOCK_HELD;
  } else if (*status == FS_LOCK_HELD) {
    *status = FS_LOCK_FAILED;
  }
  return lock;
}

}  // namespace

fs_lock* file_system_lock_writer(file_system* fs, const char* path, int64_t length, int32_t* status) {
  return take_lock(fs, path, length, FS_LOCK_WRITER, status);
}

fs_lock* file_system_lock_clean_up(file_system* fs, const char* path, int64_t length, int32_t* status) {
  return take_lock(fs, path, length, FS_LOCK_CLEAN_UP, status);
}

bool file_system_lock_free(fs_lock* lock) {
  if (lock == nullptr) return false;
  // The lock file's registration for removal goes with the file: a signal
  // between the two would leave the file behind.
  const signals_held held;
  return lock->fs->ops->unlock(lock);
}

// Same as file_system_lock_free, except that the unlock slot sees keep_file set to 1.
void file_system_lock_release(fs_lock* lock) {
  if (lock == nullptr) return;
  lock->keep_file = 1;
  file_system_lock_free(lock);
}

const char kMovedAsideLockPrefix[] = ".busrow-lock-";

// pid is written only on success. ".busrow-lock-123" gives 123, while "-0123" and a bare prefix
// fail. The 10-digit cap keeps the value within int64_t, so 9999999999 fails at the INT32_MAX
// check.
bool file_system_moved_aside_parse(const char* name, int64_t length, int64_t* pid) {
  const auto prefix = static_cast<int64_t>(sizeof kMovedAsideLockPrefix - 1);
  // A process id: 1 to 2^31 - 1, as the kernel gives them, without a
  // leading zero.
  if (length <= prefix || length > prefix + 10 || memcmp(name, kMovedAsideLockPrefix, prefix) != 0 ||
      name[prefix] == '0') {
    return false;
  }
  int64_t value = 0;
  for (int64_t i = prefix; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  if (value > INT32_MAX) return false;
  *pid = value;
  return true;
}

// out is zeroed before the slot, so fields the slot does not set compare as zero in
// fs_identity_equal.
bool file_system_identify_created(file_system* fs, byte_stream* stream, fs_identity* out) {
  if (fs == nullptr || stream == nullptr || out == nullptr || fs->ops->identify_created == nullptr) return false;
  *out = fs_identity{};
  return fs->ops->identify_created(fs, stream, out);
}

// A table without settle_created counts as settled.
bool file_system_settle_created(file_system* fs, byte_stream* stream) {
  if (fs == nullptr || stream == nullptr) return false;
  return fs->ops->settle_created == nullptr || fs->ops->settle_created(fs, stream);
}

bool file_system_identify(file_system* fs, const char* path, int64_t length, fs_identity* out) {
  if (fs == nullptr || out == nullptr || fs->ops->identify == nullptr) return false;
  *out = fs_identity{};
  sso_string full{};
  file_system_full_path(fs, path, length, &full);
  const bool ok = fs->ops->identify(fs, sso_string_data(&full), sso_string_size(&full), out);
  drop_keeping_errno(&full);
  return ok;
}

// Both pointers must be non-null, and all five fields, down to the nanoseconds, must match.
bool fs_identity_equal(const fs_identity* a, const fs_identity* b) {
  return a->device == b->device && a->inode == b->inode && a->size == b->size &&
         a->modified_seconds == b->modified_seconds && a->modified_nanoseconds == b->modified_nanoseconds;
}
