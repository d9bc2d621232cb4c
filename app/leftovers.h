// Working files that runs left behind when they ended without removing
// them (killed by SIGKILL, a power loss): lock files and temporary files of
// output bases. A later run over their folder removes them under the lock
// of their base, so that no file of a live run goes, and never makes a lock
// file of its own: a run that wants the base meanwhile waits for it, a
// moment at most, instead of failing. Backups stay: one may hold the only
// copy of an earlier output.
#pragma once

#include "support/file_system.h"
#include "support/sso_string.h"

// Removes, from a folder that outputs are written to (relative to the
// root; entries is its listing, by bare names), the temporary files of
// each output base whose lock this process can take without waiting, and
// that lock file with them; a base whose lock a live run holds keeps its
// files. Where the folder cannot be locked, a base is held by its own lock
// file alone: one without a lock file, or with an empty one (a writer may
// be making it), stays until its files have been unchanged for 36 hours,
// and is named at info level with why while any stays; so does a base on a
// file system that grants no lock at all. Files that go so (surely a
// killed run's) are each named as removed. A temporary
// file whose name was cut to fit a folder entry belongs to the lock file in
// the listing that its cut name points to; without one it stays, as its
// lock cannot be named.
void remove_leftovers(file_system* root, const sso_string* folder, fs_entry_set* entries);
