// cli_parse: runs the option scanner over a copy of argv and hands every
// option and positional value to the argument it belongs to.
#include <cstring>

#include "support/cli_alloc.h"
#include "support/cli_parser.h"
#include "support/getopt.h"

namespace {

cli_argument* entry_at(void** table, int i) { return static_cast<cli_argument*>(table[i]); }

cli_end* find_end(void** table) {
  int i = 0;
  while (!(entry_at(table, i)->flags & CLI_FLAG_END)) ++i;
  return reinterpret_cast<cli_end*>(table[i]);
}

void record(cli_end* end, int32_t code, void* parent, const char* value) {
  cli_argument& e = end->hdr;
  if (e.count < e.max_count) {
    end->codes[e.count] = code;
    end->parents[e.count] = parent;
    end->values[e.count] = value;
    ++e.count;
    return;
  }
  // The last slot tells that there were more errors than slots.
  end->codes[e.max_count - 1] = CLI_ERROR_TOO_MANY;
  end->parents[e.max_count - 1] = end;
  end->values[e.max_count - 1] = nullptr;
  e.count = e.max_count;
}

bool has_options(const cli_argument* a) {
  return a->short_options != nullptr || a->long_options != nullptr;
}

// One record per comma-separated long name, in table order, each answering
// 0 through the shared flag with the entry's index as value.
struct option* build_long_records(void** table, int* shared_index) {
  size_t n = 0;
  for (int i = 0; !(entry_at(table, i)->flags & CLI_FLAG_END); ++i) {
    const char* names = entry_at(table, i)->long_options;
    if (names == nullptr) continue;
    ++n;
    for (const char* c = names; *c; ++c) n += *c == ',';
  }
  struct option* records =
      static_cast<struct option*>(cli_malloc((n + 1) * sizeof(struct option)));
  size_t k = 0;
  for (int i = 0; !(entry_at(table, i)->flags & CLI_FLAG_END); ++i) {
    const cli_argument* a = entry_at(table, i);
    if (a->long_options == nullptr) continue;
    int mode = (a->flags & CLI_FLAG_OPTIONAL) ? optional_argument
               : (a->flags & CLI_FLAG_VALUE)  ? required_argument
                                              : no_argument;
    const char* name = a->long_options;
    for (;;) {
      size_t length = strcspn(name, ",");
      char* copy = static_cast<char*>(cli_malloc(length + 1));
      memcpy(copy, name, length);
      copy[length] = '\0';
      records[k++] = {copy, mode, shared_index, i};
      if (name[length] == '\0') break;
      name += length + 1;
    }
  }
  records[k] = {nullptr, 0, nullptr, 0};
  return records;
}

void free_long_records(struct option* records) {
  for (struct option* r = records; r->name != nullptr; ++r) cli_free(const_cast<char*>(r->name));
  cli_free(records);
}

// ":" keeps the scanner silent and makes it answer ':' for a missing value.
char* build_short_string(void** table) {
  size_t n = 2;
  for (int i = 0; !(entry_at(table, i)->flags & CLI_FLAG_END); ++i) {
    const char* letters = entry_at(table, i)->short_options;
    if (letters != nullptr) n += 3 * strlen(letters);
  }
  char* s = static_cast<char*>(cli_malloc(n));
  char* out = s;
  *out++ = ':';
  for (int i = 0; !(entry_at(table, i)->flags & CLI_FLAG_END); ++i) {
    const cli_argument* a = entry_at(table, i);
    if (a->short_options == nullptr) continue;
    for (const char* c = a->short_options; *c; ++c) {
      *out++ = *c;
      if (a->flags & CLI_FLAG_VALUE) *out++ = ':';
      if (a->flags & CLI_FLAG_OPTIONAL) *out++ = ':';
    }
  }
  *out = '\0';
  return s;
}

void scan_value(cli_end* end, cli_argument* a, const char* value) {
  if (a->scan == nullptr) return;
  int32_t code = a->scan(a->parent, value);
  if (code != 0) record(end, code, a->parent, value);
}

void scan_options(int argc, char** copy, void** table, cli_end* end) {
  int shared_index = -1;
  struct option* records = build_long_records(table, &shared_index);
  char* short_string = build_short_string(table);
  opterr = 0;
  optind = 0;  // start afresh, reading POSIXLY_CORRECT again
  for (;;) {
    int ch = getopt_long(argc, copy, short_string, records, nullptr);
    if (ch == -1) break;
    if (ch == 0) {
      cli_argument* a = entry_at(table, shared_index);
      if (optarg != nullptr && optarg[0] == '\0' && (a->flags & CLI_FLAG_VALUE))
        record(end, CLI_ERROR_MISSING_VALUE, end, copy[optind - 1]);  // "--name="
      scan_value(end, a, optarg);
    } else if (ch == '?') {
      if (optopt != 0)
        record(end, optopt, end, nullptr);
      else
        record(end, CLI_ERROR_INVALID, end, copy[optind - 1]);
    } else if (ch == ':') {
      record(end, CLI_ERROR_MISSING_VALUE, end, copy[optind - 1]);
    } else {
      cli_argument* owner = nullptr;
      for (int i = 0; !(entry_at(table, i)->flags & CLI_FLAG_END); ++i) {
        const char* letters = entry_at(table, i)->short_options;
        if (letters != nullptr && strchr(letters, ch) != nullptr) {
          owner = entry_at(table, i);
          break;
        }
      }
      if (owner != nullptr)
        scan_value(end, owner, optarg);
      else
        record(end, ch, end, nullptr);
    }
  }
  free_long_records(records);
  cli_free(short_string);
}

// Hands the arguments left behind the options to the positional entries.
// Answers false when the parse must end without running the checks.
bool scan_positionals(int argc, char** copy, void** table, cli_end* end) {
  int32_t pending_code = 0;
  void* pending_parent = nullptr;
  const char* pending_value = nullptr;
  for (int i = 0;; ++i) {
    if (optind >= argc) return end->hdr.count == 0;
    cli_argument* a = entry_at(table, i);
    if (a->flags & CLI_FLAG_END) break;
    if (has_options(a) || a->scan == nullptr) continue;
    // A successful scan keeps the entry; only a failure moves on to the
    // next one with the same argument.
    while (optind < argc) {
      int32_t code = a->scan(a->parent, copy[optind]);
      if (code != 0) {
        pending_code = code;
        pending_parent = a->parent;
        pending_value = copy[optind];
        break;
      }
      ++optind;
      pending_code = 0;
    }
  }
  if (pending_code != 0) {
    record(end, pending_code, pending_parent, pending_value);
    ++optind;
  }
  for (; optind < argc; ++optind) record(end, CLI_ERROR_UNEXPECTED, end, copy[optind]);
  return end->hdr.count == 0;
}

void run_checks(void** table, cli_end* end) {
  for (int i = 0; !(entry_at(table, i)->flags & CLI_FLAG_END); ++i) {
    cli_argument* a = entry_at(table, i);
    if (a->check == nullptr) continue;
    int32_t code = a->check(a->parent);
    if (code != 0) record(end, code, a->parent, nullptr);
  }
}

}  // namespace

int cli_parse(int argc, char** argv, void** table) {
  for (int i = 0;; ++i) {
    cli_argument* a = entry_at(table, i);
    if (a->reset != nullptr) a->reset(a->parent);
    if (a->flags & CLI_FLAG_END) break;
  }
  cli_end* end = find_end(table);
  if (argc <= 0) {
    run_checks(table, end);
    return end->hdr.count;
  }

  // The scanner permutes its vector; the caller's keeps its order.
  char** copy = static_cast<char**>(cli_malloc((static_cast<size_t>(argc) + 1) * sizeof(char*)));
  memcpy(copy, argv, static_cast<size_t>(argc) * sizeof(char*));
  copy[argc] = nullptr;

  scan_options(argc, copy, table, end);
  if (scan_positionals(argc, copy, table, end)) run_checks(table, end);
  // Every way out frees the copy; the values point into the caller's strings.
  cli_free(copy);
  return end->hdr.count;
}
