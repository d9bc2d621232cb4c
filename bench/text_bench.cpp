// Strings, case conversion and the generic containers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/containers_hash.h"
#include "support/containers_sorted_map.h"
#include "support/sso_string.h"

namespace {

// Appending one byte at a time: the 3/2 growth keeps this linear.
void BM_AppendBytes(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    // Each iteration starts from an empty, zeroed string and drops it, so every growth step is
    // timed.
    sso_string s{};
    for (int64_t i = 0; i < n; ++i) sso_string_append_n(&s, "x", 1);
    benchmark::DoNotOptimize(sso_string_data(&s));
    sso_string_drop(&s);
  }
  state.SetBytesProcessed(state.iterations() * n);
}
// 1024 and 1048576 appends.
BENCHMARK(BM_AppendBytes)->Arg(1 << 10)->Arg(1 << 20);

void BM_ConvertCase(benchmark::State& state) {
  // Whole copies of the sample are appended until the text reaches at least 65536 bytes, so no
  // sample is cut.
  std::string text;
  while (text.size() < 1 << 16) text += "Measurement_\xC3\x84nderung_\xCE\xA3\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1.MF4/";
  for (auto _ : state) {
    // Each iteration lowercases the whole text into a new string.
    sso_string r = sso_string_convert_case(text.data(), static_cast<int64_t>(text.size()), UTF8_CASE_LOWER);
    benchmark::DoNotOptimize(sso_string_data(&r));
    sso_string_drop(&r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ConvertCase);

void BM_TextMapLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  sso_string_map m{};
  std::vector<sso_string> keys(n);
  for (int i = 0; i < n; ++i) {
    char buf[16];
    // The product wraps modulo 2^32, which scatters the keys. %08X of a 32-bit value always gives
    // 8 characters, so taking 8 is exact.
    snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(i * 2654435761u));
    sso_string_assign_n(&keys[i], buf, 8);
    sso_string_map_emplace_or_assign(&m, buf, "password");
  }
  int i = 0;
  for (auto _ : state) {
    // Keys are visited in insertion order and wrap at n, so every lookup is for a key that is
    // present.
    benchmark::DoNotOptimize(sso_string_map_bucket(&m, &keys[i]));
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  for (sso_string& k : keys) sso_string_drop(&k);
  sso_string_map_drop(&m);
}
BENCHMARK(BM_TextMapLookup)->Arg(64)->Arg(1 << 16);

void BM_SortedMapInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    f64_sorted_map m{};
    // For n = 65536, 7919 is odd, so (i*7919) % n visits each of 0..n-1 once, in scattered order.
    // The largest product, about 5.2e8, stays within int.
    for (int i = 0; i < n; ++i) f64_sorted_map_emplace(&m, static_cast<double>((i * 7919) % n), i);
    benchmark::DoNotOptimize(m.root);
    f64_sorted_map_drop(&m);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortedMapInsert)->Arg(1 << 16);

}  // namespace
BENCHMARK_MAIN();
