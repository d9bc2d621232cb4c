// Every layout of bus_log_writer.h's Layouts() end to end, one row each:
// converter rows start the busrow program on the generated log, library rows
// start bus_layout_tool, which reads the file through mdf::MdfReader as the
// row says. Each row reports the process's CPU time (user + system), frames
// per CPU-second (converter rows), its peak resident memory and its exit
// code (128 + the signal when a signal ended it), as the operating system
// accounts them for the child. A failing conversion is a figure here, not an
// error: the rows measure what the code does with each layout today.
//
// The files are generated once into $BUSROW_BENCH_DIR (default
// /tmp/busrow-bench) and kept, named by layout and size. Sizes other than a
// row's own: BUSROW_LAYOUT_SIZES="layout=n,layout=n". A process still running
// after BUSROW_LAYOUT_TIMEOUT seconds (default 900) is killed (exit code 137).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bus_log_writer.h"

extern char** environ;

namespace {

std::string Directory() {
  const char* dir = std::getenv("BUSROW_BENCH_DIR");
  return dir != nullptr ? dir : "/tmp/busrow-bench";
}

uint64_t Size(const benchutil::LayoutRow& row) {
  const char* sizes = std::getenv("BUSROW_LAYOUT_SIZES");
  if (sizes == nullptr) return row.n;
  const std::string list = std::string(",") + sizes + ",";
  const std::string key = std::string(",") + row.name + "=";
  const size_t at = list.find(key);
  return at == std::string::npos ? row.n : std::strtoull(list.c_str() + at + key.size(), nullptr, 10);
}

double Timeout() {
  const char* seconds = std::getenv("BUSROW_LAYOUT_TIMEOUT");
  return seconds != nullptr ? std::strtod(seconds, nullptr) : 900;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The input of a row and the frames (or values) its writer answered,
// generated when missing, in a child process.
std::string Input(const benchutil::LayoutRow& row, uint64_t n, uint64_t& count) {
  const std::string path = Directory() + "/" + row.name + "_" + std::to_string(n) + ".mf4";
  const std::string count_file = path + ".count";
  if (!Exists(path) || !Exists(count_file)) {
    const pid_t child = fork();
    if (child == 0) {
      try {
        const uint64_t written = row.write(path + ".part", n);
        std::ofstream(count_file) << written << "\n";
        std::rename((path + ".part").c_str(), path.c_str());
      } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", row.name, error.what());
        std::remove((path + ".part").c_str());
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  }
  count = 0;
  std::ifstream(count_file) >> count;
  return path;
}

struct Usage {
  bool started = false;
  int exit_code = 0;
  double cpu_s = 0;
  double peak_mib = 0;
};

Usage Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  Usage usage;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return usage;
  usage.started = true;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  struct rusage resources {};
  pid_t reaped = 0;
  while ((reaped = wait4(pid, &status, WNOHANG, &resources)) == 0) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > Timeout()) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (reaped != pid) {
    usage.started = false;
    return usage;
  }
  usage.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  usage.cpu_s = static_cast<double>(resources.ru_utime.tv_sec + resources.ru_stime.tv_sec) +
                static_cast<double>(resources.ru_utime.tv_usec + resources.ru_stime.tv_usec) * 1e-6;
  usage.peak_mib = static_cast<double>(resources.ru_maxrss) / 1024.0;
  return usage;
}

void Measure(benchmark::State& state, const benchutil::LayoutRow& row) {
  const uint64_t n = Size(row);
  uint64_t count = 0;
  const std::string input = Input(row, n, count);
  if (!Exists(input)) {
    state.SkipWithError("the layout could not be written");
    return;
  }
  const bool converter = row.route == benchutil::Route::kConverter;
  const std::vector<std::string> args =
      converter ? std::vector<std::string>{BUSROW_PROGRAM, "--verbosity", "0", "--non-interactive", input}
                : std::vector<std::string>{LAYOUT_TOOL, "read", row.name, input};
  Usage last;
  double cpu = 0;
  double peak = 0;
  for (auto _ : state) {
    last = Run(args);
    if (!last.started) {
      state.SkipWithError("cannot start or reap the program");
      return;
    }
    state.SetIterationTime(last.cpu_s);
    cpu += last.cpu_s;
    peak = std::max(peak, last.peak_mib);
  }
  if (converter) {
    const std::string stem = input.substr(0, input.find_last_of('.'));
    std::remove((stem + "_CAN.csv").c_str());
    std::remove((stem + "_LIN.csv").c_str());
    if (cpu > 0) state.counters["frames_per_cpu_s"] = static_cast<double>(count * state.iterations()) / cpu;
  }
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_rss_MiB"] = peak;
  state.counters["exit_code"] = last.exit_code;
  state.counters["n"] = static_cast<double>(n);
  state.counters[converter ? "frames" : "values"] = static_cast<double>(count);
  struct stat st {};
  stat(input.c_str(), &st);
  state.counters["input_MiB"] = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  mkdir(Directory().c_str(), 0755);
  for (const benchutil::LayoutRow& row : benchutil::Layouts()) {
    benchmark::RegisterBenchmark(row.name, [&row](benchmark::State& state) { Measure(state, row); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
