// The POSIX table of the file-system layer. Paths arrive as pointer and
// length and are copied into NUL-terminated strings first; a path with a NUL
// inside would name a different file, so it is refused.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_system.h"

namespace {

// Copies the path into out; false when it holds a NUL byte or memory runs out.
bool terminated_path(const char* path, int64_t length, sso_string* out) {
  if (length < 0 || (length > 0 && memchr(path, '\0', static_cast<size_t>(length)) != nullptr)) {
    return false;
  }
  return sso_string_assign_n(out, path, length) != nullptr;
}

void posix_destroy(file_system*) {}

bool posix_stat(file_system*, const char* path, int64_t length, fs_stat* out) {
  return posix_stat_path(path, length, out);
}

bool posix_list(file_system*, const char* path, int64_t length, fs_entry_set* out) {
  sso_string folder{};
  if (!terminated_path(path, length, &folder)) return false;
  DIR* dir = opendir(sso_string_data(&folder));
  sso_string_drop(&folder);
  if (dir == nullptr) return false;
  sso_string entry_path{};
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* d = readdir(dir);
    if (d == nullptr) {
      complete = errno == 0;
      break;
    }
    if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
    sso_string_resize(&entry_path, 0, 0);
    sso_string_append_format(&entry_path, "%.*s/%s", static_cast<int>(length), path, d->d_name);
    fs_stat st{};
    // Entries that vanished, and those that are neither files nor folders,
    // are left out; one that cannot be examined is listed as such.
    if (!posix_stat_path(sso_string_data(&entry_path), sso_string_size(&entry_path), &st)) {
      st = fs_stat{};
      st.kind = FS_KIND_UNREADABLE;
    } else if (st.kind != FS_KIND_FILE && st.kind != FS_KIND_FOLDER) {
      continue;
    }
    fs_entry entry{};
    entry.kind = st.kind;
    entry.size = st.size;
    if (sso_string_assign_n(&entry.name, d->d_name, static_cast<int64_t>(strlen(d->d_name)))) {
      fs_entry_set_insert(out, &entry);
    }
  }
  sso_string_drop(&entry_path);
  closedir(dir);
  return complete;
}

bool posix_mkdir(file_system*, const char* path, int64_t length) {
  sso_string p{};
  const bool ok = terminated_path(path, length, &p) && mkdir(sso_string_data(&p), 0700) == 0;
  sso_string_drop(&p);
  return ok;
}

bool posix_remove(file_system*, const char* path, int64_t length) {
  sso_string p{};
  const bool ok = terminated_path(path, length, &p) && remove(sso_string_data(&p)) == 0;
  sso_string_drop(&p);
  return ok;
}

byte_stream* posix_open(file_system*, const char* path, int64_t length, uint32_t flags) {
  int mode = 0;
  if ((flags & (FS_OPEN_READ | FS_OPEN_WRITE)) == (FS_OPEN_READ | FS_OPEN_WRITE)) {
    mode = 2;
  } else if ((flags & FS_OPEN_READ) != 0) {
    mode = 0;
  } else if ((flags & FS_OPEN_WRITE) != 0) {
    mode = 1;
  } else {
    return nullptr;
  }
  sso_string p{};
  byte_stream* stream =
      terminated_path(path, length, &p) ? file_stream_open(sso_string_data(&p), mode) : nullptr;
  sso_string_drop(&p);
  return stream;
}

const file_system_ops posix_ops = {
    posix_destroy, posix_stat, posix_list, posix_mkdir, posix_remove, posix_open,
};

}  // namespace

bool posix_stat_path(const char* path, int64_t length, fs_stat* out) {
  sso_string p{};
  if (!terminated_path(path, length, &p)) return false;
  struct stat st {};
  const int rc = stat(sso_string_data(&p), &st);
  const int error = errno;
  sso_string_drop(&p);
  *out = fs_stat{};
  if (rc != 0) {
    if (error != ENOENT) return false;
    out->kind = FS_KIND_MISSING;
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    out->kind = FS_KIND_FILE;
    out->size = static_cast<int64_t>(st.st_size);
  } else {
    out->kind = S_ISDIR(st.st_mode) ? FS_KIND_FOLDER : FS_KIND_OTHER;
  }
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

file_system* posix_file_system_new(const char* root, int64_t root_length) {
  file_system* fs = file_system_new(root, root_length);
  if (fs == nullptr) return nullptr;
  fs_stat st{};
  if (!posix_stat_path(root, root_length, &st) || st.kind != FS_KIND_FOLDER) {
    file_system_free(fs);
    return nullptr;
  }
  fs->ops = &posix_ops;
  return fs;
}
