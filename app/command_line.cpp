// The command line: option table, usage/version/error texts, log level, path
// arguments, password file and the one folder that holds every input.
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/tool_config.h"
#include "support/cli_text.h"
#include "support/log.h"
#include "support/path.h"

#ifndef BUSROW_VERSION_TEXT
// Used when the build defines no version text.
#define BUSROW_VERSION_TEXT "unknown"
#endif
#ifndef BUSROW_GIT_SHA
#define BUSROW_GIT_SHA "unknown"
#endif

namespace {

// The arguments of one parse; every way out frees them.
struct option_table {
  // Every argument made for the table, in the order usage shows them, including those kept in no
  // named field (password file, output folder, input paths and any the hook adds).
  std::vector<void*> entries;
  cli_literal* help = nullptr;
  cli_literal* version = nullptr;
  cli_integer* verbosity = nullptr;
  cli_literal* non_interactive = nullptr;
  cli_literal* delete_converted = nullptr;
  cli_literal* no_append_root = nullptr;
  cli_integer* buffer = nullptr;
  cli_end* end = nullptr;

  // All entries are freed together here, so each early return of parse_command_line frees the
  // table.
  ~option_table() { cli_free_pointer_array(entries.data(), static_cast<int>(entries.size())); }
  void** get() { return entries.data(); }
};

// A false answer comes only from the hook's add_options and leaves exit_code as the caller set it.
bool build_table(tool_config* config, int argc, option_table* t) {
  auto& e = t->entries;
  e.push_back(t->help = cli_literal_optional(nullptr, "help", "display this help and exit"));
  e.push_back(t->version = cli_literal_optional("v", "version", "display tool version and exit"));
  e.push_back(t->verbosity = cli_integer_optional(
                  nullptr, "verbosity", "<n>", "verbosity level (0 to 4, 0=disable, 4=verbose, default=2)"));
  e.push_back(t->non_interactive =
                  cli_literal_optional(nullptr, "non-interactive", "does not print any progress output"));
  e.push_back(t->delete_converted =
                  cli_literal_optional("d", "delete-converted", "deletes files after conversion if specified"));
  e.push_back(t->no_append_root =
                  cli_literal_optional("X", "no-append-root", "do not add \"_out\" when converting folders"));
  e.push_back(t->buffer = cli_integer_optional("b", "buffer", "<n>",
                                               "buffer size in bytes. 0 disables and -1 takes entire file"));
  e.push_back(cli_path_list_optional("p", "password-file", nullptr,
                                     "path to decryption passwords file (default=passwords.json)",
                                     append_path_arguments, path_argument_error, &config->password_file_args));
  if (config->hooks != nullptr && config->hooks->add_options != nullptr &&
      !config->hooks->add_options(config, &e)) {
    return false;
  }
  e.push_back(cli_path_list_optional("O", "output-directory", nullptr, "path to output files",
                                     append_path_arguments, path_argument_error,
                                     &config->output_directory_args));
  // Stored under this long name so that the usage shows it in this form;
  // --input-files abbreviates it.
  e.push_back(cli_literal_optional("i", "input-files=<file(s)/folder(s)>",
                                   "paths to input files/folders (must have common root)"));
  // The positional paths: one at least, at most argc - 1 (at most 1 when there are no arguments).
  e.push_back(cli_path_list_new(nullptr, nullptr, "file(s)/folder(s)", 1, argc > 1 ? argc - 1 : 1, nullptr,
                                append_path_arguments, path_argument_error, &config->input_paths));
  // Collects the parse's errors, which parse_command_line reads through end->codes.
  e.push_back(t->end = cli_end_new(20));
  return true;
}

void print_usage(void** table) {
  fputs("Usage: busrow", stdout);
  cli_print_syntax(stdout, table, "\n\n");
  // Each option's syntax left-aligned in 40 columns, then its help text.
  cli_print_option_help(stdout, table, "  %-40s %s\n");
}

void print_version() {
  printf("Version: %s\n", BUSROW_VERSION_TEXT);
  printf("Build date: %s\n", __DATE__ " " __TIME__);
  printf("GIT SHA: %s%s\n", BUSROW_GIT_SHA, "");
}

// The log level of a verbosity; -1 for a value outside 0 to 5.
int log_level_of_verbosity(int32_t verbosity) {
  // Example: verbosity 3 gives LOG_WARNING; 4 and 5 both give LOG_INFO.
  static const int levels[6] = {LOG_NONE, LOG_FATAL, LOG_ERROR, LOG_WARNING, LOG_INFO, LOG_INFO};
  return verbosity >= 0 && verbosity <= 5 ? levels[verbosity] : -1;
}

// The input root is the common folder of the inputs; the output root is that same file system
// unless exactly one -O path was given, which then gets a file system of its own.
bool open_roots(tool_config* config, int* exit_code) {
  config->input_root =
      posix_file_system_new(sso_string_data(&config->common_root), sso_string_size(&config->common_root));
  if (config->input_root == nullptr) {
    *exit_code = 129;
    return false;
  }
  // Shared, not copied: without -O both roots are one object.
  config->output_root = config->input_root;
  if (config->output_directory_args.size == 1) {
    const sso_string* path = &config->output_directory_args.data[0];
    file_system* output = posix_file_system_new(sso_string_data(path), sso_string_size(path));
    if (output == nullptr) {
      if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Invalid output path: %s", sso_string_data(path));
      *exit_code = 129;
      return false;
    }
    config->output_root = output;
  }
  return true;
}

}  // namespace

// Path-list callback: stores each value normalized; a null value is stored as an empty path. A
// failed allocation answers 3 but the remaining values are still stored.
int32_t append_path_arguments(cli_path_list* list, void* destination) {
  auto* paths = static_cast<sso_string_vector*>(destination);
  int32_t result = 0;
  for (int32_t i = 0; i < list->hdr.count; ++i) {
    sso_string path{};
    const char* value = list->values[i] != nullptr ? list->values[i] : "";
    if (sso_string_assign_n(&path, value, static_cast<int64_t>(strlen(value))) == nullptr) {
      result = 3;
      continue;
    }
    path_normalize(&path);
    if (sso_string_vector_push(paths, path) == nullptr) {
      sso_string_drop(&path);
      result = 3;
    }
  }
  return result;
}

void path_argument_error(cli_path_list*, void*, cli_text* text, int32_t code, const char*, const char*) {
  // Only code 3, from append_path_arguments, gets a text.
  if (code == 3) cli_text_append_format(text, "internal error, could not allocate memory");
}

// Every input must lie in the same folder; that folder becomes the common root and is cut off each
// input. Example: "/data/x.mf4" and "/data/y/" give root "/data/" (length 6), leaving "x.mf4" and
// "y/".
bool find_common_root(tool_config* config, int* exit_code) {
  sso_string_vector* inputs = &config->input_paths;
  const char* root = nullptr;
  int64_t root_length = 0;
  bool several = false;
  for (int64_t n = 0; n < inputs->size; ++n) {
    const char* path = sso_string_data(&inputs->data[n]);
    const int64_t length = sso_string_size(&inputs->data[n]);
    // A trailing slash is skipped so that a folder argument has its parent as root.
    int64_t end = length > 0 && path[length - 1] == '/' ? length - 1 : length;
    int64_t slash = end - 1;
    while (slash >= 1 && path[slash] != '/') --slash;
    // An empty path or one whose only slash is at the start ("x.mf4", "/x.mf4") has no root and
    // fails with 132.
    if (length == 0 || slash < 1) {
      if (log_enabled(LOG_FATAL))
        log_write(LOG_FATAL, nullptr, "Could not find root for %.*s", static_cast<int>(length), path);
      *exit_code = 132;
      return false;
    }
    const int64_t folder_length = slash + 1;
    if (root == nullptr) {
      root = path;
      root_length = folder_length;
    } else if (folder_length != root_length || memcmp(root, path, static_cast<size_t>(root_length)) != 0) {
      several = true;
    }
  }
  // No inputs at all also fails here.
  if (root == nullptr || several) {
    if (log_enabled(LOG_FATAL)) log_write(LOG_FATAL, nullptr, "No common root detected for all inputs");
    *exit_code = 132;
    return false;
  }
  sso_string_assign_n(&config->common_root, root, root_length);
  for (int64_t n = 0; n < inputs->size; ++n) sso_string_erase(&inputs->data[n], 0, root_length);
  return true;
}

// Steps in order: table, parse, help (also with no arguments, 129), version (0), parse errors
// (131, 130 or 134), verbosity (131 out of range), flags, password file, common root (132), roots
// (129), then the hook's validate.
bool parse_command_line(tool_config* config, int argc, char** argv, int* exit_code) {
  option_table t;
  if (!build_table(config, argc, &t)) return false;
  if (cli_table_check(t.get()) != 0) {
    *exit_code = 129;
    return false;
  }
  const int errors = cli_parse(argc, argv, t.get());

  // Help and version come before the parse errors, so either works even beside a bad argument.
  if (t.help->hdr.count > 0 || argc == 1) {
    print_usage(t.get());
    *exit_code = 129;
    return false;
  }
  if (t.version->hdr.count > 0) {
    print_version();
    *exit_code = 0;
    return false;
  }
  if (errors != 0) {
    // Only the first error's code picks the exit code; only the last branch prints the errors.
    const int32_t first = t.end->codes[0];
    if (first == CLI_ERROR_UNEXPECTED) {
      *exit_code = 131;
    } else if (first == CLI_ERROR_MISSING_VALUE) {
      *exit_code = 130;
    } else {
      cli_print_errors(stdout, t.end, "busrow");
      *exit_code = 134;
    }
    return false;
  }

  // Without --verbosity the level is LOG_ERROR, the same as verbosity 2.
  const int level = t.verbosity->hdr.count > 0 ? log_level_of_verbosity(t.verbosity->values[0]) : LOG_ERROR;
  if (level < 0) {
    *exit_code = 131;
    return false;
  }
  log_set_level(level);

  config->options.delete_converted = t.delete_converted->hdr.count == 1;
  config->options.no_append_root = t.no_append_root->hdr.count == 1;
  config->options.non_interactive = t.non_interactive->hdr.count == 1;
  // Without --buffer, -1: per its help text, the buffer takes the entire file.
  config->options.buffer_size = t.buffer->hdr.count > 0 ? static_cast<int64_t>(t.buffer->values[0]) : -1;

  // One -p path names the password file; otherwise passwords.json is used, and the flag tells
  // load_password_file which case it has.
  const bool named = config->password_file_args.size == 1;
  sso_string default_path{};
  if (!named) {
    sso_string_assign_n(&default_path, "passwords.json", 14);
    path_normalize(&default_path);
  }
  const bool passwords_ok = load_password_file(
      config, named ? &config->password_file_args.data[0] : &default_path, named, exit_code);
  // Dropped on both outcomes; it stays empty when a file was named.
  sso_string_drop(&default_path);
  if (!passwords_ok) return false;

  // The root must be found first: open_roots opens the common root.
  if (!find_common_root(config, exit_code) || !open_roots(config, exit_code)) return false;

  // A hook's validate, when present, decides the final answer.
  if (config->hooks != nullptr && config->hooks->validate != nullptr) return config->hooks->validate(config);
  return true;
}
