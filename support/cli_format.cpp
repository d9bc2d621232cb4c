// Texts of an argument table: option texts, syntax lines, help lines and the
// error texts of a parse.
#include <cctype>
#include <cstring>

#include "support/cli_parser.h"

namespace {

// Table entries are stored as void pointers and read as cli_argument headers.
cli_argument* entry_at(void** table, int i) { return static_cast<cli_argument*>(table[i]); }

// Every walk over a table stops at the first entry flagged CLI_FLAG_END, which cli_table_check can
// confirm is present.
bool is_end(void** table, int i) { return entry_at(table, i)->flags & CLI_FLAG_END; }

bool has_letters(const char* s) { return s != nullptr && *s != '\0'; }

// Appends to a fixed buffer, silently cutting what does not fit.
struct BoundedText {
  char* buffer;
  size_t length;
  void add(const char* s, size_t n) {
    // One byte is kept for the terminator, so length never passes CLI_OPTION_TEXT_SIZE - 1 and the
    // buffer needs CLI_OPTION_TEXT_SIZE bytes.
    size_t room = CLI_OPTION_TEXT_SIZE - 1 - length;
    if (n > room) n = room;
    memcpy(buffer + length, s, n);
    length += n;
    buffer[length] = '\0';
  }
  void add(const char* s) { add(s, strlen(s)); }
  void add(char c) { add(&c, 1); }
};

// Appends text repeated and bracketed by the counts: "<f> [<f>]...".
void append_repeated(cli_text* text, const char* item, int32_t min_count, int32_t max_count) {
  for (int32_t i = 0; i < min_count; ++i) cli_text_append_format(text, " %s", item);
  // Computed in 64 bits so extreme counts cannot overflow. Min 1 and max 3 give " <f> [<f>]
  // [<f>]", while a difference of 0 or less adds nothing optional.
  int64_t optional = int64_t{max_count} - min_count;
  if (optional == 1) {
    cli_text_append_format(text, " [%s]", item);
  } else if (optional == 2) {
    cli_text_append_format(text, " [%s] [%s]", item, item);
  } else if (optional > 2) {
    cli_text_append_format(text, " [%s]...", item);
  }
}

// A null program name prints as an empty name, leaving just ": ".
void append_prefix(cli_text* text, const char* program_name) {
  cli_text_append_format(text, "%s: ", program_name ? program_name : "");
}

const char* or_empty(const char* s) { return s ? s : ""; }

// Appends the text wrapped between two columns; every line after the first
// starts with left_margin blanks.
void append_wrapped(cli_text* out, int left_margin, int right_margin, const char* text) {
  // The margins are inclusive columns, so 28 and 79 give lines of 52 characters.
  int width = right_margin - left_margin + 1;
  if (width < 1) width = 1;
  const char* p = text;
  for (;;) {
    while (*p != '\n' && isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '\0') break;
    size_t remaining = strlen(p);
    size_t line_end = remaining;
    // A line that is too long breaks at the last blank at or before the width, dropping the blanks
    // before it; with no blank it is cut hard at the width. For width 10 and "aaaa bbbbbbbb" the
    // line is "aaaa".
    if (remaining > static_cast<size_t>(width)) {
      size_t j = static_cast<size_t>(width);
      while (j > 0 && !isspace(static_cast<unsigned char>(p[j]))) --j;
      // Moving back over white space may reach a newline that starts the
      // line; the line then ends at the width like one without white space,
      // so that the newline is consumed and the walk moves on.
      while (j > 0 && isspace(static_cast<unsigned char>(p[j - 1]))) --j;
      line_end = j > 0 ? j : static_cast<size_t>(width);
    }
    // A newline inside the chosen span ends the line earlier and is consumed, so the next line
    // starts right after it.
    const char* newline = static_cast<const char*>(memchr(p, '\n', line_end));
    size_t written = newline ? static_cast<size_t>(newline - p) : line_end;
    cli_text_append_format(out, "%.*s\n", static_cast<int>(written), p);
    p += newline ? written + 1 : line_end;
    const char* rest = p;
    while (*rest != '\n' && isspace(static_cast<unsigned char>(*rest))) ++rest;
    // Stopping here, before the indent is written, keeps trailing blanks off the last line.
    if (*rest == '\0') break;
    cli_text_append_format(out, "%*s", left_margin, "");
  }
}

void write_and_free(FILE* stream, cli_text* text) {
  fputs(cli_text_get(text), stream);
  cli_text_free(text);
}

}  // namespace

// Builds the text into a buffer of CLI_OPTION_TEXT_SIZE bytes, cutting what does not fit. Short
// letters "vV", long names "verbose,talk" and datatype "<n>" with separator "|" give
// "-v|-V|--verbose|--talk=<n>". With value_optional set, the tail is "=[<n>]". With only short
// letters, the datatype follows a blank, as in "-n <n>".
void cli_format_option(char* buffer, const char* short_options, const char* long_options,
                       const char* datatype, int value_optional, const char* separator) {
  buffer[0] = '\0';
  BoundedText out{buffer, 0};
  const char* sep = or_empty(separator);
  if (short_options != nullptr) {
    for (const char* c = short_options; *c; ++c) {
      if (c != short_options) out.add(sep);
      out.add('-');
      out.add(*c);
    }
  }
  if (short_options != nullptr && long_options != nullptr) out.add(sep);
  if (long_options != nullptr) {
    out.add("--");
    for (const char* c = long_options; *c; ++c) {
      // Commas in long_options separate names, and each name gets its own "--".
      if (*c == ',') {
        out.add(sep);
        out.add("--");
      } else {
        out.add(*c);
      }
    }
  }
  if (datatype != nullptr) {
    if (long_options != nullptr)
      out.add('=');
    else if (short_options != nullptr)
      out.add(' ');
    if (value_optional) out.add('[');
    out.add(datatype);
    if (value_optional) out.add(']');
  }
}

void cli_text_append_option(cli_text* text, const char* short_options, const char* long_options,
                            const char* datatype, const char* suffix) {
  char buffer[CLI_OPTION_TEXT_SIZE];
  // Always separated by "|", and the value is never shown as optional here.
  cli_format_option(buffer, short_options, long_options, datatype, 0, "|");
  cli_text_append(text, buffer);
  if (suffix != nullptr) cli_text_append(text, suffix);
}

void cli_print_option(FILE* stream, const char* short_options, const char* long_options,
                      const char* datatype, const char* suffix) {
  cli_text* text = cli_text_new();
  cli_text_append_option(text, short_options, long_options, datatype, suffix);
  write_and_free(stream, text);
}

// Each entry appears once per required count, then in brackets for the optional rest, as
// append_repeated lays it out.
void cli_text_append_syntax(cli_text* text, void** table, const char* suffix) {
  for (int i = 0; !is_end(table, i); ++i) {
    const cli_argument* a = entry_at(table, i);
    char option[CLI_OPTION_TEXT_SIZE];
    cli_format_option(option, a->short_options, a->long_options, a->datatype,
                      a->flags & CLI_FLAG_OPTIONAL, "|");
    append_repeated(text, option, a->min_count, a->max_count);
  }
  if (suffix != nullptr) cli_text_append(text, suffix);
}

// Works in three passes. Required value-less options with a short letter are grouped after one
// dash, then optional ones go in one bracket, then every other entry is written on its own.
// Required a and b with optional c and d give " -ab[cd]"; with no required ones the group is "
// [-cd]".
void cli_text_append_syntax_compact(cli_text* text, void** table, const char* suffix) {
  bool wrote_required = false;
  for (int i = 0; !is_end(table, i); ++i) {
    const cli_argument* a = entry_at(table, i);
    if ((a->flags & CLI_FLAG_VALUE) || !has_letters(a->short_options) || a->min_count < 1)
      continue;
    cli_text_append_format(text, wrote_required ? "%c" : " -%c", a->short_options[0]);
    wrote_required = true;
  }
  bool wrote_optional = false;
  for (int i = 0; !is_end(table, i); ++i) {
    const cli_argument* a = entry_at(table, i);
    if ((a->flags & CLI_FLAG_VALUE) || !has_letters(a->short_options) || a->min_count >= 1)
      continue;
    const char* format = wrote_optional ? "%c" : wrote_required ? "[%c" : " [-%c";
    cli_text_append_format(text, format, a->short_options[0]);
    wrote_optional = true;
  }
  if (wrote_optional) cli_text_append(text, "]");

  for (int i = 0; !is_end(table, i); ++i) {
    const cli_argument* a = entry_at(table, i);
    // Skips the value-less entries with a short letter, which the two grouped passes already
    // wrote.
    if (!(a->flags & CLI_FLAG_VALUE) && has_letters(a->short_options)) continue;
    bool optional = a->flags & CLI_FLAG_OPTIONAL;
    const char* datatype = a->datatype;
    cli_text* item = cli_text_new();
    // The item names the first short letter, or else the first long name before any comma.
    if (has_letters(a->short_options)) {
      cli_text_append_format(item, "-%c", a->short_options[0]);
      if (datatype) cli_text_append(item, " ");
    } else if (has_letters(a->long_options)) {
      cli_text_append_format(item, "--%.*s", static_cast<int>(strcspn(a->long_options, ",")),
                             a->long_options);
      if (datatype) cli_text_append(item, "=");
    }
    if (datatype) cli_text_append_format(item, optional ? "[%s]" : "%s", datatype);
    // An entry with no name and no datatype gives an empty item and is left out.
    if (*cli_text_get(item) != '\0')
      append_repeated(text, cli_text_get(item), a->min_count, a->max_count);
    cli_text_free(item);
  }
  if (suffix != nullptr) cli_text_append(text, suffix);
}

void cli_text_append_option_help(cli_text* text, void** table, const char* format) {
  // The format gets the option text and then the help text as its two %s arguments. Entries
  // without help are left out.
  if (format == nullptr) format = "  %-20s %s\n";
  for (int i = 0; !is_end(table, i); ++i) {
    const cli_argument* a = entry_at(table, i);
    if (a->help == nullptr) continue;
    char option[CLI_OPTION_TEXT_SIZE];
    cli_format_option(option, a->short_options, a->long_options, a->datatype,
                      a->flags & CLI_FLAG_OPTIONAL, ", ");
    cli_text_append_format(text, format, option, a->help);
  }
}

void cli_text_append_option_help_gnu(cli_text* text, void** table) {
  for (int i = 0; !is_end(table, i); ++i) {
    const cli_argument* a = entry_at(table, i);
    if (a->help == nullptr) continue;
    char option[CLI_OPTION_TEXT_SIZE];
    // Long-only options line up behind the short ones of other lines.
    bool indent = !has_letters(a->short_options) && has_letters(a->long_options);
    cli_format_option(option, a->short_options, a->long_options, a->datatype,
                      a->flags & CLI_FLAG_OPTIONAL, ", ");
    char column[CLI_OPTION_TEXT_SIZE + 4];
    snprintf(column, sizeof column, "%s%s", indent ? "    " : "", option);
    // A column wider than 25 takes its own line, and the help starts on the next one at column 28:
    // the width of two blanks, 25 padded characters and one more blank.
    if (strlen(column) > 25) {
      cli_text_append_format(text, "  %-25s %s\n", column, "");
      column[0] = '\0';
    }
    cli_text_append_format(text, "  %-25s ", column);
    // Continuation lines are indented by 28 blanks to line up with the first line, and wrap at
    // column 79.
    append_wrapped(text, 28, 79, a->help);
  }
  // A blank line closes the list.
  cli_text_append(text, "\n");
}

void cli_print_wrapped(FILE* stream, int left_margin, int right_margin, const char* text) {
  cli_text* out = cli_text_new();
  append_wrapped(out, left_margin, right_margin, text);
  write_and_free(stream, out);
}

// Any code not listed is printed as the letter of an unknown short option.
void cli_end_error(void*, cli_text* text, int32_t code, const char* value,
                   const char* program_name) {
  append_prefix(text, program_name);
  value = or_empty(value);
  switch (code) {
    case CLI_ERROR_TOO_MANY: cli_text_append(text, "too many errors to display"); break;
    case CLI_ERROR_EXCESS: cli_text_append(text, "insufficient memory"); break;
    case CLI_ERROR_UNEXPECTED: cli_text_append_format(text, "unexpected argument \"%s\"", value); break;
    case CLI_ERROR_INVALID: cli_text_append_format(text, "invalid option \"%s\"", value); break;
    case CLI_ERROR_MISSING_VALUE:
      cli_text_append_format(text, "option \"%s\" requires an argument", value);
      break;
    default: cli_text_append_format(text, "invalid option \"-%c\"", static_cast<char>(code)); break;
  }
  cli_text_append(text, "\n");
}

void cli_literal_error(void* parent, cli_text* text, int32_t code, const char*,
                       const char* program_name) {
  const cli_argument* a = static_cast<cli_argument*>(parent);
  // Only missing and excess counts produce text; other codes add nothing.
  if (code == CLI_ERROR_MISSING) {
    cli_text_append_format(text, "%s: missing option ", or_empty(program_name));
    cli_text_append_option(text, a->short_options, a->long_options, a->datatype, "\n");
    cli_text_append(text, "\n");
  } else if (code == CLI_ERROR_EXCESS) {
    cli_text_append_format(text, "%s: extraneous option ", or_empty(program_name));
    cli_text_append_option(text, a->short_options, a->long_options, a->datatype, "\n");
  }
}

// The texts that integer and path-list arguments share; answers false for a
// code they do not share.
static bool append_count_error(const cli_argument* a, cli_text* text, int32_t code,
                               const char* value) {
  if (code == CLI_ERROR_MISSING) {
    cli_text_append(text, "missing option ");
    cli_text_append_option(text, a->short_options, a->long_options, a->datatype, "\n");
    return true;
  }
  // The excess text shows the rejected value where the datatype would go, e.g. "--file=extra.txt".
  if (code == CLI_ERROR_EXCESS) {
    cli_text_append(text, "excess option ");
    cli_text_append_option(text, a->short_options, a->long_options, or_empty(value), "\n");
    return true;
  }
  return false;
}

void cli_integer_error(void* parent, cli_text* text, int32_t code, const char* value,
                       const char* program_name) {
  const cli_argument* a = static_cast<cli_argument*>(parent);
  append_prefix(text, program_name);
  if (append_count_error(a, text, code, value)) return;
  // CLI_ERROR_UNEXPECTED comes from text that read_integer could not parse, and CLI_ERROR_INVALID
  // from a number outside its range.
  if (code == CLI_ERROR_UNEXPECTED) {
    cli_text_append_format(text, "invalid argument \"%s\" to option ", or_empty(value));
    cli_text_append_option(text, a->short_options, a->long_options, a->datatype, "\n");
  } else if (code == CLI_ERROR_INVALID) {
    cli_text_append(text, "integer overflow at option ");
    cli_text_append_option(text, a->short_options, a->long_options, a->datatype, " ");
    cli_text_append_format(text, "(%s is too large)\n", or_empty(value));
  }
}

void cli_path_list_error(void* parent, cli_text* text, int32_t code, const char* value,
                         const char* program_name) {
  cli_path_list* p = static_cast<cli_path_list*>(parent);
  append_prefix(text, program_name);
  if (append_count_error(&p->hdr, text, code, value)) return;
  // Other codes are passed to error_callback shifted back down by CLI_USER_CODE_SHIFT, reversing
  // cli_path_list_check. With no callback, nothing more is written after the prefix.
  if (p->error_callback != nullptr)
    p->error_callback(p, p->destination, text, code >> CLI_USER_CODE_SHIFT, value, program_name);
}

void cli_text_append_errors(cli_text* text, cli_end* end, const char* program_name) {
  // Reports the recorded errors in order, each through the error procedure of the argument that
  // caused it. A parent without an error procedure adds no text.
  for (int32_t i = 0; i < end->hdr.count; ++i) {
    cli_argument* parent = static_cast<cli_argument*>(end->parents[i]);
    if (parent->error != nullptr)
      parent->error(parent, text, end->codes[i], end->values[i], program_name);
  }
}

// Each print function builds its text in a fresh buffer, writes it to the stream and frees it.
void cli_print_errors(FILE* stream, cli_end* end, const char* program_name) {
  cli_text* text = cli_text_new();
  cli_text_append_errors(text, end, program_name);
  write_and_free(stream, text);
}

void cli_print_syntax(FILE* stream, void** table, const char* suffix) {
  cli_text* text = cli_text_new();
  cli_text_append_syntax(text, table, suffix);
  write_and_free(stream, text);
}

void cli_print_syntax_compact(FILE* stream, void** table, const char* suffix) {
  cli_text* text = cli_text_new();
  cli_text_append_syntax_compact(text, table, suffix);
  write_and_free(stream, text);
}

void cli_print_option_help(FILE* stream, void** table, const char* format) {
  cli_text* text = cli_text_new();
  cli_text_append_option_help(text, table, format);
  write_and_free(stream, text);
}

void cli_print_option_help_gnu(FILE* stream, void** table) {
  cli_text* text = cli_text_new();
  cli_text_append_option_help_gnu(text, table);
  write_and_free(stream, text);
}
