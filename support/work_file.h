// A working file's life in the file-system layer: made new under a hidden
// name beside its output, written, checked, then published under the
// output's name by a rename or discarded (as maildir keeps tmp/, the
// write and the rename apart). The record owns the file's descriptor from
// its making until it is published or removed: a file system gives a
// freed inode number to the next file made at once (ext4), and only an
// inode in use is never another file's, so the device and inode the file
// was made with tell it from whatever its name names later, for this
// record's looks and for the removal at a signal, which goes by the same
// identity. Every step that acts on the name looks first whether the name
// still names the file, and acts only then.
#pragma once

#include <cstdint>

#include "support/byte_stream.h"
#include "support/file_system.h"
#include "support/sso_string.h"

// Whether a working name holds a file this record made, and whether the
// file system told which file that is.
enum work_file_state : uint8_t {
  WORK_FILE_NONE = 0,   // nothing made under the name (its create failed), or published or removed since
  WORK_FILE_MADE = 1,   // made, and the table cannot tell it from another: the name is taken for it
  WORK_FILE_KNOWN = 2,  // made, and told by its own descriptor
};

// How a step on the name went.
enum work_file_step : int32_t {
  WORK_FILE_DONE = 0,
  // The name names another file, or none (the look's status says which):
  // nothing was done to it.
  WORK_FILE_TAKEN = 1,
  WORK_FILE_LOOK_FAILED = 2,  // the name could not be looked at (errno says why)
  WORK_FILE_STEP_FAILED = 3,  // the rename or removal itself failed (errno says why)
};

struct work_file {
  file_system* fs;       // not owned
  byte_stream* stream;   // open from the making until published or removed
  sso_string name;       // relative to the root
  fs_identity identity;  // told by the descriptor at the making
  uint8_t state;         // a work_file_state
};

// Makes the file new at the name below the root (never through a name that
// exists), registered for removal at a signal; a record made before is to
// be published or discarded first. False with errno (EEXIST where anything
// has the name).
bool work_file_make(work_file* file, file_system* fs, const char* name, int64_t length);
// What the file's stream writes to (null before the making).
byte_stream* work_file_stream(const work_file* file);
// Whether the name still names the file: 1 yes, 0 no (another file or
// none; *named says which), -1 when that cannot be told (errno says why).
// A record the table could not tell from another file takes the name for
// its file; one that made nothing has none.
int work_file_names_it(const work_file* file, fs_stat* named);
// What a close of the file would report (a network file system writes the
// file back then and says whether it could), while the file stays open;
// false with errno. A table that cannot tell reports nothing.
bool work_file_settle(work_file* file);
// Flushes the file to the disk by its name (looked at before).
bool work_file_sync(work_file* file);
// Renames the file onto `to`, replacing what `to` held, where the name
// still names it; the file is closed once it has its new name.
int32_t work_file_publish(work_file* file, const char* to, int64_t to_length, fs_stat* named);
// Removes the file where the name still names it, and closes it.
int32_t work_file_remove(work_file* file, fs_stat* named);
// Removes what is left of the file at its name, unless the name names
// another file, and closes it; a missing name is fine. The name is kept
// for the next making.
void work_file_discard(work_file* file);
// Discards the file and frees the name. Null accepted.
void work_file_drop(work_file* file);
