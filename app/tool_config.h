// The converter's configuration: what the command line and the password file
// decide, filled once by parse_command_line and read by the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "support/cli_parser.h"
#include "support/containers_hash.h"
#include "support/containers_vector.h"
#include "support/file_system.h"
#include "support/sso_string.h"

struct tool_options {
  uint8_t delete_converted;
  uint8_t no_append_root;
  uint8_t non_interactive;  // accepted on the command line, read by nothing
  int64_t buffer_size;      // -1: a read buffer of the whole file; 0: none
};

// Key ("default" or hexadecimal digits) to password; the first password of a
// key stays.
typedef sso_string_map password_map;

struct tool_config;

// Extension points; every entry of this program's tables is absent.
struct tool_config_hooks {
  // Called between the --password-file and --output-directory entries.
  bool (*add_options)(tool_config* config, std::vector<void*>* table);
  bool (*validate)(tool_config* config);
  void (*cleanup)(tool_config* config);
};

struct tool_config {
  const tool_config_hooks* hooks;
  tool_options options;
  password_map passwords;
  sso_string common_root;  // absolute, ends in "/"
  sso_string_vector input_paths;  // after parsing: relative to common_root
  sso_string_vector password_file_args;
  sso_string_vector output_directory_args;
  file_system* input_root;   // owned
  file_system* output_root;  // owned, unless it is input_root
};

tool_config* tool_config_new();
bool tool_config_init(tool_config* config);
void tool_config_cleanup(tool_config* config);
void tool_config_free(tool_config* config);

// True when the run goes on to conversion; otherwise *exit_code says how the
// run ends (or keeps the caller's value).
bool parse_command_line(tool_config* config, int argc, char** argv, int* exit_code);

// Path-list callbacks: normalise and store every value of the argument.
int32_t append_path_arguments(cli_path_list* list, void* destination);
void path_argument_error(cli_path_list* list, void* destination, cli_text* text, int32_t code,
                         const char* value, const char* program_name);

// The most bytes a password file may hold: a line for each of some 20,000
// loggers. What holds more (a device, a pipe without end) is no password
// file.
constexpr int64_t kPasswordFileMax = int64_t{1} << 20;

// Loads the password file into config->passwords. from_option: the path was
// named with --password-file, so that failing to open it ends the run. False
// (with *exit_code set) when the run must end.
bool load_password_file(tool_config* config, const sso_string* path, bool from_option, int* exit_code);
// Finds the one folder that holds every input and renames the inputs relative
// to it. False (with *exit_code set) when there is no such folder.
bool find_common_root(tool_config* config, int* exit_code);
// The password stored for a key, or null.
const sso_string* password_map_find(const password_map* map, const char* key, int64_t length);
