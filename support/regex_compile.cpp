// Pattern compiler: operator-precedence parsing of the pattern into a Thompson
// program. Operands are program fragments; "|" binds loosest, then the
// implicit concatenation, then the postfix "*", "+" and "?".
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/regex_program.h"
#include "support/utf8.h"

namespace {

enum { OPERAND_STACK = 20, OPERATOR_STACK = 19 };

// Longest pattern accepted, so that the program size computed from it stays
// far from any overflow; no real pattern comes near it.
constexpr size_t MAX_PATTERN_BYTES = 1u << 20;

enum token_kind {
  TOKEN_END,
  TOKEN_LITERAL,  // value: code point or class code
  TOKEN_ANY,
  TOKEN_LINE_BEGIN,
  TOKEN_LINE_END,
  TOKEN_TEXT_BEGIN,
  TOKEN_TEXT_END,
  TOKEN_TEXT_END_NEWLINE,
  TOKEN_WORD_BOUNDARY,
  TOKEN_NOT_WORD_BOUNDARY,
  TOKEN_OPEN,
  TOKEN_CLOSE,
  TOKEN_STAR,
  TOKEN_PLUS,
  TOKEN_QUESTION,
  TOKEN_ALTERNATION,
  TOKEN_BRACKET,
  TOKEN_FLAGS,
};

struct token {
  token_kind kind;
  uint32_t value;
};

struct fragment {
  int32_t first;
  int32_t last;  // the instruction whose next link is still open
};

enum operator_kind : uint8_t { OPERATOR_ALTERNATION = 1, OPERATOR_CONCAT = 2, OPERATOR_OPEN = 0 };

struct stacked_operator {
  operator_kind kind;
  int32_t group;
};

struct compiler {
  const char* p;
  bool quoted;  // inside \Q...\E
  bool ignore_case;
  bool dot_newline;
  regex_program* program;
  int32_t capacity;  // instructions the program block holds
  fragment operands[OPERAND_STACK];
  int32_t operand_count;
  stacked_operator operators[OPERATOR_STACK];
  int32_t operator_count;
};

// Every pattern byte yields at most two instructions ("?", "|" and the two
// group parentheses take two each, everything else one or none), plus the
// end instruction.
int32_t program_bound(size_t pattern_length) {
  return static_cast<int32_t>(pattern_length * 2 + 1);
}

int32_t emit(compiler* c, regex_op op, int32_t arg, int32_t* index) {
  if (c->program->inst_count >= c->capacity) return REGEX_OUT_OF_MEMORY;
  *index = c->program->inst_count++;
  c->program->insts[*index] = regex_inst{op, arg, -1};
  return REGEX_OK;
}

regex_inst& inst(compiler* c, int32_t index) { return c->program->insts[index]; }

uint32_t read_codepoint(compiler* c) {
  uint32_t cp = 0;
  const int32_t length = regex_decode(c->p, nullptr, &cp);
  if (length == 0) return 0;
  c->p += length;
  return cp;
}

// The hexadecimal number of "\x{...}", saturated above the code-point range
// so that a long digit string cannot overflow.
int32_t read_hex_escape(compiler* c, uint32_t* cp) {
  const char* close = strchr(c->p, '}');
  if (close == nullptr) return REGEX_UNOPENED_GROUP;
  uint32_t value = 0;
  for (const char* q = c->p; q < close; ++q) {
    const int digit = (*q >= '0' && *q <= '9')   ? *q - '0'
                      : (*q >= 'a' && *q <= 'f') ? *q - 'a' + 10
                      : (*q >= 'A' && *q <= 'F') ? *q - 'A' + 10
                                                 : -1;
    if (digit < 0) break;
    value = std::min<uint32_t>(value * 16 + static_cast<uint32_t>(digit), REGEX_NO_CODEPOINT);
  }
  c->p = close + 1;
  *cp = value;
  return REGEX_OK;
}

// The escape after a backslash, shared by pattern text and bracket
// expressions: a literal (code point or class code) or an assertion token.
int32_t read_escape(compiler* c, token* out) {
  const uint32_t e = read_codepoint(c);
  out->kind = TOKEN_LITERAL;
  switch (e) {
    case 0: out->value = '\\'; return REGEX_OK;  // a pattern ending in a backslash
    case 'A': out->kind = TOKEN_TEXT_BEGIN; return REGEX_OK;
    case 'z': out->kind = TOKEN_TEXT_END; return REGEX_OK;
    case 'Z': out->kind = TOKEN_TEXT_END_NEWLINE; return REGEX_OK;
    case 'b': out->kind = TOKEN_WORD_BOUNDARY; return REGEX_OK;
    case 'B': out->kind = TOKEN_NOT_WORD_BOUNDARY; return REGEX_OK;
    case 'd': out->value = REGEX_CLASS_CODE + REGEX_CLASS_ND; return REGEX_OK;
    case 'D': out->value = REGEX_CLASS_CODE + REGEX_CLASS_ND + REGEX_CLASS_NEGATED; return REGEX_OK;
    case 's': out->value = REGEX_CLASS_CODE + REGEX_CLASS_SPACE; return REGEX_OK;
    case 'S':
      out->value = REGEX_CLASS_CODE + REGEX_CLASS_SPACE + REGEX_CLASS_NEGATED;
      return REGEX_OK;
    case 'w': out->value = REGEX_CLASS_CODE + REGEX_CLASS_WORD; return REGEX_OK;
    case 'W':
      out->value = REGEX_CLASS_CODE + REGEX_CLASS_WORD + REGEX_CLASS_NEGATED;
      return REGEX_OK;
    case 'p':
    case 'P': {
      int32_t length = 0;
      const uint32_t code = regex_lookup_class_name(c->p, c->ignore_case, &length);
      if (code == 0) {
        // An unknown name stays text: the letter, then the name as written.
        out->value = e;
        return REGEX_OK;
      }
      c->p += length;
      out->value = e == 'P' ? code + REGEX_CLASS_NEGATED : code;
      return REGEX_OK;
    }
    case 'a': out->value = 7; return REGEX_OK;
    case 'f': out->value = 12; return REGEX_OK;
    case 'n': out->value = 10; return REGEX_OK;
    case 'r': out->value = 13; return REGEX_OK;
    case 't': out->value = 9; return REGEX_OK;
    case 'v': out->value = 11; return REGEX_OK;
    case 'x':
      if (*c->p == '{') {
        ++c->p;
        return read_hex_escape(c, &out->value);
      }
      out->value = 'x';
      return REGEX_OK;
    default: out->value = e; return REGEX_OK;
  }
}

// "(?" flag letters up to ")": i ignore case, s dot matches newline, "-"
// turns the following letters off.
int32_t read_flags(compiler* c) {
  bool on = true;
  for (;;) {
    const char f = *c->p;
    if (f == '\0') return REGEX_OK;  // the flags read so far apply; the pattern ends
    ++c->p;
    if (f == ')') return REGEX_OK;
    if (f == '-') {
      on = false;
    } else if (f == 'i') {
      c->ignore_case = on;
    } else if (f == 's') {
      c->dot_newline = on;
    } else {
      return REGEX_UNKNOWN_OPERATOR;
    }
  }
}

int32_t regex_next_char(compiler* c, token* out) {
  for (;;) {
    if (c->quoted) {
      if (c->p[0] == '\\' && c->p[1] == 'E') {
        c->p += 2;
        c->quoted = false;
        continue;
      }
      const uint32_t cp = read_codepoint(c);
      *out = token{cp == 0 ? TOKEN_END : TOKEN_LITERAL, cp};
      return REGEX_OK;
    }
    const uint32_t cp = read_codepoint(c);
    *out = token{TOKEN_LITERAL, cp};
    switch (cp) {
      case 0: out->kind = TOKEN_END; return REGEX_OK;
      case '\\':
        if (*c->p == 'Q') {
          ++c->p;
          c->quoted = true;
          continue;
        }
        return read_escape(c, out);
      case '$': out->kind = TOKEN_LINE_END; return REGEX_OK;
      case '(':
        if (*c->p == '?') {
          ++c->p;
          out->kind = TOKEN_FLAGS;
          return read_flags(c);
        }
        out->kind = TOKEN_OPEN;
        return REGEX_OK;
      case ')': out->kind = TOKEN_CLOSE; return REGEX_OK;
      case '*': out->kind = TOKEN_STAR; return REGEX_OK;
      case '+': out->kind = TOKEN_PLUS; return REGEX_OK;
      case '?': out->kind = TOKEN_QUESTION; return REGEX_OK;
      case '.': out->kind = TOKEN_ANY; return REGEX_OK;
      case '[': out->kind = TOKEN_BRACKET; return REGEX_OK;
      case '^': out->kind = TOKEN_LINE_BEGIN; return REGEX_OK;
      case '|': out->kind = TOKEN_ALTERNATION; return REGEX_OK;
      default: return REGEX_OK;
    }
  }
}

bool add_range(regex_class* cls, uint32_t first, uint32_t last) {
  if (cls->count >= REGEX_MAX_RANGES) return false;
  cls->ranges[cls->count++] = regex_range{first, last};
  return true;
}

uint32_t fold_if(const compiler* c, uint32_t cp) {
  return c->ignore_case && !regex_is_class_code(cp) ? utf8_casefold(cp) : cp;
}

// One bracket item: a code point or a class code; *at_end when the pattern
// ends first.
int32_t read_class_item(compiler* c, uint32_t* value, bool* at_end) {
  *at_end = false;
  if (c->p[0] == '[' && c->p[1] == ':') {
    int32_t length = 0;
    const uint32_t code = regex_lookup_posix_class(c->p + 2, c->ignore_case, &length);
    if (code != 0) {
      c->p += 2 + length;
      *value = code;
      return REGEX_OK;
    }
  }
  const uint32_t cp = read_codepoint(c);
  if (cp == 0) {
    *at_end = true;
    return REGEX_OK;
  }
  if (cp != '\\') {
    *value = cp;
    return REGEX_OK;
  }
  if (*c->p == '\0') {
    *at_end = true;
    return REGEX_OK;
  }
  token escaped{};
  const int32_t status = read_escape(c, &escaped);
  if (status != REGEX_OK) return status;
  // The assertion escapes mean nothing inside brackets: their letter stands.
  switch (escaped.kind) {
    case TOKEN_TEXT_BEGIN: *value = 'A'; break;
    case TOKEN_TEXT_END: *value = 'z'; break;
    case TOKEN_TEXT_END_NEWLINE: *value = 'Z'; break;
    case TOKEN_WORD_BOUNDARY: *value = 'b'; break;
    case TOKEN_NOT_WORD_BOUNDARY: *value = 'B'; break;
    default: *value = escaped.value; break;
  }
  return REGEX_OK;
}

int32_t regex_read_class(compiler* c, int32_t* class_index, bool* negated) {
  regex_program* program = c->program;
  if (program->class_count >= REGEX_MAX_CLASSES) return REGEX_TOO_MANY_CLASSES;
  *class_index = program->class_count++;
  regex_class* cls = &program->classes[*class_index];
  cls->count = 0;
  *negated = false;
  if (*c->p == '^') {
    ++c->p;
    *negated = true;
    add_range(cls, '\n', '\n');  // a negated expression never takes a newline
  }
  // Collecting stops when the room for ranges is used up; the rest of the
  // expression is then read as ordinary pattern text.
  while (cls->count < REGEX_MAX_RANGES) {
    if (*c->p == ']') {
      ++c->p;
      break;
    }
    uint32_t first = 0;
    bool at_end = false;
    int32_t status = read_class_item(c, &first, &at_end);
    if (status != REGEX_OK) return status;
    if (at_end) return REGEX_UNCLOSED_CLASS;
    // "a-b" is a range unless the "-" stands just before "]"
    if (!regex_is_class_code(first) && c->p[0] == '-' && c->p[1] != ']') {
      ++c->p;
      uint32_t last = 0;
      status = read_class_item(c, &last, &at_end);
      if (status != REGEX_OK) return status;
      if (at_end) return REGEX_UNCLOSED_CLASS;
      if (!regex_is_class_code(last)) {
        first = fold_if(c, first);
        last = fold_if(c, last);
        if (first <= last) add_range(cls, first, last);
        continue;
      }
      add_range(cls, fold_if(c, first), fold_if(c, first));
      add_range(cls, '-', '-');
      add_range(cls, last, last);
      continue;
    }
    first = fold_if(c, first);
    add_range(cls, first, first);
  }
  std::sort(cls->ranges, cls->ranges + cls->count,
            [](const regex_range& a, const regex_range& b) { return a.first < b.first; });
  // Overlapping ranges merge; touching ones stay apart.
  int32_t kept = 0;
  for (int32_t i = 0; i < cls->count; ++i) {
    if (kept > 0 && cls->ranges[i].first <= cls->ranges[kept - 1].last) {
      cls->ranges[kept - 1].last = std::max(cls->ranges[kept - 1].last, cls->ranges[i].last);
    } else {
      cls->ranges[kept++] = cls->ranges[i];
    }
  }
  cls->count = kept;
  return REGEX_OK;
}

int32_t push_operand(compiler* c, fragment f) {
  if (c->operand_count >= OPERAND_STACK) return REGEX_TOO_MANY_OPERANDS;
  c->operands[c->operand_count++] = f;
  return REGEX_OK;
}

int32_t regex_raise_operand_error() { return REGEX_MISSING_OPERAND; }

// Applies the operator on top of the operator stack to the top operands.
int32_t reduce_one(compiler* c) {
  if (c->operator_count == 0) return REGEX_OPERATOR_UNDERFLOW;
  const stacked_operator op = c->operators[--c->operator_count];
  if (c->operand_count < 2) return REGEX_OPERATOR_UNDERFLOW;
  const fragment y = c->operands[--c->operand_count];
  const fragment x = c->operands[--c->operand_count];
  if (op.kind == OPERATOR_CONCAT) {
    inst(c, x.last).next = y.first;
    return push_operand(c, fragment{x.first, y.last});
  }
  int32_t join = 0;
  int32_t branch = 0;
  int32_t status = emit(c, REGEX_OP_NOP, 0, &join);
  if (status == REGEX_OK) status = emit(c, REGEX_OP_BRANCH, x.first, &branch);
  if (status != REGEX_OK) return status;
  inst(c, branch).next = y.first;
  inst(c, x.last).next = join;
  inst(c, y.last).next = join;
  return push_operand(c, fragment{branch, join});
}

// Reduces every operator of at least the given precedence down to the
// nearest open parenthesis.
int32_t regex_reduce_operators(compiler* c, operator_kind lowest) {
  while (c->operator_count > 0) {
    const operator_kind top = c->operators[c->operator_count - 1].kind;
    if (top == OPERATOR_OPEN || top < lowest) break;
    const int32_t status = reduce_one(c);
    if (status != REGEX_OK) return status;
  }
  return REGEX_OK;
}

int32_t push_operator(compiler* c, operator_kind kind, int32_t group) {
  if (kind != OPERATOR_OPEN) {
    const int32_t status = regex_reduce_operators(c, kind);
    if (status != REGEX_OK) return status;
  }
  if (c->operator_count >= OPERATOR_STACK) return REGEX_TOO_MANY_OPERATORS;
  c->operators[c->operator_count++] = stacked_operator{kind, group};
  return REGEX_OK;
}

int32_t apply_postfix(compiler* c, token_kind kind) {
  fragment& x = c->operands[c->operand_count - 1];
  int32_t branch = 0;
  int32_t status = emit(c, REGEX_OP_BRANCH, x.first, &branch);
  if (status != REGEX_OK) return status;
  if (kind == TOKEN_STAR) {
    inst(c, x.last).next = branch;
    x = fragment{branch, branch};
  } else if (kind == TOKEN_PLUS) {
    inst(c, x.last).next = branch;
    x.last = branch;
  } else {
    int32_t skip = 0;
    status = emit(c, REGEX_OP_NOP, 0, &skip);
    if (status != REGEX_OK) return status;
    inst(c, branch).next = skip;
    inst(c, x.last).next = skip;
    x = fragment{branch, skip};
  }
  return REGEX_OK;
}

int32_t operand_token(compiler* c, const token& t, fragment* out) {
  regex_op op = REGEX_OP_NOP;
  int32_t arg = 0;
  switch (t.kind) {
    case TOKEN_LITERAL:
      arg = static_cast<int32_t>(t.value);
      op = REGEX_OP_LITERAL;
      if (c->ignore_case && !regex_is_class_code(t.value)) {
        op = REGEX_OP_LITERAL_FOLD;
        arg = static_cast<int32_t>(utf8_casefold(t.value));
      }
      break;
    case TOKEN_ANY: op = c->dot_newline ? REGEX_OP_ANY : REGEX_OP_ANY_BUT_NEWLINE; break;
    case TOKEN_LINE_BEGIN: op = REGEX_OP_LINE_BEGIN; break;
    case TOKEN_LINE_END: op = REGEX_OP_LINE_END; break;
    case TOKEN_TEXT_BEGIN: op = REGEX_OP_TEXT_BEGIN; break;
    case TOKEN_TEXT_END: op = REGEX_OP_TEXT_END; break;
    case TOKEN_TEXT_END_NEWLINE: op = REGEX_OP_TEXT_END_NEWLINE; break;
    case TOKEN_WORD_BOUNDARY: op = REGEX_OP_WORD_BOUNDARY; break;
    case TOKEN_NOT_WORD_BOUNDARY: op = REGEX_OP_NOT_WORD_BOUNDARY; break;
    case TOKEN_FLAGS: op = c->ignore_case ? REGEX_OP_FOLD_ON : REGEX_OP_FOLD_OFF; break;
    case TOKEN_BRACKET: {
      bool negated = false;
      const int32_t status = regex_read_class(c, &arg, &negated);
      if (status != REGEX_OK) return status;
      op = negated ? REGEX_OP_NEGATED_CLASS : REGEX_OP_CLASS;
      break;
    }
    default: return REGEX_UNKNOWN_OPERATOR;
  }
  int32_t index = 0;
  const int32_t status = emit(c, op, arg, &index);
  *out = fragment{index, index};
  return status;
}

int32_t close_group(compiler* c) {
  int32_t status = regex_reduce_operators(c, OPERATOR_ALTERNATION);
  if (status != REGEX_OK) return status;
  if (c->operator_count == 0) return REGEX_UNOPENED_GROUP;
  const int32_t group = c->operators[--c->operator_count].group;
  if (c->operand_count == 0) return REGEX_OPERATOR_UNDERFLOW;
  fragment& x = c->operands[c->operand_count - 1];
  int32_t start = 0;
  int32_t end = 0;
  status = emit(c, REGEX_OP_CAPTURE_START, group, &start);
  if (status == REGEX_OK) status = emit(c, REGEX_OP_CAPTURE_END, group, &end);
  if (status != REGEX_OK) return status;
  inst(c, start).next = x.first;
  inst(c, x.last).next = end;
  x = fragment{start, end};
  return REGEX_OK;
}

int32_t parse(compiler* c) {
  // Whether the token before stands as an operand (an operand, ")" or a
  // postfix operator), so that an operand after it concatenates.
  bool after_operand = false;
  token_kind previous = TOKEN_END;
  for (;;) {
    token t{};
    int32_t status = regex_next_char(c, &t);
    if (status != REGEX_OK) return status;
    switch (t.kind) {
      case TOKEN_END: {
        if (previous == TOKEN_ALTERNATION) return regex_raise_operand_error();
        status = regex_reduce_operators(c, OPERATOR_ALTERNATION);
        if (status != REGEX_OK) return status;
        if (c->operator_count > 0) return REGEX_UNCLOSED_GROUP;
        return c->operand_count <= 1 ? REGEX_OK : REGEX_OPERATOR_UNDERFLOW;
      }
      case TOKEN_OPEN:
        if (c->program->group_count >= REGEX_MAX_GROUPS) return REGEX_TOO_MANY_GROUPS;
        if (after_operand) status = push_operator(c, OPERATOR_CONCAT, 0);
        if (status == REGEX_OK) status = push_operator(c, OPERATOR_OPEN, ++c->program->group_count);
        after_operand = false;
        break;
      case TOKEN_CLOSE:
        if (previous == TOKEN_OPEN || previous == TOKEN_ALTERNATION) {
          return regex_raise_operand_error();
        }
        status = close_group(c);
        after_operand = true;
        break;
      case TOKEN_STAR:
      case TOKEN_PLUS:
      case TOKEN_QUESTION:
        if (!after_operand) return regex_raise_operand_error();
        status = apply_postfix(c, t.kind);
        break;
      case TOKEN_ALTERNATION:
        if (!after_operand) return regex_raise_operand_error();
        status = push_operator(c, OPERATOR_ALTERNATION, 0);
        after_operand = false;
        break;
      default: {
        if (after_operand) status = push_operator(c, OPERATOR_CONCAT, 0);
        fragment f{};
        if (status == REGEX_OK) status = operand_token(c, t, &f);
        if (status == REGEX_OK) status = push_operand(c, f);
        after_operand = true;
        break;
      }
    }
    if (status != REGEX_OK) return status;
    previous = t.kind;
  }
}

// Moves a link on past no-operation instructions. Each chain of them is
// walked once: every no-operation on it is then linked straight to the end
// of the chain, so that later links into the chain cost one step. Walking
// the chain anew for every link made compiling quadratic in the length of
// the pattern. A no-operation's arg is unused; it marks the walk, which
// also ends a chain that comes back to itself.
enum : int32_t { NOP_UNSEEN = 0, NOP_ON_WALK = 1, NOP_RESOLVED = 2 };

bool is_nop(const regex_program* program, int32_t index) {
  return index >= 0 && program->insts[index].op == REGEX_OP_NOP;
}

int32_t skip_nops(regex_program* program, int32_t index) {
  int32_t end = index;
  while (is_nop(program, end) && program->insts[end].arg == NOP_UNSEEN) {
    program->insts[end].arg = NOP_ON_WALK;
    end = program->insts[end].next;
  }
  // A resolved no-operation already links to its chain's end; one met on
  // this walk closes a loop of no-operations, which stays where it is.
  if (is_nop(program, end) && program->insts[end].arg == NOP_RESOLVED) end = program->insts[end].next;
  for (int32_t at = index; is_nop(program, at) && program->insts[at].arg == NOP_ON_WALK;) {
    regex_inst& nop = program->insts[at];
    at = nop.next;
    nop.arg = NOP_RESOLVED;
    nop.next = end;
  }
  return end;
}

}  // namespace

int32_t regex_compile_program(const char* pattern, uint32_t flags, regex_program** out) {
  *out = nullptr;
  const size_t pattern_length = strlen(pattern);
  if (pattern_length > MAX_PATTERN_BYTES) return REGEX_OUT_OF_MEMORY;
  const int32_t capacity = program_bound(pattern_length);
  const size_t header = offsetof(regex_program, insts);
  auto* program = static_cast<regex_program*>(
      calloc(1, header + sizeof(regex_inst) * static_cast<size_t>(capacity)));
  if (program == nullptr) return REGEX_OUT_OF_MEMORY;
  program->ignore_case = (flags & REGEX_IGNORE_CASE) != 0;
  program->dot_newline = (flags & REGEX_DOT_NEWLINE) != 0;

  compiler c{};
  c.p = pattern;
  c.ignore_case = program->ignore_case != 0;
  c.dot_newline = program->dot_newline != 0;
  c.program = program;
  c.capacity = capacity;
  int32_t status = parse(&c);
  int32_t end = 0;
  if (status == REGEX_OK) status = emit(&c, REGEX_OP_END, 0, &end);
  if (status != REGEX_OK) {
    free(program);
    return status;
  }
  if (c.operand_count == 1) {
    inst(&c, c.operands[0].last).next = end;
    program->start = c.operands[0].first;
  } else {
    program->start = end;  // the empty pattern
  }
  for (int32_t i = 0; i < program->inst_count; ++i) {
    regex_inst& in = program->insts[i];
    in.next = skip_nops(program, in.next);
    if (in.op == REGEX_OP_BRANCH) in.arg = skip_nops(program, in.arg);
  }
  program->start = skip_nops(program, program->start);

  auto* shrunk = static_cast<regex_program*>(
      realloc(program, header + sizeof(regex_inst) * static_cast<size_t>(program->inst_count)));
  *out = shrunk != nullptr ? shrunk : program;
  return REGEX_OK;
}
