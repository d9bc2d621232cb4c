// Case mappings and group tests against known Unicode 15.0 facts.
#include <gtest/gtest.h>

#include "support/unicode_tables.h"
#include "support/utf8.h"

namespace {

struct CaseCase {
  uint32_t cp;
  uint32_t fold, lower, upper;
};

// Special and telling cases: title-case letters, letters that only fold,
// rows that cover unassigned code points, and code points outside the plane.
const CaseCase kCaseCases[] = {
    {'A', 'a', 'a', 'A'},
    {'z', 'z', 'z', 'Z'},
    {'@', '@', '@', '@'},
    {0x00B5, 0x03BC, 0x00B5, 0x039C},  // micro sign folds to mu, upper-cases to Mu
    {0x00C0, 0x00E0, 0x00E0, 0x00C0},
    {0x00D7, 0x00D7, 0x00D7, 0x00D7},  // multiplication sign inside a Latin range
    {0x00DF, 0x00DF, 0x00DF, 0x1E9E},
    {0x00FF, 0x00FF, 0x00FF, 0x0178},
    {0x0100, 0x0101, 0x0101, 0x0100},
    {0x0101, 0x0101, 0x0101, 0x0100},
    {0x0130, 0x0130, 0x0069, 0x0130},  // capital I with dot only lowers
    {0x0131, 0x0131, 0x0131, 0x0049},
    {0x0178, 0x00FF, 0x00FF, 0x0178},
    {0x017F, 0x0073, 0x017F, 0x0053},
    {0x01C4, 0x01C6, 0x01C6, 0x01C4},
    {0x01C5, 0x01C6, 0x01C5, 0x01C5},  // title case: folds, neither lowers nor uppers
    {0x01C6, 0x01C6, 0x01C6, 0x01C4},
    {0x01CB, 0x01CC, 0x01CB, 0x01CB},
    {0x01CD, 0x01CE, 0x01CE, 0x01CD},
    {0x01CE, 0x01CE, 0x01CE, 0x01CD},
    {0x01F2, 0x01F3, 0x01F2, 0x01F2},
    {0x023A, 0x2C65, 0x2C65, 0x023A},
    {0x2C65, 0x2C65, 0x2C65, 0x023A},
    {0x0345, 0x03B9, 0x0345, 0x0345},
    {0x03A3, 0x03C3, 0x03C3, 0x03A3},
    {0x03C2, 0x03C3, 0x03C2, 0x03A3},
    {0x03A2, 0x03A2, 0x03A2, 0x03A2},  // unassigned gap in the Greek capitals
    {0x10A0, 0x2D00, 0x2D00, 0x10A0},
    {0x10C7, 0x2D27, 0x2D27, 0x10C7},
    {0x10CD, 0x2D2D, 0x2D2D, 0x10CD},
    {0x13A0, 0x13A0, 0xAB70, 0x13A0},  // Cherokee folds to the capitals
    {0xAB70, 0x13A0, 0xAB70, 0x13A0},
    {0x1C80, 0x0432, 0x1C80, 0x0412},
    {0x1E9E, 0x00DF, 0x00DF, 0x1E9E},
    {0x1F52, 0x1F52, 0x1F52, 0x1F5A},  // stepping row reaches over the gap
    {0x1F59, 0x1F51, 0x1F51, 0x1F59},
    {0x1F5A, 0x1F52, 0x1F52, 0x1F5A},
    {0x1F80, 0x1F80, 0x1F80, 0x1F88},
    {0x1F88, 0x1F80, 0x1F88, 0x1F88},
    {0x212A, 0x006B, 0x006B, 0x212A},
    {0x2160, 0x2170, 0x2160, 0x2160},
    {0x2170, 0x2170, 0x2170, 0x2170},
    {0x24B6, 0x24D0, 0x24B6, 0x24B6},
    {0x24D0, 0x24D0, 0x24D0, 0x24D0},
    {0xA7CB, 0xA7CB, 0xA7CB, 0xA7CB},  // added after 15.0
    {0xFF21, 0xFF41, 0xFF41, 0xFF21},
    {0xFF41, 0xFF41, 0xFF41, 0xFF21},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0x10400, 0x10400, 0x10400, 0x10400},  // outside the plane: never mapped
    {0x10428, 0x10428, 0x10428, 0x10428},
};

// Each row is checked against all three mapping functions, and SCOPED_TRACE tags every failure
// with the row's code point in hex, so a single bad row can be found among the shared EXPECT
// lines. For example, the row for 0x01C5 expects a fold of 0x01C6 while lower and upper both
// return 0x01C5 unchanged.
TEST(UnicodeCase, MapsTableOfCodePoints) {
  for (const CaseCase& c : kCaseCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
    EXPECT_EQ(c.fold, utf8_casefold(c.cp));
    EXPECT_EQ(c.lower, utf8_tolower(c.cp));
    EXPECT_EQ(c.upper, utf8_toupper(c.cp));
  }
}

// The fold view is the leading UNICODE_FOLD_ROWS entries of unicode_case_rows, checked in place.
// The lower and upper views are lists of indices into that same row array, and each is walked in
// list order.
TEST(UnicodeCase, ViewsAreOrderedAndDisjoint) {
  // A lookup stops at the first row whose end reaches the code point, so a
  // row out of order or overlapping its predecessor would hide mappings.
  for (int i = 1; i < UNICODE_FOLD_ROWS; ++i) {
    // Strict less-than means consecutive rows may not even share an endpoint: a row ending at
    // 0x0101 must be followed by one starting at 0x0102 or later.
    EXPECT_LT(unicode_case_rows[i - 1][1], unicode_case_rows[i][0]) << "fold row " << i;
  }
  const uint16_t* prev = unicode_case_rows[0];
  for (int i = 0; i < UNICODE_LOWER_LIST; ++i) {
    // Each entry is an index into unicode_case_rows, so order is checked on the rows in the
    // sequence the list gives, not in array order.
    const uint16_t* row = unicode_case_rows[unicode_lower_list[i]];
    EXPECT_LT(prev[1], row[0]) << "lower entry " << i;
    prev = row;
  }
  prev = unicode_case_rows[0];
  for (int i = 0; i < UNICODE_UPPER_LIST; ++i) {
    const uint16_t* row = unicode_case_rows[unicode_upper_list[i]];
    // target_first moves the row's start by the same offset that takes row[1] to row[2]. For a row
    // {0x10, 0x20, 0x50} the offset is 0x30 and target_first is 0x40. The upper view is therefore
    // checked for ascending, non-overlapping ranges on the target side, against the previous row's
    // row[2].
    const int target_first = row[0] + (row[2] - row[1]);
    EXPECT_LT(prev[2], target_first) << "upper entry " << i;
    prev = row;
  }
}

// Scans the whole plane: folding a folded value must change nothing, and lower and upper must
// never leave the plane. ASSERT stops at the first failing code point, so a broken table does not
// flood the log with up to 65536 failures.
TEST(UnicodeCase, FoldingIsStableAndMappingsStayInPlane) {
  for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) {
    const uint32_t f = utf8_casefold(cp);
    ASSERT_EQ(f, utf8_casefold(f)) << std::hex << cp;
    ASSERT_LE(utf8_tolower(cp), 0xFFFFu);
    ASSERT_LE(utf8_toupper(cp), 0xFFFFu);
  }
}

// One membership expectation for utf8_in_group, where in is the expected result.
struct GroupCase {
  utf8_group group;
  uint32_t cp;
  bool in;
};

// The rows sit on both sides of range edges. Control characters are in at 0x1F and 0x9F and out at
// 0x20 and 0xA0. Devanagari is in at 0x0950 and 0x0955 but out at 0x0951 and 0x0954, so its ranges
// must break between those points. Code points above the plane, such as 0x20000 and 0x1DF00, are
// expected out.
const GroupCase kGroupCases[] = {
    {UTF8_GROUP_CC, 0x00, true},        {UTF8_GROUP_CC, 0x1F, true},
    {UTF8_GROUP_CC, 0x20, false},       {UTF8_GROUP_CC, 0x7F, true},
    {UTF8_GROUP_CC, 0x9F, true},        {UTF8_GROUP_CC, 0xA0, false},
    {UTF8_GROUP_LT, 0x01C5, true},      {UTF8_GROUP_LT, 0x01C4, false},
    {UTF8_GROUP_LT, 0x1F88, true},      {UTF8_GROUP_ND, '7', true},
    {UTF8_GROUP_ND, 0x0660, true},      {UTF8_GROUP_ND, 0xFF10, true},
    {UTF8_GROUP_ND, 0x00B2, false},     {UTF8_GROUP_NL, 0x2160, true},
    {UTF8_GROUP_PC, '_', true},         {UTF8_GROUP_PC, 0x203F, true},
    {UTF8_GROUP_PD, '-', true},         {UTF8_GROUP_PD, 0x2014, true},
    {UTF8_GROUP_PF, 0x00BB, true},      {UTF8_GROUP_PI, 0x00AB, true},
    {UTF8_GROUP_SC, '$', true},         {UTF8_GROUP_SC, 0x20AC, true},
    {UTF8_GROUP_ZL, 0x2028, true},      {UTF8_GROUP_ZP, 0x2029, true},
    {UTF8_GROUP_ZS, ' ', true},         {UTF8_GROUP_ZS, 0x3000, true},
    {UTF8_GROUP_ZS, '\t', false},       {UTF8_GROUP_ARABIC, 0x0627, true},
    {UTF8_GROUP_CYRILLIC, 0x0416, true}, {UTF8_GROUP_CYRILLIC, 0x1C80, true},
    {UTF8_GROUP_DEVANAGARI, 0x0900, true}, {UTF8_GROUP_DEVANAGARI, 0x0950, true},
    {UTF8_GROUP_DEVANAGARI, 0x0951, false}, {UTF8_GROUP_DEVANAGARI, 0x0954, false},
    {UTF8_GROUP_DEVANAGARI, 0x0955, true}, {UTF8_GROUP_DEVANAGARI, 0xA8FF, true},
    {UTF8_GROUP_GREEK, 0x03A9, true},   {UTF8_GROUP_GREEK, 0x1F5A, false},
    {UTF8_GROUP_HAN, 0x4E00, true},     {UTF8_GROUP_HAN, 0x9FFF, true},
    {UTF8_GROUP_HAN, 0x20000, false},   {UTF8_GROUP_LATIN, 'A', true},
    {UTF8_GROUP_LATIN, '[', false},     {UTF8_GROUP_LATIN, 0x00AA, true},
    {UTF8_GROUP_LATIN, 0x00D7, false},  {UTF8_GROUP_LATIN, 0xFF5A, true},
    {UTF8_GROUP_LATIN, 0xFF5B, false},  {UTF8_GROUP_LATIN, 0x1DF00, false},
};

TEST(UnicodeGroups, MembershipTable) {
  for (const GroupCase& c : kGroupCases) {
    EXPECT_EQ(c.in, utf8_in_group(c.group, c.cp)) << "group " << c.group << " U+" << std::hex << c.cp;
  }
  // A group value equal to UTF8_GROUP_COUNT lies past the last real group and must report false,
  // even for 'a', which the Latin row shows is a member of a real group.
  EXPECT_FALSE(utf8_in_group(static_cast<utf8_group>(UTF8_GROUP_COUNT), 'a'));
}

TEST(UnicodeGroups, RangeCountsAndOrder) {
  // Pins the number of ranges in each group, indexed by enum value. Any change to a group's ranges
  // fails here until this row is updated.
  const int32_t counts[UTF8_GROUP_COUNT] = {2, 10, 37, 7, 6, 18, 10, 11, 18,
                                            1, 1, 7, 22, 8, 4, 33, 11, 34};
  for (int g = 0; g < UTF8_GROUP_COUNT; ++g) {
    const unicode_range_list& list = unicode_groups[g];
    EXPECT_EQ(counts[g], list.count) << "group " << g;
    for (int32_t i = 0; i < list.count; ++i) {
      EXPECT_LE(list.ranges[i].first, list.ranges[i].last);
      if (i > 0) {
        // The last + 1 < first check requires a gap of at least one code point. For example,
        // [0x10, 0x1F] followed by [0x20, 0x2F] fails because 0x20 < 0x20 is false, so touching
        // ranges must be stored as one range.
        EXPECT_LT(list.ranges[i - 1].last + 1, list.ranges[i].first);
      }
    }
  }
}

// Expected results of utf8_isalpha, utf8_iscased and utf8_isword for one code point.
struct ClassCase {
  uint32_t cp;
  bool alpha, cased, word;
};

// The three properties vary independently. '5' and 0xFF10 are word characters without being alpha,
// 0x00AA is alpha and word but not cased, and 0x2028 and 0x00D7 are in none of the three.
const ClassCase kClassCases[] = {
    {'a', true, true, true},         {'Z', true, true, true},
    {'5', false, false, true},       {'_', false, false, true},
    {'-', false, false, false},      {0x00AA, true, false, true},   // Latin, no case
    {0x00E9, true, true, true},      {0x01C5, true, true, true},
    {0x2160, true, false, true},     // Nl: folds, but neither lowers nor uppers
    {0x03A9, true, true, true},      {0x4E2D, true, false, true},
    {0x0968, true, false, true},     // Devanagari digit: the script counts as letters
    {0x0915, true, false, true},     {0x0627, true, false, true},
    {0xFF10, false, false, true},    {0x203F, false, false, true},
    {0x2028, false, false, false},   {0x00D7, false, false, false},
    {0x10400, false, false, false},
};

TEST(UnicodeClasses, AlphaCasedWord) {
  for (const ClassCase& c : kClassCases) {
    SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
    EXPECT_EQ(c.alpha, utf8_isalpha(c.cp));
    EXPECT_EQ(c.cased, utf8_iscased(c.cp));
    EXPECT_EQ(c.word, utf8_isword(c.cp));
  }
}

}  // namespace
