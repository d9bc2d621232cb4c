// cli_parse with an argument vector cut from the input at NUL bytes, over the
// converter's option table (flags, integers, path lists with callbacks,
// positional inputs), then the error, syntax and help texts of the result.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "support/cli_parser.h"
#include "support/cli_text.h"

namespace {

constexpr size_t kMaxArguments = 64;

// Refuses values that start with '!', so that user codes reach the texts.
int32_t CheckPaths(cli_path_list* list, void* destination) {
  // This is the vector given as the last argument of the table entry.
  auto* paths = static_cast<std::vector<std::string>*>(destination);
  // A null among the counted values aborts, catching a list that claims more values than it holds.
  for (int32_t i = 0; i < list->hdr.count; ++i) {
    if (list->values[i] == nullptr) abort();
    // Values before the refused one stay in the vector.
    if (list->values[i][0] == '!') return 7;
    paths->push_back(list->values[i]);
  }
  return 0;
}

void PathError(cli_path_list*, void*, cli_text* text, int32_t user_code, const char* value,
               const char* program_name) {
  // A null value prints as an empty text.
  cli_text_append_format(text, "%s: code %d for %s", program_name, user_code, value ? value : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::FuzzInput input(data, size);
  // argv[0] is fixed. Each further argument is the next field of the input, up to 64 strings in
  // all.
  std::vector<std::string> strings{"busrow"};
  while (!input.Empty() && strings.size() < kMaxArguments) strings.push_back(input.Field());
  std::vector<char*> argv;
  // The pointers point into the strings, so strings must not change size while argv is used. A
  // final null ends argv.
  for (std::string& s : strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(strings.size());

  std::vector<std::string> password_files, output_folders, inputs;
  // The positional list takes 1 to argc - 1 values, at least 1 when there are no arguments. The
  // end entry must stay last: after parsing it is taken from the end of the table.
  void* table[] = {
      cli_literal_optional(nullptr, "help", "display this help and exit"),
      cli_literal_optional("v", "version", "display tool version and exit"),
      cli_integer_optional(nullptr, "verbosity", "<n>", "verbosity level"),
      cli_literal_optional(nullptr, "non-interactive", "does not print any progress output"),
      cli_literal_optional("d", "delete-converted", "deletes files after conversion if specified"),
      cli_literal_optional("X", "no-append-root", "do not add \"_out\" when converting folders"),
      cli_integer_optional("b", "buffer", "<n>", "buffer size in bytes"),
      cli_path_list_optional("p", "password-file", nullptr, "path to decryption passwords file",
                             CheckPaths, PathError, &password_files),
      cli_path_list_optional("O", "output-directory", nullptr, "path to output files", CheckPaths,
                             PathError, &output_folders),
      cli_literal_optional("i", "input-files=<file(s)/folder(s)>", "paths to input files/folders"),
      cli_path_list_new(nullptr, nullptr, "file(s)/folder(s)", 1, argc > 1 ? argc - 1 : 1, nullptr,
                        CheckPaths, PathError, &inputs),
      cli_end_new(20),
  };
  // Parsing runs only when the table check returns 0.
  if (cli_table_check(table) == 0) {
    const int errors = cli_parse(argc, argv.data(), table);
    auto* end = static_cast<cli_end*>(table[sizeof table / sizeof table[0] - 1]);
    // The checked rule: an error count is never negative, and the end entry never holds more
    // errors than its maximum.
    if (errors < 0 || end->hdr.count > end->hdr.max_count) abort();
    // All five builders write into the same text, errors first.
    cli_text* text = cli_text_new();
    if (text != nullptr) {
      cli_text_append_errors(text, end, "busrow");
      cli_text_append_syntax(text, table, "\n\n");
      cli_text_append_syntax_compact(text, table, "\n");
      cli_text_append_option_help(text, table, "  %-40s %s\n");
      cli_text_append_option_help_gnu(text, table);
      cli_text_free(text);
    }
  }
  // The table is freed whether or not it was parsed.
  cli_table_free(table);
  return 0;
}
