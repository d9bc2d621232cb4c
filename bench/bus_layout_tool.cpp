// Writes one layout of the layout benchmark to a file, or reads such a file
// through the library the way its row does, so that whole processes can be
// timed and their peak memory read from outside:
//
//   bus_layout_tool list
//   bus_layout_tool write LAYOUT FILE [N]   # N: the row's size (default: the row's own)
//   bus_layout_tool read LAYOUT FILE        # library rows: exit 0 read, 1 a read failed, 2 not opened
//   bus_layout_tool wrap lzss|aes IN OUT    # IN in an LZSS container (window 13, lookahead 9, CRC
//                                           # footer) or an encrypted one (password bench-password,
//                                           # 1000 rounds), written front to back
//
// Converter rows are converted with `busrow FILE`.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bus_log_writer.h"
#include "container_writer.h"
#include "library_reads.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: bus_layout_tool list\n"
               "       bus_layout_tool write LAYOUT FILE [N]\n"
               "       bus_layout_tool read LAYOUT FILE\n"
               "       bus_layout_tool wrap lzss|aes IN OUT\n");
  return 64;
}

const char* RouteText(benchutil::Route route) {
  switch (route) {
    case benchutil::Route::kConverter:
      return "converter";
    case benchutil::Route::kLibraryData:
      return "library: ReadData of every data group";
    case benchutil::Route::kLibraryTree:
      return "library: block tree";
    case benchutil::Route::kLibraryReductions:
      return "library: ReadSrData of every reduction";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "list") {
    for (const benchutil::LayoutRow& row : benchutil::Layouts())
      std::printf("%-26s n=%-9llu %-12s %s (%s)\n", row.name, static_cast<unsigned long long>(row.n), row.n_means,
                  row.what, RouteText(row.route));
    return 0;
  }
  if (argc < 4) return Usage();
  if (command == "wrap") {
    if (argc < 5) return Usage();
    const std::string kind = argv[2];
    try {
      if (kind == "lzss") {
        benchutil::WriteCompressedContainer(argv[3], argv[4], 13, 9);
      } else if (kind == "aes") {
        benchutil::WriteEncryptedContainer(argv[3], argv[4], "bench-password", 1000, 0x00B3C4D5);
      } else {
        return Usage();
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    return 0;
  }
  const benchutil::LayoutRow* row = benchutil::FindLayout(argv[2]);
  if (row == nullptr) {
    std::fprintf(stderr, "unknown layout %s (bus_layout_tool list)\n", argv[2]);
    return 64;
  }
  const std::string path = argv[3];
  if (command == "write") {
    const unsigned long long n = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : row->n;
    try {
      const unsigned long long count = row->write(path, n);
      std::printf("%s n=%llu: %llu %s\n", row->name, n, count,
                  row->route == benchutil::Route::kConverter ? "frames" : "values or blocks");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    return 0;
  }
  if (command == "read") {
    if (row->route == benchutil::Route::kConverter) {
      std::fprintf(stderr, "%s is a converter row: convert it with busrow\n", row->name);
      return 64;
    }
    return benchutil::LibraryRead(row->route, path);
  }
  return Usage();
}
