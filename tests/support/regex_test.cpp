#include "support/regex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Compiles pattern and matches text; answers the match result and, on a
// match, the text of every span (groups that took no part read "<none>").
struct match_result {
  int32_t code;
  std::vector<std::string> spans;
};

match_result Match(const char* pattern, const char* text, uint32_t compile_flags = 0,
                   uint32_t match_flags = 0) {
  utf8_regex regex{};
  match_result result{utf8_regex_compile(&regex, pattern, compile_flags), {}};
  if (result.code != REGEX_OK) return result;
  regex_span spans[REGEX_MAX_SPANS] = {};
  result.code = utf8_regex_match(&regex, text, spans, match_flags);
  if (result.code == REGEX_OK) {
    for (int32_t i = 0; i < utf8_regex_capture_count(&regex); ++i) {
      result.spans.push_back(spans[i].ptr == nullptr
                                 ? std::string("<none>")
                                 : std::string(spans[i].ptr, static_cast<size_t>(spans[i].length)));
    }
  }
  utf8_regex_free(&regex);
  return result;
}

std::string Whole(const char* pattern, const char* text, uint32_t compile_flags = 0,
                  uint32_t match_flags = 0) {
  const match_result r = Match(pattern, text, compile_flags, match_flags);
  return r.code == REGEX_OK ? r.spans[0] : "<" + std::to_string(r.code) + ">";
}

// Every match of the password pattern over text, as key/password pairs,
// continuing each search where the last one ended.
std::vector<std::pair<std::string, std::string>> PasswordEntries(const char* text) {
  std::vector<std::pair<std::string, std::string>> entries;
  utf8_regex regex{};
  EXPECT_EQ(utf8_regex_compile(&regex, regex_password_entry_pattern, 4), REGEX_OK);
  regex_span spans[REGEX_MAX_SPANS] = {};
  while (utf8_regex_match(&regex, text, spans, REGEX_NEXT) == REGEX_OK) {
    entries.emplace_back(std::string(spans[1].ptr, static_cast<size_t>(spans[1].length)),
                         std::string(spans[2].ptr, static_cast<size_t>(spans[2].length)));
    if (spans[0].length == 0) break;
  }
  utf8_regex_free(&regex);
  return entries;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(RegexPassword, MultiLineFileYieldsEveryEntry) {
  const char* text =
      "{\n"
      "  \"default\": \"fallback\",\n"
      "  \"0A1B2C3D\" : \"secret one\",\n"
      "  \"1234ABCD\":\"p@ss:w,rd\"\n"
      "}\n";
  EXPECT_EQ(PasswordEntries(text), (Entries{{"default", "fallback"},
                                            {"0A1B2C3D", "secret one"},
                                            {"1234ABCD", "p@ss:w,rd"}}));
}

TEST(RegexPassword, OneLineFileKeepsEntriesApart) {
  // With a lazy-looking "(.*?)" the first password would run to the last
  // quote of the line and swallow the entries after it.
  EXPECT_EQ(PasswordEntries("{\"AAAA0001\": \"a\", \"BBBB0002\": \"b\", \"default\": \"c\"}"),
            (Entries{{"AAAA0001", "a"}, {"BBBB0002", "b"}, {"default", "c"}}));
}

TEST(RegexPassword, LazyLookingPatternWouldSwallowEntries) {
  // What "(.*?)" does on one line: it matches as "(.*)" would.
  const match_result r = Match(R"re(\s*"(default|[a-fA-F\d]*)"\s*:\s*"(.*?)"\s*,?\s*)re",
                               "\"AAAA0001\": \"a\", \"BBBB0002\": \"b\"");
  ASSERT_EQ(r.code, REGEX_OK);
  EXPECT_EQ(r.spans[2], "a\", \"BBBB0002\": \"b");
}

TEST(RegexPassword, TextBetweenEntriesIsSkipped) {
  const char* text =
      "# devices\n\"AAAA0001\": \"one\" trailing words\nnot an entry: \"x\"\n"
      "\"BBBB0002\" : \"two\"";
  EXPECT_EQ(PasswordEntries(text), (Entries{{"AAAA0001", "one"}, {"BBBB0002", "two"}}));
}

TEST(RegexPassword, KeysInLowerCaseAndOfAnyLengthAreTaken) {
  // The pattern takes any run of hexadecimal digits; only the lookup decides
  // which keys can ever be used.
  EXPECT_EQ(PasswordEntries("\"abcdef01\": \"lower\", \"ABC\": \"short\", \"\": \"empty\","
                            " \"0123456789\": \"long\""),
            (Entries{{"abcdef01", "lower"}, {"ABC", "short"}, {"", "empty"},
                     {"0123456789", "long"}}));
  // Keys that are neither hexadecimal nor "default" are skipped over.
  EXPECT_EQ(PasswordEntries("\"XYZ\": \"no\", \"Default\": \"no\", \"00000001\": \"yes\""),
            (Entries{{"00000001", "yes"}}));
}

TEST(RegexPassword, PasswordStopsAtLineEnd) {
  // A password never spans lines: the quote on the next line does not close it.
  EXPECT_EQ(PasswordEntries("\"AAAA0001\": \"open\n\"BBBB0002\": \"b\""),
            (Entries{{"BBBB0002", "b"}}));
}

TEST(RegexPassword, PatternHasTheDocumentedForm) {
  EXPECT_STREQ(regex_password_entry_pattern,
               R"re(\s*"(default|[a-fA-F\d]*)"\s*:\s*"([^"]*)"\s*,?\s*)re");
}

TEST(RegexMatch, LeftmostLongest) {
  EXPECT_EQ(Whole("a|ab", "ab"), "ab");
  EXPECT_EQ(Whole("b|abc|ab", "xabcd"), "abc");
  EXPECT_EQ(Whole("a*", "baaa"), "");  // empty at the leftmost position wins
  EXPECT_EQ(Whole("x*", "xxxy"), "xxx");
  // "?" after a quantifier quantifies again: there are no lazy quantifiers.
  EXPECT_EQ(Whole("\"(.*?)\"", "\"a\" and \"b\""), "\"a\" and \"b\"");
  EXPECT_EQ(Whole("a+?", "aaa"), "aaa");
  EXPECT_EQ(Whole("(a|ab)(c|bcd)", "abcd"), "abcd");
  // A later start reaches the loop first; the earlier start still wins.
  EXPECT_EQ(Whole("b.+$", "baba\n"), "baba");
  EXPECT_EQ(Whole("[^a][ab]?+[^a]", "bbaabaa"), "bbaab");
}

TEST(RegexMatch, CaptureGroups) {
  const match_result r = Match("(a+)(b)?(c)", "xaac");
  ASSERT_EQ(r.code, REGEX_OK);
  EXPECT_EQ(r.spans, (std::vector<std::string>{"aac", "aa", "<none>", "c"}));
  const match_result nested = Match("((a)(b))+", "abab");
  ASSERT_EQ(nested.code, REGEX_OK);
  EXPECT_EQ(nested.spans, (std::vector<std::string>{"abab", "ab", "a", "b"}));
}

TEST(RegexMatch, OperatorsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* expected;
  } cases[] = {
      {"x{2}", "xx x{2}", "x{2}"},  // braces are literals
      {"a]b}", "a]b}", "a]b}"},
      {"\\Q.*\\E+", ".**.*x", ".**"},
      {"\\Qa|b", "a|b", "a|b"},
      {"\\x{41}\\x{3b1}", "A\xCE\xB1", "A\xCE\xB1"},
      {"\\x41", "x41", "x41"},
      {"a\\tb", "a\tb", "a\tb"},
      {"\\.", "a.b", "."},
      {"colou?r", "color", "color"},
      {"(ab)+", "ababa", "abab"},
      {"", "abc", ""},
      {"\xCE\xB1+", "\xCE\xB1\xCE\xB1\xCE\xB2", "\xCE\xB1\xCE\xB1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Whole(c.pattern, c.text), c.expected) << c.pattern;
  }
}

TEST(RegexMatch, AnchorsAndNewlines) {
  struct Case {
    const char* pattern;
    const char* text;
    uint32_t compile_flags;
    const char* expected;
  } cases[] = {
      {"^b", "a\nb", 0, "b"},
      {"^a", "ba", 0, "<-1>"},
      {"a$", "a\nb", 0, "a"},
      {"b$", "ab\n", 0, "b"},
      {"\\Aa", "b\na", 0, "<-1>"},
      {"a\\z", "a\n", 0, "<-1>"},
      {"a\\Z", "a\n", 0, "a"},
      {"a\\Z", "a\n\n", 0, "<-1>"},
      {"a.b", "a\nb", 0, "<-1>"},
      {"a.b", "a\nb", REGEX_DOT_NEWLINE, "a\nb"},
      {"(?s)a.b", "a\nb", 0, "a\nb"},
      {"(?s-s)a.b", "a\nb", 0, "<-1>"},
      {"[^a]", "\nb", 0, "b"},
      {"[^a]+", "xy\nz", 0, "xy"},
      {"\\bfoo\\b", "afoo foo", 0, "foo"},
      {"\\b-", "-x", 0, "-"},
      {"\\B", "ab", 0, ""},
      {"\\Ba", "a", 0, "<-1>"},
      {"o\\B", "o", 0, "<-1>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Whole(c.pattern, c.text, c.compile_flags), c.expected) << c.pattern;
  }
  // \B holds inside a word and not at its start
  const match_result r = Match("\\B.", "ab");
  ASSERT_EQ(r.code, REGEX_OK);
  EXPECT_EQ(r.spans[0], "b");
}

TEST(RegexMatch, IgnoreCase) {
  struct Case {
    const char* pattern;
    const char* text;
    uint32_t compile_flags;
    const char* expected;
  } cases[] = {
      {"K", "\xE2\x84\xAA", REGEX_IGNORE_CASE, "\xE2\x84\xAA"},  // U+212A KELVIN SIGN
      {"k", "x\xE2\x84\xAA", REGEX_IGNORE_CASE, "\xE2\x84\xAA"},
      {"s", "\xC5\xBF", REGEX_IGNORE_CASE, "\xC5\xBF"},  // U+017F LONG S
      {"[A-C]", "xb", REGEX_IGNORE_CASE, "b"},
      {"[a-c]+", "ABCD", REGEX_IGNORE_CASE, "ABC"},
      {"\xC3\x84", "\xC3\xA4", REGEX_IGNORE_CASE, "\xC3\xA4"},  // Ä matches ä
      {"\xCE\xA3", "\xCF\x83", REGEX_IGNORE_CASE, "\xCF\x83"},  // Σ matches σ
      {"abc", "xABC", REGEX_IGNORE_CASE, "ABC"},
      {"abc", "ABC", 0, "<-1>"},
      {"(?i)abc", "ABC", 0, "ABC"},
      {"(?i)a(?-i)b", "AB", 0, "<-1>"},
      {"(?i)a(?-i)b", "Ab", 0, "Ab"},
      {"[[:lower:]]+", "aB", REGEX_IGNORE_CASE, "aB"},
      {"\\p{Lu}+", "aB", REGEX_IGNORE_CASE, "aB"},
      {"\\p{Lu}+", "aB", 0, "B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Whole(c.pattern, c.text, c.compile_flags), c.expected) << c.pattern;
  }
}

TEST(RegexMatch, ClassesAndNamedClasses) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* expected;
  } cases[] = {
      {"\\p{Devanagari}", "a\xE0\xA4\x95", "\xE0\xA4\x95"},  // U+0915
      {"\\p{Foo}", "p{Foo}", "p{Foo}"},
      {"\\P{Foo}", "P{Foo}", "P{Foo}"},
      {"\\p{Greek}+", "a\xCE\xB1\xCE\xB2z", "\xCE\xB1\xCE\xB2"},
      {"\\P{Greek}+", "\xCE\xB1zz", "zz"},
      {"\\d+", "ab\xEF\xBC\x91" "23", "\xEF\xBC\x91" "23"},  // U+FF11 is Nd
      {"\\D+", "12ab3", "ab"},
      {"\\s+", "a \t\xE2\x80\xA8z", " \t\xE2\x80\xA8"},      // U+2028
      {"\\w+", "-_a\xC3\xA9" "9-", "_a\xC3\xA9" "9"},
      {"\\W", "a-", "-"},
      {"[a-cx]+", "dcbxay", "cbxa"},
      {"[-a]+", "b-a-", "-a-"},
      {"[a-]+", "b-a-", "-a-"},
      {"[\\d\\s]+", "a1 2b", "1 2"},
      {"[\\]]", "a]", "]"},
      {"[[:digit:][:upper:]]+", "aB9c", "B9"},
      {"[[:^digit:]]+", "12ab3", "ab"},
      {"[[:alpha:]]", "\xC3\xA9" "a", "a"},  // POSIX classes are ASCII only
      {"[[:^alpha:]]", "\xC3\xA9" "a", "\xC3\xA9"},
      {"[\\p{Greek}x]+", "ax\xCE\xB1x", "x\xCE\xB1x"},
      {"[^\\d]+", "12ab", "ab"},
      {"\\p{XDigit}+", "xfA09g", "fA09"},
      {"\\p{Alnum}+", "-a1\xCE\xB1-", "a1\xCE\xB1"},
      {"\\p{Sc}", "a$b", "$"},
      {"\\p{Han}", "a\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"[a-ca-b]+", "abcd", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Whole(c.pattern, c.text), c.expected) << c.pattern;
  }
}

TEST(RegexMatch, ThirtyTwoRangesEndTheBracketExpression) {
  // The 33rd item no longer fits: from there on the text is pattern again.
  std::string pattern = "[abcdefghijklmnopqrstuvwxyz012345!]";
  EXPECT_EQ(Whole(pattern.c_str(), "9!5!]"), "5!]");
}

TEST(RegexMatch, CompileErrors) {
  std::string seventeen_classes;
  for (int i = 0; i < 17; ++i) seventeen_classes += "[a]";
  std::string thirty_two_groups;
  for (int i = 0; i < 32; ++i) thirty_two_groups += "(a)";
  std::string thirty_one_groups;
  for (int i = 0; i < 31; ++i) thirty_one_groups += "(a)";
  std::string deep_operators;
  for (int i = 0; i < 10; ++i) deep_operators += "a(";  // a concatenation and a "(" each
  struct Case {
    std::string pattern;
    int32_t code;
  } cases[] = {
      {seventeen_classes, REGEX_TOO_MANY_CLASSES},
      {thirty_two_groups, REGEX_TOO_MANY_GROUPS},
      {thirty_one_groups, REGEX_OK},
      {"(a", REGEX_UNCLOSED_GROUP},
      {"((a)", REGEX_UNCLOSED_GROUP},
      {"a)", REGEX_UNOPENED_GROUP},
      {"\\x{41", REGEX_UNOPENED_GROUP},
      {"[ab", REGEX_UNCLOSED_CLASS},
      {"[a-", REGEX_UNCLOSED_CLASS},
      {"[\\", REGEX_UNCLOSED_CLASS},
      {"*a", REGEX_MISSING_OPERAND},
      {"a|", REGEX_MISSING_OPERAND},
      {"(a|)", REGEX_MISSING_OPERAND},
      {"|a", REGEX_MISSING_OPERAND},
      {"()", REGEX_MISSING_OPERAND},
      {"a(*)", REGEX_MISSING_OPERAND},
      {"(?:a)", REGEX_UNKNOWN_OPERATOR},
      {"(?x)", REGEX_UNKNOWN_OPERATOR},
      {"a(?i", REGEX_OK},
      {deep_operators, REGEX_TOO_MANY_OPERATORS},
  };
  for (const Case& c : cases) {
    utf8_regex regex{};
    EXPECT_EQ(utf8_regex_compile(&regex, c.pattern.c_str(), 0), c.code) << c.pattern;
    EXPECT_EQ(regex.error, c.code) << c.pattern;
    EXPECT_EQ(regex.program != nullptr, c.code == REGEX_OK) << c.pattern;
    regex_span spans[REGEX_MAX_SPANS] = {};
    if (c.code != REGEX_OK) {
      // A regex without a program is refused rather than run.
      EXPECT_EQ(utf8_regex_capture_count(&regex), 0);
      EXPECT_EQ(utf8_regex_match(&regex, "a", spans, 0), REGEX_CANNOT_RUN);
    }
    utf8_regex_free(&regex);
  }
}

TEST(RegexMatch, OversizedPatternIsRefused) {
  const std::string pattern((1u << 20) + 1, 'a');
  utf8_regex regex{};
  EXPECT_EQ(utf8_regex_compile(&regex, pattern.c_str(), 0), REGEX_OUT_OF_MEMORY);
  EXPECT_EQ(regex.program, nullptr);
  const std::string fits(1u << 20, 'a');
  EXPECT_EQ(utf8_regex_compile(&regex, fits.c_str(), 0), REGEX_OK);
  utf8_regex_free(&regex);
}

TEST(RegexMatch, LongChainsOfNoOperationsCompile) {
  // Every "?" after the first adds a no-operation that the ones before lead
  // to; the largest allowed pattern of them must compile in linear time.
  const std::string optional = "a" + std::string((1u << 20) - 1, '?');
  utf8_regex regex{};
  EXPECT_EQ(utf8_regex_compile(&regex, optional.c_str(), 0), REGEX_OK);
  utf8_regex_free(&regex);
  EXPECT_EQ(Whole("b???c", "xbc"), "bc");
  EXPECT_EQ(Whole("((a|b)|c)d", "cd"), "cd");
}

TEST(RegexMatch, OverflowRetriesOnLargeLists) {
  // Eight alternatives alive at once overflow the small lists; the retry on
  // the large lists finds the match.
  EXPECT_EQ(Whole("a1|a2|a3|a4|a5|a6|a7|a8|a9|aa", "xa9"), "a9");
  EXPECT_EQ(Whole("(a|b|c|d|e|f|g|h|i)+z", "abcdefghiz"), "abcdefghiz");
  // More threads than even the large lists hold cannot be run.
  std::string huge;
  for (int i = 0; i < 120; ++i) huge += std::string(i == 0 ? "" : "|") + "a" + std::to_string(i);
  EXPECT_EQ(Whole(huge.c_str(), "a7"), "<-2>");
}

TEST(RegexMatch, NextAndWithinFlags) {
  utf8_regex regex{};
  ASSERT_EQ(utf8_regex_compile(&regex, "[0-9]+", 0), REGEX_OK);
  const char* text = "a12b345c6";
  regex_span spans[1] = {};
  std::vector<std::string> found;
  while (utf8_regex_match(&regex, text, spans, REGEX_NEXT) == REGEX_OK) {
    found.emplace_back(spans[0].ptr, static_cast<size_t>(spans[0].length));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"12", "345", "6"}));

  // The search end stands for the end of the text.
  spans[0] = regex_span{text + 3, 3};  // "b34"
  ASSERT_EQ(utf8_regex_match(&regex, text, spans, REGEX_WITHIN), REGEX_OK);
  EXPECT_EQ(std::string(spans[0].ptr, static_cast<size_t>(spans[0].length)), "34");
  utf8_regex_free(&regex);

  // Begin of line still refers to the text given, not to the search start.
  ASSERT_EQ(utf8_regex_compile(&regex, "^b|c$", 0), REGEX_OK);
  spans[0] = regex_span{text + 2, 2};  // "2b"
  EXPECT_EQ(utf8_regex_match(&regex, text, spans, REGEX_WITHIN | REGEX_NEXT), REGEX_NO_MATCH);
  spans[0] = regex_span{text + 6, 2};  // "5c": c ends the search range
  EXPECT_EQ(utf8_regex_match(&regex, text, spans, REGEX_WITHIN), REGEX_OK);
  utf8_regex_free(&regex);

  // After an empty match the next search starts again at the text start.
  ASSERT_EQ(utf8_regex_compile(&regex, "x*", 0), REGEX_OK);
  const char* ab = "ab";
  regex_span empty[1] = {regex_span{ab + 1, 0}};
  ASSERT_EQ(utf8_regex_match(&regex, ab, empty, REGEX_NEXT), REGEX_OK);
  EXPECT_EQ(empty[0].ptr, ab);
  EXPECT_EQ(empty[0].length, 0);
  utf8_regex_free(&regex);
}

TEST(RegexMatch, WholeLines) {
  EXPECT_EQ(Whole("b+", "abb\nbb\nc", 0, REGEX_WHOLE_LINES), "bb");
  EXPECT_EQ(Whole("b+", "abb\nbbc", 0, REGEX_WHOLE_LINES), "<-1>");
}

TEST(RegexMatch, InvalidUtf8NeverReadsPastTheText) {
  // Each text is copied into a block of exactly its size, so that a read
  // past the NUL or past the search end shows up under the address checker.
  const std::vector<std::string> texts = {
      "\xE2", "a\xE2\x82", "\xF0\x9F\x98", "\xC3", "\x80\x80", "ab\xF4\x90\x80\x80", "\xED\xA0\x80",
  };
  const char* patterns[] = {"a.*", ".+", "[^a]+", "\\b.", "\\p{Greek}", "(?i)k", "x|.$", "\\Z"};
  for (const std::string& t : texts) {
    std::vector<char> block(t.begin(), t.end());
    block.push_back('\0');
    for (const char* pattern : patterns) {
      const match_result r = Match(pattern, block.data());
      EXPECT_TRUE(r.code == REGEX_OK || r.code == REGEX_NO_MATCH) << pattern;
    }
    // The search end cuts a multi-byte sequence: nothing beyond it is read.
    std::vector<char> cut(t.begin(), t.end());
    utf8_regex regex{};
    ASSERT_EQ(utf8_regex_compile(&regex, ".+", 0), REGEX_OK);
    regex_span spans[1] = {regex_span{cut.data(), static_cast<int64_t>(cut.size())}};
    EXPECT_EQ(utf8_regex_match(&regex, cut.data(), spans, REGEX_WITHIN), REGEX_OK);
    EXPECT_LE(spans[0].ptr + spans[0].length, cut.data() + cut.size());
    utf8_regex_free(&regex);
  }
  // A broken byte is one code point of its own and matches no literal.
  EXPECT_EQ(Whole("a.b", "a\xE2" "b"), "a\xE2" "b");
  EXPECT_EQ(Whole("\xC3\xA2", "\xE2"), "<-1>");
}

TEST(RegexMatch, MatchOnce) {
  regex_span spans[REGEX_MAX_SPANS] = {};
  EXPECT_EQ(utf8_regex_match_once("b(c)", "abcd", spans, 0), REGEX_OK);
  EXPECT_EQ(std::string(spans[1].ptr, static_cast<size_t>(spans[1].length)), "c");
  EXPECT_EQ(utf8_regex_match_once("B", "abcd", spans, REGEX_IGNORE_CASE), REGEX_OK);
  EXPECT_EQ(utf8_regex_match_once("(", "abcd", spans, 0), REGEX_UNCLOSED_GROUP);
  EXPECT_EQ(utf8_regex_match_once("e", "abcd", spans, 0), REGEX_NO_MATCH);
}

}  // namespace

namespace {

std::string Text(sso_string s) {
  std::string text(sso_string_data(&s), static_cast<size_t>(sso_string_size(&s)));
  sso_string_drop(&s);
  return text;
}

std::string Replace(const char* text, const char* pattern, const char* replacement,
                    int32_t count = 0, regex_replace_callback callback = nullptr,
                    uint32_t flags = 0) {
  return Text(utf8_regex_replace_once(text, pattern, replacement, count, callback, flags));
}

// Appends to whatever the output already holds, so that an output carried
// over from an earlier reference would show.
bool Bracket(int32_t group, const char* text, int64_t length, sso_string* out) {
  sso_string_append_format(out, "<%d:%.*s>", group, static_cast<int>(length), text);
  return group != 3;
}

TEST(RegexReplace, ReplacementTexts) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    int32_t count;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {"abcb", "b", "[$0]", 0, 0, "a[b]c[b]"},
      {"abcb", "b", "[$0]", 1, 0, "a[b]cb"},
      {"abcb", "b", "[$0]", 0, REGEX_STRIP, "[b][b]"},
      {"abcb", "b", "$$", 0, 0, "a$c$"},
      {"abcb", "b", "$5", 0, 0, "ac"},
      {"abcb", "b", "x$", 0, 0, "axcx"},  // a final "$" is dropped
      {"ab", "(a)(b)", "$2$1", 0, 0, "ba"},
      {"ab", "(a)(b)", "$12", 0, 0, "a2"},    // "$1" then the character 2
      {"ab", "(a)(b)", "[$02;]", 0, 0, "[b]"},
      {"ab", "(a)(b)", "$\xC3\xA9", 0, 0, "\xC3\xA9"},
      {"abc", "x*", "-", 0, 0, "-a-b-c"},  // an empty match steps one code point on
      {"\xCE\xB1\xCE\xB2", "x*", "-", 0, 0, "-\xCE\xB1-\xCE\xB2"},
      {"abc", "x*", "-", 2, 0, "-a-bc"},
      {"a.b.c", "\\.", "/", 0, 0, "a/b/c"},
      {"no match", "z", "-", 0, 0, "no match"},
      {"abc", "(", "-", 0, 0, "abc"},  // a pattern that does not compile changes nothing
      {"ab\ncd", "^.", "<$0>", 0, 0, "<a>b\n<c>d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replace(c.text, c.pattern, c.replacement, c.count, nullptr, c.flags), c.expected)
        << c.pattern << " -> " << c.replacement;
  }
  // Twelve groups: "$12;" names the twelfth.
  EXPECT_EQ(Replace("abcdefghijkl", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "$12;$1"), "la");
}

TEST(RegexReplace, CallbackOutputStartsEmptyForEveryReference) {
  EXPECT_EQ(Replace("xaby", "(a)(b)", "$1-$2", 0, Bracket), "x<1:a>-<2:b>y");
  // Answering false keeps the group's own text.
  EXPECT_EQ(Replace("abc", "(a)(b)(c)", "$3$1", 0, Bracket), "c<1:a>");
  EXPECT_EQ(Replace("abab", "(a)b", "$1", 0, Bracket), "<1:a><1:a>");
}

TEST(RegexReplace, TextIsBoundedByItsLength) {
  // Only the first length bytes are text; nothing past them is read.
  const char bytes[] = {'a', 'b', 'a', 'b'};
  utf8_regex regex{};
  ASSERT_EQ(utf8_regex_compile(&regex, "b", 0), REGEX_OK);
  EXPECT_EQ(Text(utf8_regex_replace(&regex, bytes, 3, "X", 0, nullptr, 0)), "aXa");
  utf8_regex_free(&regex);
}

}  // namespace
