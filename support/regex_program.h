// The compiled form of a regular expression, shared by the compiler and the
// matcher. Instructions link to one another by index so that the program can
// be shrunk in place after compiling.
#pragma once

#include <cstdint>

#include "support/regex.h"

enum regex_op : uint8_t {
  REGEX_OP_LITERAL,        // arg: code point, or a class code
  REGEX_OP_LITERAL_FOLD,   // arg: case-folded code point
  REGEX_OP_ANY_BUT_NEWLINE,
  REGEX_OP_ANY,
  REGEX_OP_LINE_BEGIN,
  REGEX_OP_TEXT_BEGIN,
  REGEX_OP_LINE_END,
  REGEX_OP_TEXT_END,
  REGEX_OP_TEXT_END_NEWLINE,  // end of text, or before a final newline
  REGEX_OP_CLASS,             // arg: bracket expression index
  REGEX_OP_NEGATED_CLASS,
  REGEX_OP_WORD_BOUNDARY,
  REGEX_OP_NOT_WORD_BOUNDARY,
  REGEX_OP_FOLD_ON,
  REGEX_OP_FOLD_OFF,
  REGEX_OP_CAPTURE_START,  // arg: group number
  REGEX_OP_CAPTURE_END,
  REGEX_OP_BRANCH,  // arg: first successor; next: second successor
  REGEX_OP_NOP,
  REGEX_OP_END,
};

struct regex_inst {
  regex_op op;
  int32_t arg;
  int32_t next;
};

enum { REGEX_MAX_CLASSES = 16, REGEX_MAX_RANGES = 32 };

// A class item is held as a range whose first and last are its class code;
// class codes lie above every code point, so they sort after them.
struct regex_range {
  uint32_t first;
  uint32_t last;
};

struct regex_class {
  int32_t count;
  regex_range ranges[REGEX_MAX_RANGES];
};

struct regex_program {
  int32_t start;  // first instruction
  uint8_t ignore_case;
  uint8_t dot_newline;
  int32_t group_count;
  int32_t class_count;
  int32_t inst_count;
  regex_class classes[REGEX_MAX_CLASSES];
  regex_inst insts[1];  // inst_count entries follow in the same block
};

// Code points above U+10FFFF never occur in decoded text; a pattern that
// names one gets this value, which nothing matches.
constexpr uint32_t REGEX_NO_CODEPOINT = 0x110000;
// A decoded byte that is not part of valid UTF-8 stands for itself as U+FFFD.
constexpr uint32_t REGEX_INVALID_CODEPOINT = 0xFFFD;

// Class codes: REGEX_CLASS_CODE + kind, plus REGEX_CLASS_NEGATED for the
// complement.
constexpr uint32_t REGEX_CLASS_CODE = 0x200000;
constexpr uint32_t REGEX_CLASS_NEGATED = 0x100;

enum regex_class_kind : uint32_t {
  REGEX_CLASS_ALPHA,
  REGEX_CLASS_CASED,
  REGEX_CLASS_ND,
  REGEX_CLASS_LOWER,
  REGEX_CLASS_UPPER,
  REGEX_CLASS_CC,
  REGEX_CLASS_ALNUM,
  REGEX_CLASS_BLANK,
  REGEX_CLASS_SPACE,
  REGEX_CLASS_WORD,
  REGEX_CLASS_XDIGIT,
  REGEX_CLASS_LT,
  REGEX_CLASS_NL,
  REGEX_CLASS_PC,
  REGEX_CLASS_PD,
  REGEX_CLASS_PF,
  REGEX_CLASS_PI,
  REGEX_CLASS_ZL,
  REGEX_CLASS_ZP,
  REGEX_CLASS_ZS,
  REGEX_CLASS_SC,
  REGEX_CLASS_ARABIC,
  REGEX_CLASS_CYRILLIC,
  REGEX_CLASS_DEVANAGARI,
  REGEX_CLASS_GREEK,
  REGEX_CLASS_HAN,
  REGEX_CLASS_LATIN,
  // POSIX bracket classes: ASCII definitions only
  REGEX_CLASS_POSIX_ALNUM,
  REGEX_CLASS_POSIX_ALPHA,
  REGEX_CLASS_POSIX_ASCII,
  REGEX_CLASS_POSIX_BLANK,
  REGEX_CLASS_POSIX_CNTRL,
  REGEX_CLASS_POSIX_DIGIT,
  REGEX_CLASS_POSIX_GRAPH,
  REGEX_CLASS_POSIX_LOWER,
  REGEX_CLASS_POSIX_PRINT,
  REGEX_CLASS_POSIX_PUNCT,
  REGEX_CLASS_POSIX_SPACE,
  REGEX_CLASS_POSIX_UPPER,
  REGEX_CLASS_POSIX_XDIGIT,
  REGEX_CLASS_POSIX_WORD,
};

inline bool regex_is_class_code(uint32_t value) { return value >= REGEX_CLASS_CODE; }

// Whether the code point belongs to the class that the class code names.
bool regex_class_matches(uint32_t class_code, uint32_t cp);
// Looks up a braced name ("{Greek}...") at text; answers the class code and
// stores the number of bytes the name takes, or answers 0 when no row fits.
uint32_t regex_lookup_class_name(const char* text, bool ignore_case, int32_t* name_length);
// Looks up a POSIX class at text, which starts just after "[:"; answers the
// class code and stores the bytes up to and including ":]", or 0.
uint32_t regex_lookup_posix_class(const char* text, bool ignore_case, int32_t* length);

// Decodes the code point at p without reading at or beyond end (null: the
// text's NUL) and answers its length in bytes (0 only at the end); invalid
// bytes come back one at a time as REGEX_INVALID_CODEPOINT.
int32_t regex_decode(const char* p, const char* end, uint32_t* cp);

int32_t regex_compile_program(const char* pattern, uint32_t flags, regex_program** out);
int32_t regex_match_program(const regex_program* program, const char* text, regex_span* spans,
                            uint32_t flags);
