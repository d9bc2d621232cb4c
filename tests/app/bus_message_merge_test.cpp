// The streamed messages (record cursors per group, merged lazily) against the
// messages the observer route builds at once: identical for every bus log of
// the tests and for built logs of many shapes.
#include "app/bus_message_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cmdf_reader.h"
#include "app/mdf_bus_reader.h"
#include "app/mdf_log_bridge.h"
#include "mdf/recordcursor.h"
#include "bus_log_builder.h"
#include "crafted_bus_logs.h"
#include "common/test_files.h"
#include "common/small_stack.h"
#include "common/test_streams.h"
#include "log_capture.h"

namespace {

using apptest::BusChannel;
using apptest::BusGroup;
using apptest::BusLog;
using apptest::BusRecord;
using apptest::LinFrame;
using apptest::LinGroup;
using apptest::Piece;

struct Route {
  bool opened = false;
  bool built = false;   // the iterator was made
  bool failed = false;  // it ended on a failure
  std::vector<cBusMsgHelper_t> messages;
  std::vector<std::string> errors;  // error lines logged while reading the messages
  uint64_t spilled_runs = 0;        // of the streamed route's sorted groups
  uint64_t sort_passes = 0;         // that merged those runs into longer runs
  // With a budget shared by hand: the most it held beyond the lanes' state.
  uint64_t held_beside_lanes = 0;
};

// Every message of an iterator, as the driver takes them; `failed` tells
// whether the messages ended on a failure.
// Answers whether the iterator ended asking for a restart.
bool bus_message_iterator_restart_after_drain(bus_message_iterator* it, std::vector<cBusMsgHelper_t>& messages,
                                             bool& built, bool& failed) {
  messages.clear();
  built = it != nullptr;
  for (const cBusMsgHelper_t* m = bus_message_iterator_next(it); m != nullptr; m = bus_message_iterator_next(it))
    messages.push_back(*m);
  failed = it == nullptr || bus_message_iterator_failed(it);
  const bool again = bus_message_iterator_restart(it);
  bus_message_iterator_free(it);
  return again;
}

void Drain(bus_message_iterator* it, std::vector<cBusMsgHelper_t>& messages, bool& built, bool& failed) {
  bus_message_iterator_restart_after_drain(it, messages, built, failed);
}

// As the driver reads them: messages that end asking for a restart are
// dropped and read again.
void Drain(cMdfReader_t* reader, bool streamed, std::vector<cBusMsgHelper_t>& messages, bool& built, bool& failed) {
  if (!streamed) return Drain(mdf_reader_observed_messages(reader), messages, built, failed);
  for (int reads = 0; reads < 2; ++reads) {
    bus_message_iterator* it = mdf_reader_messages(reader);
    const bool again = bus_message_iterator_restart_after_drain(it, messages, built, failed);
    if (!again) return;
  }
  failed = true;
}

// The streamed route's messages with the groups out of time order sorted
// within `sort_budget` bytes (0: the merge's own budget), the merge's lanes
// and sort counted in `share` when given.
Route Read(const std::vector<uint8_t>& bytes, bool streamed, uint64_t sort_budget = 0,
           const std::shared_ptr<mdf::ReadBudget>& share = nullptr) {
  Route out;
  byte_stream* stream = memory_stream_new();
  stream_write(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
  cMdfReader_t* reader = mdf_reader_open(stream);
  out.opened = reader != nullptr;
  if (reader != nullptr) {
    install_mdf_log_bridge();
    apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
    if (streamed && sort_budget != 0) {
      reader->holdWithin(share, sort_budget);
      for (int reads = 0; reads < 2; ++reads) {
        std::unique_ptr<bus_message_source> source;
        try {
          source = reader->getMessages();
        } catch (const std::exception& error) {
          if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "%s", error.what());
        }
        auto* merge = dynamic_cast<cBusMessageMerge*>(source.get());
        // The lanes' state, counted as they are added.
        const uint64_t lanes = share ? share->Held() : 0;
        // The iterator keeps the merge alive until it is freed.
        bus_message_iterator* it = source ? bus_message_iterator_from(std::move(source)) : nullptr;
        out.messages.clear();
        out.built = it != nullptr;
        const cBusMsgHelper_t* m = nullptr;
        while ((m = bus_message_iterator_next(it)) != nullptr) out.messages.push_back(*m);
        out.failed = it == nullptr || bus_message_iterator_failed(it);
        out.spilled_runs = merge != nullptr ? merge->SpilledRuns() : 0;
        out.sort_passes = merge != nullptr ? merge->SortPasses() : 0;
        if (share) out.held_beside_lanes = std::max(out.held_beside_lanes, share->MostHeld() - lanes);
        const bool again = bus_message_iterator_restart(it);
        bus_message_iterator_free(it);
        if (!again) break;
      }
    } else {
      Drain(reader, streamed, out.messages, out.built, out.failed);
    }
    mdf_reader_close(reader);
    out.errors = log.lines;
  }
  stream_close(stream);
  return out;
}

std::string Describe(const cBusMsgHelper_t& m) {
  char text[160];
  std::snprintf(text, sizeof text, "kind %d time %.9f channel %u id %08X fields %02X%02X%02X%02X%02X%02X%02X%02X",
                m.kind, m.time, m.bus_channel, m.id, m.can_error.reserved[0], m.can_error.reserved[1],
                m.can_error.reserved[2], m.can_error.reserved[3], m.can_error.error_type & 0xFF,
                (m.can_error.error_type >> 8) & 0xFF, (m.can_error.error_type >> 16) & 0xFF,
                m.can_error.error_type >> 24);
  std::string out = text;
  out += " data ";
  for (int64_t i = 0; i < sso_string_size(&m.data); ++i) {
    std::snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(sso_string_data(&m.data)[i]));
    out += text;
  }
  return out;
}

// Both routes give the same messages in the same order, bit for bit; the
// streamed one sorts within `sort_budget` bytes (0: its own budget) and
// tells the runs it spilled in `spilled`; its merge counts in `share` when
// given, and `sorted` tells how its sort went. A file of `several_faults`
// fails on both, each route naming the fault it meets first.
void ExpectSameMessages(const std::vector<uint8_t>& bytes, const std::string& what, uint64_t sort_budget = 0,
                        uint64_t* spilled = nullptr, const std::shared_ptr<mdf::ReadBudget>& share = nullptr,
                        Route* sorted = nullptr, bool several_faults = false) {
  SCOPED_TRACE(what);
  const Route observed = Read(bytes, false);
  const Route streamed = Read(bytes, true, sort_budget, share);
  if (spilled != nullptr) *spilled = streamed.spilled_runs;
  if (sorted != nullptr) *sorted = streamed;
  ASSERT_EQ(observed.opened, streamed.opened);
  const bool observed_ok = observed.built && !observed.failed;
  const bool streamed_ok = streamed.built && !streamed.failed;
  ASSERT_EQ(observed_ok, streamed_ok) << "observed errors:\n"
                                      << testing::PrintToString(observed.errors) << "\nstreamed errors:\n"
                                      << testing::PrintToString(streamed.errors);
  // A failed read says why, last, in the same words on both routes (the
  // library's own lines before it tell the details each route met).
  if (!observed_ok) {
    if (!observed.opened || several_faults) return;
    ASSERT_FALSE(observed.errors.empty()) << "a failure without its reason";
    ASSERT_FALSE(streamed.errors.empty()) << "a failure without its reason";
    EXPECT_EQ(observed.errors.back(), streamed.errors.back());
    return;
  }
  EXPECT_EQ(observed.errors, streamed.errors);
  ASSERT_EQ(observed.messages.size(), streamed.messages.size());
  for (size_t i = 0; i < observed.messages.size(); ++i) {
    const cBusMsgHelper_t& a = observed.messages[i];
    const cBusMsgHelper_t& b = streamed.messages[i];
    const bool same_time = std::memcmp(&a.time, &b.time, sizeof a.time) == 0;
    ASSERT_TRUE(same_time && Describe(a) == Describe(b)) << "message " << i << "\n  observed " << Describe(a)
                                                        << "\n  streamed " << Describe(b);
  }
}

// Every MDF file among the tests' data files.
std::vector<std::string> BusLogFiles() {
  std::vector<std::string> files;
  const std::filesystem::path root = testutil::DataFile("");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".mf4") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(BusMessageMerge, EveryBusLogOfTheTestsGivesTheObservedMessages) {
  const std::vector<std::string> files = BusLogFiles();
  ASSERT_GE(files.size(), 11u);
  for (const std::string& file : files) {
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(file);
    ASSERT_FALSE(bytes.empty()) << file;
    ExpectSameMessages(bytes, file);
  }
}

// The positions of the version-4 blocks of a file of the given ids.
std::vector<size_t> BlocksOf(const std::vector<uint8_t>& bytes, const std::vector<std::string>& ids) {
  std::vector<size_t> found;
  for (size_t at = 64; at + 24 <= bytes.size(); at += 8) {
    for (const std::string& id : ids)
      if (std::memcmp(&bytes[at], ("##" + id).c_str(), 4) == 0) found.push_back(at);
  }
  return found;
}

uint64_t U64At(const std::vector<uint8_t>& bytes, size_t at) {
  uint64_t value = 0;
  std::memcpy(&value, &bytes[at], 8);
  return value;
}

// Logs made from the test files by damage a logger or a disk gives: cut at
// several lengths, a byte of a data block changed, a group's record count
// one more or one less than it holds. Both routes must agree on each.
TEST(BusMessageMerge, DamagedVariantsOfTheTestLogsGiveTheObservedOutcome) {
  for (const std::string& file : BusLogFiles()) {
    const std::vector<uint8_t> whole = testutil::ReadFileBytes(file);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> variants;
    for (int eighth = 1; eighth < 8; ++eighth) {
      const size_t length = whole.size() * static_cast<size_t>(eighth) / 8;
      variants.emplace_back("cut at " + std::to_string(length),
                            std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    }
    for (const size_t at : BlocksOf(whole, {"DT", "DZ", "SD"})) {
      const uint64_t length = U64At(whole, at + 8);
      if (length <= 24 || at + length > whole.size()) continue;
      for (const uint64_t inside : {uint64_t{24}, length / 2, length - 1}) {
        std::vector<uint8_t> bytes = whole;
        bytes[at + inside] ^= 0xA5;
        variants.emplace_back("byte " + std::to_string(at + inside) + " changed", std::move(bytes));
      }
    }
    for (const size_t at : BlocksOf(whole, {"CG"})) {
      const size_t cycles = at + 24 + 6 * 8 + 8;
      if (cycles + 8 > whole.size()) continue;
      for (const int delta : {-1, 1}) {
        std::vector<uint8_t> bytes = whole;
        const uint64_t count = U64At(whole, cycles) + static_cast<uint64_t>(delta);
        std::memcpy(&bytes[cycles], &count, 8);
        variants.emplace_back("group at " + std::to_string(at) + " counting " + std::to_string(count), std::move(bytes));
      }
    }
    for (const auto& [what, bytes] : variants) ExpectSameMessages(bytes, file + ": " + what);
  }
}

// CAN data frames, bit-packed: bus channel, 29-bit id, the flag bits in one
// byte, DLC, then a fixed payload of `payload` bytes or a VLSD offset.
BusGroup& CanGroup(BusLog& log, const std::string& prefix, uint32_t payload, bool vlsd = false) {
  std::vector<BusChannel> channels = {
      apptest::Master(),
      apptest::Bytes(prefix, 8, 8),
      apptest::Unsigned(prefix + ".BusChannel", 8, 8),
      apptest::Bits(prefix + ".ID", 9, 0, 29),
      apptest::Bits(prefix + ".IDE", 13, 0, 1),
      apptest::Bits(prefix + ".Dir", 13, 1, 1),
      apptest::Bits(prefix + ".EDL", 13, 2, 1),
      apptest::Bits(prefix + ".BRS", 13, 3, 1),
      apptest::Bits(prefix + ".ESI", 13, 4, 1),
      apptest::Bits(prefix + ".DLC", 14, 0, 4),
      apptest::Unsigned(prefix + ".DataLength", 15, 8),
      vlsd ? apptest::VlsdBytes(prefix + ".DataBytes", 16) : apptest::Bytes(prefix + ".DataBytes", 16, payload),
  };
  return log.Group(channels, 16 + (vlsd ? 8 : payload));
}

void CanFrame(BusGroup& g, double t, uint32_t id, uint8_t flags, uint8_t dlc, const std::vector<uint8_t>& payload,
              bool vlsd = false) {
  BusRecord& r = g.Record().F64(0, t).U(8, 1, 2).U(9, 4, id).U(13, 1, flags).U(14, 1, dlc).U(15, 1, payload.size());
  if (vlsd) {
    r.U(16, 8, g.Vlsd(payload));
  } else {
    r.Raw(16, payload);
  }
}

TEST(BusMessageMerge, BuiltLogsGiveTheObservedMessages) {
  struct Case {
    const char* what;
    void (*build)(BusLog&);
    bool several_faults = false;
  };
  const Case cases[] = {
      {"CAN and LIN groups interleaved, equal times across groups",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         BusGroup& lin = LinGroup(log);
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
         for (int i = 0; i < 40; ++i) {
           CanFrame(a, 0.25 * i, 0x100 + i, i % 3 == 0 ? 0x1F : 0x02, static_cast<uint8_t>(i % 16), {1, 2, 3, 4, 5, 6, 7, 8});
           if (i % 2 == 0) LinFrame(lin, 0.25 * i, static_cast<uint8_t>(i), static_cast<uint8_t>(i % 10));
           CanFrame(b, 0.25 * i + (i % 4 == 0 ? 0.0 : 0.125), 0x1ABCDE00 + i, 0x01, 8, {9, 9, 9, 9, 9, 9, 9, 9});
         }
       }},
      {"negative times, zero and NaN met across groups, ties to the earlier group",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
         const double first[] = {-2.0, 0.0, 0.0, 1.0, NAN};
         const double second[] = {-3.0, -0.0, -0.0, 1.0, NAN};
         for (int i = 0; i < 5; ++i) {
           CanFrame(a, first[i], static_cast<uint32_t>(0x10 + i), 0, 8, {});
           CanFrame(b, second[i], static_cast<uint32_t>(0x20 + i), 0, 8, {});
         }
       }},
      {"a DL of DT, DZ and transposed DZ pieces",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 64);
         for (int i = 0; i < 29; ++i)
           CanFrame(a, 1.0 + i, 0x7F0 + i, 0x0C, static_cast<uint8_t>(i % 16), std::vector<uint8_t>(64, static_cast<uint8_t>(i)));
         a.piece_records = {3, 7, 5, 1, 13};
         a.pieces = {Piece::kDt, Piece::kDz, Piece::kDzTransposed, Piece::kDt, Piece::kDzTransposed};
         BusGroup& lin = LinGroup(log);
         for (int i = 0; i < 11; ++i) LinFrame(lin, 0.5 + 2 * i, static_cast<uint8_t>(i), 4);
         lin.piece_records = {4, 4, 3};
         lin.pieces = {Piece::kDz, Piece::kDt, Piece::kDz};
       }},
      {"VLSD payloads in an SD block and in a DZ block",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 0, true);
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 0, true);
         b.signal_data_dz = true;
         for (int i = 0; i < 25; ++i) {
           // Some payloads shorter than their DLC, some longer.
           CanFrame(a, 0.1 * i, 0x200 + i, 0x04, static_cast<uint8_t>(i % 16),
                    std::vector<uint8_t>(static_cast<size_t>(i * 3 % 70), static_cast<uint8_t>(i)), true);
           CanFrame(b, 0.1 * i, 0x300 + i, 0x04, 15, std::vector<uint8_t>(64, static_cast<uint8_t>(0xA0 + i)), true);
         }
       }},
      {"empty groups, an unknown group and a group of two prefixes",
       [](BusLog& log) {
         CanGroup(log, "CAN_DataFrame", 8);  // no records
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         CanFrame(a, 2.0, 1, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8});
         BusGroup& other = log.Group({apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
         other.Record().F64(0, 1.0).U(8, 2, 55);
         other.Record().F64(0, 3.0).U(8, 2, 56);
         BusGroup& mixed = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                      apptest::Unsigned("LIN_Frame.ID", 12, 8)},
                                     13);
         mixed.Record().F64(0, 0.5);
         BusGroup& lin = LinGroup(log);
         lin.cycle_count = 0;  // records present, none counted
         LinFrame(lin, 1.0, 1, 1);
       }},
      {"remote, error and LIN error groups with unknown channels",
       [](BusLog& log) {
         BusGroup& remote = log.Group({apptest::Master(), apptest::Unsigned("CAN_RemoteFrame.ID", 8, 32),
                                       apptest::Unsigned("CAN_RemoteFrame.DLC", 12, 8),
                                       apptest::Unsigned("CAN_RemoteFrame.Flags", 13, 8)},
                                      14);
         BusGroup& error = log.Group({apptest::Master(), apptest::Unsigned("CAN_ErrorFrame.ErrorType", 8, 8),
                                      apptest::Unsigned("CAN_ErrorFrame.BusChannel", 9, 8)},
                                     10);
         BusGroup& checksum = log.Group({apptest::Master(), apptest::Unsigned("LIN_ChecksumError.ID", 8, 8),
                                         apptest::Unsigned("LIN_ChecksumError.Checksum", 9, 8),
                                         apptest::Unsigned("LIN_ChecksumError.ReceivedDataByteCount", 10, 8),
                                         apptest::Bytes("LIN_ChecksumError.DataBytes", 11, 4)},
                                        15);
         for (int i = 0; i < 9; ++i) {
           remote.Record().F64(0, i).U(8, 4, 0x10 + i).U(12, 1, 13).U(13, 1, 7);
           error.Record().F64(0, i + 0.5).U(8, 1, static_cast<uint64_t>(i)).U(9, 1, 1);
           checksum.Record().F64(0, i).U(8, 1, 5).U(9, 1, 0xEE).U(10, 1, static_cast<uint64_t>(i)).Raw(11, {1, 2, 3, 4});
         }
       }},
      {"groups out of time order, equal times within and across groups",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
         const double times[] = {3.0, 1.0, 2.0, 1.0, 5.0, 2.0, 2.0, 0.5};
         for (int i = 0; i < 8; ++i) {
           CanFrame(a, times[i], static_cast<uint32_t>(i), 0, 8, {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)});
           CanFrame(b, times[7 - i], static_cast<uint32_t>(100 + i), 0, 8, {});
         }
       }},
      {"key channels whose invalidation bits the logger set",
       [](BusLog& log) {
         BusChannel id = apptest::Unsigned("CAN_DataFrame.ID", 8, 32);
         id.flags = 0x02;
         id.invalid_bit = 0;
         BusGroup& g = log.Group({apptest::Master(), id, apptest::Unsigned("CAN_DataFrame.DLC", 12, 8),
                                  apptest::Bytes("CAN_DataFrame.DataBytes", 13, 8)},
                                 21);
         g.invalid_bytes = 1;
         for (int i = 0; i < 6; ++i) g.Record().F64(0, i).U(8, 4, 0x10 + i).U(12, 1, 8).U(21, 1, i % 2);
       }},
      {"fields outside the record and a cycle count beyond the data",
       [](BusLog& log) {
         BusGroup& a = log.Group({apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                  apptest::Unsigned("CAN_DataFrame.DLC", 30, 8), apptest::Bytes("CAN_DataFrame.DataBytes", 10, 40)},
                                 12);
         for (int i = 0; i < 5; ++i) a.Record().F64(0, i).U(8, 4, static_cast<uint64_t>(i));
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
         CanFrame(b, 1.0, 1, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8});
         b.cycle_count = 5;
       },
       true},
  };
  for (const Case& c : cases) {
    BusLog log;
    log.start_ns = 1685620800123456789ull;
    c.build(log);
    ExpectSameMessages(log.Bytes(), c.what, 0, nullptr, nullptr, nullptr, c.several_faults);
  }
}

// Bytes of a DZ block past the counted records are no records of the file:
// damage there (in the stream's last bytes, or its checksum) fails neither
// route, and both give the counted frames; damage among the counted
// records fails both.
TEST(BusMessageMerge, DzBlockDamagedPastItsCountedRecordsGivesTheObservedOutcome) {
  struct Case {
    const char* what;
    int64_t from_end;  // the byte of the compressed stream flipped, counted from its end
    bool converts;
  };
  const Case cases[] = {
      {"the checksum", 1, true},
      {"the last bytes of the stream", 40, true},
      {"the first bytes of the stream", -3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    log.start_ns = 1685620800123456789ull;
    BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
    for (int i = 0; i < 3000; ++i)
      CanFrame(a, 0.001 * i, 0x100 + (i * 7919) % 1024, 0, 8,
               {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 7), 1, 2, 3, 4,
                static_cast<uint8_t>(i >> 8)});
    a.cycle_count = 40;
    a.piece_records = {3000};
    a.pieces = {Piece::kDz};
    std::vector<uint8_t> bytes = log.Bytes();
    size_t dz = 0;
    for (size_t at = 0; at + 48 <= bytes.size(); at += 8)
      if (std::memcmp(&bytes[at], "##DZ", 4) == 0) dz = at;
    ASSERT_NE(dz, 0u);
    uint64_t stream_length = 0;
    std::memcpy(&stream_length, &bytes[dz + 40], 8);
    const size_t stream = dz + 48;
    ASSERT_LE(stream + stream_length, bytes.size());
    const size_t at = c.from_end > 0 ? stream + stream_length - static_cast<size_t>(c.from_end)
                                     : stream + static_cast<size_t>(-c.from_end);
    bytes[at] ^= 0x5A;
    Route streamed;
    ExpectSameMessages(bytes, c.what, 0, nullptr, nullptr, &streamed);
    EXPECT_EQ(streamed.built && !streamed.failed, c.converts);
    if (c.converts) EXPECT_EQ(streamed.messages.size(), 40u);
  }
}

TEST(BusMessageMerge, CraftedLogsOfEachFaultGiveTheObservedOutcome) {
  for (const apptest::CraftedLog& c : apptest::CraftedLogs()) ExpectSameMessages(apptest::CraftedLogBytes(c), c.what);
}

// A group that is only counted reads on past the other groups' records for
// each of its VLSD values. Where every value follows every plain record, it
// meets its own next records on the way: those wait for it, so that the
// depth of calls stays the same for any number of records, and a read on a
// small stack gives every message as the observers do.
TEST(BusMessageMerge, ValuesFarAfterTheRecordsOfACountedGroupAreReadAtABoundedDepth) {
  constexpr int kRecords = 3000;
  for (const bool can_names_values : {true, false}) {
    const char* what = can_names_values ? "both groups name the values" : "only the counted group names them";
    BusLog log;
    apptest::WrittenAndCountedSharingValuesAfter(log, kRecords, can_names_values);
    const std::vector<uint8_t> bytes = log.Bytes();
    ASSERT_TRUE(testutil::RunOnStackOf(testutil::kSmallStackBytes, [&] { ExpectSameMessages(bytes, what); }));
  }
}

// The frames of a route as the CSV sink takes them (slots of groups that
// are not written are no lines), each with its time's bits.
std::vector<std::string> Frames(const Route& route) {
  std::vector<std::string> frames;
  for (const cBusMsgHelper_t& m : route.messages) {
    if (m.kind == 0) continue;
    uint64_t bits = 0;
    std::memcpy(&bits, &m.time, sizeof bits);
    frames.push_back(Describe(m) + " bits " + std::to_string(bits));
  }
  return frames;
}

// A 4.20 log whose CAN and LIN groups take their times from remote masters
// gives, on both routes, the frames (times bit for bit) of the same log
// with masters of their own, wherever the masters lie.
TEST(BusMessageMerge, RemoteMastersGiveTheTimesOfOwnMasters) {
  using apptest::MasterAt;
  const MasterAt layouts[] = {MasterAt::kOtherDataGroup, MasterAt::kSameDataGroup, MasterAt::kDz,
                              MasterAt::kAfter,          MasterAt::kVirtual,       MasterAt::kBusGroup};
  for (const MasterAt at : layouts) {
    SCOPED_TRACE(static_cast<int>(at));
    BusLog own;
    apptest::RemoteMasterLog(own, at, false);
    const Route reference = Read(own.Bytes(), false);
    ASSERT_TRUE(reference.built && !reference.failed) << testing::PrintToString(reference.errors);
    ASSERT_EQ(Frames(reference).size(), size_t{2 * apptest::kRemoteFrames});
    BusLog remote;
    apptest::RemoteMasterLog(remote, at, true);
    const std::vector<uint8_t> bytes = remote.Bytes();
    for (const bool streamed : {false, true}) {
      const Route route = Read(bytes, streamed);
      ASSERT_TRUE(route.built && !route.failed) << streamed << testing::PrintToString(route.errors);
      EXPECT_EQ(Frames(route), Frames(reference)) << (streamed ? "streamed" : "observed");
    }
    ExpectSameMessages(bytes, "remote masters");
  }
}

// Before version 4.20 the flag is reserved: a 4.11 group that sets it (its
// seventh link leading anywhere) keeps the times of its own master.
TEST(BusMessageMerge, RemoteMasterFlagBeforeVersion420IsNotRead) {
  BusLog plain;
  apptest::RemoteMasterLog(plain, apptest::MasterAt::kOtherDataGroup, false);
  plain.id.version = "4.11";
  plain.id.version_number = 411;
  BusLog flagged = plain;
  flagged.groups[0].remote_master_at = 64;
  flagged.groups[1].flags = 0x0008;
  const std::vector<std::string> expected = Frames(Read(plain.Bytes(), false));
  ASSERT_EQ(expected.size(), size_t{2 * apptest::kRemoteFrames});
  for (const bool streamed : {false, true}) EXPECT_EQ(Frames(Read(flagged.Bytes(), streamed)), expected) << streamed;
}

// A remote master that gives no times fails the file on both routes, with
// one line saying why; never frames at the start time.
TEST(BusMessageMerge, RemoteMasterThatGivesNoTimesFailsTheFile) {
  const struct {
    int shape;
    const char* why;
  } cases[] = {
      {0, "links to no channel group"},
      {1, "links to no channel group"},
      {2, "has no master channel"},
      {3, "counts 4 records, not 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    BusLog log;
    apptest::BrokenRemoteMasterLog(log, c.shape);
    const std::vector<uint8_t> bytes = log.Bytes();
    for (const bool streamed : {false, true}) {
      const Route route = Read(bytes, streamed);
      ASSERT_TRUE(route.opened);
      EXPECT_TRUE(!route.built || route.failed) << streamed;
      EXPECT_TRUE(route.messages.empty());
      ASSERT_FALSE(route.errors.empty()) << streamed;
      EXPECT_NE(route.errors.back().find(c.why), std::string::npos) << route.errors.back();
      EXPECT_NE(route.errors.back().find("remote master"), std::string::npos) << route.errors.back();
    }
    ExpectSameMessages(bytes, "broken remote master");
  }
}

// Bytes of the data blocks of a file: DT, DZ, SD, DL and HL blocks whole.
uint64_t DataBlockBytes(const std::vector<uint8_t>& bytes,
                        const std::vector<std::string>& ids = {"DT", "DZ", "SD", "DL", "HL"}) {
  uint64_t total = 0;
  for (const size_t at : BlocksOf(bytes, ids)) total += U64At(bytes, at + 8);
  return total;
}

// Each data group's records are read once for the messages and every
// check (each DZ block inflated once: its bytes are read once), besides
// one pass over the records for their times, however its groups are laid
// out: many groups in one data group, DZ pieces,
// signal data in DZ and SD blocks, a group that is only counted beside a
// written one. The messages stay the observers'.
TEST(BusMessageMerge, EachDataGroupIsReadOnce) {
  struct Case {
    const char* what;
    void (*build)(BusLog&);
    size_t messages;
  };
  const Case cases[] = {
      {"200 groups in one data group",
       [](BusLog& log) {
         constexpr int kGroups = 200;
         for (int g = 0; g < kGroups; ++g) {
           BusGroup& group = apptest::PlainCan(log, apptest::Master(), apptest::Unsigned("CAN_DataFrame.ID", 8, 32),
                                               apptest::Unsigned("CAN_DataFrame.DLC", 12, 8));
           group.joins_previous = g > 0;
           group.record_id_size = 1;
           group.record_id = static_cast<uint64_t>(g + 1);
         }
         for (int i = 0; i < 3; ++i)
           for (int g = 0; g < kGroups; ++g)
             apptest::PlainFrame(log.groups[static_cast<size_t>(g)], i + 0.001 * g, static_cast<uint64_t>(g), 8, 1);
       },
       600},
      {"CAN and LIN in DZ pieces",
       [](BusLog& log) {
         BusGroup& can = CanGroup(log, "CAN_DataFrame", 8);
         BusGroup& lin = LinGroup(log);
         for (int i = 0; i < 4000; ++i) {
           CanFrame(can, 0.001 * i, static_cast<uint32_t>(0x100 + i % 97), 0x02, 8,
                    {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i * 7), 4, 5, 6, 7, 8});
           if (i % 4 == 0) LinFrame(lin, 0.001 * i + 0.0005, static_cast<uint8_t>(i % 60), 8);
         }
         can.piece_records = {1500, 1500, 1000};
         can.pieces = {Piece::kDz, Piece::kDz, Piece::kDzTransposed};
         lin.piece_records = {1000};
         lin.pieces = {Piece::kDz};
       },
       5000},
      {"VLSD payloads in a DZ block and in SD and DZ blocks",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 0, true);
         a.signal_data_dz = true;
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 0, true);
         b.signal_data_split = 2000 * 20;
         for (int i = 0; i < 4000; ++i) {
           std::vector<uint8_t> payload(16);
           for (size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<uint8_t>(i * 31 + k * 7);
           CanFrame(a, 0.001 * i, static_cast<uint32_t>(0x200 + i % 13), 0x04, 10, payload, true);
           CanFrame(b, 0.001 * i + 0.0005, static_cast<uint32_t>(0x300 + i % 11), 0x04, 10, payload, true);
         }
       },
       8000},
      {"a counted group beside a written one in one data group",
       [](BusLog& log) {
         auto [can, gps] =
             apptest::CanBesideCountedGroup(log, {apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
         for (int i = 0; i < 4000; ++i) {
           apptest::PlainFrame(*can, 0.001 * i, static_cast<uint64_t>(0x100 + i % 5), 8, static_cast<uint8_t>(i));
           if (i % 2 == 0) gps->Record().F64(0, 0.001 * i).U(8, 2, static_cast<uint64_t>(i));
         }
       },
       6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusLog log;
    c.build(log);
    const std::vector<uint8_t> bytes = log.Bytes();
    ExpectSameMessages(bytes, c.what);

    testutil::FaultyStream stream(bytes);
    cMdfReader_t* reader = mdf_reader_open(stream.stream());
    ASSERT_NE(reader, nullptr);
    const int64_t before = stream.delivered;
    std::vector<cBusMsgHelper_t> messages;
    bool built = false;
    bool failed = true;
    Drain(reader, true, messages, built, failed);
    EXPECT_FALSE(failed);
    mdf_reader_close(reader);
    EXPECT_EQ(messages.size(), c.messages);
    // The data blocks once, the record blocks once more for the times, and
    // the adapter's small reads around them.
    const uint64_t data_bytes = DataBlockBytes(bytes);
    const uint64_t record_bytes = DataBlockBytes(bytes, {"DT", "DZ", "DL", "HL"});
    const uint64_t read = static_cast<uint64_t>(stream.delivered - before);
    EXPECT_LE(read, data_bytes + record_bytes + data_bytes / 8) << "data blocks " << data_bytes;
  }
}

TEST(BusMessageMerge, GroupOutOfTimeOrderIsSortedStably) {
  BusLog log;
  log.start_ns = 0;
  BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
  const double times[] = {3.0, 1.0, 2.0, 1.0, 5.0};
  for (int i = 0; i < 5; ++i) CanFrame(a, times[i], static_cast<uint32_t>(i), 0, 0, {});
  BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
  CanFrame(b, 1.0, 10, 0, 0, {});
  CanFrame(b, 4.0, 11, 0, 0, {});
  const Route streamed = Read(log.Bytes(), true);
  ASSERT_TRUE(streamed.built && !streamed.failed);
  std::vector<uint32_t> ids;
  for (const cBusMsgHelper_t& m : streamed.messages) ids.push_back(m.id);
  // Equal times keep the record order within a group and the group order
  // across groups.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 10, 2, 0, 11, 4}));
}

TEST(BusMessageMerge, TimeOrderPutsNanLast) {
  EXPECT_TRUE(bus_time_before(1.0, 2.0));
  EXPECT_FALSE(bus_time_before(2.0, 2.0));
  EXPECT_TRUE(bus_time_before(-1e300, NAN));
  EXPECT_FALSE(bus_time_before(NAN, 1.0));
  EXPECT_FALSE(bus_time_before(NAN, NAN));
}

// Groups whose times go back are sorted by the merge before the first
// message, each as the observers' route sorts it: stably (equal times in
// record order), NaN after every number, merged with the other groups by
// time, ties to the earlier group.
TEST(BusMessageMerge, GroupsOutOfTimeOrderGiveTheObservedMessages) {
  struct Case {
    const char* what;
    void (*build)(BusLog&);
  };
  const Case cases[] = {
      {"the first two records of a long group swapped",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         for (int i = 0; i < 3000; ++i) {
           const int at = i == 0 ? 1 : i == 1 ? 0 : i;
           CanFrame(a, 0.001 * at, static_cast<uint32_t>(i), 0, 8, {1, 2, 3, 4, 5, 6, 7, static_cast<uint8_t>(i)});
         }
         a.piece_records = {1000, 1000, 1000};
         a.pieces = {Piece::kDz, Piece::kDt, Piece::kDzTransposed};
         BusGroup& lin = LinGroup(log);
         for (int i = 0; i < 300; ++i) LinFrame(lin, 0.01 * i, static_cast<uint8_t>(i % 60), 4);
       }},
      {"disorder only at the end of a long group",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         for (int i = 0; i < 3000; ++i) CanFrame(a, 0.001 * i, static_cast<uint32_t>(i), 0, 8, {});
         CanFrame(a, 1.5, 7777, 0, 8, {7});
         a.piece_records = {1500, 1501};
         a.pieces = {Piece::kDz, Piece::kDz};
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
         for (int i = 0; i < 100; ++i) CanFrame(b, 0.03 * i, static_cast<uint32_t>(9000 + i), 0, 8, {});
       }},
      {"NaN times among numbers, in an unordered and an ordered group",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 8);
         const double times[] = {2.0, NAN, 1.0, NAN, -1.0, 2.0, 3.0, NAN, 0.0, -0.0};
         for (int i = 0; i < 10; ++i) CanFrame(a, times[i], static_cast<uint32_t>(i), 0, 8, {});
         BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
         CanFrame(b, 0.0, 100, 0, 8, {});
         CanFrame(b, 2.0, 101, 0, 8, {});
         CanFrame(b, NAN, 102, 0, 8, {});
         BusGroup& c = CanGroup(log, "CAN_DataFrame", 8);
         CanFrame(c, NAN, 200, 0, 8, {});
         CanFrame(c, 1.0, 201, 0, 8, {});
       }},
      {"equal times within and across unordered groups",
       [](BusLog& log) {
         for (int g = 0; g < 4; ++g) {
           BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
           for (int i = 0; i < 40; ++i)
             CanFrame(group, static_cast<double>((i * 7 + g) % 5), static_cast<uint32_t>(100 * g + i), 0, 8, {});
         }
       }},
      {"many groups of one data group, each out of order, beside ordered and counted ones",
       [](BusLog& log) {
         constexpr int kGroups = 60;
         for (int g = 0; g < kGroups; ++g) {
           BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
           group.joins_previous = g > 0;
           group.record_id_size = 1;
           group.record_id = static_cast<uint64_t>(g + 1);
         }
         BusGroup& gps = log.Group({apptest::Master(), apptest::Unsigned("GPS.Speed", 8, 16)}, 10);
         gps.joins_previous = true;
         gps.record_id_size = 1;
         gps.record_id = kGroups + 1;
         for (int i = 0; i < 20; ++i) {
           for (int g = 0; g < kGroups; ++g) {
             // Every third group in order; the others go back once.
             const double t = g % 3 == 0 ? i : (i * 13 + g) % 20;
             CanFrame(log.groups[static_cast<size_t>(g)], t + 0.001 * (g % 4), static_cast<uint32_t>(g * 100 + i), 0,
                      8, {static_cast<uint8_t>(g)});
           }
           log.groups.back().Record().F64(0, i).U(8, 2, static_cast<uint64_t>(i));
         }
       }},
      {"many data groups, each out of order",
       [](BusLog& log) {
         for (int g = 0; g < 50; ++g) {
           BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
           for (int i = 0; i < 10; ++i)
             CanFrame(group, (i * 3 + g) % 10 + 0.5 * (g % 2), static_cast<uint32_t>(g * 100 + i), 0, 8, {});
         }
       }},
      {"VLSD payloads and LIN frames out of order",
       [](BusLog& log) {
         BusGroup& a = CanGroup(log, "CAN_DataFrame", 0, true);
         a.signal_data_dz = true;
         for (int i = 0; i < 50; ++i)
           CanFrame(a, (i * 17) % 50 * 0.1, static_cast<uint32_t>(0x200 + i), 0x04, 15,
                    std::vector<uint8_t>(static_cast<size_t>(i % 70), static_cast<uint8_t>(i)), true);
         BusGroup& lin = LinGroup(log);
         for (int i = 0; i < 30; ++i) LinFrame(lin, (30 - i) * 0.2, static_cast<uint8_t>(i), 8);
       }},
  };
  for (const Case& c : cases) {
    BusLog log;
    log.start_ns = 1685620800123456789ull;
    c.build(log);
    const std::vector<uint8_t> bytes = log.Bytes();
    uint64_t spilled = 1;
    ExpectSameMessages(bytes, c.what, 0, &spilled);
    EXPECT_EQ(spilled, 0u) << c.what << ": sorted in memory";
    // Sorted in runs spilled to a temporary file, merged back.
    ExpectSameMessages(bytes, std::string(c.what) + ", spilled", 256, &spilled);
    EXPECT_GT(spilled, 1u) << c.what;
  }
}

// A long group shuffled (many equal times, NaN among them, payloads of any
// length) beside a group in order.
std::vector<uint8_t> ShuffledLog(int frames) {
  BusLog log;
  log.start_ns = 0;
  BusGroup& a = CanGroup(log, "CAN_DataFrame", 64);
  for (int i = 0; i < frames; ++i) {
    const double t = i % 97 == 0 ? NAN : static_cast<double>((i * 7919) % 1601);
    CanFrame(a, t, static_cast<uint32_t>(i), 0x0C, static_cast<uint8_t>(i % 16),
             std::vector<uint8_t>(static_cast<size_t>(i % 65), static_cast<uint8_t>(i)));
  }
  BusGroup& b = CanGroup(log, "CAN_DataFrame", 8);
  for (int i = 0; i < frames / 2; ++i) CanFrame(b, i, static_cast<uint32_t>(100000 + i), 0, 8, {});
  return log.Bytes();
}

// A long group shuffled, sorted within budgets from a few messages a run
// to all of them at once: the same messages each time, and the runs grow
// fewer as the budget grows.
TEST(BusMessageMerge, SortedRunsOfAnyBudgetGiveTheObservedMessages) {
  const std::vector<uint8_t> bytes = ShuffledLog(8000);
  uint64_t before = UINT64_MAX;
  for (const uint64_t budget : {uint64_t{512}, uint64_t{8} << 10, uint64_t{128} << 10, uint64_t{64} << 20}) {
    uint64_t spilled = 0;
    ExpectSameMessages(bytes, "budget " + std::to_string(budget), budget, &spilled);
    EXPECT_LT(spilled, before) << budget;
    before = spilled;
  }
  EXPECT_EQ(before, 0u);
}

// The read's budget is full before the sort begins (as the lanes' own state
// fills it in a file of thousands of groups): the sort still takes its
// floor, so that its
// runs hold many messages each rather than one, and what it holds beside
// the lanes stays within its room and the read buffers of the runs merged at
// once. More runs than are merged at once are merged in passes first, ties
// as ever.
TEST(BusMessageMerge, SortKeepsItsFloorWhileTheLanesFillTheBudget) {
  const std::vector<uint8_t> bytes = ShuffledLog(8000);
  struct Case {
    uint64_t sort_bytes;   // the sort's own room (HoldSortedUpTo)
    uint64_t most_runs;    // many messages a run
    bool passes;           // more runs than are merged at once
  };
  const Case cases[] = {
      {uint64_t{64} << 10, 40, false},
      {uint64_t{8} << 10, 400, true},
  };
  for (const Case& c : cases) {
    const std::string what = "sort room " + std::to_string(c.sort_bytes);
    constexpr uint64_t kBound = uint64_t{1} << 20;
    auto budget = std::make_shared<mdf::ReadBudget>(kBound);
    budget->Force(kBound);
    Route sorted;
    ExpectSameMessages(bytes, what, c.sort_bytes, nullptr, budget, &sorted);
    EXPECT_GT(sorted.spilled_runs, 1u) << what;
    EXPECT_LE(sorted.spilled_runs, c.most_runs) << what;
    if (c.passes) {
      EXPECT_GT(sorted.spilled_runs, kSortMergeFanIn) << what;
      EXPECT_GE(sorted.sort_passes, 1u) << what;
    } else {
      EXPECT_EQ(sorted.sort_passes, 0u) << what;
    }
    EXPECT_LE(sorted.held_beside_lanes, c.sort_bytes + (kSortMergeFanIn + 1) * 4096) << what;
  }
}


// `data_groups` data groups of one CAN group of two frames each, the
// records of all groups in turn in time (frame k of group g at k * n + g);
// with `back` each group's two frames in reverse order.
std::vector<uint8_t> SmallDataGroupsLog(size_t data_groups, bool back) {
  BusLog log;
  for (size_t g = 0; g < data_groups; ++g) {
    BusGroup& group = CanGroup(log, "CAN_DataFrame", 8);
    for (size_t k = 0; k < 2; ++k) {
      const size_t at = back ? 1 - k : k;
      CanFrame(group, 1e-6 * static_cast<double>(at * data_groups + g), static_cast<uint32_t>(g), 0, 8, {});
    }
  }
  return log.Bytes();
}

// The lanes and checks the merges of a file's reads looked at to find
// those of one data group or feed, the read that learns the order and the
// read again counted together; and the most cursors open once a read's
// lanes are all added.
struct LaneWork {
  uint64_t looked_at = 0;
  size_t open_when_added = 0;
};
LaneWork LanesLookedAt(const std::vector<uint8_t>& bytes) {
  byte_stream* stream = memory_stream_new();
  stream_write(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
  cMdfReader_t* reader = mdf_reader_open(stream);
  EXPECT_NE(reader, nullptr);
  LaneWork work;
  for (int reads = 0; reader != nullptr && reads < 2; ++reads) {
    std::unique_ptr<bus_message_source> source = reader->getMessages();
    auto* merge = dynamic_cast<cBusMessageMerge*>(source.get());
    if (merge == nullptr) break;
    work.open_when_added = std::max(work.open_when_added, merge->OpenCursors());
    while (merge->next() != nullptr) {
    }
    EXPECT_FALSE(merge->failed());
    work.looked_at += merge->LanesLookedAt();
    if (!merge->restart()) break;
  }
  if (reader != nullptr) mdf_reader_close(reader);
  stream_close(stream);
  return work;
}

// Thousands of data groups of a few records, in time order or each going
// back: the work done once for a data group (reading it ahead with its
// checks at the end, sorting its feed) looks at its own lanes and checks,
// not at every other data group's, so four times the data groups look at
// about four times as many. A data group's groups going back are sorted
// once its groups are added, so that their cursors and feeds do not stay
// open side by side until the first message.
TEST(BusMessageMerge, WorkPerDataGroupDoesNotGrowWithTheDataGroups) {
  for (const bool back : {false, true}) {
    SCOPED_TRACE(back ? "each group going back" : "in time order");
    ExpectSameMessages(SmallDataGroupsLog(50, back), "50 data groups");
    const LaneWork few = LanesLookedAt(SmallDataGroupsLog(500, back));
    const LaneWork many = LanesLookedAt(SmallDataGroupsLog(2000, back));
    EXPECT_GT(few.looked_at, 0u);
    EXPECT_LE(many.looked_at, 5 * few.looked_at) << few.looked_at << " for 500 data groups";
    EXPECT_LE(many.open_when_added, 1u);
  }
}

// Hundreds of data groups of a few frames each beside one long group: each
// small lane is read whole as its data group's lanes are added and its
// cursor, feed and pass are closed, so that after the first message only
// the long group's cursor is open and the lanes' state in the read's budget
// does not grow by a cursor and plan per lane. The messages are the
// observed ones, also where a small data group is cut short.
TEST(BusMessageMerge, LanesOfAFewRecordsAreReadWholeAndCloseTheirCursors) {
  constexpr size_t kSmall = 300;
  struct Case {
    const char* what;
    int cut;  // records of the 100th small data group kept (-1: all)
  };
  for (const Case& c : {Case{"whole", -1}, Case{"one small data group cut short", 1}}) {
    SCOPED_TRACE(c.what);
    BusLog log;
    BusGroup& long_group = CanGroup(log, "CAN_DataFrame", 8);
    for (int i = 0; i < 400; ++i) CanFrame(long_group, 0.01 * i, 0x100, 0, 8, {});
    for (size_t g = 0; g < kSmall; ++g) {
      BusGroup& small = CanGroup(log, "CAN_DataFrame", 8);
      for (int i = 0; i < 3; ++i) CanFrame(small, 0.013 * static_cast<double>(g) + i, static_cast<uint32_t>(g), 0, 8, {});
      if (g == 100 && c.cut >= 0) {
        small.cycle_count = 3;
        small.records.erase(small.records.begin() + c.cut, small.records.end());
      }
    }
    const std::vector<uint8_t> bytes = log.Bytes();
    ExpectSameMessages(bytes, c.what);
    if (c.cut >= 0) continue;

    byte_stream* stream = memory_stream_new();
    stream_write(stream, bytes.data(), static_cast<int64_t>(bytes.size()));
    cMdfReader_t* reader = mdf_reader_open(stream);
    ASSERT_NE(reader, nullptr);
    {
      auto share = std::make_shared<mdf::ReadBudget>();
      reader->holdWithin(share, 0);
      std::unique_ptr<bus_message_source> source = reader->getMessages();
      auto* merge = dynamic_cast<cBusMessageMerge*>(source.get());
      ASSERT_NE(merge, nullptr);
      ASSERT_NE(merge->next(), nullptr);
      EXPECT_EQ(merge->OpenCursors(), 1u);
      // A cursor and its plans alone take more than a kilobyte a lane.
      EXPECT_LT(share->MostHeld(), kSmall * 1024);
    }
    mdf_reader_close(reader);
    stream_close(stream);
  }
}

}  // namespace
