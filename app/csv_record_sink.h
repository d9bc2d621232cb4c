// The CSV record sink: per input file NAME_CAN.csv and NAME_LIN.csv below the
// output root, semicolon-separated, one line per CAN data frame, CAN remote
// frame and LIN frame. Lines are formatted for their fixed columns into an
// output buffer per file and written in large pieces to a working file
// beside each output (a work_file: made new, never through a name that
// exists, and held open until it is published or removed). end_file of an
// input that converted whole hands both to the file-system layer's
// publication (work_publication_run), which renames each file with lines
// onto its output name and removes the output name of a file without
// lines, all or nothing, with backups of what the names held. Working
// names that earlier runs left and that cannot be cleared are passed over
// for numbered ones, and past those for names of this run's own. A
// working file is published, or removed, only while its name still names
// it: a run that took the base over meanwhile may have put its own there,
// and such an input fails and publishes nothing. An input that failed
// (info->failed, a line that could not be written, a file whose close
// would fail) removes its working files and leaves every output name as
// it was. Each failure of a call of the file system is logged with its
// path and cause.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/record_sink.h"
#include "support/byte_stream.h"
#include "support/file_system.h"
#include "support/sso_string.h"
#include "support/work_file.h"

struct csv_record_sink {
  record_sink base;
  file_system* output_root;  // not owned
  sso_string can_path;  // output names, relative to the output root
  sso_string lin_path;
  // Where the lines go until end_file: each file is held open from its
  // making until end_file publishes or discards it.
  work_file can_file;
  work_file lin_file;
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
// folder, a killed run's where no lock tells that its run is gone) is
// passed over for the next one. Past the numbered names, each try takes a
// name of its own (kUniqueWorkNameTries more): leftovers never use up a
// base's names.
constexpr int kWorkNameTries = 16;
constexpr int kUniqueWorkNameTries = 8;

// What follows the base in a working name of an output: the output's
// suffix and the ending of the kind of working file; after the first try
// "-" and the try's number (from 2); from try kWorkNameTries on, "-" and
// 16 lower-case hexadecimal digits drawn anew for each try.
void csv_work_ending(sso_string* out, const char* suffix, const char* ending, int attempt);
// Whether the entry ends in ending (as csv_work_ending makes it) followed by
// a part drawn for a try past the numbered ones; *whole is then set to that
// ending with the drawn part, to parse the entry as a working name by.
bool csv_unique_work_ending(const char* entry, int64_t length, const char* ending, sso_string* whole);

// Bytes of each file's output buffer.
constexpr size_t kCsvBufferSize = size_t{1} << 20;

csv_record_sink* csv_record_sink_new(file_system* output_root);
// Closes open files and removes them: lines of a file that did not reach
// end_file are never published. Null accepted.
void csv_record_sink_free(csv_record_sink* sink);

bool csv_record_sink_handle_record(record_sink* sink, const cBusMsgHelper_t* message);
bool csv_record_sink_new_file(record_sink* sink, const input_file_info* info, bool continuation);
bool csv_record_sink_end_file(record_sink* sink, const input_file_info* info);
