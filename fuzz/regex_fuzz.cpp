// The regular-expression compiler and matcher: the first byte holds compile
// and match flags, then the pattern up to a NUL, then the text. Every match
// is walked with REGEX_NEXT, and the spans it reports must lie in the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "support/regex.h"

namespace {

constexpr int kMaxMatches = 4096;

void CheckSpans(const regex_span* spans, int32_t count, const std::string& text) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  for (int32_t i = 0; i < count; ++i) {
    if (spans[i].ptr == nullptr) continue;
    if (spans[i].ptr < begin || spans[i].length < 0 || spans[i].ptr + spans[i].length > end) abort();
  }
}

void MatchAll(const utf8_regex& regex, const std::string& text, uint32_t flags) {
  regex_span spans[REGEX_MAX_SPANS] = {};
  const int32_t count = utf8_regex_capture_count(&regex);
  if (count < 1 || count > REGEX_MAX_SPANS) abort();
  for (int i = 0; i < kMaxMatches; ++i) {
    const int32_t result = utf8_regex_match(&regex, text.c_str(), spans, flags | (i > 0 ? REGEX_NEXT : 0));
    if (result != REGEX_OK) break;
    CheckSpans(spans, count, text);
    if (spans[0].length == 0) break;
  }
  // A search inside the first match's span.
  if (utf8_regex_match(&regex, text.c_str(), spans, flags) == REGEX_OK && spans[0].length > 0) {
    utf8_regex_match(&regex, text.c_str(), spans, flags | REGEX_WITHIN);
    CheckSpans(spans, count, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FuzzInput input(data, size);
  const uint8_t flags = input.Byte();
  const std::string pattern = input.Field();
  const std::string text = input.Field();
  utf8_regex regex{};
  if (utf8_regex_compile(&regex, pattern.c_str(), flags & (REGEX_DOT_NEWLINE | REGEX_IGNORE_CASE)) == REGEX_OK) {
    MatchAll(regex, text, flags & REGEX_WHOLE_LINES);
  }
  utf8_regex_free(&regex);
  return 0;
}
