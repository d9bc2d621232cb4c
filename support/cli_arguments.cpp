// The argument kinds: constructors and their reset, scan and check procedures.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "support/cli_alloc.h"
#include "support/cli_parser.h"

namespace {

// Fills unused path slots so that values, basenames and extensions hold a readable empty text
// instead of null.
const char kEmpty[] = "";

// One block holds the object followed by its arrays; the caller points the
// arrays into it.
template <typename T>
T* new_argument(uint8_t flags, const char* short_options, const char* long_options,
                const char* datatype, int32_t min_count, int32_t max_count, const char* help,
                size_t bytes_per_slot) {
  // A maximum below the minimum is raised to it, so cli_end_new's minimum of 1 gives at least one
  // slot; a maximum of 0 or less gives no slots at all.
  if (max_count < min_count) max_count = min_count;
  size_t slots = max_count > 0 ? static_cast<size_t>(max_count) : 0;
  T* object = static_cast<T*>(cli_malloc(sizeof(T) + slots * bytes_per_slot));
  // Zeroing the whole block leaves count 0 and every procedure and array slot null until the
  // caller fills them.
  memset(object, 0, sizeof(T) + slots * bytes_per_slot);
  cli_argument& a = object->hdr;
  a.flags = flags;
  a.short_options = short_options;
  a.long_options = long_options;
  a.datatype = datatype;
  a.help = help;
  a.min_count = min_count;
  a.max_count = max_count;
  a.parent = object;
  return object;
}

size_t slot_count(const cli_argument& a) { return a.max_count > 0 ? a.max_count : 0; }

void set_procedures(cli_argument& a, cli_reset_fn reset, cli_scan_fn scan, cli_check_fn check,
                    cli_error_fn error) {
  a.reset = reset;
  a.scan = scan;
  a.check = check;
  a.error = error;
}

// The arrays begin right after the object's own bytes, in the order each constructor lays them
// out.
template <typename T>
char* arrays_of(T* object) {
  return reinterpret_cast<char*>(object) + sizeof(T);
}

}  // namespace

cli_literal* cli_literal_new(const char* short_options, const char* long_options,
                             int32_t min_count, int32_t max_count, const char* help) {
  // A literal stores no values, so it takes no per-slot bytes and only counts its occurrences.
  cli_literal* l = new_argument<cli_literal>(0, short_options, long_options, nullptr, min_count,
                                             max_count, help, 0);
  set_procedures(l->hdr, cli_literal_reset, cli_literal_scan, cli_literal_check,
                 cli_literal_error);
  return l;
}

cli_literal* cli_literal_optional(const char* short_options, const char* long_options,
                                  const char* help) {
  return cli_literal_new(short_options, long_options, 0, 1, help);
}

cli_literal* cli_literal_required(const char* short_options, const char* long_options,
                                  const char* help) {
  return cli_literal_new(short_options, long_options, 1, 1, help);
}

cli_integer* cli_integer_new(const char* short_options, const char* long_options,
                             const char* datatype, int32_t min_count, int32_t max_count,
                             const char* help) {
  cli_integer* n = new_argument<cli_integer>(CLI_FLAG_VALUE, short_options, long_options,
                                             datatype ? datatype : "<int>", min_count, max_count,
                                             help, sizeof(int32_t));
  n->values = reinterpret_cast<int32_t*>(arrays_of(n));
  set_procedures(n->hdr, cli_integer_reset, cli_integer_scan, cli_integer_check,
                 cli_integer_error);
  return n;
}

cli_integer* cli_integer_optional(const char* short_options, const char* long_options,
                                  const char* datatype, const char* help) {
  return cli_integer_new(short_options, long_options, datatype, 0, 1, help);
}

cli_integer* cli_integer_required(const char* short_options, const char* long_options,
                                  const char* datatype, const char* help) {
  return cli_integer_new(short_options, long_options, datatype, 1, 1, help);
}

cli_path_list* cli_path_list_new(const char* short_options, const char* long_options,
                                 const char* datatype, int32_t min_count, int32_t max_count,
                                 const char* help, cli_path_callback callback,
                                 cli_path_error_callback error_callback, void* destination) {
  // Each slot takes three pointers (full path, basename and extension), kept in three consecutive
  // arrays of slots entries each.
  cli_path_list* p = new_argument<cli_path_list>(
      CLI_FLAG_VALUE, short_options, long_options, datatype ? datatype : "<file>", min_count,
      max_count, help, 3 * sizeof(const char*));
  size_t slots = slot_count(p->hdr);
  p->values = reinterpret_cast<const char**>(arrays_of(p));
  p->basenames = p->values + slots;
  p->extensions = p->basenames + slots;
  for (size_t i = 0; i < slots; ++i) p->values[i] = p->basenames[i] = p->extensions[i] = kEmpty;
  p->callback = callback;
  p->error_callback = error_callback;
  p->destination = destination;
  set_procedures(p->hdr, cli_path_list_reset, cli_path_list_scan, cli_path_list_check,
                 cli_path_list_error);
  return p;
}

cli_path_list* cli_path_list_optional(const char* short_options, const char* long_options,
                                      const char* datatype, const char* help,
                                      cli_path_callback callback,
                                      cli_path_error_callback error_callback,
                                      void* destination) {
  return cli_path_list_new(short_options, long_options, datatype, 0, 1, help, callback,
                           error_callback, destination);
}

cli_path_list* cli_path_list_required(const char* short_options, const char* long_options,
                                      const char* datatype, const char* help,
                                      cli_path_callback callback,
                                      cli_path_error_callback error_callback,
                                      void* destination) {
  return cli_path_list_new(short_options, long_options, datatype, 1, 1, help, callback,
                           error_callback, destination);
}

cli_end* cli_end_new(int32_t capacity) {
  // min count 1 raises the capacity to at least one slot, which the
  // "too many errors" record needs.
  cli_end* e = new_argument<cli_end>(CLI_FLAG_END, nullptr, nullptr, nullptr, 1, capacity,
                                     nullptr, 2 * sizeof(void*) + sizeof(int32_t));
  // The block holds three arrays of slots entries: parent pointers first, then value texts at
  // slots*sizeof(void*), then int32 codes at twice that offset.
  size_t slots = slot_count(e->hdr);
  e->parents = reinterpret_cast<void**>(arrays_of(e));
  e->values = reinterpret_cast<const char**>(arrays_of(e) + slots * sizeof(void*));
  e->codes = reinterpret_cast<int32_t*>(arrays_of(e) + 2 * slots * sizeof(void*));
  // The end entry takes no values, so it gets only reset and error procedures.
  set_procedures(e->hdr, cli_end_reset, nullptr, nullptr, cli_end_error);
  return e;
}

// Every kind resets only its count; stored values stay in their slots until a later scan
// overwrites them.
static void reset_count(void* parent) { static_cast<cli_argument*>(parent)->count = 0; }

void cli_literal_reset(void* parent) { reset_count(parent); }
void cli_integer_reset(void* parent) { reset_count(parent); }
void cli_path_list_reset(void* parent) { reset_count(parent); }
void cli_end_reset(void* parent) { reset_count(parent); }

int32_t cli_literal_scan(void* parent, const char*) {
  cli_argument* a = static_cast<cli_argument*>(parent);
  // The value is ignored. With max_count 1, a second occurrence returns CLI_ERROR_EXCESS and
  // leaves the count at 1.
  if (a->count >= a->max_count) return CLI_ERROR_EXCESS;
  ++a->count;
  return 0;
}

// Parses optional blanks and a sign, then "0" and the letter in either case, then digits in the
// given base. For "-0x1F" with 'X' and 16 it returns -31, with end just after the F. With no
// prefix or no digits, end is set back to text, which is how callers detect failure.
int64_t cli_parse_radix_integer(const char* text, const char** end, char letter, int base) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (p[0] != '0' || tolower(static_cast<unsigned char>(p[1])) !=
                         tolower(static_cast<unsigned char>(letter))) {
    *end = text;
    return 0;
  }
  p += 2;
  char* digits_end = nullptr;
  long value = strtol(p, &digits_end, base);
  if (digits_end == p) {
    *end = text;
    return 0;
  }
  *end = digits_end;
  if (!negative) return value;
  // Negating the most negative value would overflow; it is far out of any
  // accepted range anyway.
  return value == LONG_MIN ? LONG_MAX : -value;
}

namespace {

struct SizeSuffix {
  const char* text;
  int64_t low, high;
  int shift;
};
// Each range bounds the number before the shift so the product fits int32: 2047 MB is 2047 << 20,
// which is below 2^31, and -2048 MB is exactly INT32_MIN.
const SizeSuffix kSuffixes[] = {
    {"KB", -(int64_t{1} << 21), (int64_t{1} << 21) - 1, 10},
    {"MB", -2048, 2047, 20},
    {"GB", -2, 1, 30},
};

// Tries hex, octal and binary prefixes in that order, then plain decimal, then one optional size
// suffix and trailing blanks. For "4KB" it stores 4 << 10 = 4096; "3000MB" exceeds 2047 and gives
// CLI_ERROR_INVALID; "12x" leaves text after the number and gives CLI_ERROR_UNEXPECTED.
int32_t read_integer(const char* text, int32_t* out) {
  const char* end = text;
  int64_t v = 0;
  static const struct { char letter; int base; } kRadixes[] = {{'X', 16}, {'O', 8}, {'B', 2}};
  for (const auto& r : kRadixes) {
    v = cli_parse_radix_integer(text, &end, r.letter, r.base);
    if (end != text) break;
  }
  if (end == text) {
    char* decimal_end = nullptr;
    v = strtol(text, &decimal_end, 10);
    end = decimal_end;
  }
  if (end == text) return CLI_ERROR_UNEXPECTED;

  int64_t low = INT32_MIN, high = INT32_MAX;
  int shift = 0;
  for (const SizeSuffix& s : kSuffixes) {
    // Only two letters are compared, case-insensitively, so "kb" and "Kb" both select kilobytes.
    if (strncasecmp(end, s.text, 2) == 0) {
      low = s.low;
      high = s.high;
      shift = s.shift;
      end += 2;
      break;
    }
  }
  while (isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return CLI_ERROR_UNEXPECTED;
  if (v < low || v > high) return CLI_ERROR_INVALID;
  *out = static_cast<int32_t>(v * (int64_t{1} << shift));
  return 0;
}

}  // namespace

int32_t cli_integer_scan(void* parent, const char* value) {
  cli_integer* n = static_cast<cli_integer*>(parent);
  if (n->hdr.count >= n->hdr.max_count) return CLI_ERROR_EXCESS;
  // A null value counts the occurrence without parsing and leaves its slot as it was.
  if (value == nullptr) {
    ++n->hdr.count;
    return 0;
  }
  int32_t v = 0;
  // A failed parse returns before count moves, so a bad value takes no slot.
  int32_t code = read_integer(value, &v);
  if (code != 0) return code;
  // The excess test above keeps count below max_count, so the index stays inside the slots.
  n->values[n->hdr.count++] = v;
  return 0;
}

int32_t cli_path_list_scan(void* parent, const char* value) {
  cli_path_list* p = static_cast<cli_path_list*>(parent);
  if (p->hdr.count >= p->hdr.max_count) return CLI_ERROR_EXCESS;
  if (value == nullptr) {
    ++p->hdr.count;
    return 0;
  }
  // The three texts point into value itself; nothing is copied. For "dir/a.tar.gz" the basename is
  // "a.tar.gz" and the extension is ".gz".
  const char* slash = strrchr(value, '/');
  const char* base = slash ? slash + 1 : value;
  // For "." and ".." the basename becomes the empty text at their end, so they have neither
  // basename nor extension.
  if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) base += strlen(base);
  const char* dot = strrchr(base, '.');
  // A dot that starts the basename, as in ".profile", or ends it gives an empty extension.
  const char* extension = (dot == nullptr || dot == base || dot[1] == '\0') ? base + strlen(base)
                                                                            : dot;
  int32_t i = p->hdr.count++;
  p->values[i] = value;
  p->basenames[i] = base;
  p->extensions[i] = extension;
  return 0;
}

static int32_t check_count(void* parent) {
  cli_argument* a = static_cast<cli_argument*>(parent);
  return a->count < a->min_count ? CLI_ERROR_MISSING : 0;
}

int32_t cli_literal_check(void* parent) { return check_count(parent); }
int32_t cli_integer_check(void* parent) { return check_count(parent); }

// The count test runs first, so the callback is called only when enough paths were given.
int32_t cli_path_list_check(void* parent) {
  if (int32_t code = check_count(parent)) return code;
  cli_path_list* p = static_cast<cli_path_list*>(parent);
  if (p->callback == nullptr) return 0;
  // The callback's result is shifted up by CLI_USER_CODE_SHIFT as unsigned, keeping user codes
  // apart from the library's; cli_path_list_error shifts it back down. A result of 0 stays 0.
  uint32_t user = static_cast<uint32_t>(p->callback(p, p->destination));
  return static_cast<int32_t>(user << CLI_USER_CODE_SHIFT);
}

// Returns 0 when an entry flagged CLI_FLAG_END comes before any null entry, and 1 for a null table
// or when a null entry comes first.
int cli_table_check(void** table) {
  if (table == nullptr) return 1;
  for (void** entry = table;; ++entry) {
    if (*entry == nullptr) return 1;
    if (static_cast<cli_argument*>(*entry)->flags & CLI_FLAG_END) return 0;
  }
}

void cli_table_free(void** table) {
  for (void** entry = table; *entry != nullptr; ++entry) {
    // The end flag is read before the entry is freed, because the entry cannot be read afterwards.
    // Freeing stops after the end entry or at a null one.
    bool end = static_cast<cli_argument*>(*entry)->flags & CLI_FLAG_END;
    cli_free(*entry);
    *entry = nullptr;
    if (end) break;
  }
}

// Frees the first n pointers and nulls each one, so a repeated call passes only nulls to cli_free.
void cli_free_pointer_array(void** array, int n) {
  for (int i = 0; i < n; ++i) {
    cli_free(array[i]);
    array[i] = nullptr;
  }
}
