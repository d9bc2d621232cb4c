/*
 * Tests command-line parsing into a tool_config: which argument lists stop the run and with what
 * exit code and printed text, how options set fields, how inputs are split into a common root
 * folder plus relative names, how password files are read, and how an output folder is checked.
 * Each fixture test runs in a fresh temporary folder, so relative paths and the default
 * passwords.json resolve there, and standard output is redirected to a file to capture what the
 * parser prints. Tests that could block on FIFOs or endless devices run the parse in a forked
 * child with an alarm and judge it by the child's exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/tool_config.h"
#include "common/arg_vector.h"
#include "common/test_files.h"
#include "log_capture.h"

namespace {

// Runs fn with standard output sent to a file; answers what was printed.
template <typename Fn>
std::string CaptureStdout(Fn fn) {
  testutil::TempDir dir;
  const std::string path = dir.file("stdout");
  // Flushes first, so text already buffered for the real output does not land in the capture file.
  fflush(stdout);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Keeps a duplicate of the real standard output so it can be put back on descriptor 1 after fn
  // runs.
  const int saved = dup(1);
  dup2(file, 1);
  fn();
  // Flushes while descriptor 1 still points at the file; otherwise output buffered by fn would
  // reach the real output after the restore.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  // Reads the file only after restoring and closing, so everything fn wrote is already in it.
  return testutil::ReadFileText(path);
}

// Works in a fresh folder, so that no passwords.json of the caller counts.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the working directory and moves into the temp folder; TearDown moves back so later
    // tests see the caller's directory.
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    config = tool_config_new();
    ASSERT_NE(config, nullptr);
  }
  void TearDown() override {
    tool_config_free(config);
    EXPECT_EQ(chdir(old_cwd), 0);
    // Resets the global log threshold that --verbosity changes, so one test's level does not carry
    // into the next.
    log_set_level(LOG_NONE);
  }
  struct Outcome {
    bool go_on;
    int exit_code;
    std::string printed;
  };
  Outcome Parse(std::initializer_list<const char*> args) {
    testutil::ArgVector argv(args);
    // go_on starts false and exit_code starts at 129; the lambda overwrites both by reference
    // while output is captured.
    Outcome out{false, 129, {}};
    out.printed = CaptureStdout([&] { out.go_on = parse_command_line(config, argv.argc(), argv.argv(), &out.exit_code); });
    return out;
  }
  std::vector<std::string> Inputs() const {
    std::vector<std::string> names;
    // Lists the input names as stored after parsing, which are relative to the common root.
    for (int64_t i = 0; i < config->input_paths.size; ++i) names.emplace_back(sso_string_data(&config->input_paths.data[i]));
    return names;
  }
  std::string Password(const char* key) const {
    const sso_string* p = password_map_find(&config->passwords, key, static_cast<int64_t>(strlen(key)));
    return p ? sso_string_data(p) : "<none>";
  }

  testutil::TempDir dir;
  // Fixed buffer for the saved directory; SetUp asserts that getcwd fitted it.
  char old_cwd[4096];
  tool_config* config = nullptr;
};

TEST_F(CommandLine, ExitCodesOfRunsThatEndEarly) {
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  struct Case {
    std::vector<const char*> args;
    int exit_code;
    bool prints;
  };
  // Each row is an argument list, its exit code and whether anything is printed. --help with any
  // other flag gives 129 with text; --version before an unknown option exits 0; verbosity 6, -1 or
  // non-numeric gives 131 silently; a trailing --buffer without a value gives 130; an unknown
  // option, -d given together with --delete-converted, no input, or an oversized buffer gives 134
  // with text.
  const Case cases[] = {
      {{"busrow"}, 129, true},
      {{"busrow", "--help", "--bogus"}, 129, true},
      {{"busrow", "--help", "--version"}, 129, true},
      {{"busrow", "--version", "--bogus"}, 0, true},
      {{"busrow", "--verbosity", "6", "a.mf4"}, 131, false},
      {{"busrow", "--verbosity", "-1", "a.mf4"}, 131, false},
      {{"busrow", "--verbosity", "abc", "a.mf4"}, 131, false},
      {{"busrow", "a.mf4", "--buffer"}, 130, false},
      {{"busrow", "--bogus", "a.mf4"}, 134, true},
      {{"busrow", "-d", "--delete-converted", "a.mf4"}, 134, true},
      {{"busrow", "--verbosity", "2"}, 134, true},
      {{"busrow", "--buffer", "99999999999", "a.mf4"}, 134, true},
  };
  for (const Case& c : cases) {
    // A fresh config per row, so options set by one row cannot carry into the next.
    tool_config_free(config);
    config = tool_config_new();
    // Copies into std::string so the char* array points at writable storage, and the trailing null
    // matches argv's terminator.
    std::vector<std::string> strings(c.args.begin(), c.args.end());
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    int exit_code = 129;
    bool go_on = true;
    const std::string printed = CaptureStdout(
        [&] { go_on = parse_command_line(config, static_cast<int>(strings.size()), pointers.data(), &exit_code); });
    // Labels failures with the first argument and the argument count, since several rows share a
    // first option.
    SCOPED_TRACE(strings.size() > 1 ? strings[1] + " " + std::to_string(strings.size()) : "no arguments");
    EXPECT_FALSE(go_on);
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(!printed.empty(), c.prints) << printed;
  }
}

TEST_F(CommandLine, UsageVersionAndErrorTexts) {
  Outcome usage = Parse({"busrow", "--help"});
  // rfind from position 0 checks that the text begins with the usage line.
  EXPECT_EQ(usage.printed.rfind("Usage: busrow [--help] [-v|--version] [--verbosity=<n>]", 0), 0u) << usage.printed;
  // An empty line separates the usage summary from the option list.
  EXPECT_NE(usage.printed.find("\n\n  --help"), std::string::npos);
  EXPECT_NE(usage.printed.find("  -i, --input-files=<file(s)/folder(s)>    paths to input files/folders (must have common root)\n"),
            std::string::npos)
      << usage.printed;

  Outcome version = Parse({"busrow", "-v"});
  EXPECT_EQ(version.printed.rfind("Version: ", 0), 0u);
  EXPECT_NE(version.printed.find("\nBuild date: "), std::string::npos);
  EXPECT_NE(version.printed.find("\nGIT SHA: "), std::string::npos);

  Outcome bogus = Parse({"busrow", "--bogus", "x.mf4"});
  EXPECT_EQ(bogus.printed.rfind("busrow: ", 0), 0u) << bogus.printed;
  // --non-interactive without any input also gives 134, with the same program-name prefix.
  Outcome missing = Parse({"busrow", "--non-interactive"});
  EXPECT_EQ(missing.exit_code, 134);
  EXPECT_EQ(missing.printed.rfind("busrow: ", 0), 0u) << missing.printed;
}

TEST_F(CommandLine, OptionsAndInputsRelativeToTheirCommonFolder) {
  mkdir(dir.file("logs").c_str(), 0700);
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  // -dX sets two short flags at once and --non-int stands for --non-interactive; one input is a
  // folder and one does not exist, and neither stops parsing.
  Outcome out = Parse({"busrow", "-dX", "--buffer", "0", "--non-int", "--input-files", "a.mf4", dir.file("logs").c_str(),
                       "missing.mf4"});
  ASSERT_TRUE(out.go_on) << out.printed;
  EXPECT_EQ(config->options.delete_converted, 1);
  EXPECT_EQ(config->options.no_append_root, 1);
  EXPECT_EQ(config->options.non_interactive, 1);
  EXPECT_EQ(config->options.buffer_size, 0);
  // The common root is the temp folder itself; inputs are kept relative to it, and the folder
  // input gains a trailing slash.
  EXPECT_EQ(std::string(sso_string_data(&config->common_root)), dir.path());
  EXPECT_EQ(Inputs(), (std::vector<std::string>{"a.mf4", "logs/", "missing.mf4"}));
  ASSERT_NE(config->input_root, nullptr);
  // Without -O the output root is the same object as the input root.
  EXPECT_EQ(config->output_root, config->input_root);
  EXPECT_EQ(log_level_threshold, LOG_ERROR);
}

TEST_F(CommandLine, DefaultsAndVerbosityLevels) {
  apptest::LogCapture log;
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  // Expected threshold for each --verbosity value 0 to 5; 5 gives the same LOG_INFO threshold as
  // 4.
  const int levels[6] = {LOG_NONE, LOG_FATAL, LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_INFO};
  for (int v = 0; v <= 5; ++v) {
    tool_config_free(config);
    config = tool_config_new();
    const std::string value = std::to_string(v);
    Outcome out = Parse({"busrow", "--verbosity", value.c_str(), "a.mf4"});
    ASSERT_TRUE(out.go_on);
    EXPECT_EQ(log_level_threshold, levels[v]);
    // buffer_size -1 and delete_converted 0 are what a run without those options gets.
    EXPECT_EQ(config->options.buffer_size, -1);
    EXPECT_EQ(config->options.delete_converted, 0);
  }
}

TEST_F(CommandLine, InputsOutsideOneFolder) {
  apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
  // Two absolute inputs whose only shared prefix is / have no common root, and the run ends with
  // 132.
  Outcome out = Parse({"busrow", "/data/a.mf4", "/other/b.mf4"});
  EXPECT_EQ(out.exit_code, 132);
  EXPECT_TRUE(log.Has("No common root detected for all inputs")) << log.All();

  tool_config_free(config);
  config = tool_config_new();
  // An input directly under / is reported by name when no root can be found for it.
  out = Parse({"busrow", "/data/a.mf4", "/a.mf4"});
  EXPECT_EQ(out.exit_code, 132);
  EXPECT_TRUE(log.Has("Could not find root for /a.mf4")) << log.All();
}

TEST_F(CommandLine, CommonRootTable) {
  struct Case {
    std::vector<std::string> inputs;
    bool found;
    std::string root;
    std::vector<std::string> names;
  };
  // A found root keeps its trailing slash and names keep the inputs' order. A lone folder, /
  // itself, an empty path, and /a/b/c.mf4 with /a/c.mf4 all fail, the last even though both lie
  // under /a/.
  const Case cases[] = {
      {{"/data/a.mf4", "/data/logs/"}, true, "/data/", {"a.mf4", "logs/"}},
      {{"/data/logs/", "/data/a.mf4"}, true, "/data/", {"logs/", "a.mf4"}},
      {{"/x/"}, false, "", {}},
      {{"/"}, false, "", {}},
      {{""}, false, "", {}},
      {{"/a/b/c.mf4", "/a/c.mf4"}, false, "", {}},
  };
  for (const Case& c : cases) {
    tool_config_free(config);
    config = tool_config_new();
    for (const std::string& in : c.inputs) {
      // Pushes paths straight into input_paths, so find_common_root is tested without the rest of
      // the parse.
      sso_string s{};
      sso_string_assign_n(&s, in.data(), static_cast<int64_t>(in.size()));
      sso_string_vector_push(&config->input_paths, s);
    }
    int exit_code = 129;
    SCOPED_TRACE(c.inputs[0]);
    const bool found = find_common_root(config, &exit_code);
    EXPECT_EQ(found, c.found);
    if (!found) {
      // Every failing case sets exit code 132.
      EXPECT_EQ(exit_code, 132);
      continue;
    }
    EXPECT_EQ(sso_string_data(&config->common_root), c.root);
    EXPECT_EQ(Inputs(), c.names);
  }
}

TEST_F(CommandLine, PasswordFileEntries) {
  apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  // Loose JSON with a repeated default, an escaped quote, junk between entries, a repeated
  // 0000F00D, a lower-case key and a non-hex key. The first value of a repeated key is kept and
  // the second is logged; "abc" is kept even though it is short; NOTHEX is dropped.
  testutil::WriteFileText(dir.file("pw.json"),
                          "{\n  \"default\": \"first\",\n  \"0000F00D\" : \"p\\\"x\", \"default\":\"second\",\n"
                          "junk \"0000F00D\":\"other\" \"abc\":\"lower\",\"NOTHEX\":\"n\" }");
  Outcome out = Parse({"busrow", "--verbosity", "4", "-p", "pw.json", "a.mf4"});
  ASSERT_TRUE(out.go_on);
  EXPECT_EQ(Password("default"), "first");
  // A password ends at its first double quote: no escapes are read.
  EXPECT_EQ(Password("0000F00D"), "p\\");
  EXPECT_EQ(Password("abc"), "lower");
  EXPECT_EQ(Password("NOTHEX"), "<none>");
  EXPECT_EQ(log.Count("Failed to insert key for \"default\" in password storage"), 1) << log.All();
  EXPECT_EQ(log.Count("Failed to insert key for \"0000F00D\" in password storage"), 1) << log.All();
  // Three keys remain: default, 0000F00D and abc.
  EXPECT_TRUE(log.Has("3 password(s) loaded")) << log.All();
  for (const std::string& line : log.lines) {
    EXPECT_EQ(line.find("first"), std::string::npos) << line;  // passwords never reach the log
    EXPECT_EQ(line.find("lower"), std::string::npos) << line;
  }
}

// The serial numbers of one fleet share their first four digits. Loading
// them looks at a bounded number of slots per key (about a dozen), not at
// every key loaded before: that made a file of one fleet's keys load in
// quadratic time before the first input.
TEST_F(CommandLine, PasswordFileOfOneFleetLoadsInBoundedProbesPerKey) {
  apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  // Keys run from 00120000 to 00121FFF: the shared prefix 0012 followed by i as four hex digits.
  const int kSerials = 8192;
  std::string text;
  char entry[32];
  for (int i = 0; i < kSerials; ++i) {
    snprintf(entry, sizeof entry, "\"0012%04X\": \"p%d\",\n", i, i);
    text += entry;
  }
  testutil::WriteFileText(dir.file("fleet.json"), text);
  ASSERT_TRUE(Parse({"busrow", "--verbosity", "4", "-p", "fleet.json", "a.mf4"}).go_on);
  EXPECT_TRUE(log.Has(std::to_string(kSerials) + " password(s) loaded")) << log.All();
  // The map counts its probes; the bound allows 20 per key, so 8192 keys may take at most 163840.
  EXPECT_LE(config->passwords.probes, int64_t{20} * kSerials);
  EXPECT_EQ(Password("00120000"), "p0");
  EXPECT_EQ(Password("00121FFF"), "p8191");
  // 00122000 is one past the last key written.
  EXPECT_EQ(Password("00122000"), "<none>");
}

TEST_F(CommandLine, DefaultPasswordFileAndNamedOnesThatCannotBeOpened) {
  apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  // With no -p and no passwords.json in the fresh folder, the run goes on with no passwords.
  Outcome out = Parse({"busrow", "--verbosity", "5", "a.mf4"});
  ASSERT_TRUE(out.go_on);
  EXPECT_TRUE(log.Has("0 password(s) loaded"));

  // A passwords.json in the working directory is read without naming it.
  testutil::WriteFileText(dir.file("passwords.json"), "{\"default\": \"d\"}");
  tool_config_free(config);
  config = tool_config_new();
  ASSERT_TRUE(Parse({"busrow", "a.mf4"}).go_on);
  EXPECT_EQ(Password("default"), "d");

  // A folder opens for reading but is no password file: it fails as a
  // missing one does, rather than giving no passwords.
  mkdir(dir.file("keys").c_str(), 0700);
  struct Case {
    const char* named;
    const char* said;  // a folder's path as the arguments give it
  } const cases[] = {{"nope.json", "nope.json"}, {"keys", "keys/"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    tool_config_free(config);
    config = tool_config_new();
    out = Parse({"busrow", "--password-file", c.named, "a.mf4"});
    EXPECT_FALSE(out.go_on);
    EXPECT_EQ(out.exit_code, 129);
    EXPECT_TRUE(log.Has("Failed to open password file at " + dir.file(c.said))) << log.All();
  }
}

// A default password file that is not a regular file is not opened: a FIFO
// without a writer would block the run before its first input. The parse
// runs in a child process that an alarm ends should it block all the same.
TEST_F(CommandLine, DefaultPasswordFileThatIsNoRegularFileIsSkipped) {
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  // A FIFO at the default path: opening it for reading would wait for a writer, so the parser must
  // check the file type first.
  ASSERT_EQ(mkfifo(dir.file("passwords.json").c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // If the parse blocks, the alarm ends the child after 60 seconds, and the parent sees a signal
    // instead of an exit.
    alarm(60);
    apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
    const Outcome out = Parse({"busrow", "--verbosity", "4", "a.mf4"});
    const bool warned =
        log.Has("Default password file " + dir.file("passwords.json") + " is not a regular file and was not read");
    // Exit status 0 only when parsing went on, the skip was logged and no passwords were loaded.
    _exit(out.go_on && warned && log.Has("0 password(s) loaded") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child that writes `text` to what `open_end` gives it, once or (as
// `yes |` does) again and again, and ends when its reader goes.
pid_t StartWriter(const std::function<int()>& open_end, const std::string& text, bool endless) {
  const pid_t child = fork();
  // The parent gets the child's pid, or -1, straight back; only the child goes on to write.
  if (child != 0) return child;
  alarm(60);
  // Restores default SIGPIPE, so a write after the reader has gone ends the writer.
  signal(SIGPIPE, SIG_DFL);
  const int fd = open_end();
  do {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      // A failed or empty write also means the reader is gone, so the child ends.
      if (n <= 0) _exit(0);
      done += static_cast<size_t>(n);
    }
  } while (endless);
  _exit(0);
}

void Reap(pid_t child) {
  int status = 0;
  // Waits for a writer child so that none is left behind; its status is not checked.
  waitpid(child, &status, 0);
}

// A password file named on purpose is read to its end, whatever its status
// says of its size: a pipe (a shell's `-p <(gpg -d ...)` or `-p /dev/stdin`)
// and a FIFO whose writer sends more than a pipe holds at once.
TEST_F(CommandLine, PasswordFileFromAPipeIsReadToItsEnd) {
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  std::string large = "{\"0000F00D\": \"first\",\n";
  // The default key comes after 200000 spaces, so it is found only if reading goes on past the
  // first chunk.
  large.append(200000, ' ');
  large += "\"default\": \"last\"}\n";
  ASSERT_EQ(mkfifo(dir.file("keys.fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    bool fifo;
    std::string text;
  } const cases[] = {{"a pipe", false, "{\"0000F00D\": \"first\", \"default\": \"last\"}"},
                     {"a FIFO", true, large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
    tool_config_free(config);
    config = tool_config_new();
    int ends[2] = {-1, -1};
    if (!c.fifo) {
      ASSERT_EQ(pipe(ends), 0);
    }
    const std::string fifo = dir.file("keys.fifo");
    const pid_t writer = StartWriter(
        [&] {
          // In the pipe case the child closes its copy of the read end, so the only reader is the
          // parent.
          if (!c.fifo) close(ends[0]);
          return c.fifo ? open(fifo.c_str(), O_WRONLY) : ends[1];
        },
        c.text, false);
    ASSERT_NE(writer, -1);
    // The parent closes its write end so that end of file arrives once the child exits.
    if (!c.fifo) close(ends[1]);
    // Names the pipe's read end through /dev/fd, as a shell's process substitution does.
    const std::string named = c.fifo ? fifo : "/dev/fd/" + std::to_string(ends[0]);
    const Outcome out = Parse({"busrow", "--verbosity", "4", "-p", named.c_str(), "a.mf4"});
    if (!c.fifo) close(ends[0]);
    Reap(writer);
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(Password("0000F00D"), "first");
    EXPECT_EQ(Password("default"), "last");
    EXPECT_TRUE(log.Has("2 password(s) loaded")) << log.All();
  }
}

// A password file longer than any holds (a device without end, `yes |`, a
// huge file, named or found as passwords.json) ends the run with a line
// that says so, after reading no more than the bound. Each parse runs in a
// child that an alarm ends should it read on without end.
TEST_F(CommandLine, PasswordFileWithoutEndEndsTheRun) {
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  ASSERT_EQ(mkfifo(dir.file("yes.fifo").c_str(), 0600), 0);
  // One byte more than kPasswordFileMax, so a regular file of this size must trip the bound.
  const std::string huge(static_cast<size_t>(kPasswordFileMax) + 1, ' ');
  testutil::WriteFileText(dir.file("huge.json"), huge);
  struct Case {
    const char* what;
    std::string named;  // empty: the default passwords.json
    std::string said;
  } const cases[] = {{"a device", "/dev/zero", "/dev/zero"},
                     {"an endless FIFO", dir.file("yes.fifo"), dir.file("yes.fifo")},
                     {"a huge file", dir.file("huge.json"), dir.file("huge.json")},
                     {"a huge default file", "", dir.file("passwords.json")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.named.empty()) testutil::WriteFileText(dir.file("passwords.json"), huge);
    const std::string fifo = dir.file("yes.fifo");
    // Only the FIFO case needs a writer; the others use 0, so no writer is reaped.
    const pid_t writer = c.named == fifo ? StartWriter([&] { return open(fifo.c_str(), O_WRONLY); },
                                                       "\"default\": \"y\"\n", true)
                                         : 0;
    ASSERT_NE(writer, -1);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(60);
      apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
      const Outcome out = c.named.empty() ? Parse({"busrow", "a.mf4"})
                                          : Parse({"busrow", "-p", c.named.c_str(), "a.mf4"});
      const bool said = log.Has("Password file " + c.said + " is longer than " +
                                std::to_string(kPasswordFileMax) + " bytes");
      // Success needs the parse to stop with 129 and the log line to give the bound.
      _exit(!out.go_on && out.exit_code == 129 && said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The endless writer ends once the child's read end closes, and is reaped only after the
    // child.
    if (writer != 0) Reap(writer);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(CommandLine, OutputDirectoryMustBeAFolder) {
  apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
  testutil::WriteFileText(dir.file("a.mf4"), "x");
  mkdir(dir.file("out").c_str(), 0700);
  // -O with an existing folder gives a separate output root, stored as an absolute path with a
  // trailing slash.
  ASSERT_TRUE(Parse({"busrow", "-O", "out", "a.mf4"}).go_on);
  ASSERT_NE(config->output_root, nullptr);
  EXPECT_NE(config->output_root, config->input_root);
  EXPECT_EQ(std::string(sso_string_data(&config->output_root->root)), dir.file("out/"));

  // A regular file and a missing path are both refused with 129 and logged by their absolute path.
  for (const char* bad : {"a.mf4", "missing"}) {
    tool_config_free(config);
    config = tool_config_new();
    Outcome out = Parse({"busrow", "-O", bad, "a.mf4"});
    EXPECT_FALSE(out.go_on);
    EXPECT_EQ(out.exit_code, 129);
    EXPECT_TRUE(log.Has("Invalid output path: " + dir.file(bad))) << log.All();
  }
}

TEST(ToolConfig, InitAndNullHandling) {
  // init, cleanup and free accept null, and init reports null by returning false.
  EXPECT_FALSE(tool_config_init(nullptr));
  tool_config_cleanup(nullptr);
  tool_config_free(nullptr);
  tool_config* config = tool_config_new();
  ASSERT_NE(config, nullptr);
  // A new config has buffer_size -1 and no input root until parsing sets one.
  EXPECT_EQ(config->options.buffer_size, -1);
  EXPECT_EQ(config->input_root, nullptr);
  tool_config_free(config);
}

}  // namespace
