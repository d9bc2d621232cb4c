#include "support/work_publication.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "support/log.h"
#include "support/signals_held.h"

namespace {

void log_error_of(int error, const work_publication* pub, const char* action, const sso_string* path,
                  const sso_string* to = nullptr) {
  file_system_log_error(error, pub->fs, action, sso_string_data(path), sso_string_size(path),
                        to != nullptr ? sso_string_data(to) : nullptr, to != nullptr ? sso_string_size(to) : 0);
}

// Says why a working file's name did not name the file written (another
// run that took the base over meanwhile may have removed it and made its
// own there): nothing of the input may be published then.
void log_not_own(const work_publication* pub, const work_file* file, int32_t step, const fs_stat* named) {
  if (step == WORK_FILE_LOOK_FAILED) {
    log_error_of(errno, pub, "Could not look up", &file->name);
  } else if (log_enabled(LOG_ERROR)) {
    sso_string full{};
    file_system_full_path(pub->fs, sso_string_data(&file->name), sso_string_size(&file->name), &full);
    log_write(LOG_ERROR, nullptr, "Temporary file %s %s while this run wrote it", sso_string_data(&full),
              named->kind == FS_KIND_MISSING ? "was removed" : "was replaced by another file");
    sso_string_drop(&full);
  }
}

// Whether the working file's name still names it, saying why not.
bool still_own_file(const work_publication* pub, const work_file* file) {
  fs_stat named{};
  const int own = work_file_names_it(file, &named);
  if (own == 1) return true;
  log_not_own(pub, file, own < 0 ? WORK_FILE_LOOK_FAILED : WORK_FILE_TAKEN, &named);
  return false;
}

bool sync_output(const work_publication* pub, const work_output* p) {
  if (work_file_sync(p->file)) return true;
  const int error = errno;
  if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not flush %s file to disk", p->kind);
  log_error_of(error, pub, "Could not flush", &p->file->name);
  return false;
}

// Renames the working file onto its output name, or (nothing written)
// removes it, where its name still names it.
bool publish_or_remove(const work_publication* pub, const work_output* p) {
  fs_stat named{};
  const int32_t step = p->written
                           ? work_file_publish(p->file, sso_string_data(p->path), sso_string_size(p->path), &named)
                           : work_file_remove(p->file, &named);
  if (step == WORK_FILE_DONE) return true;
  if (step != WORK_FILE_STEP_FAILED) {
    log_not_own(pub, p->file, step, &named);
    return false;
  }
  const int error = errno;
  if (p->written) {
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Could not rename %s file to %s", p->kind, sso_string_data(p->path));
    log_error_of(error, pub, "Could not rename", &p->file->name, p->path);
  } else {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not remove %s file", p->kind);
    log_error_of(error, pub, "Could not remove", &p->file->name);
  }
  return false;
}

// Removes an output name that may not exist; *removed tells whether it did.
bool remove_output_name(const work_publication* pub, const work_output* p, bool* removed) {
  *removed = file_system_remove(pub->fs, sso_string_data(p->path), sso_string_size(p->path));
  if (*removed) return true;
  const int error = errno;
  fs_stat st{};
  if (file_system_stat(pub->fs, sso_string_data(p->path), sso_string_size(p->path), &st) &&
      st.kind == FS_KIND_MISSING) {
    return true;
  }
  if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not remove %s file", p->kind);
  log_error_of(error, pub, "Could not remove", p->path);
  return false;
}

// A failure that a second hard link meets where the folder allows a
// rename all the same: a file of another user (fs.protected_hardlinks), a
// file system without hard links (FAT), a file with as many links as it
// may have.
bool link_refused(int error) {
  return error == EPERM || error == EMLINK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS;
}

// What stands at an output name and is neither a file nor a link (a
// user's folder, a FIFO) is not an earlier output: it is never moved or
// removed, and the input fails.
bool holds_no_more_than_a_file(const work_publication* pub, const work_output* p) {
  fs_stat st{};
  if (!file_system_stat_name(pub->fs, sso_string_data(p->path), sso_string_size(p->path), &st)) {
    log_error_of(errno, pub, "Could not look up", p->path);
    return false;
  }
  if (st.kind == FS_KIND_MISSING || st.kind == FS_KIND_FILE || st.type == S_IFLNK) return true;
  if (log_enabled(LOG_ERROR)) {
    sso_string full{};
    file_system_full_path(pub->fs, sso_string_data(p->path), sso_string_size(p->path), &full);
    log_write(LOG_ERROR, nullptr, "Output %s is not a regular file and is left as it is", sso_string_data(&full));
    sso_string_drop(&full);
  }
  return false;
}

// Picks a free backup name from the try given on. One that is taken was
// left by a run that ended part way and may hold the only copy of an
// earlier output: it stays until this run's outputs are complete. Without
// a lock it may be another run's at work, and is passed over silently.
bool choose_backup(const work_publication* pub, work_output* p, int from) {
  for (p->backup_attempt = from; p->backup_attempt < pub->tries; ++p->backup_attempt) {
    pub->backup_name(p, p->backup_attempt, &p->backup);
    // The name itself: a symbolic link there (dangling or not) takes it.
    fs_stat st{};
    if (!file_system_stat_name(pub->fs, sso_string_data(&p->backup), sso_string_size(&p->backup), &st)) {
      log_error_of(errno, pub, "Could not look up", &p->backup);
      return false;
    }
    if (st.kind == FS_KIND_MISSING) return true;
    if (pub->clears_leftovers && p->backup_attempt < pub->numbered_tries)
      file_system_log_leftover(pub->fs, &p->backup, "Backup");
  }
  log_error_of(EEXIST, pub, "Could not make a backup name like", &p->backup);
  return false;
}

// Keeps what the output name holds (a file, a link: the name itself) under
// the backup name by a second hard link; nothing when the name is free.
// Where the second link is refused, the name itself goes to the backup
// name right before the name changes. A backup name another run took
// since it was looked at is passed over.
bool back_up(const work_publication* pub, work_output* p) {
  if (!holds_no_more_than_a_file(pub, p)) return false;
  int error = EEXIST;
  for (int from = 0; error == EEXIST && from < pub->tries; from = p->backup_attempt + 1) {
    if (!choose_backup(pub, p, from)) return false;
    if (file_system_link(pub->fs, sso_string_data(p->path), sso_string_size(p->path), sso_string_data(&p->backup),
                         sso_string_size(&p->backup))) {
      p->backed_up = true;
      return true;
    }
    error = errno;
  }
  if (error == ENOENT) return true;
  if (link_refused(error)) {
    p->move_aside = true;
    return true;
  }
  log_error_of(error, pub, "Could not link", p->path, &p->backup);
  return false;
}

// Renames the output name to its backup name (nothing when it is free).
bool move_aside(const work_publication* pub, work_output* p) {
  if (file_system_rename(pub->fs, sso_string_data(p->path), sso_string_size(p->path), sso_string_data(&p->backup),
                         sso_string_size(&p->backup))) {
    p->backed_up = true;
    p->changed = true;
    return true;
  }
  const int error = errno;
  if (error == ENOENT) return true;
  log_error_of(error, pub, "Could not rename", p->path, &p->backup);
  return false;
}

// Gives the output name the backup's file by a second link where a rename
// cannot (only where the backup was made by a link, so that links work):
// what the name holds now is new and goes first, and the backup
// goes only once the name holds its file. errno stays the rename's.
bool link_back(const work_publication* pub, const work_output* p) {
  const int error = errno;
  file_system* fs = pub->fs;
  const bool ok = (file_system_remove(fs, sso_string_data(p->path), sso_string_size(p->path)) || errno == ENOENT) &&
                  file_system_link(fs, sso_string_data(&p->backup), sso_string_size(&p->backup),
                                   sso_string_data(p->path), sso_string_size(p->path));
  if (ok) file_system_remove(fs, sso_string_data(&p->backup), sso_string_size(&p->backup));
  errno = error;
  return ok;
}

// Gives a changed output name back what it held before the run; false
// (logged) when it could not.
bool take_back(const work_publication* pub, work_output* p) {
  if (!p->changed) return true;
  const bool ok = p->backed_up ? file_system_rename(pub->fs, sso_string_data(&p->backup), sso_string_size(&p->backup),
                                                    sso_string_data(p->path), sso_string_size(p->path)) ||
                                     (!p->move_aside && link_back(pub, p))
                               : file_system_remove(pub->fs, sso_string_data(p->path), sso_string_size(p->path));
  if (ok) {
    p->backed_up = false;
    return true;
  }
  const int error = errno;
  if (p->backed_up) {
    log_error_of(error, pub, "Could not rename", &p->backup, p->path);
  } else {
    log_error_of(error, pub, "Could not remove", p->path);
  }
  return false;
}

// The backup goes once what it holds is back at the output name or the new
// outputs are complete; otherwise it holds the only copy of the earlier
// output, stays, and the log says where.
void settle_backup(const work_publication* pub, work_output* p, bool complete, bool restored) {
  if (p->backed_up && (complete || restored)) {
    file_system_remove(pub->fs, sso_string_data(&p->backup), sso_string_size(&p->backup));
  } else if (p->backed_up && log_enabled(LOG_ERROR)) {
    sso_string path{};
    sso_string backup{};
    file_system_full_path(pub->fs, sso_string_data(p->path), sso_string_size(p->path), &path);
    file_system_full_path(pub->fs, sso_string_data(&p->backup), sso_string_size(&p->backup), &backup);
    log_write(LOG_ERROR, nullptr, "The earlier %s is kept in %s", sso_string_data(&path), sso_string_data(&backup));
    sso_string_drop(&path);
    sso_string_drop(&backup);
  }
  // Backups left by earlier runs are superseded by complete outputs. Names
  // drawn past the numbered ones are no earlier run's.
  for (int attempt = 0; complete && pub->clears_leftovers && attempt < p->backup_attempt &&
                        attempt < pub->numbered_tries;
       ++attempt) {
    pub->backup_name(p, attempt, &p->backup);
    file_system_remove(pub->fs, sso_string_data(&p->backup), sso_string_size(&p->backup));
  }
}

// Renames each file with content onto its output name and removes the
// output name of each file without, once every step that can fail on the
// files' content is done; with sync the folder's new entries reach the
// disk too. Every signal waits while names change, so that no handler
// meets a name half given back.
bool change_names(const work_publication* pub, work_output* outputs, int count) {
  const signals_held held;
  bool ok = true;
  for (int i = 0; i < count; ++i) ok = ok && back_up(pub, &outputs[i]);
  for (int i = 0; i < count; ++i) {
    work_output& p = outputs[i];
    if (ok && !p.written) {
      ok = publish_or_remove(pub, &p) && (p.move_aside ? move_aside(pub, &p) : remove_output_name(pub, &p, &p.changed));
    }
  }
  for (int i = 0; i < count; ++i) {
    work_output& p = outputs[i];
    if (ok && p.written) ok = (!p.move_aside || move_aside(pub, &p)) && publish_or_remove(pub, &p);
    if (ok && p.written) p.changed = true;
  }
  if (ok && pub->sync && !file_system_sync(pub->fs, pub->folder.ptr, pub->folder.length)) {
    const int error = errno;
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not flush output folder to disk");
    file_system_log_error(error, pub->fs, "Could not flush", pub->folder.ptr, pub->folder.length);
    ok = false;
  }
  for (int i = 0; i < count; ++i) {
    const bool restored = ok || take_back(pub, &outputs[i]);
    settle_backup(pub, &outputs[i], ok, restored);
  }
  return ok;
}

}  // namespace

bool work_publication_run(const work_publication* pub, work_output* outputs, int count) {
  for (int i = 0; i < count; ++i) {
    work_output& p = outputs[i];
    p.backup = sso_string{};
    p.backup_attempt = 0;
    p.move_aside = false;
    p.backed_up = false;
    p.changed = false;
  }
  // The names are looked at before anything is flushed or changed, and
  // each once more as it is renamed or removed: the files are held open
  // meanwhile, so that no other file has their identity.
  for (int i = 0; i < count; ++i)
    if (!still_own_file(pub, outputs[i].file)) return false;
  for (int i = 0; i < count; ++i)
    if (pub->sync && outputs[i].written && !sync_output(pub, &outputs[i])) return false;
  const bool ok = change_names(pub, outputs, count);
  for (int i = 0; i < count; ++i) sso_string_drop(&outputs[i].backup);
  return ok;
}

void file_system_log_error(int error, const file_system* root, const char* action, const char* path, int64_t length,
                           const char* to, int64_t to_length) {
  if (!log_enabled(LOG_ERROR)) return;
  sso_string full{};
  file_system_full_path(root, path, length, &full);
  if (to != nullptr) {
    sso_string_append_n(&full, " to ", 4);
    file_system_full_path(root, to, to_length, &full);
  }
  log_write(LOG_ERROR, nullptr, "%s %s: %s", action, sso_string_data(&full), strerror(error != 0 ? error : EIO));
  sso_string_drop(&full);
}

void file_system_log_leftover(const file_system* root, const sso_string* path, const char* what) {
  if (!log_enabled(LOG_WARNING)) return;
  sso_string full{};
  file_system_full_path(root, sso_string_data(path), sso_string_size(path), &full);
  log_write(LOG_WARNING, nullptr, "%s %s was left by an earlier run; another name is used", what,
            sso_string_data(&full));
  sso_string_drop(&full);
}
