// This program's own option scanner. getopt, getopt_long, getopt_long_only
// and optarg, optind, opterr, optopt are defined here with the system
// header's declarations and struct option, and being part of the executable
// they take the place of the C library's for the whole process.
//
// Differences a caller may notice against other implementations: messages
// quote long options as `--name', an unrecognised letter reads
// "invalid option -- x" (or "illegal option -- x" under POSIXLY_CORRECT),
// and a name in a long-option record may end in "*" to take any name with
// that stem, the whole "name=value" text then being the value.
#pragma once

#include <getopt.h>

enum {
  GETOPT_PERMUTE = 1,    // find options anywhere, move other arguments behind them
  GETOPT_IN_ORDER = 2,   // answer every other argument as the value of option 1
  GETOPT_LONG_ONLY = 4,  // long options may also follow a single "-"
};

int getopt_core(int argc, char* const* argv, const char* options,
                const struct option* long_options, int* index_out, int mode);
