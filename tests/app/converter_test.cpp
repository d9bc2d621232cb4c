#include "app/converter.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/cmdf_reader.h"
#include "app/leftovers.h"
#include "mdf/recordcursor.h"
#include "app/csv_record_sink.h"
#include "app/run_signals.h"
#include "support/system_pages.h"
#include "bus_log_builder.h"
#include "crafted_bus_logs.h"
#include "common/container_builder.h"
#include "common/file_system_faults.h"
#include "common/process_memory.h"
#include "common/small_stack.h"
#include "common/test_files.h"
#include "log_capture.h"

namespace {

// A stand-in for the MDF reader. The "file" it reads is a text such as
// "serial=AB;session=3;split=1;messages=2"; "messages=none" makes building
// the messages fail, and a text without "serial=" is not a file it can open.
struct FakeReader {
  std::string serial;
  uint32_t session = 0;
  uint32_t split = 0;
  int messages = 0;
};

std::string Field(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 1;
  return text.substr(start, text.find(';', start) - start);
}

cMdfReader_t* FakeOpen(byte_stream* stream, const char*) {
  std::string text;
  char buffer[256];
  stream_seek(stream, 0, STREAM_SEEK_SET);
  for (int64_t n; (n = stream_read(stream, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  if (text.rfind("serial=", 0) != 0) return nullptr;
  auto* r = new FakeReader;
  r->serial = Field(text, "serial");
  r->session = static_cast<uint32_t>(atoi(Field(text, "session").c_str()));
  r->split = static_cast<uint32_t>(atoi(Field(text, "split").c_str()));
  const std::string m = Field(text, "messages");
  r->messages = m == "none" ? -1 : atoi(m.c_str());
  return reinterpret_cast<cMdfReader_t*>(r);
}
void FakeClose(cMdfReader_t* reader) { delete reinterpret_cast<FakeReader*>(reader); }
void FakeInfo(cMdfReader_t* reader, input_file_info* info) {
  auto* r = reinterpret_cast<FakeReader*>(reader);
  sso_string_assign_n(&info->serial_number, r->serial.data(), static_cast<int64_t>(r->serial.size()));
  info->session = r->session;
  info->split = r->split;
}
bus_message_iterator* FakeMessages(cMdfReader_t* reader) {
  auto* r = reinterpret_cast<FakeReader*>(reader);
  if (r->messages < 0) return nullptr;
  std::vector<cBusMsgHelper_t> messages(static_cast<size_t>(r->messages));
  for (size_t i = 0; i < messages.size(); ++i) {
    messages[i].kind = BUS_MESSAGE_CAN_DATA_FRAME;
    messages[i].time = static_cast<double>(i);
  }
  return bus_message_iterator_new(std::move(messages));
}
const bus_reader_ops fake_ops = {FakeOpen, FakeClose, FakeInfo, FakeMessages};

// Records the calls the driver makes.
struct RecordingSink {
  record_sink base;
  std::vector<std::string> calls;
  bool refuse_new = false;
  bool refuse_record = false;
  bool refuse_end = false;
  bool note_failed = false;  // "end failed" for a file ended as failed

  RecordingSink() : base{&kOps} {}
  static RecordingSink* Of(record_sink* s) { return reinterpret_cast<RecordingSink*>(s); }
  static bool Handle(record_sink* s, const cBusMsgHelper_t* m) {
    Of(s)->calls.push_back("record " + std::to_string(static_cast<int>(m->time)));
    return !Of(s)->refuse_record;
  }
  static bool New(record_sink* s, const input_file_info* info, bool continuation) {
    Of(s)->calls.push_back(std::string("new ") + sso_string_data(&info->input_path) + " -> " +
                           sso_string_data(&info->output_base) + " " + sso_string_data(&info->serial_number) +
                           (continuation ? " continues" : ""));
    return !Of(s)->refuse_new;
  }
  static bool End(record_sink* s, const input_file_info* info) {
    Of(s)->calls.push_back(Of(s)->note_failed && info->failed ? "end failed" : "end");
    return !Of(s)->refuse_end;
  }
  static constexpr record_sink_ops kOps = {Handle, New, End};
};

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void EmptyFolder(const std::string& folder) {
  for (const std::string& name : Names(folder)) std::filesystem::remove_all(folder + name);
}

// A file's text, or "<missing>".
std::string TextOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? testutil::ReadFileText(path) : "<missing>";
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    in_root = posix_file_system_new(in.path().c_str(), static_cast<int64_t>(in.path().size()));
    out_root = posix_file_system_new(out.path().c_str(), static_cast<int64_t>(out.path().size()));
    ASSERT_NE(in_root, nullptr);
    ASSERT_NE(out_root, nullptr);
  }
  void TearDown() override {
    converter_free(conv);
    csv_record_sink_free(csv_sink);
    file_system_free(in_root);
    file_system_free(out_root);
    sso_string_map_drop(&passwords);
  }
  converter* Make() {
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &sink.base);
    conv->reader_ops = &fake_ops;
    return conv;
  }
  // A driver on the fixture's CSV sink of the output root (made once, freed
  // after the driver).
  converter* MakeWithCsv(const bus_reader_ops* reader = &fake_ops, const password_map* keys = nullptr) {
    if (csv_sink == nullptr) csv_sink = csv_record_sink_new(out_root);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, keys, &csv_sink->base);
    conv->reader_ops = reader;
    return conv;
  }
  // Folder k of the input folder anew, holding `input` (of `content`) and
  // the files `left` an earlier run left; answers a file system of the
  // input folder for another run (null when none can be made).
  file_system* FolderWithLeftovers(const char* input, const char* content, const std::vector<std::string>& left) {
    EmptyFolder(in.path());
    mkdir(in.file("k").c_str(), 0700);
    Write(input, content);
    for (const std::string& name : left) testutil::WriteFileText(in.file(name), "left\n");
    return posix_file_system_new(in.path().c_str(), static_cast<int64_t>(in.path().size()));
  }
  // Folders logs/ (holding a.mf4 of `content`) and logs_out/ anew, the
  // latter holding the files `left` that an earlier run left.
  void LogsWithLeftovers(const char* content, const std::vector<std::string>& left) {
    EmptyFolder(in.path());
    EmptyFolder(out.path());
    mkdir(in.file("logs").c_str(), 0700);
    mkdir(out.file("logs_out").c_str(), 0700);
    Write("logs/a.mf4", content);
    for (const std::string& name : left) testutil::WriteFileText(out.file("logs_out/" + name), "left\n");
  }
  // Converts `bytes` as log.mf4 through the bus-log reader, which must fail
  // it (result 8); answers the error lines.
  std::vector<std::string> ErrorLinesOfFailedLog(const std::vector<uint8_t>& bytes) {
    WriteBytes("log.mf4", bytes);
    MakeWithCsv(&mdf_bus_reader_ops, &passwords);
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"log.mf4"}), 8);
    return log.lines;
  }
  // Converts the inputs on a driver of their own through a CSV sink of the
  // output root, with `hook` run before message `at` of each file (defined
  // with HookSink).
  int RunHooked(int at, const std::function<void()>& hook, std::initializer_list<const char*> inputs);
  int Run(std::initializer_list<const char*> inputs) {
    if (conv == nullptr) Make();
    sso_string_vector names{};
    for (const char* name : inputs) {
      sso_string s{};
      sso_string_assign_n(&s, name, static_cast<int64_t>(strlen(name)));
      sso_string_vector_push(&names, s);
    }
    const int result = convert_all(conv, &names);
    sso_string_vector_drop(&names);
    return result;
  }
  void Write(const std::string& name, const std::string& text) { testutil::WriteFileText(in.file(name), text); }
  void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    testutil::WriteFileBytes(in.file(name), bytes);
  }
  void AddPassword(const char* key, const char* password) {
    sso_string_map_emplace_or_assign(&passwords, key, password);
  }
  bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  testutil::TempDir in, out;
  file_system* in_root = nullptr;
  file_system* out_root = nullptr;
  tool_options options{0, 0, 0, -1};
  password_map passwords{};
  RecordingSink sink;
  csv_record_sink* csv_sink = nullptr;
  converter* conv = nullptr;
};

const char kGood[] = "serial=AB12;session=3;split=1;messages=2";

TEST_F(Converter, FoldersWalkInNameOrderAndTakeMeasurementFilesOnly) {
  mkdir(in.file("logs").c_str(), 0700);
  mkdir(in.file("logs/sub").c_str(), 0700);
  Write("logs/b.MF4", "serial=B;session=1;split=1;messages=0");
  Write("logs/a.mf4", "serial=A;session=1;split=1;messages=0");
  Write("logs/c.txt", "serial=C;session=1;split=1;messages=0");
  Write("logs/mf4", "serial=N;session=1;split=1;messages=0");  // its whole name is its extension
  Write("logs/txt", "serial=T;session=1;split=1;messages=0");
  Write("logs/sub/d.mfe", "serial=D;session=1;split=1;messages=0");
  EXPECT_EQ(Run({"logs/"}), 0);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"new logs/a.mf4 -> logs_out/a A", "end",
                                                  "new logs/b.MF4 -> logs_out/b B", "end",
                                                  "new logs/mf4 -> logs_out/mf4 N", "end",
                                                  "new logs/sub/d.mfe -> logs_out/sub/d D", "end"}));
  struct stat st;
  EXPECT_EQ(stat(out.file("logs_out/sub").c_str(), &st), 0);  // output folders are created

  sink.calls.clear();
  options.no_append_root = 1;
  Make();
  EXPECT_EQ(Run({"logs/", "logs/a.mf4"}), 0);
  EXPECT_EQ(sink.calls[0], "new logs/a.mf4 -> logs/a A");
  EXPECT_EQ(sink.calls[8], "new logs/a.mf4 -> logs/a A");
}

TEST_F(Converter, FileInputsKeepTheirNameAndMissingOnesSetBitZero) {
  apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
  Write("x.mf4", kGood);
  EXPECT_EQ(Run({"nothing.mf4", "x.mf4"}), 1);
  EXPECT_TRUE(log.Has("Could not find input file/folder nothing.mf4")) << log.All();
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"new x.mf4 -> x AB12", "record 0", "record 1", "end"}));
}

// An input that is neither a regular file nor a folder adds 129, and the
// log says what it is, at the top and inside a folder.
TEST_F(Converter, InputThatIsNeitherFileNorFolder) {
  ASSERT_EQ(mkfifo(in.file("pipe.mf4").c_str(), 0600), 0);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = in.file("socket.mf4");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* input;
    const char* what;
  } cases[] = {{"pipe.mf4", "Input pipe.mf4 is a FIFO, neither a regular file nor a folder"},
               {"socket.mf4", "Input socket.mf4 is a socket, neither a regular file nor a folder"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({c.input}), 129);
    EXPECT_EQ(log.lines, (std::vector<std::string>{c.what, std::string("Error during conversion of ") + c.input}));
  }
  close(listening);
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(Converter, SymbolicLinkToAnAncestorIsNotWalkedAgain) {
  mkdir(in.file("logs").c_str(), 0700);
  mkdir(in.file("logs/deep").c_str(), 0700);
  Write("logs/deep/a.mf4", kGood);
  ASSERT_EQ(symlink("..", in.file("logs/deep/up").c_str()), 0);
  EXPECT_EQ(Run({"logs/"}), 0);
  EXPECT_EQ(sink.calls.front(), "new logs/deep/a.mf4 -> logs_out/deep/a AB12");
  EXPECT_EQ(sink.calls.size(), 4u);
}

// What a listing names that is gone by the time it is looked at, as other
// runs over the same tree remove their working, backup and lock files (and
// inputs they converted): names and the kinds the listing gave them.
const std::pair<const char*, int32_t> kVanished[] = {
    {".a_CAN.csv.busrow-tmp", FS_KIND_FILE}, {".a_LIN.csv.busrow-old", FS_KIND_FILE}, {".a.busrow-lock", FS_KIND_FILE},
    {"gone.mf4", FS_KIND_FILE},              {"gone.mfc", FS_KIND_UNREADABLE},        {"gone_folder", FS_KIND_FOLDER},
};
file_system_ops g_listing_real;
bool ListWithVanished(file_system* fs, const char* path, int64_t length, fs_entry_set* out) {
  const bool listed = g_listing_real.list(fs, path, length, out);
  for (const auto& [name, kind] : kVanished) {
    fs_entry entry{};
    entry.kind = kind;
    sso_string_assign_n(&entry.name, name, static_cast<int64_t>(strlen(name)));
    fs_entry_set_insert(out, &entry);
  }
  return listed;
}

// Gives the root a table (kept in ops) whose listings name kVanished too.
void ListVanishedOn(file_system* root, file_system_ops* ops) {
  g_listing_real = *root->ops;
  *ops = g_listing_real;
  ops->list = ListWithVanished;
  root->ops = ops;
}

// Only inputs named on the command line are missing inputs.
TEST_F(Converter, EntriesGoneWhileTheirFolderIsWalkedAreNoMissingInputs) {
  mkdir(in.file("logs").c_str(), 0700);
  Write("logs/a.mf4", kGood);
  file_system_ops ops{};
  ListVanishedOn(in_root, &ops);
  apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
  const int walked = Run({"logs/"});
  Make();
  const int named = Run({"logs/", "logs/gone.mf4"});
  in_root->ops = &g_listing_real;
  EXPECT_EQ(walked, 0) << log.All();
  EXPECT_EQ(named, 1) << log.All();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Could not find input file/folder logs/gone.mf4"}));
  EXPECT_EQ(sink.calls.size(), 8u);
}

// Another run converts and removes b.mf4 after this run looked at it and
// before it opens it: the slot named (the look before the removal with
// -d, or the open) removes the file first.
file_system_ops g_remover_real;
const char* g_remover_slot = "";
void RemoveFirst(const char* slot, const char* path, int64_t length) {
  const std::string name(path, static_cast<size_t>(length));
  if (strcmp(slot, g_remover_slot) == 0 && name.size() >= 6 && name.compare(name.size() - 6, 6, "/b.mf4") == 0)
    unlink(name.c_str());
}
byte_stream* OpenAfterRemover(file_system* fs, const char* path, int64_t length, uint32_t flags) {
  RemoveFirst("open", path, length);
  return g_remover_real.open(fs, path, length, flags);
}
bool IdentifyAfterRemover(file_system* fs, const char* path, int64_t length, fs_identity* out) {
  RemoveFirst("identify", path, length);
  return g_remover_real.identify(fs, path, length, out);
}

// An input of a walk that another run removed before its turn is passed
// over without a word or a bit; one named on the command line is missing.
TEST_F(Converter, InputsRemovedByAnotherRunBeforeTheirOpenArePassedOver) {
  struct Case {
    const char* slot;
    bool delete_converted;
    bool walked;
    int result;
    std::vector<std::string> logged;
  } const cases[] = {
      {"open", false, true, 0, {}},
      {"open", true, true, 0, {}},
      {"identify", true, true, 0, {}},
      {"open", false, false, 1, {"Could not find input file/folder logs/b.mf4"}},
      {"identify", true, false, 1, {"Could not find input file/folder logs/b.mf4"}},
  };
  mkdir(in.file("logs").c_str(), 0700);
  g_remover_real = *in_root->ops;
  file_system_ops ops = g_remover_real;
  ops.open = OpenAfterRemover;
  ops.identify = IdentifyAfterRemover;
  in_root->ops = &ops;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.slot) + (c.delete_converted ? " -d" : "") + (c.walked ? " walked" : " named"));
    for (const char* name : {"a", "b", "c"})
      Write("logs/" + std::string(name) + ".mf4", "serial=" + std::string(name) + ";session=1;split=1;messages=2");
    EmptyFolder(out.path());
    g_remover_slot = c.slot;
    options.no_append_root = 1;
    options.delete_converted = c.delete_converted;
    sink.calls.clear();
    Make();
    apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
    EXPECT_EQ(c.walked ? Run({"logs/"}) : Run({"logs/b.mf4"}), c.result);
    EXPECT_EQ(log.lines, c.logged);
    EXPECT_EQ(sink.calls.size(), c.walked ? 8u : 0u);
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{"logs"});
    EXPECT_EQ(Names(out.file("logs")), std::vector<std::string>{});
  }
  in_root->ops = &g_remover_real;
}

// A disk that fails to tell the status of logs/eio.mf4 and to list the
// folder "closed" (EIO).
file_system_ops g_failing_real;
bool EndsWith(const char* path, int64_t length, const char* end) {
  const auto n = static_cast<int64_t>(strlen(end));
  return length >= n && memcmp(path + length - n, end, static_cast<size_t>(n)) == 0;
}
bool StatFailingForOne(file_system* fs, const char* path, int64_t length, fs_stat* out) {
  if (EndsWith(path, length, "/eio.mf4")) {
    errno = EIO;
    return false;
  }
  return g_failing_real.stat(fs, path, length, out);
}
bool ListFailingForOne(file_system* fs, const char* path, int64_t length, fs_entry_set* out) {
  if (EndsWith(path, length, "closed") || EndsWith(path, length, "closed/")) {
    errno = EIO;
    return false;
  }
  return g_failing_real.list(fs, path, length, out);
}

// What a walk cannot look at or list fails with bit 8, and its line says
// why; the walk goes on. A folder named on the command line that cannot be
// listed fails the same way.
TEST_F(Converter, WalkFailuresNameTheirCause) {
  mkdir(in.file("logs").c_str(), 0700);
  mkdir(in.file("logs/closed").c_str(), 0700);
  mkdir(in.file("closed").c_str(), 0700);
  Write("logs/a.mf4", kGood);
  Write("logs/eio.mf4", kGood);
  ASSERT_EQ(symlink("loop.mf4", in.file("logs/loop.mf4").c_str()), 0);
  Write("logs/z.mf4", "serial=Z;session=1;split=1;messages=2");
  g_failing_real = *in_root->ops;
  file_system_ops ops = g_failing_real;
  ops.stat = StatFailingForOne;
  ops.list = ListFailingForOne;
  in_root->ops = &ops;
  options.no_append_root = 1;
  struct Case {
    const char* input;
    std::vector<std::string> logged;
    size_t calls;
  } const cases[] = {
      {"logs/",
       {"Could not list folder logs/closed: Input/output error", "Error during stat of logs/eio.mf4, exiting: Input/output error",
        "Error during stat of logs/loop.mf4, exiting: Too many levels of symbolic links"},
       8},
      {"closed/", {"Could not list folder closed/: Input/output error"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    sink.calls.clear();
    Make();
    apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({c.input}), 8);
    EXPECT_EQ(log.lines, c.logged);
    EXPECT_EQ(sink.calls.size(), c.calls);
  }
  in_root->ops = &g_failing_real;
}

// The working name of a base in the folder logs/ (cut to fit where long).
std::string WorkName(const std::string& base, const char* suffix) {
  sso_string name{};
  sso_string full{};
  sso_string_assign_n(&full, ("logs/" + base).data(), static_cast<int64_t>(base.size() + 5));
  output_work_name(&name, &full, suffix);
  std::string text = sso_string_data(&name);
  sso_string_drop(&name);
  sso_string_drop(&full);
  return text.substr(5);
}

// A run over a folder removes the working files that runs killed before
// they could (SIGKILL, a power loss) left beside the outputs, whether
// their inputs remain or not: lock and temporary files of each output base
// whose lock no live run holds. Backups, which may hold the only copy of
// an earlier CSV, and names not of the run's own making stay.
TEST_F(Converter, LeftoversOfKilledRunsGoWhateverInputsRemain) {
  const std::string cut(250, 'c');       // every working name cut
  const std::string half_cut(238, 'h');  // the lock's name whole, the others cut
  const std::string unlocked(250, 'u');  // cut, and no lock file says whose
  const std::string held_cut(250, 'l');  // cut, and a live run holds the lock
  const std::vector<std::string> held_locks = {".h.busrow-lock", WorkName(held_cut, ".busrow-lock")};
  const std::vector<std::string> gone = {
      ".x.busrow-lock", ".x_CAN.csv.busrow-tmp", ".x_LIN.csv.busrow-tmp", ".x_CAN.csv.busrow-tmp-2",
      ".t_LIN.csv.busrow-tmp-16",  // no lock file: its folder alone holds the base
      WorkName(cut, ".busrow-lock"), WorkName(cut, "_CAN.csv.busrow-tmp"), WorkName(cut, "_LIN.csv.busrow-tmp-3"),
      WorkName(half_cut, ".busrow-lock"), WorkName(half_cut, "_LIN.csv.busrow-tmp"),
      "sub/.s.busrow-lock", "sub/.s_CAN.csv.busrow-tmp",
      // Names drawn by tries past the numbered ones, whole and cut.
      ".x_LIN.csv.busrow-tmp-00000000deadbeef", WorkName(half_cut, "_CAN.csv.busrow-tmp-0123456789abcdef"),
  };
  const std::vector<std::string> kept = {
      held_locks[0], ".h_CAN.csv.busrow-tmp",       // a live run holds the lock
      held_locks[1], WorkName(held_cut, "_CAN.csv.busrow-tmp"),
      ".x_CAN.csv.busrow-old", "x_CAN.csv",         // a backup, an output
      ".y_CAN.csv.busrow-tmp-17", ".notes", "y.busrow-lock", ".y.csv.busrow-tmp",
      ".y_CAN.csv.busrow-tmp-0123456789ABCDEF", ".y_CAN.csv.busrow-tmp-0123456789abcde",
      WorkName(unlocked, "_CAN.csv.busrow-tmp"),
  };
  struct Case {
    const char* what;
    bool beside_inputs;  // -X
  } const cases[] = {{"in logs_out", false}, {"beside the inputs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(in.path());
    EmptyFolder(out.path());
    mkdir(in.file("logs").c_str(), 0700);
    mkdir(in.file("logs/sub").c_str(), 0700);
    Write("logs/a.mf4", kGood);
    const std::string folder = c.beside_inputs ? in.file("logs/") : out.file("logs_out/");
    if (!c.beside_inputs) {
      mkdir(folder.c_str(), 0700);
      mkdir((folder + "sub").c_str(), 0700);
    }
    for (const std::string& name : gone) testutil::WriteFileText(folder + name, "left\n");
    for (const std::string& name : kept) testutil::WriteFileText(folder + name, "left\n");
    mkdir((folder + ".z_CAN.csv.busrow-tmp").c_str(), 0700);  // a folder of that name
    testutil::WriteFileText(folder + ".z_CAN.csv.busrow-tmp/x", "x");
    std::vector<int> held;
    for (const std::string& name : held_locks) {
      held.push_back(open((folder + name).c_str(), O_RDONLY));
      ASSERT_GE(held.back(), 0);
      ASSERT_EQ(flock(held.back(), LOCK_EX | LOCK_NB), 0);
    }
    options.no_append_root = c.beside_inputs;
    sink.calls.clear();
    Make();
    if (c.beside_inputs) {  // one root, as without -O
      converter_free(conv);
      conv = converter_new(in_root, in_root, true, &options, &passwords, &sink.base);
      conv->reader_ops = &fake_ops;
    }
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"logs/"}), 0);
    for (const int fd : held) close(fd);
    // Each file removed is named once, none other; nothing is amiss.
    std::vector<std::string> said;
    for (const std::string& name : gone)
      said.push_back("Removed " + folder + name + ", left by an earlier run that ended without removing it");
    std::sort(said.begin(), said.end());
    std::vector<std::string> lines = log.lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, said);
    EXPECT_EQ(sink.calls.size(), 4u);
    for (const std::string& name : gone) EXPECT_FALSE(Exists(folder + name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(Exists(folder + name)) << name;
    EXPECT_TRUE(Exists(folder + ".z_CAN.csv.busrow-tmp/x"));
  }
}

// The locks taken on a root.
std::vector<std::string> g_locked;
fs_lock* RecordLock(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
  g_locked.emplace_back(path, static_cast<size_t>(length));
  return g_listing_real.lock(fs, path, length, kind, status);
}

// Working files gone since the listing were a live run's, which ended as
// it should: their base's lock is not taken, so that no third run that
// wants the base finds it held.
TEST_F(Converter, WorkingFilesGoneSinceTheListingTakeNoLock) {
  mkdir(in.file("logs").c_str(), 0700);
  Write("logs/b.mf4", kGood);
  file_system_ops ops{};
  ListVanishedOn(out_root, &ops);  // names working files of the base a
  ops.lock = RecordLock;
  g_locked.clear();
  EXPECT_EQ(Run({"logs/"}), 0);
  out_root->ops = &g_listing_real;
  EXPECT_EQ(g_locked, std::vector<std::string>{out.file("logs_out/.b.busrow-lock")});
  EXPECT_EQ(Names(out.file("logs_out")), std::vector<std::string>{});
}

// Leftovers that cannot be removed: the release of a lock whose file
// stays (another user's lock file in a sticky folder, a read-only mount),
// and a temporary file whose removal is refused. The real table releases
// the lock while the file is moved away, so that its removal fails.
file_system_ops g_unremovable_real;
std::map<const fs_lock*, std::string> g_lock_paths;
fs_lock* LockNotingItsPath(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
  fs_lock* lock = g_unremovable_real.lock(fs, path, length, kind, status);
  if (lock != nullptr) g_lock_paths[lock] = std::string(path, static_cast<size_t>(length));
  return lock;
}
bool UnlockLeavingTheFile(fs_lock* lock) {
  const std::string path = g_lock_paths[lock];
  g_lock_paths.erase(lock);
  const std::string aside = path + ".aside";
  rename(path.c_str(), aside.c_str());
  const bool removed = g_unremovable_real.unlock(lock);
  rename(aside.c_str(), path.c_str());
  return removed;
}
bool RemoveRefused(file_system*, const char*, int64_t) {
  errno = EROFS;
  return false;
}

// The clean-up names a file as removed only once it went.
TEST_F(Converter, LeftoversThatStayAreNotNamedAsRemoved) {
  struct Case {
    const char* what;
    bool temp_stays;
    std::vector<std::string> removed;
  } const cases[] = {{"the lock file stays", false, {".x_CAN.csv.busrow-tmp"}},
                     {"nothing can be removed", true, {}}};
  mkdir(in.file("logs").c_str(), 0700);
  mkdir(out.file("logs_out").c_str(), 0700);
  const std::vector<std::string> leftovers = {".x.busrow-lock", ".x_CAN.csv.busrow-tmp"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : leftovers) testutil::WriteFileText(out.file("logs_out/" + name), "left\n");
    g_unremovable_real = *out_root->ops;
    file_system_ops ops = g_unremovable_real;
    ops.lock = LockNotingItsPath;
    ops.unlock = UnlockLeavingTheFile;
    if (c.temp_stays) ops.remove = RemoveRefused;
    out_root->ops = &ops;
    Make();
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"logs/"}), 0);
    out_root->ops = &g_unremovable_real;
    std::vector<std::string> said;
    for (const std::string& name : c.removed)
      said.push_back("Removed " + out.file("logs_out/" + name) + ", left by an earlier run that ended without removing it");
    EXPECT_EQ(log.lines, said);
    for (const std::string& name : leftovers)
      EXPECT_EQ(Exists(out.file("logs_out/" + name)),
                std::find(c.removed.begin(), c.removed.end(), name) == c.removed.end())
          << name;
  }
}

// A run over the single file k/x.mf4 writes its outputs and working files
// beside it, in k/ (or in the folder -O names); a run over the folder k
// writes into k_out/ (or below -O's folder). Killed, the first leaves its
// working files in k/, which the run over k clears too: in each folder it
// walks, by the rules of its output folders, from the walk's own listing.
file_system_ops g_counting_real;
int g_listings = 0;
bool ListCounted(file_system* fs, const char* path, int64_t length, fs_entry_set* out) {
  ++g_listings;
  return g_counting_real.list(fs, path, length, out);
}

TEST_F(Converter, RunOverAFolderClearsLeftoversBesideItsInputs) {
  const std::vector<std::string> gone = {
      "k/.x.busrow-lock",     "k/.x_CAN.csv.busrow-tmp",     "k/.x_LIN.csv.busrow-tmp-2",
      "k/sub/.y.busrow-lock", "k/sub/.y_LIN.csv.busrow-tmp", "k/.t_CAN.csv.busrow-tmp",
  };
  const std::vector<std::string> kept = {
      "k/.h.busrow-lock", "k/.h_CAN.csv.busrow-tmp",  // a live run over k/h.mf4 holds the lock
      "k/.x_CAN.csv.busrow-old", "k/x_CAN.csv", "k/.notes",
  };
  struct Case {
    const char* what;
    bool one_root;  // without -O
  } const cases[] = {{"outputs in k_out/", true}, {"outputs below -O's folder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(in.path());
    EmptyFolder(out.path());
    mkdir(in.file("k").c_str(), 0700);
    mkdir(in.file("k/sub").c_str(), 0700);
    Write("k/a.mf4", kGood);
    for (const std::string& name : gone) testutil::WriteFileText(in.file(name), "left\n");
    for (const std::string& name : kept) testutil::WriteFileText(in.file(name), "left\n");
    const int held = open(in.file("k/.h.busrow-lock").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    sink.calls.clear();
    converter_free(conv);
    conv = converter_new(in_root, c.one_root ? in_root : out_root, true, &options, &passwords, &sink.base);
    conv->reader_ops = &fake_ops;
    g_counting_real = *in_root->ops;
    file_system_ops ops = g_counting_real;
    ops.list = ListCounted;
    in_root->ops = &ops;
    g_listings = 0;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"k/"}), 0);
    in_root->ops = &g_counting_real;
    close(held);
    std::vector<std::string> said;
    for (const std::string& name : gone)
      said.push_back("Removed " + in.file(name) + ", left by an earlier run that ended without removing it");
    std::sort(said.begin(), said.end());
    std::vector<std::string> lines = log.lines;
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, said);
    for (const std::string& name : gone) EXPECT_FALSE(Exists(in.file(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(Exists(in.file(name))) << name;
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"new k/a.mf4 -> k_out/a AB12", "record 0", "record 1", "end"}));
    // Each walked folder listed once, each output folder once: no listing
    // for the clean-up beside the inputs.
    EXPECT_EQ(g_listings, c.one_root ? 4 : 2);
  }
}

// Where the test's thread and the thread of another run stood in beside it
// meet: each waits for a step of the other, never for a time (the bound
// only ends a test that went wrong).
struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  bool other_stopped = false;  // refused a lock, holding the watched one, or ended
  bool writer_locked = false;  // the test thread's writer took its lock step

  void Note(bool Meeting::*step) {
    const std::lock_guard<std::mutex> held(mutex);
    this->*step = true;
    changed.notify_all();
  }
  void Await(bool Meeting::*step) {
    std::unique_lock<std::mutex> held(mutex);
    if (!changed.wait_for(held, std::chrono::seconds(60), [&] { return this->*step; })) {
      ADD_FAILURE() << "the other run never came to the meeting";
    }
  }
};

Meeting* g_meeting = nullptr;
thread_local bool t_other_run = false;
// Runs once, just before the test thread's next exclusive lock of a file:
// a writer has opened or made its lock file and not locked it yet.
std::function<void()> g_before_writer_lock;

// How flock answers: as a local disk's; as the Linux NFS client's (an
// exclusive lock needs a descriptor open for writing, else EBADF; a folder
// cannot be opened for writing, and its shared lock is refused with
// ENOLCK); as a mount without lock support (ENOLCK, or EOPNOTSUPP).
enum class LockAnswers { local, nfs, no_locks, not_supported };
std::atomic<LockAnswers> g_lock_answers{LockAnswers::local};

// The answer a file system that is not a local disk gives instead of the
// system's, or 0.
int NetworkAnswer(int fd, int operation) {
  const LockAnswers answers = g_lock_answers;
  if (answers == LockAnswers::local || (operation & (LOCK_EX | LOCK_SH)) == 0) return 0;
  if (answers == LockAnswers::no_locks) return ENOLCK;
  if (answers == LockAnswers::not_supported) return EOPNOTSUPP;
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return (operation & LOCK_EX) != 0 ? EBADF : ENOLCK;
  return (operation & LOCK_EX) != 0 && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

// Folder locks refused to the test's thread for being held, those refused
// while the ending signals waited, and the count at each exclusive lock
// of a regular file (a writer's lock file, after its folder's wait).
std::atomic<int> g_folder_refusals{0};
std::atomic<int> g_refusals_with_signals_held{0};
std::vector<int> g_refusals_at_file_locks;
std::mutex g_refusals_mutex;

void NoteFolderRefusal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  ++g_folder_refusals;
  sigset_t held;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &held) == 0 && sigismember(&held, SIGINT) == 1)
    ++g_refusals_with_signals_held;
}

// A clock that goes on 50 ms each time it is read, for bounded waits that
// take no time; counts its reads.
std::atomic<int64_t> g_clock_reads{0};
int64_t ClockOfLooks() { return g_clock_reads++ * 50000000; }

}  // namespace

// flock goes to the system's (or answers as the file system of
// g_lock_answers), stopping where g_before_writer_lock says; the other
// run's thread tells the meeting when a lock is refused to it.
extern "C" int flock(int fd, int operation) noexcept {
  using flock_fn = int (*)(int, int);
  static const auto next = reinterpret_cast<flock_fn>(dlsym(RTLD_NEXT, "flock"));
  struct stat st {};
  const bool watched = !t_other_run && g_before_writer_lock && (operation & LOCK_EX) != 0 && fstat(fd, &st) == 0 &&
                       S_ISREG(st.st_mode);
  if (watched) std::exchange(g_before_writer_lock, nullptr)();
  if (!t_other_run && (operation & LOCK_EX) != 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::lock_guard<std::mutex> noting(g_refusals_mutex);
    g_refusals_at_file_locks.push_back(g_folder_refusals);
  }
  const int answer = NetworkAnswer(fd, operation);
  const int rc = answer != 0 ? -1 : next(fd, operation);
  const int error = answer != 0 ? answer : errno;
  if (!t_other_run && rc != 0 && error == EWOULDBLOCK) NoteFolderRefusal(fd);
  if (watched) g_meeting->Note(&Meeting::writer_locked);
  if (t_other_run && rc != 0 && error == EWOULDBLOCK) g_meeting->Note(&Meeting::other_stopped);
  errno = error;
  return rc;
}

// The table of locks in /proc/locks lists only the holders in the reader's
// own pid namespace and on its own machine: while g_lock_table_elsewhere is
// set, a run reads the table as a run in another container or on another
// machine does (holding none of this process's locks: empty).
std::atomic<bool> g_lock_table_elsewhere{false};

extern "C" FILE* fopen(const char* path, const char* mode) {
  using fopen_fn = FILE* (*)(const char*, const char*);
  static const auto next = reinterpret_cast<fopen_fn>(dlsym(RTLD_NEXT, "fopen"));
  if (g_lock_table_elsewhere && path != nullptr && strcmp(path, "/proc/locks") == 0) path = "/dev/null";
  return next(path, mode);
}

// The Linux NFS client makes no nameless files: while g_lock_answers
// stands for NFS, an O_TMPFILE open is refused as it refuses it, so a
// writer makes its lock file under its name there.
extern "C" int open(const char* path, int flags, ...) {
  using open_fn = int (*)(const char*, int, ...);
  static const auto next = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && g_lock_answers == LockAnswers::nfs) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return next(path, flags, mode);
}

namespace {
// Runs instead of the removal of a lock file that a writer moved aside to
// replace it (a name beginning ".busrow-lock-" in its folder): a run
// killed there, or a removal that fails.
std::function<int()> g_at_moved_aside_removal;
}  // namespace

extern "C" int unlink(const char* path) noexcept {
  using unlink_fn = int (*)(const char*);
  static const auto next = reinterpret_cast<unlink_fn>(dlsym(RTLD_NEXT, "unlink"));
  if (g_at_moved_aside_removal && strstr(path, "/.busrow-lock-") != nullptr) {
    return g_at_moved_aside_removal();
  }
  return next(path);
}

namespace {

// A root's table that calls hooks at the lock of one watched lock file and
// while it is held, before its release, and counts the times the lock
// slot made that file.
file_system_ops g_meeting_real;
std::string g_watched;
std::function<void()> g_at_watched_lock;
std::function<void()> g_at_watched_release;
std::map<const fs_lock*, std::string> g_meeting_locks;
int g_lock_files_made = 0;

bool NameExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

fs_lock* LockAtMeeting(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
  const std::string name(path, static_cast<size_t>(length));
  const bool watched = name == g_watched;
  if (watched && g_at_watched_lock) std::exchange(g_at_watched_lock, nullptr)();
  const bool there = NameExists(name);
  fs_lock* lock = g_meeting_real.lock(fs, path, length, kind, status);
  if (lock != nullptr) g_meeting_locks[lock] = name;
  if (watched && lock != nullptr && !there && NameExists(name)) ++g_lock_files_made;
  return lock;
}

bool ReleaseAtMeeting(fs_lock* lock) {
  const auto found = g_meeting_locks.find(lock);
  if (found != g_meeting_locks.end()) {
    const bool watched = found->second == g_watched;
    g_meeting_locks.erase(found);
    // A release that leaves the lock file is not its removal.
    if (watched && g_at_watched_release && lock->keep_file == 0) std::exchange(g_at_watched_release, nullptr)();
  }
  return g_meeting_real.unlock(lock);
}

// Gives the root a table (kept in ops) that watches the lock file at the
// full path lock_file.
void WatchOn(file_system* root, file_system_ops* ops, const std::string& lock_file) {
  g_meeting_real = *root->ops;
  *ops = g_meeting_real;
  ops->lock = LockAtMeeting;
  ops->unlock = ReleaseAtMeeting;
  root->ops = ops;
  g_watched = lock_file;
  g_meeting_locks.clear();
  g_lock_files_made = 0;
}

// "Removed" lines that name no file a killed run left (root + each of
// left): a live run's file, or one the clean-up made itself.
int FalseRemovals(const apptest::LogCapture& log, const std::string& root, const std::vector<std::string>& left) {
  int count = 0;
  for (const std::string& line : log.lines) {
    if (line.rfind("Removed ", 0) != 0) continue;
    bool was_left = false;
    for (const std::string& name : left)
      was_left |= line == "Removed " + root + name + ", left by an earlier run that ended without removing it";
    count += was_left ? 0 : 1;
  }
  return count;
}

// The clean-up a walk of k/ does, on a root of its own (another run's).
void ClearLeftoversOfK(file_system* root) {
  fs_entry_set listed{};
  sso_string folder{};
  sso_string_assign_n(&folder, "k", 1);
  file_system_list(root, "k", 1, &listed);
  remove_leftovers(root, &folder, &listed);
  fs_entry_set_drop_nodes(&listed);
  sso_string_drop(&folder);
}

// A clean-up of k/ (another run's, on its own root) stood in where a run
// over k/x.mf4 has opened or made its lock file and not locked it yet:
// the clean-up takes nothing from the writer and names none of its files
// as left, and the writer is never refused. A lock file a killed run left
// is the writer's to take over.
TEST_F(Converter, CleanUpBesideAWriterTakingItsLockTakesNothingFromIt) {
  struct Case {
    const char* what;
    std::vector<std::string> left;
  } const cases[] = {
      {"the lock name free", {}},
      {"a lock file and a temporary file a killed run left", {"k/.x.busrow-lock", "k/.x_CAN.csv.busrow-tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_system* other_root = FolderWithLeftovers("k/x.mf4", kGood, c.left);
    ASSERT_NE(other_root, nullptr);
    file_system_ops ops{};
    WatchOn(other_root, &ops, in.file("k/.x.busrow-lock"));
    Meeting meeting;
    g_meeting = &meeting;
    std::thread clean_up;
    bool stood_in = false;
    g_before_writer_lock = [&] {
      stood_in = true;
      clean_up = std::thread([&] {
        t_other_run = true;
        ClearLeftoversOfK(other_root);
        meeting.Note(&Meeting::other_stopped);
      });
      meeting.Await(&Meeting::other_stopped);
    };
    // Holding the writer's lock file, the clean-up waits for the writer's lock.
    g_at_watched_release = [&] {
      meeting.Note(&Meeting::other_stopped);
      meeting.Await(&Meeting::writer_locked);
    };
    csv_record_sink* beside = csv_record_sink_new(in_root);
    converter_free(conv);
    conv = converter_new(in_root, in_root, true, &options, &passwords, &beside->base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    const int result = Run({"k/x.mf4"});
    if (clean_up.joinable()) clean_up.join();
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(beside);
    file_system_free(other_root);
    g_before_writer_lock = nullptr;
    g_at_watched_release = nullptr;
    g_meeting = nullptr;
    EXPECT_TRUE(stood_in);
    EXPECT_EQ(FalseRemovals(log, in.path(), c.left), 0) << log.All();
    EXPECT_EQ(log.Count("Output k/x is being written by another run"), 0) << log.All();
    EXPECT_EQ(g_lock_files_made, 0);
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(Names(in.file("k")), (std::vector<std::string>{"x.mf4", "x_CAN.csv"}));
  }
}

// A run over k/ clears leftovers while a writer of k/x ends: the clean-up
// looked at the writer's lock file, and the writer removed it before the
// clean-up's lock. The clean-up makes no lock file and names none as left;
// a second writer of k/x that comes while the clean-up holds the base
// waits for it instead of failing. A temporary file of the base that a
// killed run left goes all the same.
TEST_F(Converter, CleanUpMeetingAWritersEndMakesNoLockFile) {
  struct Case {
    const char* what;
    std::vector<std::string> left;
  } const cases[] = {
      {"the writer's lock file alone", {}},
      {"beside a temporary file a killed run left", {"k/.x_LIN.csv.busrow-tmp-3"}},
  };
  const char lock_name[] = "k/.x.busrow-lock";
  const int64_t lock_length = sizeof lock_name - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_system* other_root = FolderWithLeftovers("k/a.mf4", kGood, c.left);
    ASSERT_NE(other_root, nullptr);
    fs_lock* writer = file_system_lock_writer(other_root, lock_name, lock_length, nullptr);
    ASSERT_NE(writer, nullptr);
    fs_lock* second = nullptr;
    int32_t second_status = -1;
    file_system_ops ops{};
    WatchOn(in_root, &ops, in.file(lock_name));
    Meeting meeting;
    g_meeting = &meeting;
    std::thread second_writer;
    g_at_watched_lock = [&] { file_system_lock_free(std::exchange(writer, nullptr)); };
    g_at_watched_release = [&] {
      second_writer = std::thread([&] {
        t_other_run = true;
        second = file_system_lock_writer(other_root, lock_name, lock_length, &second_status);
        meeting.Note(&Meeting::other_stopped);
      });
      meeting.Await(&Meeting::other_stopped);
    };
    converter_free(conv);
    conv = converter_new(in_root, in_root, true, &options, &passwords, &sink.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    const int result = Run({"k/"});
    if (second_writer.joinable()) second_writer.join();
    in_root->ops = &g_meeting_real;
    g_at_watched_lock = nullptr;
    g_at_watched_release = nullptr;
    g_meeting = nullptr;
    EXPECT_EQ(FalseRemovals(log, in.path(), c.left), 0) << log.All();
    EXPECT_EQ(second_status, FS_LOCK_HELD);
    EXPECT_EQ(g_lock_files_made, 0);
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(writer, nullptr);  // the writer's end was stood in
    for (const std::string& name : c.left) EXPECT_FALSE(Exists(in.file(name))) << name;
    file_system_lock_free(second);
    file_system_lock_free(writer);
    file_system_free(other_root);
  }
}

}  // namespace

namespace {

TEST_F(Converter, ContainersUnwrapUntilTheMdfFileRemains) {
  apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
  AddPassword("00C0FFEE", "right");
  AddPassword("default", "fallback");
  const std::vector<uint8_t> plain = Bytes(kGood);
  WriteBytes("nested.mfc",
             testutil::Compressed(testutil::Encrypted(plain, "right", 3, 0x00C0FFEE), 8, 4, testutil::Footer::right));
  WriteBytes("default.mfe", testutil::Encrypted(plain, "fallback", 3, 0x00000001));
  EXPECT_EQ(Run({"nested.mfc", "default.mfe"}), 0) << log.All();
  EXPECT_EQ(log.Count("Found compressed file"), 1);
  EXPECT_EQ(log.Count("Found encrypted file"), 2);
  EXPECT_EQ(sink.calls.size(), 8u);
}

TEST_F(Converter, ContainerFailuresByKind) {
  const std::vector<uint8_t> plain = Bytes(kGood);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    const char* message;
  };
  std::vector<uint8_t> other = testutil::Header(0, 0, 0x33);
  other.insert(other.end(), plain.begin(), plain.end());
  const Case cases[] = {
      {"nopw.mfe", testutil::Encrypted(plain, "x", 3, 0x00ABCDEF), 2, "No password found for device 00ABCDEF"},
      {"wrong.mfe", testutil::Encrypted(plain, "wrong", 3, 0x0000F00D), 2, "Could not decrypt file"},
      {"badcrc.mfc", testutil::Compressed(plain, 8, 4, testutil::Footer::wrong), 4, "Could not decompress file"},
      {"other.mfm", other, 8, "Error during conversion of other.mfm"},
      {"notmdf.mf4", Bytes("garbage"), 8, "Could not open MDF"},
  };
  AddPassword("0000F00D", "right");
  for (const Case& c : cases) {
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    WriteBytes(c.name, c.bytes);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run({c.name}), c.result);
    EXPECT_TRUE(log.Has(c.message)) << log.All();
    EXPECT_TRUE(log.Has(std::string("Error during conversion of ") + c.name)) << log.All();
    for (const std::string& line : log.lines) EXPECT_EQ(line.find("right"), std::string::npos);
  }
  EXPECT_TRUE(sink.calls.empty());
  EXPECT_EQ(Run({"nopw.mfe", "badcrc.mfc", "notmdf.mf4", "missing.mf4"}), 2 | 4 | 8 | 1);
}

TEST_F(Converter, ContainerNestedWithoutEndIsRefused) {
  // A compressed container whose payload is itself would unwrap forever.
  std::vector<uint8_t> bytes = Bytes(kGood);
  for (int i = 0; i < 70; ++i) bytes = testutil::Compressed(bytes, 8, 4, testutil::Footer::none);
  WriteBytes("deep.mfc", bytes);
  EXPECT_EQ(Run({"deep.mfc"}), 8);
}

TEST_F(Converter, HeaderWithoutSerialSessionOrSplitFails) {
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  Write("a.mf4", "serial=;session=1;split=1;messages=1");
  Write("b.mf4", "serial=X;session=0;split=1;messages=1");
  Write("c.mf4", "serial=X;session=1;split=0;messages=1");
  EXPECT_EQ(Run({"a.mf4", "b.mf4", "c.mf4"}), 8);
  EXPECT_EQ(log.Count("Could not parse file header"), 3);
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(Converter, RepeatedFilesAndContinuation) {
  apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
  mkdir(in.file("d").c_str(), 0700);
  Write("d/1.mf4", "serial=S;session=3;split=1;messages=0");
  Write("d/2.mf4", "serial=S;session=3;split=2;messages=0");
  Write("d/3.mf4", "serial=S;session=3;split=2;messages=0");
  Write("d/4.mf4", "serial=S;session=3;split=4;messages=0");
  Write("d/5.mf4", "serial=T;session=3;split=5;messages=0");
  Write("d/6.mf4", "serial=T;session=4;split=1;messages=0");
  EXPECT_EQ(Run({"d/"}), 0);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{
                            "new d/1.mf4 -> d_out/1 S", "end", "new d/2.mf4 -> d_out/2 S continues", "end",
                            "new d/3.mf4 -> d_out/3 S continues", "end", "new d/4.mf4 -> d_out/4 S", "end",
                            "new d/5.mf4 -> d_out/5 T", "end", "new d/6.mf4 -> d_out/6 T", "end"}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Repeated input file (S, 00000003, 00000002)"});
}

TEST_F(Converter, SinkRefusalsFailTheFileAndKeepTheInput) {
  options.delete_converted = 1;
  Write("a.mf4", kGood);
  struct Case {
    bool refuse_new, refuse_record, refuse_end;
    std::vector<std::string> calls;
    const char* message;
  };
  const Case cases[] = {
      {true, false, false, {"new a.mf4 -> a AB12", "end"}, "Error on new file"},
      {false, true, false, {"new a.mf4 -> a AB12", "record 0", "end"}, "Error during handle record callback"},
      {false, false, true, {"new a.mf4 -> a AB12", "record 0", "record 1", "end"}, "Error during end file callback"},
  };
  for (const Case& c : cases) {
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    sink.calls.clear();
    Make();  // a fresh driver: no previous file to continue
    sink.refuse_new = c.refuse_new;
    sink.refuse_record = c.refuse_record;
    sink.refuse_end = c.refuse_end;
    EXPECT_EQ(Run({"a.mf4"}), 8);
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_TRUE(log.Has(c.message)) << log.All();
    EXPECT_TRUE(Exists(in.file("a.mf4")));
  }
}

TEST_F(Converter, MessagesThatCannotBeBuiltStillEndTheSinkFile) {
  options.delete_converted = 1;
  Write("a.mf4", "serial=S;session=1;split=1;messages=none");
  EXPECT_EQ(Run({"a.mf4"}), 8);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"new a.mf4 -> a S", "end"}));
  EXPECT_TRUE(Exists(in.file("a.mf4")));
}

TEST_F(Converter, DeleteConvertedRemovesOnlyConvertedInputs) {
  options.delete_converted = 1;
  Write("a.mf4", kGood);
  Write("b.txt", kGood);
  EXPECT_EQ(Run({"a.mf4", "b.txt"}), 0);
  EXPECT_FALSE(Exists(in.file("a.mf4")));
  EXPECT_TRUE(Exists(in.file("b.txt")));
}

TEST_F(Converter, BufferSizes) {
  Write("empty.mf4", "");
  Write("a.mf4", kGood);
  for (int64_t size : {int64_t{0}, int64_t{-1}, int64_t{3}, int64_t{1} << 20}) {
    options.buffer_size = size;
    Make();
    sink.calls.clear();
    SCOPED_TRACE(size);
    EXPECT_EQ(Run({"empty.mf4"}), 8);
    EXPECT_EQ(Run({"a.mf4"}), 0);
    EXPECT_EQ(sink.calls.size(), 4u);
  }
}

TEST(ConverterNew, RefusesMissingParts) {
  testutil::TempDir dir;
  file_system* root = posix_file_system_new(dir.path().c_str(), static_cast<int64_t>(dir.path().size()));
  tool_options options{0, 0, 0, -1};
  RecordingSink sink;
  EXPECT_EQ(converter_new(nullptr, root, true, &options, nullptr, &sink.base), nullptr);
  EXPECT_EQ(converter_new(root, nullptr, true, &options, nullptr, &sink.base), nullptr);
  EXPECT_EQ(converter_new(root, root, true, nullptr, nullptr, &sink.base), nullptr);
  EXPECT_EQ(converter_new(root, root, true, &options, nullptr, nullptr), nullptr);
  converter* conv = converter_new(root, root, false, &options, nullptr, &sink.base);
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->reader_ops, &mdf_bus_reader_ops);
  converter_free(conv);
  converter_free(nullptr);
  file_system_free(root);
}

TEST(SerialKey, EightUpperCaseDigits) {
  sso_string s{};
  sso_string_append_serial_key(&s, 0xabc);
  sso_string_append_serial_key(&s, 0xFFFFFFFFu);
  EXPECT_STREQ(sso_string_data(&s), "00000ABCFFFFFFFF");
  sso_string_drop(&s);
}

}  // namespace

namespace {

// Output streams that together take `g_writes_left` writes and fail every
// later one, as a disk does that fills up while files are written.
int g_writes_left = 0;

struct FailingStream {
  byte_stream base;
  byte_stream* inner;
};

int64_t FailingWrite(byte_stream* s, const void* bytes, int64_t count) {
  if (g_writes_left-- <= 0) return -1;
  return stream_write(reinterpret_cast<FailingStream*>(s)->inner, bytes, count);
}
int64_t FailingTell(byte_stream* s) { return stream_tell(reinterpret_cast<FailingStream*>(s)->inner); }
int64_t FailingSeek(byte_stream* s, int64_t offset, int whence) {
  return stream_seek(reinterpret_cast<FailingStream*>(s)->inner, offset, whence);
}
int32_t FailingClose(byte_stream* s) {
  auto* f = reinterpret_cast<FailingStream*>(s);
  const int32_t result = stream_close(f->inner);
  delete f;
  return result;
}
const byte_stream_ops kFailingOps = {nullptr, FailingWrite, FailingTell, FailingSeek, FailingClose, nullptr};

file_system_ops g_posix_ops;
byte_stream* Failing(byte_stream* inner) {
  if (inner == nullptr) return nullptr;
  return &(new FailingStream{{&kFailingOps}, inner})->base;
}
byte_stream* OpenFailing(file_system* fs, const char* path, int64_t length, uint32_t flags) {
  return Failing(g_posix_ops.open(fs, path, length, flags));
}
byte_stream* CreateFailing(file_system* fs, const char* path, int64_t length) {
  return Failing(g_posix_ops.create(fs, path, length));
}

// Through the driver, the MDF reader and the CSV sink: the first write that
// fails ends the file with one error line, leaves no file behind and the
// output names of an earlier run as they were.
TEST_F(Converter, FailedCsvWriteFailsTheFileOnce) {
  apptest::BusLog log;
  apptest::BusGroup& group = log.Group(
      {apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32), apptest::Unsigned("CAN_DataFrame.DLC", 12, 8)},
      13);
  for (int i = 0; i < 10; ++i) group.Record().F64(0, i).U(8, 4, 0x100 + i).U(12, 1, 0);
  WriteBytes("a.mf4", log.Bytes());

  const file_system_ops* posix_ops = out_root->ops;
  g_posix_ops = *posix_ops;
  file_system_ops ops = g_posix_ops;
  ops.open = OpenFailing;
  ops.create = CreateFailing;
  out_root->ops = &ops;
  options.delete_converted = 1;
  csv_record_sink* csv = csv_record_sink_new(out_root);
  ASSERT_NE(csv, nullptr);
  struct Case {
    int writes;
    const char* message;
    // Lines go out in large pieces: the third write is the first of the
    // CAN lines.
  } cases[] = {{0, "Could not write CAN header"}, {1, "Could not write LIN header"}, {2, "Could not write CAN data"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes);
    g_writes_left = c.writes;
    apptest::LogCapture lines(LOG_ERROR, LOG_PART_MESSAGE);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, nullptr, &csv->base);
    testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN");
    testutil::WriteFileText(out.file("a_LIN.csv"), "earlier LIN");
    EXPECT_EQ(Run({"a.mf4"}), 8);
    EXPECT_EQ(lines.Count(c.message), 1) << lines.All();
    EXPECT_TRUE(Exists(in.file("a.mf4")));
    EXPECT_EQ(Names(out.path()), (std::vector<std::string>{"a_CAN.csv", "a_LIN.csv"}));
    EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN");
    EXPECT_EQ(TextOf(out.file("a_LIN.csv")), "earlier LIN");
  }
  csv_record_sink_free(csv);
  out_root->ops = posix_ops;
}

}  // namespace

namespace {

// A CSV sink with a hook that runs before the sink hears message number
// `at` of each file, to do what another process might do meanwhile.
struct HookSink {
  record_sink base;
  record_sink* inner;
  int at = 0;
  std::function<void()> hook;
  int seen = 0;

  explicit HookSink(record_sink* wrapped) : base{&kOps}, inner(wrapped) {}
  static HookSink* Of(record_sink* s) { return reinterpret_cast<HookSink*>(s); }
  static bool Handle(record_sink* s, const cBusMsgHelper_t* m) {
    HookSink* self = Of(s);
    if (self->seen++ == self->at && self->hook) self->hook();
    return self->inner->ops->handle_record(self->inner, m);
  }
  static bool New(record_sink* s, const input_file_info* info, bool continuation) {
    Of(s)->seen = 0;
    return Of(s)->inner->ops->new_file(Of(s)->inner, info, continuation);
  }
  static bool End(record_sink* s, const input_file_info* info) {
    return Of(s)->inner->ops->end_file(Of(s)->inner, info);
  }
  static constexpr record_sink_ops kOps = {Handle, New, End};
};

int Converter::RunHooked(int at, const std::function<void()>& hook, std::initializer_list<const char*> inputs) {
  csv_record_sink* csv = csv_record_sink_new(out_root);
  HookSink hooked(&csv->base);
  hooked.at = at;
  hooked.hook = hook;
  converter_free(conv);
  conv = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
  conv->reader_ops = &fake_ops;
  const int result = Run(inputs);
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
  return result;
}

// Lines of a CSV file after its header.
size_t Lines(const std::string& path) {
  const std::string text = TextOf(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - 1;
}

// Two runs at once that want one output base: the one that comes second
// fails that input, writes nothing and keeps it; the first is not disturbed,
// and a run after both converts normally.
TEST_F(Converter, SecondRunOnABaseBeingWrittenFailsAndKeepsItsInput) {
  options.delete_converted = 1;
  mkdir(in.file("cc").c_str(), 0700);
  Write("cc/x.mf4", "serial=A;session=1;split=1;messages=3");
  Write("cc/x.MF4", "serial=B;session=1;split=1;messages=5");
  csv_record_sink* first_csv = csv_record_sink_new(out_root);
  csv_record_sink* second_csv = csv_record_sink_new(out_root);
  ASSERT_NE(first_csv, nullptr);
  ASSERT_NE(second_csv, nullptr);
  HookSink first(&first_csv->base);
  converter* other = converter_new(in_root, out_root, true, &options, &passwords, &second_csv->base);
  ASSERT_NE(other, nullptr);
  other->reader_ops = &fake_ops;
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  int second_result = -1;
  std::vector<std::string> during;
  first.at = 1;
  first.hook = [&] {
    sso_string name{};
    sso_string_assign_n(&name, "cc/x.MF4", 8);
    second_result = convert_path(other, &name, &name);
    sso_string_drop(&name);
    during = Names(out.file("cc"));
  };
  converter_free(conv);
  conv = converter_new(in_root, out_root, true, &options, &passwords, &first.base);
  conv->reader_ops = &fake_ops;
  EXPECT_EQ(Run({"cc/x.mf4"}), 0) << log.All();
  EXPECT_EQ(second_result, 8);
  EXPECT_TRUE(log.Has("Output cc/x is being written by another run")) << log.All();
  EXPECT_TRUE(log.Has("Error during conversion of cc/x.MF4")) << log.All();
  EXPECT_TRUE(Exists(in.file("cc/x.MF4")));
  EXPECT_FALSE(Exists(in.file("cc/x.mf4")));
  EXPECT_EQ(std::count(during.begin(), during.end(), "x_CAN.csv"), 0);
  EXPECT_EQ(Lines(out.file("cc/x_CAN.csv")), 3u);

  converter_free(other);
  other = converter_new(in_root, out_root, true, &options, &passwords, &second_csv->base);
  other->reader_ops = &fake_ops;
  sso_string name{};
  sso_string_assign_n(&name, "cc/x.MF4", 8);
  EXPECT_EQ(convert_path(other, &name, &name), 0) << log.All();
  sso_string_drop(&name);
  EXPECT_FALSE(Exists(in.file("cc/x.MF4")));
  EXPECT_EQ(Lines(out.file("cc/x_CAN.csv")), 5u);
  EXPECT_EQ(Names(out.file("cc")), (std::vector<std::string>{"x_CAN.csv"}));
  converter_free(other);
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(first_csv);
  csv_record_sink_free(second_csv);
}

// An input whose path names another file, or changed content, by the time
// it was converted is not the file that was converted: it stays.
TEST_F(Converter, InputChangedDuringItsConversionIsKept) {
  options.delete_converted = 1;
  const std::string newer = "serial=N;session=1;split=1;messages=9";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"another file renamed onto its path",
       [&] {
         Write("newer.tmp", newer);
         ASSERT_EQ(rename(in.file("newer.tmp").c_str(), in.file("x.mf4").c_str()), 0);
       }},
      {"written again in place", [&] { Write("x.mf4", newer); }},
      {"the same size, modified later",
       [&] {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, in.file("x.mf4").c_str(), times, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("x.mf4", kGood);
    csv_record_sink* csv = csv_record_sink_new(out_root);
    HookSink hooked(&csv->base);
    hooked.at = 1;
    hooked.hook = c.change;
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"x.mf4"}), 8);
    EXPECT_TRUE(log.Has("Input x.mf4 changed during its conversion and was kept")) << log.All();
    EXPECT_TRUE(Exists(in.file("x.mf4")));
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(csv);
  }
}

// An input whose name cannot be looked at before or after its conversion
// is kept, and the failing call is named with the system's reason.
TEST_F(Converter, InputThatCannotBeLookedAtForItsRemovalIsKeptWithTheReason) {
  options.delete_converted = 1;
  struct Case {
    const char* when;
    int fail_from;  // of the identify calls: before the conversion, after it
  } const cases[] = {{"before", 1}, {"after", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    Write("x.mf4", kGood);
    Make();
    testutil::FileSystemFaults faults;
    faults.counted_slot = "identify";
    faults.fail_from = c.fail_from;
    faults.fail_errno = EACCES;
    const file_system_ops* before = testutil::Install(in_root, faults);
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    const int result = Run({"x.mf4"});
    testutil::Restore(in_root, before);
    EXPECT_EQ(result, 8);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Could not stat " + in.file("x.mf4") + ": Permission denied",
                                                   "Input x.mf4 was converted and kept",
                                                   "Error during conversion of x.mf4"}));
    EXPECT_TRUE(Exists(in.file("x.mf4")));
  }
}

// Another run removes x.mf4 between this run's last look at it and its
// removal.
file_system_ops g_removal_real;
bool RemoveAfterAnotherRun(file_system* fs, const char* path, int64_t length) {
  unlink(std::string(path, static_cast<size_t>(length)).c_str());
  return g_removal_real.remove(fs, path, length);
}

// Two runs with -d convert one input at once, each into its own place
// (`busrow -X -d m & busrow -d m`), and the other one removes it first,
// during this conversion or between its look and its removal; or someone
// moves the input to another folder while it is converted. The input is
// gone from its path, the outputs are whole: this run has nothing to
// report but a line at --verbosity 4 that says what it saw, not who did it.
TEST_F(Converter, InputGoneFromItsPathAfterItsConversionIsNoFailure) {
  options.delete_converted = 1;
  testutil::TempDir elsewhere;
  file_system* other_out = posix_file_system_new(elsewhere.path().c_str(), static_cast<int64_t>(elsewhere.path().size()));
  ASSERT_NE(other_out, nullptr);
  testutil::TempDir moved_to;
  enum class Other { kConverts, kRemovesBeforeRemoval, kMovesIt };
  struct Case {
    const char* what;
    Other other;
  } const cases[] = {{"converted elsewhere and removed meanwhile", Other::kConverts},
                     {"removed between the look and the removal", Other::kRemovesBeforeRemoval},
                     {"moved to another folder during its conversion", Other::kMovesIt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    EmptyFolder(elsewhere.path());
    Write("x.mf4", "serial=A;session=1;split=1;messages=3");
    csv_record_sink* csv = csv_record_sink_new(out_root);
    csv_record_sink* other_csv = csv_record_sink_new(other_out);
    converter* other = converter_new(in_root, other_out, true, &options, &passwords, &other_csv->base);
    other->reader_ops = &fake_ops;
    int other_result = -1;
    HookSink hooked(&csv->base);
    hooked.at = 1;
    if (c.other == Other::kConverts) {
      hooked.hook = [&] {
        sso_string name{};
        sso_string_assign_n(&name, "x.mf4", 5);
        other_result = convert_path(other, &name, &name);
        sso_string_drop(&name);
      };
    } else if (c.other == Other::kMovesIt) {
      hooked.hook = [&] { ASSERT_EQ(rename(in.file("x.mf4").c_str(), moved_to.file("x.mf4").c_str()), 0); };
    }
    g_removal_real = *in_root->ops;
    file_system_ops ops = g_removal_real;
    if (c.other == Other::kRemovesBeforeRemoval) ops.remove = RemoveAfterAnotherRun;
    in_root->ops = &ops;
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"x.mf4"}), 0);
    in_root->ops = &g_removal_real;
    EXPECT_EQ(log.lines, std::vector<std::string>{"Input x.mf4 was no longer at its path after its conversion"});
    EXPECT_FALSE(Exists(in.file("x.mf4")));
    EXPECT_EQ(Names(out.path()), (std::vector<std::string>{"x_CAN.csv"}));
    EXPECT_EQ(Lines(out.file("x_CAN.csv")), 3u);
    EXPECT_EQ(Exists(moved_to.file("x.mf4")), c.other == Other::kMovesIt);
    if (c.other == Other::kConverts) {
      EXPECT_EQ(other_result, 0);
      EXPECT_EQ(Names(elsewhere.path()), (std::vector<std::string>{"x_CAN.csv"}));
      EXPECT_EQ(Lines(elsewhere.file("x_CAN.csv")), 3u);
    }
    converter_free(other);
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(csv);
    csv_record_sink_free(other_csv);
  }
  file_system_free(other_out);
}

}  // namespace

namespace {

// A log of `frames` CAN frames, large enough that lines reach the disk
// before its end.
std::vector<uint8_t> LargeCanLog(int frames) {
  apptest::BusLog log;
  apptest::BusGroup& group = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                        apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                                        apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8)},
                                       21);
  for (int i = 0; i < frames; ++i) group.Record().F64(0, i * 0.001).U(8, 4, 0x100 + i % 64).U(12, 1, 8).U(13, 8, i);
  return log.Bytes();
}

// A run in a child process converts a large log and is stopped by a signal
// part way: the child tells the parent when it has handed `at` messages to
// the CSV sink and then waits, until the parent sends the signal.
// SIGINT, SIGTERM and SIGHUP remove what the run made and end it by the
// same signal (a shell reports 128 + the signal's number); SIGKILL leaves a
// temporary file and a lock file, and neither stops the next run. No
// output name ever holds part of the log.
TEST_F(Converter, RunStoppedBySignalLeavesNoOutputAndKeepsTheInput) {
  constexpr int kFrames = 40000;
  WriteBytes("big.mf4", LargeCanLog(kFrames));
  ASSERT_EQ(mkdir(out.file("o").c_str(), 0700), 0);
  options.delete_converted = 1;
  struct Case {
    int signo;
    bool cleans_up;
  } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, true}, {SIGKILL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signo);
    int reached[2];
    int wait_here[2];
    ASSERT_EQ(pipe(reached), 0);
    ASSERT_EQ(pipe(wait_here), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(120);  // a child that is never stopped must not outlive the test
      close(reached[0]);
      close(wait_here[1]);
      run_signals_install();
      csv_record_sink* csv = csv_record_sink_new(out_root);
      HookSink hooked(&csv->base);
      hooked.at = 30000;
      hooked.hook = [&] {
        char byte = 1;
        if (write(reached[1], &byte, 1) != 1) _exit(3);
        while (read(wait_here[0], &byte, 1) != 0) {
        }
      };
      converter* run = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
      sso_string input{};
      sso_string output{};
      sso_string_assign_n(&input, "big.mf4", 7);
      sso_string_assign_n(&output, "o/big.mf4", 9);
      _exit(convert_path(run, &input, &output) == 0 ? 2 : 4);
    }
    close(reached[1]);
    close(wait_here[0]);
    char byte = 0;
    const bool in_the_middle = read(reached[0], &byte, 1) == 1;
    EXPECT_TRUE(in_the_middle);
    const std::vector<std::string> during = Names(out.file("o"));
    kill(child, c.signo);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(reached[0]);
    close(wait_here[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signo);
    if (c.cleans_up) {
      EXPECT_EQ(Names(out.file("o")), std::vector<std::string>{});
    }
    EXPECT_TRUE(in_the_middle && !during.empty());
    for (const std::vector<std::string>& names : {during, Names(out.file("o"))}) {
      for (const std::string& name : names) EXPECT_EQ(name.find(".csv", name.size() - 4), std::string::npos) << name;
    }
    EXPECT_TRUE(Exists(in.file("big.mf4")));
  }

  // The files left by the killed run do not stop the next one.
  csv_record_sink* csv = csv_record_sink_new(out_root);
  converter_free(conv);
  conv = converter_new(in_root, out_root, true, &options, &passwords, &csv->base);
  sso_string input{};
  sso_string output{};
  sso_string_assign_n(&input, "big.mf4", 7);
  sso_string_assign_n(&output, "o/big.mf4", 9);
  EXPECT_EQ(convert_path(conv, &input, &output), 0);
  sso_string_drop(&input);
  sso_string_drop(&output);
  EXPECT_EQ(Names(out.file("o")), std::vector<std::string>{"big_CAN.csv"});
  EXPECT_EQ(Lines(out.file("o/big_CAN.csv")), static_cast<size_t>(kFrames));
  EXPECT_FALSE(Exists(in.file("big.mf4")));
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
}

}  // namespace

namespace {

// The calls that make outputs durable and remove inputs, in order, over
// both roots: "sync PATH", "rename FROM TO", "remove PATH" (full paths).
std::vector<std::string> g_calls;
file_system_ops g_recorded_ops;

bool RecordSync(file_system* fs, const char* path, int64_t length) {
  g_calls.push_back("sync " + std::string(path, static_cast<size_t>(length)));
  return g_recorded_ops.sync(fs, path, length);
}
bool RecordRename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  g_calls.push_back("rename " + std::string(from, static_cast<size_t>(from_length)) + " " +
                    std::string(to, static_cast<size_t>(to_length)));
  return g_recorded_ops.rename(fs, from, from_length, to, to_length);
}
bool RecordRemove(file_system* fs, const char* path, int64_t length) {
  g_calls.push_back("remove " + std::string(path, static_cast<size_t>(length)));
  return g_recorded_ops.remove(fs, path, length);
}

ptrdiff_t IndexOf(const std::string& call) {
  const auto at = std::find(g_calls.begin(), g_calls.end(), call);
  return at == g_calls.end() ? -1 : at - g_calls.begin();
}

// With --delete-converted the published file and its folder reach the disk
// before the input is removed; without it nothing is flushed.
TEST_F(Converter, PublishedOutputsAreOnDiskBeforeTheInputIsRemoved) {
  g_recorded_ops = *out_root->ops;
  file_system_ops ops = g_recorded_ops;
  ops.sync = RecordSync;
  ops.rename = RecordRename;
  ops.remove = RecordRemove;
  const file_system_ops* posix_ops = out_root->ops;
  out_root->ops = &ops;
  in_root->ops = &ops;
  for (const uint8_t delete_converted : {1, 0}) {
    SCOPED_TRACE(static_cast<int>(delete_converted));
    g_calls.clear();
    options.delete_converted = delete_converted;
    Write("x.mf4", kGood);
    csv_record_sink* csv = csv_record_sink_new(out_root);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &csv->base);
    conv->reader_ops = &fake_ops;
    EXPECT_EQ(Run({"x.mf4"}), 0);
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(csv);

    std::string temp;
    ptrdiff_t renamed = -1;
    for (size_t i = 0; i < g_calls.size(); ++i) {
      const std::string& call = g_calls[i];
      const std::string to = " " + out.file("x_CAN.csv");
      if (call.rfind("rename ", 0) == 0 && call.size() > to.size() &&
          call.compare(call.size() - to.size(), to.size(), to) == 0) {
        renamed = static_cast<ptrdiff_t>(i);
        temp = call.substr(7, call.size() - 7 - to.size());
      }
    }
    ASSERT_GE(renamed, 0) << testing::PrintToString(g_calls);
    const ptrdiff_t removed = IndexOf("remove " + in.file("x.mf4"));
    const ptrdiff_t file_synced = IndexOf("sync " + temp);
    const ptrdiff_t folder_synced = IndexOf("sync " + out.path());
    if (delete_converted) {
      EXPECT_GE(file_synced, 0) << testing::PrintToString(g_calls);
      EXPECT_LT(file_synced, renamed) << testing::PrintToString(g_calls);
      EXPECT_GT(folder_synced, renamed) << testing::PrintToString(g_calls);
      EXPECT_GT(removed, folder_synced) << testing::PrintToString(g_calls);
    } else {
      EXPECT_EQ(removed, -1);
      for (const std::string& call : g_calls) EXPECT_NE(call.rfind("sync ", 0), 0u) << call;
    }
  }
  out_root->ops = posix_ops;
  in_root->ops = posix_ops;
}

}  // namespace

namespace {

// Call number g_fail_at of g_fail_kind ("rename", "sync" or "close" of an
// opened file) fails; the others go to the disk.
std::string g_fail_kind;
int g_fail_at = 0;
int g_calls_seen = 0;
file_system_ops g_disk_ops;

bool FailsNow(const char* kind) { return g_fail_kind == kind && ++g_calls_seen == g_fail_at; }
bool RenameFailingOnce(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  return !FailsNow("rename") && g_disk_ops.rename(fs, from, from_length, to, to_length);
}
bool SyncFailingOnce(file_system* fs, const char* path, int64_t length) {
  return !FailsNow("sync") && g_disk_ops.sync(fs, path, length);
}

// A file opened for reading whose close may fail (the file is closed all
// the same, as close(2) leaves it).
struct ReadStream {
  byte_stream base;
  byte_stream* inner;
};
byte_stream* InnerOf(byte_stream* s) { return reinterpret_cast<ReadStream*>(s)->inner; }
int64_t ReadStreamRead(byte_stream* s, void* buffer, int64_t count) { return stream_read(InnerOf(s), buffer, count); }
int64_t ReadStreamTell(byte_stream* s) { return stream_tell(InnerOf(s)); }
int64_t ReadStreamSeek(byte_stream* s, int64_t offset, int whence) { return stream_seek(InnerOf(s), offset, whence); }
int32_t ReadStreamClose(byte_stream* s) {
  const int32_t closed = stream_close(InnerOf(s));
  delete reinterpret_cast<ReadStream*>(s);
  return FailsNow("close") ? -1 : closed;
}
const byte_stream_ops kReadStreamOps = {ReadStreamRead, nullptr, ReadStreamTell, ReadStreamSeek, ReadStreamClose,
                                        nullptr};
byte_stream* OpenCloseFailingOnce(file_system* fs, const char* path, int64_t length, uint32_t flags) {
  byte_stream* inner = g_disk_ops.open(fs, path, length, flags);
  return inner == nullptr ? nullptr : &(new ReadStream{{&kReadStreamOps}, inner})->base;
}

// A conversion that fails after a CSV file took its output name (a rename
// or the folder's flush failing, the input failing to close) takes that
// name back: the input is kept and fails, and a CSV file left beside it
// would pass for its whole conversion.
TEST_F(Converter, PublicationFailingPartWayLeavesNoOutput) {
  apptest::BusLog log;
  apptest::BusGroup& can = log.Group(
      {apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32), apptest::Unsigned("CAN_DataFrame.DLC", 12, 8)},
      13);
  can.Record().F64(0, 1).U(8, 4, 0x100).U(12, 1, 0);
  apptest::BusGroup& lin = log.Group({apptest::Master(), apptest::Unsigned("LIN_Frame.ID", 8, 8)}, 9);
  lin.Record().F64(0, 2).U(8, 1, 0x21);

  const file_system_ops* posix_ops = out_root->ops;
  g_disk_ops = *posix_ops;
  file_system_ops ops = g_disk_ops;
  ops.rename = RenameFailingOnce;
  ops.sync = SyncFailingOnce;
  ops.open = OpenCloseFailingOnce;
  out_root->ops = &ops;
  in_root->ops = &ops;
  options.delete_converted = 1;
  csv_record_sink* csv = csv_record_sink_new(out_root);
  ASSERT_NE(csv, nullptr);
  struct Case {
    const char* kind;
    int at;
    const char* message;
  } cases[] = {
      {"rename", 2, "Could not rename LIN file to a_LIN.csv"},   // the CAN file has its name
      {"sync", 3, "Could not flush output folder to disk"},     // both have theirs
      {"close", 1, "Could not close input file after conversion: a.mf4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.at));
    g_fail_kind = c.kind;
    g_fail_at = c.at;
    g_calls_seen = 0;
    WriteBytes("a.mf4", log.Bytes());
    apptest::LogCapture lines(LOG_ERROR, LOG_PART_MESSAGE);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, nullptr, &csv->base);
    EXPECT_EQ(Run({"a.mf4"}), 8);
    EXPECT_EQ(lines.Count(c.message), 1) << lines.All();
    EXPECT_TRUE(Exists(in.file("a.mf4")));
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{}) << lines.All();
  }
  g_fail_kind.clear();
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
  out_root->ops = posix_ops;
  in_root->ops = posix_ops;
}

}  // namespace

namespace {

// Through the driver and the MDF reader: groups out of time order reach
// the sink once, in time order (ties in record order, then group order),
// in one file that is neither ended nor started again; nothing is logged
// for them.
// A log whose group goes back in time is found so while it is written: the
// sink's file then ends as failed (nothing of it is published), and the
// file is read once more, whole and in order. A log in order is read once.
TEST_F(Converter, GroupsOutOfTimeOrderReachTheSinkWholeInOrderAfterOneRestart) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> groups;  // each CAN group's record times
    std::vector<std::string> records;         // the sink's calls between new and end
    bool restart;
  };
  auto records = [](std::initializer_list<const char*> times) {
    std::vector<std::string> out;
    for (const char* t : times) out.push_back(std::string("record ") + t);
    return out;
  };
  const Case cases[] = {
      {"one group", {{10, 30, 20, 40}}, records({"10", "20", "30", "40"}), true},
      {"two groups", {{10, 30, 20, 40}, {11, 31, 21, 41}}, records({"10", "11", "20", "21", "30", "31", "40", "41"}),
       true},
      {"one group out of order beside one in order", {{10, 20, 40}, {35, 15, 25}},
       records({"10", "15", "20", "25", "35", "40"}), true},
      {"going back only at its last record", {{10, 20, 30, 40, 5}}, records({"5", "10", "20", "30", "40"}), true},
      {"groups in order", {{10, 20}, {15, 25}}, records({"10", "15", "20", "25"}), false},
      {"equal times in order", {{10, 10, 20}, {10, 20, 20}}, records({"10", "10", "10", "20", "20", "20"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::BusLog log;
    log.start_ns = 0;
    for (const std::vector<double>& times : c.groups) {
      apptest::BusGroup& group = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                            apptest::Unsigned("CAN_DataFrame.DLC", 12, 8)},
                                           13);
      for (const double t : times) group.Record().F64(0, t).U(8, 4, 0x100).U(12, 1, 0);
    }
    WriteBytes("a.mf4", log.Bytes());
    Make();
    conv->reader_ops = &mdf_bus_reader_ops;
    sink.calls.clear();
    sink.note_failed = true;
    apptest::LogCapture lines(LOG_VERBOSE, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"a.mf4"}), 0);
    std::vector<std::string> expected = {"new a.mf4 -> a 00C0DE00"};
    expected.insert(expected.end(), c.records.begin(), c.records.end());
    expected.push_back("end");
    std::vector<std::string> calls = sink.calls;
    if (c.restart) {
      // The first read's file, whatever it was handed by then, ends failed.
      const auto failed = std::find(calls.begin(), calls.end(), "end failed");
      ASSERT_NE(failed, calls.end()) << testing::PrintToString(calls);
      EXPECT_EQ(calls.front(), expected.front());
      calls.erase(calls.begin(), failed + 1);
    }
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(lines.lines.empty()) << lines.All();
  }
}

}  // namespace

namespace {

// Call number g_nth of g_failing ("rename", "sync", "link" or "remove" of
// a name that is no backup) fails with ENOSPC; 0 counts the calls only.
std::string g_failing;
int g_nth = 0;
int g_seen = 0;
file_system_ops g_real_ops;

bool FailHere(const char* kind) {
  if (g_failing != kind || ++g_seen != g_nth) return false;
  errno = ENOSPC;
  return true;
}
bool NthRename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  return !FailHere("rename") && g_real_ops.rename(fs, from, from_length, to, to_length);
}
bool NthSync(file_system* fs, const char* path, int64_t length) {
  return !FailHere("sync") && g_real_ops.sync(fs, path, length);
}
bool NthLink(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
  return !FailHere("link") && g_real_ops.link(fs, from, from_length, to, to_length);
}
bool NthRemove(file_system* fs, const char* path, int64_t length) {
  const std::string name(path, static_cast<size_t>(length));
  const bool backup = name.size() > 11 && name.compare(name.size() - 11, 11, ".busrow-old") == 0;
  return !(!backup && FailHere("remove")) && g_real_ops.remove(fs, path, length);
}

std::vector<uint8_t> BusLogBytes(bool with_lin) {
  apptest::BusLog log;
  apptest::BusGroup& can = log.Group(
      {apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32), apptest::Unsigned("CAN_DataFrame.DLC", 12, 8)},
      13);
  can.Record().F64(0, 1).U(8, 4, 0x100).U(12, 1, 0);
  if (with_lin) {
    apptest::BusGroup& lin = log.Group({apptest::Master(), apptest::Unsigned("LIN_Frame.ID", 8, 8)}, 9);
    lin.Record().F64(0, 2).U(8, 1, 0x21);
  }
  return log.Bytes();
}

// A publication that fails at any step (a backup link, a removal, a
// rename, a flush) gives every output name back what it held before the
// run, byte for byte, and leaves no working file; the failure's cause is
// logged once, before the input's error. Every call of each kind is made
// to fail in turn, for a log with CAN and LIN frames and one with CAN
// frames only; a failure that costs nothing (the run converts) publishes
// the new files whole.
TEST_F(Converter, PublicationFailingAtAnyStepKeepsTheEarlierOutputs) {
  g_real_ops = *out_root->ops;
  file_system_ops ops = g_real_ops;
  ops.rename = NthRename;
  ops.sync = NthSync;
  ops.link = NthLink;
  ops.remove = NthRemove;
  const file_system_ops* posix_ops = out_root->ops;
  out_root->ops = &ops;
  options.delete_converted = 1;
  csv_record_sink* csv = csv_record_sink_new(out_root);
  ASSERT_NE(csv, nullptr);
  const std::vector<std::string> both = {"a_CAN.csv", "a_LIN.csv"};
  for (const bool with_lin : {true, false}) {
    for (const char* kind : {"rename", "sync", "link", "remove"}) {
      g_failing = kind;
      int calls = 0;
      for (int nth = 0; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(with_lin ? "CAN+LIN " : "CAN only ") + kind + " " + std::to_string(nth));
        g_nth = nth;
        g_seen = 0;
        WriteBytes("a.mf4", BusLogBytes(with_lin));
        testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN\n");
        testutil::WriteFileText(out.file("a_LIN.csv"), "earlier LIN\n");
        apptest::LogCapture lines(LOG_ERROR, LOG_PART_MESSAGE);
        converter_free(conv);
        conv = converter_new(in_root, out_root, true, &options, nullptr, &csv->base);
        const int result = Run({"a.mf4"});
        if (nth == 0) calls = g_seen;
        if (nth == 0 || result == 0) {
          EXPECT_EQ(result, 0) << lines.All();
          EXPECT_FALSE(Exists(in.file("a.mf4")));
          EXPECT_EQ(Names(out.path()), with_lin ? both : std::vector<std::string>{"a_CAN.csv"});
          EXPECT_NE(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
          continue;
        }
        EXPECT_EQ(result, 8);
        EXPECT_TRUE(Exists(in.file("a.mf4")));
        EXPECT_EQ(Names(out.path()), both) << lines.All();
        EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
        EXPECT_EQ(TextOf(out.file("a_LIN.csv")), "earlier LIN\n");
        const std::string suffix = ": No space left on device";
        ptrdiff_t cause = -1;
        int causes = 0;
        for (size_t i = 0; i < lines.lines.size(); ++i) {
          const std::string& line = lines.lines[i];
          if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            cause = static_cast<ptrdiff_t>(i);
            ++causes;
          }
        }
        EXPECT_EQ(causes, 1) << lines.All();
        EXPECT_EQ(lines.lines.back(), "Error during conversion of a.mf4");
        EXPECT_LT(cause, static_cast<ptrdiff_t>(lines.lines.size()) - 1);
      }
      EXPECT_GT(calls, 0);
    }
  }
  g_failing.clear();
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
  out_root->ops = posix_ops;
}

// Every entry of a folder, removed.
// The lines of a log that name a file.
int LinesNaming(const apptest::LogCapture& log, const std::string& path) {
  int n = 0;
  for (const std::string& line : log.lines) {
    const size_t at = line.find(path);
    // The path itself, not a longer name that begins with it.
    if (at != std::string::npos && (at + path.size() == line.size() || line[at + path.size()] == ' ' ||
                                    line[at + path.size()] == ':'))
      ++n;
  }
  return n;
}

// From any step of a publication on, every call of the output folder (or
// every call of one kind: renames, removals, links, flushes, looks) fails
// for good, as on a disk gone read-only or full: the run converts, or it fails with the input kept and every
// earlier CSV either back at its name or in a file that the log names.
// A restore that failed never removes the only copy of an earlier CSV.
// With links refused (another user's CSV files, a FAT file system) the
// earlier CSVs are kept by renames, and a run without failures converts.
TEST_F(Converter, PublicationFailingForGoodFromAnyStepNeverLosesAnEarlierOutput) {
  options.delete_converted = 1;
  const std::string earlier[2] = {"earlier CAN\n", "earlier LIN\n"};
  const std::string names[2] = {"a_CAN.csv", "a_LIN.csv"};
  for (const bool refuse_links : {false, true}) {
    for (const bool with_lin : {true, false}) {
      for (const char* slot : {"", "rename", "remove", "link", "sync", "stat"}) {
        int calls = 0;
        for (int from = 0; from <= calls + 1; ++from) {
          SCOPED_TRACE(std::string(refuse_links ? "links refused, " : "") + (with_lin ? "CAN+LIN" : "CAN only") +
                       ", every call " + (*slot != 0 ? std::string("of ") + slot + " " : "") + "fails from " +
                       std::to_string(from));
          EmptyFolder(out.path());
          WriteBytes("a.mf4", BusLogBytes(with_lin));
          for (int k = 0; k < 2; ++k) testutil::WriteFileText(out.file(names[k]), earlier[k]);
          testutil::FileSystemFaults faults;
          faults.fail_from = from;
          faults.counted_slot = slot;
          faults.refuse_links = refuse_links;
          apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
          MakeWithCsv(&mdf_bus_reader_ops);
          const file_system_ops* before = testutil::Install(out_root, faults);
          const int result = Run({"a.mf4"});
          testutil::Restore(out_root, before);
          if (from == 0) calls = testutil::g_faults.calls;
          if (from == 0) {
            EXPECT_EQ(result, 0) << lines.All();
          }
          if (result == 0) {
            EXPECT_FALSE(Exists(in.file("a.mf4")));
            EXPECT_EQ(TextOf(out.file(names[0])).rfind("TimestampEpoch;", 0), 0u);
            if (with_lin) {
              EXPECT_EQ(TextOf(out.file(names[1])).rfind("TimestampEpoch;", 0), 0u);
            } else {
              EXPECT_FALSE(Exists(out.file(names[1])));
            }
            continue;
          }
          EXPECT_EQ(result, 8);
          EXPECT_TRUE(Exists(in.file("a.mf4")));
          ASSERT_FALSE(lines.lines.empty());
          EXPECT_EQ(lines.lines.back(), "Error during conversion of a.mf4");
          for (int k = 0; k < 2; ++k) {
            if (TextOf(out.file(names[k])) == earlier[k]) continue;
            // Not back at its name: kept in a hidden file that the log names.
            std::string keeper;
            for (const std::string& name : Names(out.path()))
              if (name[0] == '.' && TextOf(out.file(name)) == earlier[k]) keeper = name;
            if (keeper.empty()) {
              ADD_FAILURE() << names[k] << " lost; the folder holds " << testing::PrintToString(Names(out.path()))
                            << "\n"
                            << lines.All();
              continue;
            }
            EXPECT_GE(LinesNaming(lines, out.file(keeper)), 1) << lines.All();
          }
        }
        EXPECT_GT(calls, *slot != 0 ? 0 : 5);
      }
    }
  }
}

// Runs `body` in a child process as the user nobody; answers its exit
// status (-1 when it could not become nobody).
int AsNobody(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 125 ? -1 : WEXITSTATUS(status);
}

// In a folder that every user may write (0777, not sticky), root
// converted x.mf4; another user converts a newer x.mf4 there. The kernel
// refuses a hard link to a file the caller does not own, so the earlier
// CSVs are kept by a rename instead, and the newer ones replace them.
TEST_F(Converter, AnotherUserReplacesOutputsInASharedFolder) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chmod(in.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.path().c_str(), 0777), 0);
  MakeWithCsv();
  Write("x.mf4", "serial=A;session=1;split=1;messages=2");
  ASSERT_EQ(Run({"x.mf4"}), 0);
  ASSERT_EQ(Lines(out.file("x_CAN.csv")), 2u);
  Write("x.mf4", "serial=A;session=1;split=1;messages=5");
  ASSERT_EQ(chmod(in.file("x.mf4").c_str(), 0644), 0);
  const int status = AsNobody([&] {
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    const int result = Run({"x.mf4"});
    return result == 0 && log.lines.empty() ? 0 : 1 | result << 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Lines(out.file("x_CAN.csv")), 5u);
  EXPECT_EQ(Names(out.path()), std::vector<std::string>{"x_CAN.csv"});
}

// Root's run under umask 077 made its lock file 0600 in a folder every user
// may write (0777); another user's run wants the same base. The table of
// locks that run could read stands for another container's or machine's
// (it lists none of this machine's holders): only a lock taken on the lock
// file can tell whether its run has ended, and a file this user cannot open
// cannot be locked. So whether its run is alive (a process holds the lock,
// its temporary file is being written) or was killed, the input fails with
// result 8 and a line that names the lock file and why, and nothing of the
// base goes. A lock file the user may read is asked by its lock: busy while
// a run holds it, taken over once its run ended.
TEST_F(Converter, LockFileWhoseRunCannotBeToldEndedIsNeverTakenOver) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chmod(in.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.path().c_str(), 0777), 0);
  const std::string lock = out.file(".x.busrow-lock");
  const std::string temp = out.file(".x_CAN.csv.busrow-tmp");
  const std::string untold =
      "Lock file " + lock + " cannot be opened by this user (Permission denied): whether its run has ended cannot be" +
      " told";
  struct Case {
    const char* what;
    mode_t mode;
    bool held;
    int result;
    const char* why;  // the line after "Could not lock output x"; null: none
  } const cases[] = {
      {"unreadable, its run alive", 0600, true, 8, untold.c_str()},
      {"unreadable, left by a killed run", 0600, false, 8, untold.c_str()},
      {"readable, its run alive", 0644, true, 8, nullptr},
      {"readable, left by a killed run", 0644, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, c.mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    if (c.held) {
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    testutil::WriteFileText(temp, "being written\n");
    struct stat planted {};
    ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
    Write("x.mf4", kGood);
    ASSERT_EQ(chmod(in.file("x.mf4").c_str(), 0644), 0);
    MakeWithCsv();
    g_lock_table_elsewhere = true;
    std::vector<std::string> expected;
    if (c.why != nullptr) {
      expected = {"Could not lock output x", c.why, "Error during conversion of x.mf4"};
    } else if (c.held) {
      expected = {"Output x is being written by another run", "Error during conversion of x.mf4"};
    }
    const int status = AsNobody([&] {
      apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
      const int result = Run({"x.mf4"});
      if (result == c.result && log.lines == expected) return 0;
      fprintf(stderr, "result %d\n%s", result, log.All().c_str());
      return 1;
    });
    g_lock_table_elsewhere = false;
    close(fd);
    EXPECT_EQ(status, 0);
    const bool converted = c.result == 0;
    struct stat now {};
    EXPECT_EQ(lstat(lock.c_str(), &now) == 0 && now.st_ino == planted.st_ino, !converted);
    EXPECT_EQ(TextOf(temp), converted ? "<missing>" : "being written\n");
    EXPECT_EQ(Exists(out.file("x_CAN.csv")), converted);
    EXPECT_EQ(Names(out.path()).size(), converted ? 1u : 2u) << testing::PrintToString(Names(out.path()));
  }
  chmod(out.path().c_str(), 0700);
}

// On NFS a lock needs a descriptor open for writing: a lock file this user
// may only read (another user's 0644 in a folder every user may write, or
// the user's own 0444) cannot be locked. A shared lock, which a descriptor
// open for reading gets there, tells whether its run has ended: while a run
// holds it, the input is busy; once its run ended, a user who may replace
// the file replaces it and the input converts; one who may not (another
// user's file in a sticky folder) fails the input with a line that says in
// words why, and nothing of the base goes.
TEST_F(Converter, ReadOnlyLockFileOnNfsIsReplacedOnlyWhereItsRunEnded) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ASSERT_EQ(chmod(in.path().c_str(), 0755), 0);
  const std::string lock = out.file(".x.busrow-lock");
  const std::string temp = out.file(".x_CAN.csv.busrow-tmp");
  const std::string read_only = "Lock file " + lock +
                                " cannot be locked here: this file system locks only files open for writing, and this"
                                " one is read-only to this user";
  struct Case {
    const char* what;
    uid_t owner;
    mode_t mode;
    mode_t folder;
    bool held;
    int result;
    const char* why;  // the line after "Could not lock output x"; null: none
  } const cases[] = {
      {"another user's, its run alive", 0, 0644, 0777, true, 8, nullptr},
      {"another user's, its run ended", 0, 0644, 0777, false, 0, nullptr},
      {"the user's own, read-only, its run ended", 65534, 0444, 0777, false, 0, nullptr},
      {"another user's in a sticky folder, its run ended", 0, 0644, 01777, false, 8, read_only.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    ASSERT_EQ(chmod(out.path().c_str(), c.folder), 0);
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "4242\n", 5), 5);
    ASSERT_EQ(fchown(fd, c.owner, c.owner), 0);
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    if (c.held) {
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    testutil::WriteFileText(temp, "being written\n");
    struct stat planted {};
    ASSERT_EQ(lstat(lock.c_str(), &planted), 0);
    Write("x.mf4", kGood);
    ASSERT_EQ(chmod(in.file("x.mf4").c_str(), 0644), 0);
    MakeWithCsv();
    // A writer on NFS holds no folder, so it passes over the killed run's
    // temporary file (a walk clears it by the base's lock).
    std::vector<std::string> expected = {"Temporary file " + temp +
                                         " was left by an earlier run; another name is used"};
    if (c.why != nullptr) {
      expected = {"Could not lock output x", c.why, "Error during conversion of x.mf4"};
    } else if (c.held) {
      expected = {"Output x is being written by another run", "Error during conversion of x.mf4"};
    }
    const int status = AsNobody([&] {
      apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
      g_lock_answers = LockAnswers::nfs;
      const int result = Run({"x.mf4"});
      g_lock_answers = LockAnswers::local;
      if (result == c.result && log.lines == expected) return 0;
      fprintf(stderr, "result %d\n%s", result, log.All().c_str());
      return 1;
    });
    close(fd);
    EXPECT_EQ(status, 0);
    const bool converted = c.result == 0;
    struct stat now {};
    EXPECT_EQ(lstat(lock.c_str(), &now) == 0 && now.st_ino == planted.st_ino, !converted);
    EXPECT_EQ(TextOf(temp), "being written\n");
    EXPECT_EQ(Exists(out.file("x_CAN.csv")), converted);
    EXPECT_EQ(Names(out.path()).size(), 2u) << testing::PrintToString(Names(out.path()));
  }
  chmod(out.path().c_str(), 0700);
}

// Working and backup names that cannot be cleared (another user's files
// left in a sticky shared folder, or folders) are not needed: the run takes
// other hidden names, names each leftover once in the log, converts, and
// leaves nothing of its own behind.
TEST_F(Converter, LeftoversThatCannotBeClearedDoNotBlock) {
  const std::vector<std::string> leftovers = {".x_CAN.csv.busrow-tmp", ".x_LIN.csv.busrow-tmp",
                                              ".x_CAN.csv.busrow-old", ".x_LIN.csv.busrow-old"};
  struct Case {
    const char* what;
    bool as_nobody;
  } cases[] = {{"folders at the working names", false}, {"another user's files in a sticky folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && getuid() != 0) continue;
    EmptyFolder(out.path());
    ASSERT_EQ(chmod(in.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(out.path().c_str(), c.as_nobody ? 01777 : 0700), 0);
    for (const std::string& name : leftovers) {
      if (c.as_nobody) {
        testutil::WriteFileText(out.file(name), "left by root\n");
      } else {
        ASSERT_EQ(mkdir(out.file(name).c_str(), 0700), 0);
        testutil::WriteFileText(out.file(name + "/x"), "x");
      }
    }
    for (const char* name : {"x_CAN.csv", "x_LIN.csv"}) {
      testutil::WriteFileText(out.file(name), "earlier\n");
      if (c.as_nobody) {
        ASSERT_EQ(chown(out.file(name).c_str(), 65534, 65534), 0);
      }
    }
    Write("x.mf4", "serial=A;session=1;split=1;messages=3");
    ASSERT_EQ(chmod(in.file("x.mf4").c_str(), 0644), 0);
    MakeWithCsv();
    auto convert = [&] {
      apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
      const int result = Run({"x.mf4"});
      int named_once = 0;
      for (const std::string& name : leftovers) named_once += LinesNaming(log, out.file(name)) == 1;
      if (result != 0 || named_once != 4) ADD_FAILURE() << log.All();
      return result == 0 && named_once == 4 ? 0 : 1 | result << 1;
    };
    EXPECT_EQ(c.as_nobody ? AsNobody(convert) : convert(), 0);
    EXPECT_EQ(Lines(out.file("x_CAN.csv")), 3u);
    std::vector<std::string> expected = leftovers;
    expected.push_back("x_CAN.csv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(out.path()), expected);
  }
  chmod(out.path().c_str(), 0700);
}

// What stands at an output name and is no file or link (a user's folder
// with files in it, a FIFO) is not an earlier CSV: it stays where it is,
// untouched, and the input fails with bit 8 and a line naming it, whether
// the log has frames of that kind or not. The other name keeps its file.
TEST_F(Converter, OutputNameHoldingNoFileIsLeftAndFailsTheInput) {
  struct Case {
    const char* what;
    const char* name;
    bool fifo;
  } cases[] = {{"folder at the LIN name of a CAN-only log", "x_LIN.csv", false},
               {"folder at the CAN name", "x_CAN.csv", false},
               {"FIFO at the LIN name", "x_LIN.csv", true}};
  const char* other[] = {"x_CAN.csv", "x_LIN.csv"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    const std::string at = out.file(c.name);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
      testutil::WriteFileText(at + "/notes.txt", "mine\n");
    }
    for (const char* name : other)
      if (name != std::string(c.name)) testutil::WriteFileText(out.file(name), "earlier\n");
    Write("x.mf4", kGood);
    MakeWithCsv();
    for (int round = 0; round < 2; ++round) {
      apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
      EXPECT_EQ(Run({"x.mf4"}), 8) << log.All();
      EXPECT_EQ(LinesNaming(log, at), 1) << log.All();
      EXPECT_EQ(log.lines.empty() ? "" : log.lines.back(), "Error during conversion of x.mf4");
    }
    EXPECT_TRUE(Exists(in.file("x.mf4")));
    EXPECT_EQ(Names(out.path()), (std::vector<std::string>{"x_CAN.csv", "x_LIN.csv"}));
    if (!c.fifo) {
      EXPECT_EQ(TextOf(at + "/notes.txt"), "mine\n");
    }
    for (const char* name : other)
      if (name != std::string(c.name)) {
        EXPECT_EQ(TextOf(out.file(name)), "earlier\n");
      }
  }
}

// Backup names are looked at as names: a symbolic link there, dangling or
// not, is a leftover passed over like a file, and the run converts.
TEST_F(Converter, LinkAtABackupNameIsPassedOver) {
  for (const char* target : {"nowhere", "x_CAN.csv"}) {
    SCOPED_TRACE(target);
    EmptyFolder(out.path());
    ASSERT_EQ(symlink(target, out.file(".x_CAN.csv.busrow-old").c_str()), 0);
    ASSERT_EQ(symlink(target, out.file(".x_LIN.csv.busrow-old").c_str()), 0);
    testutil::WriteFileText(out.file("x_CAN.csv"), "earlier\n");
    testutil::WriteFileText(out.file("x_LIN.csv"), "earlier\n");
    Write("x.mf4", kGood);
    MakeWithCsv();
    apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"x.mf4"}), 0) << log.All();
    EXPECT_EQ(LinesNaming(log, out.file(".x_CAN.csv.busrow-old")), 1) << log.All();
    EXPECT_EQ(Lines(out.file("x_CAN.csv")), 2u);
    EXPECT_FALSE(Exists(out.file("x_LIN.csv")));
  }
}

// Renames fail for good from some one on while links and removals work:
// a publication that fails part way gives every name back what it held,
// by a second link where the rename back fails, and leaves no backup.
TEST_F(Converter, RestoreWithoutRenamesLinksTheEarlierOutputsBack) {
  const std::vector<std::string> both = {"a_CAN.csv", "a_LIN.csv"};
  int renames = 0;
  for (int from = 0; from <= renames; ++from) {
    SCOPED_TRACE("renames fail from " + std::to_string(from));
    EmptyFolder(out.path());
    WriteBytes("a.mf4", BusLogBytes(true));
    testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN\n");
    testutil::WriteFileText(out.file("a_LIN.csv"), "earlier LIN\n");
    testutil::FileSystemFaults faults;
    faults.fail_from = from;
    faults.counted_slot = "rename";
    apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
    MakeWithCsv(&mdf_bus_reader_ops);
    const file_system_ops* before = testutil::Install(out_root, faults);
    const int result = Run({"a.mf4"});
    testutil::Restore(out_root, before);
    if (from == 0) {
      renames = testutil::g_faults.calls;
      EXPECT_EQ(result, 0) << log.All();
      continue;
    }
    EXPECT_EQ(result, 8) << log.All();
    EXPECT_EQ(Names(out.path()), both) << log.All();
    EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
    EXPECT_EQ(TextOf(out.file("a_LIN.csv")), "earlier LIN\n");
  }
  EXPECT_EQ(renames, 2);
}

// With --delete-converted, an input that cannot be removed (a read-only
// folder, a failing unlink) is kept and says so; its CSVs stay published
// and its result carries bit 8, so that the run does not end as if every
// input were done.
TEST_F(Converter, ConvertedInputThatCannotBeRemovedFailsAndIsKept) {
  options.delete_converted = 1;
  MakeWithCsv();
  Write("x.mf4", kGood);
  Write("y.mf4", "serial=B;session=1;split=1;messages=1");
  testutil::FileSystemFaults faults;
  faults.always_failing = "remove";
  faults.fail_errno = EROFS;
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  const file_system_ops* before = testutil::Install(in_root, faults);
  const int result = Run({"x.mf4", "y.mf4"});
  testutil::Restore(in_root, before);
  EXPECT_EQ(result, 8);
  EXPECT_TRUE(Exists(in.file("x.mf4")));
  EXPECT_EQ(Lines(out.file("x_CAN.csv")), 2u);
  EXPECT_EQ(Lines(out.file("y_CAN.csv")), 1u);
  EXPECT_EQ(log.Count("Could not remove input file after conversion: x.mf4"), 1) << log.All();
  EXPECT_EQ(log.Count("Could not remove " + in.file("x.mf4") + ": Read-only file system"), 1) << log.All();
  EXPECT_EQ(log.Count("Input x.mf4 was converted and kept"), 1) << log.All();
  EXPECT_EQ(log.Count("Error during conversion of x.mf4"), 1) << log.All();
  EXPECT_EQ(log.Count("Error during conversion of y.mf4"), 1) << log.All();

  // A folder that the user of the run may read but not write.
  if (getuid() != 0) return;
  Write("z.mf4", kGood);
  ASSERT_EQ(chmod(in.file("z.mf4").c_str(), 0644), 0);
  ASSERT_EQ(chmod(in.path().c_str(), 0555), 0);
  ASSERT_EQ(chmod(out.path().c_str(), 0777), 0);
  const int status = AsNobody([&] {
    apptest::LogCapture nobody_log(LOG_ERROR, LOG_PART_MESSAGE);
    const int nobody_result = Run({"z.mf4"});
    return nobody_result == 8 && nobody_log.Has("Input z.mf4 was converted and kept") ? 0 : 1;
  });
  chmod(in.path().c_str(), 0700);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(Exists(in.file("z.mf4")));
  EXPECT_EQ(Lines(out.file("z_CAN.csv")), 2u);
}

// Another run over the same tree makes an output folder between this
// run's look and its mkdir: that is no failure, and the deeper folders
// and the outputs are made.
bool MkdirAfterAnotherRun(file_system* fs, const char* path, int64_t length) {
  mkdir(std::string(path, static_cast<size_t>(length)).c_str(), 0700);
  return testutil::g_faults_real.mkdir(fs, path, length);
}

TEST_F(Converter, OutputFolderMadeMeanwhileByAnotherRunIsNoFailure) {
  ASSERT_EQ(mkdir(in.file("logs").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(in.file("logs/a").c_str(), 0700), 0);
  Write("logs/a/x.mf4", kGood);
  MakeWithCsv();
  const file_system_ops* before = testutil::Install(out_root, testutil::FileSystemFaults{});
  file_system_ops raced = *out_root->ops;
  raced.mkdir = MkdirAfterAnotherRun;
  out_root->ops = &raced;
  apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
  EXPECT_EQ(Run({"logs/"}), 0) << log.All();
  testutil::Restore(out_root, before);
  EXPECT_TRUE(log.lines.empty()) << log.All();
  EXPECT_EQ(Lines(out.file("logs_out/a/x_CAN.csv")), 2u);
}

// A name at the limit of a folder entry: a base of 245 bytes has CSV names
// of 253, and its working names (temporary, lock and backup files) are cut
// to fit, stay hidden and stay apart from another base's of one beginning.
TEST_F(Converter, LongestInputNamesConvert) {
  const std::string base(245, 'n');
  const std::string other = std::string(244, 'n') + "o";
  options.delete_converted = 1;
  csv_record_sink* csv = csv_record_sink_new(out_root);
  HookSink hooked(&csv->base);
  std::vector<std::string> during;
  hooked.at = 1;
  hooked.hook = [&] { during = Names(out.path()); };
  converter_free(conv);
  conv = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
  conv->reader_ops = &fake_ops;
  for (const std::string& name : {base, other}) {
    Write(name + ".mf4", kGood);
    testutil::WriteFileText(out.file(name + "_CAN.csv"), "earlier");
  }
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  const std::string input = base + ".mf4";
  const std::string other_input = other + ".mf4";
  EXPECT_EQ(Run({input.c_str(), other_input.c_str()}), 0) << log.All();
  EXPECT_EQ(Names(out.path()), (std::vector<std::string>{base + "_CAN.csv", other + "_CAN.csv"}));
  EXPECT_EQ(Lines(out.file(base + "_CAN.csv")), 2u);
  EXPECT_FALSE(Exists(in.file(input)));
  // Seen while the second input converts: its lock and temporary files.
  EXPECT_EQ(during.size(), 5u) << testing::PrintToString(during);
  for (const std::string& name : during) {
    EXPECT_LE(name.size(), 255u);
    if (name.find(".csv", name.size() - 4) == std::string::npos) {
      EXPECT_EQ(name[0], '.') << name;
    }
  }
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
}

// Waits for a child, in short steps for a bounded time; a child that has
// not ended by then is killed (its status then tells SIGKILL).
int Reap(pid_t child) {
  int status = 0;
  for (int step = 0; step < 3000; ++step) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return status;
}

// A FIFO (or anything but a regular file) at the lock name fails that
// input at once, naming the lock file, and the run goes on. The run is in
// a child, killed should the lock's open wait for a writer.
TEST_F(Converter, LockNameThatIsAFifoFailsOnlyItsInput) {
  Write("a.mf4", kGood);
  Write("b.mf4", kGood);
  ASSERT_EQ(mkfifo(out.file(".a.busrow-lock").c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    const int result = Run({"a.mf4", "b.mf4"});
    const bool named = log.Has("Lock file " + out.file(".a.busrow-lock") + " is not a regular file") &&
                       log.Has("Could not lock output a") && log.lines.back() == "Error during conversion of a.mf4";
    _exit(result | (named ? 0 : 64));
  }
  const int status = Reap(child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 8);
}

// Each failure of an input names its cause in one line before the error
// that names the input.
TEST_F(Converter, EachFailureNamesItsCause) {
  std::vector<uint8_t> other = testutil::Header(0, 0, 0x33);
  const std::vector<uint8_t> plain = Bytes(kGood);
  other.insert(other.end(), plain.begin(), plain.end());
  AddPassword("0000F00D", "right");
  testutil::WriteFileText(out.file("sub"), "a file where a folder should be");
  mkdir(in.file("sub").c_str(), 0700);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool library;  // read by the MDF library rather than the stand-in
    std::string cause;
    const char* failing_slot = "";  // of the output root, with EACCES
  };
  const Case cases[] = {
      {"other.mfm", other, false, "Container of other.mfm holds content of unknown type 0x33"},
      {"wrong.mfe", testutil::Encrypted(plain, "wrong", 3, 0x0000F00D), false,
       "The password for device 0000F00D does not decrypt wrong.mfe, or it is damaged"},
      {"badcrc.mfc", testutil::Compressed(plain, 8, 4, testutil::Footer::wrong), false,
       "Compressed container of badcrc.mfc is damaged"},
      {"noserial.mf4", Bytes("serial=;session=1;split=1;messages=1"), false,
       "The file header of noserial.mf4 has no serial number"},
      {"nosplit.mf4", Bytes("serial=A;session=1;split=0;messages=1"), false,
       "The file header of nosplit.mf4 has no split number"},
      {"blocked.mf4", Bytes(kGood), false,
       "Could not create " + out.file(".blocked_CAN.csv.busrow-tmp") + ": Permission denied", "create"},
      {"sub/x.mf4", Bytes(kGood), false, "Could not lock " + out.file("sub/.x.busrow-lock") + ": Not a directory"},
      {"empty.mf4", {}, true, ""},
      {"text.mf4", Bytes("not a measurement\n"), true, ""},
      {"long_text.mf4", Bytes("not a measurement either, though long enough to hold an ID block\n"), true,
       "This is not and MDF file. File: " + in.file("long_text.mf4")},
  };
  csv_record_sink* csv = csv_record_sink_new(out_root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &csv->base);
    conv->reader_ops = c.library ? &mdf_bus_reader_ops : &fake_ops;
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    testutil::FileSystemFaults faults;
    faults.always_failing = c.failing_slot;
    faults.fail_errno = EACCES;
    const file_system_ops* before = testutil::Install(out_root, faults);
    EXPECT_NE(Run({c.name}), 0);
    testutil::Restore(out_root, before);
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines.back(), std::string("Error during conversion of ") + c.name);
    if (c.library) {
      // The library's reason comes before the driver's verdict.
      const auto open = std::find(log.lines.begin(), log.lines.end(), "Could not open MDF");
      ASSERT_NE(open, log.lines.end()) << log.All();
      ASSERT_NE(open, log.lines.begin()) << log.All();
      EXPECT_FALSE((open - 1)->empty());
      // A reason that names the file names the input, though the library
      // reads it through a stream.
      if (!c.cause.empty()) {
        EXPECT_TRUE(std::any_of(log.lines.begin(), open, [&](const std::string& line) {
          return line.size() >= c.cause.size() &&
                 line.compare(line.size() - c.cause.size(), c.cause.size(), c.cause) == 0;
        })) << log.All();
      }
    } else {
      EXPECT_EQ(log.Count(c.cause), 1) << log.All();
    }
  }
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
}

// A container too large to hold in memory goes to a spill file; where none
// can be made or written the input fails with bit 8 and that cause alone:
// the container is not called damaged, nor its password wrong.
TEST_F(Converter, ContainerThatCannotSpillFailsWithItsOwnCause) {
  std::string text = std::string(kGood) + ";";
  text.append(static_cast<size_t>(3 * GENERIC_FILE_MEMORY_CONTENT), 'x');
  const std::vector<uint8_t> plain = Bytes(text);
  AddPassword("0000F00D", "right");
  WriteBytes("bigc.mfc", testutil::Compressed(plain, 13, 9, testutil::Footer::right));
  WriteBytes("bige.mfe", testutil::Encrypted(plain, "right", 3, 0x0000F00D));
  const char* tmp = getenv("TMPDIR");
  const std::string old_tmp = tmp != nullptr ? tmp : "";
  const std::string spill_folder = tmp != nullptr && *tmp != '\0' ? old_tmp : "/tmp";
  struct Case {
    const char* name;
    bool full;  // the spill file is made but cannot grow (else TMPDIR is missing)
    std::string cause;
  } const cases[] = {
      {"bigc.mfc", false,
       "Could not create a temporary file in /nonexistent-busrow-spill: No such file or directory"},
      {"bige.mfe", false,
       "Could not create a temporary file in /nonexistent-busrow-spill: No such file or directory"},
      {"bigc.mfc", true, "Could not write a temporary file in " + spill_folder + ": File too large"},
      {"bige.mfe", true, "Could not write a temporary file in " + spill_folder + ": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.full ? " full" : " missing"));
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    int result = -1;
    if (c.full) {
      // Room for the first MiB that is held in memory, not for the rest.
      struct rlimit before {};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
      struct rlimit limited = before;
      limited.rlim_cur = static_cast<rlim_t>(2 * GENERIC_FILE_MEMORY_CONTENT);
      const sighandler_t was = signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
      result = Run({c.name});
      setrlimit(RLIMIT_FSIZE, &before);
      signal(SIGXFSZ, was);
    } else {
      setenv("TMPDIR", "/nonexistent-busrow-spill", 1);
      result = Run({c.name});
      if (tmp != nullptr) {
        setenv("TMPDIR", old_tmp.c_str(), 1);
      } else {
        unsetenv("TMPDIR");
      }
    }
    EXPECT_EQ(result, 8);
    EXPECT_EQ(log.lines, (std::vector<std::string>{c.cause, std::string("Error during conversion of ") + c.name}))
        << log.All();
  }
  EXPECT_TRUE(sink.calls.empty());
  // Where the spill file can be made, both convert.
  EXPECT_EQ(Run({"bigc.mfc", "bige.mfe"}), 0);
  EXPECT_EQ(sink.calls.size(), 8u);
}

// With --delete-converted every folder made for the outputs reaches the
// disk with the folder holding it before the input is removed.
TEST_F(Converter, NewOutputFoldersAreOnDiskBeforeTheInputIsRemoved) {
  g_recorded_ops = *out_root->ops;
  file_system_ops ops = g_recorded_ops;
  ops.sync = RecordSync;
  ops.remove = RecordRemove;
  const file_system_ops* posix_ops = out_root->ops;
  out_root->ops = &ops;
  in_root->ops = &ops;
  g_calls.clear();
  options.delete_converted = 1;
  ASSERT_EQ(mkdir(in.file("logs").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(in.file("logs/a").c_str(), 0700), 0);
  Write("logs/a/x.mf4", kGood);
  csv_record_sink* csv = csv_record_sink_new(out_root);
  converter_free(conv);
  conv = converter_new(in_root, out_root, true, &options, &passwords, &csv->base);
  conv->reader_ops = &fake_ops;
  EXPECT_EQ(Run({"logs"}), 0);
  EXPECT_EQ(Lines(out.file("logs_out/a/x_CAN.csv")), 2u);
  const ptrdiff_t removed = IndexOf("remove " + in.file("logs/a/x.mf4"));
  EXPECT_GE(removed, 0) << testing::PrintToString(g_calls);
  for (const std::string& folder : {out.file("logs_out/a"), out.file("logs_out/"), out.path()}) {
    const ptrdiff_t synced = IndexOf("sync " + folder);
    EXPECT_GE(synced, 0) << folder << testing::PrintToString(g_calls);
    EXPECT_LT(synced, removed) << folder << testing::PrintToString(g_calls);
  }
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(csv);
  out_root->ops = posix_ops;
  in_root->ops = posix_ops;
}

}  // namespace

#ifdef BUSROW_BINARY
namespace {

// The text of a file of /proc/PID; "" when it cannot be read. Any process
// of the machine may end while its files are read, and a read of them then
// fails (ESRCH), which a stream would throw for.
std::string ProcText(pid_t pid, const char* name) {
  std::string text;
  const int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) text.clear();
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The processes of a process group asleep in the open of a FIFO (a run
// of the converter waiting for its password file's writer).
std::set<pid_t> WaitingOnFifo(pid_t group) {
  std::set<pid_t> waiting;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return waiting;
  while (const dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string stat_text = ProcText(pid, "stat");
    const size_t close_paren = stat_text.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    int pgrp = 0;
    if (sscanf(stat_text.c_str() + close_paren + 1, " %c %d %d", &state, &parent, &pgrp) != 3 || pgrp != group)
      continue;
    std::string wchan = ProcText(pid, "wchan");
    if (!wchan.empty() && wchan.back() == '\n') wchan.pop_back();
    if (wchan == "wait_for_partner") waiting.insert(pid);
  }
  closedir(proc);
  return waiting;
}

// Waits, in short steps and for a bounded time, until a process of the
// group that is not in `known` waits on the FIFO (its pid), or the group's
// leader ends (0, its status in *status).
pid_t NextWaiting(pid_t leader, const std::set<pid_t>& known, int* status) {
  for (int step = 0; step < 3000; ++step) {
    for (const pid_t pid : WaitingOnFifo(leader))
      if (known.count(pid) == 0) return pid;
    if (waitpid(leader, status, WNOHANG) == leader) return 0;
    usleep(10000);
  }
  return -1;
}

class ConverterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.mf4", "b.mf4", "c.mf4"}) testutil::WriteFileBytes(dir.file(name), BusLogBytes(true));
    ASSERT_EQ(mkfifo(dir.file("keys").c_str(), 0600), 0);
  }
  // Starts the command in a process group of its own, in the folder.
  pid_t Start(const std::function<void()>& exec) {
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      if (chdir(dir.path().c_str()) != 0) _exit(125);
      exec();
      _exit(126);
    }
    if (child > 0) setpgid(child, child);
    return child;
  }
  void Stop(pid_t group) {
    kill(-group, SIGKILL);
    int status = 0;
    waitpid(group, &status, 0);
  }
  testutil::TempDir dir;
};

// A shell loop over three inputs stops at Ctrl-C (SIGINT to its process
// group): the converter ends by the signal, so the shell ends too and the
// second and third inputs are kept as they are.
TEST_F(ConverterProgram, ShellLoopStopsAtSigint) {
  const pid_t shell = Start([] {
    execl("/bin/bash", "bash", "-c", "for f in a b c; do \"$0\" -d -p keys $f.mf4; done", BUSROW_BINARY,
          static_cast<char*>(nullptr));
  });
  ASSERT_GT(shell, 0);
  int status = 0;
  const pid_t first = NextWaiting(shell, {}, &status);
  if (first <= 0) Stop(shell);
  ASSERT_GT(first, 0) << "the first run never waited for its password file";
  ASSERT_EQ(kill(-shell, SIGINT), 0);
  const pid_t next = NextWaiting(shell, {first}, &status);
  if (next != 0) Stop(shell);
  EXPECT_EQ(next, 0) << "the loop went on after SIGINT";
  if (next == 0) {
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 130))
        << status;
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.mf4", "b.mf4", "c.mf4", "keys"}));
}

// Started with SIGHUP ignored (nohup), the converter keeps it ignored: the
// hangup does not end the run, which then converts its input.
TEST_F(ConverterProgram, IgnoredHangupStaysIgnored) {
  const pid_t run = Start([] {
    signal(SIGHUP, SIG_IGN);
    execl(BUSROW_BINARY, "busrow", "-p", "keys", "a.mf4", static_cast<char*>(nullptr));
  });
  ASSERT_GT(run, 0);
  int status = 0;
  const pid_t waiting = NextWaiting(run, {}, &status);
  if (waiting <= 0) Stop(run);
  ASSERT_EQ(waiting, run);
  ASSERT_EQ(kill(run, SIGHUP), 0);
  const int writer = open(dir.file("keys").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  ASSERT_EQ(waitpid(run, &status, 0), run);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"a.mf4", "a_CAN.csv", "a_LIN.csv", "b.mf4", "c.mf4", "keys"}));
}

}  // namespace
#endif

namespace {

// The reader as the driver takes it, with the messages the observer route
// builds: the reference the converter's own route is held to.
const bus_reader_ops observed_ops = {mdf_reader_open_named, mdf_reader_close, mdf_reader_file_info,
                                     mdf_reader_observed_messages};

// Each crafted log of an unusual layout converts through the driver as
// the reference route would convert it: the same exit code, the same lines
// logged and the same CSV files, byte for byte (none for a failed file).
TEST_F(Converter, CraftedLogsConvertAsTheReferenceRoute) {
  struct Outcome {
    int code = 0;
    std::vector<std::string> lines;
    std::map<std::string, std::string> files;
  };
  auto convert = [&](const std::vector<uint8_t>& bytes, const bus_reader_ops* ops) {
    Outcome outcome;
    for (const std::string& name : Names(out.path())) std::filesystem::remove_all(out.file(name));
    WriteBytes("log.mf4", bytes);
    csv_record_sink* csv = csv_record_sink_new(out_root);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &csv->base);
    conv->reader_ops = ops;
    {
      apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
      outcome.code = Run({"log.mf4"});
      outcome.lines = log.lines;
    }
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(csv);
    for (const std::string& name : Names(out.path())) outcome.files[name] = TextOf(out.file(name));
    return outcome;
  };
  for (const apptest::CraftedLog& c : apptest::CraftedLogs()) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = apptest::CraftedLogBytes(c);
    const Outcome streamed = convert(bytes, &mdf_bus_reader_ops);
    const Outcome observed = convert(bytes, &observed_ops);
    EXPECT_EQ(streamed.code, observed.code);
    EXPECT_EQ(streamed.files, observed.files);
    // The library's own lines before the reason may tell what each route
    // met on its way; the reason and what the driver says after it agree.
    if (observed.code == 0) {
      EXPECT_EQ(streamed.lines, observed.lines);
    } else {
      ASSERT_GE(streamed.lines.size(), 2u);
      ASSERT_GE(observed.lines.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(streamed.lines.end() - 2, streamed.lines.end()),
                std::vector<std::string>(observed.lines.end() - 2, observed.lines.end()));
    }
  }
}

// Three CAN groups of one data group (counts 2, 4 and 3) naming one VLSD
// channel group (count 4), every counted record there, then a record of an
// id that no group has. With `second_counted`, the second group is counted,
// not written (its channels carry no bus prefix): its values are read as
// its records pass, and its last record, met while it reads on for the
// value before, reads on to the last values itself.
std::vector<uint8_t> SharedVlsdGroupThenStrayRecord(bool second_counted) {
  apptest::BusLog log;
  const std::vector<apptest::BusGroup*> g = apptest::CansWithVlsdGroups(log, 3, true);
  if (second_counted)
    for (size_t c = 1; c < g[1]->channels.size(); ++c) {
      std::string& name = g[1]->channels[c].name;
      name = "GPS" + name.substr(name.find('.'));
    }
  const int counts[] = {2, 4, 3};
  for (int i = 0; i < 4; ++i) {
    if (i < 2) g[3]->VlsdRecord(std::vector<uint8_t>(static_cast<size_t>(3 + i), static_cast<uint8_t>(0x48 + i)));
    for (int k = 0; k < 3; ++k)
      if (i < counts[k]) g[k]->Record().F64(0, 0.25 * i + 0.05 * k).U(8, 4, 0x360 + 16 * k + i).U(12, 1, 8);
  }
  for (int i = 2; i < 4; ++i) g[3]->VlsdRecord(std::vector<uint8_t>(8, static_cast<uint8_t>(0x48 + i)));
  // A group of its own id whose one record carries id 0: no group's.
  apptest::BusGroup& stray = log.Group({}, 8);
  stray.joins_previous = true;
  stray.record_id = 5;
  stray.data_record_id = 0;
  stray.cycle_count = 0;
  stray.Record();
  return log.Bytes();
}

// Bytes past the counted records are no samples: a record that no group
// has there fails no conversion, also where reading on for a VLSD value
// meets it, and the CSV files are the reference route's, byte for byte.
// (The library's own read says what it met there, and converts.)
TEST_F(Converter, StrayRecordPastTheCountedOnesBesideASharedVlsdGroupFailsNoConversion) {
  struct Outcome {
    int code = 0;
    std::vector<std::string> errors;
    std::map<std::string, std::string> files;
  };
  auto convert = [&](const std::vector<uint8_t>& bytes, const bus_reader_ops* ops) {
    Outcome outcome;
    for (const std::string& name : Names(out.path())) std::filesystem::remove_all(out.file(name));
    WriteBytes("log.mf4", bytes);
    MakeWithCsv(ops, &passwords);
    {
      apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
      outcome.code = Run({"log.mf4"});
      outcome.errors = log.lines;
    }
    for (const std::string& name : Names(out.path())) outcome.files[name] = TextOf(out.file(name));
    return outcome;
  };
  for (const bool second_counted : {false, true}) {
    SCOPED_TRACE(second_counted ? "the second group counted, not written" : "every group written");
    const std::vector<uint8_t> bytes = SharedVlsdGroupThenStrayRecord(second_counted);
    const Outcome streamed = convert(bytes, &mdf_bus_reader_ops);
    const Outcome observed = convert(bytes, &observed_ops);
    EXPECT_EQ(observed.code, 0);
    EXPECT_EQ(streamed.code, 0);
    EXPECT_EQ(streamed.errors, std::vector<std::string>{});
    EXPECT_EQ(streamed.files, observed.files);
    ASSERT_EQ(streamed.files.count("log_CAN.csv"), 1u);
    // Every frame of the written groups, one line each after the header.
    const std::string& csv = streamed.files.at("log_CAN.csv");
    EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), 1u + (second_counted ? 5u : 9u));
  }
}

// A counted group whose VLSD values all follow the plain records of its
// data group converts on a small stack, as the reference route converts
// it: reading on for a value never goes deeper for each record met.
TEST_F(Converter, CountedGroupReadingOnForValuesPastManyRecordsConvertsOnASmallStack) {
  struct Outcome {
    int code = 0;
    std::map<std::string, std::string> files;
  };
  auto convert = [&](const std::vector<uint8_t>& bytes, const bus_reader_ops* ops) {
    Outcome outcome;
    for (const std::string& name : Names(out.path())) std::filesystem::remove_all(out.file(name));
    WriteBytes("log.mf4", bytes);
    MakeWithCsv(ops, &passwords);
    EXPECT_TRUE(testutil::RunOnStackOf(testutil::kSmallStackBytes, [&] { outcome.code = Run({"log.mf4"}); }));
    for (const std::string& name : Names(out.path())) outcome.files[name] = TextOf(out.file(name));
    return outcome;
  };
  for (const bool can_names_values : {true, false}) {
    SCOPED_TRACE(can_names_values ? "both groups name the values" : "only the counted group names them");
    apptest::BusLog log;
    apptest::WrittenAndCountedSharingValuesAfter(log, 3000, can_names_values);
    const std::vector<uint8_t> bytes = log.Bytes();
    const Outcome streamed = convert(bytes, &mdf_bus_reader_ops);
    const Outcome observed = convert(bytes, &observed_ops);
    EXPECT_EQ(observed.code, 0);
    EXPECT_EQ(streamed.code, 0);
    EXPECT_EQ(streamed.files, observed.files);
    ASSERT_EQ(streamed.files.count("log_CAN.csv"), 1u);
    const std::string& csv = streamed.files.at("log_CAN.csv");
    EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), 1u + 3000u);
  }
}

// Two CAN groups sharing one data group (record ids 1 and 2), small enough
// for the merge to read them whole ahead of it, lane after lane: the first
// lane's read goes through the records of both and meets the fault, the
// second finds the feed failed and fails without a word of the library's.
// The second's frames come first in time (or it has none), so the merge
// meets its failure first.
std::pair<apptest::BusGroup*, apptest::BusGroup*> TwoCanGroupsOfOneDataGroup(apptest::BusLog& log) {
  apptest::BusGroup* groups[2];
  for (uint64_t id = 1; id <= 2; ++id) {
    apptest::BusGroup& can = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
    can.record_id_size = 1;
    can.record_id = id;
    can.joins_previous = id == 2;
    groups[id - 1] = &can;
  }
  return {groups[0], groups[1]};
}

// DZ blocks of 32 records' bytes, the second of which does not inflate:
// each lane holds the 15 frames of the first block when the first lane's
// read fails.
std::vector<uint8_t> SiblingLaneBesideDzNotInflating() {
  apptest::BusLog log;
  auto [first, second] = TwoCanGroupsOfOneDataGroup(log);
  for (int i = 0; i < 32; ++i) {
    apptest::PlainFrame(*first, 1 + 0.01 * i, 0x100, 8, 1);
    apptest::PlainFrame(*second, 0.01 * i, 0x200, 8, 2);
  }
  first->piece_records = {32, 32, 32};
  first->pieces = {apptest::Piece::kDz, apptest::Piece::kDz, apptest::Piece::kDz};
  std::vector<uint8_t> bytes = log.Bytes();
  for (size_t at = 0, seen = 0; at + 64 < bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DZ", 4) != 0 || ++seen != 2) continue;
    for (size_t i = 0; i < 6; ++i) bytes[at + 48 + 8 + i] ^= 0x5A;
  }
  return bytes;
}

// The first group's first frame, then a record of an id no group has, then
// a frame of each group: the first lane's read meets the unknown id, and
// the second lane has no frame.
std::vector<uint8_t> SiblingLaneBesideUnknownRecordId() {
  apptest::BusLog log;
  auto [first, second] = TwoCanGroupsOfOneDataGroup(log);
  apptest::PlainFrame(*first, 0, 0x100, 8, 1);
  apptest::PlainFrame(*first, 5, 0x900, 8, 9);  // its id made unknown below
  apptest::PlainFrame(*second, 2, 0x200, 8, 2);
  apptest::PlainFrame(*first, 1, 0x100, 8, 1);
  first->cycle_count = 2;
  std::vector<uint8_t> bytes = log.Bytes();
  for (size_t at = 0; at + 24 < bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DT", 4) != 0) continue;
    // After the header, a record of an id byte and 24 data bytes.
    bytes[at + 24 + 25] = 9;
    break;
  }
  return bytes;
}

// The first group's payload is VLSD, and its first record's value lies
// past its signal data: the first lane read ahead fails without a word of
// the library (the converter names such a value itself when it meets it).
// The sibling's frames come first in time, and the second DZ block of their
// data does not inflate: that is the fault the merge meets.
std::vector<uint8_t> SilentLaneBesideDzNotInflating() {
  apptest::BusLog log;
  apptest::BusGroup* groups[2];
  for (uint64_t id = 1; id <= 2; ++id) {
    apptest::BusGroup& can = log.Group(
        {apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32), apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
         id == 1 ? apptest::VlsdBytes("CAN_DataFrame.DataBytes", 16) : apptest::Bytes("CAN_DataFrame.DataBytes", 16, 8)},
        24);
    can.record_id_size = 1;
    can.record_id = id;
    can.joins_previous = id == 2;
    groups[id - 1] = &can;
  }
  apptest::BusGroup& first = *groups[0];
  for (int i = 0; i < 32; ++i) {
    const uint64_t offset = first.Vlsd(std::vector<uint8_t>(8, 1));
    first.Record().F64(0, 1 + 0.01 * i).U(8, 4, 0x100).U(12, 1, 8).U(16, 8, i == 0 ? uint64_t{1} << 20 : offset);
    apptest::PlainFrame(*groups[1], 0.01 * i, 0x200, 8, 2);
  }
  first.piece_records = {32, 32};
  first.pieces = {apptest::Piece::kDz, apptest::Piece::kDz};
  std::vector<uint8_t> bytes = log.Bytes();
  for (size_t at = 0, seen = 0; at + 64 < bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DZ", 4) != 0 || ++seen != 2) continue;
    for (size_t i = 0; i < 6; ++i) bytes[at + 48 + 8 + i] ^= 0x5A;
  }
  return bytes;
}

// Where the first lane read ahead meets a fault and the merge meets a
// sibling lane of the failed feed first, the file fails as the fault
// says: exit code 8, no CSV, and the library's cause said once, before the
// data group's line. Read through the driver from both shared fixtures and
// from logs of those shapes made here.
TEST_F(Converter, SiblingLaneOfAFailedFeedSaysTheFaultsCause) {
  const std::string cause_dz = "Parse of record failed. Error: The DZ block does not inflate to its original length.";
  const std::string cause_id = "Parse of record failed. Error: No channel group found.";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const std::string& cause;
  };
  const Case cases[] = {
      {"faults/sibling_lane_dz_not_inflating.mf4",
       testutil::ReadFileBytes(testutil::DataFile("faults/sibling_lane_dz_not_inflating.mf4")), cause_dz},
      {"faults/sibling_lane_unknown_record_id.mf4",
       testutil::ReadFileBytes(testutil::DataFile("faults/sibling_lane_unknown_record_id.mf4")), cause_id},
      {"a DZ block that does not inflate, built", SiblingLaneBesideDzNotInflating(), cause_dz},
      {"a record of an unknown id, built", SiblingLaneBesideUnknownRecordId(), cause_id},
      // The first lane fails without a word: the cause is the sibling's.
      {"faults/silent_lane_beside_dz_fault.mf4",
       testutil::ReadFileBytes(testutil::DataFile("faults/silent_lane_beside_dz_fault.mf4")), cause_dz},
      {"a silent lane beside a DZ block that does not inflate, built", SilentLaneBesideDzNotInflating(), cause_dz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    const std::vector<std::string> lines = ErrorLinesOfFailedLog(c.bytes);
    EXPECT_EQ(lines, (std::vector<std::string>{c.cause, "The records of data group 1 could not be read",
                                               "Error during conversion of log.mf4"}));
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{});
    EXPECT_EQ(Names(in.path()), std::vector<std::string>{"log.mf4"});
    // The library's general route names the same cause.
    MakeWithCsv(&observed_ops, &passwords);
    apptest::LogCapture observed(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"log.mf4"}), 8);
    EXPECT_EQ(observed.Count(c.cause), 1) << observed.All();
  }
}

// The bytes of the crafted log of that file name.
std::vector<uint8_t> CraftedBytes(const std::string& name) {
  for (const apptest::CraftedLog& c : apptest::CraftedLogs())
    if (name == c.name) return apptest::CraftedLogBytes(c);
  return {};
}

// "0x..." of the first block of `id` in a built log, whose blocks start on
// 8 bytes.
std::string FirstBlockAt(const std::vector<uint8_t>& bytes, const char* id) {
  for (size_t at = 0; at + 4 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], id, 4) != 0) continue;
    char text[32];
    std::snprintf(text, sizeof text, "0x%zX", at);
    return text;
  }
  return "<no " + std::string(id) + " block>";
}

// A written group (or the remote master of one) that no channel's values
// are filed under fails the file before any record is read, where nothing
// of the library's logs a word: the driver says what is wrong with the
// group, once, before the data group's line.
TEST_F(Converter, GroupWithoutChannelsOfItsOwnSaysWhy) {
  apptest::BusLog unknown_types;
  apptest::BusGroup& can = unknown_types.Group(
      {apptest::Channel("CAN_DataFrame.ID", 0, 67, 0, 32), apptest::Channel("CAN_DataFrame.DataBytes", 0, 67, 4, 64)},
      12);
  for (int i = 0; i < 2; ++i) can.Record().U(0, 4, 0x100 + i);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* group_id;  // of the block of the group at fault
    const char* said;
    int data_group;
  };
  const Case cases[] = {
      {"a written group's id damaged", CraftedBytes("crafted_stray_written_group.mf4"), "##XG",
       "do not lead back to it.", 2},
      {"a remote master group's id damaged", CraftedBytes("crafted_remote_master_stray_group.mf4"), "##XG",
       "do not lead back to it.", 1},
      {"channels of unknown data types only", unknown_types.Bytes(), "##CG", "are all of unknown data types.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    const std::vector<std::string> lines = ErrorLinesOfFailedLog(c.bytes);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "The channels of the channel group at " + FirstBlockAt(c.bytes, c.group_id) + " " + c.said,
                         "The records of data group " + std::to_string(c.data_group) + " could not be read",
                         "Error during conversion of log.mf4"}));
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{});
    EXPECT_EQ(Names(in.path()), std::vector<std::string>{"log.mf4"});
  }
}

// Every crafted log that fails says one cause: the line before the data
// group's where there is one, else the reason itself; then the driver's.
TEST_F(Converter, EveryFailedCraftedLogSaysOneCause) {
  const std::string data_group_line = "The records of data group ";
  int failed = 0;
  for (const apptest::CraftedLog& c : apptest::CraftedLogs()) {
    SCOPED_TRACE(c.what);
    WriteBytes("log.mf4", apptest::CraftedLogBytes(c));
    MakeWithCsv(&mdf_bus_reader_ops, &passwords);
    std::vector<std::string> lines;
    int code = 0;
    {
      apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
      code = Run({"log.mf4"});
      lines = log.lines;
    }
    if (code == 0) continue;
    ++failed;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Error during conversion of log.mf4");
    const std::string& reason = lines[lines.size() - 2];
    const bool names_data_group = reason.compare(0, data_group_line.size(), data_group_line) == 0;
    EXPECT_EQ(lines.size(), names_data_group ? 3u : 2u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].compare(0, data_group_line.size(), data_group_line), 0) << "no cause: " << lines[0];
  }
  // The crafted logs hold faults of many kinds.
  EXPECT_GE(failed, 10);
}

// A bus log of a CAN group with two frames, then `data_groups` data groups
// whose groups (records of `record_size` bytes, no channels) all take
// their records from one DZ block (listed by one DL block) of `records`
// records of zeros: every read of one of these data groups inflates the
// block again, and the whole file is a few kilobytes beside it.
std::vector<uint8_t> OneDzBlockForEveryDataGroup(int data_groups, size_t records, uint32_t record_size) {
  apptest::BusLog log;
  apptest::BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                      apptest::Unsigned("CAN_DataFrame.DLC", 12, 8)},
                                     13);
  for (int i = 0; i < 2; ++i) can.Record().F64(0, i).U(8, 4, 0x100 + i).U(12, 1, 0);
  for (int i = 0; i < data_groups; ++i) {
    apptest::BusGroup& group = log.Group({}, record_size);
    group.cycle_count = static_cast<int64_t>(records);
    if (i > 0) {
      group.no_data = true;
      continue;
    }
    for (size_t r = 0; r < records; ++r) group.Record();
    group.piece_records = {records};
    group.pieces = {apptest::Piece::kDz};
  }
  std::vector<uint8_t> bytes = log.Bytes();
  // The data link (the third) of every data group after the second names
  // the second one's list.
  int64_t list = 0;
  int seen = 0;
  for (size_t at = 0; at + 48 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DG", 4) != 0 || ++seen < 2) continue;
    if (seen == 2) {
      std::memcpy(&list, &bytes[at + 40], 8);
    } else {
      std::memcpy(&bytes[at + 40], &list, 8);
    }
  }
  return bytes;
}

// The DZ blocks one conversion inflates are counted for the file over all
// its reads: a block that 32 data groups list is inflated by the read of
// each, far more often than the file can justify, though each read alone
// inflates less than the file's byte budget. The file fails on either route, with the reason logged, exit code
// 8 and no output.
TEST_F(Converter, BlockInflatedByEveryDataGroupFailsTheFileWithTheReason) {
  constexpr int kDataGroups = 32;
  constexpr size_t kRecords = 192;
  constexpr uint32_t kRecordSize = 64 * 1024;
  const std::vector<uint8_t> bytes = OneDzBlockForEveryDataGroup(kDataGroups, kRecords, kRecordSize);
  const uint64_t inflated = uint64_t{kRecords} * kRecordSize;
  ASSERT_LT(inflated, bytes.size() * 1032);
  ASSERT_GT(kDataGroups * inflated, 16 * 1032 * bytes.size());
  WriteBytes("a.mf4", bytes);
  for (const bus_reader_ops* ops : {&mdf_bus_reader_ops, &observed_ops}) {
    SCOPED_TRACE(ops == &observed_ops ? "observed" : "streamed");
    csv_record_sink* csv = csv_record_sink_new(out_root);
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &csv->base);
    conv->reader_ops = ops;
    apptest::LogCapture lines(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"a.mf4"}), 8);
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(csv);
    size_t reasons = 0;
    for (const std::string& line : lines.lines)
      reasons += line.find("The DZ blocks are inflated more often than the file can justify.") != std::string::npos;
    EXPECT_GE(reasons, 1u) << lines.All();
    EXPECT_EQ(lines.lines.back(), "Error during conversion of a.mf4") << lines.All();
    EXPECT_TRUE(Names(out.path()).empty());
  }
}

}  // namespace

namespace {

// What the converter's read of one input held, as its reader ops saw it: the
// read's budget (the test's), the bytes of the block tree's pages the read
// buffer kept when the messages were asked for, and those it still kept
// when the reader closed, after the last message.
// A bus log whose first data group (first in the file and first read) is
// one DZ block of 110,000 frames, 2.5 MiB inflated, and whose 1,500 others
// hold two frames each: its block tree spreads over 1.5 MB, beside the data
// or before it.
std::vector<uint8_t> LongBesideShortDataGroups(bool data_at_end) {
  apptest::BusLog log;
  log.data_at_end = data_at_end;
  apptest::BusGroup& long_group = apptest::PlainCan(
      log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32), apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
  constexpr int kLongFrames = 110000;
  for (int i = 0; i < kLongFrames; ++i) apptest::PlainFrame(long_group, 1e-4 * i, 0x100, 8, static_cast<uint8_t>(i));
  long_group.piece_records = {kLongFrames};
  long_group.pieces = {apptest::Piece::kDz};
  for (int g = 0; g < 1500; ++g) {
    apptest::BusGroup& group = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                                 apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
    for (int i = 0; i < 2; ++i) apptest::PlainFrame(group, 1e-3 * g + i, static_cast<uint32_t>(0x200 + g), 8, 1);
  }
  return log.Bytes();
}

// `lanes` CAN groups of `frames` frames, each in a data group of its own
// whose blocks lie beside its one DT block, their times in turn: the merge
// holds every lane open at once.
std::vector<uint8_t> LanesOfOneDtBlock(int lanes, int frames) {
  apptest::BusLog log;
  for (int g = 0; g < lanes; ++g) {
    apptest::BusGroup& group = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                                 apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
    for (int i = 0; i < frames; ++i)
      apptest::PlainFrame(group, 1e-3 * i + 1e-6 * g, static_cast<uint32_t>(0x100 + g), 8,
                          static_cast<uint8_t>(i * 7 + g + 1));
  }
  return log.Bytes();
}

// Two lanes of one frame per DT block, each a data list of its own whose
// blocks lie one after another, their times in turn: the lanes take turns
// at two places far apart, each reading on a block at a time. With
// `going_back` a third group's second frame goes back in time: the read
// starts again, knowing the order.
std::vector<uint8_t> LanesTakingTurnsOverSmallBlocks(int frames, bool going_back) {
  apptest::BusLog log;
  for (int lane = 0; lane < 2; ++lane) {
    apptest::BusGroup& group = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                                 apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
    for (int i = 0; i < frames; ++i)
      apptest::PlainFrame(group, 1e-3 * i + 5e-4 * lane, static_cast<uint32_t>(0x100 + lane), 8,
                          static_cast<uint8_t>(i * 3 + lane));
    group.piece_records.assign(static_cast<size_t>(frames), 1);
  }
  if (going_back) {
    apptest::BusGroup& back = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                                apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
    apptest::PlainFrame(back, 1e-3 * frames / 2, 0x300, 8, 1);
    apptest::PlainFrame(back, 1e-3 * frames / 4, 0x300, 8, 2);
  }
  return log.Bytes();
}

struct KeptPagesSeen {
  std::shared_ptr<mdf::ReadBudget> budget;
  byte_stream* stream = nullptr;
  uint64_t kept_at_messages = 0;
  uint64_t kept_at_close = 0;
  kept_pages_work work_at_close{};
};
KeptPagesSeen g_kept;

cMdfReader_t* OpenWithinTestBudget(byte_stream* stream, const char* name) {
  g_kept.stream = stream;
  cMdfReader_t* reader = mdf_reader_open_named(stream, name);
  if (reader != nullptr) reader->holdWithin(g_kept.budget, 0);
  return reader;
}

bus_message_iterator* MessagesSeeingKeptPages(cMdfReader_t* reader) {
  g_kept.kept_at_messages = buffered_stream_kept_bytes(g_kept.stream);
  return mdf_reader_messages(reader);
}

void CloseSeeingKeptPages(cMdfReader_t* reader) {
  g_kept.kept_at_close = buffered_stream_kept_bytes(g_kept.stream);
  g_kept.work_at_close = buffered_stream_kept_work(g_kept.stream);
  mdf_reader_close(reader);
}

// The bus-log reader reading within a budget of `budget` bytes, noting the
// kept pages in g_kept (made anew).
const bus_reader_ops* SeeingKeptPages(uint64_t budget) {
  static const bus_reader_ops ops = [] {
    bus_reader_ops seeing = mdf_bus_reader_ops;
    seeing.open = OpenWithinTestBudget;
    seeing.messages = MessagesSeeingKeptPages;
    seeing.close = CloseSeeingKeptPages;
    return seeing;
  }();
  g_kept = KeptPagesSeen{};
  g_kept.budget = std::make_shared<mdf::ReadBudget>(budget);
  return &ops;
}

// The block tree's pages that the converter's read buffer keeps give way to
// every reader of the data, whether it takes room past the bound or asks
// whether bytes fit (a reader refused falls back to less room: pieces, the
// spill file, a smaller window), and go once the
// data's read has read them over, room or not: a log whose data groups'
// blocks lie beside their data holds next to none of them at the end. Those
// that hold no data go as soon as the tree is read.
TEST_F(Converter, TreePagesKeptGiveWayToEveryReaderAndGoOnceRead) {
  struct Case {
    const char* what;
    bool data_at_end;  // else each data group's blocks lie beside its data
    uint64_t budget;
  };
  const Case cases[] = {
      // The tree's pages, some 1.5 MB, hold none of the data: they go once
      // the tree is read, before the readers' smallest windows (0.43 MB)
      // and the 60 KB a reader then asks for, which the budget leaves only
      // where no such page is held.
      {"data after the tree, a reader asks for room the pages held", true, 2010000},
      {"data beside the tree, room for all", false, uint64_t{64} << 20},
  };
  // A read buffer with a mapping of its own, as the converter's default of
  // the whole file is for a log of 4 MiB or more.
  options.buffer_size = int64_t{4} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(in.path());
    EmptyFolder(out.path());
    WriteBytes("a.mf4", LongBesideShortDataGroups(c.data_at_end));
    // The same log read through a buffer too small to keep pages.
    options.buffer_size = int64_t{1} << 20;
    MakeWithCsv(&mdf_bus_reader_ops);
    ASSERT_EQ(Run({"a.mf4"}), 0);
    const std::string kept_none = testutil::ReadFileText(out.file("a_CAN.csv"));
    ASSERT_FALSE(kept_none.empty());
    EmptyFolder(out.path());
    options.buffer_size = int64_t{4} << 20;
    MakeWithCsv(SeeingKeptPages(c.budget));
    apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
    EXPECT_TRUE(testutil::ReadFileText(out.file("a_CAN.csv")) == kept_none)
        << "CSV bytes that differ from a read that keeps no pages";
    if (c.data_at_end) {
      EXPECT_LT(g_kept.kept_at_messages, uint64_t{256} << 10) << "pages without data kept for the read";
    } else {
      EXPECT_GT(g_kept.kept_at_messages, uint64_t{1} << 20) << "the tree's pages kept for the read";
    }
    EXPECT_EQ(g_kept.budget->Refused(), 0u) << "readers refused room while the kept pages held it";
    if (!c.data_at_end)
      EXPECT_LE(g_kept.kept_at_close * 8, g_kept.kept_at_messages) << "pages kept after the data's read passed them";
    EXPECT_EQ(g_kept.budget->Held(), 0u);
  }
}

// `lanes` data groups of one CAN group of `frames` frames each, their times
// in turn, whose payloads lie in the group's SD block beside its channels.
// With `composed`, CAN_DataFrame is a structure whose members are its
// fields, the payload's VLSD channel among them; else the fields follow it
// in the group's chain of channels.
std::vector<uint8_t> VlsdPayloadLanes(int lanes, int frames, bool composed) {
  apptest::BusLog log;
  for (int g = 0; g < lanes; ++g) {
    std::vector<apptest::BusChannel> fields = {apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                                               apptest::VlsdBytes("CAN_DataFrame.DataBytes", 16)};
    apptest::BusChannel frame = apptest::Bytes("CAN_DataFrame", 8, 16);
    std::vector<apptest::BusChannel> channels = {apptest::Master()};
    if (composed) {
      frame.members = fields;
      channels.push_back(frame);
    } else {
      channels.push_back(frame);
      channels.insert(channels.end(), fields.begin(), fields.end());
    }
    log.Group(channels, 24);
  }
  for (int i = 0; i < frames; ++i) {
    for (int g = 0; g < lanes; ++g) {
      apptest::BusGroup& can = log.groups[static_cast<size_t>(g)];
      const std::vector<uint8_t> payload(8, static_cast<uint8_t>(i * 13 + g));
      can.Record().F64(0, 1e-3 * i + 1e-6 * g).U(8, 4, 0x100 + g).U(12, 1, 8).U(16, 8, can.Vlsd(payload));
    }
  }
  return log.Bytes();
}

// The map of where the data lies holds every block a reader of a group
// reads, the signal data of a structure's members too: the block tree's
// pages that hold it stay kept until the data's read reads them, as for
// the same channels side by side, so that both logs read alike.
TEST_F(Converter, KeptPagesStayForTheSignalDataOfAStructuresMembers) {
  // A read buffer with a mapping of its own, as the converter's default of
  // the whole file is for a log of 4 MiB or more.
  options.buffer_size = int64_t{4} << 20;
  std::map<bool, int64_t> read;
  std::map<bool, std::string> csv;
  int64_t file = 0;
  for (const bool composed : {false, true}) {
    SCOPED_TRACE(composed ? "composed" : "side by side");
    EmptyFolder(out.path());
    const std::vector<uint8_t> bytes = VlsdPayloadLanes(60, 1500, composed);
    file = static_cast<int64_t>(bytes.size());
    WriteBytes("a.mf4", bytes);
    MakeWithCsv(&mdf_bus_reader_ops);
    const int64_t before = testutil::BytesReadByThisProcess();
    if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
    apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
    read[composed] = testutil::BytesReadByThisProcess() - before;
    csv[composed] = testutil::ReadFileText(out.file("a_CAN.csv"));
  }
  EXPECT_FALSE(csv[false].empty());
  EXPECT_TRUE(csv[true] == csv[false]) << "CSV bytes that differ between the layouts";
  EXPECT_LE(read[true], read[false] + file / 100)
      << "bytes read, composed; side by side " << read[false] << ", file " << file;
}

// VLSD values that lie in their SD block in another order than their
// records, in signal data past the read's budget (so never held whole):
// each value costs the converter's read of the file its own bytes and a
// short window, whatever the read buffer, not a page or a buffer's fill of
// every stream on the way. Counted as the process's system calls take the
// bytes from the file, below every buffer of the converter. The SD block
// (some 24 MB: values that no record names lie between the payloads) is
// far larger than what the default buffer, of the whole file, holds at
// once. The CSV bytes are those of the in-order log, which is read once.
TEST_F(Converter, SignalDataOutOfOrderPastTheBudgetCostsTheFileItsBytes) {
  constexpr int kFrames = 12000;
  constexpr size_t kFiller = 2000;
  // Far below the SD block, above the readers' floors.
  constexpr uint64_t kBudget = 192 * 1024;
  // A value's window (its length and the payload are in it) and a length.
  constexpr int64_t kPerValue = 256 + 4;
  struct Case {
    const char* what;
    int64_t buffer_size;
  };
  const Case cases[] = {
      {"the default read buffer, of the whole file", -1},
      {"no read buffer (-b 0)", 0},
  };
  int64_t file = 0;
  for (const bool shuffled : {false, true}) {
    apptest::BusLog log;
    apptest::SignalDataLog(log, 1, kFrames, shuffled, 0, kFiller);
    const std::vector<uint8_t> bytes = log.Bytes();
    file = static_cast<int64_t>(bytes.size());
    WriteBytes(shuffled ? "shuffled.mf4" : "in_order.mf4", bytes);
  }
  // The file but its filler: the bytes the shuffled log's read needs beside
  // the windows of its values.
  const int64_t needed = file - kFrames * static_cast<int64_t>(kFiller + 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.buffer_size = c.buffer_size;
    std::map<bool, int64_t> read;
    std::map<bool, std::string> csv;
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(shuffled ? "shuffled" : "in order");
      const char* name = shuffled ? "shuffled.mf4" : "in_order.mf4";
      MakeWithCsv(SeeingKeptPages(kBudget));
      const int64_t before = testutil::BytesReadByThisProcess();
      if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
      apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
      EXPECT_EQ(Run({name}), 0) << lines.All();
      read[shuffled] = testutil::BytesReadByThisProcess() - before;
      csv[shuffled] = testutil::ReadFileText(out.file(shuffled ? "shuffled_CAN.csv" : "in_order_CAN.csv"));
    }
    EXPECT_FALSE(csv[false].empty());
    EXPECT_TRUE(csv[true] == csv[false]) << "CSV bytes that differ from the in-order log's";
    EXPECT_LE(read[false], file + file / 50) << "bytes read in order, file " << file;
    EXPECT_LE(read[true], needed + needed / 20 + kFrames * kPerValue)
        << "bytes read out of order; in order " << read[false] << ", file " << file << ", but its filler " << needed;
  }
}

// On a system of pages larger than 4 KiB (16 KiB and 64 KiB on some arm64
// and ppc64el kernels) the kept pages of the block tree go back to the
// system only as whole pages of it, whether the data's read passed them or
// a reader wanted their room: the system refuses a give-back that starts
// off one of its pages, and rounds one that ends off one up, which would
// make pages still kept read as zeros. Every CSV byte is the one written
// on 4 KiB pages.
TEST_F(Converter, KeptPagesGoBackWholeOnSystemsOfLargerPages) {
  struct Case {
    const char* what;
    std::vector<uint8_t> log;
    uint64_t budget;
    bool in_order = false;  // the pages are read over in file order
  };
  const Case cases[] = {
      // Many lanes read at once, each a window at a time: the pages they
      // read over go in short runs that start anywhere; within a budget the
      // lanes' windows fill, the kept pages give way to them too.
      {"lanes, the pages give way to readers", LanesOfOneDtBlock(100, 2000), 1500000},
      {"lanes, room for all", LanesOfOneDtBlock(100, 2000), uint64_t{64} << 20},
      {"the data's read reads the pages over in order", LongBesideShortDataGroups(false), uint64_t{64} << 20, true},
  };
  struct ActAs {
    ~ActAs() { system_pages_act_as(0); }
  } restore;
  const uint64_t own_page = system_page_size();
  for (const Case& c : cases) {
    WriteBytes("a.mf4", c.log);
    // The same log read through a buffer too small to keep pages.
    options.buffer_size = int64_t{1} << 20;
    EmptyFolder(out.path());
    MakeWithCsv(&mdf_bus_reader_ops);
    ASSERT_EQ(Run({"a.mf4"}), 0);
    const std::string kept_none = testutil::ReadFileText(out.file("a_CAN.csv"));
    options.buffer_size = int64_t{4} << 20;
    std::string on_small_pages;
    for (const uint64_t page : {uint64_t{0}, uint64_t{16} << 10, uint64_t{64} << 10}) {
      SCOPED_TRACE(std::string(c.what) + ", pages of " + std::to_string(page));
      // A system of larger pages than these acts as none of them.
      if (page != 0 && page <= own_page) continue;
      ASSERT_TRUE(system_pages_act_as(page));
      EmptyFolder(out.path());
      MakeWithCsv(SeeingKeptPages(c.budget));
      const system_pages_counts before = system_pages_counted();
      apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
      EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
      const system_pages_counts after = system_pages_counted();
      EXPECT_GT(g_kept.kept_at_messages, uint64_t{256} << 10) << "the tree's pages kept for the read";
      EXPECT_LT(g_kept.kept_at_close, g_kept.kept_at_messages) << "kept pages that went back";
      EXPECT_EQ(after.refused, before.refused) << "give-backs the system refused";
      EXPECT_EQ(after.rounded, before.rounded) << "give-backs the system rounded up";
      // Each give-back costs the system a call, many times what a page
      // costs: pages read over in order go a MiB at a time (beside the
      // pieces' rooms and the pages without data, once each).
      if (c.in_order) EXPECT_LE(after.exact - before.exact, 3 + g_kept.kept_at_messages / (uint64_t{1} << 20));
      const std::string csv = testutil::ReadFileText(out.file("a_CAN.csv"));
      EXPECT_TRUE(csv == kept_none) << "CSV bytes that differ from a read that keeps no pages";
      if (page == 0) {
        on_small_pages = csv;
        EXPECT_FALSE(csv.empty());
      } else {
        EXPECT_TRUE(csv == on_small_pages) << "CSV bytes that differ from those written on the system's own pages";
      }
    }
  }
}


// The line a clean-up says of a file it removed.
std::string RemovedLine(const std::string& path) {
  return "Removed " + path + ", left by an earlier run that ended without removing it";
}

// The clean-up's lines of the log ("Removed ...", "Left ..."), sorted.
std::vector<std::string> CleanUpLines(const std::vector<std::string>& log_lines) {
  std::vector<std::string> lines;
  for (const std::string& line : log_lines)
    if (line.rfind("Removed ", 0) == 0 || line.rfind("Left ", 0) == 0) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Outputs on a file system whose locks answer as NFS's do, and on a mount
// without lock support: every input converts as on a local disk. On NFS
// the lock files are locked and gone after, and a killed run's leftovers
// are cleared by their base's lock (the folder cannot be locked there).
// Without locks, no lock file stays either, the run says once for the
// folder that its outputs are not locked, and the leftovers stay, named.
TEST_F(Converter, OutputsConvertWhereLocksAnswerAsANetworkFileSystemsOrNotAtAll) {
  struct Case {
    const char* what;
    LockAnswers answers;
    const char* unlocked_because;  // null: locked
  } const cases[] = {
      {"a local disk", LockAnswers::local, nullptr},
      {"NFS", LockAnswers::nfs, nullptr},
      {"no lock support", LockAnswers::no_locks, "No locks available"},
      {"locks not supported", LockAnswers::not_supported, "Operation not supported"},
  };
  const std::vector<std::string> left = {".x.busrow-lock", ".x_CAN.csv.busrow-tmp", ".x_LIN.csv.busrow-tmp-2"};
  std::string local_a;
  std::string local_b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogsWithLeftovers(kGood, left);
    Write("logs/b.mf4", "serial=CD34;session=1;split=2;messages=5");
    MakeWithCsv();
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = c.answers;
    const int result = Run({"logs/"});
    g_lock_answers = LockAnswers::local;
    EXPECT_EQ(result, 0) << log.All();
    const std::string a = TextOf(out.file("logs_out/a_CAN.csv"));
    const std::string b = TextOf(out.file("logs_out/b_CAN.csv"));
    if (c.answers == LockAnswers::local) {
      local_a = a;
      local_b = b;
    }
    EXPECT_EQ(a, local_a);
    EXPECT_EQ(b, local_b);
    std::vector<std::string> names = {"a_CAN.csv", "b_CAN.csv"};
    const std::string warning = "Outputs in " + out.file("logs_out") + " are not locked against other runs: ";
    if (c.unlocked_because == nullptr) {
      std::vector<std::string> said;
      for (const std::string& name : left) said.push_back(RemovedLine(out.file("logs_out/" + name)));
      for (const std::string& line : said) EXPECT_EQ(log.Count(line), 1) << log.All();
      EXPECT_EQ(log.Count(warning), 0) << log.All();
    } else {
      names.insert(names.end(), left.begin(), left.end());
      EXPECT_EQ(log.Count(warning + c.unlocked_because), 1) << log.All();
      EXPECT_EQ(log.Count("Left the working files of the base of " + out.file("logs_out/.x.busrow-lock") +
                          ": the file system grants no lock (" + c.unlocked_because + ")"),
                1)
          << log.All();
      EXPECT_EQ(log.Count("Removed "), 0) << log.All();
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(out.file("logs_out")), names);
  }
}

// On NFS the base's lock keeps a second run off a base being written, as on
// a local disk: the server holds the lock for every machine.
TEST_F(Converter, BaseBeingWrittenOnNfsKeepsASecondRunOff) {
  Write("x.mf4", kGood);
  const int live = open(out.file(".x.busrow-lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(live, 0);
  ASSERT_EQ(write(live, "1\n", 2), 2);
  ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
  MakeWithCsv();
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  g_lock_answers = LockAnswers::nfs;
  const int result = Run({"x.mf4"});
  g_lock_answers = LockAnswers::local;
  close(live);
  EXPECT_EQ(result, 8);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Output x is being written by another run",
                                                 "Error during conversion of x.mf4"}));
  EXPECT_EQ(Names(out.path()), std::vector<std::string>{".x.busrow-lock"});
}

// Without locks, two runs convert one base at once: the second runs while
// the first writes its temporary file. Neither removes, reuses or
// publishes the other's working files: both publish whole outputs, and no
// working file stays.
TEST_F(Converter, TwoRunsOfOneBaseWithoutLocksPublishWholeOutputs) {
  Write("x.mf4", "serial=AB12;session=3;split=1;messages=40");
  MakeWithCsv();
  ASSERT_EQ(Run({"x.mf4"}), 0);
  const std::string whole = TextOf(out.file("x_CAN.csv"));
  ASSERT_EQ(Lines(out.file("x_CAN.csv")), 40u);
  struct Case {
    const char* what;
    bool earlier_output;
  } const cases[] = {{"no output yet", false}, {"an earlier output replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.earlier_output) ASSERT_EQ(unlink(out.file("x_CAN.csv").c_str()), 0);
    csv_record_sink* second_sink = csv_record_sink_new(out_root);
    converter* second = converter_new(in_root, out_root, true, &options, &passwords, &second_sink->base);
    second->reader_ops = &fake_ops;
    int second_result = -1;
    HookSink hooked(&csv_sink->base);
    hooked.at = 20;
    hooked.hook = [&] {
      sso_string input{};
      sso_string_assign_n(&input, "x.mf4", 5);
      second_result = convert_path(second, &input, &input);
      sso_string_drop(&input);
    };
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = LockAnswers::no_locks;
    const int result = Run({"x.mf4"});
    g_lock_answers = LockAnswers::local;
    converter_free(second);
    csv_record_sink_free(second_sink);
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(second_result, 0) << log.All();
    EXPECT_EQ(TextOf(out.file("x_CAN.csv")), whole);
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{"x_CAN.csv"});
  }
}

// A walk's clean-up in an output folder whose own lock it cannot take (NFS
// refuses it, or another process holds it shared): the bases a killed run
// left with a lock file are cleared by that lock, a base without one is
// named and left, and a live run's base keeps its files unnamed.
TEST_F(Converter, CleanUpWhereTheFolderCannotBeLockedClearsWhatBaseLocksHold) {
  struct Case {
    const char* what;
    LockAnswers answers;
    bool shared_holder;
    const char* why;
  } const cases[] = {
      {"NFS", LockAnswers::nfs, false, "Bad file descriptor"},
      {"another process shares the folder", LockAnswers::local, true, "another process holds it"},
  };
  const std::vector<std::string> gone = {".x.busrow-lock", ".x_CAN.csv.busrow-tmp", ".y.busrow-lock",
                                         ".y_CAN.csv.busrow-tmp-2", ".y_LIN.csv.busrow-tmp"};
  const std::vector<std::string> kept = {".h.busrow-lock", ".h_CAN.csv.busrow-tmp", ".z_LIN.csv.busrow-tmp"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> left = gone;
    left.insert(left.end(), kept.begin(), kept.end());
    LogsWithLeftovers(kGood, left);
    const int live = open(out.file("logs_out/.h.busrow-lock").c_str(), O_RDWR);
    ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
    const int folder = open(out.file("logs_out").c_str(), O_RDONLY | O_DIRECTORY);
    if (c.shared_holder) ASSERT_EQ(flock(folder, LOCK_SH | LOCK_NB), 0);
    Make();
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = c.answers;
    const int result = Run({"logs/"});
    g_lock_answers = LockAnswers::local;
    close(folder);
    close(live);
    EXPECT_EQ(result, 0) << log.All();
    std::vector<std::string> said;
    for (const std::string& name : gone) said.push_back(RemovedLine(out.file("logs_out/" + name)));
    said.push_back("Left the working files of the base of " + out.file("logs_out/.z.busrow-lock") +
                   ": its folder cannot be locked (" + c.why + ") and no lock file is there");
    std::sort(said.begin(), said.end());
    EXPECT_EQ(CleanUpLines(log.lines), said) << log.All();
    for (const std::string& name : gone) EXPECT_FALSE(Exists(out.file("logs_out/" + name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(Exists(out.file("logs_out/" + name))) << name;
  }
}

// An empty lock file nobody holds beside a temporary file of its base: a
// run killed between making its lock file and locking it (or an older
// version's). Where the clean-up holds the folder, no writer can be making
// one meanwhile, so both go, each named; where it cannot (NFS, another
// process shares the folder), the lock file may be a writer's being made:
// the base stays, named with why.
TEST_F(Converter, EmptyLockFileIsAKilledRunsWhereTheCleanUpHoldsTheFolder) {
  struct Case {
    const char* what;
    LockAnswers answers;
    bool shared_holder;
    const char* why;  // null: the folder is held and the base cleared
  } const cases[] = {
      {"a local disk", LockAnswers::local, false, nullptr},
      {"NFS", LockAnswers::nfs, false, "Bad file descriptor"},
      {"another process shares the folder", LockAnswers::local, true, "another process holds it"},
  };
  const std::vector<std::string> base = {".e.busrow-lock", ".e_CAN.csv.busrow-tmp"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogsWithLeftovers(kGood, base);
    testutil::WriteFileText(out.file("logs_out/.e.busrow-lock"), "");
    const int folder = open(out.file("logs_out").c_str(), O_RDONLY | O_DIRECTORY);
    if (c.shared_holder) {
      ASSERT_EQ(flock(folder, LOCK_SH | LOCK_NB), 0);
    }
    Make();
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = c.answers;
    const int result = Run({"logs/"});
    g_lock_answers = LockAnswers::local;
    close(folder);
    EXPECT_EQ(result, 0) << log.All();
    std::vector<std::string> said;
    if (c.why == nullptr) {
      for (const std::string& name : base) said.push_back(RemovedLine(out.file("logs_out/" + name)));
    } else {
      said.push_back("Left the working files of the base of " + out.file("logs_out/.e.busrow-lock") +
                     ": its folder cannot be locked (" + c.why + ") and its lock file is empty (a run may be making it)");
    }
    std::sort(said.begin(), said.end());
    EXPECT_EQ(CleanUpLines(log.lines), said) << log.All();
    for (const std::string& name : base) EXPECT_EQ(Exists(out.file("logs_out/" + name)), c.why != nullptr) << name;
  }
}

int64_t ClockOf37HoursLater();

// A walk leaves the files of a base whose lock it cannot take for a reason
// other than a live run's hold, and names that base at --verbosity 4 with
// why: a lock file this user cannot open (whether its run has ended cannot
// be told; the table of locks stands for another machine's), and on NFS a
// lock file this user may only read. Nothing of such a base goes, however
// long its files have been unchanged: only a lock on its lock file could
// say that its run has ended.
TEST_F(Converter, WalkNamesEveryBaseItLeavesWithWhy) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::string lock = out.file("logs_out/.x.busrow-lock");
  struct Case {
    const char* what;
    LockAnswers answers;
    mode_t mode;
    std::string why;
  } const cases[] = {
      {"a lock file this user cannot open", LockAnswers::local, 0600,
       "its lock file cannot be opened by this user (Permission denied), so whether its run has ended cannot be told"},
      {"NFS, a lock file this user may only read", LockAnswers::nfs, 0644,
       "this file system locks only files open for writing, and its lock file is read-only to this user"},
  };
  for (const Case& c : cases) {
    for (int64_t (*clock)() : {static_cast<int64_t (*)()>(nullptr), ClockOf37HoursLater}) {
      SCOPED_TRACE(std::string(c.what) + (clock != nullptr ? ", 37 hours later" : ""));
      LogsWithLeftovers(kGood, {".x_CAN.csv.busrow-tmp", ".x_LIN.csv.busrow-tmp"});
      for (const std::string& folder : {in.path(), in.file("logs"), out.path()}) {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
      }
      ASSERT_EQ(chmod(in.file("logs/a.mf4").c_str(), 0644), 0);
      ASSERT_EQ(chmod(out.file("logs_out").c_str(), 0777), 0);
      const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "4242\n", 5), 5);
      ASSERT_EQ(fchmod(fd, c.mode), 0);
      close(fd);
      Make();
      g_lock_table_elsewhere = true;
      const std::string line = "Left the working files of the base of " + lock + ": " + c.why;
      const int status = AsNobody([&] {
        apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
        g_lock_answers = c.answers;
        file_system_set_lock_clock(clock);
        const int result = Run({"logs/"});
        file_system_set_lock_clock(nullptr);
        g_lock_answers = LockAnswers::local;
        if (result == 0 && CleanUpLines(log.lines) == std::vector<std::string>{line}) return 0;
        fprintf(stderr, "result %d\n%s", result, log.All().c_str());
        return 1;
      });
      g_lock_table_elsewhere = false;
      EXPECT_EQ(status, 0);
      EXPECT_EQ(Names(out.file("logs_out")),
                (std::vector<std::string>{".x.busrow-lock", ".x_CAN.csv.busrow-tmp", ".x_LIN.csv.busrow-tmp"}));
    }
  }
}

// Another process holds the output folder exclusively: the run waits for
// it once, bounded by the clock (a clock that goes on 50 ms a look here),
// with the ending signals free meanwhile, then locks each base by its lock
// file alone, says so once at info level, and writes every output. Later
// inputs into that folder look at it once each.
TEST_F(Converter, FolderHeldByAnotherProcessCostsOneBoundedWaitPerFolder) {
  mkdir(in.file("logs").c_str(), 0700);
  mkdir(out.file("logs_out").c_str(), 0700);
  for (const char* name : {"logs/a.mf4", "logs/b.mf4", "logs/c.mf4"}) Write(name, kGood);
  const int holder = open(out.file("logs_out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  MakeWithCsv();
  g_folder_refusals = 0;
  g_refusals_with_signals_held = 0;
  g_refusals_at_file_locks.clear();
  apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
  file_system_set_lock_clock(ClockOfLooks);
  const int result = Run({"logs/"});
  file_system_set_lock_clock(nullptr);
  close(holder);
  EXPECT_EQ(result, 0) << log.All();
  EXPECT_EQ(Names(out.file("logs_out")), (std::vector<std::string>{"a_CAN.csv", "b_CAN.csv", "c_CAN.csv"}));
  ASSERT_EQ(g_refusals_at_file_locks.size(), 3u);
  // A second's wait at 50 ms a look, then one look for each later input.
  EXPECT_GE(g_refusals_at_file_locks[0], 2);
  EXPECT_LE(g_refusals_at_file_locks[0], 21);
  EXPECT_EQ(g_refusals_at_file_locks[1] - g_refusals_at_file_locks[0], 1);
  EXPECT_EQ(g_refusals_at_file_locks[2] - g_refusals_at_file_locks[1], 1);
  EXPECT_EQ(g_refusals_with_signals_held, 0);
  EXPECT_EQ(log.Count("Went on without the lock of folder " + out.file("logs_out") + ": another process holds it"), 1)
      << log.All();
}

// A clean-up (another run's, on its own root) that holds k/ for longer than
// a writer's wait: stood in by holding its removal until the writer of
// k/x.mf4 is writing its lines (or has ended). Whatever it removes is
// what the killed run left, and the writer either publishes or fails only
// as beside another run's lock, with nothing written.
file_system_ops g_stalled_real;
std::function<void(const std::string&)> g_before_clean_up_removal;
int g_live_files_removed = 0;
bool RemoveAfterStall(file_system* fs, const char* path, int64_t length) {
  const std::string name(path, static_cast<size_t>(length));
  if (g_before_clean_up_removal) std::exchange(g_before_clean_up_removal, nullptr)(name);
  if (TextOf(name) != "left\n") ++g_live_files_removed;
  return g_stalled_real.remove(fs, path, length);
}

struct Steps {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> done;
  void Note(const std::string& step) {
    const std::lock_guard<std::mutex> held(mutex);
    done.insert(step);
    changed.notify_all();
  }
  void Await(std::initializer_list<const char*> any) {
    std::unique_lock<std::mutex> held(mutex);
    const bool met = changed.wait_for(held, std::chrono::seconds(60), [&] {
      for (const char* step : any)
        if (done.count(step) != 0) return true;
      return false;
    });
    if (!met) ADD_FAILURE() << "a step never came";
  }
};

// A clean-up of k/ (another run's, on its own root) whose first removal
// waits, holding k/, until the writer reaches writer_step or ends.
struct StalledCleanUpOfK {
  Steps steps;
  file_system* root;
  file_system_ops ops{};
  std::thread thread;
  StalledCleanUpOfK(file_system* other_root, const char* writer_step) : root(other_root) {
    g_stalled_real = *root->ops;
    ops = g_stalled_real;
    ops.remove = RemoveAfterStall;
    root->ops = &ops;
    g_live_files_removed = 0;
    g_before_clean_up_removal = [this, writer_step](const std::string&) {
      steps.Note("clean-up holds k");
      steps.Await({writer_step, "writer ended"});
    };
    thread = std::thread([this] {
      ClearLeftoversOfK(root);
      steps.Note("clean-up ended");
    });
    steps.Await({"clean-up holds k"});
  }
  void WriterEnded() {
    steps.Note("writer ended");
    thread.join();
    file_system_free(root);
    g_before_clean_up_removal = nullptr;
  }
};

TEST_F(Converter, CleanUpSlowerThanAWritersWaitRemovesNothingLive) {
  struct Case {
    const char* what;
    std::vector<std::string> left;
  } const cases[] = {
      {"temporary files without a lock file", {"k/.x_CAN.csv.busrow-tmp", "k/.x_LIN.csv.busrow-tmp"}},
      {"a lock file and a temporary file", {"k/.x.busrow-lock", "k/.x_CAN.csv.busrow-tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_system* other_root = FolderWithLeftovers("k/x.mf4", kGood, c.left);
    ASSERT_NE(other_root, nullptr);
    StalledCleanUpOfK clean_up(other_root, "writer writes");
    Steps& steps = clean_up.steps;
    csv_record_sink* beside = csv_record_sink_new(in_root);
    HookSink hooked(&beside->base);
    hooked.at = 1;
    hooked.hook = [&] {
      steps.Note("writer writes");
      steps.Await({"clean-up ended"});
    };
    converter_free(conv);
    conv = converter_new(in_root, in_root, true, &options, &passwords, &hooked.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    file_system_set_lock_clock(ClockOfLooks);
    const int result = Run({"k/x.mf4"});
    file_system_set_lock_clock(nullptr);
    clean_up.WriterEnded();
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(beside);
    EXPECT_EQ(g_live_files_removed, 0) << log.All();
    EXPECT_EQ(FalseRemovals(log, in.path(), c.left), 0) << log.All();
    if (result == 0) {
      EXPECT_EQ(Lines(in.file("k/x_CAN.csv")), 2u);
    } else {
      EXPECT_EQ(result, 8);
      EXPECT_EQ(log.Count("Output k/x is being written by another run"), 1) << log.All();
      EXPECT_FALSE(Exists(in.file("k/x_CAN.csv")));
    }
    EXPECT_EQ(log.Count("Could not "), 0) << log.All();
    for (const std::string& name : c.left) EXPECT_FALSE(Exists(in.file(name))) << name;
  }
}

// Kept pages that readers taking turns read over, at two places far apart
// and a small block at a time (a data list of one-record DT blocks beside
// another), go back in few calls, each the pages of one place: a call of
// a few pages costs the system per page many times what a page read again
// costs. While the read may start again (a group going back in time, found
// at its end), the pages read over stay, so that the read that starts
// again reads them where they are kept, not from the file. The map of
// where the data lies holds for every block of such a log (tens of
// thousands of blocks over a few hundred pages), and the same holds on
// systems of 16 and 64 KiB pages, in give-backs and bytes read. Every CSV
// byte is that of a read that keeps no pages.
TEST_F(Converter, KeptPagesGoBackInFewCallsWhereLanesTakeTurns) {
  struct ActAs {
    ~ActAs() { system_pages_act_as(0); }
  } restore;
  const uint64_t own_page = system_page_size();
  for (const bool going_back : {false, true}) {
    const std::vector<uint8_t> log = LanesTakingTurnsOverSmallBlocks(30000, going_back);
    WriteBytes("a.mf4", log);
    options.buffer_size = int64_t{1} << 20;
    EmptyFolder(out.path());
    MakeWithCsv(&mdf_bus_reader_ops);
    ASSERT_EQ(Run({"a.mf4"}), 0);
    const std::string kept_none = testutil::ReadFileText(out.file("a_CAN.csv"));
    ASSERT_FALSE(kept_none.empty());
    options.buffer_size = int64_t{8} << 20;
    uint64_t calls_on_own_pages = 0;
    for (const uint64_t page : {uint64_t{0}, uint64_t{16} << 10, uint64_t{64} << 10}) {
      SCOPED_TRACE(std::string(going_back ? "a group going back" : "in order") + ", pages of " + std::to_string(page));
      if (page != 0 && page <= own_page) continue;
      ASSERT_TRUE(system_pages_act_as(page));
      EmptyFolder(out.path());
      MakeWithCsv(SeeingKeptPages(uint64_t{64} << 20));
      const system_pages_counts before = system_pages_counted();
      const int64_t read_before = testutil::BytesReadByThisProcess();
      apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
      EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
      const int64_t read = testutil::BytesReadByThisProcess() - read_before;
      const system_pages_counts after = system_pages_counted();
      EXPECT_TRUE(testutil::ReadFileText(out.file("a_CAN.csv")) == kept_none)
          << "CSV bytes that differ from a read that keeps no pages";
      EXPECT_GT(g_kept.kept_at_messages, log.size() / 2) << "the tree's pages kept for the read";
      const uint64_t calls = after.exact - before.exact;
      EXPECT_LE(after.short_runs - before.short_runs, 2u) << "give-backs of a few pages, out of " << calls;
      EXPECT_LE(calls, 4 + g_kept.kept_at_messages / (uint64_t{256} << 10)) << "give-backs";
      if (page == 0) calls_on_own_pages = calls;
      EXPECT_LE(calls, calls_on_own_pages + 2) << "give-backs beyond those on the system's own pages";
      if (read_before >= 0) {
        EXPECT_LE(static_cast<uint64_t>(read), log.size() + log.size() / 20 + (page != 0 ? page : own_page))
            << "bytes read, the file holding " << log.size();
      }
    }
  }
}

// Eight bytes of payload that do not compress, from a frame's number: a
// block of such frames spans several pages of the file, of which the
// block tree's read keeps only the first and the last.
std::vector<uint8_t> NoisyPayload(uint64_t frame) {
  std::vector<uint8_t> bytes(8);
  uint64_t x = frame * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  for (uint8_t& b : bytes) {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    b = static_cast<uint8_t>(x >> 56);
  }
  return bytes;
}

// Logs of many lanes each holding a block the block tree's read kept the
// edges of, their times in turn, so that every lane is open at once.
enum class ManyLanes {
  kDz,          // a data group each, of one DZ block
  kTransposed,  // a data group each, of one transposed DZ block
  kVlsdAhead,   // a data group each, payloads in a VLSD channel group written before the frames
  kFarApart,    // groups of one data group (a DL list of DT blocks), records in turn, each group's times after
                // the group before's
};

std::vector<uint8_t> ManyLanesLog(ManyLanes shape, int lanes, int frames) {
  apptest::BusLog log;
  const auto can_group = [&log] {
    return &apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                              apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
  };
  std::vector<apptest::BusGroup*> groups;
  for (int g = 0; g < lanes; ++g) {
    if (shape == ManyLanes::kVlsdAhead) {
      groups.push_back(&apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1)));
      apptest::BusGroup& values = log.groups.back();
      for (int i = 0; i < frames; ++i) values.VlsdRecord(NoisyPayload(static_cast<uint64_t>(g) * frames + i));
      continue;
    }
    apptest::BusGroup* group = can_group();
    if (shape == ManyLanes::kFarApart) {
      group->joins_previous = g > 0;
      group->record_id = static_cast<uint64_t>(g) + 1;
      group->record_id_size = 2;
    } else {
      group->piece_records = {static_cast<size_t>(frames)};
      group->pieces = {shape == ManyLanes::kDz ? apptest::Piece::kDz : apptest::Piece::kDzTransposed};
    }
    groups.push_back(group);
  }
  for (int i = 0; i < frames; ++i) {
    for (int g = 0; g < lanes; ++g) {
      const double t = shape == ManyLanes::kFarApart ? 1e-3 * (g * frames + i) : 1e-3 * i + 1e-6 * g;
      const uint64_t frame = static_cast<uint64_t>(g) * frames + i;
      apptest::BusGroup& group = *groups[static_cast<size_t>(g)];
      if (shape == ManyLanes::kVlsdAhead) {
        group.Record().F64(0, t).U(8, 4, 0x100 + g).U(12, 1, 8);
      } else {
        group.Record().F64(0, t).U(8, 4, 0x100 + g).U(12, 4, 8).Raw(16, NoisyPayload(frame));
      }
    }
  }
  if (shape == ManyLanes::kFarApart) {
    // Whole records of 26 bytes (the 2-byte id beside the group's 24) in
    // DT blocks of some 64 KiB.
    const size_t records = static_cast<size_t>(lanes) * static_cast<size_t>(frames);
    groups[0]->piece_records.assign(records / 2496 + 1, 2704);
  }
  return log.Bytes();
}

// Kept pages a reader wants the room of, where many lanes each hold a
// block: the block tree's read kept a few pages of each block (its first
// and last), the data between them is read from the file. Readers want
// room a few bytes at a time, lane after lane, and the pages read over
// come a lane at a time: a give-back of a few pages costs the system per
// page many times what a page read again costs, so the pages go in runs
// long enough to cost little, each call giving room for the readers after
// it, and those read over wait until they add up. The same holds on
// systems of 16 and 64 KiB pages. Every CSV byte is that of a read that
// keeps no pages, and the bytes read are no more than that read's, but for
// kept pages read again once.
TEST_F(Converter, KeptPagesGiveWayInLongRunsWhereManyLanesEachHoldABlock) {
  struct Case {
    const char* what;
    ManyLanes shape;
    int lanes;
    int frames;
    uint64_t budget;
  };
  const Case cases[] = {
      {"lanes of one DZ block each", ManyLanes::kDz, 600, 300, uint64_t{3} << 20},
      {"lanes of one transposed DZ block each", ManyLanes::kTransposed, 100, 3000, uint64_t{3} << 20},
      {"lanes whose payloads come first in a VLSD channel group", ManyLanes::kVlsdAhead, 40, 6000, uint64_t{3} << 20},
      {"groups of one data group far apart in time", ManyLanes::kFarApart, 200, 1000, uint64_t{3} << 20},
  };
  struct ActAs {
    ~ActAs() { system_pages_act_as(0); }
  } restore;
  const uint64_t own_page = system_page_size();
  for (const Case& c : cases) {
    const std::vector<uint8_t> log = ManyLanesLog(c.shape, c.lanes, c.frames);
    WriteBytes("a.mf4", log);
    // The same log read within the same budget through a buffer too small
    // to keep pages.
    options.buffer_size = int64_t{1} << 20;
    EmptyFolder(out.path());
    MakeWithCsv(SeeingKeptPages(c.budget));
    const int64_t none_before = testutil::BytesReadByThisProcess();
    ASSERT_EQ(Run({"a.mf4"}), 0);
    const int64_t read_keeping_none = testutil::BytesReadByThisProcess() - none_before;
    const std::string kept_none = testutil::ReadFileText(out.file("a_CAN.csv"));
    ASSERT_FALSE(kept_none.empty());
    options.buffer_size = int64_t{8} << 20;
    for (const uint64_t page : {uint64_t{0}, uint64_t{16} << 10, uint64_t{64} << 10}) {
      SCOPED_TRACE(std::string(c.what) + ", pages of " + std::to_string(page));
      if (page != 0 && page <= own_page) continue;
      ASSERT_TRUE(system_pages_act_as(page));
      EmptyFolder(out.path());
      MakeWithCsv(SeeingKeptPages(c.budget));
      const system_pages_counts before = system_pages_counted();
      const int64_t read_before = testutil::BytesReadByThisProcess();
      apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
      EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
      const int64_t read = testutil::BytesReadByThisProcess() - read_before;
      const system_pages_counts after = system_pages_counted();
      EXPECT_TRUE(testutil::ReadFileText(out.file("a_CAN.csv")) == kept_none)
          << "CSV bytes that differ from a read that keeps no pages";
      const uint64_t calls = after.exact - before.exact;
      const uint64_t short_runs = after.short_runs - before.short_runs;
      const uint64_t short_pages = after.short_pages - before.short_pages;
      EXPECT_GT(g_kept.kept_at_messages, uint64_t{128} << 10) << "the tree's pages kept for the read";
      EXPECT_LE(short_runs, 2u) << "give-backs of a few pages (" << short_pages << " pages), out of " << calls;
      EXPECT_LE(short_pages, 64u) << "pages given back in short runs, out of " << after.pages - before.pages;
      EXPECT_LE(calls, 4 + g_kept.kept_at_messages / (uint64_t{256} << 10)) << "give-backs";
      if (read_before >= 0 && none_before >= 0) {
        // A kept page that gave way is read again, once at most.
        EXPECT_LE(read, read_keeping_none + static_cast<int64_t>(log.size() / 20 + g_kept.kept_at_messages))
            << "bytes read, a read that keeps no pages reading " << read_keeping_none;
      }
    }
  }
}

// The block tree's read on a system of larger pages reads what it reads
// on one of 4 KiB: it fills the parts of 4 KiB of a kept page that it
// reads, not the whole page, so that where many lanes each hold a block
// and the kept pages give way to them before the lanes read their blocks,
// the pages read again are those of 4 KiB. Bytes read at 16 and 64 KiB
// are those of 4 KiB pages + 5 % of the log, every CSV byte the same.
TEST_F(Converter, KeptPagesReadOnLargerPagesWhatTheyReadOn4KiBPages) {
  struct Case {
    const char* what;
    ManyLanes shape;
    int lanes;
    int frames;
  };
  const Case cases[] = {
      {"lanes of one transposed DZ block each", ManyLanes::kTransposed, 100, 3000},
      {"lanes of one DZ block each", ManyLanes::kDz, 600, 300},
  };
  struct ActAs {
    ~ActAs() { system_pages_act_as(0); }
  } restore;
  ASSERT_LE(system_page_size(), uint64_t{4} << 10) << "a system of 4 KiB pages acts as one of larger pages";
  constexpr uint64_t kBudget = uint64_t{3} << 20;
  options.buffer_size = int64_t{8} << 20;
  for (const Case& c : cases) {
    const std::vector<uint8_t> log = ManyLanesLog(c.shape, c.lanes, c.frames);
    WriteBytes("a.mf4", log);
    std::string csv_4k;
    int64_t read_4k = 0;
    for (const uint64_t page : {uint64_t{0}, uint64_t{16} << 10, uint64_t{64} << 10}) {
      SCOPED_TRACE(std::string(c.what) + ", pages of " + std::to_string(page));
      ASSERT_TRUE(system_pages_act_as(page));
      EmptyFolder(out.path());
      MakeWithCsv(SeeingKeptPages(kBudget));
      const int64_t read_before = testutil::BytesReadByThisProcess();
      apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
      EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
      const int64_t read = testutil::BytesReadByThisProcess() - read_before;
      ASSERT_GE(read_before, 0) << "the process's bytes read are counted";
      EXPECT_GT(g_kept.kept_at_messages, 0u) << "the tree's pages kept for the read";
      if (page == 0) {
        csv_4k = testutil::ReadFileText(out.file("a_CAN.csv"));
        read_4k = read;
        ASSERT_FALSE(csv_4k.empty());
        continue;
      }
      EXPECT_TRUE(testutil::ReadFileText(out.file("a_CAN.csv")) == csv_4k) << "CSV bytes that differ from 4 KiB pages'";
      EXPECT_LE(read, read_4k + static_cast<int64_t>(log.size() / 20))
          << "bytes read, against " << read_4k << " on 4 KiB pages, of a log of " << log.size();
    }
  }
}

// One CAN group of `frames` frames in one data group: its records in one
// DT block (before the group's blocks, so that the tree keeps the block's
// first and last pages only), or with `blocks`, a DL list of DT blocks of
// one record each, the tree beside every one of them.
std::vector<uint8_t> OneGroupOfFrames(int frames, bool blocks) {
  apptest::BusLog log;
  apptest::BusGroup& group = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
  for (int i = 0; i < frames; ++i)
    apptest::PlainFrame(group, 1e-4 * i, static_cast<uint32_t>(0x100 + i % 7), 8, static_cast<uint8_t>(i * 5));
  if (blocks) group.piece_records.assign(static_cast<size_t>(frames), 1);
  return log.Bytes();
}

// The kept pages cost no work for a block, nor a byte, they do not keep:
// the store of kept pages is told of no span of data and no read that
// touches none of its pages, and looks at none of the pages it does not
// keep, so that what it does for a log whose one DT block spans a
// thousand pages is what it does for one of a tenth of them. Where every
// block is kept (a list of a block a record, the tree beside them), the
// spans told are one a run of blocks within a page, not one a block.
// Every CSV byte is that of a read that keeps no pages.
TEST_F(Converter, KeptPagesCostNoWorkForABlockTheyDoNotKeep) {
  struct Case {
    const char* what;
    int frames;
    bool blocks;
  };
  const Case cases[] = {
      {"one DT block of some 100 pages", 20000, false},
      {"one DT block of some 1,000 pages", 200000, false},
      {"a DL list of 20,000 DT blocks of a record each", 20000, true},
  };
  kept_pages_work one_block_work[2] = {};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> log = OneGroupOfFrames(c.frames, c.blocks);
    WriteBytes("a.mf4", log);
    options.buffer_size = int64_t{1} << 20;
    EmptyFolder(out.path());
    MakeWithCsv(&mdf_bus_reader_ops);
    ASSERT_EQ(Run({"a.mf4"}), 0);
    const std::string kept_none = testutil::ReadFileText(out.file("a_CAN.csv"));
    ASSERT_FALSE(kept_none.empty());
    // A read buffer with a mapping of its own, as the converter's default of
    // the whole file is for a log of 4 MiB or more.
    options.buffer_size = int64_t{8} << 20;
    EmptyFolder(out.path());
    MakeWithCsv(SeeingKeptPages(uint64_t{64} << 20));
    apptest::LogCapture lines(LOG_WARNING, LOG_PART_MESSAGE);
    EXPECT_EQ(Run({"a.mf4"}), 0) << lines.All();
    EXPECT_TRUE(testutil::ReadFileText(out.file("a_CAN.csv")) == kept_none)
        << "CSV bytes that differ from a read that keeps no pages";
    const kept_pages_work work = g_kept.work_at_close;
    EXPECT_GT(g_kept.kept_at_messages, 0u) << "the tree's pages kept for the read";
    if (!c.blocks) {
      one_block_work[i] = work;
      // The block's first and last pages, told once and read over once or
      // twice each.
      EXPECT_LE(work.spans, 1u);
      EXPECT_LE(work.reads, 6u) << "reads the store looked at";
      EXPECT_LE(work.pages, 8u) << "pages the store looked at for " << work.spans << " spans and " << work.reads
                                << " reads";
    } else {
      const uint64_t pages = log.size() / system_page_size() + 1;
      EXPECT_LE(work.spans, pages + 2) << "spans told, for " << c.frames << " blocks in " << pages << " pages";
    }
  }
  EXPECT_EQ(one_block_work[1].spans, one_block_work[0].spans);
  EXPECT_EQ(one_block_work[1].reads, one_block_work[0].reads);
  EXPECT_EQ(one_block_work[1].pages, one_block_work[0].pages);
}

// A clean-up (another run's, on its own root) holds k/ while it clears
// base a, past a writer's wait: the writer of k/x.mf4 goes on without the
// folder's lock and is stopped right after making its lock file, while
// the clean-up goes on to base x, holding k/. It says "Removed" only of
// what the killed run left, and the writer converts.
TEST_F(Converter, CleanUpHoldingTheFolderNeverTakesTheLockFileOfAWriterWithoutIt) {
  const std::vector<std::string> left = {"k/.a_CAN.csv.busrow-tmp", "k/.x_CAN.csv.busrow-tmp"};
  file_system* other_root = FolderWithLeftovers("k/x.mf4", kGood, left);
  ASSERT_NE(other_root, nullptr);
  StalledCleanUpOfK clean_up(other_root, "writer made its lock file");
  Steps& steps = clean_up.steps;
  Meeting meeting;
  g_meeting = &meeting;
  bool stopped = false;
  g_before_writer_lock = [&] {
    stopped = true;
    steps.Note("writer made its lock file");
    steps.Await({"clean-up ended"});
  };
  csv_record_sink* beside = csv_record_sink_new(in_root);
  converter_free(conv);
  conv = converter_new(in_root, in_root, true, &options, &passwords, &beside->base);
  conv->reader_ops = &fake_ops;
  apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
  file_system_set_lock_clock(ClockOfLooks);
  const int result = Run({"k/x.mf4"});
  clean_up.WriterEnded();
  file_system_set_lock_clock(nullptr);
  converter_free(conv);
  conv = nullptr;
  csv_record_sink_free(beside);
  g_before_writer_lock = nullptr;
  g_meeting = nullptr;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(FalseRemovals(log, in.path(), left), 0) << log.All();
  EXPECT_EQ(g_live_files_removed, 0) << log.All();
  EXPECT_EQ(result, 0) << log.All();
  EXPECT_EQ(Lines(in.file("k/x_CAN.csv")), 2u);
  EXPECT_EQ(Names(in.file("k")), (std::vector<std::string>{"x.mf4", "x_CAN.csv"}));
}

// A run whose working names another run took meanwhile (one that took its
// base's lock over for a killed run's, removed the temporary files and
// made its own under the same names), stood in while the run writes its
// lines: the run publishes nothing of its input, says which name and why,
// fails with result 8 and keeps its input under -d. The other run's file
// at the name stays, and the earlier output stays as it was.
TEST_F(Converter, WorkingNameTakenWhileARunWritesPublishesNothing) {
  struct Case {
    const char* what;
    const char* name;
    bool replaced;  // else removed
  } const cases[] = {
      {"the CAN file replaced", ".x_CAN.csv.busrow-tmp", true},
      {"the LIN file (no lines) replaced", ".x_LIN.csv.busrow-tmp", true},
      {"the CAN file removed", ".x_CAN.csv.busrow-tmp", false},
      {"the LIN file (no lines) removed", ".x_LIN.csv.busrow-tmp", false},
  };
  const char kOthers[] = "TimestampEpoch;BusChannel;ID;IDE;DLC;DataLength;Dir;EDL;BRS;ESI;RTR;DataBytes\n";
  options.delete_converted = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    Write("x.mf4", kGood);
    testutil::WriteFileText(out.file("x_CAN.csv"), "earlier\n");
    const std::string taken = out.file(c.name);
    csv_record_sink* csv = csv_record_sink_new(out_root);
    HookSink hooked(&csv->base);
    hooked.at = 1;
    hooked.hook = [&] {
      ASSERT_EQ(unlink(taken.c_str()), 0);
      if (c.replaced) testutil::WriteFileText(taken, kOthers);
    };
    converter_free(conv);
    conv = converter_new(in_root, out_root, true, &options, &passwords, &hooked.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    const int result = Run({"x.mf4"});
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(csv);
    EXPECT_EQ(result, 8) << log.All();
    EXPECT_EQ(log.Count("Temporary file " + taken +
                        (c.replaced ? " was replaced by another file while this run wrote it"
                                    : " was removed while this run wrote it")),
              1)
        << log.All();
    EXPECT_EQ(log.lines.empty() ? "" : log.lines.back(), "Error during conversion of x.mf4") << log.All();
    EXPECT_TRUE(Exists(in.file("x.mf4")));
    EXPECT_EQ(TextOf(out.file("x_CAN.csv")), "earlier\n");
    std::vector<std::string> names = {"x_CAN.csv"};
    if (c.replaced) names.insert(names.begin(), c.name);
    EXPECT_EQ(Names(out.path()), names);
    if (c.replaced) {
      EXPECT_EQ(TextOf(taken), kOthers);
    }
  }
}

// The output root's table with a step run right before a call of one
// slot ("stat" of a name, "rename", "link" or "remove") whose first path
// is `path`, once `skip` such calls went by; links may be refused
// (another user's files, FAT).
struct BeforeCall {
  static inline file_system_ops real{};
  static inline std::string slot;
  static inline std::string path;
  static inline int skip = 0;
  static inline std::function<void()> step;
  static inline bool refuse_links = false;

  static void At(const char* s, const std::string& p) {
    if (step && slot == s && path == p && skip-- == 0) {
      const auto now = step;
      step = nullptr;
      now();
    }
  }
  static bool StatName(file_system* fs, const char* p, int64_t n, fs_stat* out) {
    At("stat", std::string(p, static_cast<size_t>(n)));
    return real.stat_name(fs, p, n, out);
  }
  static bool Rename(file_system* fs, const char* from, int64_t from_n, const char* to, int64_t to_n) {
    At("rename", std::string(from, static_cast<size_t>(from_n)));
    return real.rename(fs, from, from_n, to, to_n);
  }
  static bool Link(file_system* fs, const char* from, int64_t from_n, const char* to, int64_t to_n) {
    At("link", std::string(from, static_cast<size_t>(from_n)));
    if (refuse_links) {
      errno = EPERM;
      return false;
    }
    return real.link(fs, from, from_n, to, to_n);
  }
  static bool Remove(file_system* fs, const char* p, int64_t n) {
    At("remove", std::string(p, static_cast<size_t>(n)));
    return real.remove(fs, p, n);
  }
  // Installs the table on fs for one step; answers the table before.
  static const file_system_ops* Install(file_system* fs, const char* s, const std::string& p,
                                        std::function<void()> then, bool refuse = false, int calls_before = 0) {
    static file_system_ops ops;
    const file_system_ops* before = fs->ops;
    real = *before;
    ops = real;
    ops.stat_name = StatName;
    ops.rename = Rename;
    ops.link = Link;
    ops.remove = Remove;
    slot = s;
    path = p;
    skip = calls_before;
    step = std::move(then);
    refuse_links = refuse;
    fs->ops = &ops;
    return before;
  }
};

// The working files of a run that wrote its lines whole, made anew at
// their names by someone else before the run publishes them (by hand, a
// run that took the base over), where the new file gets the device and
// inode of the one it replaced, as ext4 gives a freed number at once: the
// run publishes nothing, names the working file and why, fails with
// result 8 and keeps its input under -d; the earlier outputs and the
// other file stay.
TEST_F(Converter, WorkingFileMadeAnewUnderItsIdentityBeforePublicationIsNeverPublished) {
  struct Case {
    const char* what;
    bool with_lin;
    const char* name;
  } const cases[] = {
      {"the CAN file replaced", true, ".a_CAN.csv.busrow-tmp"},
      {"the LIN file replaced", true, ".a_LIN.csv.busrow-tmp"},
      {"the LIN file (no lines) replaced", false, ".a_LIN.csv.busrow-tmp"},
  };
  const char kOthers[] = "another file\n";
  options.delete_converted = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    WriteBytes("a.mf4", BusLogBytes(c.with_lin));
    testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN\n");
    testutil::WriteFileText(out.file("a_LIN.csv"), "earlier LIN\n");
    const std::string taken = out.file(c.name);
    bool same = false;
    bool replaced = false;
    MakeWithCsv(&mdf_bus_reader_ops);
    const file_system_ops* before = BeforeCall::Install(out_root, "stat", taken, [&] {
      replaced = true;
      same = testutil::ReplaceTakingItsIdentity(taken, kOthers);
    });
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    const int result = Run({"a.mf4"});
    out_root->ops = before;
    SCOPED_TRACE(same ? "the new file has the identity" : "the new file has another identity");
    EXPECT_TRUE(replaced);
    EXPECT_EQ(result, 8) << log.All();
    EXPECT_EQ(log.Count("Temporary file " + taken + " was replaced by another file while this run wrote it"), 1)
        << log.All();
    EXPECT_EQ(log.lines.empty() ? "" : log.lines.back(), "Error during conversion of a.mf4") << log.All();
    EXPECT_TRUE(Exists(in.file("a.mf4")));
    EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
    EXPECT_EQ(TextOf(out.file("a_LIN.csv")), "earlier LIN\n");
    EXPECT_EQ(TextOf(taken), kOthers);
    EXPECT_EQ(Names(out.path()), (std::vector<std::string>{c.name, "a_CAN.csv", "a_LIN.csv"}));
  }
}

// The same at a signal: a run in a child process whose CAN working file
// was made anew under its identity right before the publication's first
// look is ended by SIGTERM there. The handler removes the run's own files
// only: the other file stays, the earlier outputs stay, the input stays.
TEST_F(Converter, SignalAfterAWorkingFileWasMadeAnewUnderItsIdentityLeavesTheNewFile) {
  WriteBytes("a.mf4", BusLogBytes(true));
  testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN\n");
  options.delete_converted = 1;
  const std::string taken = out.file(".a_CAN.csv.busrow-tmp");
  const char kOthers[] = "another file\n";
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    alarm(120);  // a child that never gets its signal must not outlive the test
    run_signals_install();
    MakeWithCsv(&mdf_bus_reader_ops);
    BeforeCall::Install(out_root, "stat", taken, [&] {
      testutil::ReplaceTakingItsIdentity(taken, kOthers);
      raise(SIGTERM);
    });
    Run({"a.mf4"});
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(TextOf(taken), kOthers);
  EXPECT_FALSE(Exists(out.file(".a_LIN.csv.busrow-tmp")));
  EXPECT_FALSE(Exists(out.file(".a.busrow-lock")));
  EXPECT_TRUE(Exists(in.file("a.mf4")));
  EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
}

// Each working file's name is looked at again right before it is renamed
// onto its output name or removed, after the looks that came before the
// first change: a name taken by another file while an earlier step of the
// publication ran (the other output's rename or removal, a backup's link,
// the move of an earlier output aside where links are refused) fails the
// input, every output name gets back what it held, the input is kept, and
// the other file stays.
TEST_F(Converter, WorkingNameTakenDuringThePublicationIsNeitherPublishedNorRemoved) {
  struct Case {
    const char* what;
    bool with_lin;
    bool refuse_links;
    const char* slot;
    const char* at;     // the name whose call the file is replaced before
    int calls_before;   // calls of the slot on that name before that one
    const char* taken;  // the working name replaced
  } const cases[] = {
      {"LIN file replaced as the CAN file is published", true, false, "rename", ".a_CAN.csv.busrow-tmp", 0,
       ".a_LIN.csv.busrow-tmp"},
      // The first removal of the name clears it before its making.
      {"CAN file replaced as the LIN file (no lines) goes", false, false, "remove", ".a_LIN.csv.busrow-tmp", 1,
       ".a_CAN.csv.busrow-tmp"},
      {"LIN file (no lines) replaced as the LIN output is backed up", false, false, "link", "a_LIN.csv", 0,
       ".a_LIN.csv.busrow-tmp"},
      {"CAN file replaced as the CAN output is moved aside", true, true, "rename", "a_CAN.csv", 0,
       ".a_CAN.csv.busrow-tmp"},
  };
  const char kOthers[] = "another file\n";
  options.delete_converted = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    WriteBytes("a.mf4", BusLogBytes(c.with_lin));
    testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN\n");
    testutil::WriteFileText(out.file("a_LIN.csv"), "earlier LIN\n");
    const std::string taken = out.file(c.taken);
    bool replaced = false;
    MakeWithCsv(&mdf_bus_reader_ops);
    const file_system_ops* before = BeforeCall::Install(
        out_root, c.slot, out.file(c.at),
        [&] {
          replaced = true;
          ASSERT_EQ(unlink(taken.c_str()), 0);
          testutil::WriteFileText(taken, kOthers);
        },
        c.refuse_links, c.calls_before);
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    const int result = Run({"a.mf4"});
    out_root->ops = before;
    EXPECT_TRUE(replaced);
    EXPECT_EQ(result, 8) << log.All();
    EXPECT_EQ(log.Count("Temporary file " + taken + " was replaced by another file while this run wrote it"), 1)
        << log.All();
    EXPECT_EQ(log.lines.empty() ? "" : log.lines.back(), "Error during conversion of a.mf4") << log.All();
    EXPECT_TRUE(Exists(in.file("a.mf4")));
    EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
    EXPECT_EQ(TextOf(out.file("a_LIN.csv")), "earlier LIN\n");
    EXPECT_EQ(TextOf(taken), kOthers);
    EXPECT_EQ(Names(out.path()), (std::vector<std::string>{c.taken, "a_CAN.csv", "a_LIN.csv"}));
  }
}

// What a close of a working file would report (a network file system
// writes the file back then, and a quota or a full disk shows there) is
// asked before the publication, the file held open: a file that fails it
// publishes nothing, and its line names the file and the cause.
TEST_F(Converter, WorkingFileWhoseCloseWouldFailPublishesNothing) {
  static int settles = 0;
  static file_system_ops real;
  real = *out_root->ops;
  file_system_ops ops = real;
  ops.settle_created = [](file_system* fs, byte_stream* stream) {
    if (++settles == 2) {
      errno = EDQUOT;
      return false;
    }
    return real.settle_created(fs, stream);
  };
  const file_system_ops* before = out_root->ops;
  out_root->ops = &ops;
  options.delete_converted = 1;
  WriteBytes("a.mf4", BusLogBytes(true));
  testutil::WriteFileText(out.file("a_CAN.csv"), "earlier CAN\n");
  MakeWithCsv(&mdf_bus_reader_ops);
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  const int result = Run({"a.mf4"});
  out_root->ops = before;
  EXPECT_EQ(settles, 2);
  EXPECT_EQ(result, 8) << log.All();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Could not close LIN file",
                                                 "Could not close " + out.file(".a_LIN.csv.busrow-tmp") +
                                                     ": Disk quota exceeded",
                                                 "Error during end file callback", "Error during conversion of a.mf4"}));
  EXPECT_TRUE(Exists(in.file("a.mf4")));
  EXPECT_EQ(Names(out.path()), std::vector<std::string>{"a_CAN.csv"});
  EXPECT_EQ(TextOf(out.file("a_CAN.csv")), "earlier CAN\n");
}

// A made file's registration for its removal at a signal fails as its
// look at the file fails (an I/O error): the lock file's and a working
// file's. The line names that error, the file goes, the input fails alone
// and is kept.
TEST_F(Converter, FailedRegistrationOfAMadeFileNamesItsOwnCause) {
  struct Case {
    int nth;  // 1: the lock file's registration, 2: the CAN working file's
    std::string line;
  } const cases[] = {
      {1, "Could not lock " + out.file(".x.busrow-lock") + ": Input/output error"},
      {2, "Could not create " + out.file(".x_CAN.csv.busrow-tmp") + ": Input/output error"},
  };
  options.delete_converted = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    EmptyFolder(out.path());
    Write("x.mf4", kGood);
    MakeWithCsv();
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    posix_file_system_fail_registration(c.nth, EIO);
    const int result = Run({"x.mf4"});
    posix_file_system_fail_registration(0, 0);
    EXPECT_EQ(result, 8) << log.All();
    EXPECT_EQ(log.Count(c.line), 1) << log.All();
    EXPECT_EQ(log.lines.empty() ? "" : log.lines.back(), "Error during conversion of x.mf4") << log.All();
    EXPECT_TRUE(Exists(in.file("x.mf4")));
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{});
  }
}

// The monotonic clock 37 hours on: files look that much older to a
// clean-up than they are.
int64_t ClockOf37HoursLater() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<int64_t>(now.tv_sec) + 37 * 3600) * 1000000000 + now.tv_nsec;
}

// On a mount without lock support, a base whose runs were killed 16 times
// and more (every numbered working name taken, and some beyond) converts:
// the run takes a name of its own. No lock can say that the leftovers'
// runs are gone: a walk removes those unchanged for 36 hours, naming
// each, and leaves younger ones (changed 35 hours before, by the clock the
// clean-up goes by), naming the base at info level while any stays. On
// NFS, where the walk cannot lock the folder and no lock file of the base
// is left, the same: the run that converts the base passes over the
// leftovers, since it does not hold the folder either.
TEST_F(Converter, KilledRunsLeftoversWhereNoLockHoldsThemNeverStopABase) {
  std::vector<std::string> left;
  for (const char* suffix : {"_CAN.csv.busrow-tmp", "_LIN.csv.busrow-tmp"}) {
    left.push_back(std::string(".x") + suffix);
    for (int attempt = 2; attempt <= 16; ++attempt)
      left.push_back(std::string(".x") + suffix + "-" + std::to_string(attempt));
  }
  left.push_back(".x_CAN.csv.busrow-tmp-0123456789abcdef");  // drawn by a try past the numbered ones
  left.push_back(".x_LIN.csv.busrow-tmp-fedcba9876543210");
  const std::vector<std::string> younger = {".x_CAN.csv.busrow-tmp-7", ".x_LIN.csv.busrow-tmp-fedcba9876543210"};
  struct Case {
    const char* what;
    LockAnswers answers;
    int64_t (*clock)();  // null: the system's
    bool some_younger;
    const char* why;
  } const cases[] = {
      {"no lock support, all changed just now", LockAnswers::no_locks, nullptr, false, "No locks available"},
      {"no lock support, 37 hours later", LockAnswers::no_locks, ClockOf37HoursLater, true, "No locks available"},
      {"locks not supported, 37 hours later", LockAnswers::not_supported, ClockOf37HoursLater, true,
       "Operation not supported"},
      {"no lock support, 37 hours later, none younger", LockAnswers::no_locks, ClockOf37HoursLater, false,
       "No locks available"},
      {"NFS, 37 hours later", LockAnswers::nfs, ClockOf37HoursLater, true, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogsWithLeftovers(kGood, left);
    Write("logs/x.mf4", "serial=CD34;session=1;split=2;messages=5");
    // Changed 35 hours before the clean-up's clock: the content's change
    // two hours from now.
    for (const std::string& name : c.some_younger ? younger : std::vector<std::string>{}) {
      timespec later[2] = {};
      clock_gettime(CLOCK_REALTIME, &later[1]);
      later[1].tv_sec += 2 * 3600;
      later[0] = later[1];
      ASSERT_EQ(utimensat(AT_FDCWD, out.file("logs_out/" + name).c_str(), later, 0), 0);
    }
    MakeWithCsv();
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = c.answers;
    file_system_set_lock_clock(c.clock);
    const int result = Run({"logs/"});
    file_system_set_lock_clock(nullptr);
    g_lock_answers = LockAnswers::local;
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(Lines(out.file("logs_out/a_CAN.csv")), 2u);
    EXPECT_EQ(Lines(out.file("logs_out/x_CAN.csv")), 5u);
    const std::vector<std::string> stay = c.clock == nullptr ? left : c.some_younger ? younger : std::vector<std::string>{};
    std::vector<std::string> said;
    for (const std::string& name : left)
      if (std::find(stay.begin(), stay.end(), name) == stay.end())
        said.push_back(RemovedLine(out.file("logs_out/" + name)));
    if (!stay.empty())
      said.push_back("Left the working files of the base of " + out.file("logs_out/.x.busrow-lock") +
                     ": its folder cannot be locked (" + c.why + ") and no lock file is there");
    std::sort(said.begin(), said.end());
    EXPECT_EQ(CleanUpLines(log.lines), said) << log.All();
    std::vector<std::string> names = stay;
    names.push_back("a_CAN.csv");
    names.push_back("x_CAN.csv");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(out.file("logs_out")), names);
  }
}

// The monotonic clock 37 hours on, going on 50 ms each time it is read:
// files look that much older to a clean-up than they are, and the waits
// of locks, bounded by the clock, take no time.
int64_t ClockOf37HoursLaterByLooks() { return ClockOf37HoursLater() + g_clock_reads++ * 50000000; }

// As the release of a watched lock that removes its file (WatchOn), the
// removal of the watched file by the remove slot runs g_at_watched_release
// first.
bool RemoveAtMeeting(file_system* fs, const char* path, int64_t length) {
  if (std::string(path, static_cast<size_t>(length)) == g_watched && g_at_watched_release)
    std::exchange(g_at_watched_release, nullptr)();
  return g_meeting_real.remove(fs, path, length);
}

// An empty lock file nobody holds beside a temporary file of its base,
// both unchanged for 36 hours, in a folder the clean-up cannot lock (NFS
// refuses it, another process shares it): both go, each named. A writer
// of the base (another run, on its own root) that comes right before the
// clean-up removes the lock file, as a run that found the file at the name
// does, takes it over only where nobody holds its lock then; a lock file
// taken over stays its writer's: no one names it as removed, and a second
// writer is kept off while the first writes. Else the writer is refused
// as beside another run, and the lock file goes.
TEST_F(Converter, EmptyLockFileGoesAfter36HoursOnlyUnderItsLock) {
  struct Case {
    const char* what;
    LockAnswers answers;
    bool shared_holder;
    bool writer_comes;
  } const cases[] = {
      {"NFS", LockAnswers::nfs, false, false},
      {"another process shares the folder", LockAnswers::local, true, false},
      {"NFS, a writer comes at the removal", LockAnswers::nfs, false, true},
      {"another process shares the folder, a writer comes at the removal", LockAnswers::local, true, true},
  };
  const char lock_name[] = "logs_out/.e.busrow-lock";
  const int64_t lock_length = sizeof lock_name - 1;
  const std::string lock = out.file(lock_name);
  const std::string temp = out.file("logs_out/.e_CAN.csv.busrow-tmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogsWithLeftovers(kGood, {".e.busrow-lock", ".e_CAN.csv.busrow-tmp"});
    testutil::WriteFileText(lock, "");
    const int folder = open(out.file("logs_out").c_str(), O_RDONLY | O_DIRECTORY);
    if (c.shared_holder) {
      ASSERT_EQ(flock(folder, LOCK_SH | LOCK_NB), 0);
    }
    file_system* other_root = posix_file_system_new(out.path().c_str(), static_cast<int64_t>(out.path().size()));
    ASSERT_NE(other_root, nullptr);
    fs_lock* first = nullptr;
    int32_t first_status = -1;
    bool stood_in = false;
    file_system_ops ops{};
    WatchOn(out_root, &ops, lock);
    ops.remove = RemoveAtMeeting;
    if (c.writer_comes) {
      g_at_watched_release = [&] {
        stood_in = true;
        first = file_system_lock_writer(other_root, lock_name, lock_length, &first_status);
      };
    }
    Make();
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = c.answers;
    file_system_set_lock_clock(ClockOf37HoursLaterByLooks);
    const int result = Run({"logs/"});
    int32_t second_status = -1;
    fs_lock* second = file_system_lock_writer(other_root, lock_name, lock_length, &second_status);
    file_system_set_lock_clock(nullptr);
    g_lock_answers = LockAnswers::local;
    out_root->ops = &g_meeting_real;
    g_at_watched_release = nullptr;
    close(folder);
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(stood_in, c.writer_comes);
    const bool taken = first != nullptr;
    std::vector<std::string> said = {RemovedLine(temp)};
    if (!taken) said.push_back(RemovedLine(lock));
    std::sort(said.begin(), said.end());
    EXPECT_EQ(CleanUpLines(log.lines), said) << log.All();
    EXPECT_FALSE(Exists(temp));
    if (taken) {
      EXPECT_TRUE(Exists(lock));
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(second_status, FS_LOCK_BUSY);
    } else {
      if (c.writer_comes) {
        EXPECT_EQ(first_status, FS_LOCK_BUSY);
      }
      EXPECT_NE(second, nullptr);
    }
    file_system_lock_free(second);
    file_system_lock_free(first);
    file_system_free(other_root);
  }
}

// A writer that takes over a lock file a killed run left (empty: made
// and never locked; or holding that run's process id) makes it its own
// while it writes: the file holds the writer's process id, and its age is
// the writer's, so that both say a run holds it.
TEST_F(Converter, LockFileTakenOverHoldsItsWritersProcessId) {
  struct Case {
    const char* what;
    const char* left;
    LockAnswers answers;
  } const cases[] = {
      {"an empty lock file", "", LockAnswers::local},
      {"another run's process id", "4242424242\n", LockAnswers::local},
      {"an empty lock file, NFS", "", LockAnswers::nfs},
      {"another run's process id, NFS", "4242424242\n", LockAnswers::nfs},
  };
  const std::string lock = out.file(".x.busrow-lock");
  const std::string mine = std::to_string(getpid()) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    Write("x.mf4", kGood);
    testutil::WriteFileText(lock, c.left);
    timespec long_ago[2] = {};
    clock_gettime(CLOCK_REALTIME, &long_ago[1]);
    long_ago[1].tv_sec -= 40 * 3600;
    long_ago[0] = long_ago[1];
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), long_ago, 0), 0);
    const time_t before = time(nullptr);
    std::string held;
    struct stat st {};
    const std::function<void()> hook = [&] {
      held = TextOf(lock);
      lstat(lock.c_str(), &st);
    };
    apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
    g_lock_answers = c.answers;
    const int result = RunHooked(1, hook, {"x.mf4"});
    g_lock_answers = LockAnswers::local;
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    EXPECT_EQ(held, mine);
    EXPECT_GE(st.st_mtime, before);
    EXPECT_EQ(Names(out.path()), std::vector<std::string>{"x_CAN.csv"});
  }
}

// A run's lock file removed while it writes, and its name given to another
// file: another run's lock file (a run that took the base's lock then),
// or a file put there by hand. The run's end removes nothing at the name:
// the other file stays, and so does the other run's lock on it.
TEST_F(Converter, RunsEndLeavesItsLockNameWhereItNamesAnotherFile) {
  struct Case {
    const char* what;
    bool another_run;
  } const cases[] = {{"another run's lock file", true}, {"a file put there by hand", false}};
  const char lock_name[] = ".x.busrow-lock";
  const int64_t lock_length = sizeof lock_name - 1;
  const std::string lock = out.file(lock_name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(out.path());
    Write("x.mf4", kGood);
    file_system* other_root = posix_file_system_new(out.path().c_str(), static_cast<int64_t>(out.path().size()));
    ASSERT_NE(other_root, nullptr);
    fs_lock* other = nullptr;
    ino_t put = 0;
    const std::function<void()> hook = [&] {
      ASSERT_EQ(unlink(lock.c_str()), 0);
      if (c.another_run) {
        other = file_system_lock_writer(other_root, lock_name, lock_length, nullptr);
      } else {
        testutil::WriteFileText(lock, "by hand\n");
      }
      struct stat st {};
      if (lstat(lock.c_str(), &st) == 0) put = st.st_ino;
    };
    apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
    const int result = RunHooked(1, hook, {"x.mf4"});
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(Lines(out.file("x_CAN.csv")), 2u);
    struct stat now {};
    EXPECT_EQ(lstat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, put);
    if (c.another_run) {
      ASSERT_NE(other, nullptr);
      int32_t status = -1;
      file_system_set_lock_clock(ClockOfLooks);
      fs_lock* third = file_system_lock_writer(other_root, lock_name, lock_length, &status);
      file_system_set_lock_clock(nullptr);
      EXPECT_EQ(third, nullptr);
      EXPECT_EQ(status, FS_LOCK_BUSY);
      file_system_lock_free(third);
      EXPECT_TRUE(file_system_lock_free(other));
    } else {
      EXPECT_EQ(TextOf(lock), "by hand\n");
    }
    file_system_free(other_root);
  }
}

// On NFS a writer replaces a read-only lock file whose run ended by moving
// it aside (to .busrow-lock-PID in its folder, PID the writer's process
// id) and removing it there. A writer killed between the two, or whose
// removal there fails, leaves that name: a walk removes it once the
// process that moved it has ended or it has been unchanged for 36 hours,
// naming it as removed, and while it stays names it with why.
TEST_F(Converter, LockFileMovedAsideIsClearedOrNamedByAWalk) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  struct Case {
    const char* what;
    bool killed;
    int64_t (*clock)();  // the moving run's; null: the system's
  } const cases[] = {
      {"the writer killed after the move", true, nullptr},
      {"the removal failed, then the writer's own walk", false, nullptr},
      {"the removal failed, then the writer's own walk 37 hours later", false, ClockOf37HoursLater},
  };
  const std::string lock = out.file("logs_out/.x.busrow-lock");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyFolder(in.path());
    EmptyFolder(out.path());
    mkdir(in.file("logs").c_str(), 0700);
    mkdir(out.file("logs_out").c_str(), 0700);
    for (const std::string& folder : {in.path(), in.file("logs"), out.path()}) {
      ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    }
    ASSERT_EQ(chmod(out.file("logs_out").c_str(), 0777), 0);
    Write("logs/x.mf4", kGood);
    ASSERT_EQ(chmod(in.file("logs/x.mf4").c_str(), 0644), 0);
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "4242\n", 5), 5);
    ASSERT_EQ(fchmod(fd, 0644), 0);
    close(fd);
    MakeWithCsv();
    if (c.killed) {
      g_at_moved_aside_removal = [] { return raise(SIGKILL); };
    } else {
      g_at_moved_aside_removal = [] {
        errno = EIO;
        return -1;
      };
    }
    const int status = AsNobody([&] {
      apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
      g_lock_answers = LockAnswers::nfs;
      file_system_set_lock_clock(c.clock);
      const int result = Run({"logs/"});
      const std::string aside = out.file("logs_out/.busrow-lock-" + std::to_string(getpid()));
      const std::string said = c.clock != nullptr ? RemovedLine(aside)
                                                  : "Left " + aside + ": process " + std::to_string(getpid()) +
                                                        " moved a lock file aside to this name and still runs";
      if (result == 0 && CleanUpLines(log.lines) == std::vector<std::string>{said} &&
          Exists(aside) == (c.clock == nullptr)) {
        return 0;
      }
      fprintf(stderr, "result %d\n%s", result, log.All().c_str());
      return 1;
    });
    g_at_moved_aside_removal = nullptr;
    if (!c.killed) {
      EXPECT_EQ(status, 0);
    }
    std::vector<std::string> said;
    for (const std::string& name : Names(out.file("logs_out")))
      if (name.rfind(".busrow-lock-", 0) == 0) said.push_back(RemovedLine(out.file("logs_out/" + name)));
    EXPECT_EQ(said.size(), c.clock == nullptr ? 1u : 0u);
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    g_lock_answers = LockAnswers::nfs;
    const int result = Run({"logs/"});
    g_lock_answers = LockAnswers::local;
    EXPECT_EQ(result, 0) << log.All();
    EXPECT_EQ(CleanUpLines(log.lines), said) << log.All();
    EXPECT_EQ(Names(out.file("logs_out")), std::vector<std::string>{"x_CAN.csv"});
  }
  chmod(out.path().c_str(), 0700);
  chmod(in.path().c_str(), 0700);
}

// A writer's lock file gets the mode a created file gets, and reading for
// every user who may write its folder whatever the umask, whether it is
// made without a name and named once locked (a local disk) or made under
// its name (NFS, which makes no nameless files): for its group where the
// group may write the folder and the file has the folder's group (the
// folder's set-group-id bit gives it), for every user where another
// group, or every user, may write the folder.
TEST_F(Converter, LockFileIsReadableToWhoMayWriteItsFolderHoweverItIsMade) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give the folder another group";
  struct Case {
    const char* what;
    mode_t folder;
    gid_t group;
    mode_t lock;
  } const cases[] = {
      {"the owner's folder", 0700, 0, 0600},
      {"a folder its group may write", 0770, 0, 0640},
      {"a folder another group may write", 0770, 65534, 0604},
      {"a folder another group may write, its group given to new files", 02770, 65534, 0640},
      {"a folder every user may write", 0777, 0, 0644},
  };
  const std::string lock = out.file(".x.busrow-lock");
  const mode_t umask_before = umask(077);
  for (const Case& c : cases) {
    for (const LockAnswers answers : {LockAnswers::local, LockAnswers::nfs}) {
      SCOPED_TRACE(std::string(c.what) + (answers == LockAnswers::nfs ? ", NFS" : ", a local disk"));
      EmptyFolder(out.path());
      Write("x.mf4", kGood);
      ASSERT_EQ(chown(out.path().c_str(), 0, c.group), 0);
      ASSERT_EQ(chmod(out.path().c_str(), c.folder), 0);
      mode_t seen = 0;
      const std::function<void()> hook = [&] {
        struct stat st {};
        if (lstat(lock.c_str(), &st) == 0) seen = st.st_mode & 07777;
      };
      apptest::LogCapture log(LOG_WARNING, LOG_PART_MESSAGE);
      g_lock_answers = answers;
      const int result = RunHooked(1, hook, {"x.mf4"});
      g_lock_answers = LockAnswers::local;
      EXPECT_EQ(result, 0) << log.All();
      EXPECT_EQ(seen, c.lock) << std::oct << seen;
      EXPECT_EQ(Names(out.path()), std::vector<std::string>{"x_CAN.csv"});
    }
  }
  umask(umask_before);
  chown(out.path().c_str(), 0, 0);
  chmod(out.path().c_str(), 0700);
}

// Leaves this thread's file-system user as the user nobody while it
// lives (the other threads stay root): this thread may then do in a
// folder only what the folder's mode grants another user.
struct FileSystemUserNobody {
  FileSystemUserNobody() {
    setfsgid(65534);
    setfsuid(65534);
  }
  ~FileSystemUserNobody() {
    setfsuid(0);
    setfsgid(0);
  }
};

// A writer that does not hold its output folder because it cannot open
// it (a drop-box folder of mode 0733: other users may write and search
// it, not read it), beside a clean-up that holds the folder (the owner's
// walk) and is slower than the writer: the writer passes over the names
// the killed run left, so the clean-up removes only what that run left,
// and the writer converts, or fails only as beside another run's lock.
TEST_F(Converter, WriterThatCannotOpenItsFolderBesideASlowCleanUpRemovesNothingLive) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(in.path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::vector<std::string> left;
  } const cases[] = {
      {"temporary files without a lock file", {"k/.x_CAN.csv.busrow-tmp", "k/.x_LIN.csv.busrow-tmp"}},
      {"a lock file and a temporary file", {"k/.x.busrow-lock", "k/.x_CAN.csv.busrow-tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file_system* other_root = FolderWithLeftovers("k/x.mf4", kGood, c.left);
    ASSERT_NE(other_root, nullptr);
    ASSERT_EQ(chmod(in.file("k").c_str(), 0733), 0);
    ASSERT_EQ(chmod(in.file("k/x.mf4").c_str(), 0644), 0);
    StalledCleanUpOfK clean_up(other_root, "writer writes");
    Steps& steps = clean_up.steps;
    csv_record_sink* beside = csv_record_sink_new(in_root);
    HookSink hooked(&beside->base);
    hooked.at = 1;
    hooked.hook = [&] {
      steps.Note("writer writes");
      steps.Await({"clean-up ended"});
    };
    converter_free(conv);
    conv = converter_new(in_root, in_root, true, &options, &passwords, &hooked.base);
    conv->reader_ops = &fake_ops;
    apptest::LogCapture log(LOG_INFO, LOG_PART_MESSAGE);
    file_system_set_lock_clock(ClockOfLooks);
    int result = -1;
    {
      const FileSystemUserNobody nobody;
      result = Run({"k/x.mf4"});
    }
    file_system_set_lock_clock(nullptr);
    clean_up.WriterEnded();
    converter_free(conv);
    conv = nullptr;
    csv_record_sink_free(beside);
    chmod(in.file("k").c_str(), 0700);
    EXPECT_EQ(g_live_files_removed, 0) << log.All();
    EXPECT_EQ(FalseRemovals(log, in.path(), c.left), 0) << log.All();
    if (result == 0) {
      EXPECT_EQ(log.Count("Went on without the lock of folder " + in.file("k") + ": Permission denied"), 1)
          << log.All();
      EXPECT_EQ(Lines(in.file("k/x_CAN.csv")), 2u);
      EXPECT_EQ(Names(in.file("k")), (std::vector<std::string>{"x.mf4", "x_CAN.csv"}));
    } else {
      EXPECT_EQ(result, 8);
      EXPECT_EQ(log.Count("Output k/x is being written by another run"), 1) << log.All();
      EXPECT_FALSE(Exists(in.file("k/x_CAN.csv")));
    }
    EXPECT_EQ(log.Count("Could not "), 0) << log.All();
    for (const std::string& name : c.left) EXPECT_FALSE(Exists(in.file(name))) << name;
  }
  chmod(in.path().c_str(), 0700);
}

}  // namespace
