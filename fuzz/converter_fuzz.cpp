// The converter as a whole on one input file: the driver's public entry with
// the real CSV sink, over in-memory input and output folders, with the
// fixtures' passwords and --delete-converted. The input may be a plain MDF
// file or containers nested in any order (PBKDF2 rounds are capped, see
// pbkdf2_cap.cpp). The read buffer follows the input
// size (none, small, whole file) so that every way of reading is reached.
// After the run:
//  - a result other than 0 leaves no CSV file and keeps the input;
//  - result 0 removes the input, and every CSV file left holds its header
//    line and whole lines of the right column count after it;
//  - no other file is left (no temporary file) and no lock is held.
// Every log line is composed (and dropped), so that texts taken from the
// file pass through the log formatting.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/converter.h"
#include "app/csv_record_sink.h"
#include "container_layers.h"
#include "memory_file_system.h"
#include "support/log.h"

namespace {

using fuzzutil::MemoryFileSystem;

const char kInput[] = "logs/device.mf4";

void Fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "converter: %s: %s\n", what, name.c_str());
  abort();
}

void DropLine(const log_message*, void*) {}

struct Setup {
  Setup() {
    // With BUSROW_FUZZ_VERBOSE set the lines are shown, to see how far an input gets.
    log_set_writer(0xFFFF, nullptr, std::getenv("BUSROW_FUZZ_VERBOSE") != nullptr ? log_write_stderr : DropLine);
    log_set_level(LOG_VERBOSE);
    sso_string_map_emplace_or_assign(&passwords, "default", fuzzutil::SeedPassword(0));
    sso_string_map_emplace_or_assign(&passwords, "00A1B2C3", fuzzutil::SeedPassword(fuzzutil::kOwnKeySerial));
  }
  password_map passwords{};
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t Count(const std::string& text, char c) {
  size_t n = 0;
  for (const char t : text) n += t == c;
  return n;
}

// The header line, then lines of the header's column count, each ended.
void CheckCsv(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const size_t first_end = text.find('\n');
  if (first_end == std::string::npos) Fail("CSV without a header line", name);
  const size_t columns = Count(text.substr(0, first_end), ';');
  if (text.back() != '\n') Fail("CSV ends in a cut line", name);
  for (size_t start = first_end + 1; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (Count(text.substr(start, end - start), ';') != columns) Fail("CSV line of another column count", name);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  const std::vector<uint8_t> bytes(data, data + size);
  MemoryFileSystem in("/in/");
  MemoryFileSystem out("/out/");
  file_system_mkdir(in.fs(), "logs", 4);
  in.Put(kInput, bytes);

  tool_options options{};
  options.delete_converted = 1;
  const int64_t buffer_sizes[] = {-1, 0, 64, 4096};
  options.buffer_size = buffer_sizes[size % 4];

  csv_record_sink* sink = csv_record_sink_new(out.fs());
  if (sink == nullptr) abort();
  converter* conv = converter_new(in.fs(), out.fs(), true, &options, &setup.passwords, &sink->base);
  if (conv == nullptr) abort();
  sso_string_vector inputs{};
  sso_string input{};
  sso_string_assign_n(&input, kInput, static_cast<int64_t>(sizeof kInput - 1));
  if (sso_string_vector_push(&inputs, input) == nullptr) abort();
  const int result = convert_all(conv, &inputs);
  converter_free(conv);
  csv_record_sink_free(sink);
  sso_string_vector_drop(&inputs);

  static const bool verbose = std::getenv("BUSROW_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "converter: result %d, %zu output files\n", result, out.Files().size());

  const bool kept = in.Has(kInput);
  if (result != CONVERT_OK && !kept) Fail("input removed after a failed conversion", kInput);
  if (result == CONVERT_OK && kept) Fail("input kept after its conversion", kInput);
  for (const auto& [name, file] : out.Files()) {
    if (result != CONVERT_OK) Fail("output left after a failed conversion", name);
    if (!EndsWith(name, "_CAN.csv") && !EndsWith(name, "_LIN.csv")) Fail("file left that is no output", name);
    CheckCsv(name, file);
  }
  if (out.HeldLocks() != 0) Fail("lock held after the run", kInput);
  return 0;
}
