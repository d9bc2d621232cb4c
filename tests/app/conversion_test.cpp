// Whole runs of the program over independently written sample files, with
// the CSV files they must give byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/busrow_main.h"
#include "bus_log_builder.h"
#include "common/arg_vector.h"
#include "common/test_files.h"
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
    EXPECT_EQ(Busrow({"--verbosity", "0", "-d", dir.file("late.mf4")}), 8);
    EXPECT_TRUE(Exists(dir.file("late.mf4")));
    EXPECT_FALSE(Exists(dir.file("late_CAN.csv")));
    EXPECT_FALSE(Exists(dir.file("late_LIN.csv")));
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
