// The converter end to end: the busrow program converts generated bus logs
// (classic CAN + LIN in DT blocks, the same in DZ and transposed DZ blocks,
// CAN FD with 64-byte payloads fixed and as VLSD signal data, the classic log
// in an LZSS and in an encrypted container) and each run reports the frames
// converted per CPU-second of the process (user + system) and its peak
// resident memory, as the operating system accounts them for the child.
//
// The logs are generated once into $BUSROW_BENCH_DIR (default
// /tmp/busrow-bench) and kept there. BUSROW_BENCH_FRAMES sets the CAN frame
// count of the main cases (default 1000000; LIN frames are a tenth of it).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bus_log_writer.h"
#include "common/container_builder.h"

extern char** environ;

namespace {

enum class Container { kNone, kLzss, kEncrypted };

struct Case {
  std::string name;
  std::string file;  // stem of the generated input
  benchutil::BusLogShape shape;
  Container container = Container::kNone;
  std::string buffer;  // --buffer value, empty for the default (whole file)
};

std::string Directory() {
  const char* dir = std::getenv("BUSROW_BENCH_DIR");
  return dir != nullptr ? dir : "/tmp/busrow-bench";
}

uint64_t Frames() {
  const char* frames = std::getenv("BUSROW_BENCH_FRAMES");
  return frames != nullptr ? std::strtoull(frames, nullptr, 10) : 1000000;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Generate(const Case& c, const std::string& path) {
  const std::string base = Directory() + "/" + c.file;
  if (c.container == Container::kNone) {
    benchutil::WriteBusLog(path + ".part", c.shape);
  } else {
    const std::string plain = base + ".plain";
    benchutil::WriteBusLog(plain, c.shape);
    const std::vector<uint8_t> payload = ReadAll(plain);
    WriteAll(path + ".part", c.container == Container::kLzss
                                 ? testutil::Compressed(payload, 13, 9, testutil::Footer::right)
                                 : testutil::Encrypted(payload, "bench-password", 1000, 0x00B3C4D5));
    std::remove(plain.c_str());
  }
  std::rename((path + ".part").c_str(), path.c_str());
}

// The input file of a case, generated when missing, in a child process: the
// memory the generator takes would otherwise count in the peak of every
// converter started from this process afterwards.
std::string Input(const Case& c) {
  const char* extension = c.container == Container::kLzss ? ".mfc" : c.container == Container::kEncrypted ? ".mfe" : ".mf4";
  const std::string path = Directory() + "/" + c.file + extension;
  if (Exists(path)) return path;
  const pid_t child = fork();
  if (child == 0) {
    Generate(c, path);
    _exit(0);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return path;
}

void Convert(benchmark::State& state, const Case& c) {
  const std::string input = Input(c);
  const std::string passwords = Directory() + "/passwords.json";
  WriteAll(passwords, std::vector<uint8_t>({'{', '"', 'd', 'e', 'f', 'a', 'u', 'l', 't', '"', ':', '"', 'b', 'e', 'n',
                                            'c', 'h', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '"', '}'}));
  std::vector<std::string> args = {BUSROW_PROGRAM, "--verbosity", "0", "--non-interactive", "-p", passwords};
  if (!c.buffer.empty()) args.insert(args.end(), {"--buffer", c.buffer});
  args.push_back(input);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const double frames = static_cast<double>(c.shape.can_frames + c.shape.lin_frames);
  double cpu = 0;
  double peak = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start the converter");
      return;
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the conversion failed");
      return;
    }
    const double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    state.SetIterationTime(seconds);
    cpu += seconds;
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  const std::string stem = input.substr(0, input.find_last_of('.'));
  std::remove((stem + "_CAN.csv").c_str());
  std::remove((stem + "_LIN.csv").c_str());
  state.counters["frames_per_cpu_s"] = frames * static_cast<double>(state.iterations()) / cpu;
  state.counters["peak_rss_MiB"] = peak;
  struct stat st {};
  stat(input.c_str(), &st);
  state.counters["input_MiB"] = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
}

std::vector<Case> Cases() {
  const uint64_t n = Frames();
  auto make_shape = [](uint64_t can, benchutil::Layout layout, uint32_t payload = 8, bool vlsd = false) {
    benchutil::BusLogShape s;
    s.can_frames = can;
    s.lin_frames = can / 10;
    s.layout = layout;
    s.can_payload = payload;
    s.vlsd_payload = vlsd;
    return s;
  };
  auto many_groups = [](uint32_t groups, uint64_t frames) {
    benchutil::BusLogShape s;
    s.can_frames = frames;
    s.lin_frames = 0;
    s.groups = groups;
    return s;
  };
  using benchutil::Layout;
  benchutil::BusLogShape one_record_blocks = make_shape(909091, Layout::kDt);
  one_record_blocks.block_records = 1;
  // 12.8 M CAN frames in one DZ block (292 MiB of records), plain and
  // transposed: what a reader holds for the largest single block.
  auto one_block = [&make_shape](benchutil::Layout layout) {
    benchutil::BusLogShape s = make_shape(12782641, layout);
    s.lin_frames = 0;
    s.block_records = s.can_frames;
    return s;
  };
  const std::string k = std::to_string(n / 1000) + "k";
  return {
      {"classic_dt_" + k, "classic_dt_" + k, make_shape(n, Layout::kDt)},
      {"classic_dz_" + k, "classic_dz_" + k, make_shape(n, Layout::kDz)},
      {"classic_dz_transposed_" + k, "classic_dz_transposed_" + k, make_shape(n, Layout::kDzTransposed)},
      {"fd64_dt_" + k, "fd64_dt_" + k, make_shape(n, Layout::kDt, 64)},
      {"fd64_vlsd_" + k, "fd64_vlsd_" + k, make_shape(n, Layout::kDt, 64, true)},
      {"classic_lzss_" + k, "classic_dt_" + k, make_shape(n, Layout::kDt), Container::kLzss},
      {"classic_encrypted_" + k, "classic_dt_" + k, make_shape(n, Layout::kDt), Container::kEncrypted},
      // Memory against the frame count, and with a small read buffer.
      {"classic_dt_100k", "classic_dt_100k", make_shape(100000, Layout::kDt)},
      {"classic_dt_4000k", "classic_dt_4000k", make_shape(4000000, Layout::kDt)},
      {"classic_dt_4000k_buffer_1MiB", "classic_dt_4000k", make_shape(4000000, Layout::kDt), Container::kNone, "1048576"},
      // A data list of a million DT blocks of one record each.
      {"classic_dt_1M_blocks", "classic_dt_1M_blocks", one_record_blocks, Container::kNone, ""},
      {"dz_one_block", "dz_one_block", one_block(Layout::kDz)},
      {"dz_transposed_one_block", "dz_transposed_one_block", one_block(Layout::kDzTransposed)},
      // Memory and work against the number of groups in one data group.
      {"groups_10000_in_one_data_group", "groups_10000", many_groups(10000, 20000), Container::kNone, ""},
  };
}

}  // namespace

int main(int argc, char** argv) {
  mkdir(Directory().c_str(), 0755);
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& state) { Convert(state, c); })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
