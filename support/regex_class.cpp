// Character classes of the regular expressions: the braced class names, the
// POSIX bracket classes and the membership test behind every class code.
#include <cctype>
#include <cstring>

#include "support/regex_program.h"
#include "support/utf8.h"

namespace {

// Pairs a name as it is spelled in a pattern with the class kind it selects; both lookup tables
// below use this row shape.
struct class_name_row {
  const char* name;  // including the braces
  uint32_t kind;
};

// Searched in this order; the first row whose name the pattern text begins
// with is taken.
const class_name_row class_name_table[] = {
    {"{Alpha}", REGEX_CLASS_ALPHA},       {"{L&}", REGEX_CLASS_CASED},
    {"{Digit}", REGEX_CLASS_ND},          {"{Nd}", REGEX_CLASS_ND},
    {"{Lower}", REGEX_CLASS_LOWER},       {"{Ll}", REGEX_CLASS_LOWER},
    {"{Upper}", REGEX_CLASS_UPPER},       {"{Lu}", REGEX_CLASS_UPPER},
    {"{Cntrl}", REGEX_CLASS_CC},          {"{Cc}", REGEX_CLASS_CC},
    {"{Alnum}", REGEX_CLASS_ALNUM},       {"{Blank}", REGEX_CLASS_BLANK},
    {"{Space}", REGEX_CLASS_SPACE},       {"{Word}", REGEX_CLASS_WORD},
    {"{XDigit}", REGEX_CLASS_XDIGIT},     {"{Lt}", REGEX_CLASS_LT},
    {"{Nl}", REGEX_CLASS_NL},             {"{Pc}", REGEX_CLASS_PC},
    {"{Pd}", REGEX_CLASS_PD},             {"{Pf}", REGEX_CLASS_PF},
    {"{Pi}", REGEX_CLASS_PI},             {"{Zl}", REGEX_CLASS_ZL},
    {"{Zp}", REGEX_CLASS_ZP},             {"{Zs}", REGEX_CLASS_ZS},
    {"{Sc}", REGEX_CLASS_SC},             {"{Arabic}", REGEX_CLASS_ARABIC},
    {"{Cyrillic}", REGEX_CLASS_CYRILLIC}, {"{Devanagari}", REGEX_CLASS_DEVANAGARI},
    {"{Greek}", REGEX_CLASS_GREEK},       {"{Han}", REGEX_CLASS_HAN},
    {"{Latin}", REGEX_CLASS_LATIN},
};

// Names are stored without brackets or colons; regex_lookup_posix_class also demands ":]" straight
// after the name, so "alpha" is taken only when the name ends there.
const class_name_row posix_class_table[] = {
    {"alnum", REGEX_CLASS_POSIX_ALNUM}, {"alpha", REGEX_CLASS_POSIX_ALPHA},
    {"ascii", REGEX_CLASS_POSIX_ASCII}, {"blank", REGEX_CLASS_POSIX_BLANK},
    {"cntrl", REGEX_CLASS_POSIX_CNTRL}, {"digit", REGEX_CLASS_POSIX_DIGIT},
    {"graph", REGEX_CLASS_POSIX_GRAPH}, {"lower", REGEX_CLASS_POSIX_LOWER},
    {"print", REGEX_CLASS_POSIX_PRINT}, {"punct", REGEX_CLASS_POSIX_PUNCT},
    {"space", REGEX_CLASS_POSIX_SPACE}, {"upper", REGEX_CLASS_POSIX_UPPER},
    {"xdigit", REGEX_CLASS_POSIX_XDIGIT}, {"word", REGEX_CLASS_POSIX_WORD},
};

// OR-ing 0x20 folds the ASCII capitals onto lower case: 'G' (0x47) becomes 0x67 'g', so one range
// test covers both cases, while '@' (0x40) becomes 0x60 and stays outside.
bool ascii_letter(uint32_t cp) { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }
bool ascii_digit(uint32_t cp) { return cp >= '0' && cp <= '9'; }

// The POSIX classes follow the ASCII definitions of the default locale; no
// code point from 128 on belongs to any of them.
bool posix_class_matches(uint32_t kind, uint32_t cp) {
  // ASCII is tested before the 128 cutoff because it is the one class that the cutoff itself
  // defines.
  if (kind == REGEX_CLASS_POSIX_ASCII) return cp < 128;
  if (cp >= 128) return false;
  // The <cctype> calls need a value in unsigned char range, which the cutoff above guarantees.
  const int c = static_cast<int>(cp);
  switch (kind) {
    case REGEX_CLASS_POSIX_ALNUM: return isalnum(c) != 0;
    case REGEX_CLASS_POSIX_ALPHA: return isalpha(c) != 0;
    case REGEX_CLASS_POSIX_BLANK: return c == ' ' || c == '\t';
    case REGEX_CLASS_POSIX_CNTRL: return iscntrl(c) != 0;
    case REGEX_CLASS_POSIX_DIGIT: return isdigit(c) != 0;
    case REGEX_CLASS_POSIX_GRAPH: return isgraph(c) != 0;
    case REGEX_CLASS_POSIX_LOWER: return islower(c) != 0;
    case REGEX_CLASS_POSIX_PRINT: return isprint(c) != 0;
    case REGEX_CLASS_POSIX_PUNCT: return ispunct(c) != 0;
    case REGEX_CLASS_POSIX_SPACE: return isspace(c) != 0;
    case REGEX_CLASS_POSIX_UPPER: return isupper(c) != 0;
    case REGEX_CLASS_POSIX_XDIGIT: return isxdigit(c) != 0;
    case REGEX_CLASS_POSIX_WORD: return isalnum(c) != 0 || c == '_';
    default: return false;
  }
}

// Handles the Unicode-aware kinds; any other kind falls through to posix_class_matches, which
// answers false for kinds it does not know either.
bool class_kind_matches(uint32_t kind, uint32_t cp) {
  switch (kind) {
    case REGEX_CLASS_ALPHA: return utf8_isalpha(cp);
    case REGEX_CLASS_CASED: return utf8_iscased(cp);
    case REGEX_CLASS_ND: return utf8_in_group(UTF8_GROUP_ND, cp);
    // Lower case here means upper-casing changes the code point: 'a' maps to 'A' and matches,
    // while '1' maps to itself and does not; UPPER below is the mirror test.
    case REGEX_CLASS_LOWER: return utf8_toupper(cp) != cp;
    case REGEX_CLASS_UPPER: return utf8_tolower(cp) != cp;
    case REGEX_CLASS_CC: return utf8_in_group(UTF8_GROUP_CC, cp);
    case REGEX_CLASS_ALNUM:
      // ASCII takes a direct test; other code points use the Unicode alphabetic and decimal-digit
      // data.
      if (cp < 128) return ascii_letter(cp) || ascii_digit(cp);
      return utf8_isalpha(cp) || utf8_in_group(UTF8_GROUP_ND, cp);
    case REGEX_CLASS_BLANK:
      if (cp < 128) return cp == ' ' || cp == '\t';
      return utf8_in_group(UTF8_GROUP_ZS, cp);
    case REGEX_CLASS_SPACE:
      // '\t' to '\r' is 0x09 to 0x0D: tab, newline, vertical tab, form feed and carriage return.
      // Beyond ASCII, the line and paragraph separators count as well as the Zs spaces.
      if (cp < 128) return cp == ' ' || (cp >= '\t' && cp <= '\r');
      return cp == 0x2028 || cp == 0x2029 || utf8_in_group(UTF8_GROUP_ZS, cp);
    case REGEX_CLASS_WORD: return utf8_isword(cp);
    case REGEX_CLASS_XDIGIT:
      // Only ASCII hex digits match: 'F' (0x46) folds to 'f' (0x66) and passes.
      return ascii_digit(cp) || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'f');
    case REGEX_CLASS_LT: return utf8_in_group(UTF8_GROUP_LT, cp);
    case REGEX_CLASS_NL: return utf8_in_group(UTF8_GROUP_NL, cp);
    case REGEX_CLASS_PC: return utf8_in_group(UTF8_GROUP_PC, cp);
    case REGEX_CLASS_PD: return utf8_in_group(UTF8_GROUP_PD, cp);
    case REGEX_CLASS_PF: return utf8_in_group(UTF8_GROUP_PF, cp);
    case REGEX_CLASS_PI: return utf8_in_group(UTF8_GROUP_PI, cp);
    case REGEX_CLASS_ZL: return utf8_in_group(UTF8_GROUP_ZL, cp);
    case REGEX_CLASS_ZP: return utf8_in_group(UTF8_GROUP_ZP, cp);
    case REGEX_CLASS_ZS: return utf8_in_group(UTF8_GROUP_ZS, cp);
    case REGEX_CLASS_SC: return utf8_in_group(UTF8_GROUP_SC, cp);
    case REGEX_CLASS_ARABIC: return utf8_in_group(UTF8_GROUP_ARABIC, cp);
    case REGEX_CLASS_CYRILLIC: return utf8_in_group(UTF8_GROUP_CYRILLIC, cp);
    case REGEX_CLASS_DEVANAGARI: return utf8_in_group(UTF8_GROUP_DEVANAGARI, cp);
    case REGEX_CLASS_GREEK: return utf8_in_group(UTF8_GROUP_GREEK, cp);
    case REGEX_CLASS_HAN: return utf8_in_group(UTF8_GROUP_HAN, cp);
    case REGEX_CLASS_LATIN: return utf8_in_group(UTF8_GROUP_LATIN, cp);
    default: return posix_class_matches(kind, cp);
  }
}

}  // namespace

// Class codes are offset by REGEX_CLASS_CODE, and the negation bit is stripped before the kind
// test. Comparing the result with negated flips it: a member of a negated class gives true !=
// true, so false.
bool regex_class_matches(uint32_t class_code, uint32_t cp) {
  const uint32_t code = class_code - REGEX_CLASS_CODE;
  const bool negated = (code & REGEX_CLASS_NEGATED) != 0;
  return class_kind_matches(code & ~REGEX_CLASS_NEGATED, cp) != negated;
}

// Returns 0 when no name matches and then leaves name_length unwritten. On a match the length
// includes both braces: text "{Nd}5" gives 4 and REGEX_CLASS_CODE + REGEX_CLASS_ND.
uint32_t regex_lookup_class_name(const char* text, bool ignore_case, int32_t* name_length) {
  for (const class_name_row& row : class_name_table) {
    const size_t length = strlen(row.name);
    if (strncmp(text, row.name, length) != 0) continue;
    uint32_t kind = row.kind;
    // Without case, lower and upper case letters are simply cased letters.
    if (ignore_case && (kind == REGEX_CLASS_LOWER || kind == REGEX_CLASS_UPPER)) {
      kind = REGEX_CLASS_CASED;
    }
    *name_length = static_cast<int32_t>(length);
    return REGEX_CLASS_CODE + kind;
  }
  return 0;
}

// text may start with '^' before the name. The length counts from text, so it covers the caret,
// the name and the closing ":]": "^digit:]" gives 1 + 5 + 2 = 8, with the negation bit added to
// the code.
uint32_t regex_lookup_posix_class(const char* text, bool ignore_case, int32_t* length) {
  const bool negated = text[0] == '^';
  const char* name = negated ? text + 1 : text;
  for (const class_name_row& row : posix_class_table) {
    const size_t name_length = strlen(row.name);
    if (strncmp(name, row.name, name_length) != 0 || strncmp(name + name_length, ":]", 2) != 0) {
      continue;
    }
    uint32_t kind = row.kind;
    // Under ignore_case, lower and upper widen to alpha, just as the braced lookup widens them to
    // cased letters.
    if (ignore_case && (kind == REGEX_CLASS_POSIX_LOWER || kind == REGEX_CLASS_POSIX_UPPER)) {
      kind = REGEX_CLASS_POSIX_ALPHA;
    }
    *length = static_cast<int32_t>(name + name_length + 2 - text);
    return REGEX_CLASS_CODE + kind + (negated ? REGEX_CLASS_NEGATED : 0);
  }
  return 0;
}

// Returns how many bytes the code point took, or 0 at the end of the text, meaning a NUL or
// reaching end. A null end means the text is bounded only by its NUL. An invalid sequence yields
// REGEX_INVALID_CODEPOINT together with the length that utf8_decode reports.
int32_t regex_decode(const char* p, const char* end, uint32_t* cp) {
  if (end == nullptr) {
    if (*p == '\0') return 0;
    // Bound the sequence by the NUL without reading past it.
    int32_t k = 1;
    while (k < UTF8_MAX_BYTES && utf8_is_continuation(p[k])) ++k;
    // The scan stops at the first byte that is not a continuation byte, so a NUL ends it. A lead
    // byte followed by two continuation bytes gives k = 3.
    end = p + k;
  } else if (p >= end || *p == '\0') {
    return 0;
  }
  const utf8_decoded decoded = utf8_decode(p, end);
  *cp = decoded.valid ? decoded.codepoint : REGEX_INVALID_CODEPOINT;
  return decoded.length;
}
