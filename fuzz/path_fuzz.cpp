// The path routines every command-line path goes through: base name,
// extension, stem and folder parts (which must lie inside the path), the
// normalisation, and the full path under a root, with root and path taken
// from the input (root up to the first NUL).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "support/file_system.h"
#include "support/path.h"
#include "support/sso_string.h"

namespace {

void CheckPart(const path_part& part, const std::string& path) {
  if (part.length == 0) return;
  const char* begin = path.data();
  if (part.ptr < begin || part.length < 0 || part.ptr + part.length > begin + path.size()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FuzzInput input(data, size);
  const std::string root = input.Field();
  const std::string path = input.Field();
  const int64_t length = static_cast<int64_t>(path.size());

  CheckPart(path_basename(path.data(), length), path);
  CheckPart(path_extension(path.data(), length), path);
  CheckPart(path_stem(path.data(), length), path);
  CheckPart(path_dirname(path.data(), length), path);
  (void)path_is_absolute(path.data(), length);

  sso_string normalized = sso_string_init();
  sso_string_assign_n(&normalized, path.data(), length);
  path_normalize(&normalized);
  if (sso_string_size(&normalized) < 0) abort();
  sso_string_drop(&normalized);

  if (file_system* fs = file_system_new(root.data(), static_cast<int64_t>(root.size()))) {
    sso_string full = sso_string_init();
    file_system_full_path(fs, path.data(), length, &full);
    sso_string_drop(&full);
    file_system_free(fs);
  }
  return 0;
}
