// The converter as a whole: the driver's public entry with the real CSV
// sink, over in-memory input and output folders, with --delete-converted.
// The input may be a plain MDF file or containers nested in any order
// (PBKDF2 rounds are capped, see pbkdf2_cap.cpp). The input's size picks
// the rest, so that the bytes stay as the fuzzer made them:
//  - size % 4: the read buffer (none, small, page, whole file), so that every
//    way of reading is reached; a page's choice with size / 256 % 2 == 0
//    takes a buffer of 4 MiB instead, in which the block tree's read keeps
//    the pages it fills (for the data's read, which they give way to and
//    which drops them as it passes them);
//  - size / 4 % 4: the input alone (0), the input named twice without
//    --delete-converted (1: converted again, it writes what it wrote before),
//    or a folder holding it, a second input of the same output base under a
//    container name (a copy of a plain MDF input, else an empty file), which
//    the driver must refuse whether the first took the base or failed, and a
//    file that is no measurement file (2), and the input's identification
//    block as a third input in a sub-folder (3); a container, which may
//    decode to much, is decoded once per run;
//  - size / 16 % 4 == 3: no password file, so that an encrypted input finds
//    no password; else the fixtures' passwords; with a folder,
//    size / 16 % 4 == 1 puts in its output folder what earlier runs that
//    ended without removing it left (lock files, temporary files of whole
//    and of cut names, a backup), which the run's clean-up must clear but
//    for the backup, the files of a base another run holds locked and a
//    temporary file whose lock file cannot be named;
//  - size / 64 % 8 == 7: another run holds the lock of the input's output
//    base, so the input is refused before it is read;
//  - size >= 16384 (larger than the inputs met so far, so that they keep
//    their paths): a kind of file-system call fails once, size / 512 % 8,
//    after size / 8192 % 4 calls of its kind that succeed: on the output
//    side (size / 4096 % 2 == 0) none, create, write, close, rename, sync,
//    remove, lock; on the input side, which is only read, none, open,
//    status, close, listing, the input vanishing (removed by another run
//    just before a status, open, identity or removal names it), remove,
//    identity.
// After the run:
//  - every give-back of pages was whole pages of the system (or of the
//    system the target acts as);
//  - every file left in the output folders is a CSV output (no temporary
//    file, unless removing one failed) holding its header line and whole
//    lines of the header's column count, and no lock is held;
//  - one input: a result other than 0 leaves no CSV file and keeps the
//    input (unless removing it or telling it from another file failed
//    after its outputs were published, or it vanished), result 0 removes
//    it (unless removing it failed); named twice, it is kept;
//  - the leftovers the clean-up must clear are gone, those it must keep
//    are there (unless an output-side call failed);
//  - a folder: the input that wants an output base already used is kept and
//    fails the run (unless a failed call kept the first from using it).
// Built with FUZZ_ACT_AS_PAGE (the converter_pages16k and converter_pages64k
// targets), the process acts as a system of pages of that size (where the
// system's own are no larger), so that the read buffer keeps the block
// tree's pages and gives them back in pages of that size. On a system of
// pages larger than 4 KiB a file's read holds as many of them as the fuzz
// build's budget holds of 4 KiB (four), where it keeps them: the budget
// would keep none.
// The sink, the file systems and the password map live as long as the
// process, as they do over the inputs of one run of the tool; only the
// driver and the files are made anew for each input. Every log line is
// composed (and dropped), so that texts taken from the file pass through
// the log formatting.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/converter.h"
#include "app/csv_record_sink.h"
#include "app/mdf_bus_reader.h"
#include "app/record_sink.h"
#include "container_layers.h"
#include "memory_file_system.h"
#include "mdf/recordcursor.h"
#include "support/byte_stream.h"
#include "support/log.h"
#include "support/system_pages.h"

#ifdef FUZZ_ACT_AS_PAGE
#define FUZZ_TEXT_OF(value) #value
#define FUZZ_TEXT(value) FUZZ_TEXT_OF(value)
// The page size this program acts as, in its text: fuzz/check-reach holds
// the target's manifest and seeds to it.
extern "C" __attribute__((used)) const char busrow_fuzz_acts_as_page[] =
    "busrow-fuzz-acts-as-page " FUZZ_TEXT(FUZZ_ACT_AS_PAGE);
#endif

namespace {

using fuzzutil::MemoryFileSystem;

const char kFolder[] = "logs";
const char kInput[] = "logs/device.mf4";
const char kSameBase[] = "logs/device.mfe";  // the output base of kInput
const char kNested[] = "logs/more/device.mf4";
const char kOther[] = "logs/notes.txt";
const char kOutFolder[] = "logs_out";
// A read buffer with a mapping of its own, whose pages the block tree's
// read keeps for the data's read.
constexpr int64_t kKeepingBuffer = int64_t{4} << 20;

// The kinds of call that fail, by size / 512 % 8: the input side is only
// read, so there the kinds that would write stand for those that read.
using Call = MemoryFileSystem::Call;
const Call kOutputCalls[8] = {Call::kNone,   Call::kCreate, Call::kWrite,  Call::kClose,
                              Call::kRename, Call::kSync,   Call::kRemove, Call::kLock};
const Call kInputCalls[8] = {Call::kNone,   Call::kOpen,   Call::kStat,   Call::kClose,
                             Call::kList,   Call::kVanish, Call::kRemove, Call::kIdentify};

void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "converter: %s: %s\n", what, name.c_str());
  abort();
}

void DropLine(const log_message*, void*) {}

struct Setup {
  Setup() : in("/in/"), out("/out/"), sink(csv_record_sink_new(out.fs())) {
    if (sink == nullptr) abort();
#ifdef FUZZ_ACT_AS_PAGE
    // Refused on a system of larger pages: the target runs on those.
    system_pages_act_as(FUZZ_ACT_AS_PAGE);
    if (system_page_size() < FUZZ_ACT_AS_PAGE) abort();
#endif
    // With BUSROW_FUZZ_VERBOSE set the lines are shown, to see how far an input gets.
    log_set_writer(0xFFFF, nullptr, verbose ? log_write_stderr : DropLine);
    log_set_level(LOG_VERBOSE);
    sso_string_map_emplace_or_assign(&passwords, "default", fuzzutil::SeedPassword(0));
    sso_string_map_emplace_or_assign(&passwords, "00A1B2C3", fuzzutil::SeedPassword(fuzzutil::kOwnKeySerial));
  }
  // The sink goes before the file system it writes to.
  ~Setup() { csv_record_sink_free(sink); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  const bool verbose = std::getenv("BUSROW_FUZZ_VERBOSE") != nullptr;
  MemoryFileSystem in;
  MemoryFileSystem out;
  csv_record_sink* sink;
  password_map passwords{};
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t Count(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator end, char c) {
  return static_cast<size_t>(std::count(begin, end, static_cast<uint8_t>(c)));
}

// The header line, then lines of the header's column count, each ended.
// Counted in place: a copy of each line cost an allocation per line.
void CheckCsv(const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto newline = static_cast<uint8_t>('\n');
  const auto first_end = std::find(bytes.begin(), bytes.end(), newline);
  if (first_end == bytes.end()) Fail("CSV without a header line", name);
  const size_t columns = Count(bytes.begin(), first_end, ';');
  if (bytes.back() != newline) Fail("CSV ends in a cut line", name);
  for (auto start = first_end + 1; start != bytes.end();) {
    const auto end = std::find(start, bytes.end(), newline);
    if (Count(start, end, ';') != columns) Fail("CSV line of another column count", name);
    start = end + 1;
  }
}

// An MDF file as it is, finished or not: no container around it.
bool IsPlainMdf(const std::vector<uint8_t>& bytes) {
  static const char* const kIds[] = {"MDF     ", "UnFinMF "};
  for (const char* id : kIds) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), id, 8) == 0) return true;
  }
  return false;
}

// The lock another run would hold while it writes the output base.
fs_lock* LockOutput(Setup& setup, const char* output_base) {
  sso_string base{};
  sso_string name{};
  sso_string_assign_n(&base, output_base, static_cast<int64_t>(std::strlen(output_base)));
  output_work_name(&name, &base, ".busrow-lock");
  int32_t status = FS_LOCK_FAILED;
  fs_lock* lock = file_system_lock_writer(setup.out.fs(), sso_string_data(&name), sso_string_size(&name), &status);
  sso_string_drop(&name);
  sso_string_drop(&base);
  if (lock == nullptr) abort();
  return lock;
}

// The working name of `base` (below the output folder) with `ending`
// (after the output's suffix when there is one) and, for a temporary file,
// its try.
std::string WorkName(const std::string& base, const char* suffix, const char* ending, int attempt = 0) {
  sso_string whole{};
  sso_string base_name{};
  sso_string name{};
  if (suffix != nullptr) {
    csv_work_ending(&whole, suffix, ending, attempt);
  } else {
    sso_string_assign_n(&whole, ending, static_cast<int64_t>(std::strlen(ending)));
  }
  const std::string path = std::string(kOutFolder) + "/" + base;
  sso_string_assign_n(&base_name, path.data(), static_cast<int64_t>(path.size()));
  output_work_name(&name, &base_name, sso_string_data(&whole));
  std::string result(sso_string_data(&name), static_cast<size_t>(sso_string_size(&name)));
  sso_string_drop(&name);
  sso_string_drop(&base_name);
  sso_string_drop(&whole);
  return result;
}

// What runs that ended without removing it left in the output folder: the
// names the clean-up must clear, and those it must keep.
struct Leftovers {
  std::vector<std::string> cleared;
  std::vector<std::string> kept;
  std::vector<std::string> of_input;  // the input's own base: kept while another run holds its lock
};

Leftovers PutLeftovers(MemoryFileSystem& out) {
  Leftovers left;
  const std::string cut(250, 'k');    // too long for a whole working name: cut, its lock file listed
  const std::string orphan(250, 'q');  // cut, and no lock file names its base
  left.of_input = {WorkName("device", nullptr, kLockEnding), WorkName("device", kLinSuffix, kTempEnding, 2)};
  left.cleared = {WorkName("old", nullptr, kLockEnding),        WorkName("old", kCanSuffix, kTempEnding),
                  WorkName("old", kLinSuffix, kTempEnding, 5),  WorkName("lost", kLinSuffix, kTempEnding),
                  WorkName(cut, nullptr, kLockEnding),          WorkName(cut, kCanSuffix, kTempEnding, 1)};
  left.kept = {WorkName("old", kCanSuffix, ".busrow-old"), WorkName(orphan, kCanSuffix, kTempEnding)};
  file_system_mkdir(out.fs(), kOutFolder, sizeof kOutFolder - 1);
  for (const auto* names : {&left.of_input, &left.cleared, &left.kept}) {
    for (const std::string& name : *names) out.Put(name, {'x'});
  }
  // A folder at a temporary file's name is no file to remove.
  const std::string folder = WorkName("old", kCanSuffix, kTempEnding, 1);
  file_system_mkdir(out.fs(), folder.data(), static_cast<int64_t>(folder.size()));
  return left;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The fuzz build's read budget holds four pages of 4 KiB (16 KiB): on a
// system of larger pages the read of a file through a buffer that keeps
// pages holds, and keeps, four of its pages, which the budget would
// otherwise hold none of. Other reads keep the budget the seeds of the
// paths past it are made for.
constexpr uint64_t kBudgetPages = 4;
bool g_keeping = false;  // the input is read through a buffer that keeps pages

cMdfReader_t* OpenWithinPages(byte_stream* stream, const char* name) {
  const uint64_t bound = g_keeping ? kBudgetPages * system_page_size() : 0;
  if (bound > mdf::ReadBudget::DefaultBound()) buffered_stream_keep_pages(stream, bound);
  cMdfReader_t* reader = mdf_reader_open_named(stream, name);
  if (bound > mdf::ReadBudget::DefaultBound()) mdf_reader_hold_at_most(reader, bound);
  return reader;
}

int Convert(Setup& setup, const std::vector<std::string>& paths, const tool_options& options, bool with_passwords) {
  converter* conv = converter_new(setup.in.fs(), setup.out.fs(), true, &options,
                                  with_passwords ? &setup.passwords : nullptr, &setup.sink->base);
  if (conv == nullptr) abort();
  static const bus_reader_ops within_pages = [] {
    bus_reader_ops ops = mdf_bus_reader_ops;
    ops.open = OpenWithinPages;
    return ops;
  }();
  conv->reader_ops = &within_pages;
  sso_string_vector inputs{};
  for (const std::string& path : paths) {
    sso_string input{};
    sso_string_assign_n(&input, path.data(), static_cast<int64_t>(path.size()));
    if (sso_string_vector_push(&inputs, input) == nullptr) abort();
  }
  const int result = convert_all(conv, &inputs);
  converter_free(conv);
  sso_string_vector_drop(&inputs);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::vector<uint8_t> bytes(data, data + size);
  const int mode = static_cast<int>(size / 4 % 4);
  const bool twice = mode == 1;
  const int files = mode < 2 ? 1 : mode;
  const bool with_passwords = size / 16 % 4 != 3;
  file_system_mkdir(setup.in.fs(), kFolder, sizeof kFolder - 1);
  setup.in.Put(kInput, bytes);
  if (files >= 2) {
    setup.in.Put(kSameBase, IsPlainMdf(bytes) ? bytes : std::vector<uint8_t>());
    setup.in.Put(kOther, bytes);
  }
  if (files >= 3) {
    file_system_mkdir(setup.in.fs(), "logs/more", 9);
    const auto identification = static_cast<std::ptrdiff_t>(std::min<size_t>(size, 64));
    setup.in.Put(kNested, std::vector<uint8_t>(bytes.begin(), bytes.begin() + identification));
  }

  tool_options options{};
  options.delete_converted = twice ? 0 : 1;
  const int64_t buffer_sizes[] = {-1, 0, 64, 4096};
  options.buffer_size = buffer_sizes[size % 4];
  if (size % 4 == 3 && size / 256 % 2 == 0) options.buffer_size = kKeepingBuffer;
  g_keeping = options.buffer_size == kKeepingBuffer;
  const std::vector<std::string> paths = twice ? std::vector<std::string>{kInput, kInput}
                                         : std::vector<std::string>{files == 1 ? kInput : kFolder};
  const bool busy = size / 64 % 8 == 7;
  const bool with_leftovers = files >= 2 && size / 16 % 4 == 1;
  const Leftovers left = with_leftovers ? PutLeftovers(setup.out) : Leftovers();
  fs_lock* held = busy ? LockOutput(setup, files == 1 ? "logs/device" : "logs_out/device") : nullptr;
  const bool input_side = size / 4096 % 2 != 0;
  const Call failing_call = size < 16384 ? Call::kNone : (input_side ? kInputCalls : kOutputCalls)[size / 512 % 8];
  MemoryFileSystem& failing_side = input_side ? setup.in : setup.out;
  failing_side.FailOnce(failing_call, static_cast<int>(size / 8192 % 4));
  const int result = Convert(setup, paths, options, with_passwords);
  // Pages go back to the system whole (whole pages of the system acted as):
  // a give-back refused or rounded up leaves pages counted as given back, or
  // takes bytes still held beside them.
  const system_pages_counts pages = system_pages_counted();
  if (pages.refused != 0 || pages.rounded != 0) Fail("pages given back that are not whole pages", kInput);
  file_system_lock_free(held);
  if (busy && result == CONVERT_OK) Fail("an output base locked by another run written", kInput);
  if (setup.verbose) {
    std::fprintf(stderr, "converter: result %d, %zu output files\n", result, setup.out.Files().size());
    for (const auto& [name, file] : setup.out.Files()) std::fprintf(stderr, "converter: output %s\n", name.c_str());
  }

  const bool output_remove_failed = setup.out.Failed() && failing_call == Call::kRemove;
  const bool input_failed = setup.in.Failed();
  // An input converted whole that could not be removed, or not told from
  // another file at its removal, fails with its outputs published.
  const bool kept_after_outputs = input_failed && (failing_call == Call::kRemove || failing_call == Call::kIdentify);
  // A folder whose status could not be had is not walked, nor cleared.
  const bool cleared = !setup.out.Failed() && !(input_failed && failing_call == Call::kStat);
  const auto files_left = setup.out.Files();
  for (const auto& [name, file] : files_left) {
    if (output_remove_failed && (EndsWith(name, ".busrow-tmp") || EndsWith(name, ".busrow-old"))) continue;
    if (Listed(left.kept, name) || (Listed(left.of_input, name) && busy)) continue;
    if (Listed(left.cleared, name) || Listed(left.of_input, name)) {
      if (cleared) Fail("a leftover the clean-up should have cleared left", name);
      continue;
    }
    if (!EndsWith(name, "_CAN.csv") && !EndsWith(name, "_LIN.csv")) Fail("file left that is no output", name);
    if (files == 1 && !twice && result != CONVERT_OK && !kept_after_outputs)
      Fail("output left after a failed conversion", name);
    CheckCsv(name, file);
  }
  for (const std::string& name : left.kept) {
    if (files_left.count(name) == 0) Fail("a leftover the clean-up must keep removed", name);
  }
  if (setup.out.HeldLocks() != 0) Fail("lock held after the run", kInput);
  const bool kept = setup.in.Has(kInput);
  const bool vanished = input_failed && failing_call == Call::kVanish;
  if (twice) {
    if (!kept && !vanished) Fail("input removed without --delete-converted", kInput);
  } else if (files == 1) {
    if (result != CONVERT_OK && !kept && !vanished) Fail("input removed after a failed conversion", kInput);
    if (result == CONVERT_OK && kept) Fail("input kept after its conversion", kInput);
  } else {
    // The second input of the output base finds the base taken, or fails
    // as the first did (or as an empty file).
    const bool a_call_failed = setup.in.Failed() || setup.out.Failed();
    if (!a_call_failed && (result == CONVERT_OK || !setup.in.Has(kSameBase))) {
      Fail("an input of an output base already used converted", kSameBase);
    }
    if (!setup.in.Has(kOther)) Fail("a file that is no measurement file removed", kOther);
  }
  // Whatever the run made is freed within the run: libFuzzer takes memory a
  // run keeps for a leak and runs the input again to find it.
  setup.in.Clear();
  setup.out.Clear();
  return 0;
}
