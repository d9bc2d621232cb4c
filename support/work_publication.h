// The publication of a set of working files, all or nothing: each written
// file is renamed onto its output name and the output name of each file
// without content removed (the file with it), only while every working
// name still names its file; every step that can fail on the files'
// content (a flush to the disk) comes before the first name changes. What
// each output name held is kept under a hidden backup name meanwhile (a
// second link, or where that is refused the name itself, renamed away
// right before it changes), so that a step that fails gives every name
// back what it held; a backup whose content could not be given back
// stays, and the log names it. Every failure is logged with its path and
// cause.
#pragma once

#include <cstdint>

#include "support/file_system.h"
#include "support/path.h"
#include "support/sso_string.h"
#include "support/work_file.h"

// One output of a publication.
struct work_output {
  work_file* file;         // its working file, made and written
  const sso_string* path;  // its name, relative to the root
  bool written;            // else the file has nothing to publish and the output name goes
  const char* kind;        // what the log lines call it ("CAN")
  const void* context;     // the caller's, for backup_name
  // Filled by the publication.
  sso_string backup;
  int backup_attempt;  // the try that gave the backup name; those before are leftovers
  bool move_aside;     // no second link allowed: the name is renamed to the backup right before it changes
  bool backed_up;      // the backup name holds what the output name held
  bool changed;        // the output name was removed or replaced
};

struct work_publication {
  file_system* fs;
  // Flush the files, and the folder of their names, to the disk.
  bool sync;
  path_part folder;  // the outputs' folder, relative to the root
  // Whether the backup names tried first are earlier runs' leftovers that
  // this run may name and clear (no other run writes the outputs now):
  // those taken are named as passed over, and cleared once the outputs
  // are complete. Without, one may be another run's at work.
  bool clears_leftovers;
  // Backup names: tries numbered below numbered_tries are the same for
  // every run; past them up to tries, each draws a name of its own.
  int numbered_tries;
  int tries;
  void (*backup_name)(const work_output* output, int attempt, sso_string* out);
};

// Publishes the outputs; false (logged) when any step failed, every
// output name then holding what it held before, or the log naming the
// backup that holds it. The working files that did not take their names
// stay for the caller to discard.
bool work_publication_run(const work_publication* publication, work_output* outputs, int count);

// Logs the cause of a failed call of the file-system layer: the action,
// the full path (below the root) it acted on, for a rename also the new
// one, and strerror(error) ("Input/output error" for an error of 0).
void file_system_log_error(int error, const file_system* root, const char* action, const char* path, int64_t length,
                           const char* to = nullptr, int64_t to_length = 0);
// Names at warning level a working name left by an earlier run that this
// run passes over: "WHAT PATH was left by an earlier run; another name is
// used".
void file_system_log_leftover(const file_system* root, const sso_string* path, const char* what);
