// The password file as the converter loads it: the input is written to a
// file, which the loader reads whole and searches entry by entry into the
// password map. The same search, walked here, must find every key and
// password inside the text, and the map must hold exactly its keys, each
// with the first password given for it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "app/tool_config.h"
#include "fuzz_input.h"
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

std::string Text(const regex_span& span) {
  return span.ptr != nullptr ? std::string(span.ptr, static_cast<size_t>(span.length)) : std::string();
}

// Key to first password, found the way the loader searches.
std::map<std::string, std::string> Entries(const std::string& text) {
  const char* begin = text.c_str();
  // The matcher sees the text up to its first NUL.
  const char* end = begin + std::strlen(begin);
  std::map<std::string, std::string> entries;
  regex_span spans[REGEX_MAX_SPANS] = {};
  spans[0] = {begin, 0};
  for (int i = 0; i < kMaxEntries; ++i) {
    if (utf8_regex_match(&PasswordRegex(), begin, spans, REGEX_NEXT) != REGEX_OK) break;
    for (int group = 0; group < 3; ++group) {
      const regex_span& span = spans[group];
      if (span.ptr == nullptr) continue;
      if (span.ptr < begin || span.length < 0 || span.ptr + span.length > end) abort();
    }
    entries.emplace(Text(spans[1]), Text(spans[2]));
    if (spans[0].length <= 0) break;
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FILE* file = std::fopen(fuzzutil::ScratchFile().c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
    abort();
  }

  tool_config config;
  tool_config_init(&config);
  sso_string path{};
  sso_string_assign_n(&path, fuzzutil::ScratchFile().data(), static_cast<int64_t>(fuzzutil::ScratchFile().size()));
  int exit_code = -1;
  if (!load_password_file(&config, &path, true, &exit_code) || exit_code != -1) abort();
  sso_string_drop(&path);

  const std::map<std::string, std::string> expected = Entries(text);
  if (config.passwords.size < 0 || static_cast<size_t>(config.passwords.size) != expected.size()) {
    std::fprintf(stderr, "%d keys stored, %zu in the text\n", static_cast<int>(config.passwords.size),
                 expected.size());
    abort();
  }
  for (const auto& [key, password] : expected) {
    const sso_string* stored = password_map_find(&config.passwords, key.data(), static_cast<int64_t>(key.size()));
    if (stored == nullptr || std::string(sso_string_data(stored), static_cast<size_t>(sso_string_size(stored))) !=
                                 password) {
      std::fprintf(stderr, "key \"%s\" lost or not its first password\n", key.c_str());
      abort();
    }
  }
  tool_config_cleanup(&config);
  return 0;
}
