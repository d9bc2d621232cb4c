/*
 * Implements getopt, getopt_long and getopt_long_only on one scanner, getopt_core, which keeps its
 * place in file-scope variables between calls, so a caller must make each call on the same argv
 * until it answers -1. Each call takes the next letter of the current cluster, or starts on the
 * next argument, which may be a long option matched by match_long. In permuting mode, other
 * arguments are passed over and recorded by first_skipped, and options found after them by
 * options_index. rotate moves each block of options in front of the skipped arguments, and
 * finish_scan leaves optind at the first of those.
 */
#include "support/getopt.h"

#include <err.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" {
char* optarg = nullptr;
// Setting optind to 0 makes the next call start over, dropping the permutation state and reading
// POSIXLY_CORRECT again.
int optind = 1;
int opterr = 1;
int optopt = '?';
}

namespace {

// Scanner state kept between calls, like the exported variables.
const char* scan = "";    // next character of the current option cluster
int first_skipped = -1;   // first other argument passed over while permuting
int options_index = -1;   // first option found behind skipped arguments
int posixly_correct = -1; // -1 until the environment has been read
// 0 for "-", 1 for "--", 2 for "-W "; used only in warning text.
int prefix_state = -1;    // how the current long option was written
bool restart = false;

const char kEmpty[] = "";

const char* long_prefix() {
  switch (prefix_state) {
    case 0: return "-";
    case 1: return "--";
    case 2: return "-W ";
    default: return "";
  }
}

// The C library declares the exported entry points' pointer arguments as
// never null, which would let the compiler drop the null test on the option
// string; passing them through this barrier keeps it.
template <typename T>
T* opaque(T* p) {
  asm("" : "+r"(p));
  return p;
}

int gcd(int a, int b) {
  while (b != 0) {
    int r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Swaps the block [start, middle) with [middle, end), each keeping its order.
void rotate(char* const* argv, int start, int middle, int end) {
  // Cycle rotation without extra memory. Example: start 1, middle 3, end 4 holding A, B, O: gcd(2,
  // 1) gives one cycle of 3 swaps, leaving O, A, B.
  int skipped = middle - start;
  int options = end - middle;
  if (skipped <= 0 || options <= 0) return;
  char** v = const_cast<char**>(argv);
  int cycles = gcd(skipped, options);
  int cycle_length = (end - start) / cycles;
  for (int i = 0; i < cycles; ++i) {
    int cycle_start = middle + i;
    int pos = cycle_start;
    for (int j = 0; j < cycle_length; ++j) {
      pos = pos >= middle ? pos - skipped : pos + options;
      char* t = v[pos];
      v[pos] = v[cycle_start];
      v[cycle_start] = t;
    }
  }
}

// The options string has already lost any leading '+' or '-', so a ':' after it also silences
// warnings.
bool quiet(const char* options) { return opterr == 0 || options[0] == ':'; }

// ':' lets a caller tell a missing value from an unknown option, but only when the options string
// asks for it.
int missing_value_answer(const char* options) { return options[0] == ':' ? ':' : '?'; }

// A short option (or "-W") whose value would be the next argument, with none left.
int missing_short_value(const char* options, int ch) {
  scan = kEmpty;
  if (!quiet(options)) warnx("option requires an argument -- %c", ch);
  optopt = ch;
  return missing_value_answer(options);
}

int match_long(char* const* argv, const char* options, const struct option* records,
               int* index_out, bool short_too, int mode) {
  const char* current = scan;
  // The argument is consumed before matching; the short_too fallback steps back.
  ++optind;
  const char* equals = strchr(current, '=');
  size_t name_length = equals ? static_cast<size_t>(equals - current) : strlen(current);
  const char* value = equals ? equals + 1 : nullptr;

  int match = -1;
  bool exact = false;
  bool ambiguous = false;
  for (int i = 0; records[i].name != nullptr; ++i) {
    const char* name = records[i].name;
    size_t compared = name_length;
    const char* star = strchr(name, '*');
    if (star != nullptr && equals != nullptr) {
      compared = static_cast<size_t>(star - name);
      value = current;
    }
    if (strncmp(current, name, compared) != 0) continue;
    // A full-length match wins at once, even over earlier prefix matches.
    if (strlen(name) == name_length) {
      match = i;
      exact = true;
      break;
    }
    // A one-letter prefix that is also a short option is not taken as an abbreviation, so the
    // short scanner gets it.
    if (short_too && name_length == 1) continue;
    if (match == -1) {
      match = i;
    } else if ((mode & GETOPT_LONG_ONLY) || records[i].has_arg != records[match].has_arg ||
               records[i].flag != records[match].flag || records[i].val != records[match].val) {
      ambiguous = true;
    }
  }

  if (ambiguous && !exact) {
    if (!quiet(options))
      warnx("option `%s%.*s' is ambiguous", long_prefix(), static_cast<int>(name_length), current);
    optopt = 0;
    return '?';
  }
  if (match == -1) {
    if (short_too) {
      --optind;
      return -1;
    }
    if (!quiet(options)) warnx("unrecognized option `%s%s'", long_prefix(), current);
    optopt = 0;
    return '?';
  }

  const struct option& record = records[match];
  // optopt reports val only when the record returns it rather than storing it.
  int error_optopt = record.flag == nullptr ? record.val : 0;
  if (record.has_arg == no_argument && equals != nullptr) {
    if (!quiet(options))
      warnx("option `%s%.*s' doesn't allow an argument", long_prefix(),
            static_cast<int>(name_length), current);
    optopt = error_optopt;
    return '?';
  }
  if (record.has_arg == required_argument || record.has_arg == optional_argument) {
    if (value != nullptr) {
      optarg = const_cast<char*>(value);
    } else if (record.has_arg == required_argument) {
      // argv[argc] is null, so running out of arguments shows as a null optarg and optind is
      // stepped back.
      optarg = argv[optind++];
      if (optarg == nullptr) {
        if (!quiet(options)) warnx("option `%s%s' requires an argument", long_prefix(), current);
        --optind;
        optopt = error_optopt;
        return missing_value_answer(options);
      }
    }
  }
  if (index_out != nullptr) *index_out = match;
  if (record.flag != nullptr) {
    *record.flag = record.val;
    return 0;
  }
  return record.val;
}

// Ends the scan: the options stand before the other arguments, and optind
// indexes the first of those.
int finish_scan(char* const* argv) {
  // Example: prog a -x b. After "b" rotates -x before a, first_skipped is 2; at the end optind
  // becomes 2, pointing at "a".
  if (options_index != -1) {
    rotate(argv, first_skipped, options_index, optind);
    optind -= options_index - first_skipped;
  } else if (first_skipped != -1) {
    optind = first_skipped;
  }
  first_skipped = options_index = -1;
  return -1;
}

}  // namespace

int getopt_core(int argc, char* const* argv, const char* options,
                const struct option* long_options, int* index_out, int mode) {
  if (options == nullptr) return -1;
  if (optind == 0) {
    optind = 1;
    restart = true;
  }
  if (posixly_correct == -1 || restart) posixly_correct = getenv("POSIXLY_CORRECT") != nullptr;
  // A leading '-' answers each other argument as option 1; '+' or POSIXLY_CORRECT stops at the
  // first one.
  if (options[0] == '-')
    mode |= GETOPT_IN_ORDER;
  else if (posixly_correct == 1 || options[0] == '+')
    mode &= ~GETOPT_PERMUTE;
  if (options[0] == '+' || options[0] == '-') ++options;
  optarg = nullptr;

  // A new argument is read only when the previous cluster is used up or after a restart.
  bool next_argument = restart || *scan == '\0';
  if (restart) {
    restart = false;
    first_skipped = options_index = -1;
  }

  if (next_argument) {
    for (;;) {
      if (optind >= argc) {
        scan = kEmpty;
        return finish_scan(argv);
      }
      const char* arg = argv[optind];
      // A lone "-" counts as an ordinary argument.
      if (arg[0] != '-' || arg[1] == '\0') {
        if (mode & GETOPT_IN_ORDER) {
          scan = kEmpty;
          optarg = argv[optind++];
          return 1;
        }
        // Without permuting, the scan stops with optind on that argument.
        if (!(mode & GETOPT_PERMUTE)) return -1;
        if (first_skipped == -1) {
          first_skipped = optind;
        } else if (options_index != -1) {
          rotate(argv, first_skipped, options_index, optind);
          // The skipped block has moved right by the number of options rotated before it.
          first_skipped = optind - (options_index - first_skipped);
          options_index = -1;
        }
        ++optind;
        continue;
      }
      if (first_skipped != -1 && options_index == -1) options_index = optind;
      // "--" is consumed and ends the scan, with later arguments left alone.
      if (arg[1] == '-' && arg[2] == '\0') {
        ++optind;
        scan = kEmpty;
        return finish_scan(argv);
      }
      scan = arg + 1;
      break;
    }
  }

  if (long_options != nullptr && (scan[0] == '-' || (mode & GETOPT_LONG_ONLY))) {
    int answer;
    if (scan[0] == '-') {
      ++scan;
      prefix_state = 1;
      if (*scan == '\0') {
        scan = kEmpty;
        ++optind;
        return missing_value_answer(options);
      }
      answer = match_long(argv, options, long_options, index_out, false, mode);
    } else {
      prefix_state = 0;
      // In long-only mode, a letter that is also a short option may fall back to short parsing if
      // no long name matches.
      bool short_too = scan[0] != ':' && strchr(options, scan[0]) != nullptr;
      answer = match_long(argv, options, long_options, index_out, short_too, mode);
    }
    if (answer != -1) {
      scan = kEmpty;
      return answer;
    }
  }

  int ch = static_cast<unsigned char>(*scan++);
  const char* option_char = strchr(options, ch);
  if (ch == ':' || (ch == '-' && *scan != '\0') || option_char == nullptr) {
    if (ch == '-' && *scan == '\0' && strchr(options, '-') == nullptr) return -1;
    // optind moves on only when the cluster is used up, so "-ab" answers 'a' and then 'b' from the
    // same argument.
    if (*scan == '\0') ++optind;
    if (!quiet(options))
      warnx(posixly_correct == 1 ? "illegal option -- %c" : "invalid option -- %c", ch);
    optopt = ch;
    return '?';
  }

  // "W;" in the options string makes "-W name" or "-Wname" a long option.
  if (ch == 'W' && long_options != nullptr && option_char[1] == ';') {
    if (*scan == '\0') {
      ++optind;
      if (optind >= argc) return missing_short_value(options, ch);
      scan = argv[optind];
    }
    prefix_state = 2;
    int answer = match_long(argv, options, long_options, index_out, false, mode);
    scan = kEmpty;
    return answer;
  }

  if (option_char[1] != ':') {
    if (*scan == '\0') ++optind;
    return ch;
  }

  // "o:" takes "-ofile" or the next argument; "o::" takes only an attached value, otherwise
  // leaving optarg null.
  if (*scan != '\0') {
    optarg = const_cast<char*>(scan);
  } else if (option_char[2] != ':') {
    ++optind;
    if (optind >= argc) return missing_short_value(options, ch);
    optarg = argv[optind];
  }
  scan = kEmpty;
  ++optind;
  return ch;
}

extern "C" {

int getopt(int argc, char* const* argv, const char* options) {
  // Mode 0: no permuting, so the scan stops at the first ordinary argument unless the options
  // string starts with '-'.
  return getopt_core(argc, opaque(argv), opaque(options), nullptr, nullptr, 0);
}

int getopt_long(int argc, char* const* argv, const char* options,
                const struct option* long_options, int* index_out) {
  return getopt_core(argc, opaque(argv), opaque(options), long_options, index_out,
                     GETOPT_PERMUTE);
}

int getopt_long_only(int argc, char* const* argv, const char* options,
                     const struct option* long_options, int* index_out) {
  return getopt_core(argc, opaque(argv), opaque(options), long_options, index_out,
                     GETOPT_PERMUTE | GETOPT_LONG_ONLY);
}

}  // extern "C"
