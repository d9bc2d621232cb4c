// The CSV record sink: per input file NAME_CAN.csv and NAME_LIN.csv below the
// output root, semicolon-separated, one line per CAN data frame, CAN remote
// frame and LIN frame. Lines go to a temporary file beside each output,
// created new (never through a name that exists); end_file of an input that
// converted whole renames each file with lines onto its output name and
// removes the output name of a file without lines; what each output name
// held is kept under a hidden backup name meanwhile (a second link, or
// where that is refused the name itself, renamed away right before it
// changes), so that a step that fails gives every name back what it held;
// a backup whose content could not be given back stays, and the log names
// it. Working names that earlier runs left and that cannot be cleared are
// passed over for numbered ones. An input that failed
// (info->failed, a line that could not be written, a close that failed)
// removes its temporary files and leaves every output name as it was. Each
// failure of a call of the file system is logged with its path and cause. Lines
// are formatted for their fixed columns into an output buffer per file and
// written in large pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/record_sink.h"
#include "support/byte_stream.h"
#include "support/file_system.h"
#include "support/sso_string.h"

struct csv_record_sink {
  record_sink base;
  file_system* output_root;  // not owned
  byte_stream* can_stream;
  byte_stream* lin_stream;
  sso_string can_path;  // output names, relative to the output root
  sso_string lin_path;
  sso_string can_temp;  // where the lines go until end_file
  sso_string lin_temp;
  uint8_t can_written;
  uint8_t lin_written;
  sso_string line;  // a line too long for the output buffer, formatted on its own
  char* can_buffer;  // kCsvBufferSize bytes each
  char* lin_buffer;
  size_t can_used;
  size_t lin_used;
};

// The endings of a base's two outputs.
extern const char kCanSuffix[];  // "_CAN.csv"
extern const char kLinSuffix[];  // "_LIN.csv"
// Ends the name of a temporary file: never ".csv", so that nothing reading
// the output folder takes it for an output.
extern const char kTempEnding[];  // ".busrow-tmp"

// Working names tried for one working file: a name left by another run
// that cannot be cleared (another user's file in a sticky folder, a
// folder) is passed over for the next one.
constexpr int kWorkNameTries = 16;

// What follows the base in a working name of an output: the output's
// suffix and the ending of the kind of working file; after the first try
// "-" and the try's number (from 2).
void csv_work_ending(sso_string* out, const char* suffix, const char* ending, int attempt);

// Bytes of each file's output buffer.
constexpr size_t kCsvBufferSize = size_t{1} << 20;

csv_record_sink* csv_record_sink_new(file_system* output_root);
// Closes open files and removes them: lines of a file that did not reach
// end_file are never published. Null accepted.
void csv_record_sink_free(csv_record_sink* sink);

bool csv_record_sink_handle_record(record_sink* sink, const cBusMsgHelper_t* message);
bool csv_record_sink_new_file(record_sink* sink, const input_file_info* info, bool continuation);
bool csv_record_sink_end_file(record_sink* sink, const input_file_info* info);
