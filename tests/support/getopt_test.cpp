/*
 * Checks the program's own getopt, getopt_long and getopt_long_only against argument vectors.
 * ScanAll restarts a scan by setting optind to 0 and records each answer with the optarg and
 * optopt it left behind. Messages does the same scan with opterr on and captures what goes to
 * stderr. The fixture removes POSIXLY_CORRECT for each test and resets opterr and optind
 * afterwards, because the scanner keeps its state in these globals between calls. Tests compare
 * the answers, the final optind and, through Args::order, how the vector was permuted.
 */
#include "support/getopt.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/arg_vector.h"

namespace {

using Args = testutil::ArgVector;

// POSIXLY_CORRECT for one scope (null removes it).
struct ScopedPosixlyCorrect : testutil::ScopedEnv {
  explicit ScopedPosixlyCorrect(const char* value) : ScopedEnv("POSIXLY_CORRECT", value) {}
};

// One answer of the scanner with what it left in optarg and optopt.
struct Answer {
  // The scanner's return value: an option character, a long record's val, 0 for a flag record, 1
  // for an in-order operand, or '?' or ':'.
  int ch;
  std::string arg;  // "<null>" when optarg is null
  // optopt after the call; it is not cleared between calls, so an answer may show a value left by
  // an earlier one, as in {'v', N, 'q'} below.
  int opt;
  bool operator==(const Answer& o) const { return ch == o.ch && arg == o.arg && opt == o.opt; }
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.ch << ", \"" << a.arg << "\", " << a.opt << "}";
}

enum class Call { Short, Long, LongOnly };

// Runs the scanner until it answers -1 (at most 50 calls) over a fresh scan.
std::vector<Answer> ScanAll(Args& args, const char* options, const option* records = nullptr,
                            Call call = Call::Long) {
  std::vector<Answer> answers;
  // Setting optind to 0 makes the scanner start afresh, and on that restart it reads
  // POSIXLY_CORRECT again.
  optind = 0;
  // opterr 0 silences messages so only return values matter; optopt is zeroed so a value from an
  // earlier vector cannot show in the first answer.
  opterr = 0;
  optopt = 0;
  // The cap of 50 calls ends the loop even if the scanner never answers -1.
  for (int guard = 0; guard < 50; ++guard) {
    int ch;
    switch (call) {
      case Call::Short: ch = getopt(args.argc(), args.argv(), options); break;
      case Call::Long: ch = getopt_long(args.argc(), args.argv(), options, records, nullptr); break;
      default: ch = getopt_long_only(args.argc(), args.argv(), options, records, nullptr); break;
    }
    if (ch == -1) break;
    // optarg is a global that later calls overwrite, so it is copied at once; null is recorded as
    // the text "<null>".
    answers.push_back({ch, optarg ? optarg : "<null>", optopt});
  }
  return answers;
}

// Shorthand for the arg of an answer whose optarg was null, matching what ScanAll records.
const char* N = "<null>";
using Strings = std::vector<std::string>;

class GetoptTest : public ::testing::Test {
 protected:
  // Each test starts with POSIXLY_CORRECT removed, so permutation is the default unless a test
  // sets the variable or uses '+'.
  ScopedPosixlyCorrect no_posix_{nullptr};
  void TearDown() override {
    // Some tests call the scanner directly with opterr at 0, so the default of 1 is restored here.
    opterr = 1;
    optind = 0;  // the next vector starts afresh
  }
};

TEST_F(GetoptTest, PermutesOptionsBeforeOperands) {
  Args args{"prog", "a", "-v", "b"};
  EXPECT_EQ(ScanAll(args, "v"), (std::vector<Answer>{{'v', N, 0}}));
  // The option is moved ahead of the skipped operand, and optind 2 points at "a", the first
  // operand after the permutation.
  EXPECT_EQ(args.order(), (Strings{"prog", "-v", "a", "b"}));
  EXPECT_EQ(optind, 2);
}

TEST_F(GetoptTest, PermutationKeepsTheOrderOfBothBlocks) {
  // Several skipped runs and option runs of differing lengths exercise the
  // in-place rotation with more than one cycle.
  Args args{"prog", "a", "b", "-v", "-w", "c", "-x", "7", "d", "e", "f", "-y", "g"};
  auto answers = ScanAll(args, "vwx:y");
  EXPECT_EQ(answers, (std::vector<Answer>{{'v', N, 0}, {'w', N, 0}, {'x', "7", 0}, {'y', N, 0}}));
  EXPECT_EQ(args.order(), (Strings{"prog", "-v", "-w", "-x", "7", "-y", "a", "b", "c", "d", "e",
                                   "f", "g"}));
  // optind 6 is the index of "a", just after the five option words -v -w -x 7 -y.
  EXPECT_EQ(optind, 6);
}

TEST_F(GetoptTest, OperandsOnlyLeaveOptindAtTheFirst) {
  Args args{"prog", "a", "b"};
  EXPECT_TRUE(ScanAll(args, "v").empty());
  // With no options at all, optind stops at the first operand and nothing is moved.
  EXPECT_EQ(optind, 1);
  EXPECT_EQ(args.order(), (Strings{"prog", "a", "b"}));
}

TEST_F(GetoptTest, PosixlyCorrectOrPlusStopsAtTheFirstOperand) {
  {
    ScopedPosixlyCorrect posix("");  // set, even when empty
    Args args{"prog", "a", "-v", "b"};
    EXPECT_TRUE(ScanAll(args, "v").empty());
    EXPECT_EQ(optind, 1);
    EXPECT_EQ(args.order(), (Strings{"prog", "a", "-v", "b"}));
  }
  Args args{"prog", "a", "-v", "b"};
  // A leading '+' in the option string stops at the first operand just as POSIXLY_CORRECT does.
  EXPECT_TRUE(ScanAll(args, "+v").empty());
  EXPECT_EQ(optind, 1);
  // The restart reads the environment again: without the variable the same
  // vector is permuted.
  Args again{"prog", "a", "-v", "b"};
  EXPECT_EQ(ScanAll(again, "v").size(), 1u);
  EXPECT_EQ(optind, 2);
}

TEST_F(GetoptTest, PlainGetoptDoesNotPermute) {
  Args args{"prog", "-v", "a", "-w"};
  // Plain getopt stops at "a", so the -w after it is never returned and optind stays at 2.
  EXPECT_EQ(ScanAll(args, "vw", nullptr, Call::Short), (std::vector<Answer>{{'v', N, 0}}));
  EXPECT_EQ(optind, 2);
  EXPECT_EQ(args.order(), (Strings{"prog", "-v", "a", "-w"}));
}

TEST_F(GetoptTest, DoubleDashEndsOptionsAndComesBeforeSkippedOperands) {
  Args args{"prog", "a", "--", "-v"};
  EXPECT_TRUE(ScanAll(args, "v").empty());
  // The "--" is moved ahead of the skipped "a", and optind 2 points just past it, so "a" and "-v"
  // are both operands.
  EXPECT_EQ(args.order(), (Strings{"prog", "--", "a", "-v"}));
  EXPECT_EQ(optind, 2);

  Args plain{"prog", "-v", "--", "-v"};
  EXPECT_EQ(ScanAll(plain, "v").size(), 1u);
  // optind 3 is just past "--", so the second -v is an operand.
  EXPECT_EQ(optind, 3);
}

TEST_F(GetoptTest, ClustersAndShortValues) {
  Args cluster{"prog", "-vb5"};
  // A leading ':' in the option string makes a missing value answer ':' instead of '?'; here the
  // rest of the cluster, "5", is b's value.
  EXPECT_EQ(ScanAll(cluster, ":vb:"), (std::vector<Answer>{{'v', N, 0}, {'b', "5", 0}}));

  Args separate{"prog", "-b", "5", "-vw"};
  EXPECT_EQ(ScanAll(separate, "vwb:"),
            (std::vector<Answer>{{'b', "5", 0}, {'v', N, 0}, {'w', N, 0}}));

  Args missing{"prog", "-vb"};
  // b ends the cluster and no argument follows, so the answer is ':' with optopt 'b', and optind 2
  // is past the whole vector.
  EXPECT_EQ(ScanAll(missing, ":vb:"), (std::vector<Answer>{{'v', N, 0}, {':', N, 'b'}}));
  EXPECT_EQ(optind, 2);

  Args loud{"prog", "-b"};
  // Without the leading ':' the same missing value answers '?', with optopt still 'b'.
  EXPECT_EQ(ScanAll(loud, "b:"), (std::vector<Answer>{{'?', N, 'b'}}));

  // A missing value behind a skipped operand still ends in the permuted order.
  Args skipped{"prog", "a", "-b"};
  EXPECT_EQ(ScanAll(skipped, ":b:"), (std::vector<Answer>{{':', N, 'b'}}));
  EXPECT_EQ(skipped.order(), (Strings{"prog", "-b", "a"}));
  EXPECT_EQ(optind, 2);
}

TEST_F(GetoptTest, OptionalShortValueOnlyFromTheSameArgument) {
  Args args{"prog", "-xval", "-x", "val"};
  // "x::" takes a value only when it is glued on: after a bare "-x" the word "val" stays an
  // operand at index 3, where optind points.
  EXPECT_EQ(ScanAll(args, "x::"), (std::vector<Answer>{{'x', "val", 0}, {'x', N, 0}}));
  EXPECT_EQ(optind, 3);
  EXPECT_EQ(args.order()[3], "val");
}

TEST_F(GetoptTest, UnknownShortOptionsAndColon) {
  Args args{"prog", "-qv", "-:"};
  // The unknown q answers '?' with optopt 'q', and v leaves optopt at 'q'; "-:" is reported as
  // unknown with optopt ':'.
  EXPECT_EQ(ScanAll(args, "v"), (std::vector<Answer>{{'?', N, 'q'}, {'v', N, 'q'}, {'?', N, ':'}}));
  EXPECT_EQ(optind, 3);
}

// Shared long records: verbose and version share the prefix "ver", file needs a value and level
// takes an optional one.
const option kVerbRecords[] = {
    {"verbose", no_argument, nullptr, 'V'},
    {"version", no_argument, nullptr, 'R'},
    {"file", required_argument, nullptr, 'f'},
    {"level", optional_argument, nullptr, 'l'},
    {nullptr, 0, nullptr, 0},
};

TEST_F(GetoptTest, LongOptionsByExactNameOrUniquePrefix) {
  Args args{"prog", "--verb", "--version", "--ver", "--verbose=1", "--bogus", "--fi", "x"};
  // Trace: "--verb" matches only verbose and "--version" matches exactly; "--ver" fits both and is
  // ambiguous (optopt 0); "--verbose=1" gives a value to a no-value option (optopt 'V'); "--bogus"
  // is unknown; "--fi" takes the next word "x".
  EXPECT_EQ(ScanAll(args, "", kVerbRecords),
            (std::vector<Answer>{{'V', N, 0}, {'R', N, 0}, {'?', N, 0}, {'?', N, 'V'},
                                 {'?', N, 0}, {'f', "x", 0}}));
  EXPECT_EQ(optind, 8);
}

TEST_F(GetoptTest, LongOptionValues) {
  Args args{"prog", "--file", "x", "--file=", "--file=a=b", "--level", "y", "--level=z"};
  // "--file=" gives an empty value, not a null one, and only the first '=' splits, so "a=b" stays
  // whole; an optional value must be joined with '=', so "y" is left as an operand and moved to
  // the end, where optind 7 points.
  EXPECT_EQ(ScanAll(args, ":", kVerbRecords),
            (std::vector<Answer>{{'f', "x", 0}, {'f', "", 0}, {'f', "a=b", 0}, {'l', N, 0},
                                 {'l', "z", 0}}));
  EXPECT_EQ(args.order().back(), "y");
  EXPECT_EQ(optind, 7);

  Args missing{"prog", "--file"};
  // A long option that needs a value and has none answers ':' with optopt set to the record's val,
  // 'f'.
  EXPECT_EQ(ScanAll(missing, ":", kVerbRecords), (std::vector<Answer>{{':', N, 'f'}}));
  EXPECT_EQ(optind, 2);
  Args loud{"prog", "--file"};
  EXPECT_EQ(ScanAll(loud, "", kVerbRecords), (std::vector<Answer>{{'?', N, 'f'}}));
}

TEST_F(GetoptTest, PrefixOfNamesOfOneOptionIsNotAmbiguous) {
  int flag = 0;
  const option records[] = {
      {"output", required_argument, &flag, 3},
      {"out", required_argument, &flag, 3},
      {"outline", no_argument, nullptr, 'o'},
      {nullptr, 0, nullptr, 0},
  };
  int index = -1;
  Args args{"prog", "--outp", "a", "--out=b", "--ou", "c"};
  optind = 0;
  opterr = 0;
  // With a flag pointer the call returns 0 and stores the record's val, 3, in flag; index gets the
  // number of the matched record.
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, &index), 0);
  EXPECT_EQ(flag, 3);
  EXPECT_EQ(index, 0);
  EXPECT_STREQ(optarg, "a");
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, &index), 0);
  EXPECT_EQ(index, 1);  // the exact name wins over the prefix of "output"
  EXPECT_STREQ(optarg, "b");
  // "ou" is a prefix of "outline" too, which differs in value mode and value
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, &index), '?');
  // An ambiguous prefix leaves optopt at 0, as it is not tied to a single record.
  EXPECT_EQ(optopt, 0);
}

TEST_F(GetoptTest, StarRecordTakesTheWholeTextAsValue) {
  const option records[] = {{"D*", required_argument, nullptr, 'D'}, {nullptr, 0, nullptr, 0}};
  Args args{"prog", "--Dname=value"};
  // The record "D*" matches "--Dname=value", and optarg is the whole text after the dashes,
  // "=value" included.
  EXPECT_EQ(ScanAll(args, "", records), (std::vector<Answer>{{'D', "Dname=value", 0}}));
}

TEST_F(GetoptTest, LoneDashAndTrailingDashInCluster) {
  Args args{"prog", "-", "-v-", "-w"};
  // The lone "-" is an operand and is moved to the end; the '-' inside "-v-" is not in ":vw", yet
  // it answers ':' with optopt 0 because the option string starts with ':'.
  EXPECT_EQ(ScanAll(args, ":vw", kVerbRecords),
            (std::vector<Answer>{{'v', N, 0}, {':', N, 0}, {'w', N, 0}}));
  EXPECT_EQ(args.order(), (Strings{"prog", "-v-", "-w", "-"}));
  EXPECT_EQ(optind, 3);

  Args loud{"prog", "-v-"};
  // Without the leading ':' the same trailing dash answers '?', again with optopt 0.
  EXPECT_EQ(ScanAll(loud, "v", kVerbRecords), (std::vector<Answer>{{'v', N, 0}, {'?', N, 0}}));
}

TEST_F(GetoptTest, LongOnlyMatchesSingleDashNames) {
  Args args{"prog", "-verbose", "-v", "-verb", "--vers"};
  // In long-only mode "-verbose" and "-verb" match long records, "-v" is answered as the short
  // option 'v', and "--vers" still works with two dashes.
  EXPECT_EQ(ScanAll(args, "v", kVerbRecords, Call::LongOnly),
            (std::vector<Answer>{{'V', N, 0}, {'v', N, 0}, {'V', N, 0}, {'R', N, 0}}));
  // In long-only mode every second partial match is ambiguous.
  Args ambiguous{"prog", "-fi"};
  const option records[] = {{"file", no_argument, nullptr, 'f'},
                            {"fill", no_argument, nullptr, 'f'},
                            {nullptr, 0, nullptr, 0}};
  EXPECT_EQ(ScanAll(ambiguous, "", records, Call::LongOnly), (std::vector<Answer>{{'?', N, 0}}));
  Args plain{"prog", "--fi"};
  // With two dashes the prefix "fi" is accepted, because both records give the same answer.
  EXPECT_EQ(ScanAll(plain, "", records), (std::vector<Answer>{{'f', N, 0}}));
}

TEST_F(GetoptTest, WSemicolonWritesALongOptionInTwoWords) {
  Args args{"prog", "-W", "file=x", "-Wverbose", "-W"};
  // With "W;" in the options, -W reads a long option from the next word or from the rest of its
  // own word; a final -W with nothing after it answers ':' with optopt 'W'.
  EXPECT_EQ(ScanAll(args, ":W;", kVerbRecords),
            (std::vector<Answer>{{'f', "x", 0}, {'V', N, 0}, {':', N, 'W'}}));
}

TEST_F(GetoptTest, InOrderModeReturnsOperandsAsOptionOne) {
  Args args{"prog", "a", "-v", "b"};
  // A leading '-' returns each operand in place as character 1 with the operand in optarg, so
  // nothing is permuted.
  EXPECT_EQ(ScanAll(args, "-v"), (std::vector<Answer>{{1, "a", 0}, {'v', N, 0}, {1, "b", 0}}));
  EXPECT_EQ(args.order(), (Strings{"prog", "a", "-v", "b"}));
}

TEST_F(GetoptTest, FlagPointerReceivesTheValue) {
  int flag = 0;
  const option records[] = {{"quiet", no_argument, &flag, 9}, {nullptr, 0, nullptr, 0}};
  int index = -1;
  Args args{"prog", "--quiet"};
  optind = 0;
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, &index), 0);
  EXPECT_EQ(flag, 9);
  // index is written even when the record's value goes to the flag pointer instead of the return
  // value.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(getopt_long(args.argc(), args.argv(), "", records, &index), -1);
}

TEST_F(GetoptTest, NullOptionStringEndsAtOnce) {
  Args args{"prog", "-v"};
  optind = 0;
  // The exported entry points are declared never to take null, so the
  // shared scanner is asked directly.
  EXPECT_EQ(getopt_core(args.argc(), args.argv(), nullptr, kVerbRecords, nullptr, GETOPT_PERMUTE),
            -1);
  // optind is left at 0 rather than moved to 1, so a later call still starts a fresh scan.
  EXPECT_EQ(optind, 0);
}

// Runs one scan with messages on and answers what it wrote to stderr.
std::string Messages(Args& args, const char* options, const option* records, Call call) {
  testing::internal::CaptureStderr();
  optind = 0;
  // opterr 1 turns messages on, and stderr is captured for the whole scan.
  opterr = 1;
  for (int guard = 0; guard < 50; ++guard) {
    int ch = call == Call::Short ? getopt(args.argc(), args.argv(), options)
             : call == Call::Long
                 ? getopt_long(args.argc(), args.argv(), options, records, nullptr)
                 : getopt_long_only(args.argc(), args.argv(), options, records, nullptr);
    if (ch == -1) break;
  }
  return testing::internal::GetCapturedStderr();
}

TEST_F(GetoptTest, WarningTextsAreThisProgramsOwn) {
  // The C library's scanner quotes differently ("invalid option -- 'q'"), so
  // these texts also show that this program's getopt is the one linked.
  const std::string p = std::string(program_invocation_short_name) + ": ";
  // The last two cases show that a leading ':', even after '+', silences every message.
  struct Case {
    std::initializer_list<const char*> args;
    const char* options;
    Call call;
    std::string expected;
  } cases[] = {
      {{"prog", "-q"}, "v", Call::Short, p + "invalid option -- q\n"},
      {{"prog", "-b"}, "b:", Call::Short, p + "option requires an argument -- b\n"},
      {{"prog", "-W"}, "W;", Call::Long, p + "option requires an argument -- W\n"},
      {{"prog", "--ver"}, "", Call::Long, p + "option `--ver' is ambiguous\n"},
      {{"prog", "-ver"}, "", Call::LongOnly, p + "option `-ver' is ambiguous\n"},
      {{"prog", "-W", "ver=1"}, "W;", Call::Long, p + "option `-W ver' is ambiguous\n"},
      {{"prog", "--verbose=1"}, "", Call::Long,
       p + "option `--verbose' doesn't allow an argument\n"},
      {{"prog", "--file"}, "", Call::Long, p + "option `--file' requires an argument\n"},
      {{"prog", "--bogus=2"}, "", Call::Long, p + "unrecognized option `--bogus=2'\n"},
      {{"prog", "-q"}, ":v", Call::Short, ""},
      {{"prog", "--bogus"}, "+:", Call::Long, ""},
  };
  for (const Case& c : cases) {
    Args args(c.args);
    EXPECT_EQ(Messages(args, c.options, kVerbRecords, c.call), c.expected) << c.expected;
  }
  ScopedPosixlyCorrect posix("1");
  Args args{"prog", "-q"};
  // With POSIXLY_CORRECT set, the unknown-option message says "illegal" instead of "invalid".
  EXPECT_EQ(Messages(args, "v", nullptr, Call::Short), p + "illegal option -- q\n");
}

}  // namespace
