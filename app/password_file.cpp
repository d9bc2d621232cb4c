// The password file: its text is searched again and again for the next
// "key": "password" entry, each search starting where the previous entry
// ended, so that whatever stands between entries is ignored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/tool_config.h"
#include "support/byte_stream.h"
#include "support/log.h"
#include "support/regex.h"

namespace {

// Reads the whole file; false when it could not be read whole.
bool read_whole(byte_stream* file, sso_string* text) {
  const int64_t size = stream_size(file);
  if (size < 0) return false;
  char* data = sso_string_with_size(text, size, size);
  if (data == nullptr) return false;
  return size == 0 || stream_read(file, data, size) == size;
}

// Reads the default password file when it is a regular file; false (and
// no text) otherwise. Opened without waiting, so that a FIFO or a device
// of that name is looked at instead of blocking the run before its first
// input; a missing file is no news.
bool read_default_file(const sso_string* path, sso_string* text) {
  const int fd = open(sso_string_data(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    if (log_enabled(LOG_WARNING))
      log_write(LOG_WARNING, nullptr, "Default password file %s is not a regular file and was not read",
                sso_string_data(path));
    ok = false;
  }
  const int64_t size = ok ? static_cast<int64_t>(st.st_size) : 0;
  char* data = ok ? sso_string_with_size(text, size, size) : nullptr;
  int64_t got = 0;
  while (data != nullptr && got < size) {
    const ssize_t n = read(fd, data + got, static_cast<size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  close(fd);
  return data != nullptr && got == size;
}

void insert_entries(password_map* map, const sso_string* text, const utf8_regex* pattern) {
  regex_span spans[REGEX_MAX_SPANS] = {};
  spans[0] = {sso_string_data(text), 0};
  while (utf8_regex_match(pattern, sso_string_data(text), spans, REGEX_NEXT) == REGEX_OK) {
    const regex_span& key = spans[1];
    const regex_span& password = spans[2];
    sso_string key_text{};
    sso_string_assign_n(&key_text, key.ptr ? key.ptr : "", key.ptr ? key.length : 0);
    hash_insert_result<sso_string_map_slot> r = sso_string_map_insert_entry(map, &key_text);
    bool stored = false;
    if (r.slot != nullptr && r.inserted) {
      r.slot->key = key_text;
      key_text = sso_string{};
      sso_string_assign_n(&r.slot->value, password.ptr ? password.ptr : "",
                          password.ptr ? password.length : 0);
      stored = true;
    }
    if (!stored && log_enabled(LOG_WARNING))
      log_write(LOG_WARNING, nullptr, "Failed to insert key for \"%s\" in password storage",
                sso_string_data(&key_text));
    sso_string_drop(&key_text);
    // Every entry holds at least its quotes; an empty match could not move on.
    if (spans[0].length <= 0) break;
  }
}

}  // namespace

bool load_password_file(tool_config* config, const sso_string* path, bool from_option, int* exit_code) {
  sso_string text{};
  bool have_text = false;
  if (from_option) {
    // Named on purpose: read whatever it is, a pipe too; but a folder opens
    // for reading and holds no text, and must not pass for an empty file.
    struct stat st {};
    const bool folder = stat(sso_string_data(path), &st) == 0 && S_ISDIR(st.st_mode);
    byte_stream* file = folder ? nullptr : file_stream_open(sso_string_data(path), 0);
    if (file == nullptr) {
      if (log_enabled(LOG_ERROR))
        log_write(LOG_ERROR, nullptr, "Failed to open password file at %s", sso_string_data(path));
      *exit_code = 129;
      return false;
    }
    have_text = read_whole(file, &text);
    stream_close(file);
  } else {
    have_text = read_default_file(path, &text);
  }
  if (have_text) {
    utf8_regex pattern{};
    if (utf8_regex_compile(&pattern, regex_password_entry_pattern, 0) != REGEX_OK) {
      utf8_regex_free(&pattern);
      sso_string_drop(&text);
      if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not parse password file");
      *exit_code = 129;
      return false;
    }
    insert_entries(&config->passwords, &text, &pattern);
    utf8_regex_free(&pattern);
  }
  sso_string_drop(&text);
  if (log_enabled(LOG_INFO))
    log_write(LOG_INFO, nullptr, "%ld password(s) loaded", static_cast<long>(config->passwords.size));
  return true;
}
