// Replacing matches: the replacement text names groups as "$n" or "$nn;".
#include <climits>
#include <cstring>

#include "support/regex.h"
#include "support/regex_program.h"
#include "support/utf8.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_group(sso_string* out, const regex_span& span, int32_t group,
                  regex_replace_callback callback, sso_string* callback_out) {
  const char* text = span.ptr != nullptr ? span.ptr : "";
  if (callback != nullptr) {
    // Each reference starts from an empty output, so that one reference's
    // text never leaks into the next.
    sso_string_resize(callback_out, 0, 0);
    if (callback(group, text, span.length, callback_out)) {
      sso_string_append_n(out, sso_string_data(callback_out), sso_string_size(callback_out));
      return;
    }
  }
  sso_string_append_n(out, text, span.length);
}

void append_replacement(sso_string* out, const char* replacement, const regex_span* spans,
                        int32_t span_count, regex_replace_callback callback) {
  sso_string callback_out{};
  for (const char* r = replacement; *r != '\0';) {
    if (*r != '$') {
      sso_string_append_n(out, r++, 1);
      continue;
    }
    ++r;
    if (*r == '\0') break;  // a "$" that ends the replacement is dropped
    if (!is_digit(*r)) {
      // "$" followed by any other character stands for that character.
      int32_t length = 1;
      while (utf8_is_continuation(r[length])) ++length;
      sso_string_append_n(out, r, length);
      r += length;
      continue;
    }
    int32_t group = *r - '0';
    if (is_digit(r[1]) && r[2] == ';') {
      group = group * 10 + (r[1] - '0');
      r += 3;
    } else {
      r += 1;
    }
    if (group < span_count) append_group(out, spans[group], group, callback, &callback_out);
  }
  sso_string_drop(&callback_out);
}

}  // namespace

sso_string utf8_regex_replace(const utf8_regex* regex, const char* text, int64_t length,
                              const char* replacement, int32_t count,
                              regex_replace_callback callback, uint32_t flags) {
  sso_string out{};
  const bool strip = (flags & REGEX_STRIP) != 0;
  const char* rest = text;
  const char* const end = text + length;
  const int32_t span_count = utf8_regex_capture_count(regex);
  const int32_t passes = count == 0 ? INT32_MAX : count;
  for (int32_t pass = 0; pass < passes && span_count > 0 && rest < end; ++pass) {
    // An empty rest would not narrow the search: "within" needs a span of
    // non-zero length, so the replacing ends there.
    regex_span spans[REGEX_MAX_SPANS] = {};
    spans[0] = regex_span{rest, end - rest};
    if (utf8_regex_match(regex, text, spans, REGEX_WITHIN) != REGEX_OK) break;
    const regex_span match = spans[0];
    if (!strip && match.ptr > rest) sso_string_append_n(&out, rest, match.ptr - rest);
    append_replacement(&out, replacement, spans, span_count, callback);
    rest = match.ptr + match.length;
    if (match.length == 0 && rest < end) {
      // An empty match would be found again on every pass: step one code
      // point past it.
      uint32_t cp = 0;
      const int32_t step = regex_decode(rest, end, &cp);
      const int32_t taken = step > 0 ? step : 1;
      if (!strip) sso_string_append_n(&out, rest, taken);
      rest += taken;
    }
  }
  if (!strip && rest < end) sso_string_append_n(&out, rest, end - rest);
  return out;
}

sso_string utf8_regex_replace_once(const char* text, const char* pattern,
                                   const char* replacement, int32_t count,
                                   regex_replace_callback callback, uint32_t flags) {
  utf8_regex regex{};
  if (utf8_regex_compile(&regex, pattern, flags) != REGEX_OK) {
    sso_string copy{};
    sso_string_assign_n(&copy, text, static_cast<int64_t>(strlen(text)));
    return copy;
  }
  sso_string out = utf8_regex_replace(&regex, text, static_cast<int64_t>(strlen(text)),
                                      replacement, count, callback, flags);
  utf8_regex_free(&regex);
  return out;
}
