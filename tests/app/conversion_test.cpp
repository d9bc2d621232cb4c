// Whole runs of the program over independently written sample files, with
// the CSV files they must give byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/busrow_main.h"
#include "bus_log_builder.h"
#include "crafted_bus_logs.h"
#include "common/arg_vector.h"
#include "common/container_builder.h"
#include "common/process_memory.h"
#include "common/test_files.h"
#include "log_capture.h"
#include "support/log.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void Copy(const std::string& from, const std::string& to) {
  testutil::WriteFileBytes(to, testutil::ReadFileBytes(from));
}

int Busrow(std::vector<std::string> args) {
  args.insert(args.begin(), "busrow");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const int code = busrow_main(static_cast<int>(args.size()), argv.data());
  log_set_level(LOG_NONE);
  return code;
}

TEST(Conversion, ExampleFilesGiveTheirCsvFilesExactly) {
  for (const std::string name : {"example-a", "example-b"}) {
    SCOPED_TRACE(name);
    testutil::TempDir dir;
    Copy(testutil::DataFile("conversion/" + name + ".mf4"), dir.file(name + ".mf4"));
    ASSERT_EQ(Busrow({"--verbosity", "3", dir.file(name + ".mf4")}), 0);
    for (const std::string bus : {"_CAN.csv", "_LIN.csv"}) {
      EXPECT_EQ(testutil::ReadFileText(dir.file(name + bus)),
                testutil::ReadFileText(testutil::DataFile("conversion/" + name + bus)))
          << bus;
    }
    EXPECT_TRUE(Exists(dir.file(name + ".mf4")));
  }
}

TEST(Conversion, FolderInputGoesToItsOutTreeAndDeleteConvertedRemovesIt) {
  testutil::TempDir dir;
  mkdir(dir.file("logs").c_str(), 0700);
  Copy(testutil::DataFile("conversion/example-a.mf4"), dir.file("logs/example-a.mf4"));
  ASSERT_EQ(Busrow({"--verbosity", "0", "-d", dir.file("logs")}), 0);
  EXPECT_EQ(testutil::ReadFileText(dir.file("logs_out/example-a_CAN.csv")),
            testutil::ReadFileText(testutil::DataFile("conversion/example-a_CAN.csv")));
  EXPECT_FALSE(Exists(dir.file("logs/example-a.mf4")));
}

// A log cut short is a failed conversion: it stays in place for a later try.
TEST(Conversion, TruncatedLogFailsAndIsNotDeleted) {
  testutil::TempDir dir;
  std::vector<uint8_t> bytes = testutil::ReadFileBytes(testutil::DataFile("conversion/example-a.mf4"));
  bytes.pop_back();
  testutil::WriteFileBytes(dir.file("cut.mf4"), bytes);
  EXPECT_EQ(Busrow({"--verbosity", "0", "-d", dir.file("cut.mf4")}), 8);
  EXPECT_TRUE(Exists(dir.file("cut.mf4")));
}

// Compressed data that does not inflate ends the record read part way; the
// records it did not reach must not come out as frames of zeros.
TEST(Conversion, LogWithDamagedCompressedDataFailsAndIsNotDeleted) {
  testutil::TempDir dir;
  std::vector<uint8_t> bytes = testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_dz_transposed_v411.mf4"));
  const size_t inside_first_dz = 0x1c0 + 48 + 600;
  ASSERT_GT(bytes.size(), inside_first_dz + 4);
  for (size_t i = 0; i < 4; ++i) bytes[inside_first_dz + i] = 0;
  testutil::WriteFileBytes(dir.file("dz.mf4"), bytes);
  EXPECT_EQ(Busrow({"--verbosity", "0", "-d", dir.file("dz.mf4")}), 8);
  EXPECT_TRUE(Exists(dir.file("dz.mf4")));
  EXPECT_FALSE(Exists(dir.file("dz_CAN.csv")));
}

// Damages the deflate stream of the n-th DZ block whose original block type
// is `type`.
void DamageDz(std::vector<uint8_t>& bytes, const char* type, int n) {
  for (size_t at = 0; at + 64 < bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DZ", 4) != 0 || std::memcmp(&bytes[at + 24], type, 2) != 0 || n-- > 0) continue;
    for (size_t i = 0; i < 6; ++i) bytes[at + 48 + 8 + i] ^= 0x5A;
    return;
  }
  FAIL() << "no DZ block to damage";
}

// Problems in the data that the streamed read meets after the first lines
// were written still fail the whole file: no CSV file stays, and the input
// is kept although converted inputs are to be deleted.
TEST(Conversion, DataFailingPartWayLeavesNoCsvAndKeepsTheInput) {
  struct Case {
    const char* what;
    void (*build)(apptest::BusLog&);
    const char* damaged_dz;  // original type of the DZ block to damage, or null
  };
  auto can_group = [](apptest::BusLog& log, bool vlsd) -> apptest::BusGroup& {
    return log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                      apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                      vlsd ? apptest::VlsdBytes("CAN_DataFrame.DataBytes", 13) : apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8)},
                     21);
  };
  static auto can = can_group;
  const Case cases[] = {
      {"a DZ block damaged in the middle of a group",
       [](apptest::BusLog& log) {
         apptest::BusGroup& g = can(log, false);
         for (int i = 0; i < 3000; ++i) g.Record().F64(0, i * 0.001).U(8, 4, 0x100 + i % 7).U(12, 1, 8).U(13, 8, i * 977);
         g.piece_records = {1000, 1000, 1000};
         g.pieces = {apptest::Piece::kDt, apptest::Piece::kDz, apptest::Piece::kDt};
       },
       "DT"},
      {"a group with fewer records than it counts",
       [](apptest::BusLog& log) {
         apptest::BusGroup& g = can(log, false);
         for (int i = 0; i < 3000; ++i) g.Record().F64(0, i * 0.001).U(8, 4, 0x100).U(12, 1, 8);
         g.cycle_count = 3001;
       },
       nullptr},
      {"signal data that does not inflate after the first lines",
       [](apptest::BusLog& log) {
         apptest::BusGroup& g = can(log, true);
         g.signal_data_split = 12 * 1500;
         for (int i = 0; i < 3000; ++i) {
           std::vector<uint8_t> payload(8);
           for (int b = 0; b < 8; ++b) payload[b] = static_cast<uint8_t>((i * 131 + b * 17) % 251);
           g.Record().F64(0, i * 0.001).U(8, 4, 0x100).U(12, 1, 8).U(13, 8, g.Vlsd(payload));
         }
       },
       "SD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::BusLog log;
    c.build(log);
    std::vector<uint8_t> bytes = log.Bytes();
    if (c.damaged_dz != nullptr) DamageDz(bytes, c.damaged_dz, 0);
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.file("late.mf4"), bytes);
    apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow({"--verbosity", "2", "-d", dir.file("late.mf4")}), 8);
    // The reason, then the line naming the file.
    const std::vector<std::string>& lines = errors.lines;
    ASSERT_GE(lines.size(), 2u) << errors.All();
    EXPECT_EQ(lines.back(), "Error during conversion of late.mf4") << errors.All();
    EXPECT_EQ(lines[lines.size() - 2], "The records of data group 1 could not be read") << errors.All();
    EXPECT_TRUE(Exists(dir.file("late.mf4")));
    EXPECT_FALSE(Exists(dir.file("late_CAN.csv")));
    EXPECT_FALSE(Exists(dir.file("late_LIN.csv")));
  }
}

// A file that fails says so once, with its cause: the line the library
// logs for the block the fault lies in (or, for records that end before
// their count, the words it says that in), the line that names the fault
// the read met first, and the line naming the file, each once.
TEST(Conversion, AFailureIsSaidOnceWithItsCause) {
  constexpr int kFrames = 3000;
  static const std::string inflate =
      "Parse of record failed. Error: The DZ block does not inflate to its original length.";
  struct Case {
    const char* what;
    bool missing_payload;  // of data group 1, halfway
    void (*change)(apptest::BusLog&);
    bool damaged_dz;  // the first DZ block
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a damaged DZ block", false, [](apptest::BusLog& log) { log.groups[1].pieces.front() = apptest::Piece::kDz; },
       true, {inflate, "The records of data group 2 could not be read"}},
      {"a group cut short", false, [](apptest::BusLog& log) { log.groups[0].cycle_count = kFrames + 1; }, false,
       {"The records end before the channel groups' counted samples.",
        "The records of data group 1 could not be read"}},
      {"a payload missing", true, [](apptest::BusLog&) {}, false,
       {"Value of CAN_DataFrame.DataBytes in sample 1500 is missing from the file"}},
      {"a payload missing, met before a damaged DZ block", true,
       [](apptest::BusLog& log) { log.groups[1].pieces.back() = apptest::Piece::kDz; }, true,
       {"Value of CAN_DataFrame.DataBytes in sample 1500 is missing from the file"}},
      {"a group cut short, met after a damaged DZ block", false,
       [](apptest::BusLog& log) {
         log.groups[0].cycle_count = kFrames + 1;
         log.groups[1].pieces.front() = apptest::Piece::kDz;
       },
       true, {inflate, "The records of data group 2 could not be read"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    apptest::BusLog log;
    apptest::InterleavedDataGroups(log, kFrames, c.missing_payload);
    c.change(log);
    std::vector<uint8_t> bytes = log.Bytes();
    if (c.damaged_dz) DamageDz(bytes, "DT", 0);
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.file("faults.mf4"), bytes);
    apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow({"--verbosity", "2", dir.file("faults.mf4")}), 8);
    std::vector<std::string> lines = c.lines;
    lines.push_back("Error during conversion of faults.mf4");
    EXPECT_EQ(errors.lines, lines) << errors.All();
  }
}

// A log whose CAN groups (and one LIN group) hold records at the given
// times, each record telling its group and index apart; `sorted` writes
// each group's records in time order (stably, NaN after every number).
std::vector<uint8_t> TimedLog(const std::vector<std::vector<double>>& can_groups, const std::vector<double>& lin,
                              bool sorted) {
  apptest::BusLog log;
  auto order = [&](const std::vector<double>& times) {
    std::vector<size_t> index(times.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    if (sorted)
      std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        if (std::isnan(times[a])) return false;
        return std::isnan(times[b]) || times[a] < times[b];
      });
    return index;
  };
  for (size_t g = 0; g < can_groups.size(); ++g) {
    // A channel the converter does not know: named once per file, also
    // for a group that is sorted.
    apptest::BusGroup& group =
        log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                   apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8),
                   apptest::Unsigned("CAN_DataFrame.Spare", 21, 8)},
                  22);
    for (const size_t i : order(can_groups[g]))
      group.Record().F64(0, can_groups[g][i]).U(8, 4, 0x100 * (g + 1) + i).U(12, 1, 8).U(13, 8, i * 0x0101 + g);
  }
  apptest::BusGroup& lin_group = log.Group(
      {apptest::Master(), apptest::Unsigned("LIN_Frame.ID", 8, 8), apptest::Unsigned("LIN_Frame.ReceivedDataByteCount", 9, 8),
       apptest::Bytes("LIN_Frame.DataBytes", 10, 8)},
      18);
  for (const size_t i : order(lin)) lin_group.Record().F64(0, lin[i]).U(8, 1, i % 60).U(9, 1, 8).U(10, 8, i);
  return log.Bytes();
}

// Groups not in time order (sorted as the file is read) convert to the
// bytes of the same log with each group's records sorted, with the same
// lines logged.
TEST(Conversion, GroupsOutOfTimeOrderConvertAsTheSortedLog) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> can_groups;
    std::vector<double> lin;
  };
  const Case cases[] = {
      {"one CAN group", {{3, 1, 2, 1, 5, 0.5}}, {0.5, 1.5, 4.5}},
      {"two CAN groups and the LIN group", {{3, 1, 2}, {2, 0.5, 1, 0.5}}, {4, 0.25, 2}},
      {"a time that is not a number before numbers", {{1, NAN, 0.5, 2, NAN}}, {0.75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<bool, std::vector<std::string>> outputs;
    std::map<bool, std::vector<std::string>> lines;
    for (const bool sorted : {false, true}) {
      testutil::TempDir dir;
      testutil::WriteFileBytes(dir.file("log.mf4"), TimedLog(c.can_groups, c.lin, sorted));
      apptest::LogCapture log(LOG_VERBOSE, LOG_PART_MESSAGE);
      ASSERT_EQ(Busrow({"--verbosity", "4", dir.file("log.mf4")}), 0) << log.All();
      lines[sorted] = log.lines;
      for (const std::string bus : {"_CAN.csv", "_LIN.csv"}) outputs[sorted].push_back(testutil::ReadFileText(dir.file("log" + bus)));
    }
    EXPECT_EQ(outputs[false], outputs[true]);
    EXPECT_EQ(lines[false], lines[true]);
    EXPECT_EQ(std::count_if(lines[false].begin(), lines[false].end(),
                            [](const std::string& line) { return line.rfind("Unmapped key: CAN_DataFrame.Spare", 0) == 0; }),
              static_cast<std::ptrdiff_t>(c.can_groups.size()));
  }
}

// VLSD values that lie in their signal data in another order than the
// records that name them (a log whose records a tool sorted) are read once
// where their block fits the read's budget: the bytes read stay those of
// the same frames in order, not a read of its own for each value, and the
// CSV bytes are the in-order log's.
TEST(Conversion, SignalDataOutOfRecordOrderIsReadOnce) {
  struct Case {
    const char* what;
    int groups;
    int frames;
    size_t split;
  };
  const Case cases[] = {
      {"one data group", 1, 20000, 0},
      {"twenty data groups, their frames in turn", 20, 1000, 0},
      {"signal data in an SD block and a DZ block under a DL list", 1, 20000, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<bool, std::string> csv;
    std::map<bool, int64_t> read;
    int64_t file = 0;
    for (const bool shuffled : {false, true}) {
      testutil::TempDir dir;
      apptest::BusLog log;
      apptest::SignalDataLog(log, c.groups, c.frames, shuffled, c.split);
      const std::vector<uint8_t> bytes = log.Bytes();
      file = static_cast<int64_t>(bytes.size());
      testutil::WriteFileBytes(dir.file("log.mf4"), bytes);
      const int64_t before = testutil::BytesReadByThisProcess();
      if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
      // Without a read buffer each read of the converter is one of the file.
      ASSERT_EQ(Busrow({"-b", "0", dir.file("log.mf4")}), 0);
      read[shuffled] = testutil::BytesReadByThisProcess() - before;
      csv[shuffled] = testutil::ReadFileText(dir.file("log_CAN.csv"));
    }
    EXPECT_FALSE(csv[false].empty());
    EXPECT_TRUE(csv[true] == csv[false]) << "CSV bytes that differ from the in-order log's";
    // Each block's bytes are read once, the pages at the edges of its
    // first window twice.
    EXPECT_LE(read[true], read[false] + file / 20 + c.groups * 8192)
        << "bytes read; in order " << read[false] << ", file " << file;
  }
}

// A 4.20 log whose CAN and LIN groups take their times from remote masters
// (in another data group, or in the same one; in DT and DZ blocks) writes
// the CSV files of the same frames stored with their own masters.
TEST(Conversion, RemoteMastersGiveTheCsvOfOwnMasters) {
  using apptest::MasterAt;
  for (const MasterAt at : {MasterAt::kOtherDataGroup, MasterAt::kSameDataGroup, MasterAt::kDz}) {
    SCOPED_TRACE(static_cast<int>(at));
    std::map<bool, std::vector<std::string>> outputs;
    for (const bool remote : {false, true}) {
      apptest::BusLog log;
      apptest::RemoteMasterLog(log, at, remote);
      testutil::TempDir dir;
      testutil::WriteFileBytes(dir.file("log.mf4"), log.Bytes());
      apptest::LogCapture capture(LOG_ERROR, LOG_PART_MESSAGE);
      ASSERT_EQ(Busrow({"--verbosity", "2", dir.file("log.mf4")}), 0) << capture.All();
      for (const std::string bus : {"_CAN.csv", "_LIN.csv"})
        outputs[remote].push_back(testutil::ReadFileText(dir.file("log" + bus)));
    }
    EXPECT_EQ(outputs[true], outputs[false]);
    // Every frame has its own time, none the start time alone.
    EXPECT_EQ(outputs[true][0].find("1685620800.000000"), std::string::npos) << outputs[true][0];
  }
}

// A remote master that gives no times fails the file with result 8 and a
// line saying why, and writes no CSV file.
TEST(Conversion, RemoteMasterThatGivesNoTimesFailsTheFile) {
  for (const int shape : {0, 1, 2, 3}) {
    SCOPED_TRACE(shape);
    apptest::BusLog log;
    apptest::BrokenRemoteMasterLog(log, shape);
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.file("log.mf4"), log.Bytes());
    apptest::LogCapture capture(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow({"--verbosity", "2", dir.file("log.mf4")}), 8);
    bool said = false;
    for (const std::string& line : capture.lines) said = said || line.find("remote master") != std::string::npos;
    EXPECT_TRUE(said) << capture.All();
    EXPECT_FALSE(Exists(dir.file("log_CAN.csv")));
    EXPECT_FALSE(Exists(dir.file("log_LIN.csv")));
  }
}

TEST(Conversion, SampleLogsAreAcceptedAndRefusedOnesGiveNoCsv) {
  const std::vector<std::string> accepted = {"can_lin_dz_transposed_v411", "can_lin_v420",
                                             "can_native_fixed64_v411",    "can_packed_fixed8_ticks_v411",
                                             "can_packed_vlsd_v411",       "can_vlsd_dz_v420"};
  for (const std::string& name : accepted) {
    SCOPED_TRACE(name);
    testutil::TempDir dir;
    Copy(testutil::DataFile("mdf/" + name + ".mf4"), dir.file(name + ".mf4"));
    EXPECT_EQ(Busrow({"--verbosity", "0", dir.file(name + ".mf4")}), 0);
    EXPECT_TRUE(Exists(dir.file(name + "_CAN.csv")));
  }
  for (const std::string name : {"refused_program_id", "refused_tool_vendor"}) {
    SCOPED_TRACE(name);
    testutil::TempDir dir;
    Copy(testutil::DataFile("mdf/" + name + ".mf4"), dir.file(name + ".mf4"));
    EXPECT_EQ(Busrow({"--verbosity", "0", dir.file(name + ".mf4")}), 8);
    EXPECT_FALSE(Exists(dir.file(name + "_CAN.csv")));
    EXPECT_FALSE(Exists(dir.file(name + "_LIN.csv")));
  }
}

// The first value of a channel in a sample file's manifest table.
std::string FirstValue(const std::string& manifest, const std::string& channel) {
  const size_t row = manifest.find("\n| " + channel + " |");
  if (row == std::string::npos) return "";
  const size_t end = manifest.find('\n', row + 1);
  const std::string line = manifest.substr(row + 1, end - row - 1);
  const size_t last = line.rfind('|', line.size() - 2);
  std::string values = line.substr(last + 2);
  return values.substr(0, values.find_first_of(", "));
}

// The columns up to DLC of the first CAN line, from the manifest's first
// record, with the time computed in whole microseconds.
std::string FirstCanColumns(const std::string& manifest) {
  const size_t at = manifest.find("HD start time");
  const long long start_us = std::stoll(manifest.substr(at + 13)) / 1000;
  const long long time_us = start_us + std::llround(std::stod(FirstValue(manifest, "Timestamp")) * 1e6);
  const bool ide = FirstValue(manifest, "CAN_DataFrame.IDE") == "1";
  char text[128];
  snprintf(text, sizeof text, ide ? "%lld.%06lld;%s;%08lX;1;%s;" : "%lld.%06lld;%s;%03lX;0;%s;", time_us / 1000000,
           time_us % 1000000, FirstValue(manifest, "CAN_DataFrame.BusChannel").c_str(),
           std::stoul(FirstValue(manifest, "CAN_DataFrame.ID")), FirstValue(manifest, "CAN_DataFrame.DLC").c_str());
  return text;
}

TEST(Conversion, FirstCanLineOfEachSampleLogMatchesItsManifest) {
  for (const std::string name : {"can_lin_dz_transposed_v411", "can_lin_v420", "can_native_fixed64_v411",
                                 "can_packed_fixed8_ticks_v411", "can_packed_vlsd_v411", "can_vlsd_dz_v420"}) {
    SCOPED_TRACE(name);
    testutil::TempDir dir;
    Copy(testutil::DataFile("mdf/" + name + ".mf4"), dir.file(name + ".mf4"));
    ASSERT_EQ(Busrow({"--verbosity", "0", dir.file(name + ".mf4")}), 0);
    const std::string csv = testutil::ReadFileText(dir.file(name + "_CAN.csv"));
    const std::string first_line = csv.substr(csv.find('\n') + 1);
    const std::string expected = FirstCanColumns(testutil::ReadFileText(testutil::DataFile("mdf/" + name + ".md")));
    EXPECT_EQ(first_line.substr(0, expected.size()), expected);
  }
}

TEST(Conversion, ContainersConvertLikeThePlainLog) {
  testutil::TempDir dir;
  Copy(testutil::DataFile("containers/buslog.mf4"), dir.file("plain.mf4"));
  Copy(testutil::DataFile("containers/passwords.json"), dir.file("passwords.json"));
  ASSERT_EQ(Busrow({"--verbosity", "0", "-p", dir.file("passwords.json"), dir.file("plain.mf4")}), 0);
  const std::string can = testutil::ReadFileText(dir.file("plain_CAN.csv"));
  const std::string lin = Exists(dir.file("plain_LIN.csv")) ? testutil::ReadFileText(dir.file("plain_LIN.csv")) : "";
  ASSERT_FALSE(can.empty());

  struct Case {
    const char* file;
    int result;
  };
  const Case cases[] = {
      {"buslog.mf4.w8l4.mfc", 0},      {"buslog.mf4.w8l4.crc.mfc", 0}, {"buslog.mf4.w13l9.mfc", 0},
      {"buslog.mf4.w13l9.crc.mfc", 0}, {"buslog.mf4.mfe", 0},          {"buslog.mf4.enc-comp.mfe", 0},
      {"buslog.mf4.badcrc.mfc", 4},    {"buslog.mf4.badtag.mfe", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testutil::TempDir run;
    Copy(testutil::DataFile(std::string("containers/") + c.file), run.file(c.file));
    EXPECT_EQ(Busrow({"--verbosity", "0", "-p", dir.file("passwords.json"), run.file(c.file)}), c.result);
    const std::string base = run.file(std::string(c.file).substr(0, std::string(c.file).rfind('.')));
    if (c.result == 0) {
      EXPECT_EQ(testutil::ReadFileText(base + "_CAN.csv"), can);
      if (!lin.empty()) {
        EXPECT_EQ(testutil::ReadFileText(base + "_LIN.csv"), lin);
      }
    } else {
      EXPECT_FALSE(Exists(base + "_CAN.csv"));
    }
  }
  // Without any password the encrypted ones fail with bit 1.
  testutil::TempDir bare;
  Copy(testutil::DataFile("containers/buslog.mf4.mfe"), bare.file("x.mfe"));
  EXPECT_EQ(Busrow({"--verbosity", "0", bare.file("x.mfe")}), 2);
}

}  // namespace

namespace {

using apptest::BusGroup;
using apptest::BusLog;

// A CAN log of one group per entry of `groups`: records of 21 bytes with the
// time, a 32-bit identifier at 8, the DLC at 12 and 8 payload bytes at 13.
// Frame i of group g has identifier first_id + 16 g + i.
BusLog CanLog(const std::vector<std::vector<double>>& groups, uint32_t first_id = 0x100) {
  BusLog log;
  for (size_t g = 0; g < groups.size(); ++g) {
    BusGroup& group = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                 apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                                 apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8)},
                                21);
    for (size_t i = 0; i < groups[g].size(); ++i)
      group.Record().F64(0, groups[g][i]).U(8, 4, first_id + 16 * g + i).U(12, 1, 1).U(13, 1, i);
  }
  return log;
}

void WriteLog(const std::string& path, const BusLog& log) { testutil::WriteFileBytes(path, log.Bytes()); }

// A CAN log whose payloads live in signal data, one value per frame; the
// record of frame i points at offsets[i].
BusLog VlsdLog(const std::vector<std::vector<uint8_t>>& values, const std::vector<uint64_t>& offsets) {
  BusLog log;
  BusGroup& group = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                               apptest::Vlsd("CAN_DataFrame.DataBytes", 13, apptest::SignalData(values))},
                              21);
  for (size_t i = 0; i < offsets.size(); ++i)
    group.Record().F64(0, 1.0 + static_cast<double>(i)).U(8, 4, 0x100 + i).U(12, 1, 2).U(13, 8, offsets[i]);
  return log;
}

// The identifier column of every line of a CSV file after its header.
std::vector<std::string> Ids(const std::string& path) {
  std::vector<std::string> ids;
  const std::string text = testutil::ReadFileText(path);
  for (size_t start = text.find('\n') + 1; start < text.size(); start = text.find('\n', start) + 1) {
    const size_t first = text.find(';', start);
    const size_t second = text.find(';', first + 1);
    ids.push_back(text.substr(second + 1, text.find(';', second + 1) - second - 1));
  }
  return ids;
}

// An encrypted container whose header asks for 2^32 - 1 PBKDF2 rounds, made
// by hand: deriving its key would take about an hour.
std::vector<uint8_t> HugeIterationContainer() {
  std::vector<uint8_t> file = testutil::Header(0, 0, GENERIC_FILE_ENCRYPTED);
  file.insert(file.end(), 12, 0x5A);
  testutil::PutBe32(file, 0xFFFFFFFFu);
  file.insert(file.end(), 16 + 64 + 16, 0x33);
  return file;
}

// One run of the program over files made in a fresh folder; "@" at the start
// of an argument stands for that folder.
struct DriverCase {
  const char* what;
  std::function<void(const testutil::TempDir&)> make;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> present;  // relative paths that must exist after the run
  std::vector<std::string> absent;
  std::vector<std::string> logged;   // lines the log must hold
  std::function<void(const testutil::TempDir&)> check;  // more to look at, or null
};

void MakeFolder(const testutil::TempDir& dir, const std::string& name) {
  ASSERT_EQ(mkdir(dir.file(name).c_str(), 0755), 0) << name;
}

const DriverCase kDriverCases[] = {
    {"two inputs of one folder with one output name",
     [](const testutil::TempDir& d) {
       MakeFolder(d, "logs");
       WriteLog(d.file("logs/a.mf4"), CanLog({{1, 2}}, 0x100));
       WriteLog(d.file("logs/a.mfc"), CanLog({{1, 2}}, 0x200));
     },
     {"@logs"},
     8,
     {"logs_out/a_CAN.csv", "logs/a.mf4", "logs/a.mfc"},
     {},
     {"Output logs_out/a of logs/a.mfc was already written for logs/a.mf4", "Error during conversion of logs/a.mfc"},
     [](const testutil::TempDir& d) {
       EXPECT_EQ(Ids(d.file("logs_out/a_CAN.csv")), (std::vector<std::string>{"100", "101"}));
     }},
    {"names that differ in case only",
     [](const testutil::TempDir& d) {
       MakeFolder(d, "logs");
       WriteLog(d.file("logs/b.MF4"), CanLog({{1}}, 0x100));
       WriteLog(d.file("logs/b.mf4"), CanLog({{1}}, 0x200));
     },
     {"-X", "@logs"},
     8,
     {"logs/b_CAN.csv"},
     {},
     {"Output logs/b of logs/b.mf4 was already written for logs/b.MF4"},
     [](const testutil::TempDir& d) {
       EXPECT_EQ(Ids(d.file("logs/b_CAN.csv")), std::vector<std::string>{"100"});
     }},
    {"two command-line inputs with one output name",
     [](const testutil::TempDir& d) {
       WriteLog(d.file("x.mf4"), CanLog({{1}}, 0x100));
       WriteLog(d.file("x.mfc"), CanLog({{1}}, 0x200));
     },
     {"@x.mf4", "@x.mfc"},
     8,
     {"x_CAN.csv"},
     {},
     {"Output x of x.mfc was already written for x.mf4"},
     [](const testutil::TempDir& d) { EXPECT_EQ(Ids(d.file("x_CAN.csv")), std::vector<std::string>{"100"}); }},
    {"one output name with --delete-converted",
     [](const testutil::TempDir& d) {
       WriteLog(d.file("x.mf4"), CanLog({{1}}, 0x100));
       WriteLog(d.file("x.mfc"), CanLog({{1}}, 0x200));
     },
     {"-d", "@x.mf4", "@x.mfc"},
     8,
     {"x_CAN.csv", "x.mfc"},
     {"x.mf4"},
     {},
     [](const testutil::TempDir& d) { EXPECT_EQ(Ids(d.file("x_CAN.csv")), std::vector<std::string>{"100"}); }},
    {"a group out of time order",
     [](const testutil::TempDir& d) { WriteLog(d.file("u.mf4"), CanLog({{3, 1, 2, 1}, {1, 2}}, 0x100)); },
     {"@u.mf4"},
     0,
     {"u_CAN.csv"},
     {},
     {},
     [](const testutil::TempDir& d) {
       // Time first; equal times by group, then by record.
       EXPECT_EQ(Ids(d.file("u_CAN.csv")), (std::vector<std::string>{"101", "103", "110", "102", "111", "100"}));
     }},
    {"signal data offset outside the signal data",
     [](const testutil::TempDir& d) { WriteLog(d.file("v.mf4"), VlsdLog({{1, 2}, {3, 4}}, {0, 600, 6})); },
     {"-d", "@v.mf4"},
     8,
     {"v.mf4"},
     {"v_CAN.csv", "v_LIN.csv"},
     {"Value of CAN_DataFrame.DataBytes in sample 1 is missing from the file"},
     nullptr},
    {"signal data cut inside a value",
     [](const testutil::TempDir& d) {
       BusLog log = VlsdLog({{1, 2}, {3, 4}}, {0, 6});
       log.groups[0].channels[3].signal_data.resize(10);  // the second value lacks its last two bytes
       WriteLog(d.file("v.mf4"), log);
     },
     {"-d", "@v.mf4"},
     8,
     {"v.mf4"},
     {"v_CAN.csv", "v_LIN.csv"},
     {"Value of CAN_DataFrame.DataBytes in sample 1 is missing from the file"},
     nullptr},
    {"signal data whole",
     [](const testutil::TempDir& d) { WriteLog(d.file("v.mf4"), VlsdLog({{1, 2}, {3, 4}}, {0, 6})); },
     {"-d", "@v.mf4"},
     0,
     {"v_CAN.csv"},
     {"v.mf4"},
     {},
     [](const testutil::TempDir& d) {
       const std::string csv = testutil::ReadFileText(d.file("v_CAN.csv"));
       EXPECT_NE(csv.find(";0102\n"), std::string::npos) << csv;
       EXPECT_NE(csv.find(";0304\n"), std::string::npos) << csv;
     }},
    {"a payload the record itself marks invalid",
     [](const testutil::TempDir& d) {
       BusLog log = VlsdLog({{1, 2}}, {0, 600});
       BusGroup& group = log.groups[0];
       group.channels[3].flags = 0x02;
       group.channels[3].invalid_bit = 0;
       group.invalid_bytes = 1;
       for (apptest::BusRecord& record : group.records) record = apptest::BusRecord(22);
       group.records[0].F64(0, 1).U(8, 4, 0x100).U(12, 1, 2).U(13, 8, 0);
       group.records[1].F64(0, 2).U(8, 4, 0x101).U(12, 1, 2).U(13, 8, 600).U(21, 1, 1);
       WriteLog(d.file("i.mf4"), log);
     },
     {"-d", "@i.mf4"},
     0,
     {"i_CAN.csv"},
     {"i.mf4"},
     {},
     [](const testutil::TempDir& d) { EXPECT_EQ(Ids(d.file("i_CAN.csv")), (std::vector<std::string>{"100", "101"})); }},
    {"a symbolic link to itself with -X",
     [](const testutil::TempDir& d) { ASSERT_EQ(symlink("loop.mf4", d.file("loop.mf4").c_str()), 0); },
     {"-X", "@loop.mf4"},
     8,
     {},
     {},
     {"Error during stat of loop.mf4, exiting: Too many levels of symbolic links"},
     nullptr},
    {"a symbolic link to itself without -X ends the run",
     [](const testutil::TempDir& d) { ASSERT_EQ(symlink("loop.mf4", d.file("loop.mf4").c_str()), 0); },
     {"@loop.mf4"},
     129,
     {},
     {},
     {"Could not query loop.mf4 for information"},
     nullptr},
    {"an entry whose status cannot be read",
     [](const testutil::TempDir& d) {
       MakeFolder(d, "logs");
       WriteLog(d.file("logs/a.mf4"), CanLog({{1}}));
       ASSERT_EQ(symlink("loop.mf4", d.file("logs/loop.mf4").c_str()), 0);
       WriteLog(d.file("logs/z.mf4"), CanLog({{1}}));
     },
     {"@logs"},
     8,
     {"logs_out/a_CAN.csv", "logs_out/z_CAN.csv"},
     {},
     {"Error during stat of logs/loop.mf4, exiting: Too many levels of symbolic links"},
     nullptr},
    {"'..' in the input with -X and -O",
     [](const testutil::TempDir& d) {
       for (const char* folder : {"L", "L/sub", "O", "O/inner"}) MakeFolder(d, folder);
       WriteLog(d.file("L/x.mf4"), CanLog({{1}}));
     },
     {"-X", "-O", "@O/inner", "@L/sub/.."},
     0,
     {"O/inner/L/x_CAN.csv"},
     {"O/x_CAN.csv"},
     {},
     nullptr},
    {"'..' in the input with -O",
     [](const testutil::TempDir& d) {
       for (const char* folder : {"L", "L/sub", "O", "O/inner"}) MakeFolder(d, folder);
       WriteLog(d.file("L/x.mf4"), CanLog({{1}}));
     },
     {"-O", "@O/inner", "@L/sub/.."},
     0,
     {"O/inner/L_out/x_CAN.csv"},
     {},
     {},
     nullptr},
    {"'..' in the input without -O and -X",
     [](const testutil::TempDir& d) {
       for (const char* folder : {"L", "L/sub"}) MakeFolder(d, folder);
       WriteLog(d.file("L/x.mf4"), CanLog({{1}}));
     },
     {"@L/sub/.."},
     0,
     {"L_out/x_CAN.csv"},
     {"L/sub/.._out"},
     {},
     nullptr},
    {"an iteration count above the limit",
     [](const testutil::TempDir& d) {
       testutil::WriteFileBytes(d.file("huge.mfe"), HugeIterationContainer());
       testutil::WriteFileText(d.file("passwords.json"), "{\"default\": \"pw\"}");
     },
     {"-p", "@passwords.json", "@huge.mfe"},
     2,
     {"huge.mfe"},
     {"huge_CAN.csv"},
     {"Iteration count 4294967295 exceeds the limit", "Could not decrypt file"},
     nullptr},
    {"a compressed container that decodes beyond the limit",
     [](const testutil::TempDir& d) {
       testutil::WriteFileBytes(d.file("bomb.mfc"),
                                testutil::Compressed(std::vector<uint8_t>(200000, 0), 15, 14, testutil::Footer::right));
     },
     {"@bomb.mfc"},
     4,
     {"bomb.mfc"},
     {"bomb_CAN.csv"},
     {"Decompressed size exceeds the limit", "Could not decompress file"},
     nullptr},
    {"an unfinished file whose data lists the library cannot repair",
     [](const testutil::TempDir& d) {
       BusLog log = CanLog({{1, 2, 3}});
       log.id.file_id = "UnFinMF ";
       log.id.standard_flags = 0x10;
       WriteLog(d.file("f10.mf4"), log);
     },
     {"-d", "@f10.mf4"},
     8,
     {"f10.mf4"},
     {"f10_CAN.csv", "f10_LIN.csv"},
     {"Unfinished file could not be finalized"},
     nullptr},
    {"an unfinished file the library repairs",
     [](const testutil::TempDir& d) {
       BusLog log = CanLog({{1, 2, 3}});
       log.id.file_id = "UnFinMF ";
       log.id.standard_flags = 0x05;  // record count and the last DT block's length
       log.groups[0].cycle_count = 0;
       log.data_at_end = true;
       log.data_length_claimed = 0;
       WriteLog(d.file("f05.mf4"), log);
     },
     {"-d", "@f05.mf4"},
     0,
     {"f05_CAN.csv"},
     {"f05.mf4"},
     {},
     [](const testutil::TempDir& d) {
       EXPECT_EQ(Ids(d.file("f05_CAN.csv")), (std::vector<std::string>{"100", "101", "102"}));
     }},
};

std::vector<std::string> RunArgs(const testutil::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> out = {"--verbosity", "2"};
  for (const std::string& a : args) out.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
  return out;
}

// Every input is converted whole or fails visibly: a failure leaves no CSV
// files, keeps the input and sets a result bit; nothing is overwritten or
// written outside the output folder.
TEST(Conversion, DriverCases) {
  for (const DriverCase& c : kDriverCases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    c.make(dir);
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow(RunArgs(dir, c.args)), c.exit_code) << log.All();
    for (const std::string& path : c.present) EXPECT_TRUE(Exists(dir.file(path))) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(Exists(dir.file(path))) << path;
    for (const std::string& line : c.logged) EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
    if (c.check) c.check(dir);
  }
}

}  // namespace

namespace {

std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& prefix = "");

// A large file named as a log that holds no log is refused after its first
// bytes: its identification block is checked before the read buffer (the
// whole file by default) is filled.
// A metadata text that does not parse is said once, naming the input it is
// in, also where a container (without a CRC to find the damage) holds the
// log; what the text holds before the damage still counts.
TEST(Conversion, DamagedMetadataTextIsSaidOnceWithItsInput) {
  struct Case {
    const char* name;
    bool history;  // the file history's text, else the header's
    bool container;
  } const cases[] = {{"history.mf4", true, false}, {"history.mfc", true, true}, {"header.mfc", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusLog log = CanLog({{1, 2}});
    std::string& xml = c.history ? log.history_xml[0] : log.header_xml;
    xml.pop_back();  // the root's end tag cut short
    std::vector<uint8_t> bytes = log.Bytes();
    if (c.container) bytes = testutil::Compressed(bytes, 8, 4, testutil::Footer::none);
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.file(c.name), bytes);
    apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow({"--verbosity", "2", dir.file(c.name)}), 0);
    ASSERT_EQ(errors.lines.size(), 1u) << errors.All();
    const std::string& line = errors.lines[0];
    const std::string named = ", File: " + dir.file(c.name);
    EXPECT_EQ(line.rfind("XML parser error.", 0), 0u) << line;
    ASSERT_GE(line.size(), named.size());
    EXPECT_EQ(line.substr(line.size() - named.size()), named);
  }
}

// An unfinished log the library cannot finalize says which repair it lacks,
// naming the input (the reader is opened on a stream, not on the path), in
// a container too.
TEST(Conversion, UnfinishedLogThatCannotBeFinalizedSaysWhyWithItsInput) {
  struct Case {
    const char* name;
    bool container;
    uint16_t flags;
    std::vector<std::string> texts;  // each followed by " File: " and the input's path
  } const cases[] = {
      {"dl.mf4", false, 0x10, {"Finalizing DL block is not supported."}},
      {"rd.mf4", false, 0x08, {"Finalizing RD block is not supported."}},
      {"sr.mf4", false, 0x02, {"Finalizing SR block is not supported."}},
      {"dl.mfc", true, 0x10, {"Finalizing DL block is not supported."}},
      {"all.mf4", false, 0x1A,
       {"Finalizing DL block is not supported.", "Finalizing RD block is not supported.",
        "Finalizing SR block is not supported."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusLog log = CanLog({{1, 2, 3}});
    log.id.file_id = "UnFinMF ";
    log.id.standard_flags = c.flags;
    std::vector<uint8_t> bytes = log.Bytes();
    if (c.container) bytes = testutil::Compressed(bytes, 8, 4, testutil::Footer::none);
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.file(c.name), bytes);
    apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow({"--verbosity", "2", dir.file(c.name)}), 8);
    std::vector<std::string> lines;
    for (const std::string& text : c.texts) lines.push_back(text + " File: " + dir.file(c.name));
    lines.push_back("Unfinished file could not be finalized");
    lines.push_back(std::string("Error during conversion of ") + c.name);
    EXPECT_EQ(errors.lines, lines) << errors.All();
  }
}

TEST(Conversion, LargeFileWithoutALogIsRefusedAfterItsFirstBytes) {
  testutil::TempDir dir;
  const std::string path = dir.file("zeros.mf4");
  testutil::WriteFileText(path, "");
  ASSERT_EQ(truncate(path.c_str(), off_t{2} << 30), 0);  // sparse: costs no disk
  const int64_t before = testutil::BytesReadByThisProcess();
  if (before < 0) GTEST_SKIP() << "this system does not count the bytes a process reads";
  const bool peak_known = testutil::ResetPeakMemory();
  const int64_t resident = testutil::StatusKiB("VmRSS");
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  EXPECT_EQ(Busrow({"--verbosity", "2", path}), 8);
  EXPECT_LT(testutil::BytesReadByThisProcess() - before, int64_t{8} << 20);
  // The buffer's pages that were never filled never became memory.
  if (peak_known) {
    EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, 64 << 10);
  }
  EXPECT_TRUE(log.Has("Could not open MDF")) << log.All();
  EXPECT_TRUE(log.Has("Error during conversion of zeros.mf4")) << log.All();
  EXPECT_FALSE(Exists(dir.file("zeros_CAN.csv")));
}

// A container's payload is decoded into memory of its size; the container
// itself is read through a bounded buffer, not kept whole beside it.
TEST(Conversion, ContainerIsNotHeldBesideItsPayload) {
  constexpr size_t kPayload = size_t{96} << 20;
  testutil::TempDir dir;
  testutil::WriteFileBytes(dir.file("big.mfe"), testutil::Encrypted(std::vector<uint8_t>(kPayload, 0x5A), "pw"));
  testutil::WriteFileText(dir.file("passwords.json"), "{\"default\": \"pw\"}");
  if (!testutil::ResetPeakMemory()) GTEST_SKIP() << "this system cannot reset the memory peak";
  const int64_t resident = testutil::StatusKiB("VmRSS");
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  // The payload is no log: it is decrypted whole, then refused.
  EXPECT_EQ(Busrow({"--verbosity", "2", "-p", dir.file("passwords.json"), dir.file("big.mfe")}), 8);
  EXPECT_TRUE(log.Has("Could not open MDF")) << log.All();
  EXPECT_LT(testutil::StatusKiB("VmHWM") - resident, static_cast<int64_t>(kPayload >> 10) + (64 << 10));
}

// Runs the rest of a scope without the rights of root, whose permissions do
// not bind; for other users it changes nothing.
class WithoutRootRights {
 public:
  WithoutRootRights() : was_root_(geteuid() == 0) {
    if (was_root_) dropped_ = setegid(65534) == 0 && seteuid(65534) == 0;
  }
  ~WithoutRootRights() {
    if (!was_root_) return;
    EXPECT_EQ(seteuid(0), 0);
    EXPECT_EQ(setegid(0), 0);
  }
  // Root whose rights could not be given up: the case cannot be shown.
  bool failed() const { return was_root_ && !dropped_; }

 private:
  bool was_root_;
  bool dropped_ = false;
};

// A folder that cannot be listed and a folder whose entries cannot be
// examined: each named in an error line, result bit 3, and the other
// entries still converted.
TEST(Conversion, UnreadableFolderAndEntriesFailVisibly) {
  testutil::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the unprivileged run writes its output here
  MakeFolder(dir, "logs");
  MakeFolder(dir, "logs/closed");
  MakeFolder(dir, "logs/unsearchable");
  WriteLog(dir.file("logs/a.mf4"), CanLog({{1}}));
  WriteLog(dir.file("logs/closed/b.mf4"), CanLog({{1}}));
  WriteLog(dir.file("logs/unsearchable/c.mf4"), CanLog({{1}}));
  WriteLog(dir.file("logs/z.mf4"), CanLog({{1}}));
  ASSERT_EQ(chmod(dir.file("logs/closed").c_str(), 0333), 0);        // no reading
  ASSERT_EQ(chmod(dir.file("logs/unsearchable").c_str(), 0666), 0);  // no search
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  int code = -1;
  {
    WithoutRootRights unprivileged;
    if (unprivileged.failed()) GTEST_SKIP() << "running as root and unable to give up its rights";
    code = Busrow({"--verbosity", "2", dir.file("logs")});
  }
  chmod(dir.file("logs/closed").c_str(), 0755);
  chmod(dir.file("logs/unsearchable").c_str(), 0755);
  EXPECT_EQ(code, 8) << log.All();
  EXPECT_TRUE(log.Has("Could not list folder logs/closed: Permission denied")) << log.All();
  EXPECT_TRUE(log.Has("Error during stat of logs/unsearchable/c.mf4, exiting: Permission denied")) << log.All();
  EXPECT_TRUE(Exists(dir.file("logs_out/a_CAN.csv")));
  EXPECT_TRUE(Exists(dir.file("logs_out/z_CAN.csv")));
}

// A disk that fills up part way (here: a file-size limit of the process):
// the first failed write fails the file, one error line says so, no partial
// CSV stays and the input is kept.
TEST(Conversion, WriteToAFullDeviceFailsTheFile) {
  testutil::TempDir dir;
  std::vector<double> times;
  for (int i = 0; i < 500; ++i) times.push_back(i);  // far more than the limit of lines
  WriteLog(dir.file("x.mf4"), CanLog({times}));
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit limited = before;
  limited.rlim_cur = 4096;
  const sighandler_t was = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const int code = Busrow({"--verbosity", "2", "-d", dir.file("x.mf4")});
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, was);
  EXPECT_EQ(code, 8) << log.All();
  EXPECT_EQ(log.Count("Could not write CAN data"), 1) << log.All();
  EXPECT_TRUE(Exists(dir.file("x.mf4")));
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
}

}  // namespace

namespace {

// Every name below a folder with what it holds: "file:" and the bytes, or
// "link:" and the link's target; folders are walked into.
std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& prefix) {
  std::map<std::string, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder + prefix)) {
    const std::string name = prefix + entry.path().filename().string();
    if (entry.is_symlink()) {
      names[name] = "link:" + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      names[name] = "folder";
      const auto inner = Snapshot(folder, name + "/");
      names.insert(inner.begin(), inner.end());
    } else {
      names[name] = "file:" + testutil::ReadFileText(entry.path().string());
    }
  }
  return names;
}

// CSV files made by converting the log alone in a fresh folder.
std::map<std::string, std::string> ConvertedAlone(const std::vector<uint8_t>& log, const std::string& base) {
  testutil::TempDir alone;
  testutil::WriteFileBytes(alone.file(base + ".mf4"), log);
  EXPECT_EQ(Busrow({"--verbosity", "0", alone.file(base + ".mf4")}), 0);
  std::map<std::string, std::string> csv = Snapshot(alone.path());
  csv.erase(base + ".mf4");
  return csv;
}

// A log whose group counts one record more than it holds: the read fails
// after lines were handed to the CSV sink.
std::vector<uint8_t> DamagedLog() {
  BusLog log = CanLog({{1, 2, 3}}, 0x300);
  log.groups[0].cycle_count = 4;
  return log.Bytes();
}

// Runs with --delete-converted over logs/NAME.mf4 beside names planted in
// the folder by an earlier run or by someone else. A file that converts
// replaces exactly its own output names (a name without lines is removed)
// and leaves every other name alone; a file that fails changes nothing.
TEST(Conversion, OutputsArePublishedWholeAndNeverThroughPlantedNames) {
  const std::vector<uint8_t> can_and_lin = testutil::ReadFileBytes(testutil::DataFile("conversion/example-a.mf4"));
  const std::vector<uint8_t> can_only = CanLog({{1, 2, 3}}).Bytes();
  enum Kind { kFile, kSymlink, kHardlink };
  struct Planted {
    const char* name;  // below the temporary folder
    Kind kind;
    const char* content;  // bytes of a file, target of a link (a hard link's target must exist)
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> log;
    std::vector<Planted> planted;
    int exit_code;
  };
  const std::string old_can = testutil::ReadFileText(testutil::DataFile("conversion/example-b_CAN.csv"));
  const std::string old_lin = testutil::ReadFileText(testutil::DataFile("conversion/example-b_LIN.csv"));
  const Case cases[] = {
      {"a damaged copy of a log converted before keeps the last good CSV files",
       DamagedLog(),
       {{"logs/x_CAN.csv", kFile, old_can.c_str()}, {"logs/x_LIN.csv", kFile, old_lin.c_str()}},
       8},
      {"a good log replaces the CSV files of an earlier run",
       can_and_lin,
       {{"logs/x_CAN.csv", kFile, old_can.c_str()}, {"logs/x_LIN.csv", kFile, old_lin.c_str()}},
       0},
      {"a CAN-only log removes the LIN file of an earlier run",
       can_only,
       {{"logs/x_CAN.csv", kFile, old_can.c_str()}, {"logs/x_LIN.csv", kFile, old_lin.c_str()}},
       0},
      {"a symbolic link at the LIN name of a CAN-only log",
       can_only,
       {{"victim.txt", kFile, "victim"}, {"logs/x_LIN.csv", kSymlink, "../victim.txt"}},
       0},
      {"a symbolic link at the CAN name",
       can_only,
       {{"victim.txt", kFile, "victim"}, {"logs/x_CAN.csv", kSymlink, "../victim.txt"}},
       0},
      {"a dangling symbolic link at the LIN name",
       can_only,
       {{"logs/x_LIN.csv", kSymlink, "../nowhere.txt"}},
       0},
      {"a hard link at the LIN name of a CAN-only log",
       can_only,
       {{"victim.txt", kFile, "victim"}, {"logs/x_LIN.csv", kHardlink, "victim.txt"}},
       0},
      {"a hard link at the CAN name",
       can_only,
       {{"victim.txt", kFile, "victim"}, {"logs/x_CAN.csv", kHardlink, "victim.txt"}},
       0},
      {"a damaged log with symbolic links at both names",
       DamagedLog(),
       {{"victim.txt", kFile, "victim"},
        {"logs/x_CAN.csv", kSymlink, "../victim.txt"},
        {"logs/x_LIN.csv", kSymlink, "../victim.txt"}},
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    MakeFolder(dir, "logs");
    testutil::WriteFileBytes(dir.file("logs/x.mf4"), c.log);
    for (const Planted& p : c.planted) {
      if (p.kind == kFile) {
        testutil::WriteFileText(dir.file(p.name), p.content);
      } else if (p.kind == kSymlink) {
        ASSERT_EQ(symlink(p.content, dir.file(p.name).c_str()), 0);
      } else {
        ASSERT_EQ(link(dir.file(p.content).c_str(), dir.file(p.name).c_str()), 0);
      }
    }
    std::map<std::string, std::string> expected = Snapshot(dir.path());
    if (c.exit_code == 0) {
      expected.erase("logs/x.mf4");
      expected.erase("logs/x_CAN.csv");
      expected.erase("logs/x_LIN.csv");
      for (const auto& [name, content] : ConvertedAlone(c.log, "x")) expected["logs/" + name] = content;
    }
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Busrow({"--verbosity", "2", "-d", dir.file("logs/x.mf4")}), c.exit_code) << log.All();
    EXPECT_EQ(Snapshot(dir.path()), expected);
  }
}

// Log lines written into a pipe nobody reads any more do not end the run.
TEST(Conversion, ClosedLogPipeDoesNotEndTheRun) {
  testutil::TempDir dir;
  Copy(testutil::DataFile("conversion/example-a.mf4"), dir.file("x.mf4"));
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], STDERR_FILENO);
    _exit(Busrow({"--verbosity", "5", "-d", dir.file("x.mf4")}));
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testutil::ReadFileText(dir.file("x_CAN.csv")),
            testutil::ReadFileText(testutil::DataFile("conversion/example-a_CAN.csv")));
  EXPECT_FALSE(Exists(dir.file("x.mf4")));
}

}  // namespace
