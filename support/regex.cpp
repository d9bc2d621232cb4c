// Public face of the regular expressions: compile, match, free.
#include "support/regex.h"

#include <cstdlib>

#include "support/regex_program.h"

// The password ends at its first double quote: the engine has no lazy
// quantifiers, so a "(.*?)" would run on to the last quote of the line.
const char regex_password_entry_pattern[] =
    "\\s*\"(default|[a-fA-F\\d]*)\"\\s*:\\s*\"([^\"]*)\"\\s*,?\\s*";

int32_t utf8_regex_compile(utf8_regex* regex, const char* pattern, uint32_t flags) {
  regex->error = regex_compile_program(pattern, flags, &regex->program);
  return regex->error;
}

int32_t utf8_regex_match(const utf8_regex* regex, const char* text, regex_span* spans,
                         uint32_t flags) {
  // A regex whose compile failed has no program to run.
  if (regex->program == nullptr) return REGEX_CANNOT_RUN;
  return regex_match_program(regex->program, text, spans, flags);
}

int32_t utf8_regex_capture_count(const utf8_regex* regex) {
  return regex->program == nullptr ? 0 : regex->program->group_count + 1;
}

void utf8_regex_free(utf8_regex* regex) {
  free(regex->program);
  regex->program = nullptr;
}

int32_t utf8_regex_match_once(const char* pattern, const char* text, regex_span* spans,
                              uint32_t flags) {
  utf8_regex regex{};
  const int32_t status = utf8_regex_compile(&regex, pattern, flags);
  if (status != REGEX_OK) return status;
  const int32_t result = utf8_regex_match(&regex, text, spans, flags);
  utf8_regex_free(&regex);
  return result;
}
