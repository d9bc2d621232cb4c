// Case conversion of whole UTF-8 strings.
#include <cstring>

#include "support/sso_string.h"
#include "support/sso_string_internal.h"
#include "support/utf8.h"

namespace {

uint32_t map_codepoint(uint32_t cp, utf8_case_mode mode) {
  if (cp < 128) {
    if (mode == UTF8_CASE_UPPER) return cp >= 'a' && cp <= 'z' ? cp - 32 : cp;
    return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  }
  switch (mode) {
    case UTF8_CASE_FOLD:
      return utf8_casefold(cp);
    case UTF8_CASE_LOWER:
      return utf8_tolower(cp);
    case UTF8_CASE_UPPER:
      return utf8_toupper(cp);
  }
  return cp;
}

}  // namespace

sso_string sso_string_convert_case(const char* bytes, int64_t length, utf8_case_mode mode) {
  sso_string out{};
  if (length <= 0) return out;
  if (!sso_string_grow_to(&out, length * 3 / 2)) return out;
  const char* p = bytes;
  const char* end = bytes + length;
  int64_t n = 0;
  while (p < end) {
    const utf8_decoded d = utf8_decode(p, end);
    char encoded[UTF8_MAX_BYTES];
    int32_t k;
    if (!d.valid) {
      // Bytes of other encodings (Latin-1 file names) pass through one for
      // one, so they can neither grow the text nor lose their identity.
      encoded[0] = *p;
      k = 1;
    } else if (d.codepoint < 128) {
      encoded[0] = static_cast<char>(map_codepoint(d.codepoint, mode));
      k = 1;
    } else {
      k = utf8_write_codepoint(encoded, map_codepoint(d.codepoint, mode));
    }
    // The reserve covers every mapping of the tables; the check keeps the
    // writes inside the block should that ever change.
    if (n + k > sso_string_capacity(&out)) {
      sso_string_set_size(&out, n);
      if (!sso_string_grow_to(&out, (n + k) * 3 / 2)) {
        sso_string_drop(&out);
        return out;
      }
    }
    memcpy(sso_string_data(&out) + n, encoded, static_cast<size_t>(k));
    n += k;
    p += d.length;
  }
  sso_string_set_size(&out, n);
  sso_string_shrink(&out);
  return out;
}
