// Regular expressions: the converter's password-file scan, a literal search
// that the first-character hint speeds up, and a pattern that needs the
// large thread lists.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/regex.h"

namespace {

std::string PasswordFile(int entries) {
  std::string text = "{\n";
  char line[96];
  for (int i = 0; i < entries; ++i) {
    snprintf(line, sizeof line, "  \"%08X\": \"password-%d-with-some-length\",\n", 0x10000000 + i, i);
    text += line;
  }
  text += "  \"default\": \"fallback\"\n}\n";
  return text;
}

void BM_PasswordFile(benchmark::State& state) {
  const std::string text = PasswordFile(static_cast<int>(state.range(0)));
  utf8_regex regex{};
  utf8_regex_compile(&regex, regex_password_entry_pattern, 4);
  int64_t entries = 0;
  for (auto _ : state) {
    regex_span spans[REGEX_MAX_SPANS] = {};
    while (utf8_regex_match(&regex, text.c_str(), spans, REGEX_NEXT) == REGEX_OK) ++entries;
  }
  utf8_regex_free(&regex);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["entries"] = benchmark::Counter(static_cast<double>(entries),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PasswordFile)->Arg(16)->Arg(1000);

std::string Haystack() {
  std::string text;
  while (text.size() < (1u << 20)) text += "lorem ipsum dolor sit amet, consectetur adipiscing ";
  return text + "zebra";
}

void Search(benchmark::State& state, const char* pattern, uint32_t flags) {
  const std::string text = Haystack();
  utf8_regex regex{};
  utf8_regex_compile(&regex, pattern, flags);
  for (auto _ : state) {
    regex_span spans[REGEX_MAX_SPANS] = {};
    benchmark::DoNotOptimize(utf8_regex_match(&regex, text.c_str(), spans, 0));
  }
  utf8_regex_free(&regex);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

// Leading literal: the hint skips to each "z" without starting threads.
void BM_LiteralHint(benchmark::State& state) { Search(state, "zebra", 0); }
BENCHMARK(BM_LiteralHint);

// The same search under ignore case.
void BM_LiteralHintIgnoreCase(benchmark::State& state) { Search(state, "ZEBRA", REGEX_IGNORE_CASE); }
BENCHMARK(BM_LiteralHintIgnoreCase);

// No hint: a thread starts at every position, on the small stack lists.
void BM_NoHint(benchmark::State& state) { Search(state, "[yz]ebra", 0); }
BENCHMARK(BM_NoHint);

// Ten alternatives alive at once overflow the small lists: every match runs
// again on the heap lists.
void BM_LargeLists(benchmark::State& state) {
  Search(state, "(o|p|q|r|s|t|u|v|w|x)(zz|zy|zx|zw|zv|zu|zt|zs|zr|zq)", 0);
}
BENCHMARK(BM_LargeLists);

}  // namespace

BENCHMARK_MAIN();
