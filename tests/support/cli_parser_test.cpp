/*
 * Exercises a command-line parser whose table is an array of entry objects (literals, integers and
 * path lists) closed by an end entry that gathers errors. Each parse test builds a Table, hands an
 * ArgVector to cli_parse, then reads counts and values off the entries and the recorded errors off
 * the end entry. ErrorText and the cli_text helpers turn those errors, plus syntax and help lines,
 * into strings, and the print functions write the same texts to a stream. The fixture clears
 * POSIXLY_CORRECT for each parse test. Later tests call the scanners, option formatter, wrapper
 * and free functions directly.
 */
#include "support/cli_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/arg_vector.h"
#include "support/cli_alloc.h"

namespace {

using Argv = testutil::ArgVector;

// A table that frees its arguments.
class Table {
 public:
  // The vector's data() serves as the contiguous void** table that cli_parse and the text
  // functions walk, so the end entry must be the last argument.
  Table(std::initializer_list<void*> entries) : entries_(entries) {}
  // The table owns every entry passed in; cli_table_free releases them in order and, as
  // CheckAndFree shows, nulls each slot it frees.
  ~Table() { cli_table_free(entries_.data()); }
  void** get() { return entries_.data(); }
  // The cast is unchecked: it is only valid because each Table below is built with
  // cli_end_new(...) as its final entry.
  cli_end* end() { return static_cast<cli_end*>(entries_.back()); }
  int parse(Argv& args) { return cli_parse(args.argc(), args.argv(), get()); }
  // With argc 0 and no argv the parser scans nothing, so only the per-entry checks, such as
  // missing required options, can add errors.
  int parse_none() { return cli_parse(0, nullptr, get()); }

 private:
  std::vector<void*> entries_;
};

// One recorded error, flattened from the end entry's parallel codes, parents and values arrays so
// a whole list can be compared with EXPECT_EQ.
struct Error {
  int32_t code;
  void* parent;
  std::string value;  // "<null>" for a null value
  bool operator==(const Error& o) const {
    return code == o.code && parent == o.parent && value == o.value;
  }
};
// Lets gtest print a mismatching Error as {code, parent, "value"} rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Error& e) {
  return os << "{" << e.code << ", " << e.parent << ", \"" << e.value << "\"}";
}

// Reads only the first hdr.count slots; a null value becomes "<null>" so a std::string can be
// built from it and compared against N.
std::vector<Error> Errors(cli_end* end) {
  std::vector<Error> out;
  for (int32_t i = 0; i < end->hdr.count; ++i)
    out.push_back({end->codes[i], end->parents[i], end->values[i] ? end->values[i] : "<null>"});
  return out;
}

// The string is copied out before cli_text_free, because the pointer cli_text_get returns lives
// inside the text buffer.
std::string ErrorText(cli_end* end, const char* program = "prog") {
  cli_text* text = cli_text_new();
  cli_text_append_errors(text, end, program);
  std::string s = cli_text_get(text);
  cli_text_free(text);
  return s;
}

const char* N = "<null>";

// POSIXLY_CORRECT set or removed for one scope.
struct ScopedPosixlyCorrect : testutil::ScopedEnv {
  // A null value asks ScopedEnv to remove the variable for the scope, not set it to an empty
  // string.
  explicit ScopedPosixlyCorrect(bool set) : ScopedEnv("POSIXLY_CORRECT", set ? "1" : nullptr) {}
};

// Every parse test starts without POSIXLY_CORRECT, so options that follow positional arguments are
// still read as options.
class CliParse : public ::testing::Test {
 protected:
  ScopedPosixlyCorrect no_posix_{false};
};

TEST_F(CliParse, OptionsValuesAndCounts) {
  auto* verbose = cli_literal_new("v", "verbose", 0, 3, "talk more");
  auto* buffer = cli_integer_optional("b", "buffer", "<n>", "buffer size");
  auto* out = cli_path_list_optional("o", "output,out", nullptr, "output folder", nullptr,
                                     nullptr, nullptr);
  auto* inputs = cli_path_list_new(nullptr, nullptr, nullptr, 1, 5, "inputs", nullptr, nullptr,
                                   nullptr);
  Table t{verbose, buffer, out, inputs, cli_end_new(20)};
  // verbose reaches its limit of 3: "-vv" bundles two hits and "--verb", a prefix only verbose
  // matches, adds a third. "0x10" scans to 16 and "--out=" uses the second long name of
  // "output,out".
  Argv args{"prog", "in1", "-vv", "--buffer", "0x10", "in2", "--out=dir/x", "--verb"};
  EXPECT_EQ(t.parse(args), 0) << ErrorText(t.end());
  EXPECT_EQ(verbose->hdr.count, 3);
  ASSERT_EQ(buffer->hdr.count, 1);
  EXPECT_EQ(buffer->values[0], 16);
  ASSERT_EQ(out->hdr.count, 1);
  EXPECT_STREQ(out->values[0], "dir/x");
  ASSERT_EQ(inputs->hdr.count, 2);
  EXPECT_STREQ(inputs->values[0], "in1");
  EXPECT_STREQ(inputs->values[1], "in2");
  // The caller's vector keeps its order; values point into its strings.
  EXPECT_STREQ(args.at(1), "in1");
  EXPECT_STREQ(args.at(7), "--verb");
  // Pointer equality: stored path values are the caller's argv strings themselves, not copies.
  EXPECT_EQ(inputs->values[1], args.at(5));
  // A second parse starts from fresh counts.
  Argv again{"prog", "x"};
  // The same table is reused; counts from the first parse must not carry over, so verbose drops to
  // 0 and inputs holds only "x".
  EXPECT_EQ(t.parse(again), 0);
  EXPECT_EQ(verbose->hdr.count, 0);
  EXPECT_EQ(inputs->hdr.count, 1);
}

TEST_F(CliParse, NoArgumentsRunsOnlyTheChecks) {
  auto* file = cli_path_list_required("f", "file", nullptr, "file", nullptr, nullptr, nullptr);
  auto* flag = cli_literal_optional("q", nullptr, "quiet");
  Table t{file, flag, cli_end_new(20)};
  EXPECT_EQ(t.parse_none(), 1);
  // Only the required path list fails its check, with code 1, itself as parent and no value; the
  // absent optional literal records nothing.
  EXPECT_EQ(Errors(t.end()), (std::vector<Error>{{1, file, N}}));
  EXPECT_EQ(ErrorText(t.end()), "prog: missing option -f|--file=<file>\n");
}

TEST_F(CliParse, OptionProblemsAreRecordedWithTheirTexts) {
  auto* verbose = cli_literal_optional("v", "verbose", "talk");
  auto* version = cli_literal_optional(nullptr, "version", "version");
  auto* buffer = cli_integer_optional("b", "buffer", "<n>", "size");
  auto* out = cli_path_list_optional(nullptr, "output,out", nullptr, "out", nullptr, nullptr,
                                     nullptr);
  Table t{verbose, version, buffer, out, cli_end_new(20)};
  cli_end* end = t.end();
  // Each case runs on the same table and end entry. Expected codes pair with the texts: 5 for a
  // missing argument, 3 for a rejected value or stray argument, 4 for an unknown or ambiguous long
  // option and for overflow, 2 for too many hits, the letter itself for an unknown short option.
  // "--buffer=" records two errors, first the empty argument on the end entry and then buffer
  // rejecting "". "--ver" matches both verbose and version. In "stray -v 7" no entry takes
  // positional values, and a literal takes no value, so "7" is unexpected too.
  struct Case {
    std::initializer_list<const char*> args;
    std::vector<Error> errors;
    std::string text;
  } cases[] = {
      {{"prog", "--buffer="},
       {{5, end, "--buffer="}, {3, buffer, ""}},
       "prog: option \"--buffer=\" requires an argument\n"
       "prog: invalid argument \"\" to option -b|--buffer=<n>\n"},
      {{"prog", "-b"}, {{5, end, "-b"}}, "prog: option \"-b\" requires an argument\n"},
      {{"prog", "--buffer"}, {{5, end, "--buffer"}}, ""},
      {{"prog", "-q"}, {{'q', end, N}}, "prog: invalid option \"-q\"\n"},
      {{"prog", "-vq"}, {{'q', end, N}}, ""},
      {{"prog", "--bogus"}, {{4, end, "--bogus"}}, "prog: invalid option \"--bogus\"\n"},
      {{"prog", "--ver"}, {{4, end, "--ver"}}, ""},  // verbose and version
      {{"prog", "--verbose=1"}, {{4, end, "--verbose=1"}}, ""},
      {{"prog", "--v", "--o", "a"}, {{4, end, "--v"}}, ""},
      {{"prog", "-b", "abc"}, {{3, buffer, "abc"}},
       "prog: invalid argument \"abc\" to option -b|--buffer=<n>\n"},
      {{"prog", "-b3000000000"}, {{4, buffer, "3000000000"}},
       "prog: integer overflow at option -b|--buffer=<n> (3000000000 is too large)\n"},
      {{"prog", "-b1", "-b", "2"}, {{2, buffer, "2"}}, "prog: excess option -b|--buffer=2\n"},
      {{"prog", "-vv"}, {{2, verbose, N}}, "prog: extraneous option -v|--verbose\n"},
      {{"prog", "--ou", "x", "--out=y"}, {{2, out, "y"}}, "prog: excess option --output|--out=y\n"},
      {{"prog", "stray", "-v", "7"},
       {{3, end, "stray"}, {3, end, "7"}},
       "prog: unexpected argument \"stray\"\nprog: unexpected argument \"7\"\n"},
  };
  for (const Case& c : cases) {
    Argv args(c.args);
    // The first argument after the program name labels any failure, since the cases differ there.
    std::string line = *(c.args.begin() + 1);
    EXPECT_EQ(t.parse(args), static_cast<int>(c.errors.size())) << line;
    EXPECT_EQ(Errors(end), c.errors) << line;
    // An empty expected text means only the codes are checked for that case.
    if (!c.text.empty()) {
      EXPECT_EQ(ErrorText(end), c.text) << line;
    }
  }
}

TEST_F(CliParse, OptionalValuesAreHonoured) {
  // No constructor makes a value optional, but the parser and the texts
  // follow the flag when a caller sets it.
  auto* level = cli_integer_new("l", "level", "<n>", 0, 4, "level");
  // With the flag set, "--level" and "-l" count with no value while "-l3" and "--level=0x10" store
  // 3 and 16, giving 4 hits against the maximum of 4.
  level->hdr.flags |= CLI_FLAG_OPTIONAL;
  Table t{level, cli_end_new(5)};
  Argv args{"prog", "--level", "-l", "-l3", "--level=0x10"};
  EXPECT_EQ(t.parse(args), 0) << ErrorText(t.end());
  ASSERT_EQ(level->hdr.count, 4);
  EXPECT_EQ(level->values[2], 3);
  EXPECT_EQ(level->values[3], 16);
  cli_text* text = cli_text_new();
  // Both syntax forms go into one text, so the expectation is their concatenation: the full form
  // shows "=[<n>]" and the compact form "-l [<n>]".
  cli_text_append_syntax(text, t.get(), nullptr);
  cli_text_append_syntax_compact(text, t.get(), nullptr);
  EXPECT_STREQ(cli_text_get(text), " [-l|--level=[<n>]]... [-l [<n>]]...");
  cli_text_free(text);
}

TEST_F(CliParse, FirstTableEntryTakesASharedShortLetter) {
  // Both entries claim the letter x. The earlier entry in the table takes "-x", and the second
  // still gets "-y" through its other letter.
  auto* a = cli_literal_optional("x", "first", nullptr);
  auto* b = cli_literal_optional("xy", "second", nullptr);
  Table t{a, b, cli_end_new(5)};
  Argv args{"prog", "-x", "-y"};
  EXPECT_EQ(t.parse(args), 0);
  EXPECT_EQ(a->hdr.count, 1);
  EXPECT_EQ(b->hdr.count, 1);
}

TEST_F(CliParse, PositionalValuesStayWithAnEntryUntilItFails) {
  auto* number = cli_integer_new(nullptr, nullptr, nullptr, 0, 1, nullptr);
  auto* paths = cli_path_list_new(nullptr, nullptr, nullptr, 1, 3, nullptr, nullptr, nullptr,
                                  nullptr);
  Table t{number, paths, cli_end_new(20)};
  // number (at most 1 value) takes "7" and the path list takes the rest.
  Argv first{"prog", "7", "a", "b"};
  EXPECT_EQ(t.parse(first), 0);
  ASSERT_EQ(number->hdr.count, 1);
  EXPECT_EQ(number->values[0], 7);
  ASSERT_EQ(paths->hdr.count, 2);
  EXPECT_STREQ(paths->values[1], "b");

  // "a" fails the integer scan, so it passes to the path list, and "7" then stays there too rather
  // than going back to number, leaving number at 0 hits.
  Argv second{"prog", "a", "7"};
  EXPECT_EQ(t.parse(second), 0);
  EXPECT_EQ(number->hdr.count, 0);
  ASSERT_EQ(paths->hdr.count, 2);
  EXPECT_STREQ(paths->values[0], "a");
  EXPECT_STREQ(paths->values[1], "7");

  // The last entry's failure is recorded, the rest is unexpected.
  Argv third{"prog", "a", "b", "c", "d", "e"};
  EXPECT_EQ(t.parse(third), 2);
  EXPECT_EQ(Errors(t.end()), (std::vector<Error>{{2, paths, "d"}, {3, t.end(), "e"}}));
}

TEST_F(CliParse, EarlyReturnAfterOptionErrorsFreesItsCopy) {
  // Option errors end the parse once the positional values are used up,
  // without running the checks (the sanitizer build reports the argv copy if
  // this way out leaks it).
  auto* flag = cli_literal_required("v", nullptr, nullptr);
  auto* paths = cli_path_list_new(nullptr, nullptr, nullptr, 3, 3, nullptr, nullptr, nullptr,
                                  nullptr);
  Table t{flag, paths, cli_end_new(20)};
  // "-q" is unknown and "a" is the only positional value. The parse ends right there, so neither
  // the missing required -v nor paths' shortfall below 3 values is reported.
  Argv args{"prog", "-q", "a"};
  EXPECT_EQ(t.parse(args), 1);
  EXPECT_EQ(Errors(t.end()), (std::vector<Error>{{'q', t.end(), N}}));
  EXPECT_EQ(paths->hdr.count, 1);
  // The same through the table-end way out.
  Argv more{"prog", "-q", "a", "b", "c", "d"};
  // Here "d" overflows the path list's maximum of 3, which records a second error before the parse
  // ends.
  EXPECT_EQ(t.parse(more), 2);
  EXPECT_EQ(Errors(t.end()), (std::vector<Error>{{'q', t.end(), N}, {2, paths, "d"}}));
}

TEST_F(CliParse, DoubleDashAndPosixlyCorrectMakeOptionsPositional) {
  auto* flag = cli_literal_optional("v", nullptr, nullptr);
  auto* buffer = cli_integer_optional("b", nullptr, nullptr, nullptr);
  auto* paths = cli_path_list_new(nullptr, nullptr, nullptr, 0, 5, nullptr, nullptr, nullptr,
                                  nullptr);
  Table t{flag, buffer, paths, cli_end_new(20)};
  // "--" ends option scanning, so "-b" and "5" become path values and buffer stays empty.
  Argv dashes{"prog", "-v", "--", "-b", "5"};
  EXPECT_EQ(t.parse(dashes), 0);
  EXPECT_EQ(flag->hdr.count, 1);
  EXPECT_EQ(buffer->hdr.count, 0);
  ASSERT_EQ(paths->hdr.count, 2);
  EXPECT_STREQ(paths->values[0], "-b");
  EXPECT_STREQ(paths->values[1], "5");

  Argv mixed{"prog", "a", "-v"};
  // By default options are picked out after a positional argument: "-v" still counts as the flag.
  EXPECT_EQ(t.parse(mixed), 0);
  EXPECT_EQ(flag->hdr.count, 1);
  EXPECT_EQ(paths->hdr.count, 1);
  {
    // With POSIXLY_CORRECT set, the first positional argument ends option scanning and "-v"
    // becomes the second path.
    ScopedPosixlyCorrect posix(true);
    Argv again{"prog", "a", "-v"};
    EXPECT_EQ(t.parse(again), 0);
    EXPECT_EQ(flag->hdr.count, 0);
    ASSERT_EQ(paths->hdr.count, 2);
    EXPECT_STREQ(paths->values[1], "-v");
  }
}

TEST_F(CliParse, TooManyErrorsEndInOneMarker) {
  Table t{cli_end_new(20)};
  Argv args{"prog", "-a", "-b", "-c", "-d", "-e", "-f", "-g", "-h", "-i", "-j", "-k", "-l", "-m",
            "-n", "-o", "-p", "-q", "-r", "-s", "-t", "-u", "-w", "-x", "-y", "-z"};
  // A capacity of 20 holds 19 real errors ("-a" to "-s") and then the code-1 marker in slot 19;
  // the remaining options add nothing, and the parse returns 20.
  EXPECT_EQ(t.parse(args), 20);
  std::vector<Error> errors = Errors(t.end());
  EXPECT_EQ(errors[18], (Error{'s', t.end(), N}));
  EXPECT_EQ(errors[19], (Error{1, t.end(), N}));
  // A null program name leaves an empty prefix, so each line starts with ": ".
  std::string text = ErrorText(t.end(), nullptr);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  EXPECT_EQ(text.substr(text.size() - 30), "\n: too many errors to display\n");
  EXPECT_EQ(text.substr(0, 22), ": invalid option \"-a\"\n");

  // A capacity below one still has the slot that marker needs.
  Table small{cli_end_new(0)};
  Argv two{"prog", "-a", "-b"};
  // Capacity 0 still gets one slot, and it goes to the marker: the parse returns 1 and "-a" itself
  // is not kept.
  EXPECT_EQ(small.parse(two), 1);
  EXPECT_EQ(Errors(small.end()), (std::vector<Error>{{1, small.end(), N}}));
}

// Destination shared with the path-list callbacks: values collects what the check callback saw,
// answer is what it returns.
struct PathsSeen {
  std::vector<std::string> values;
  int32_t answer = 0;
};

// Check callback: copies every stored path and returns answer, where zero lets the check pass and
// any other value becomes a user error.
int32_t collect_paths(cli_path_list* list, void* destination) {
  auto* seen = static_cast<PathsSeen*>(destination);
  for (int32_t i = 0; i < list->hdr.count; ++i) seen->values.push_back(list->values[i]);
  return seen->answer;
}

// Error-text callback: receives the user code already shifted back, the value (null here) and the
// program name, and reports how many paths the check saw.
void path_error(cli_path_list*, void* destination, cli_text* text, int32_t user_code,
                const char* value, const char* program_name) {
  cli_text_append_format(text, "[%s] user code %d, value %s, seen %zu\n", program_name, user_code,
                         value ? value : "null",
                         static_cast<PathsSeen*>(destination)->values.size());
}

TEST_F(CliParse, PathListCallbackRunsAtCheckTimeAndItsCodeComesBack) {
  PathsSeen seen;
  auto* paths = cli_path_list_new(nullptr, nullptr, nullptr, 1, 4, nullptr, collect_paths,
                                  path_error, &seen);
  Table t{paths, cli_end_new(20)};
  Argv args{"prog", "a", "b"};
  EXPECT_EQ(t.parse(args), 0);
  EXPECT_EQ(seen.values, (std::vector<std::string>{"a", "b"}));

  // seen is reset before each parse because collect_paths appends to it.
  seen = PathsSeen{};
  seen.answer = 3;
  EXPECT_EQ(t.parse(args), 1);
  // User code 3 is stored as 3 * 256 = 768, keeping it apart from the parser's own small codes;
  // the text callback receives 3 again.
  EXPECT_EQ(Errors(t.end()), (std::vector<Error>{{3 * 256, paths, N}}));
  EXPECT_EQ(ErrorText(t.end()), "prog: [prog] user code 3, value null, seen 2\n");

  seen = PathsSeen{};
  seen.answer = -1;  // a negative user code survives the shift both ways
  EXPECT_EQ(t.parse(args), 1);
  // -1 shifts to -1 * 256 = -256, and the text shows -1 after the shift back.
  EXPECT_EQ(t.end()->codes[0], -256);
  EXPECT_EQ(ErrorText(t.end()), "prog: [prog] user code -1, value null, seen 2\n");
}

// Accepted forms: 0x, 0b and 0o prefixes in either case, leading space, a sign, size suffixes KB,
// MB and GB in any case directly after the digits, and trailing space only at the very end. "017"
// is decimal 17. Limits are checked after scaling: 2047MB is 2047 << 20, 2048MB is 2^31 and
// overflows (code 4), -2048MB is exactly INT32_MIN. Text that does not parse gives code 3.
TEST(CliInteger, ValueTexts) {
  struct Case {
    const char* text;
    int32_t code;
    int32_t value;
  } cases[] = {
      {"0x1F", 0, 31},          {"0X1f", 0, 31},         {"-0b101", 0, -5},
      {" +0o17", 0, 15},        {"017", 0, 17},          {"42", 0, 42},
      {"2KB", 0, 2048},         {"10kb", 0, 10240},      {"10KB ", 0, 10240},
      {"10 ", 0, 10},           {"10 KB", 3, 0},         {"10K", 3, 0},
      {"2047MB", 0, 2047 << 20}, {"2048MB", 4, 0},       {"-2048MB", 0, INT32_MIN},
      {"1GB", 0, 1 << 30},      {"2GB", 4, 0},           {"-2gb", 0, INT32_MIN},
      {"-3GB", 4, 0},           {"2097151KB", 0, 2097151 * 1024},
      {"2097152KB", 4, 0},      {"2147483647", 0, INT32_MAX},
      {"-2147483648", 0, INT32_MIN}, {"3000000000", 4, 0}, {"-2147483649", 4, 0},
      {"99999999999999999999999", 4, 0}, {"-0x8000000000000000", 4, 0},
      {"0xFFKB", 0, 255 * 1024}, {"12abc", 3, 0},        {"abc", 3, 0},
      {"", 3, 0},               {"0x", 3, 0},            {"0b2", 3, 0},
      {"5 x", 3, 0},
  };
  // The fourth and fifth arguments bound the hit count, so up to 100 values fit here.
  auto* number = cli_integer_new("n", nullptr, nullptr, 0, 100, nullptr);
  for (const Case& c : cases) {
    // The count reset and the -7 sentinel show a failed scan leaves both the count and the slot
    // untouched.
    number->hdr.count = 0;
    number->values[0] = -7;
    EXPECT_EQ(cli_integer_scan(number, c.text), c.code) << '"' << c.text << '"';
    if (c.code == 0) {
      EXPECT_EQ(number->hdr.count, 1) << c.text;
      EXPECT_EQ(number->values[0], c.value) << c.text;
    } else {
      EXPECT_EQ(number->hdr.count, 0) << c.text;
      EXPECT_EQ(number->values[0], -7) << c.text;
    }
  }
  // With the count already at 100, one more scan is refused with code 2.
  number->hdr.count = 100;
  EXPECT_EQ(cli_integer_scan(number, "1"), 2);
  cli_free(number);
}

TEST(CliInteger, RadixPrefix) {
  const char* end = nullptr;
  const char* text = "  -0x1fz";
  // Leading spaces and the sign are skipped, the prefix letter matches either case, and hex "1f"
  // gives 31, negated to -31. Scanning stops at 'z', index 7 of "  -0x1fz".
  EXPECT_EQ(cli_parse_radix_integer(text, &end, 'X', 16), -31);
  EXPECT_EQ(end, text + 7);
  // When the prefix letter does not match, the result is 0 and end is put back at the start of the
  // text.
  EXPECT_EQ(cli_parse_radix_integer(text, &end, 'B', 2), 0);
  EXPECT_EQ(end, text);
  // A prefix with no digits after it gives 0.
  EXPECT_EQ(cli_parse_radix_integer("0b", &end, 'b', 2), 0);
}

TEST(CliPathList, BaseNamesAndExtensions) {
  struct Case {
    const char* value;
    const char* base;
    const char* extension;
  } cases[] = {
      {"dir/name.tar.gz", "name.tar.gz", ".gz"},
      {"dir/.profile", ".profile", ""},
      {"dir/..", "", ""},
      {".", "", ""},
      {"name.", "name.", ""},
      {"plain", "plain", ""},
      {"a/b/", "", ""},
      {"x/.a.b", ".a.b", ".b"},
  };
  auto* paths = cli_path_list_new(nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr,
                                  nullptr);
  // Before any scan, the first value slot holds an empty string.
  EXPECT_STREQ(paths->values[0], "");
  // The base name follows the last '/'. The extension starts at the base name's last '.', except
  // that a leading dot (".profile") or a trailing one ("name.") gives none. "." and ".." give an
  // empty base.
  for (const Case& c : cases) {
    paths->hdr.count = 0;
    ASSERT_EQ(cli_path_list_scan(paths, c.value), 0);
    EXPECT_STREQ(paths->basenames[0], c.base) << c.value;
    EXPECT_STREQ(paths->extensions[0], c.extension) << c.value;
    // Both point into the value itself.
    EXPECT_GE(paths->basenames[0], c.value);
    EXPECT_LE(paths->extensions[0], c.value + strlen(c.value));
  }
  // The list was built for one value, so a second scan is refused with code 2.
  EXPECT_EQ(cli_path_list_scan(paths, "more"), 2);
  cli_free(paths);
}

TEST(CliTable, CheckAndFree) {
  // A null table and a table with a null before its end entry both fail the check with 1.
  EXPECT_EQ(cli_table_check(nullptr), 1);
  void* broken[] = {cli_literal_optional("a", nullptr, nullptr), nullptr, cli_end_new(3)};
  EXPECT_EQ(cli_table_check(broken), 1);
  // Because freeing stops at the null slot, the end entry after it stays allocated and is freed by
  // hand.
  cli_table_free(broken);  // stops at the null entry
  EXPECT_EQ(broken[0], nullptr);
  EXPECT_NE(broken[2], nullptr);
  cli_free(broken[2]);

  void* table[] = {cli_literal_optional("a", nullptr, nullptr), cli_end_new(3)};
  EXPECT_EQ(cli_table_check(table), 0);
  cli_table_free(table);
  EXPECT_EQ(table[0], nullptr);
  EXPECT_EQ(table[1], nullptr);

  void* pointers[] = {cli_malloc(3), nullptr, cli_malloc(5)};
  // Unlike cli_table_free this walks all three slots past the null one, since the last slot ends
  // up null.
  cli_free_pointer_array(pointers, 3);
  EXPECT_EQ(pointers[2], nullptr);
}

TEST(CliConstruct, CountsAndDefaults) {
  auto* lit = cli_literal_new("a", nullptr, 3, 1, nullptr);
  EXPECT_EQ(lit->hdr.max_count, 3);
  EXPECT_EQ(lit->hdr.flags, 0);
  // A new entry is its own parent; errors such as missing options later name the entry this way.
  EXPECT_EQ(lit->hdr.parent, lit);
  auto* num = cli_integer_required("n", nullptr, nullptr, nullptr);
  EXPECT_STREQ(num->hdr.datatype, "<int>");
  EXPECT_EQ(num->hdr.flags, CLI_FLAG_VALUE);
  EXPECT_EQ(num->hdr.min_count, 1);
  auto* path = cli_path_list_optional("p", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(path->hdr.datatype, "<file>");
  auto* end = cli_end_new(4);
  // The end entry gets no scan or check functions; its min and max counts hold 1 and the capacity
  // given.
  EXPECT_EQ(end->hdr.flags, CLI_FLAG_END);
  EXPECT_EQ(end->hdr.min_count, 1);
  EXPECT_EQ(end->hdr.max_count, 4);
  EXPECT_EQ(end->hdr.scan, nullptr);
  EXPECT_EQ(end->hdr.check, nullptr);
  void* table[] = {lit, num, path, end};
  cli_table_free(table);
}

std::string FormatOption(const char* s, const char* l, const char* d, int optional,
                         const char* sep) {
  // The buffer is filled with 'Z' first, so the returned string can only end where the formatter
  // wrote its terminator.
  char buffer[CLI_OPTION_TEXT_SIZE];
  memset(buffer, 'Z', sizeof buffer);
  cli_format_option(buffer, s, l, d, optional, sep);
  return buffer;
}

TEST(CliText, OptionTexts) {
  EXPECT_EQ(FormatOption("b", "buffer", "<n>", 0, "|"), "-b|--buffer=<n>");
  // Several short letters become separate alternatives, each "-x", with the datatype after a space
  // when there is no long name.
  EXPECT_EQ(FormatOption("xy", nullptr, "<n>", 0, "|"), "-x|-y <n>");
  EXPECT_EQ(FormatOption(nullptr, nullptr, "<file>", 0, "|"), "<file>");
  EXPECT_EQ(FormatOption(nullptr, "output,out", "<dir>", 1, ", "), "--output, --out=[<dir>]");
  // An empty short name still emits the separator before the long form.
  EXPECT_EQ(FormatOption("", "long", nullptr, 0, "|"), "|--long");
  EXPECT_EQ(FormatOption("v", nullptr, nullptr, 0, "|"), "-v");
  std::string longname(300, 'n');
  std::string cut = FormatOption(nullptr, longname.c_str(), "<x>", 0, "|");
  // A 300-letter long name is cut to "--" and 197 letters, 199 characters in all, and the datatype
  // is dropped.
  EXPECT_EQ(cut, "--" + std::string(197, 'n'));
}

// Runs any append function taking a table and one string argument, and returns the resulting text.
std::string Build(void (*append)(cli_text*, void**, const char*), void** table,
                  const char* arg) {
  cli_text* text = cli_text_new();
  append(text, table, arg);
  std::string s = cli_text_get(text);
  cli_text_free(text);
  return s;
}

TEST(CliText, SyntaxLines) {
  Table t{cli_literal_optional("v", "version", "print the version"),
          cli_literal_required("q", nullptr, "quiet"),
          cli_literal_optional("x", nullptr, nullptr),
          cli_integer_new("b", "buffer", "<n>", 0, 2, "buffer"),
          cli_path_list_optional(nullptr, "output", "<dir>", "output folder", nullptr, nullptr,
                                 nullptr),
          cli_path_list_new(nullptr, nullptr, nullptr, 1, 5, "inputs", nullptr, nullptr, nullptr),
          cli_end_new(5)};
  EXPECT_EQ(Build(cli_text_append_syntax, t.get(), "\n"),
            " [-v|--version] -q [-x] [-b|--buffer=<n>] [-b|--buffer=<n>] [--output=<dir>]"
            " <file> [<file>]...\n");
  // The compact form joins literal letters, required ones first and optional ones in brackets
  // ("-q[vx]"), and shows options by short letter and datatype only.
  EXPECT_EQ(Build(cli_text_append_syntax_compact, t.get(), nullptr),
            " -q[vx] [-b <n>] [-b <n>] [--output=<dir>] <file> [<file>]...");
  Table optional_only{cli_literal_optional("a", nullptr, nullptr),
                      cli_literal_optional("b", nullptr, nullptr), cli_end_new(1)};
  EXPECT_EQ(Build(cli_text_append_syntax_compact, optional_only.get(), "."), " [-ab].");
}

TEST(CliText, HelpLines) {
  Table t{cli_literal_optional("v", "version", "print the version"),
          cli_literal_optional("x", nullptr, nullptr),
          cli_integer_optional("b", "buffer", "<n>", "buffer size"),
          cli_path_list_new(nullptr, nullptr, nullptr, 1, 5, "inputs", nullptr, nullptr, nullptr),
          cli_end_new(5)};
  // Entries without help text, like -x, and the end entry print no line. A null format uses the
  // default column layout, and the second call passes its own printf format with two %s fields.
  EXPECT_EQ(Build(cli_text_append_option_help, t.get(), nullptr),
            "  -v, --version        print the version\n"
            "  -b, --buffer=<n>     buffer size\n"
            "  <file>               inputs\n");
  EXPECT_EQ(Build(cli_text_append_option_help, t.get(), "  %-40s %s\n"),
            "  -v, --version                            print the version\n"
            "  -b, --buffer=<n>                         buffer size\n"
            "  <file>                                   inputs\n");
}

TEST(CliText, WrappedHelp) {
  const char* help =
      "Writes the converted files below this folder instead of the input folder, "
      "creating it when needed.";
  Table t{cli_literal_optional("v", "version", "print the version"),
          cli_path_list_optional(nullptr, "output-directory", "<folder>", help, nullptr, nullptr,
                                 nullptr),
          cli_end_new(5)};
  cli_text* text = cli_text_new();
  // The long option is too wide for its column, so its line ends after a space and the help starts
  // on the next line at column 28. 28 padding plus the 52-character first line makes 80
  // characters. A blank line closes the block.
  cli_text_append_option_help_gnu(text, t.get());
  std::string pad(28, ' ');
  EXPECT_EQ(std::string(cli_text_get(text)),
            "  -v, --version             print the version\n"
            "      --output-directory=<folder> \n" + pad +
                "Writes the converted files below this folder instead\n" + pad +
                "of the input folder, creating it when needed.\n\n");
  cli_text_free(text);
}

std::string Wrapped(int left, int right, const char* text) {
  // fflush is needed before reading the capture, since stdout is buffered.
  testing::internal::CaptureStdout();
  cli_print_wrapped(stdout, left, right, text);
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(CliText, Wrapping) {
  // The first line has no indent and later lines get left spaces; each case fits right - left + 1
  // characters per line: 10 for (2, 11) and 5 for (2, 6).
  EXPECT_EQ(Wrapped(2, 11, "aaaa bbbb cccc"), "aaaa bbbb\n  cccc\n");
  EXPECT_EQ(Wrapped(2, 11, "aaaa bbbbb cc"), "aaaa bbbbb\n  cc\n");  // exactly the width
  EXPECT_EQ(Wrapped(2, 6, "abcdefghijk"), "abcde\n  fghij\n  k\n");    // no white space
  EXPECT_EQ(Wrapped(2, 11, "one\ntwo three four"), "one\n  two three\n  four\n");
  // The run of spaces at the break is dropped rather than carried to the next line.
  EXPECT_EQ(Wrapped(2, 11, "aaaa    bbbbbbbb"), "aaaa\n  bbbbbbbb\n");
  // A line that starts with its newline and then only white space up to
  // the break: the newline is consumed, never an empty line over and over.
  EXPECT_EQ(Wrapped(2, 6, "\n   abcdefgh"), "\n  abcde\n  fgh\n");
}

TEST(CliText, PrintingWritesTheSameTexts) {
  auto* lit = cli_literal_required("v", "verbose", "talk");
  Table t{lit, cli_end_new(4)};
  EXPECT_EQ(t.parse_none(), 1);
  testing::internal::CaptureStdout();
  // The print functions write the same texts as the append functions; "%s=%s\n" shows the custom
  // help format, and a null separator in cli_print_option gives "|".
  cli_print_errors(stdout, t.end(), "busrow");
  cli_print_syntax(stdout, t.get(), "\n");
  cli_print_option_help(stdout, t.get(), "%s=%s\n");
  cli_print_option(stdout, "b", "buffer", "<n>", nullptr);
  fflush(stdout);
  // A missing literal ends in a blank line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "busrow: missing option -v|--verbose\n\n"
            " -v|--verbose\n"
            "-v, --verbose=talk\n"
            "-b|--buffer=<n>");
}

}  // namespace
