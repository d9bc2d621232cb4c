// Parallel-thread matcher: reads the text once, one code point at a time, and
// keeps at most one thread per instruction for the current and the next
// position. The first attempt runs on small lists on the stack; a pattern
// that needs more parallel threads runs again on larger lists on the heap.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/regex_program.h"
#include "support/utf8.h"

namespace {

enum { SMALL_LIST = 8, LARGE_LIST = 98 };

struct regex_thread {
  int32_t pc;
  regex_span spans[REGEX_MAX_SPANS];
};

struct thread_list {
  regex_thread* threads;
  int32_t count;
  int32_t slots;
};

struct run_state {
  const regex_program* program;
  const char* text;  // the text given: line and text begin refer to it
  const char* end;   // search end, or null for the text's NUL
  uint32_t flags;
  int32_t span_count;
  bool fold;  // case folding of bracket expressions, switched by (?i) and (?-i)
  bool matched;
  bool overflow;
  regex_span best[REGEX_MAX_SPANS];
};

bool at_text_end(const run_state& run, const char* pos) {
  return run.end != nullptr ? (pos >= run.end || *pos == '\0') : *pos == '\0';
}

// The code point that ends just before pos, never looking before the text.
uint32_t previous_codepoint(const char* text, const char* pos) {
  const char* q = pos - 1;
  for (int steps = 1; q > text && steps < UTF8_MAX_BYTES && utf8_is_continuation(*q); ++steps) --q;
  uint32_t cp = 0;
  if (regex_decode(q, pos, &cp) == pos - q) return cp;
  return REGEX_INVALID_CODEPOINT;
}

enum { DEAD_THREAD = -1 };

// processed: the index of the last thread of the list that has already run
// (-1 for a list not yet run).
void regex_add_thread(run_state* run, thread_list* list, int32_t pc, const regex_span* spans,
                      int32_t processed) {
  // A thread that starts after a match found already can never win.
  if (run->matched && spans[0].ptr > run->best[0].ptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    regex_thread& t = list->threads[i];
    if (t.pc != pc) continue;
    if (spans[0].ptr >= t.spans[0].ptr) return;
    if (i > processed) {
      memcpy(t.spans, spans, sizeof(regex_span) * run->span_count);
      return;
    }
    // The entry has run already with a later start: the earlier thread must
    // run as well, so it takes a new entry and the old one is retired.
    t.pc = DEAD_THREAD;
    break;
  }
  if (list->count + 1 >= list->slots) {
    run->overflow = true;
    return;
  }
  regex_thread& t = list->threads[list->count++];
  t.pc = pc;
  memcpy(t.spans, spans, sizeof(regex_span) * run->span_count);
}

bool class_accepts(const regex_class& cls, uint32_t cp) {
  for (int32_t i = 0; i < cls.count; ++i) {
    const regex_range& r = cls.ranges[i];
    if (regex_is_class_code(r.first)) {
      if (regex_class_matches(r.first, cp)) return true;
    } else if (cp >= r.first && cp <= r.last) {
      return true;
    }
  }
  return false;
}

bool literal_accepts(uint32_t literal, uint32_t cp) {
  return regex_is_class_code(literal) ? regex_class_matches(literal, cp) : literal == cp;
}

bool on_line_start(const run_state& run, const char* pos) {
  return pos == run.text || pos[-1] == '\n';
}

void record_match(run_state* run, const regex_span* spans, const char* pos, bool line_end) {
  if ((run->flags & REGEX_WHOLE_LINES) != 0 && (!on_line_start(*run, spans[0].ptr) || !line_end)) {
    return;
  }
  const int64_t length = pos - spans[0].ptr;
  if (run->matched && (spans[0].ptr > run->best[0].ptr ||
                       (spans[0].ptr == run->best[0].ptr && length <= run->best[0].length))) {
    return;
  }
  memcpy(run->best, spans, sizeof(regex_span) * run->span_count);
  run->best[0].length = length;
  run->matched = true;
}

// Runs every thread of the current list at pos; cp is the code point there
// (unused at the end of the text), prev the one before it.
void step(run_state* run, thread_list* current, thread_list* next, const char* pos, bool at_end,
          uint32_t cp, int32_t cp_length, uint32_t prev) {
  const regex_inst* insts = run->program->insts;
  const bool at_start = pos == run->text;
  const bool before_final_newline =
      !at_end && cp == '\n' && at_text_end(*run, pos + cp_length);
  regex_span spans[REGEX_MAX_SPANS];
  for (int32_t i = 0; i < current->count && !run->overflow; ++i) {
    int32_t pc = current->threads[i].pc;
    if (pc == DEAD_THREAD) continue;
    memcpy(spans, current->threads[i].spans, sizeof(regex_span) * run->span_count);
    for (bool alive = true; alive && !run->overflow;) {
      const regex_inst& in = insts[pc];
      bool accepted = false;
      switch (in.op) {
        case REGEX_OP_LITERAL:
          accepted = !at_end && literal_accepts(static_cast<uint32_t>(in.arg), cp);
          break;
        case REGEX_OP_LITERAL_FOLD:
          accepted = !at_end && utf8_casefold(cp) == static_cast<uint32_t>(in.arg);
          break;
        case REGEX_OP_ANY_BUT_NEWLINE: accepted = !at_end && cp != '\n'; break;
        case REGEX_OP_ANY: accepted = !at_end; break;
        case REGEX_OP_CLASS:
        case REGEX_OP_NEGATED_CLASS:
          if (!at_end) {
            const uint32_t c = run->fold ? utf8_casefold(cp) : cp;
            accepted = class_accepts(run->program->classes[in.arg], c) ==
                       (in.op == REGEX_OP_CLASS);
          }
          break;
        case REGEX_OP_LINE_BEGIN:
          if (!on_line_start(*run, pos)) alive = false;
          pc = in.next;
          continue;
        case REGEX_OP_TEXT_BEGIN:
          if (!at_start) alive = false;
          pc = in.next;
          continue;
        case REGEX_OP_LINE_END:
          if (!at_end && cp != '\n') alive = false;
          pc = in.next;
          continue;
        case REGEX_OP_TEXT_END:
          if (!at_end) alive = false;
          pc = in.next;
          continue;
        case REGEX_OP_TEXT_END_NEWLINE:
          if (!at_end && !before_final_newline) alive = false;
          pc = in.next;
          continue;
        case REGEX_OP_WORD_BOUNDARY:
        case REGEX_OP_NOT_WORD_BOUNDARY: {
          const bool boundary = at_start || at_end || utf8_isword(prev) != utf8_isword(cp);
          const bool not_boundary = !at_start && !at_end && utf8_isword(prev) == utf8_isword(cp);
          if (!(in.op == REGEX_OP_WORD_BOUNDARY ? boundary : not_boundary)) alive = false;
          pc = in.next;
          continue;
        }
        case REGEX_OP_FOLD_ON:
        case REGEX_OP_FOLD_OFF:
          run->fold = in.op == REGEX_OP_FOLD_ON;
          pc = in.next;
          continue;
        case REGEX_OP_CAPTURE_START:
          spans[in.arg] = regex_span{pos, 0};
          pc = in.next;
          continue;
        case REGEX_OP_CAPTURE_END:
          spans[in.arg].length = pos - spans[in.arg].ptr;
          pc = in.next;
          continue;
        case REGEX_OP_BRANCH:
          regex_add_thread(run, current, in.arg, spans, i);
          pc = in.next;
          continue;
        case REGEX_OP_NOP:
          pc = in.next;
          continue;
        case REGEX_OP_END:
          record_match(run, spans, pos, at_end || cp == '\n');
          alive = false;
          continue;
      }
      if (accepted) regex_add_thread(run, next, in.next, spans, -1);
      alive = false;
    }
  }
}

// Moves pos on to where the program's first instruction can succeed: the
// next occurrence of a leading ASCII literal, or the next line start.
const char* skip_hint(const run_state& run, const char* pos) {
  const regex_inst& first = run.program->insts[run.program->start];
  const bool literal = first.op == REGEX_OP_LITERAL && first.arg < 128;
  const bool folded = first.op == REGEX_OP_LITERAL_FOLD && first.arg < 128;
  if (literal || folded) {
    const int wanted = first.arg;
    while (!at_text_end(run, pos)) {
      const uint8_t b = static_cast<uint8_t>(*pos);
      if (b == wanted) return pos;
      // Non-ASCII letters fold to ASCII ones too (U+212A to k, U+017F to
      // s), so under folding every non-ASCII code point is a candidate.
      if (folded && (tolower(b) == wanted || b >= 0x80)) return pos;
      ++pos;
    }
    return pos;
  }
  if (first.op == REGEX_OP_LINE_BEGIN) {
    while (!on_line_start(run, pos) && !at_text_end(run, pos)) ++pos;
  }
  return pos;
}

int32_t regex_execute(run_state* run, const char* start, thread_list* current,
                      thread_list* next) {
  const char* pos = start;
  uint32_t prev = pos == run->text ? 0 : previous_codepoint(run->text, pos);
  current->count = 0;
  regex_span fresh[REGEX_MAX_SPANS] = {};
  for (;;) {
    if (!run->matched && current->count == 0) {
      const char* moved = skip_hint(*run, pos);
      if (moved != pos) {
        pos = moved;
        prev = previous_codepoint(run->text, pos);
      }
    }
    const bool at_end = at_text_end(*run, pos);
    uint32_t cp = 0;
    const int32_t cp_length = at_end ? 0 : regex_decode(pos, run->end, &cp);
    if (!run->matched) {
      fresh[0].ptr = pos;
      regex_add_thread(run, current, run->program->start, fresh, -1);
    }
    next->count = 0;
    step(run, current, next, pos, at_end, cp, cp_length, prev);
    if (run->overflow) return REGEX_CANNOT_RUN;
    if (at_end) break;
    thread_list swap = *current;
    *current = *next;
    *next = swap;
    prev = cp;
    pos += cp_length;
    if (run->matched && current->count == 0) break;
  }
  return run->matched ? REGEX_OK : REGEX_NO_MATCH;
}

}  // namespace

int32_t regex_match_program(const regex_program* program, const char* text, regex_span* spans,
                            uint32_t flags) {
  run_state run{};
  run.program = program;
  run.text = text;
  run.flags = flags;
  run.span_count = program->group_count + 1;
  const char* start = text;
  // The range to search comes from span 0 of the caller's spans; "within" is
  // looked at before "next".
  if ((flags & REGEX_WITHIN) != 0 && spans[0].length > 0) {
    start = spans[0].ptr;
    run.end = spans[0].ptr + spans[0].length;
  } else if ((flags & REGEX_NEXT) != 0 && spans[0].length > 0) {
    start = spans[0].ptr + spans[0].length;
  }

  regex_thread small[2][SMALL_LIST];
  thread_list current{small[0], 0, SMALL_LIST};
  thread_list next{small[1], 0, SMALL_LIST};
  run.fold = program->ignore_case != 0;
  int32_t result = regex_execute(&run, start, &current, &next);
  if (result == REGEX_CANNOT_RUN) {
    auto* large = static_cast<regex_thread*>(malloc(sizeof(regex_thread) * 2 * LARGE_LIST));
    if (large == nullptr) return REGEX_CANNOT_RUN;
    current = thread_list{large, 0, LARGE_LIST};
    next = thread_list{large + LARGE_LIST, 0, LARGE_LIST};
    run.fold = program->ignore_case != 0;
    run.matched = false;
    run.overflow = false;
    result = regex_execute(&run, start, &current, &next);
    free(large);
  }
  if (result == REGEX_OK) memcpy(spans, run.best, sizeof(regex_span) * run.span_count);
  return result;
}
