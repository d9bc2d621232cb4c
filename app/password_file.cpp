// The password file: its text is searched again and again for the next
// "key": "password" entry, each search starting where the previous entry
// ended, so that whatever stands between entries is ignored.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/tool_config.h"
#include "support/log.h"
#include "support/regex.h"

namespace {

enum read_result { READ_WHOLE, READ_FAILED, READ_TOO_LONG };

// Reads from the descriptor to its end, whatever its status says of its
// size: a pipe or a FIFO tells none. It stops at the first piece that
// goes past kPasswordFileMax, so no more than one piece (16 KiB) past it
// is read.
read_result read_to_end(int fd, sso_string* text) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return READ_FAILED;
    if (n == 0) return READ_WHOLE;
    if (sso_string_size(text) + n > kPasswordFileMax) return READ_TOO_LONG;
    if (sso_string_append_n(text, chunk, n) == nullptr) return READ_FAILED;
  }
}

// Opens the password file named with --password-file: whatever it is, a
// pipe too (a FIFO waits for its writer); but a folder opens for reading
// and holds no text, and must not pass for an empty file. -1 when it
// cannot be opened.
int open_named_file(const sso_string* path) {
  const int fd = open(sso_string_data(path), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the default password file when it is a regular file; -1 otherwise.
// Opened without waiting, so that a FIFO or a device of that name is looked
// at instead of blocking the run before its first input; a missing file is
// no news.
int open_default_file(const sso_string* path) {
  const int fd = open(sso_string_data(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const bool looked_at = fstat(fd, &st) == 0;
  if (looked_at && S_ISREG(st.st_mode)) return fd;
  if (looked_at && log_enabled(LOG_WARNING))
    log_write(LOG_WARNING, nullptr, "Default password file %s is not a regular file and was not read",
              sso_string_data(path));
  close(fd);
  return -1;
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
  const int fd = from_option ? open_named_file(path) : open_default_file(path);
  if (fd < 0 && from_option) {
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Failed to open password file at %s", sso_string_data(path));
    *exit_code = 129;
    return false;
  }
  sso_string text{};
  const read_result read = fd >= 0 ? read_to_end(fd, &text) : READ_FAILED;
  if (fd >= 0) close(fd);
  if (read == READ_TOO_LONG) {
    sso_string_drop(&text);
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Password file %s is longer than %lld bytes", sso_string_data(path),
                static_cast<long long>(kPasswordFileMax));
    *exit_code = 129;
    return false;
  }
  if (read == READ_WHOLE) {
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
