// Splitting paths into their parts, normalising path arguments and asking
// for the working folder.
#include "support/path.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/file_system.h"
#include "support/log.h"

namespace {

const char* last_of(const char* path, int64_t length, char c) {
  for (int64_t i = length - 1; i >= 0; --i) {
    if (path[i] == c) return path + i;
  }
  return nullptr;
}

enum { WORKING_FOLDER_CAPACITY = 2048 };

bool is_dot_segment(const char* segment, int64_t length) {
  return (length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.');
}

int64_t segment_end(const char* path, int64_t length, int64_t start) {
  int64_t end = start;
  while (end < length && path[end] != '/') ++end;
  return end;
}

// Removes the "." and ".." segments of an absolute path by their text (a
// ".." drops the segment before it; at "/" it drops nothing), so that names
// derived from the path never climb out of a folder the user chose. A path
// without such segments is left byte for byte as it is.
void resolve_dot_segments(sso_string* path) {
  const char* p = sso_string_data(path);
  const int64_t n = sso_string_size(path);
  if (!path_is_absolute(p, n)) return;
  bool found = false;
  for (int64_t i = 1; i <= n && !found; i = segment_end(p, n, i) + 1) {
    found = is_dot_segment(p + i, segment_end(p, n, i) - i);
  }
  if (!found) return;

  sso_string out{};
  sso_string_append_n(&out, "/", 1);
  bool names_folder = true;  // the result ends in "/"
  for (int64_t i = 1; i <= n;) {
    const int64_t end = segment_end(p, n, i);
    const int64_t length = end - i;
    if (length == 1 && p[i] == '.') {
      names_folder = true;
    } else if (length == 2 && p[i] == '.' && p[i + 1] == '.') {
      int64_t kept = sso_string_size(&out) - 1;  // without its last "/"
      while (kept > 0 && sso_string_data(&out)[kept - 1] != '/') --kept;
      sso_string_resize(&out, kept > 0 ? kept : 1, 0);
      names_folder = true;
    } else if (length > 0) {
      sso_string_append_n(&out, p + i, length);
      sso_string_append_n(&out, "/", 1);
      names_folder = end < n;
    }
    i = end + 1;
  }
  if (!names_folder && sso_string_size(&out) > 1) sso_string_resize(&out, sso_string_size(&out) - 1, 0);
  sso_string_drop(path);
  *path = out;
}

}  // namespace

path_part path_basename(const char* path, int64_t length) {
  const char* slash = last_of(path, length, '/');
  if (slash == nullptr) return path_part{path, length};
  return path_part{slash + 1, path + length - (slash + 1)};
}

path_part path_extension(const char* path, int64_t length) {
  const path_part base = path_basename(path, length);
  const char* dot = last_of(base.ptr, base.length, '.');
  if (dot == nullptr) return base;
  return path_part{dot + 1, base.ptr + base.length - (dot + 1)};
}

path_part path_stem(const char* path, int64_t length) {
  const path_part base = path_basename(path, length);
  const path_part extension = path_extension(path, length);
  if (extension.length == 0) return base;
  if (extension.ptr == base.ptr) return path_part{base.ptr, 0};  // no dot
  return path_part{base.ptr, extension.ptr - 1 - base.ptr};
}

path_part path_dirname(const char* path, int64_t length) {
  const char* slash = last_of(path, length, '/');
  if (slash == nullptr) return path_part{path, 0};
  return path_part{path, slash + 1 - path};
}

bool path_is_absolute(const char* path, int64_t length) { return length > 0 && path[0] == '/'; }

void path_join(sso_string* out, const char* folder, int64_t folder_length, const char* name, int64_t name_length) {
  sso_string_assign_n(out, folder, folder_length);
  if (folder_length != 0 && folder[folder_length - 1] != '/') sso_string_append_n(out, "/", 1);
  sso_string_append_n(out, name, name_length);
}

void path_normalize(sso_string* path) {
  char* p = sso_string_data(path);
  int64_t size = sso_string_size(path);
  std::replace(p, p + size, '\\', '/');
  // One pass: a run of three slashes leaves two.
  int64_t out = 0;
  for (int64_t i = 0; i < size;) {
    p[out++] = p[i];
    i += (p[i] == '/' && i + 1 < size && p[i + 1] == '/') ? 2 : 1;
  }
  sso_string_resize(path, out, 0);

  if (!path_is_absolute(sso_string_data(path), sso_string_size(path))) {
    sso_string absolute{};
    if (!current_directory(&absolute)) {
      sso_string_drop(&absolute);
      return;
    }
    // Joined directly, so that ".." stays a relative path like any other
    // ("/w/..", the working folder's parent) instead of vanishing.
    sso_string_append_n(&absolute, sso_string_data(path), sso_string_size(path));
    sso_string_drop(path);
    *path = absolute;
  }
  resolve_dot_segments(path);

  // A trailing "/" is not part of what is asked about: "f.mf4/" of a regular
  // file would fail with ENOTDIR although the file exists.
  const char* text = sso_string_data(path);
  size = sso_string_size(path);
  const bool trailing_slash = size > 1 && text[size - 1] == '/';
  fs_stat st{};
  if (!posix_stat_path(text, trailing_slash ? size - 1 : size, &st)) {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not stat path %s", text);
    return;
  }
  if (st.kind == FS_KIND_FOLDER && text[size - 1] != '/') {
    sso_string_append_n(path, "/", 1);
  } else if (st.kind == FS_KIND_FILE && trailing_slash) {
    sso_string_resize(path, size - 1, 0);
  }
}

bool current_directory(sso_string* out) {
  if (out == nullptr) return false;
  sso_string_resize(out, 0, 0);
  const int64_t capacity = std::max<int64_t>(WORKING_FOLDER_CAPACITY, sso_string_capacity(out));
  char* buffer = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
  if (buffer == nullptr) return false;
  const bool ok = getcwd(buffer, static_cast<size_t>(capacity)) != nullptr;
  if (ok) sso_string_assign_n(out, buffer, static_cast<int64_t>(strlen(buffer)));
  free(buffer);
  if (!ok) return false;
  if (sso_string_size(out) == 0 || sso_string_data(out)[sso_string_size(out) - 1] != '/') {
    sso_string_append_n(out, "/", 1);
  }
  path_normalize(out);
  return true;
}
