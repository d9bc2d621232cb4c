// The conversion driver: walks the inputs, unwraps containers, reads each MDF
// file through the bus-message reader and feeds the record sink. Each failure
// of one input is logged and turned into result bits; the run goes on.
#pragma once

#include <cstdint>

#include "app/mdf_bus_reader.h"
#include "app/record_sink.h"
#include "app/tool_config.h"
#include "support/containers_hash.h"
#include "support/file_system.h"
#include "support/sso_string.h"

// Result bits of one input, ORed over all inputs into the exit code.
enum convert_result : int {
  CONVERT_OK = 0,
  CONVERT_MISSING = 1,
  CONVERT_PASSWORD = 2,    // no password, or decryption failed
  CONVERT_DECOMPRESS = 4,
  CONVERT_FAILED = 8,      // any other failure of one file
  CONVERT_NOT_FILE_OR_FOLDER = 129,
};

struct converter {
  file_system* input_root;   // not owned
  file_system* output_root;  // not owned
  uint8_t create_folders;
  const tool_options* options;      // not owned
  const password_map* passwords;    // not owned; may be null (no passwords)
  record_sink* sink;                // not owned
  sso_string previous_serial;       // of the last file whose header was read
  uint32_t previous_session;
  uint32_t previous_split;
  cMdfReader_t* reader;             // of the file being converted
  const bus_reader_ops* reader_ops;  // mdf_bus_reader_ops
  // Output base -> the input whose CSV files were started under it in this
  // run, so that a second input never overwrites the first one's frames.
  sso_string_map outputs;
  // Folders this run made for outputs whose entries are not flushed to the
  // disk yet, relative to the output root.
  sso_string_vector unflushed_folders;
  // Output folders (full paths, after a letter for the kind of note) whose
  // locks the log spoke of already.
  sso_string_map noted_folders;
};

// Null when a root, the options or the sink is null, or memory runs out.
// Installs the MDF library's log bridge.
converter* converter_new(file_system* input_root, file_system* output_root, bool create_folders,
                         const tool_options* options, const password_map* passwords, record_sink* sink);
void converter_free(converter* conv);

int convert_all(converter* conv, const sso_string_vector* inputs);
int convert_path(converter* conv, const sso_string* input, const sso_string* output);

// Appends the device serial as exactly eight upper-case hexadecimal digits.
void sso_string_append_serial_key(sso_string* s, uint32_t serial);
void sso_string_append_serial_key_v(sso_string* s, va_list args);
