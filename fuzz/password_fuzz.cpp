// The password-file pattern over arbitrary text, entry by entry as the
// converter reads its password file: the key and password groups must lie
// inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/regex.h"

namespace {

constexpr int kMaxEntries = 1 << 16;

const utf8_regex& PasswordRegex() {
  static utf8_regex regex = [] {
    utf8_regex compiled{};
    if (utf8_regex_compile(&compiled, regex_password_entry_pattern, 0) != REGEX_OK) abort();
    return compiled;
  }();
  return regex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* begin = text.c_str();
  // The matcher sees the text up to its first NUL.
  const char* end = begin + std::strlen(begin);
  regex_span spans[REGEX_MAX_SPANS] = {};
  for (int i = 0; i < kMaxEntries; ++i) {
    if (utf8_regex_match(&PasswordRegex(), begin, spans, i > 0 ? REGEX_NEXT : 0) != REGEX_OK) break;
    for (int group = 0; group < 3; ++group) {
      const regex_span& span = spans[group];
      if (span.ptr == nullptr) continue;
      if (span.ptr < begin || span.length < 0 || span.ptr + span.length > end) abort();
    }
    if (spans[0].length == 0) break;
  }
  return 0;
}
