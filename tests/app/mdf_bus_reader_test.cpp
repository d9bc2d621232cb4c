#include "app/mdf_bus_reader.h"
#include "app/cmdf_reader.h"
#include "mdf/recordcursor.h"
#include "app/mdf_log_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bus_log_builder.h"
#include "common/allocation_probe.h"
#include "common/test_files.h"
#include "common/test_streams.h"
#include "crafted_bus_logs.h"
#include "log_capture.h"

namespace {

using apptest::BusChannel;
using apptest::BusGroup;
using apptest::BusLog;

// The bytes of a built file as a stream the reader can open.
class Stream {
 public:
  explicit Stream(const std::vector<uint8_t>& bytes) : stream_(memory_stream_new()) {
    stream_write(stream_, bytes.data(), static_cast<int64_t>(bytes.size()));
    stream_seek(stream_, 0, STREAM_SEEK_SET);
  }
  ~Stream() { stream_close(stream_); }
  byte_stream* get() { return stream_; }

 private:
  byte_stream* stream_;
};

// What a test wants of one opened file.
struct Opened {
  bool accepted = false;
  std::string serial;
  uint32_t session = 0;
  uint32_t split = 0;
  double start_time = 0;
  bool have_messages = false;
  bool failed = false;  // the messages ended on a failure
  std::vector<cBusMsgHelper_t> messages;
};

Opened Open(const BusLog& log) {
  Opened out;
  Stream stream(log.Bytes());
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  out.accepted = reader != nullptr;
  if (reader == nullptr) return out;
  input_file_info info{};
  mdf_reader_file_info(reader, &info);
  out.serial = sso_string_data(&info.serial_number);
  out.session = info.session;
  out.split = info.split;
  out.start_time = info.start_time;
  sso_string_drop(&info.serial_number);
  bus_message_iterator* it = mdf_reader_messages(reader);
  out.have_messages = it != nullptr;
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(it); m != nullptr; m = bus_message_iterator_next(it))
    out.messages.push_back(*m);
  out.failed = bus_message_iterator_failed(it);
  bus_message_iterator_free(it);
  mdf_reader_close(reader);
  return out;
}

using BusLogBytes = std::vector<uint8_t>;

// Opens and reads everything the reader offers; answers the message count.
size_t Read(const BusLogBytes& bytes) {
  Stream stream(bytes);
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  if (reader == nullptr) return 0;
  input_file_info info{};
  mdf_reader_file_info(reader, &info);
  sso_string_drop(&info.serial_number);
  size_t count = 0;
  bus_message_iterator* it = mdf_reader_messages(reader);
  while (bus_message_iterator_next(it) != nullptr) ++count;
  bus_message_iterator_free(it);
  mdf_file_metadata_free(mdf_reader_metadata(reader));
  mdf_reader_close(reader);
  return count;
}

std::string Payload(const cBusMsgHelper_t& m) { return std::string(sso_string_data(&m.data), sso_string_size(&m.data)); }

// CAN data frames with a fixed payload field of `payload` bytes at offset 20.
BusGroup& CanGroup(BusLog& log, const std::string& prefix, uint32_t payload) {
  std::vector<BusChannel> channels = {apptest::Master(), apptest::Bytes(prefix, 8, 12 + payload)};
  const char* fields[] = {"BusChannel", "", "", "", "", "IDE", "DLC", "Dir", "EDL", "BRS", "ESI", "DataLength"};
  channels.push_back(apptest::Unsigned(prefix + ".BusChannel", 8, 8));
  channels.push_back(apptest::Unsigned(prefix + ".ID", 9, 32));
  for (uint32_t i = 5; i < 12; ++i) channels.push_back(apptest::Unsigned(prefix + "." + fields[i], 8 + i, 8));
  channels.push_back(apptest::Bytes(prefix + ".DataBytes", 20, payload));
  return log.Group(channels, 20 + payload);
}

void CanFrame(BusGroup& g, double t, uint32_t id, uint8_t dlc, const std::vector<uint8_t>& payload, bool fd = false,
              bool ide = false) {
  g.Record().F64(0, t).U(8, 1, 1).U(9, 4, id).U(13, 1, ide).U(14, 1, dlc).U(15, 1, 1).U(16, 1, fd).Raw(20, payload);
}

TEST(MdfBusReader, AcceptanceOfProgramVersionAndTool) {
  struct Case {
    const char* what;
    void (*change)(BusLog&);
    bool accepted;
    const char* why;  // the error line of a refused file
  };
  const Case cases[] = {
      {"as built (4.11)", [](BusLog&) {}, true, ""},
      {"version 4.20", [](BusLog& l) { l.id.version = "4.20"; l.id.version_number = 420; }, true, ""},
      {"version 4.10", [](BusLog& l) { l.id.version = "4.10"; l.id.version_number = 410; }, false,
       "Unsupported file: MDF version 4.10, not 4.11 or 4.20"},
      {"program QX", [](BusLog& l) { l.id.program = "QX"; }, false,
       "Unsupported file: program identifier \"QX\", not \"QZ\""},
      {"program with a line break", [](BusLog& l) { l.id.program = "Q\nZ"; }, false,
       "Unsupported file: program identifier \"Q?Z\", not \"QZ\""},
      {"two histories", [](BusLog& l) { l.history_xml.push_back(l.history_xml[0]); }, false,
       "Unsupported file: 2 file-history entries, not one"},
      {"no history", [](BusLog& l) { l.history_xml.clear(); }, false,
       "Unsupported file: 0 file-history entries, not one"},
      {"tool vendor", [](BusLog& l) { l.history_xml[0] = "<FHcomment><tool_id>QZ</tool_id><tool_vendor>X</tool_vendor></FHcomment>"; }, false,
       "Unsupported file: file history tool vendor \"X\", not empty"},
      {"other tool", [](BusLog& l) { l.history_xml[0] = "<FHcomment><tool_id>QX</tool_id></FHcomment>"; }, false,
       "Unsupported file: file history tool \"QX\", not \"QZ\""},
      {"not MDF", [](BusLog& l) { l.id.file_id = "XYZ     "; }, false, "Unable to read file"},
      {"version 3.30", [](BusLog& l) { l.id.version = "3.30"; l.id.version_number = 330; }, false,
       "Unsupported file: MDF version 3.30, not 4.11 or 4.20"},
  };
  for (const Case& c : cases) {
    BusLog log;
    c.change(log);
    SCOPED_TRACE(c.what);
    apptest::LogCapture capture(LOG_ERROR, LOG_PART_MESSAGE);
    EXPECT_EQ(Open(log).accepted, c.accepted);
    if (!c.accepted) EXPECT_TRUE(capture.Has(c.why)) << capture.All();
  }
  EXPECT_EQ(mdf_reader_open(nullptr), nullptr);
  Stream empty({});
  EXPECT_EQ(mdf_reader_open(empty.get()), nullptr);
  mdf_reader_close(nullptr);
  mdf_reader_file_info(nullptr, nullptr);
  EXPECT_EQ(mdf_reader_messages(nullptr), nullptr);
  EXPECT_EQ(mdf_reader_metadata(nullptr), nullptr);
}

TEST(MdfBusReader, FileInfoFromTreeEntriesOnly) {
  struct Case {
    std::string properties;
    std::string serial;
    uint32_t session, split;
  };
  const Case cases[] = {
      {"<tree name=\"D\"><e name=\"serial number\">AB</e><e name=\"session\">12abc</e><e name=\"split\"> 7</e></tree>",
       "AB", 12, 7},
      {"<tree name=\"D\"><e name=\"session\">abc</e><e name=\"split\"></e></tree>", "", 0, 0},
      {"<e name=\"serial number\">AB</e><e name=\"session\">1</e><e name=\"split\">1</e>", "", 0, 0},
      {"<tree name=\"A\"><e name=\"split\">1</e></tree><tree name=\"B\"><e name=\"split\">2</e></tree>", "", 0, 2},
  };
  for (const Case& c : cases) {
    BusLog log;
    log.start_ns = 1685620800123456789ull;
    log.header_xml = "<HDcomment><TX>t</TX><common_properties>" + c.properties + "</common_properties></HDcomment>";
    SCOPED_TRACE(c.properties);
    Opened o = Open(log);
    ASSERT_TRUE(o.accepted);
    EXPECT_EQ(o.serial, c.serial);
    EXPECT_EQ(o.session, c.session);
    EXPECT_EQ(o.split, c.split);
    EXPECT_DOUBLE_EQ(o.start_time, 1685620800.123456);
  }
}

TEST(MdfBusReader, CanDataFramesAndPayloadLengths) {
  apptest::LogCapture log_lines(LOG_WARNING, LOG_PART_MESSAGE);
  BusLog log;
  log.start_ns = 1000000000000ull;  // 1000 s
  BusGroup& g = CanGroup(log, "CAN_DataFrame", 12);
  g.channels.push_back(apptest::Unsigned("CAN_DataFrame.Flags", 19, 8));
  std::vector<uint8_t> twelve(12);
  for (int i = 0; i < 12; ++i) twelve[i] = static_cast<uint8_t>(i + 1);
  CanFrame(g, 0.5, 0x12, 13, twelve, true, true);  // FD: 32 bytes, 20 of them zero
  CanFrame(g, 1.5, 0x13, 2, twelve);                // cut to 2 bytes
  CanFrame(g, 2.5, 0x14, 12, twelve);               // classic: at most 8 bytes
  Opened o = Open(log);
  ASSERT_TRUE(o.have_messages);
  ASSERT_EQ(o.messages.size(), 3u);
  const cBusMsgHelper_t& fd = o.messages[0];
  EXPECT_EQ(fd.kind, BUS_MESSAGE_CAN_DATA_FRAME);
  EXPECT_DOUBLE_EQ(fd.time, 1000.5);
  EXPECT_EQ(fd.id, 0x80000012u);
  EXPECT_EQ(fd.can.ide, 1);
  EXPECT_EQ(fd.can.edl, 1);
  EXPECT_EQ(fd.can.dlc, 13);
  EXPECT_EQ(fd.bus_channel, 1);
  EXPECT_EQ(Payload(fd), std::string(twelve.begin(), twelve.end()) + std::string(20, '\0'));
  EXPECT_EQ(Payload(o.messages[1]), "\x01\x02");
  EXPECT_EQ(Payload(o.messages[2]), std::string(twelve.begin(), twelve.begin() + 8));
  EXPECT_EQ(log_lines.Count("Unmapped key: CAN_DataFrame.Flags\n"), 1) << log_lines.All();
}

TEST(MdfBusReader, RemoteAndErrorFrames) {
  BusLog log;
  log.start_ns = 0;
  BusGroup& remote = log.Group({apptest::Master(), apptest::Unsigned("CAN_RemoteFrame.ID", 8, 32),
                                apptest::Unsigned("CAN_RemoteFrame.DLC", 12, 8)},
                               13);
  remote.Record().F64(0, 1).U(8, 4, 0x300).U(12, 1, 4);
  BusGroup& error = log.Group({apptest::Master(), apptest::Unsigned("CAN_ErrorFrame.ErrorType", 8, 8),
                               apptest::Unsigned("CAN_ErrorFrame.BusChannel", 9, 8)},
                              10);
  error.Record().F64(0, 2).U(8, 1, 9).U(9, 1, 3);
  error.Record().F64(0, 3).U(8, 1, 5).U(9, 1, 3);
  Opened o = Open(log);
  ASSERT_EQ(o.messages.size(), 3u);
  EXPECT_EQ(o.messages[0].kind, BUS_MESSAGE_CAN_REMOTE_FRAME);
  EXPECT_EQ(o.messages[0].can.rtr, 1);
  EXPECT_EQ(Payload(o.messages[0]), std::string(4, '\0'));
  EXPECT_EQ(o.messages[1].kind, BUS_MESSAGE_CAN_ERROR_FRAME);
  EXPECT_EQ(o.messages[1].can_error.error_type, 0u);
  EXPECT_EQ(o.messages[1].bus_channel, 3);
  EXPECT_EQ(o.messages[2].can_error.error_type, 5u);
}

TEST(MdfBusReader, LinFramesTakeTheirReceivedLength) {
  BusLog log;
  log.start_ns = 0;
  BusGroup& lin = log.Group({apptest::Master(), apptest::Unsigned("LIN_Frame.ID", 8, 8),
                             apptest::Unsigned("LIN_Frame.ReceivedDataByteCount", 9, 8),
                             apptest::Unsigned("LIN_Frame.Dir", 10, 8), apptest::Bytes("LIN_Frame.DataBytes", 11, 8)},
                            19);
  lin.Record().F64(0, 1).U(8, 1, 0x7F).U(9, 1, 3).U(10, 1, 1).Raw(11, {9, 8, 7, 6, 5, 4, 3, 2});
  Opened o = Open(log);
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_EQ(o.messages[0].kind, BUS_MESSAGE_LIN_FRAME);
  EXPECT_EQ(o.messages[0].id, 0x7Fu);
  EXPECT_EQ(o.messages[0].lin.dir, 1);
  EXPECT_EQ(Payload(o.messages[0]), "\x09\x08\x07");
}

TEST(MdfBusReader, GroupsMergeByTimeAndUnknownGroupsLeaveEmptySlots) {
  BusLog log;
  log.start_ns = 0;
  BusGroup& first = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32)}, 12);
  first.Record().F64(0, 1.0).U(8, 4, 1);
  first.Record().F64(0, 3.0).U(8, 4, 2);
  BusGroup& mixed = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                               apptest::Unsigned("LIN_Frame.ID", 12, 8)},
                              13);
  mixed.Record().F64(0, 0.5);
  BusGroup& second = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32)}, 12);
  second.Record().F64(0, 2.0).U(8, 4, 3);
  second.Record().F64(0, 3.0).U(8, 4, 4);
  Opened o = Open(log);
  ASSERT_EQ(o.messages.size(), 5u);
  std::vector<uint32_t> ids;
  for (const cBusMsgHelper_t& m : o.messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 2, 4, 0}));
  EXPECT_EQ(o.messages[4].kind, BUS_MESSAGE_NONE);
  EXPECT_EQ(o.messages[4].time, 0);
}

TEST(MdfBusReader, GroupWithoutTimestampTakesTheStartTime) {
  BusLog log;
  log.start_ns = 5000000000ull;
  BusGroup& g = log.Group({apptest::Unsigned("CAN_DataFrame.ID", 0, 32)}, 4);
  g.Record().U(0, 4, 7);
  Opened o = Open(log);
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_DOUBLE_EQ(o.messages[0].time, 5.0);
  EXPECT_EQ(o.messages[0].id, 7u);
}

// A data list of many small DT blocks read through a read buffer: the block
// readers' checks of the file's size must cost the file no call each, and
// the bytes are read from the file once, in few large reads.
TEST(MdfBusReader, ManySmallBlocksCostTheFileOnlyTheReadsTheirBytesNeed) {
  constexpr size_t kBlocks = 20000;
  BusLog log;
  BusGroup& g = CanGroup(log, "CAN_DataFrame", 8);
  for (size_t i = 0; i < kBlocks; ++i) CanFrame(g, 0.001 * static_cast<double>(i), 0x100, 8, {1, 2, 3, 4, 5, 6, 7, 8});
  g.piece_records.assign(kBlocks, 1);
  const BusLogBytes bytes = log.Bytes();
  const int64_t size = static_cast<int64_t>(bytes.size());
  constexpr int64_t kPiece = int64_t{1} << 20;
  for (const int64_t capacity : {size, size / 3}) {
    SCOPED_TRACE(capacity);
    testutil::FaultyStream file(bytes);
    byte_stream* buffered = buffered_stream_new(file.stream(), false, capacity);
    ASSERT_NE(buffered, nullptr);
    cMdfReader_t* reader = mdf_reader_open(buffered);
    ASSERT_NE(reader, nullptr);
    size_t count = 0;
    bus_message_iterator* it = mdf_reader_messages(reader);
    while (bus_message_iterator_next(it) != nullptr) ++count;
    EXPECT_FALSE(bus_message_iterator_failed(it));
    bus_message_iterator_free(it);
    mdf_reader_close(reader);
    stream_close(buffered);
    EXPECT_EQ(count, kBlocks);
    // A buffer as large as the file reads each piece once (a buffer under
    // 4 MiB is split into 16 pieces, a larger one reads 128 KiB at a time).
    // A smaller one moves its pieces between the data list at the file's end
    // and the blocks it names, but never by block: a bounded number of pieces.
    const int64_t piece = capacity < 4 * kPiece ? capacity / 16 : kPiece / 8;
    const int64_t pieces = (size + piece - 1) / piece;
    const int64_t allowed = capacity >= size ? pieces : 128;
    EXPECT_LE(static_cast<int64_t>(file.read_counts.size()), allowed);
    EXPECT_LE(file.seeks, allowed + 2);
    EXPECT_LE(file.delivered, capacity >= size ? size : 32 * size);
  }
}

// A log read as the converter reads it: through a read buffer of the whole
// file that keeps the pages the block tree's read fills, its pieces given
// back once the tree is read. The tree's read
// (a few bytes at each block header) must not fill much of the data around
// them, which the data's read would take from the file again; nor must
// many lanes, each reading its block a small window at a time, take each
// byte twice. Counted: every byte taken from the file, the open included.
TEST(MdfBusReader, LogReadThroughAWholeFileBufferTakesLittleMoreThanTheFile) {
  struct Case {
    const char* what;
    int data_groups;
    int frames;          // per group
    int piece_records;   // records per DZ block; 0: one DT block
    uint64_t budget;     // 0: the default
    double most_times_file;
  };
  const Case cases[] = {
      {"two data groups of large DZ blocks in order", 2, 200000, 25000, 0, 1.05},
      // Past the budget each lane reads its block a window of a few KiB at
      // a time, and the buffer holds a piece for far fewer places.
      {"200 data groups of one DT block each, all open at once", 200, 2000, 0, 4u << 20, 1.5},
      // Each data group's blocks lie beside its few records: every page of
      // the file holds some of the tree and some data, and the tree's read
      // passes over the data groups, their channel groups and their
      // channels in turn before the data's read takes the records.
      {"2,500 data groups of 2 records, each one's blocks beside its data", 2500, 2, 0, 0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    for (int g = 0; g < c.data_groups; ++g) CanGroup(log, "CAN_DataFrame", 8);
    uint32_t noise = 777;
    for (int i = 0; i < c.frames; ++i) {
      for (int g = 0; g < c.data_groups; ++g) {
        std::vector<uint8_t> payload(8);
        for (uint8_t& byte : payload) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
        CanFrame(log.groups[static_cast<size_t>(g)], 0.001 * i + 1e-7 * g, static_cast<uint32_t>(0x100 + g % 64), 8,
                 payload);
      }
    }
    if (c.piece_records > 0) {
      for (BusGroup& group : log.groups) {
        const size_t blocks = static_cast<size_t>(c.frames / c.piece_records);
        group.piece_records.assign(blocks, static_cast<size_t>(c.piece_records));
        group.pieces.assign(blocks, apptest::Piece::kDz);
      }
    }
    const BusLogBytes bytes = log.Bytes();
    const int64_t size = static_cast<int64_t>(bytes.size());
    ASSERT_GE(size, int64_t{4} << 20) << "a buffer of its own mapping";
    testutil::FaultyStream file(bytes);
    byte_stream* buffered = buffered_stream_new(file.stream(), false, size);
    ASSERT_NE(buffered, nullptr);
    buffered_stream_keep_pages(buffered, uint64_t{64} << 20);
    cMdfReader_t* reader = mdf_reader_open(buffered);
    ASSERT_NE(reader, nullptr);
    buffered_stream_give_back(buffered);
    if (c.budget > 0) mdf_reader_hold_at_most(reader, c.budget);
    size_t count = 0;
    bus_message_iterator* it = mdf_reader_messages(reader);
    while (bus_message_iterator_next(it) != nullptr) ++count;
    EXPECT_FALSE(bus_message_iterator_failed(it));
    EXPECT_FALSE(bus_message_iterator_restart(it));
    bus_message_iterator_free(it);
    mdf_reader_close(reader);
    stream_close(buffered);
    EXPECT_EQ(count, static_cast<size_t>(c.frames) * static_cast<size_t>(c.data_groups));
    EXPECT_LE(static_cast<double>(file.delivered), c.most_times_file * static_cast<double>(size))
        << "bytes taken, file " << size;
  }
}

// The pages the block tree's read kept in the read buffer count in the
// read's budget: where it has room they stay for the data's read, and where
// the readers need it they are the first to go, read again from the file
// where they are needed; the messages are the same either way.
TEST(MdfBusReader, TreePagesKeptCountInTheReadBudgetAndGoFirst) {
  BusLog log;
  constexpr int kDataGroups = 600;
  for (int g = 0; g < kDataGroups; ++g) {
    BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
    for (int i = 0; i < 2; ++i) CanFrame(group, i + 1e-4 * g, 0x100, 8, std::vector<uint8_t>(8, 1));
  }
  const BusLogBytes bytes = log.Bytes();
  struct Case {
    const char* what;
    uint64_t budget;
    bool kept_after;  // the pages stay for the data's read
  };
  for (const Case& c : {Case{"room for them", uint64_t{64} << 20, true}, Case{"no room", uint64_t{64} << 10, false}}) {
    SCOPED_TRACE(c.what);
    testutil::FaultyStream file(bytes);
    // A buffer of its own mapping, as the converter's.
    byte_stream* buffered = buffered_stream_new(file.stream(), false, int64_t{4} << 20);
    ASSERT_NE(buffered, nullptr);
    buffered_stream_keep_pages(buffered, uint64_t{64} << 20);
    cMdfReader_t* reader = mdf_reader_open(buffered);
    ASSERT_NE(reader, nullptr);
    buffered_stream_give_back(buffered);
    const uint64_t kept = buffered_stream_kept_bytes(buffered);
    ASSERT_GT(kept, 0u);
    auto budget = std::make_shared<mdf::ReadBudget>(c.budget);
    reader->holdWithin(budget, 0);
    const int64_t taken_before = file.delivered;
    bus_message_iterator* it = mdf_reader_messages(reader);
    EXPECT_GE(budget->MostHeld(), kept);
    size_t count = 0;
    while (bus_message_iterator_next(it) != nullptr) ++count;
    EXPECT_FALSE(bus_message_iterator_failed(it));
    bus_message_iterator_free(it);
    EXPECT_EQ(count, size_t{2} * kDataGroups);
    // Kept, the pages serve the data's read; gone, it takes them again.
    EXPECT_EQ(file.delivered > taken_before, !c.kept_after) << "bytes the data's read took from the file";
    EXPECT_EQ(budget->Held(), 0u) << "all given back";
    mdf_reader_close(reader);
    stream_close(buffered);
  }
}

TEST(MdfBusReader, CycleCountBeyondTheDataSizesNothing) {
  BusLog log;
  BusGroup& g = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32)}, 12);
  g.Record().F64(0, 1.0).U(8, 4, 1);
  g.cycle_count = int64_t{1} << 40;
  Opened o = Open(log);
  if (o.have_messages) {
    EXPECT_LE(o.messages.size(), 1u);
  }
}

TEST(MdfBusReader, MetadataTextsOfASampleLog) {
  Stream stream(testutil::ReadFileBytes(testutil::DataFile("conversion/example-a.mf4")));
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  ASSERT_NE(reader, nullptr);
  mdf_file_metadata* metadata = mdf_reader_metadata(reader);
  ASSERT_NE(metadata, nullptr);
  EXPECT_NE(metadata->header_xml.find("<HDcomment>"), std::string::npos);
  EXPECT_NE(metadata->history_xml.find("<FHcomment"), std::string::npos);
  EXPECT_EQ(metadata->history_time_ns, 1685620800000001000ull);
  EXPECT_EQ(metadata->history_text, "logger");
  EXPECT_EQ(metadata->tool_id, "QZ");
  EXPECT_EQ(metadata->tool_vendor, "");
  EXPECT_EQ(metadata->tool_version, "1.0");
  mdf_file_metadata_free(metadata);
  mdf_reader_close(reader);
}

// Cut and damaged copies of a sample log: each is refused or read, never
// over-read (the sanitizers watch).
TEST(MdfBusReader, DamagedSampleLogsAreHandled) {
  const std::vector<uint8_t> whole = testutil::ReadFileBytes(testutil::DataFile("conversion/example-b.mf4"));
  for (size_t length = 0; length < whole.size(); length += 97) {
    BusLogBytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    Read(cut);
  }
  for (size_t at = 64; at < whole.size(); at += 61) {
    BusLogBytes damaged = whole;
    damaged[at] ^= 0xFF;
    damaged[(at * 7) % whole.size()] = 0x7F;
    Read(damaged);
  }
}

}  // namespace

namespace {

// A log whose block tree ends early must not pass for an empty one: the driver
// would report it converted (and could delete it) although no message was read.
TEST(MdfBusReader, LogWhoseBlocksCannotAllBeReadIsRefused) {
  const std::vector<uint8_t> whole = testutil::ReadFileBytes(testutil::DataFile("conversion/example-a.mf4"));
  ASSERT_GT(Read(whole), 0u);
  for (size_t cut : {size_t{1}, size_t{9}, size_t{500}}) {
    BusLogBytes bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
    Stream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.get());
    EXPECT_EQ(reader, nullptr) << "cut by " << cut;
    mdf_reader_close(reader);
  }
}

}  // namespace

namespace {

// A group whose data holds fewer records than its cycle count promises has
// lost records; handing out the rest would pass the file for converted.
// The messages fail once the group's records run out.
TEST(MdfBusReader, GroupWithMissingRecordsFailsItsMessages) {
  for (int64_t promised : {1, 2, 3}) {
    BusLog log;
    BusGroup& g = CanGroup(log, "CAN_DataFrame", 8);
    CanFrame(g, 1.0, 0x10, 1, {1, 0, 0, 0, 0, 0, 0, 0});
    CanFrame(g, 2.0, 0x11, 1, {2, 0, 0, 0, 0, 0, 0, 0});
    g.cycle_count = promised;
    Opened o = Open(log);
    ASSERT_TRUE(o.accepted);
    EXPECT_EQ(o.have_messages && !o.failed, promised <= 2) << promised;
  }
}

}  // namespace

namespace {

// The messages of a streamed iterator stay readable after the reader that
// made it is closed: the iterator keeps what its cursors read.
TEST(MdfBusReader, IteratorOutlivesItsReader) {
  BusLog log;
  BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                             apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8)},
                            21);
  for (int i = 0; i < 3; ++i) can.Record().F64(0, i).U(8, 4, 0x100 + i).U(12, 1, 8).U(13, 8, 0x1122334455667788);
  Stream stream(log.Bytes());
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  ASSERT_NE(reader, nullptr);
  bus_message_iterator* messages = mdf_reader_messages(reader);
  ASSERT_NE(messages, nullptr);
  mdf_reader_close(reader);
  std::vector<uint32_t> ids;
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
       m = bus_message_iterator_next(messages))
    ids.push_back(m->id);
  EXPECT_FALSE(bus_message_iterator_failed(messages));
  bus_message_iterator_free(messages);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0x100, 0x101, 0x102}));
}

}  // namespace

namespace {

// Data that becomes unreadable after the checks and after the first
// messages were handed out (a file cut while it is converted): the
// iterator ends failed, late, with one line that says why.
TEST(MdfBusReader, DataFailingAfterTheFirstMessagesFailsLateWithItsReason) {
  BusLog log;
  BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                             apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8)},
                            21);
  for (int i = 0; i < 20000; ++i) can.Record().F64(0, i * 0.001).U(8, 4, 0x100 + i % 50).U(12, 1, 8).U(13, 8, i);
  testutil::FaultyStream stream(log.Bytes());
  cMdfReader_t* reader = mdf_reader_open(stream.stream());
  ASSERT_NE(reader, nullptr);
  apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
  bus_message_iterator* messages = mdf_reader_messages(reader);
  ASSERT_NE(messages, nullptr);
  // The checks read every record; the output may read about a third more.
  stream.read_limit = stream.delivered + 20000 * 21 / 3;
  size_t handed_out = 0;
  while (bus_message_iterator_next(messages) != nullptr) ++handed_out;
  EXPECT_TRUE(bus_message_iterator_failed(messages));
  bus_message_iterator_free(messages);
  mdf_reader_close(reader);
  EXPECT_GT(handed_out, 0u);
  EXPECT_LT(handed_out, 20000u);
  ASSERT_FALSE(errors.lines.empty());
  EXPECT_EQ(errors.lines.back(), "The records of data group 1 could not be read") << errors.All();
}

}  // namespace

namespace {

// What reading every message of a log holds: the most heap bytes held
// beyond those held before the messages were asked for, each message seen
// by `each` (with its index) as it is handed out.
struct HeldWhileReading {
  int64_t most = 0;
  size_t frames = 0;
  bool failed = false;
};
HeldWhileReading ReadHoldingLittle(const std::vector<uint8_t>& bytes,
                                   const std::function<void(const cBusMsgHelper_t&, size_t)>& each = nullptr) {
  HeldWhileReading out;
  Stream stream(bytes);
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  if (reader == nullptr) {
    ADD_FAILURE() << "not opened";
    out.failed = true;
    return out;
  }
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  bus_message_iterator* messages = mdf_reader_messages(reader);
  if (messages == nullptr) {
    ADD_FAILURE() << "no messages";
    mdf_reader_close(reader);
    out.failed = true;
    return out;
  }
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
       m = bus_message_iterator_next(messages), ++out.frames) {
    out.most = std::max(out.most, testutil::AllocationProbe::HeapBytesHeld() - before);
    if (each) each(*m, out.frames);
  }
  out.failed = bus_message_iterator_failed(messages);
  bus_message_iterator_free(messages);
  mdf_reader_close(reader);
  return out;
}

// Thousands of groups in one data group are all merged at once, each
// through its own cursor: what a group holds beside the block tree is its
// cursor, fields and lane, not a record queue made ahead of its records (a
// deque's first chunk alone is 512 bytes; 2.5 KB a group then), a value
// reader for a payload every record holds nor maps for VLSD parts it lacks.
TEST(MdfBusReader, ManyGroupsInOneDataGroupHoldLittlePerGroup) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr int kGroups = 200;
  BusLog log;
  for (int g = 0; g < kGroups; ++g) {
    BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
    group.joins_previous = g > 0;
    group.record_id_size = 1;
    group.record_id = static_cast<uint64_t>(g + 1);
  }
  for (int i = 0; i < 2; ++i)
    for (int g = 0; g < kGroups; ++g)
      CanFrame(log.groups[static_cast<size_t>(g)], i + 0.001 * g, static_cast<uint32_t>(0x100 + g), 8,
               {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(g)});
  const HeldWhileReading read = ReadHoldingLittle(log.Bytes());
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.frames, 2u * kGroups);
  EXPECT_LE(read.most / kGroups, 1700) << "bytes held per group";
}

// A data list of many one-record DZ blocks: what the list keeps of each
// block is a few packed fields beside the list's own link and offset, not
// an object of its own (about 200 bytes a block), from the tree read on and
// while the messages are read.
TEST(MdfBusReader, ManyDzBlocksInADataListHoldLittlePerBlock) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr size_t kBlocks = 100000;
  BusLog log;
  BusGroup& g = CanGroup(log, "CAN_DataFrame", 8);
  for (size_t i = 0; i < kBlocks; ++i)
    CanFrame(g, 0.001 * static_cast<double>(i), static_cast<uint32_t>(0x100 + i % 7), 8,
             {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)});
  g.piece_records.assign(kBlocks, 1);
  g.pieces.assign(kBlocks, apptest::Piece::kDz);
  Stream stream(log.Bytes());
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  ASSERT_NE(reader, nullptr);
  int64_t most = testutil::AllocationProbe::HeapBytesHeld();
  bus_message_iterator* messages = mdf_reader_messages(reader);
  ASSERT_NE(messages, nullptr);
  size_t frames = 0;
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
       m = bus_message_iterator_next(messages)) {
    if (m->id != 0x100 + frames % 7) ADD_FAILURE() << "frame " << frames << " has id " << m->id;
    ++frames;
    if (frames % 1000 == 0) most = std::max(most, testutil::AllocationProbe::HeapBytesHeld());
  }
  EXPECT_FALSE(bus_message_iterator_failed(messages));
  bus_message_iterator_free(messages);
  mdf_reader_close(reader);
  EXPECT_EQ(frames, kBlocks);
  // The DL block itself holds 16 bytes a block (link and offset).
  EXPECT_LE((most - before) / static_cast<int64_t>(kBlocks), 48) << "bytes held per block";
}

// Lanes of wide records (64 KiB, the frame in the first 28 bytes), read
// side by side: each lane holds the window its record lies in, and no copy
// of the record beside it.
TEST(MdfBusReader, WideRecordsOfManyLanesAreNotCopied) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr int kLanes = 40;
  constexpr uint32_t kRecord = 64 * 1024;
  BusLog log;
  for (int g = 0; g < kLanes; ++g) {
    const std::vector<BusChannel> channels = CanGroup(log, "CAN_DataFrame", 8).channels;
    log.groups.pop_back();
    log.Group(channels, kRecord);
  }
  for (int i = 0; i < 3; ++i)
    for (int g = 0; g < kLanes; ++g)
      CanFrame(log.groups[static_cast<size_t>(g)], i + 0.001 * g, static_cast<uint32_t>(0x100 + g), 8,
               {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(g)});
  const HeldWhileReading read = ReadHoldingLittle(log.Bytes(), [](const cBusMsgHelper_t& m, size_t frame) {
    EXPECT_EQ(Payload(m), std::string("\x01\x02\x03\x04\x05\x06\x07", 7) + static_cast<char>(frame % kLanes));
  });
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.frames, 3u * kLanes);
  EXPECT_LE(read.most / kLanes, kRecord * 3 / 2) << "bytes held per lane";
}

// CAN payloads of 2 MiB each, in signal data and in a VLSD channel group
// whose records all come before their frames: a message writes at most a
// DLC's length of its payload, so no more than that is read into memory
// per value, however far the values lie from their frames. The frames ask
// for 8 and (FD, DLC 15) 64 bytes.
TEST(MdfBusReader, LargeVlsdPayloadsHoldOnlyTheBytesAMessageWrites) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr size_t kValue = 2u << 20;
  constexpr size_t kFrames = 3;
  auto value_of = [](size_t frame) {
    std::vector<uint8_t> value(kValue);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + frame);
    return value;
  };
  struct Case {
    const char* what;
    bool in_group;
  };
  for (const Case c : {Case{"signal data", false}, Case{"VLSD channel group", true}}) {
    SCOPED_TRACE(c.what);
    BusLog log;
    const uint8_t dlcs[kFrames] = {8, 15, 8};
    if (c.in_group) {
      BusGroup& can =
          apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
      can.channels.push_back(apptest::Unsigned("CAN_DataFrame.EDL", 13, 8));
      BusGroup& vlsd = log.groups.back();
      for (size_t i = 0; i < kFrames; ++i) vlsd.VlsdRecord(value_of(i));
      for (size_t i = 0; i < kFrames; ++i)
        can.Record().F64(0, 0.5 * static_cast<double>(i)).U(8, 4, 0x100 + i).U(12, 1, dlcs[i]).U(13, 1, dlcs[i] > 8);
    } else {
      BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                 apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                                 apptest::Unsigned("CAN_DataFrame.EDL", 13, 8),
                                 apptest::VlsdBytes("CAN_DataFrame.DataBytes", 16)},
                                24);
      for (size_t i = 0; i < kFrames; ++i) {
        const uint64_t offset = can.Vlsd(value_of(i));
        can.Record().F64(0, 0.5 * static_cast<double>(i)).U(8, 4, 0x100 + i).U(12, 1, dlcs[i]).U(13, 1, dlcs[i] > 8).U(
            16, 8, offset);
      }
    }
    Stream stream(log.Bytes());
    cMdfReader_t* reader = mdf_reader_open(stream.get());
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> payloads;
    size_t largest = 0;
    {
      testutil::AllocationProbe probe;
      bus_message_iterator* messages = mdf_reader_messages(reader);
      ASSERT_NE(messages, nullptr);
      for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
           m = bus_message_iterator_next(messages))
        payloads.push_back(Payload(*m));
      EXPECT_FALSE(bus_message_iterator_failed(messages));
      bus_message_iterator_free(messages);
      largest = probe.Largest();
    }
    mdf_reader_close(reader);
    ASSERT_EQ(payloads.size(), kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
      const std::vector<uint8_t> value = value_of(i);
      EXPECT_EQ(payloads[i], std::string(value.begin(), value.begin() + (dlcs[i] > 8 ? 64 : 8))) << i;
    }
    // The read windows of the data, not a value's whole bytes.
    EXPECT_LT(largest, kValue / 8);
  }
}

// FD frames whose 64-byte payloads, in a VLSD channel group, run ahead of
// the frames two for one, until half the frames have theirs read ahead:
// more than the cursor keeps. The heap does not grow with the frame count,
// and every payload is still written.
TEST(MdfBusReader, PayloadsFarAheadOfTheirFramesHoldBoundedMemory) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr size_t kFrames = 600000;  // up to 18 MiB of payload read ahead
  auto value_of = [](size_t frame) {
    std::vector<uint8_t> value(64);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + frame);
    return value;
  };
  BusLog log;
  BusGroup& can = apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
  can.channels.push_back(apptest::Unsigned("CAN_DataFrame.EDL", 13, 8));
  BusGroup& vlsd = log.groups.back();
  for (size_t i = 0; i < kFrames; ++i) {
    for (size_t v = 2 * i; v < 2 * i + 2 && v < kFrames; ++v) vlsd.VlsdRecord(value_of(v));
    can.Record().F64(0, 0.001 * static_cast<double>(i)).U(8, 4, 0x100 + i % 16).U(12, 1, 15).U(13, 1, 1);
  }
  Stream stream(log.Bytes());
  log = BusLog();
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  ASSERT_NE(reader, nullptr);
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  int64_t most = before;
  size_t frames = 0;
  size_t good = 0;
  bus_message_iterator* messages = mdf_reader_messages(reader);
  ASSERT_NE(messages, nullptr);
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
       m = bus_message_iterator_next(messages), ++frames) {
    const std::vector<uint8_t> value = value_of(frames);
    if (Payload(*m) == std::string(value.begin(), value.end())) ++good;
    most = std::max(most, testutil::AllocationProbe::HeapBytesHeld());
  }
  EXPECT_FALSE(bus_message_iterator_failed(messages));
  bus_message_iterator_free(messages);
  mdf_reader_close(reader);
  EXPECT_EQ(frames, kFrames);
  EXPECT_EQ(good, kFrames);
  EXPECT_LT(most - before, int64_t{20} << 20);
}

// A frame's payload in a VLSD channel group whose records follow the frames
// by more than a read window: reading a value moves the window the frame's
// record was read in place from, and the fields after the payload (EDL
// here) still decode from the frame's own bytes.
TEST(MdfBusReader, FieldsAfterAPayloadReadAheadDecodeFromTheirRecord) {
  constexpr size_t kFrames = 4;
  constexpr size_t kValue = 100000;
  BusLog log;
  BusGroup& can = apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
  can.channels.push_back(apptest::Unsigned("CAN_DataFrame.EDL", 13, 8));
  const uint8_t dlcs[kFrames] = {8, 15, 3, 15};
  for (size_t i = 0; i < kFrames; ++i)
    can.Record().F64(0, 0.5 * static_cast<double>(i)).U(8, 4, 0x100 + i).U(12, 1, dlcs[i]).U(13, 1, dlcs[i] > 8);
  BusGroup& vlsd = log.groups.back();
  // Values that look like nothing a frame's fields hold.
  for (size_t i = 0; i < kFrames; ++i) vlsd.VlsdRecord(std::vector<uint8_t>(kValue, static_cast<uint8_t>(0xE0 + i)));
  Opened o = Open(log);
  ASSERT_TRUE(o.have_messages);
  EXPECT_FALSE(o.failed);
  ASSERT_EQ(o.messages.size(), kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    const cBusMsgHelper_t& m = o.messages[i];
    EXPECT_EQ(m.id, 0x100 + i);
    EXPECT_EQ(m.can.dlc, dlcs[i]);
    EXPECT_EQ(m.can.edl, dlcs[i] > 8 ? 1 : 0);
    const size_t length = dlcs[i] > 8 ? 64 : dlcs[i];
    EXPECT_EQ(Payload(m), std::string(length, static_cast<char>(0xE0 + i)));
  }
}

}  // namespace

namespace {

// Many groups, each in a data group of its own whose records lie in one
// DZ block of 512 KiB, merged by time: every group's reader is open at
// once, and their blocks together pass the read budget; the readers past
// it inflate their blocks piece by piece onto the spill file and read them
// back a window at a time, and the messages stay those of the blocks
// inflated whole.
TEST(MdfBusReader, ManyOpenGroupsSpillLargeDzBlocksPastTheBudget) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr size_t kGroups = 100;
  constexpr size_t kRecords = 16;
  constexpr uint32_t kPayload = 32 * 1024 - 20;
  constexpr size_t kBlock = kRecords * (20 + kPayload);  // 512 KiB
  constexpr uint64_t kBudget = 8 << 20;
  BusLog log;
  for (size_t g = 0; g < kGroups; ++g) {
    BusGroup& can = CanGroup(log, "CAN_DataFrame", kPayload);
    for (size_t r = 0; r < kRecords; ++r) {
      std::vector<uint8_t> payload(kPayload, 0);
      payload[0] = static_cast<uint8_t>(g);
      payload[1] = static_cast<uint8_t>(r);
      CanFrame(can, 0.001 * static_cast<double>(r * kGroups + g), static_cast<uint32_t>(g), 8, payload);
    }
    can.piece_records = {kRecords};
    can.pieces = {apptest::Piece::kDz};
  }
  Stream stream(log.Bytes());
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  ASSERT_NE(reader, nullptr);
  mdf_reader_hold_at_most(reader, kBudget);
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  int64_t most = before;
  bus_message_iterator* messages = mdf_reader_messages(reader);
  ASSERT_NE(messages, nullptr);
  size_t count = 0;
  size_t in_place = 0;
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
       m = bus_message_iterator_next(messages), ++count) {
    const size_t g = count % kGroups;
    const size_t r = count / kGroups;
    std::string expected(8, '\0');
    expected[0] = static_cast<char>(g);
    expected[1] = static_cast<char>(r);
    if (m->id == g && Payload(*m) == expected) ++in_place;
    most = std::max(most, testutil::AllocationProbe::HeapBytesHeld());
  }
  EXPECT_FALSE(bus_message_iterator_failed(messages));
  bus_message_iterator_free(messages);
  mdf_reader_close(reader);
  EXPECT_EQ(count, kGroups * kRecords);
  EXPECT_EQ(in_place, kGroups * kRecords);
  // The budget, and a window for each reader past it: far less than the
  // blocks inflated whole.
  EXPECT_LT(most - before, static_cast<int64_t>(kBudget + kGroups * 160 * 1024)) << "of " << kGroups * kBlock;
}

// Lanes that each read a data group of their own, in layouts whose bytes
// each lane would otherwise hold whole: signal data in one DZ block,
// records in a transposed DZ block, VLSD channel-group values ahead of
// their frames. Together they hold the read budget (here 256 KiB) and a
// small window each (and, for a moment, the one block put in record
// order), not each lane's block or values; the messages are the
// observers'.
TEST(MdfBusReader, ManyLanesShareOneReadBudget) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr size_t kLanes = 16;
  constexpr uint64_t kBudget = 256 * 1024;
  constexpr int64_t kPerLane = 192 * 1024;
  auto value_of = [](size_t lane, size_t frame, size_t size) {
    std::vector<uint8_t> value(size);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + frame * 3 + lane);
    return value;
  };
  struct Case {
    const char* what;
    size_t frames;
    size_t largest_block;  // the largest block a lane holds for a moment
    std::function<void(BusLog&, size_t lane, size_t frames)> build;
  };
  const Case cases[] = {
      {"signal data in one DZ block", 400, 0,
       [&](BusLog& log, size_t lane, size_t frames) {
         BusGroup& can = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                    apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                                    apptest::VlsdBytes("CAN_DataFrame.DataBytes", 16)},
                                   24);
         can.signal_data_dz = true;
         for (size_t i = 0; i < frames; ++i) {
           const uint64_t offset = can.Vlsd(value_of(lane, i, 1024));
           can.Record().F64(0, 0.001 * static_cast<double>(i * kLanes + lane)).U(8, 4, lane).U(12, 1, 8).U(16, 8, offset);
         }
       }},
      {"records in a transposed DZ block", 10000, 10000 * 28,
       [&](BusLog& log, size_t lane, size_t frames) {
         BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
         for (size_t i = 0; i < frames; ++i)
           CanFrame(can, 0.001 * static_cast<double>(i * kLanes + lane), static_cast<uint32_t>(lane), 8,
                    value_of(lane, i, 8));
         can.piece_records = {frames};
         can.pieces = {apptest::Piece::kDzTransposed};
       }},
      {"VLSD channel-group values ahead of their frames", 4000, 0,
       [&](BusLog& log, size_t lane, size_t frames) {
         BusGroup& can = apptest::CanWithVlsdGroup(log, apptest::VlsdIn("CAN_DataFrame.DataBytes", 10, 16, -1));
         BusGroup& vlsd = log.groups.back();
         for (size_t i = 0; i < frames; ++i) vlsd.VlsdRecord(value_of(lane, i, 64));
         for (size_t i = 0; i < frames; ++i)
           can.Record().F64(0, 0.001 * static_cast<double>(i * kLanes + lane)).U(8, 4, lane).U(12, 1, 8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    for (size_t lane = 0; lane < kLanes; ++lane) c.build(log, lane, c.frames);
    Stream stream(log.Bytes());
    cMdfReader_t* reader = mdf_reader_open(stream.get());
    ASSERT_NE(reader, nullptr);
    bus_message_iterator* observed = mdf_reader_observed_messages(reader);
    ASSERT_NE(observed, nullptr);
    mdf_reader_hold_at_most(reader, kBudget);
    const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
    int64_t most = before;
    bus_message_iterator* messages = mdf_reader_messages(reader);
    ASSERT_NE(messages, nullptr);
    size_t count = 0;
    size_t same = 0;
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
         m = bus_message_iterator_next(messages), ++count) {
      most = std::max(most, testutil::AllocationProbe::HeapBytesHeld());
      const cBusMsgHelper_t* o = bus_message_iterator_next(observed);
      if (o != nullptr && o->id == m->id && o->time == m->time && Payload(*o) == Payload(*m) &&
          Payload(*m) == [&] {
            const std::vector<uint8_t> value = value_of(m->id, count / kLanes, 8);
            return std::string(value.begin(), value.end());
          }())
        ++same;
    }
    EXPECT_FALSE(bus_message_iterator_failed(messages));
    bus_message_iterator_free(messages);
    bus_message_iterator_free(observed);
    mdf_reader_close(reader);
    EXPECT_EQ(count, kLanes * c.frames);
    EXPECT_EQ(same, count);
    EXPECT_LT(most - before, static_cast<int64_t>(kBudget + c.largest_block) + kPerLane * static_cast<int64_t>(kLanes));
  }
}

}  // namespace

namespace {

// Flips bytes inside the deflate stream of the first DZ block whose
// original block type is `type`.
void DamageFirstDz(BusLogBytes& bytes, const char* type) {
  for (size_t at = 0; at + 64 < bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DZ", 4) != 0 || std::memcmp(&bytes[at + 24], type, 2) != 0) continue;
    for (size_t i = 0; i < 6; ++i) bytes[at + 48 + 8 + i] ^= 0x5A;
    return;
  }
  ADD_FAILURE() << "no DZ block to damage";
}

// CAN data frames whose payload is in signal data.
BusGroup& VlsdCanGroup(BusLog& log) {
  return log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                    apptest::Unsigned("CAN_DataFrame.DLC", 12, 8), apptest::VlsdBytes("CAN_DataFrame.DataBytes", 13)},
                   21);
}

// Faults the messages meet only after many lines were handed out: in a
// group that is only counted beside the written one, or a value missing
// from the file in one data group while another is cut short. The
// messages end failed, and the one line logged for them names the fault
// they met first.
TEST(MdfBusReader, FaultsMetWhileTheMessagesAreReadFailLateWithTheObservedReason) {
  struct Case {
    const char* what;
    void (*build)(BusLog&);
    const char* damaged_dz;  // original type of the DZ block to damage, or null
    const char* line;
  };
  constexpr int kFrames = 3000;
  install_mdf_log_bridge();
  const Case cases[] = {
      {"a counted group beside the written one counting more records than it holds",
       [](BusLog& log) {
         auto [can, gps] =
             apptest::CanBesideCountedGroup(log, {apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
         for (int i = 0; i < kFrames; ++i) {
           apptest::PlainFrame(*can, 0.001 * i, 0x100, 8, 1);
           if (i % 3 == 0) gps->Record().F64(0, 0.001 * i).U(8, 2, 7);
         }
         gps->cycle_count = kFrames / 3 + 1;
       },
       nullptr, "The records of data group 1 could not be read"},
      {"a counted group beside the written one whose signal data does not inflate",
       [](BusLog& log) {
         auto [can, raw] =
             apptest::CanBesideCountedGroup(log, {apptest::Master(), apptest::VlsdBytes("GPS.Raw", 8)}, 16);
         raw->signal_data_dz = true;
         for (int i = 0; i < kFrames; ++i) {
           apptest::PlainFrame(*can, 0.001 * i, 0x100, 8, 1);
           if (i >= kFrames / 2) raw->Record().F64(0, 0.001 * i).U(8, 8, raw->Vlsd({1, 2, 3, static_cast<uint8_t>(i)}));
         }
       },
       "SD", "The records of data group 1 could not be read"},
      {"a payload missing from the file in data group 1, data group 2 cut short",
       [](BusLog& log) {
         BusGroup& a = VlsdCanGroup(log);
         BusGroup& b = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                         apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < kFrames; ++i) {
           const uint64_t offset = i == kFrames / 2 ? uint64_t{1} << 40 : a.Vlsd({static_cast<uint8_t>(i), 1, 2, 3});
           a.Record().F64(0, 0.001 * i).U(8, 4, 0x200).U(12, 1, 4).U(13, 8, offset);
           apptest::PlainFrame(b, 0.001 * i + 0.0005, 0x300, 8, 2);
         }
         b.cycle_count = kFrames + 1;
       },
       nullptr, "Value of CAN_DataFrame.DataBytes in sample 1500 is missing from the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    c.build(log);
    BusLogBytes bytes = log.Bytes();
    if (c.damaged_dz != nullptr) DamageFirstDz(bytes, c.damaged_dz);
    Stream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.get());
    ASSERT_NE(reader, nullptr);
    apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
    bus_message_iterator* messages = mdf_reader_messages(reader);
    ASSERT_NE(messages, nullptr) << errors.All();
    size_t handed_out = 0;
    while (bus_message_iterator_next(messages) != nullptr) ++handed_out;
    EXPECT_TRUE(bus_message_iterator_failed(messages));
    bus_message_iterator_free(messages);
    mdf_reader_close(reader);
    EXPECT_GE(handed_out, static_cast<size_t>(kFrames / 3));
    ASSERT_FALSE(errors.lines.empty());
    EXPECT_EQ(errors.lines.back(), c.line) << errors.All();
    // Reading on to name the fault says nothing twice.
    for (const std::string& line : errors.lines) EXPECT_EQ(errors.Count(line), 1) << errors.All();
  }
}

}  // namespace

namespace {

// Layouts whose values the record alone does not give (virtual channels,
// numbers and text in signal data or in a VLSD channel group), groups that
// share a record id or a data group without record ids, and a written
// group flagged VLSD are read as they are asked for like any other, by a
// source of messages rather than into observers loaded whole, within a
// bound on the bytes read before the first message.
TEST(MdfBusReader, UnusualLayoutsAreStreamedToo) {
  constexpr int kFrames = 20000;
  struct Case {
    const char* what;
    void (*build)(BusLog&);
  };
  const Case cases[] = {
      {"a virtual master",
       [](BusLog& log) {
         BusGroup& g = apptest::PlainCan(log, apptest::VirtualMaster(0.5, 0.001),
                                         apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                         apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < kFrames; ++i) apptest::PlainFrame(g, 0, 0x100 + i % 50, 8, static_cast<uint8_t>(i));
       }},
      {"a DLC in signal data",
       [](BusLog& log) {
         BusGroup& g = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                  apptest::Channel("CAN_DataFrame.DLC", 1, 0, 12, 64),
                                  apptest::Bytes("CAN_DataFrame.DataBytes", 20, 8)},
                                 28);
         for (int i = 0; i < kFrames; ++i)
           g.Record().F64(0, 0.001 * i).U(8, 4, 0x10).U(12, 8, g.Vlsd({8})).Raw(20, std::vector<uint8_t>(8, 1));
       }},
      {"a time read as text from signal data",
       [](BusLog& log) {
         BusGroup& g = log.Group({apptest::Channel("Timestamp", 1, 7, 0, 64), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                  apptest::Unsigned("CAN_DataFrame.DLC", 12, 8)},
                                 13);
         for (int i = 0; i < kFrames; ++i) {
           const std::string text = std::to_string(i) + ".5";
           g.Record().U(0, 8, g.Vlsd(std::vector<uint8_t>(text.begin(), text.end()))).U(8, 4, 0x20).U(12, 1, 0);
         }
       }},
      {"two groups of one record id, the second counting none",
       [](BusLog& log) {
         BusGroup& a = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                         apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
         a.record_id_size = 1;
         a.record_id = 1;
         BusGroup& b = apptest::LinGroup(log);
         b.joins_previous = true;
         b.record_id = 1;
         b.cycle_count = 0;
         for (int i = 0; i < kFrames; ++i) apptest::PlainFrame(a, 0.001 * i, 0x30, 8, 1);
       }},
      {"a written group flagged VLSD",
       [](BusLog& log) {
         BusGroup& g = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                         apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
         for (int i = 0; i < kFrames; ++i) apptest::PlainFrame(g, 0.001 * i, 0x40, 8, 2);
         BusGroup& vlsd = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                            apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
         vlsd.flags = 0x0001;
         // It has no slots of its own: its records are read and counted.
         for (int i = 0; i < 10; ++i) {
           apptest::BusRecord frame(24);
           frame.F64(0, 0.001 * i).U(8, 4, 0x50).U(12, 4, 8);
           vlsd.VlsdRecord(frame.bytes());
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    c.build(log);
    const BusLogBytes bytes = log.Bytes();
    testutil::FaultyStream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.stream());
    ASSERT_NE(reader, nullptr);
    bus_message_iterator* messages = mdf_reader_messages(reader);
    ASSERT_NE(messages, nullptr);
    // Made as they are asked for, not held loaded as the observers' are.
    EXPECT_NE(messages->source, nullptr);
    EXPECT_TRUE(messages->messages.empty());
    ASSERT_NE(bus_message_iterator_next(messages), nullptr);
    // No pass over the data goes ahead of the first message (a group out
    // of order is read whole for the sort then): the messages' own read has
    // only begun.
    EXPECT_LT(stream.delivered, static_cast<int64_t>(bytes.size() * 3 / 2));
    size_t count = 1;
    while (bus_message_iterator_next(messages) != nullptr) ++count;
    EXPECT_FALSE(bus_message_iterator_failed(messages));
    bus_message_iterator_free(messages);
    mdf_reader_close(reader);
    EXPECT_EQ(count, static_cast<size_t>(kFrames));
  }
}

}  // namespace

namespace {

// The bytes the reader takes from its stream while it hands out every
// message, restarts as the driver makes them included; and the messages
// of the read that counts.
struct CountedRead {
  int64_t file = 0;
  int64_t read = 0;
  int reads = 0;  // of the messages
  bool failed = true;
  std::vector<cBusMsgHelper_t> messages;
};

// `budget`: the read's budget in bytes; 0 the default.
CountedRead ReadCounting(const std::vector<uint8_t>& bytes, uint64_t budget = 0) {
  CountedRead out;
  out.file = static_cast<int64_t>(bytes.size());
  testutil::FaultyStream stream(bytes);
  cMdfReader_t* reader = mdf_reader_open(stream.stream());
  if (reader == nullptr) return out;
  if (budget > 0) mdf_reader_hold_at_most(reader, budget);
  const int64_t opened = stream.delivered;
  for (bool again = true; again && out.reads < 3; ++out.reads) {
    bus_message_iterator* it = mdf_reader_messages(reader);
    out.messages.clear();
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(it); m != nullptr; m = bus_message_iterator_next(it))
      out.messages.push_back(*m);
    out.failed = bus_message_iterator_failed(it);
    again = bus_message_iterator_restart(it);
    bus_message_iterator_free(it);
  }
  out.read = stream.delivered - opened;
  mdf_reader_close(reader);
  return out;
}

}  // namespace

// A log whose groups' times are in order is read once: every stored byte
// taken from the file once, every DZ block inflated once, no pass over the
// times before the first message. Where groups of a data group go back,
// the first read finds them all, and the read that counts takes them
// together into the sort: three reads at most, whatever the number of
// groups. The messages are those of the observers' read. So also where
// the payloads are the records of VLSD channel groups of the data group,
// each group's own or one that all name.
TEST(MdfBusReader, StoredBytesAreReadOnceInOrderAndAtMostThriceOutOfOrder) {
  constexpr int kFrames = 3000;
  enum Values { kInRecord, kOwnVlsdGroup, kSharedVlsdGroup };
  struct Case {
    const char* what;
    int groups;
    bool one_data_group;
    bool back;  // each group's first two records swapped
    bool ties;  // the groups' records at the same times
    apptest::Piece piece;
    int reads;
    double most_times_file;
    Values values = kInRecord;
  };
  const Case cases[] = {
      {"two data groups of DZ blocks in order", 2, false, false, false, apptest::Piece::kDz, 1, 1},
      {"two data groups of DT blocks in order", 2, false, false, false, apptest::Piece::kDt, 1, 1},
      {"two data groups of transposed DZ blocks in order", 2, false, false, false, apptest::Piece::kDzTransposed, 1,
       1},
      {"two data groups of DZ blocks, each going back", 2, false, true, false, apptest::Piece::kDz, 2, 3},
      // Only what the groups that do not go back hold is read on to learn
      // the order: a log whose every group goes back is read about once.
      {"one group of DT blocks going back", 1, false, true, false, apptest::Piece::kDt, 2, 1.5},
      {"one group of DZ blocks going back", 1, false, true, false, apptest::Piece::kDz, 2, 1.5},
      {"two data groups of DT blocks, each going back", 2, false, true, false, apptest::Piece::kDt, 2, 1.5},
      {"forty groups of one data group in order", 40, true, false, false, apptest::Piece::kDt, 1, 1},
      {"forty groups of one data group, each going back", 40, true, true, false, apptest::Piece::kDt, 2, 3},
      {"forty groups of one data group at the same times, going back", 40, true, true, true, apptest::Piece::kDt, 2,
       3},
      {"forty groups of one data group, each with a VLSD channel group of its own", 40, true, false, false,
       apptest::Piece::kDt, 1, 1, kOwnVlsdGroup},
      {"forty groups of one data group naming one VLSD channel group", 40, true, false, false, apptest::Piece::kDt, 1,
       1, kSharedVlsdGroup},
      {"forty groups of one data group with VLSD channel groups of their own, each going back", 40, true, true, false,
       apptest::Piece::kDt, 2, 3, kOwnVlsdGroup},
      {"forty groups of one data group naming one VLSD channel group, each going back", 40, true, true, false,
       apptest::Piece::kDt, 2, 3, kSharedVlsdGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    std::vector<BusGroup*> vlsd;  // the VLSD channel groups
    if (c.values != kInRecord) {
      vlsd = apptest::CansWithVlsdGroups(log, c.groups, c.values == kSharedVlsdGroup);
      vlsd.erase(vlsd.begin(), vlsd.begin() + c.groups);
    }
    for (int g = 0; g < c.groups && c.values == kInRecord; ++g) {
      BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
      if (c.one_data_group) {
        group.joins_previous = g > 0;
        group.record_id_size = 1;
        group.record_id = static_cast<uint64_t>(g + 1);
      }
    }
    uint32_t noise = 12345;
    for (int i = 0; i < kFrames; ++i) {
      for (int g = 0; g < c.groups; ++g) {
        const int at = c.back && i < 2 ? 1 - i : i;
        std::vector<uint8_t> payload(8);
        for (uint8_t& byte : payload) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
        const double time = 0.001 * at + (c.ties ? 0 : 1e-6 * g);
        if (c.values == kInRecord) {
          CanFrame(log.groups[static_cast<size_t>(g)], time, static_cast<uint32_t>(0x100 + g), 8, payload);
          continue;
        }
        // Each value just before the first frame that reads it.
        if (c.values == kOwnVlsdGroup || g == 0) vlsd[c.values == kOwnVlsdGroup ? g : 0]->VlsdRecord(payload);
        log.groups[static_cast<size_t>(g)].Record().F64(0, time).U(8, 4, 0x100 + g).U(12, 1, 8);
      }
    }
    if (!c.one_data_group) {
      for (BusGroup& group : log.groups) {
        group.piece_records.assign(kFrames / 500, 500);
        group.pieces.assign(kFrames / 500, c.piece);
      }
    }
    const std::vector<uint8_t> bytes = log.Bytes();
    const CountedRead read = ReadCounting(bytes);
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.reads, c.reads);
    EXPECT_LE(static_cast<double>(read.read), c.most_times_file * static_cast<double>(read.file))
        << "bytes read for the messages, file " << read.file;

    Stream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.get());
    ASSERT_NE(reader, nullptr);
    bus_message_iterator* observed = mdf_reader_observed_messages(reader);
    size_t n = 0;
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(observed); m != nullptr;
         m = bus_message_iterator_next(observed), ++n) {
      ASSERT_LT(n, read.messages.size());
      const cBusMsgHelper_t& s = read.messages[n];
      ASSERT_TRUE(s.time == m->time && s.id == m->id && Payload(s) == Payload(*m)) << "message " << n;
    }
    EXPECT_EQ(n, read.messages.size());
    EXPECT_EQ(n, static_cast<size_t>(kFrames * c.groups));
    bus_message_iterator_free(observed);
    mdf_reader_close(reader);
  }
}

// Data groups of one CAN group each, whose one DZ block holds far more
// records than the group counts (the rest random bytes, which deflate to
// about as many): with the budget's room for the blocks or without it, the
// read takes from the file little more than the compressed bytes of the
// counted records, and hands out the counted frames as the observers do.
TEST(MdfBusReader, DzBlocksAreReadNoFurtherThanTheirCountedRecords) {
  constexpr size_t kGroups = 4;
  constexpr size_t kWritten = 20000;
  constexpr size_t kCounted = 50;
  BusLog log;
  uint32_t seed = 7;
  std::vector<uint8_t> payload(64);
  for (size_t g = 0; g < kGroups; ++g) {
    BusGroup& can = CanGroup(log, "CAN_DataFrame", 64);
    for (size_t r = 0; r < kWritten; ++r) {
      for (uint8_t& byte : payload) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 24);
      }
      CanFrame(can, 0.001 * static_cast<double>(r * kGroups + g), static_cast<uint32_t>(g), 8, payload);
    }
    can.cycle_count = kCounted;
    can.piece_records = {kWritten};
    can.pieces = {apptest::Piece::kDz};
  }
  const std::vector<uint8_t> bytes = log.Bytes();
  std::vector<cBusMsgHelper_t> observed;
  {
    Stream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.get());
    ASSERT_NE(reader, nullptr);
    bus_message_iterator* it = mdf_reader_observed_messages(reader);
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(it); m != nullptr; m = bus_message_iterator_next(it))
      observed.push_back(*m);
    EXPECT_FALSE(bus_message_iterator_failed(it));
    bus_message_iterator_free(it);
    mdf_reader_close(reader);
  }
  ASSERT_EQ(observed.size(), kGroups * kCounted);
  for (const uint64_t budget : {uint64_t{0}, uint64_t{256} << 10}) {
    SCOPED_TRACE(budget);
    const CountedRead read = ReadCounting(bytes, budget);
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.reads, 1);
    EXPECT_LE(read.read, read.file / 4) << "bytes read for the messages, file " << read.file;
    ASSERT_EQ(read.messages.size(), observed.size());
    for (size_t n = 0; n < observed.size(); ++n) {
      const cBusMsgHelper_t& s = read.messages[n];
      const cBusMsgHelper_t& m = observed[n];
      ASSERT_TRUE(s.time == m.time && s.id == m.id && Payload(s) == Payload(m)) << "message " << n;
    }
  }
}

// Payloads of many data groups in one DZ signal-data block that the VLSD
// channel of every group names: the read inflates the block once, holding
// it whole, or past a small budget spilling it once, so that its stored
// bytes are taken from the file once, not once per data group; and past
// the budget it holds no more than the budget beside what each lane holds
// of its own. The messages are the observers'.
TEST(MdfBusReader, SignalDataNamedByManyDataGroupsIsInflatedOnce) {
  constexpr int kLanes = 16;
  constexpr int kFrames = 100;
  struct Case {
    const char* what;
    uint64_t budget;  // 0: the default
  };
  const Case cases[] = {
      {"held whole", 0},
      {"past the budget: spilled once", 256 * 1024},
  };
  BusLog log;
  // 1.6 MB of noise in the block: it deflates to about as much.
  apptest::SharedSignalDataLog(log, kLanes, kFrames, 16 * 1024);
  const std::vector<uint8_t> bytes = log.Bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::FaultyStream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.stream());
    ASSERT_NE(reader, nullptr);
    if (c.budget > 0) mdf_reader_hold_at_most(reader, c.budget);
    const int64_t opened = stream.delivered;
    const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
    int64_t most = 0;
    std::vector<cBusMsgHelper_t> streamed;
    bus_message_iterator* messages = mdf_reader_messages(reader);
    ASSERT_NE(messages, nullptr);
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
         m = bus_message_iterator_next(messages)) {
      streamed.push_back(*m);
      if (streamed.size() % 16 == 0) most = std::max(most, testutil::AllocationProbe::HeapBytesHeld() - before);
    }
    EXPECT_FALSE(bus_message_iterator_failed(messages));
    EXPECT_FALSE(bus_message_iterator_restart(messages));
    bus_message_iterator_free(messages);
    const int64_t read = stream.delivered - opened;
    mdf_reader_close(reader);
    EXPECT_LE(read, 2 * static_cast<int64_t>(bytes.size())) << "bytes read for the messages";
    if (c.budget > 0 && testutil::AllocationProbe::Available()) {
      // A lane's window of the spilled block and its own fixed part.
      EXPECT_LT(most, static_cast<int64_t>(c.budget) + kLanes * 40 * 1024) << "bytes held";
    }

    Stream observed_stream(bytes);
    cMdfReader_t* observed_reader = mdf_reader_open(observed_stream.get());
    ASSERT_NE(observed_reader, nullptr);
    bus_message_iterator* observed = mdf_reader_observed_messages(observed_reader);
    size_t n = 0;
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(observed); m != nullptr;
         m = bus_message_iterator_next(observed), ++n) {
      ASSERT_LT(n, streamed.size());
      const cBusMsgHelper_t& s = streamed[n];
      ASSERT_TRUE(s.time == m->time && s.id == m->id && Payload(s) == Payload(*m)) << "message " << n;
    }
    EXPECT_EQ(n, streamed.size());
    EXPECT_EQ(n, static_cast<size_t>(kLanes * kFrames));
    bus_message_iterator_free(observed);
    mdf_reader_close(observed_reader);
  }
}

// VLSD values in another order than their records, in signal data larger
// than the read's budget (which then cannot hold it): each value is read
// where it lies, at a cost of its own bytes and a short window (256 bytes,
// its length in it) taken from the stream the reader is handed, not the
// stream adapter's fill nor a window of the block's bytes around it;
// within the budget the block is read once. The messages are those of the
// same frames in order either way. These are the bytes of the stream under
// the adapter, a stream of no buffer of its own: what the converter's own
// read takes from the file below its buffers is counted by the process's
// system calls (Converter.SignalDataOutOfOrderPastTheBudgetCostsTheFileItsBytes).
TEST(MdfBusReader, SignalDataOutOfRecordOrderCostsEachValueLittlePastTheBudget) {
  constexpr int kFrames = 30000;
  struct Case {
    const char* what;
    uint64_t budget;  // 0: the default
    double most_times_file;
    int64_t most_per_value;
  };
  const Case cases[] = {
      {"within the budget: read once", 0, 1.1, 0},
      {"past the budget", 192 * 1024, 1.1, 256 + 64},
  };
  std::map<bool, std::vector<uint8_t>> logs;
  for (const bool shuffled : {false, true}) {
    BusLog log;
    apptest::SignalDataLog(log, 1, kFrames, shuffled);
    logs[shuffled] = log.Bytes();
  }
  const CountedRead in_order = ReadCounting(logs[false]);
  ASSERT_FALSE(in_order.failed);
  ASSERT_EQ(in_order.messages.size(), static_cast<size_t>(kFrames));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CountedRead read = ReadCounting(logs[true], c.budget);
    EXPECT_FALSE(read.failed);
    EXPECT_LE(static_cast<double>(read.read),
              c.most_times_file * static_cast<double>(read.file) + static_cast<double>(c.most_per_value * kFrames))
        << "bytes read for the messages, file " << read.file;
    ASSERT_EQ(read.messages.size(), in_order.messages.size());
    for (size_t n = 0; n < read.messages.size(); ++n) {
      const cBusMsgHelper_t& s = read.messages[n];
      const cBusMsgHelper_t& m = in_order.messages[n];
      ASSERT_TRUE(s.time == m.time && s.id == m.id && Payload(s) == Payload(m)) << "message " << n;
    }
  }
}

// A file whose records hold faults fails from its one read, naming the
// fault the read meets first: nothing is read on or again to name the one
// the observers' read would name first. The line that says why is logged
// once, last, and so is each line the library logs on the way.
TEST(MdfBusReader, FaultsAreNamedFromTheOneRead) {
  constexpr int kFrames = 3000;
  // A group the converter does not write, in DZ blocks, after the CAN
  // groups; data group 1 counting `more` records than it holds.
  static const auto GpsAfter = [](BusLog& log, int more) {
    BusGroup& gps = log.Group({apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
    for (int i = 0; i < 1000; ++i) gps.Record().F64(0, 0.003 * i).U(8, 2, static_cast<uint64_t>(i));
    gps.piece_records = {500, 500};
    gps.pieces = {apptest::Piece::kDz, apptest::Piece::kDz};
    log.groups[0].cycle_count = kFrames + more;
  };
  struct Case {
    const char* what;
    bool missing_payload;  // of data group 1, halfway
    void (*change)(BusLog&);
    const char* damaged_dz;  // original type of the first DZ block, damaged
    const char* line;
  };
  install_mdf_log_bridge();
  const Case cases[] = {
      {"a damaged DZ block at the start of data group 2", false,
       [](BusLog& log) { log.groups[1].pieces.front() = apptest::Piece::kDz; }, "DT",
       "The records of data group 2 could not be read"},
      {"a damaged DZ block at the end of data group 1", false,
       [](BusLog& log) { log.groups[0].pieces.back() = apptest::Piece::kDz; }, "DT",
       "The records of data group 1 could not be read"},
      {"data group 1 cut short, met after a damaged DZ block at the start of data group 2", false,
       [](BusLog& log) {
         log.groups[0].cycle_count = kFrames + 1;
         log.groups[1].pieces.front() = apptest::Piece::kDz;
       },
       "DT", "The records of data group 2 could not be read"},
      {"a payload missing from data group 1", true, [](BusLog&) {}, nullptr,
       "Value of CAN_DataFrame.DataBytes in sample 1500 is missing from the file"},
      {"a payload missing from data group 1, met before a damaged DZ block at the end of data group 2", true,
       [](BusLog& log) { log.groups[1].pieces.back() = apptest::Piece::kDz; }, "DT",
       "Value of CAN_DataFrame.DataBytes in sample 1500 is missing from the file"},
      {"a payload missing from data group 1, met before data group 2 cut short", true,
       [](BusLog& log) { log.groups[1].cycle_count = kFrames + 1; }, nullptr,
       "Value of CAN_DataFrame.DataBytes in sample 1500 is missing from the file"},
      // Found before the first message, before data group 1 is read.
      {"a damaged DZ block of a group not written in data group 3", false, [](BusLog& log) { GpsAfter(log, 0); },
       "DT", "The records of data group 3 could not be read"},
      {"data group 1 cut short, a damaged DZ block of a group not written in data group 3", false,
       [](BusLog& log) { GpsAfter(log, 1); }, "DT", "The records of data group 3 could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    apptest::InterleavedDataGroups(log, kFrames, c.missing_payload);
    c.change(log);
    BusLogBytes bytes = log.Bytes();
    if (c.damaged_dz != nullptr) DamageFirstDz(bytes, c.damaged_dz);
    apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
    const CountedRead read = ReadCounting(bytes);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(read.reads, 1);
    EXPECT_LE(read.read, read.file) << "bytes read for the messages";
    ASSERT_FALSE(errors.lines.empty());
    EXPECT_EQ(errors.lines.back(), c.line) << errors.All();
    for (const std::string& line : errors.lines) EXPECT_EQ(errors.Count(line), 1) << errors.All();
  }
}

// The messages of a group out of time order, held for sorting, count in the
// read's budget with everything its readers hold: past its room they are
// spilled in sorted runs, however much less than the sort's own bound they
// take. Beside them a group of DZ blocks streams.
TEST(MdfBusReader, MessagesHeldForSortingCountInTheReadBudget) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr uint64_t kBudget = 256 * 1024;
  constexpr int kFrames = 40000;
  BusLog log;
  BusGroup& back = CanGroup(log, "CAN_DataFrame", 8);
  BusGroup& streamed = CanGroup(log, "CAN_DataFrame", 8);
  for (int i = 0; i < kFrames; ++i) {
    // Sorted, the groups' frames alternate.
    CanFrame(back, 0.001 * (kFrames - i), static_cast<uint32_t>(0x100 + i % 5), 8,
             {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)});
    CanFrame(streamed, 0.001 * i + 0.0005, 0x200, 8, {8, 7, 6, 5, 4, 3, 2, static_cast<uint8_t>(i)});
  }
  streamed.piece_records.assign(4, kFrames / 4);
  streamed.pieces.assign(4, apptest::Piece::kDz);
  Stream stream(log.Bytes());
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  ASSERT_NE(reader, nullptr);
  mdf_reader_hold_at_most(reader, kBudget);
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  int64_t most = 0;
  size_t frames = 0;
  bool failed = true;
  for (bool again = true; again;) {
    bus_message_iterator* messages = mdf_reader_messages(reader);
    ASSERT_NE(messages, nullptr);
    frames = 0;
    double last = -1;
    for (const cBusMsgHelper_t* m = bus_message_iterator_next(messages); m != nullptr;
         m = bus_message_iterator_next(messages), ++frames) {
      if (frames % 64 == 0) most = std::max(most, testutil::AllocationProbe::HeapBytesHeld() - before);
      if (!bus_message_iterator_restart(messages) && m->time < last) ADD_FAILURE() << "frame " << frames;
      last = m->time;
    }
    failed = bus_message_iterator_failed(messages);
    again = bus_message_iterator_restart(messages);
    bus_message_iterator_free(messages);
  }
  mdf_reader_close(reader);
  EXPECT_FALSE(failed);
  EXPECT_EQ(frames, 2u * kFrames);
  // The sort alone would hold 2.7 MB; the lanes' windows, a piece of an
  // inflated block and the runs' read buffers come to well under 256 KiB.
  EXPECT_LT(most, static_cast<int64_t>(kBudget + 256 * 1024)) << "bytes held";
}

// The most heap bytes held while the messages of `lanes` CAN groups of
// `frames` frames each, every group in a data group of its own (one DT
// block, or one block of `piece`), are read under `budget`; each message is
// checked on the way.
int64_t HeldWhileLanesAreRead(int lanes, int frames, apptest::Piece piece, uint64_t budget) {
  BusLog log;
  for (int g = 0; g < lanes; ++g) {
    BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
    for (int i = 0; i < frames; ++i)
      CanFrame(can, 0.001 * i + 1e-6 * g, static_cast<uint32_t>(g), 8,
               {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)});
    if (piece == apptest::Piece::kDt) continue;  // one DT block, linked straight
    can.piece_records = {static_cast<size_t>(frames)};
    can.pieces = {piece};
  }
  Stream stream(log.Bytes());
  cMdfReader_t* reader = mdf_reader_open(stream.get());
  EXPECT_NE(reader, nullptr);
  if (reader == nullptr) return INT64_MAX;
  mdf_reader_hold_at_most(reader, budget);
  const int64_t before = testutil::AllocationProbe::HeapBytesHeld();
  int64_t most = 0;
  bus_message_iterator* messages = mdf_reader_messages(reader);
  EXPECT_NE(messages, nullptr);
  size_t count = 0;
  size_t right = 0;
  for (const cBusMsgHelper_t* m = messages ? bus_message_iterator_next(messages) : nullptr; m != nullptr;
       m = bus_message_iterator_next(messages), ++count) {
    if (m->id == count % static_cast<size_t>(lanes) &&
        Payload(*m).back() == static_cast<char>(count / static_cast<size_t>(lanes)))
      ++right;
    if (count % 97 == 0) most = std::max(most, testutil::AllocationProbe::HeapBytesHeld() - before);
  }
  if (messages != nullptr) {
    EXPECT_FALSE(bus_message_iterator_failed(messages));
    bus_message_iterator_free(messages);
  }
  mdf_reader_close(reader);
  EXPECT_EQ(count, static_cast<size_t>(lanes * frames));
  EXPECT_EQ(right, count);
  return most;
}

// Lanes each in a data group of its own, all open at once: their read
// windows together take the read's budget and no more; past it a lane reads
// its block a small piece at a time, a DT block where it lies, a DZ block
// (inflated once) from the read's spill file, so that no lane holds an
// inflater or a whole block. What a lane holds beside its window (cursor,
// fields, feed, a record) is the same as before.
TEST(MdfBusReader, ReadWindowsOfManyLanesStayWithinTheReadBudget) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr int kLanes = 300;
  constexpr uint64_t kBudget = 1 << 20;
  struct Case {
    const char* what;
    int frames;
    apptest::Piece piece;
  };
  const Case cases[] = {
      {"DT blocks of 84 KiB, more than a whole window", 3000, apptest::Piece::kDt},
      {"DZ blocks of 56 KiB, inflated whole on their way to the spill file", 2000, apptest::Piece::kDz},
      {"DZ blocks of 84 KiB, inflated piece by piece on their way", 3000, apptest::Piece::kDz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t most = HeldWhileLanesAreRead(kLanes, c.frames, c.piece, kBudget);
    // 64 KiB windows would be 19 MiB, an inflater with its piece and input
    // about 36 MiB; a lane's own fixed part is about 7 KiB.
    EXPECT_LT(most, static_cast<int64_t>(kBudget + kLanes * 12 * 1024)) << "bytes held";
  }
}

// What each of many lanes holds for as long as it is open (its feed,
// cursor, field plan and data group's part of the block tree) and its
// smallest window count in the read's budget before any lane takes a whole
// block: the whole blocks and wider windows get only the room left, so that
// the messages' read holds the budget and no more, however many lanes are
// open. Uncounted, 400 lanes would hold about 2.5 MiB past it.
TEST(MdfBusReader, LanesStateAndWindowsStayWithinTheReadBudget) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  constexpr uint64_t kBudget = 8 << 20;
  for (const apptest::Piece piece : {apptest::Piece::kDt, apptest::Piece::kDz}) {
    SCOPED_TRACE(piece == apptest::Piece::kDt ? "DT blocks" : "DZ blocks");
    EXPECT_LT(HeldWhileLanesAreRead(400, 2000, piece, kBudget), static_cast<int64_t>(kBudget)) << "bytes held";
  }
}

namespace {

// The first DZ block of the data of data group `index` (counted from 1):
// the block its data link names, or the first of the list it names; 0
// when there is none.
size_t FirstDzOf(const BusLogBytes& bytes, int index) {
  int seen = 0;
  for (size_t at = 0; at + 48 <= bytes.size(); at += 8) {
    if (std::memcmp(&bytes[at], "##DG", 4) != 0 || ++seen != index) continue;
    uint64_t data = 0;
    std::memcpy(&data, &bytes[at + 40], 8);
    if (data + 40 <= bytes.size() && std::memcmp(&bytes[data], "##DL", 4) == 0) std::memcpy(&data, &bytes[data + 32], 8);
    return data + 64 <= bytes.size() && std::memcmp(&bytes[data], "##DZ", 4) == 0 ? static_cast<size_t>(data) : 0;
  }
  return 0;
}

// Flips bytes inside the deflate stream of the DZ block at `at`.
void DamageDzAt(BusLogBytes& bytes, size_t at) {
  ASSERT_NE(at, 0u) << "no DZ block to damage";
  for (size_t i = 0; i < 6; ++i) bytes[at + 48 + 8 + i] ^= 0x5A;
}

// A CAN group of 64-byte payloads of noise in data group 1 and a LIN group
// in data group 2, their frames at the same times all along, each in DZ
// blocks of 500 records.
BusLogBytes CanThenLinInDzBlocks(int frames) {
  BusLog log;
  BusGroup& can = CanGroup(log, "CAN_DataFrame", 64);
  BusGroup& lin = apptest::LinGroup(log);
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> payload(64);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    CanFrame(can, 0.001 * i, 0x100, 15, payload, true);
    if (i % 4 == 0) apptest::LinFrame(lin, 0.001 * i, 0x10, 8);
  }
  for (BusGroup* group : {&can, &lin}) {
    group->piece_records.assign(group->records.size() / 500, 500);
    group->pieces.assign(group->records.size() / 500, apptest::Piece::kDz);
  }
  return log.Bytes();
}

// A CAN group in data group 1 and a group not written in data group 2,
// `frames` records each, one a second.
std::pair<BusGroup*, BusGroup*> CanThenGps(BusLog& log, int frames) {
  BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
  for (int i = 0; i < frames; ++i) CanFrame(can, i, 0x100, 8, std::vector<uint8_t>(8, 1));
  BusGroup& gps = log.Group({apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
  for (int i = 0; i < frames; ++i) gps.Record().F64(0, i).U(8, 2, 7);
  return {&can, &gps};
}

}  // namespace

// A fault met early ends the read where it is met: nothing more of the file
// is taken from the input to name another fault, such as the data groups
// before the damaged one read to their ends.
TEST(MdfBusReader, FaultMetEarlyEndsTheReadWhereItIsMet) {
  constexpr int kFrames = 20000;
  const BusLogBytes whole = CanThenLinInDzBlocks(kFrames);
  for (const int damaged : {2, 1}) {
    SCOPED_TRACE(damaged == 2 ? "the LIN group's first DZ block, in data group 2" : "the CAN group's first DZ block");
    BusLogBytes bytes = whole;
    DamageDzAt(bytes, FirstDzOf(bytes, damaged));
    const CountedRead read = ReadCounting(bytes);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(read.reads, 1);
    EXPECT_LE(read.read, read.file / 4) << "bytes read for the messages, file " << read.file;
  }
}

// Each fault is said once, with its cause: a group whose records end before
// its counted samples says so in the library's words (as the observers'
// read does), the line of a damaged block is not logged again for a data
// group read once more, the fault met by a data group read ahead is not
// said for the failure of another, and the reason comes last.
TEST(MdfBusReader, EachFaultIsSaidOnceWithItsCause) {
  const std::string cause = "The records end before the channel groups' counted samples.";
  struct Case {
    const char* what;
    void (*build)(BusLog&);
    bool damage_dz;  // every DZ block's deflate stream damaged
    bool short_records;
    const char* line;
    // The first DZ block's zip type made unknown and the second's deflate
    // stream damaged; the lines said, the cause first (0: not counted).
    bool two_dz_faults = false;
    size_t lines_said = 0;
  };
  const Case cases[] = {
      {"a written group cut short",
       [](BusLog& log) {
         BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
         for (int i = 0; i < 3; ++i) CanFrame(can, i, 0x100, 8, std::vector<uint8_t>(8, 1));
         can.cycle_count = 5;
       },
       false, true, "The records of data group 1 could not be read"},
      {"a group not written cut short beside a written one",
       [](BusLog& log) {
         auto [can, gps] =
             apptest::CanBesideCountedGroup(log, {apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
         for (int i = 0; i < 30; ++i) {
           apptest::PlainFrame(*can, 0.001 * i, 0x100, 8, 1);
           if (i % 3 == 0) gps->Record().F64(0, 0.001 * i).U(8, 2, 7);
         }
         gps->cycle_count = 11;
       },
       false, true, "The records of data group 1 could not be read"},
      {"a data group of a group not written cut short",
       [](BusLog& log) { CanThenGps(log, 3).second->cycle_count = 4; },
       false, true, "The records of data group 2 could not be read"},
      {"a group going back cut short",
       [](BusLog& log) {
         BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
         for (int i = 0; i < 6; ++i) CanFrame(can, i == 2 ? 0.5 : i, 0x100, 8, std::vector<uint8_t>(8, 1));
         can.cycle_count = 7;
       },
       false, true, "The records of data group 1 could not be read"},
      {"DZ damaged in a written group of data group 1 and a group not written of data group 2",
       [](BusLog& log) {
         const auto [can, gps] = CanThenGps(log, 40);
         for (BusGroup* group : {can, gps}) {
           group->piece_records = {20, 20};
           group->pieces = {apptest::Piece::kDz, apptest::Piece::kDz};
         }
       },
       true, false, "The records of data group 2 could not be read"},
      {"two data groups read ahead, each failing in its DZ block",
       [](BusLog& log) {
         for (int g = 0; g < 2; ++g) {
           BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
           uint32_t noise = 777u + static_cast<uint32_t>(g);
           for (int i = 0; i < 20; ++i) {
             std::vector<uint8_t> payload(8);
             for (uint8_t& byte : payload) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
             CanFrame(can, 0.01 * i + 0.001 * g, 0x100, 8, payload);
           }
           can.piece_records = {20};
           can.pieces = {apptest::Piece::kDz};
         }
       },
       false, false, "The records of data group 1 could not be read", true, 2},
      {"a streamed data group failing where a data group read ahead failed already",
       [](BusLog& log) {
         uint32_t noise = 4242;
         for (const size_t frames : {size_t{100}, size_t{20}}) {
           BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
           for (size_t i = 0; i < frames; ++i) {
             std::vector<uint8_t> payload(8);
             for (uint8_t& byte : payload) byte = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
             CanFrame(can, 0.01 * static_cast<double>(i), 0x100, 8, payload);
           }
           can.piece_records = {frames};
           can.pieces = {apptest::Piece::kDz};
         }
       },
       true, false, "The records of data group 1 could not be read", false, 2},
  };
  install_mdf_log_bridge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    c.build(log);
    BusLogBytes bytes = log.Bytes();
    for (size_t at = 0; c.damage_dz && at + 64 < bytes.size(); at += 8)
      if (std::memcmp(&bytes[at], "##DZ", 4) == 0) DamageDzAt(bytes, at);
    for (size_t at = 0, seen = 0; c.two_dz_faults && at + 64 < bytes.size(); at += 8) {
      if (std::memcmp(&bytes[at], "##DZ", 4) != 0) continue;
      // The zip type follows the original block's two letters.
      if (seen++ == 0)
        bytes[at + 24 + 2] = 0x7F;
      else
        DamageDzAt(bytes, at);
    }
    std::vector<std::string> lines;
    {
      apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
      EXPECT_TRUE(ReadCounting(bytes).failed);
      lines = errors.lines;
    }
    std::vector<std::string> observed;
    {
      Stream stream(bytes);
      cMdfReader_t* reader = mdf_reader_open(stream.get());
      ASSERT_NE(reader, nullptr);
      apptest::LogCapture errors(LOG_ERROR, LOG_PART_MESSAGE);
      bus_message_iterator* messages = mdf_reader_observed_messages(reader);
      while (bus_message_iterator_next(messages) != nullptr) {
      }
      bus_message_iterator_free(messages);
      mdf_reader_close(reader);
      observed = errors.lines;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line) << testing::PrintToString(lines);
    if (c.lines_said > 0) {
      EXPECT_EQ(lines.size(), c.lines_said) << testing::PrintToString(lines);
    }
    for (const std::string& line : lines) EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    const auto saying = [&cause](const std::vector<std::string>& said) {
      return std::count_if(said.begin(), said.end(),
                           [&cause](const std::string& line) { return line.find(cause) != std::string::npos; });
    };
    EXPECT_EQ(saying(lines), c.short_records ? 1 : 0) << testing::PrintToString(lines);
    // The library's words for it, as the observers' read meets it.
    if (c.short_records) {
      EXPECT_EQ(saying(observed), 1) << testing::PrintToString(observed);
    }
  }
}
