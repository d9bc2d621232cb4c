#include "support/work_file.h"

#include <cerrno>

namespace {

void close_keeping_errno(work_file* file) {
  const int error = errno;
  // After the rename or removal: whatever the close reports was asked by
  // work_file_settle before the name changed, and a failure here cannot
  // take the step back.
  stream_close(file->stream);
  file->stream = nullptr;
  file->state = WORK_FILE_NONE;
  errno = error;
}

// The look before a step: WORK_FILE_DONE where the name names the file.
int32_t look(const work_file* file, fs_stat* named) {
  const int own = work_file_names_it(file, named);
  if (own < 0) return WORK_FILE_LOOK_FAILED;
  return own == 1 ? WORK_FILE_DONE : WORK_FILE_TAKEN;
}

}  // namespace

bool work_file_make(work_file* file, file_system* fs, const char* name, int64_t length) {
  file->fs = fs;
  file->state = WORK_FILE_NONE;
  file->identity = fs_identity{};
  if (sso_string_assign_n(&file->name, name, length) == nullptr) {
    errno = ENOMEM;
    return false;
  }
  file->stream = file_system_create(fs, name, length);
  if (file->stream == nullptr) return false;
  file->state = file_system_identify_created(fs, file->stream, &file->identity) ? WORK_FILE_KNOWN : WORK_FILE_MADE;
  return true;
}

byte_stream* work_file_stream(const work_file* file) { return file->stream; }

int work_file_names_it(const work_file* file, fs_stat* named) {
  *named = fs_stat{};
  if (file->state != WORK_FILE_KNOWN) return file->state == WORK_FILE_MADE ? 1 : 0;
  if (!file_system_stat_name(file->fs, sso_string_data(&file->name), sso_string_size(&file->name), named)) return -1;
  return named->kind == FS_KIND_FILE && named->device == file->identity.device &&
                 named->inode == file->identity.inode
             ? 1
             : 0;
}

bool work_file_settle(work_file* file) {
  if (file->stream == nullptr) return true;
  return file_system_settle_created(file->fs, file->stream);
}

bool work_file_sync(work_file* file) {
  return file_system_sync(file->fs, sso_string_data(&file->name), sso_string_size(&file->name));
}

int32_t work_file_publish(work_file* file, const char* to, int64_t to_length, fs_stat* named) {
  const int32_t looked = look(file, named);
  if (looked != WORK_FILE_DONE) return looked;
  if (!file_system_rename(file->fs, sso_string_data(&file->name), sso_string_size(&file->name), to, to_length))
    return WORK_FILE_STEP_FAILED;
  close_keeping_errno(file);
  return WORK_FILE_DONE;
}

int32_t work_file_remove(work_file* file, fs_stat* named) {
  const int32_t looked = look(file, named);
  if (looked != WORK_FILE_DONE) return looked;
  if (!file_system_remove(file->fs, sso_string_data(&file->name), sso_string_size(&file->name)))
    return WORK_FILE_STEP_FAILED;
  close_keeping_errno(file);
  return WORK_FILE_DONE;
}

void work_file_discard(work_file* file) {
  if (file->state != WORK_FILE_NONE) {
    fs_stat named{};
    // A name that cannot be looked at may name another file: it stays, as
    // a leftover that a later walk tells apart.
    if (work_file_names_it(file, &named) == 1)
      file_system_remove(file->fs, sso_string_data(&file->name), sso_string_size(&file->name));
  }
  if (file->stream != nullptr) close_keeping_errno(file);
  file->state = WORK_FILE_NONE;
}

void work_file_drop(work_file* file) {
  if (file == nullptr) return;
  work_file_discard(file);
  sso_string_drop(&file->name);
}
