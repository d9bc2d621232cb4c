#include "app/leftovers.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/csv_record_sink.h"
#include "app/record_sink.h"
#include "mdf/reachcounter.h"
#include "support/containers_hash.h"
#include "support/log.h"
#include "support/path.h"

namespace {

// The endings of a base's temporary files: each output's, for each try.
constexpr int kTempEndings = 2 * kWorkNameTries;

void make_temp_endings(sso_string* endings) {
  const char* const suffixes[2] = {kCanSuffix, kLinSuffix};
  for (int i = 0; i < kTempEndings; ++i) csv_work_ending(&endings[i], suffixes[i % 2], kTempEnding, i / 2);
}

// A temporary file's name: one of the numbered tries, or one a try past
// them drew (the first two endings are the unnumbered ones).
bool parse_temp_name(const sso_string* name, const sso_string* endings, work_name_parts* parts) {
  const char* entry = sso_string_data(name);
  const int64_t length = sso_string_size(name);
  for (int i = 0; i < kTempEndings; ++i) {
    if (output_work_name_parse(entry, length, sso_string_data(&endings[i]), parts)) return true;
  }
  sso_string whole{};
  bool parsed = false;
  for (int i = 0; i < 2 && !parsed; ++i) {
    parsed = csv_unique_work_ending(entry, length, sso_string_data(&endings[i]), &whole) &&
             output_work_name_parse(entry, length, sso_string_data(&whole), parts);
  }
  sso_string_drop(&whole);
  return parsed;
}

void hash_key(sso_string* key, uint64_t hash) {
  sso_string_resize(key, 0, 0);
  sso_string_append_format(key, "%016llX", static_cast<unsigned long long>(hash));
}

// The lock files of the listing by the hash of their base, so that a
// temporary file whose name was cut finds the lock its base was written
// under.
void index_lock(sso_string_map* locks, const sso_string* name, const work_name_parts& parts) {
  sso_string key{};
  sso_string value{};
  hash_key(&key, parts.hash);
  sso_string_assign_n(&value, sso_string_data(name), sso_string_size(name));
  sso_string_map_insert_or_assign(locks, key, value);
}

// The name of the lock file of a temporary file's base (empty when it
// cannot be named): made from the base where the name holds it whole,
// else the listed lock file whose base has the same hash and begins with
// the bytes the cut name kept.
void lock_of(const work_name_parts& temp, const sso_string_map* locks, sso_string* lock) {
  sso_string_resize(lock, 0, 0);
  if (!temp.cut) {
    sso_string base{};
    sso_string_assign_n(&base, temp.kept.ptr, temp.kept.length);
    output_work_name(lock, &base, kLockEnding);
    sso_string_drop(&base);
    return;
  }
  MDF_REACHED("leftovers.cut-name");
  sso_string key{};
  hash_key(&key, temp.hash);
  const hash_bucket b = sso_string_map_bucket(locks, &key);
  sso_string_drop(&key);
  if (b.index < 0 || locks->controls[b.index] == 0) return;
  const sso_string* name = &locks->slots[b.index].value;
  work_name_parts parts{};
  if (output_work_name_parse(sso_string_data(name), sso_string_size(name), kLockEnding, &parts) &&
      parts.kept.length >= temp.kept.length &&
      memcmp(parts.kept.ptr, temp.kept.ptr, static_cast<size_t>(temp.kept.length)) == 0) {
    sso_string_assign_n(lock, sso_string_data(name), sso_string_size(name));
  }
}

// "LOCK/" for a lock file and "LOCK/TEMP" for each temporary file of its
// base: a set in name order holds each base's files together after its
// lock.
void add_work(fs_entry_set* work, const sso_string* lock, const sso_string* temp) {
  fs_entry entry{};
  sso_string_append_format(&entry.name, "%s/%s", sso_string_data(lock), temp != nullptr ? sso_string_data(temp) : "");
  fs_entry_set_insert(work, &entry);
}

void log_removed(const file_system* root, const sso_string* path) {
  if (!log_enabled(LOG_INFO)) return;
  sso_string full{};
  file_system_full_path(root, sso_string_data(path), sso_string_size(path), &full);
  log_write(LOG_INFO, nullptr, "Removed %s, left by an earlier run that ended without removing it",
            sso_string_data(&full));
  sso_string_drop(&full);
}

// Removes a temporary file while its base's lock is held: a file or a
// link as a name, never a folder made at the name.
void remove_temp(file_system* root, const sso_string* path) {
  fs_stat st{};
  if (!file_system_stat_name(root, sso_string_data(path), sso_string_size(path), &st)) return;
  if (st.kind != FS_KIND_FILE && st.type != S_IFLNK) return;
  MDF_REACHED("leftovers.temp-removal");
  if (file_system_remove(root, sso_string_data(path), sso_string_size(path))) log_removed(root, path);
}

// Releases a base's lock, which removes the lock file that an earlier run
// left: named once it went (another user's in a sticky folder, or one on a
// read-only mount, stays). A base held without one removes nothing; where
// keep, the lock file stays (an empty one too young to be surely a killed
// run's).
void release(fs_lock* held, const file_system* root, const sso_string* lock_path, bool keep) {
  if (keep) {
    file_system_lock_release(held);
  } else if (file_system_lock_free(held)) {
    log_removed(root, lock_path);
  }
}

// Names a base whose files stay because no lock can hold it, because
// without the folder's lock its empty lock file may be one being made, or
// because its lock file cannot be locked, and why; a base a live run holds
// is not named.
void log_left_alone(const file_system* root, const sso_string* lock_path, int32_t status, int error) {
  if (!log_enabled(LOG_INFO) || status == FS_LOCK_BUSY) return;
  sso_string full{};
  file_system_full_path(root, sso_string_data(lock_path), sso_string_size(lock_path), &full);
  const char* left = "Left the working files of the base of";
  if (status == FS_LOCK_UNTOLD) {
    log_write(LOG_INFO, nullptr,
              "%s %s: its lock file cannot be opened by this user (%s), so whether its run has ended cannot be told",
              left, sso_string_data(&full), strerror(error != 0 ? error : EACCES));
  } else if (status == FS_LOCK_READ_ONLY) {
    log_write(LOG_INFO, nullptr,
              "%s %s: this file system locks only files open for writing, and its lock file is read-only to this user",
              left, sso_string_data(&full));
  } else if (status == FS_LOCK_NOT_FILE) {
    log_write(LOG_INFO, nullptr, "%s %s: its lock name holds no regular file", left, sso_string_data(&full));
  } else if (status == FS_LOCK_FAILED) {
    log_write(LOG_INFO, nullptr, "%s %s: its lock failed (%s)", left, sso_string_data(&full),
              strerror(error != 0 ? error : EIO));
  } else if (status == FS_LOCK_UNSUPPORTED) {
    log_write(LOG_INFO, nullptr, "Left the working files of the base of %s: the file system grants no lock (%s)",
              sso_string_data(&full), strerror(error != 0 ? error : ENOLCK));
  } else {
    log_write(LOG_INFO, nullptr, "Left the working files of the base of %s: its folder cannot be locked (%s) and %s",
              sso_string_data(&full), error == EWOULDBLOCK ? "another process holds it" : strerror(error != 0 ? error : EIO),
              status == FS_LOCK_NO_HOLD ? "no lock file is there" : "its lock file is empty (a run may be making it)");
  }
  sso_string_drop(&full);
}

// A base that no lock can hold for the clean-up, though no live run holds
// it either: the file system grants no lock (FS_LOCK_UNSUPPORTED), or the
// folder cannot be locked and no lock file is there (an empty one nobody
// held is held, FS_LOCK_EMPTY_FILE, and judged by age too). A writer that
// does not hold the folder passes over such a base's files rather than
// clear them, so nothing else ever would.
bool held_by_no_lock(int32_t status) { return status == FS_LOCK_UNSUPPORTED || status == FS_LOCK_NO_HOLD; }

// Where no lock can tell that a working file's run is gone, a file
// unchanged this long is surely a killed run's: a live run writes its
// temporary files as it converts (the rule maildir keeps for its own).
constexpr int64_t kUnlockedLeftoverAge = int64_t{36} * 3600 * 1000000000;

// Whether a working file (a file or a link as a name, never a folder made
// at the name) has been unchanged, content and status, for
// kUnlockedLeftoverAge by the clock's now (*now read at the first need);
// *gone where nothing is at the path.
bool unchanged_long(file_system* root, const sso_string* path, int64_t* now, bool* gone) {
  fs_stat st{};
  *gone = false;
  if (!file_system_stat_name(root, sso_string_data(path), sso_string_size(path), &st)) return false;
  *gone = st.kind == FS_KIND_MISSING;
  if (st.kind != FS_KIND_FILE && st.type != S_IFLNK) return false;
  if (*now == 0) *now = file_system_wall_clock();
  return st.changed != 0 && *now - st.changed >= kUnlockedLeftoverAge;
}

// Removes a working file of a base no lock can hold once it has been
// unchanged for long enough; false when it stays.
bool remove_if_unchanged(file_system* root, const sso_string* path, int64_t* now) {
  bool gone = false;
  if (!unchanged_long(root, path, now, &gone)) return gone;
  if (!file_system_remove(root, sso_string_data(path), sso_string_size(path))) return false;
  log_removed(root, path);
  return true;
}

// Whether the process of this id may still run: one of another user
// answers EPERM. Another machine's or another pid namespace's is not
// seen; the lock file it moved aside is one whose run had ended, and its
// removal there, once this one removed it, finds it gone and tries anew.
bool process_may_run(int64_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Lock files that writers moved aside to replace them (read-only ones
// whose runs ended, where the file system locks only files open for
// writing) and did not remove: killed between the move and the removal,
// or the removal failed. Such a file holds no lock any run needs: it goes
// once the process that moved it is gone, or once unchanged for
// kUnlockedLeftoverAge, and is named with why while it stays.
void remove_moved_aside(file_system* root, const sso_string* folder, fs_entry_set* entries, int64_t* now) {
  sso_string path{};
  for (fs_entry_set_iter it = fs_entry_set_begin(entries); it.current != nullptr; fs_entry_set_next(&it)) {
    const sso_string* name = &it.current->name;
    int64_t pid = 0;
    if (it.current->kind != FS_KIND_FILE ||
        !file_system_moved_aside_parse(sso_string_data(name), sso_string_size(name), &pid)) {
      continue;
    }
    path_join(&path, sso_string_data(folder), sso_string_size(folder), sso_string_data(name), sso_string_size(name));
    bool gone = false;
    const bool aged = unchanged_long(root, &path, now, &gone);
    if (gone) continue;
    if (aged || !process_may_run(pid)) {
      fs_stat st{};
      if (file_system_stat_name(root, sso_string_data(&path), sso_string_size(&path), &st) &&
          (st.kind == FS_KIND_FILE || st.type == S_IFLNK) &&
          file_system_remove(root, sso_string_data(&path), sso_string_size(&path))) {
        log_removed(root, &path);
      }
    } else if (log_enabled(LOG_INFO)) {
      sso_string full{};
      file_system_full_path(root, sso_string_data(&path), sso_string_size(&path), &full);
      log_write(LOG_INFO, nullptr, "Left %s: process %lld moved a lock file aside to this name and still runs",
                sso_string_data(&full), static_cast<long long>(pid));
      sso_string_drop(&full);
    }
  }
  sso_string_drop(&path);
}

// Adds to work each lock file of the listing and each temporary file whose
// base's lock can be named.
void collect_work(fs_entry_set* entries, fs_entry_set* work) {
  sso_string endings[kTempEndings] = {};
  make_temp_endings(endings);
  sso_string_map locks{};
  for (fs_entry_set_iter it = fs_entry_set_begin(entries); it.current != nullptr; fs_entry_set_next(&it)) {
    const sso_string* name = &it.current->name;
    work_name_parts parts{};
    if (it.current->kind != FS_KIND_FILE ||
        !output_work_name_parse(sso_string_data(name), sso_string_size(name), kLockEnding, &parts)) {
      continue;
    }
    add_work(work, name, nullptr);
    index_lock(&locks, name, parts);
  }
  sso_string lock{};
  for (fs_entry_set_iter it = fs_entry_set_begin(entries); it.current != nullptr; fs_entry_set_next(&it)) {
    work_name_parts parts{};
    if (it.current->kind != FS_KIND_FILE || !parse_temp_name(&it.current->name, endings, &parts)) continue;
    lock_of(parts, &locks, &lock);
    if (sso_string_size(&lock) != 0) add_work(work, &lock, &it.current->name);
  }
  sso_string_drop(&lock);
  sso_string_map_drop(&locks);
  for (sso_string& ending : endings) sso_string_drop(&ending);
}

}  // namespace

void remove_leftovers(file_system* root, const sso_string* folder, fs_entry_set* entries) {
  fs_entry_set work{};
  collect_work(entries, &work);
  // Each base in turn: its lock is taken once one of its files is found
  // still there (files gone since the listing were a live run's, which
  // ended as it should: their base needs no lock of this run), then its
  // temporary files go. The lock is a clean-up's, which makes no lock
  // file: one made where a run had just removed its own would hold off the
  // next run of that base, and be named as left.
  // Where no lock can hold a base, its files go one by one once unchanged
  // for long enough; the base is named while any stays. So do those of a
  // base held by an empty lock file without the folder's lock (it may be a
  // writer's being made), whose lock file goes, as every lock file of a
  // base a lock can hold goes, only with its lock, held.
  sso_string held_name{};
  sso_string path{};
  sso_string lock_path{};
  fs_lock* held = nullptr;
  bool tried = false;
  bool no_locks = false;
  bool by_age = false;
  bool lock_aged = false;
  bool stays = false;
  int32_t status = FS_LOCK_FAILED;
  int error = 0;
  int64_t now = 0;
  for (fs_entry_set_iter it = fs_entry_set_begin(&work); it.current != nullptr; fs_entry_set_next(&it)) {
    const char* key = sso_string_data(&it.current->name);
    const char* slash = strchr(key, '/');
    const int64_t lock_length = slash - key;
    if (sso_string_size(&held_name) != lock_length ||
        memcmp(sso_string_data(&held_name), key, static_cast<size_t>(lock_length)) != 0) {
      release(held, root, &lock_path, by_age && !lock_aged);
      if (stays) log_left_alone(root, &lock_path, status, error);
      held = nullptr;
      tried = false;
      no_locks = false;
      by_age = false;
      lock_aged = false;
      stays = false;
      sso_string_assign_n(&held_name, key, lock_length);
      path_join(&lock_path, sso_string_data(folder), sso_string_size(folder), key, lock_length);
    }
    const bool is_lock = slash[1] == '\0';
    if (is_lock) {
      sso_string_assign_n(&path, sso_string_data(&lock_path), sso_string_size(&lock_path));
    } else {
      path_join(&path, sso_string_data(folder), sso_string_size(folder), slash + 1,
                sso_string_size(&it.current->name) - lock_length - 1);
    }
    if (!tried) {
      fs_stat st{};
      if (!file_system_stat_name(root, sso_string_data(&path), sso_string_size(&path), &st) ||
          st.kind == FS_KIND_MISSING) {
        continue;
      }
      tried = true;
      status = FS_LOCK_FAILED;
      held = file_system_lock_clean_up(root, sso_string_data(&lock_path), sso_string_size(&lock_path), &status);
      if (held == nullptr) {
        MDF_REACHED("leftovers.lock-refused");
        error = errno;
        no_locks = held_by_no_lock(status);
        stays = !no_locks;
      } else if (status == FS_LOCK_EMPTY_FILE) {
        by_age = true;
        error = held->folder_error;
      }
    }
    if (is_lock && by_age) {
      bool gone = false;
      lock_aged = unchanged_long(root, &path, &now, &gone);
      if (!lock_aged && !gone) stays = true;
    } else if (is_lock && status == FS_LOCK_NO_HOLD) {
      // No lock file was at the name when the lock was tried: one there
      // now is a writer's.
    } else if (held != nullptr && !by_age) {
      if (!is_lock) remove_temp(root, &path);
    } else if ((no_locks || by_age) && !remove_if_unchanged(root, &path, &now)) {
      stays = true;
    }
  }
  release(held, root, &lock_path, by_age && !lock_aged);
  if (stays) log_left_alone(root, &lock_path, status, error);
  remove_moved_aside(root, folder, entries, &now);
  sso_string_drop(&held_name);
  sso_string_drop(&path);
  sso_string_drop(&lock_path);
  fs_entry_set_drop_nodes(&work);
}
