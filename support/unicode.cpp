// Simple case mappings and group membership over the generated tables.
#include <cstddef>

#include "support/unicode_tables.h"
#include "support/utf8.h"

namespace {

// A row is {first, last, target_last}: a source range first..last and the end of its target range;
// d = target_last - last is the offset between them.
typedef const uint16_t case_row[3];

// Folding and lower case: the first row whose last is at least cp decides.
uint32_t map_forward(const case_row& row, uint32_t cp) {
  // A cp below first falls in a gap before this row and is unchanged. When d is 1 the range
  // alternates: with row {10, 15, 16}, cp 11 (same parity as 15) maps to 12 and cp 12 stays. Any
  // other d shifts the whole range: row {65, 90, 122} maps 70 to 102.
  const uint32_t first = row[0], last = row[1], target_last = row[2];
  if (cp < first) return cp;
  const int32_t d = static_cast<int32_t>(target_last) - static_cast<int32_t>(last);
  if (d == 1) return ((cp ^ last) & 1) == 0 ? cp + 1 : cp;
  return static_cast<uint32_t>(static_cast<int32_t>(cp) + d);
}

// Upper case reads a row backwards, from its target range to its source.
uint32_t map_backward(const case_row& row, uint32_t cp) {
  // The target range starts at first + d: with row {65, 90, 122}, cp 102 maps back to 70 and cp
  // 96, below 97, stays. When d is 1, a cp of the same parity as target_last maps to cp - 1.
  const uint32_t first = row[0], last = row[1], target_last = row[2];
  const int32_t d = static_cast<int32_t>(target_last) - static_cast<int32_t>(last);
  if (static_cast<int32_t>(cp) < static_cast<int32_t>(first) + d) return cp;
  if (d == 1) return ((cp ^ target_last) & 1) == 0 ? cp - 1 : cp;
  return static_cast<uint32_t>(static_cast<int32_t>(cp) - d);
}

}  // namespace

// Only codepoints up to 0xFFFF are mapped; the scan relies on the rows being sorted by last.
uint32_t utf8_casefold(uint32_t cp) {
  if (cp > 0xFFFF) return cp;
  for (int i = 0; i < UNICODE_FOLD_ROWS; ++i) {
    if (unicode_case_rows[i][1] >= cp) return map_forward(unicode_case_rows[i], cp);
  }
  return cp;
}

uint32_t utf8_tolower(uint32_t cp) {
  if (cp > 0xFFFF) return cp;
  // Row 0 is tried before the listed rows, so the list holds indices of further rows only.
  if (unicode_case_rows[0][1] >= cp) return map_forward(unicode_case_rows[0], cp);
  for (int i = 0; i < UNICODE_LOWER_LIST; ++i) {
    const case_row& row = unicode_case_rows[unicode_lower_list[i]];
    if (row[1] >= cp) return map_forward(row, cp);
  }
  return cp;
}

uint32_t utf8_toupper(uint32_t cp) {
  if (cp > 0xFFFF) return cp;
  // Upper case searches by the target end, row[2], since the cp is looked up in the target range.
  if (unicode_case_rows[0][2] >= cp) return map_backward(unicode_case_rows[0], cp);
  for (int i = 0; i < UNICODE_UPPER_LIST; ++i) {
    const case_row& row = unicode_case_rows[unicode_upper_list[i]];
    if (row[2] >= cp) return map_backward(row, cp);
  }
  return cp;
}

// The ranges are ascending, so the scan stops as soon as a range starts above cp.
bool utf8_in_group(utf8_group group, uint32_t cp) {
  if (static_cast<uint32_t>(group) >= UTF8_GROUP_COUNT || cp > 0xFFFF) return false;
  const unicode_range_list& list = unicode_groups[group];
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.ranges[i].first > cp) return false;
    if (list.ranges[i].last >= cp) return true;
  }
  return false;
}

// OR-ing 0x20 maps 'A' (0x41) to 'a' (0x61); '@' (0x40) becomes 0x60, which lies outside a to z.
static bool ascii_letter(uint32_t cp) { return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z'; }

bool utf8_isalpha(uint32_t cp) {
  if (cp < 128) return ascii_letter(cp);
  static const utf8_group letters[] = {UTF8_GROUP_LATIN, UTF8_GROUP_NL,         UTF8_GROUP_GREEK,
                                       UTF8_GROUP_CYRILLIC, UTF8_GROUP_HAN, UTF8_GROUP_DEVANAGARI,
                                       UTF8_GROUP_ARABIC};
  for (utf8_group g : letters) {
    if (utf8_in_group(g, cp)) return true;
  }
  return false;
}

// Cased means having a mapping in either direction or being in UTF8_GROUP_LT.
bool utf8_iscased(uint32_t cp) {
  if (cp < 128) return ascii_letter(cp);
  return utf8_toupper(cp) != cp || utf8_tolower(cp) != cp || utf8_in_group(UTF8_GROUP_LT, cp);
}

bool utf8_isword(uint32_t cp) {
  if (cp < 128) return cp == '_' || ascii_letter(cp) || (cp >= '0' && cp <= '9');
  return utf8_isalpha(cp) || utf8_in_group(UTF8_GROUP_ND, cp) || utf8_in_group(UTF8_GROUP_PC, cp);
}
