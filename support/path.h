// Path routines on pointer and length (results point into the argument), the
// normalisation every path argument of the command line goes through, and
// the working folder.
#pragma once

#include <cstdint>

#include "support/sso_string.h"

struct path_part {
  const char* ptr;
  int64_t length;
};

// The text after the last "/"; the whole path without one; empty when the
// path ends in "/".
path_part path_basename(const char* path, int64_t length);
// The last "."-separated part of the base name: "gz" for a/file.tar.gz, empty
// for "file.", and the whole name for a name without a dot.
path_part path_extension(const char* path, int64_t length);
// The base name without its extension and the dot before it; empty for a
// name without a dot; the whole base name when the extension is empty.
path_part path_stem(const char* path, int64_t length);
// Up to and including the last "/"; empty without one.
path_part path_dirname(const char* path, int64_t length);
bool path_is_absolute(const char* path, int64_t length);
// Sets out to the folder, a "/" unless the folder is empty or ends in one,
// and the name.
void path_join(sso_string* out, const char* folder, int64_t folder_length, const char* name, int64_t name_length);

// In place: backslashes become "/", one left-to-right pass turns each "//"
// into "/", a relative path gets the working folder in front, "." and ".."
// segments are resolved by their text (a/b/.. is a/; the other "/" of a path
// with such segments collapse too), an existing folder ends in "/" and an
// existing regular file loses a trailing "/".
void path_normalize(sso_string* path);

// The working folder with a trailing "/", normalised; false when it cannot be
// read (also when it is longer than 2047 bytes and out's capacity).
bool current_directory(sso_string* out);
