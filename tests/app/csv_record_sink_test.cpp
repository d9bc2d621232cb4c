/*
 * Tests a sink that writes CAN and LIN bus messages as semicolon-separated lines into the files
 * <output_base>_CAN.csv and <output_base>_LIN.csv. The fixture roots a POSIX file system at a
 * temporary directory and drives the sink through its ops table in the order new_file,
 * handle_record (any number of times), end_file. The tests check the exact text of each line, that
 * files with no lines are removed, that a failed start is logged, and that nothing appears under
 * an output name before end_file. They also check that null sinks answer false and check the CAN
 * FD length table.
 */
#include "app/csv_record_sink.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "log_capture.h"

namespace {

const char kCanHeader[] = "TimestampEpoch;BusChannel;ID;IDE;DLC;DataLength;Dir;EDL;BRS;ESI;RTR;DataBytes\n";
const char kLinHeader[] = "TimestampEpoch;BusChannel;ID;DataLength;Dir;DataBytes\n";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Builds a CAN data frame on bus channel 1 with dir 1, so each test sets only the fields it
// varies.
cBusMsgHelper_t Can(double time, uint32_t id, bool ide, uint8_t dlc, std::string payload) {
  cBusMsgHelper_t m;
  m.kind = BUS_MESSAGE_CAN_DATA_FRAME;
  m.time = time;
  m.bus_channel = 1;
  // The extended flag rides in the id, but the sink prints only the identifier bits: extended 0x12
  // comes out as 00000012.
  m.id = id | (ide ? BUS_MESSAGE_ID_EXTENDED : 0);
  m.can.ide = ide;
  m.can.dir = 1;
  m.can.dlc = dlc;
  sso_string_assign_n(&m.data, payload.data(), static_cast<int64_t>(payload.size()));
  return m;
}

class CsvSink : public ::testing::Test {
 protected:
  void SetUp() override {
    root = posix_file_system_new(dir.path().c_str(), static_cast<int64_t>(dir.path().size()));
    ASSERT_NE(root, nullptr);
    sink = csv_record_sink_new(root);
    ASSERT_NE(sink, nullptr);
  }
  // The sink is freed before the file system it was created on; a test may have already freed it
  // and left it null.
  void TearDown() override {
    csv_record_sink_free(sink);
    file_system_free(root);
    sso_string_drop(&info.output_base);
  }
  // The third argument of new_file is false in every call here.
  void Start(const char* base) {
    sso_string_assign_n(&info.output_base, base, static_cast<int64_t>(strlen(base)));
    ASSERT_TRUE(sink->base.ops->new_file(&sink->base, &info, false));
  }
  bool Handle(const cBusMsgHelper_t& m) { return sink->base.ops->handle_record(&sink->base, &m); }
  bool End() { return sink->base.ops->end_file(&sink->base, &info); }
  std::string Text(const std::string& name) { return testutil::ReadFileText(dir.file(name)); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testutil::TempDir dir;
  file_system* root = nullptr;
  csv_record_sink* sink = nullptr;
  input_file_info info{};
};

TEST_F(CsvSink, CanLinesByFrameKind) {
  Start("x");
  // 1234.5 is wider than "%10.6f", so it prints unpadded, while 3.5 is padded to "  3.500000". A
  // standard id prints with three digits and an extended one with eight.
  EXPECT_TRUE(Handle(Can(1234.5, 0x12, false, 2, "\x01\xAB")));
  EXPECT_TRUE(Handle(Can(3.5, 0x12, true, 2, "\x01\xAB")));
  // A remote frame with DLC 8 and no bytes still shows DataLength 8 and RTR 1.
  cBusMsgHelper_t remote = Can(7.25, 0x7FF, false, 8, "");
  remote.kind = BUS_MESSAGE_CAN_REMOTE_FRAME;
  remote.can.rtr = 1;
  EXPECT_TRUE(Handle(remote));
  // DLC 9 with 12 bytes shows DataLength 12, the CAN FD length of code 9.
  cBusMsgHelper_t fd = Can(1.0, 0x1ABCDEF0, true, 9, std::string(12, '\x55'));
  fd.can.edl = 1;
  fd.can.brs = 1;
  fd.can.esi = 1;
  fd.can.dir = 0;
  EXPECT_TRUE(Handle(fd));
  // The error frame and the value-initialized message are accepted, but neither adds a line.
  cBusMsgHelper_t error = Can(2.0, 0, false, 0, "");
  error.kind = BUS_MESSAGE_CAN_ERROR_FRAME;
  EXPECT_TRUE(Handle(error));
  EXPECT_TRUE(Handle(cBusMsgHelper_t{}));
  EXPECT_TRUE(End());
  EXPECT_EQ(Text("x_CAN.csv"), std::string(kCanHeader) +
                                   "1234.500000;1;012;0;2;2;1;0;0;0;0;01AB\n"
                                   "  3.500000;1;00000012;1;2;2;1;0;0;0;0;01AB\n"
                                   "  7.250000;1;7FF;0;8;8;1;0;0;0;1;\n"
                                   "  1.000000;1;1ABCDEF0;1;9;12;0;1;1;1;0;555555555555555555555555\n");
  // No LIN record was handled, so no LIN file exists.
  EXPECT_FALSE(Exists(dir.file("x_LIN.csv")));
}

// Payloads of every length the writer takes in pieces or byte by byte,
// covering every byte value, come out as "%02X" writes each byte.
TEST_F(CsvSink, PayloadBytesAsUpperCaseHexOfAnyLength) {
  Start("p");
  std::string expected = kCanHeader;
  int next = 0;
  // The step of 37 is odd, so next passes through all 256 byte values in turn. The 1052 bytes
  // written here cover every value more than once.
  for (const size_t length : {0, 1, 8, 15, 16, 17, 31, 48, 63, 64}) {
    for (int round = 0; round < 4; ++round) {
      std::string payload;
      std::string hex;
      for (size_t i = 0; i < length; ++i, next = (next + 37) % 256) {
        payload.push_back(static_cast<char>(next));
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", next);
        hex += pair;
      }
      // DLC is 15 on every line, yet DataLength follows the payload size.
      ASSERT_TRUE(Handle(Can(1.0, 0x12, false, 15, payload)));
      expected += "  1.000000;1;012;0;15;" + std::to_string(length) + ";1;0;0;0;0;" + hex + "\n";
    }
  }
  EXPECT_TRUE(End());
  EXPECT_EQ(Text("p_CAN.csv"), expected);
}

// The columns before the payload come out as printf writes them, whatever
// the flag fields hold: one-bit flags in every combination, and wider
// values in each field.
TEST_F(CsvSink, CanColumnsAsPrintfWritesThemForAnyFieldValues) {
  Start("f");
  std::string expected = kCanHeader;
  auto add = [&](const cBusMsgHelper_t& m) {
    ASSERT_TRUE(Handle(m));
    char line[256];
    const auto& c = m.can;
    // The id width follows the can.ide field, not the flag bit in the id. A wide ide value on the
    // standard id 0x7FF is therefore expected as 000007FF.
    std::snprintf(line, sizeof line, c.ide ? "%10.6f;%d;%08X;%d;%d;%d;%d;%d;%d;%d;%d;%s\n" : "%10.6f;%d;%03X;%d;%d;%d;%d;%d;%d;%d;%d;%s\n",
                  m.time, m.bus_channel, m.id & 0x1FFFFFFFu, c.ide, c.dlc, static_cast<int>(sso_string_size(&m.data)),
                  c.dir, c.edl, c.brs, c.esi, c.rtr, sso_string_size(&m.data) > 0 ? "AB" : "");
    expected += line;
  };
  // The six low bits pick ide, dir, edl, brs, esi and rtr. For example, bits 37 (binary 100101)
  // sets ide, brs and rtr.
  for (unsigned bits = 0; bits < 64; ++bits) {
    cBusMsgHelper_t m = Can(2.5, 0x123, bits & 32, 1, "\xAB");
    m.can.dir = bits >> 4 & 1;
    m.can.edl = bits >> 3 & 1;
    m.can.brs = bits >> 2 & 1;
    m.can.esi = bits >> 1 & 1;
    m.can.rtr = bits & 1;
    add(m);
  }
  // Values above 1 check that each field prints as a full decimal number. For example, 255 must
  // appear as "255", not a clipped bit.
  for (const uint8_t value : {2, 9, 10, 99, 100, 255}) {
    for (int field = 0; field < 7; ++field) {
      cBusMsgHelper_t m = Can(3.25, 0x7FF, false, 8, "");
      uint8_t* fields[] = {&m.can.ide, &m.can.dir, &m.can.edl, &m.can.brs, &m.can.esi, &m.can.rtr, &m.can.dlc};
      *fields[field] = value;
      add(m);
    }
  }
  EXPECT_TRUE(End());
  EXPECT_EQ(Text("f_CAN.csv"), expected);
}

// Builds a LIN frame on bus channel 2 whose received byte count equals the payload size.
cBusMsgHelper_t Lin(double time, uint32_t id, std::string payload) {
  cBusMsgHelper_t m;
  m.kind = BUS_MESSAGE_LIN_FRAME;
  m.time = time;
  m.bus_channel = 2;
  m.id = id;
  m.lin.dir = 1;
  m.lin.received_byte_count = static_cast<uint8_t>(payload.size());
  sso_string_assign_n(&m.data, payload.data(), static_cast<int64_t>(payload.size()));
  return m;
}

TEST_F(CsvSink, LinLinesMaskTheIdentifierAndEmptyCanFileGoes) {
  // The output base may name a subdirectory, which must already exist.
  mkdir(dir.file("sub").c_str(), 0700);
  Start("sub/y");
  EXPECT_TRUE(Handle(Lin(10, 0x7F, "\x0a\x0b\xff")));
  cBusMsgHelper_t checksum = Lin(11, 0x01, "\x01");
  checksum.kind = BUS_MESSAGE_LIN_CHECKSUM_ERROR;
  EXPECT_TRUE(Handle(checksum));
  EXPECT_TRUE(End());
  // Id 0x7F comes out as 3F, keeping only its six low bits. The checksum-error frame adds no line.
  EXPECT_EQ(Text("sub/y_LIN.csv"), std::string(kLinHeader) + " 10.000000;2;3F;3;1;0A0BFF\n");
  EXPECT_FALSE(Exists(dir.file("sub/y_CAN.csv")));
}

// Empty files are removed at each end_file, while files from earlier inputs stay.
TEST_F(CsvSink, FilesWithoutLinesAreRemovedPerInput) {
  Start("a");
  EXPECT_TRUE(End());
  EXPECT_FALSE(Exists(dir.file("a_CAN.csv")));
  EXPECT_FALSE(Exists(dir.file("a_LIN.csv")));

  Start("b");
  EXPECT_TRUE(Handle(Can(1, 1, false, 0, "")));
  EXPECT_TRUE(End());
  EXPECT_TRUE(Exists(dir.file("b_CAN.csv")));
  EXPECT_FALSE(Exists(dir.file("b_LIN.csv")));

  Start("c");
  EXPECT_TRUE(End());
  EXPECT_FALSE(Exists(dir.file("c_CAN.csv")));
  EXPECT_TRUE(Exists(dir.file("b_CAN.csv")));  // an earlier input's file stays
}

TEST_F(CsvSink, FailedStartIsLoggedAndEndStillCloses) {
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  // The directory "missing" does not exist, so opening the CAN file fails.
  sso_string_assign_n(&info.output_base, "missing/z", 9);
  EXPECT_FALSE(sink->base.ops->new_file(&sink->base, &info, false));
  EXPECT_TRUE(log.Has("Could not open output file for CAN: missing/z_CAN.csv")) << log.All();
  // end_file still succeeds after a failed start and leaves neither work file with an open stream.
  EXPECT_TRUE(End());
  EXPECT_EQ(work_file_stream(&sink->can_file), nullptr);
  EXPECT_EQ(work_file_stream(&sink->lin_file), nullptr);
}

// Lines of a file are in no file of an output name before end_file, and a
// sink freed before end_file publishes nothing.
TEST_F(CsvSink, NothingIsPublishedBeforeEndFile) {
  // A file already at the LIN output name must survive a sink that never reaches end_file.
  testutil::WriteFileText(dir.file("open_LIN.csv"), "earlier");
  Start("open");
  EXPECT_TRUE(Handle(Can(1, 1, false, 0, "")));
  EXPECT_FALSE(Exists(dir.file("open_CAN.csv")));
  EXPECT_EQ(Text("open_LIN.csv"), "earlier");
  csv_record_sink_free(sink);
  sink = nullptr;
  // Freeing the sink leaves no other file in the directory, and open_CAN.csv never appears.
  EXPECT_EQ(Names(), std::vector<std::string>{"open_LIN.csv"});
  EXPECT_EQ(Text("open_LIN.csv"), "earlier");
}

TEST(CsvSinkOps, NullSinkAnswersFalse) {
  record_sink plain;
  // A base sink from record_sink_init has ops that refuse every call. The csv functions likewise
  // answer false on a null sink, and freeing a null sink is allowed.
  ASSERT_TRUE(record_sink_init(&plain));
  EXPECT_FALSE(record_sink_init(nullptr));
  input_file_info info{};
  cBusMsgHelper_t m;
  EXPECT_FALSE(plain.ops->new_file(&plain, &info, false));
  EXPECT_FALSE(plain.ops->handle_record(&plain, &m));
  EXPECT_FALSE(plain.ops->end_file(&plain, &info));
  EXPECT_FALSE(csv_record_sink_new_file(nullptr, &info, false));
  EXPECT_FALSE(csv_record_sink_handle_record(nullptr, &m));
  EXPECT_FALSE(csv_record_sink_end_file(nullptr, &info));
  csv_record_sink_free(nullptr);
}

TEST(CanFdLength, TableOfDataLengthCodes) {
  const uint8_t expected[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  // Codes 16 to 31 map like their low four bits. For example, 25 & 15 = 9 gives 12.
  for (int dlc = 0; dlc < 32; ++dlc) EXPECT_EQ(canfd_dlc_to_length(static_cast<uint8_t>(dlc)), expected[dlc & 15]);
}

}  // namespace
