/*
 * Exercises the container layer: generic_file_read_header parses a 20-byte header from the start
 * of a stream, and generic_file_open_compressed or generic_file_open_encrypted then turn the rest
 * of that stream into a new content stream. Unwrap and OpenLayers repeat that read-then-open step
 * until the stream no longer starts with a header, as the driver does, closing each outer stream
 * once its content is open. The Containers fixture sends error-level log messages into its logged
 * vector, so tests can compare the exact lines a failure produces. Cases cover round trips, footer
 * checksums, header and parameter checks, truncated and failing input, tampering, stored fixture
 * files checked by SHA-256, random damage, iteration and expansion limits, bounded heap use and
 * spill-file failures.
 */
#include "support/generic_file.h"

#include <gtest/gtest.h>
#include <mbedtls/sha256.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/allocation_probe.h"
#include "common/container_builder.h"
#include "common/test_files.h"
#include "common/test_streams.h"
#include "support/crc32.h"
#include "support/log.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testutil::Compressed;
using testutil::Encrypted;
using testutil::Footer;
using testutil::Header;
using testutil::PutBe32;

// Seeks to the start first and returns an empty vector if that fails. It then appends 4096-byte
// reads until one returns zero or less, so a failing read looks the same as the end of the
// content.
Bytes ReadAll(byte_stream* s) {
  Bytes out;
  if (stream_seek(s, 0, STREAM_SEEK_SET) != 0) return out;
  uint8_t buf[4096];
  for (int64_t got; (got = stream_read(s, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + got);
  return out;
}

// Used only when Unwrap is given no password: serial 0x00A1B2C3 gets its own password and every
// other serial gets the default.
std::string PasswordFor(uint32_t serial) {
  return serial == 0x00A1B2C3 ? "fixture-own-key" : "fixture-default";
}

// Result of Unwrap. passes counts the containers opened, so plain data gives 0 and an encrypted
// file holding a compressed one gives 2.
struct Unwrapped {
  std::optional<Bytes> content;  // empty when an open failed
  int passes = 0;
};

// The driver's loop: while the stream starts with a container header, open it
// with the opener for its content type and replace the stream.
Unwrapped Unwrap(const Bytes& file, const std::string& password = "") {
  Unwrapped result;
  // The whole file is copied into a memory stream. The header reader seeks to the start itself, so
  // the write position left here does not matter.
  byte_stream* stream = memory_stream_new();
  stream_write(stream, file.data(), static_cast<int64_t>(file.size()));
  generic_file_header header;
  while (generic_file_read_header(stream, &header)) {
    // An explicit password wins. Otherwise the password is chosen from each header's serial, which
    // lets nested layers use different keys.
    std::string pw = password.empty() ? PasswordFor(header.serial) : password;
    byte_stream* next = nullptr;
    // Any other content type leaves next null, so the loop ends with no content, as for a failed
    // open.
    if (header.content_type == GENERIC_FILE_COMPRESSED) {
      next = generic_file_open_compressed(stream, &header);
    } else if (header.content_type == GENERIC_FILE_ENCRYPTED) {
      next = generic_file_open_encrypted(stream, &header, pw.data(), pw.size());
    }
    // The outer stream is closed whether or not the open worked, so the content stream opened from
    // it has to be readable on its own afterwards.
    stream_close(stream);
    if (next == nullptr) return result;
    stream = next;
    ++result.passes;
  }
  // Reached once the stream does not start with a header; whatever remains is the content, which
  // for 0 passes is the input unchanged.
  result.content = ReadAll(stream);
  stream_close(stream);
  return result;
}

// Passing 0 as the last argument to mbedtls_sha256_ret selects SHA-256 rather than SHA-224. Each
// digest byte becomes two lowercase hex digits, high nibble first, so 0x3C gives "3c".
std::string Sha256Hex(const Bytes& bytes) {
  uint8_t digest[32];
  mbedtls_sha256_ret(bytes.data(), bytes.size(), digest, 0);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Deterministic for a seed. Indexes 0, 7, 14, … get a random byte and the rest get i / 50 cut to 8
// bits, so i = 120 gives 2. The result is runs of equal bytes broken by noise, which compresses
// partly but not trivially.
Bytes Payload(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i % 7 == 0 ? rng() : i / 50);
  return out;
}

void CaptureLine(const log_message* message, void* argument) {
  // Keeps only the text between start and position, and adds one string per logged message.
  static_cast<std::vector<std::string>*>(argument)->emplace_back(message->start, message->position);
}

// Collects error lines of the logger for the duration of a test.
class Containers : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_level(LOG_ERROR);
    // Only the message part goes to CaptureLine, so the strings the tests compare hold no prefix.
    log_set_writer(LOG_PART_MESSAGE, &logged, CaptureLine);
  }
  void TearDown() override {
    // Puts the stderr writer back and turns logging off, so capture never outlives this fixture.
    log_set_writer(0xFFFF, nullptr, log_write_stderr);
    log_set_level(LOG_NONE);
  }
  // Filled through the pointer handed to log_set_writer in SetUp; a test clears it between cases
  // that each expect their own lines.
  std::vector<std::string> logged;
};

TEST_F(Containers, HeaderIsReadFromTheStart) {
  Bytes file = Header(1, 1, 0x22, 0x00A1B2C3);
  file.push_back(0x99);
  testutil::FaultyStream s(file);
  // The stream is moved off its start before the read, yet the read below succeeds, which shows
  // the reader seeks to the start itself.
  stream_seek(s.stream(), 7, STREAM_SEEK_SET);
  generic_file_header h;
  ASSERT_TRUE(generic_file_read_header(s.stream(), &h));
  EXPECT_EQ(h.flag_a, 1);
  EXPECT_EQ(h.crc_footer, 1);
  EXPECT_EQ(h.content_type, 0x22);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.serial, 0x00A1B2C3u);

  // 19 bytes is one byte short of a header, so the read must fail.
  Bytes short_file(file.begin(), file.begin() + 19);
  testutil::FaultyStream s2(short_file);
  EXPECT_FALSE(generic_file_read_header(s2.stream(), &h));
  Bytes wrong = file;
  // A changed first byte is enough for the stream not to count as a container.
  wrong[0] = 'g';
  testutil::FaultyStream s3(wrong);
  EXPECT_FALSE(generic_file_read_header(s3.stream(), &h));
  EXPECT_FALSE(generic_file_read_header(nullptr, &h));
  // Not a container: the driver hands it on unchanged.
  Unwrapped plain = Unwrap(short_file);
  EXPECT_EQ(plain.passes, 0);
  EXPECT_EQ(plain.content, short_file);
}

TEST_F(Containers, CompressedRoundTripsWithAndWithoutFooter) {
  Bytes payload = Payload(30000, 5);
  for (Footer footer : {Footer::none, Footer::right}) {
    // Each pair is the window and lookahead passed to Compressed, from the smallest to the largest
    // tested here.
    for (auto bits : {std::pair{8, 4}, std::pair{13, 9}, std::pair{15, 12}}) {
      Unwrapped u = Unwrap(Compressed(payload, bits.first, bits.second, footer));
      ASSERT_TRUE(u.content.has_value());
      EXPECT_EQ(*u.content, payload);
    }
  }
  // An empty log confirms that successful decoding writes no error lines.
  EXPECT_TRUE(logged.empty());
}

TEST_F(Containers, WrongFooterFailsWithTheStoredValueFirst) {
  Bytes file = Compressed(Payload(500, 1), 10, 4, Footer::wrong);
  // The bit stream runs from offset 28, after the 20-byte header and two 4-byte parameter fields,
  // up to the 4-byte footer.
  Bytes bits(file.begin() + 28, file.end() - 4);
  uint32_t computed = ~crc32_buffer(bits.data(), bits.size());
  EXPECT_FALSE(Unwrap(file).content.has_value());
  char expected[100];
  snprintf(expected, sizeof expected, "Could not validate checksum, expected %08X but found %08X",
           computed ^ 0x00010000u, computed);
  EXPECT_EQ(logged, std::vector<std::string>{expected});
  // Suppressed above the error level.
  logged.clear();
  // Above the error level nothing is captured, but the open still fails.
  log_set_level(LOG_FATAL);
  EXPECT_FALSE(Unwrap(file).content.has_value());
  EXPECT_TRUE(logged.empty());
}

TEST_F(Containers, MissingFooterFails) {
  // Room for the fields but not for a footer after them.
  for (size_t extra : {0, 1, 3}) {
    Bytes file = Header(1, 1, GENERIC_FILE_COMPRESSED);
    PutBe32(file, 4);
    PutBe32(file, 256);
    file.insert(file.end(), extra, 0x80);
    logged.clear();
    EXPECT_FALSE(Unwrap(file).content.has_value()) << extra;
    EXPECT_EQ(logged, std::vector<std::string>{"Expected to read out CRC from footer, but found none"});
  }
  // Just the footer over an empty bit stream is a valid empty container.
  Bytes empty = Header(1, 1, GENERIC_FILE_COMPRESSED);
  PutBe32(empty, 4);
  PutBe32(empty, 256);
  // With no bit stream at all, this footer value is accepted and the content is empty.
  PutBe32(empty, 0xFFFFFFFFu);
  Unwrapped u = Unwrap(empty);
  ASSERT_TRUE(u.content.has_value());
  EXPECT_TRUE(u.content->empty());
}

TEST_F(Containers, CompressedHeaderAndParameterChecks) {
  Bytes payload = Payload(100, 2);
  Bytes good = Compressed(payload, 10, 4, Footer::right);
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    bool opens;
  } cases[] = {
      {"flag_a 1 without footer", 12, 1, false},  // with crc_footer set to 0 below
      {"version 2", 15, 2, false},
      {"window size 24 (3 bits)", 27, 24, false},
      {"lookahead 0x104 (4 bits)", 22, 1, true},
      {"lookahead 10 bits", 23, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = good;
    file[c.offset] = c.value;
    // Clears crc_footer so flag_a is set without a footer, which the opener refuses.
    if (c.offset == 12) file[13] = 0;
    // Zeroes the next-higher byte so the second parameter field reads exactly 24.
    if (c.offset == 27) file[26] = 0;
    testutil::FaultyStream s(file);
    generic_file_header h;
    // These changes all leave the header readable, so each refusal comes from the opener.
    ASSERT_TRUE(generic_file_read_header(s.stream(), &h));
    byte_stream* opened = generic_file_open_compressed(s.stream(), &h);
    EXPECT_EQ(opened != nullptr, c.opens);
    if (opened) {
      EXPECT_EQ(ReadAll(opened), payload);
    }
    stream_close(opened);
  }
  generic_file_header h;
  testutil::FaultyStream s(good);
  ASSERT_TRUE(generic_file_read_header(s.stream(), &h));
  // A null stream or a null header gives no stream, and so does a compressed header handed to the
  // encrypted opener.
  EXPECT_EQ(generic_file_open_compressed(nullptr, &h), nullptr);
  EXPECT_EQ(generic_file_open_compressed(s.stream(), nullptr), nullptr);
  EXPECT_EQ(generic_file_open_encrypted(s.stream(), &h, "x", 1), nullptr);  // wrong type
}

TEST_F(Containers, TruncatedBitStreamWithoutFooterGivesShorterContent) {
  Bytes payload = Payload(2000, 3);
  Bytes file = Compressed(payload, 12, 5, Footer::none);
  // Without a footer nothing checks that the bit stream is complete, so half a file decodes to a
  // prefix of the payload.
  file.resize(file.size() / 2);
  Unwrapped u = Unwrap(file);
  ASSERT_TRUE(u.content.has_value());
  ASSERT_LT(u.content->size(), payload.size());
  EXPECT_TRUE(std::equal(u.content->begin(), u.content->end(), payload.begin()));
}

TEST_F(Containers, FailingInputReadIsNotTruncatedSuccess) {
  Bytes payload = Payload(20000, 4);
  for (Footer footer : {Footer::none, Footer::right}) {
    Bytes file = Compressed(payload, 12, 5, footer);
    testutil::FaultyStream s(file);
    generic_file_header h;
    ASSERT_TRUE(generic_file_read_header(s.stream(), &h));
    // delivered counts the bytes read so far, so reads fail 3000 bytes after the two 8 bytes of
    // parameter fields. The open must then fail rather than return content cut short as in the
    // truncation test.
    s.read_limit = s.delivered + 8 + 3000;  // fails inside the bit stream
    EXPECT_EQ(generic_file_open_compressed(s.stream(), &h), nullptr);
  }
  Bytes file = Encrypted(payload, "pw");
  testutil::FaultyStream s(file);
  generic_file_header h;
  ASSERT_TRUE(generic_file_read_header(s.stream(), &h));
  // This limit falls inside the ciphertext, after the authenticated fields.
  s.read_limit = s.delivered + 32 + 16 + 52 + 3000;
  EXPECT_EQ(generic_file_open_encrypted(s.stream(), &h, "pw", 2), nullptr);
}

TEST_F(Containers, EncryptedDecryptsAndRejectsEveryTamperedByte) {
  Bytes payload = Payload(1500, 6);
  Bytes file = Encrypted(payload, "secret");
  Unwrapped u = Unwrap(file, "secret");
  ASSERT_TRUE(u.content.has_value());
  EXPECT_EQ(*u.content, payload);
  // A password that differs only in letter case fails.
  EXPECT_FALSE(Unwrap(file, "Secret").content.has_value());
  struct Case {
    const char* name;
    size_t offset;
  } cases[] = {
      {"serial (authenticated header)", 19}, {"vector", 25},        {"iteration count", 35},
      {"salt", 40},                          {"first ciphertext", 52}, {"last ciphertext", file.size() - 17},
      {"tag", file.size() - 1},
  };
  for (const Case& c : cases) {
    Bytes bad = file;
    bad[c.offset] ^= 0x01;
    EXPECT_FALSE(Unwrap(bad, "secret").content.has_value()) << c.name;
  }
  EXPECT_TRUE(logged.empty());  // the converter reports a failed decryption
}

TEST_F(Containers, EncryptedDecryptsThroughShortReads) {
  Bytes payload = Payload(3000, 8);
  Bytes file = Encrypted(payload, "pw");
  // Neither piece size is a multiple of the cipher's block; 20 is also
  // shorter than the authenticated fields.
  for (int64_t piece : {100, 20}) {
    testutil::FaultyStream s(file);
    // max_read caps each read from the input, so the opener has to gather fields and cipher blocks
    // across several short reads.
    s.max_read = piece;
    generic_file_header h;
    ASSERT_TRUE(generic_file_read_header(s.stream(), &h)) << piece;
    byte_stream* content = generic_file_open_encrypted(s.stream(), &h, "pw", 2);
    ASSERT_NE(content, nullptr) << piece;
    EXPECT_EQ(ReadAll(content), payload) << piece;
    stream_close(content);
  }
}

TEST_F(Containers, EncryptedHeaderChecksAndShortFiles) {
  Bytes file = Encrypted({}, "pw");
  // 20 header bytes plus a 12-byte vector, a 4-byte iteration count, a 16-byte salt and a 16-byte
  // tag, with no ciphertext, make 68.
  ASSERT_EQ(file.size(), 68u);
  Unwrapped empty = Unwrap(file, "pw");
  ASSERT_TRUE(empty.content.has_value());
  EXPECT_TRUE(empty.content->empty());
  // Every cut from a bare header up to one byte short of the full file must fail, not decrypt to
  // an empty payload.
  for (size_t size = GENERIC_FILE_HEADER_SIZE; size < file.size(); ++size) {
    Bytes cut(file.begin(), file.begin() + size);
    EXPECT_FALSE(Unwrap(cut, "pw").content.has_value()) << size;
  }
  struct Case {
    size_t offset;
    uint8_t value;
  } cases[] = {{12, 2}, {13, 1}, {15, 0}};
  for (const Case& c : cases) {
    Bytes bad = file;
    bad[c.offset] = c.value;
    EXPECT_FALSE(Unwrap(bad, "pw").content.has_value()) << c.offset;
  }
  Bytes flag_one = file;
  flag_one[12] = 1;  // accepted by the opener; the tag then covers the changed header
  EXPECT_FALSE(Unwrap(flag_one, "pw").content.has_value());
}

TEST_F(Containers, NestedEncryptedThenCompressedUnwrapsInTwoPasses) {
  Bytes payload = Payload(4000, 7);
  // The outer layer is encrypted and holds a compressed container, so Unwrap needs two passes.
  Bytes file = Encrypted(Compressed(payload, 12, 6, Footer::right), "pw");
  Unwrapped u = Unwrap(file, "pw");
  ASSERT_TRUE(u.content.has_value());
  EXPECT_EQ(u.passes, 2);
  EXPECT_EQ(*u.content, payload);
}

// One stored file and what decoding it must give. passes and size are checked only when sha256 is
// set.
struct FixtureCase {
  const char* file;
  const char* sha256;  // null: must fail
  size_t size;
  int passes;
  const char* message;  // logged on failure, or null
};

// Combines the log capture of Containers with one FixtureCase per test.
class SharedFixtures : public Containers, public ::testing::WithParamInterface<FixtureCase> {};

const char kSmall[] = "187a1049381f9d0f8030b099e745090b077f00f8bc4b2329f6d81f7a5e2f021f";
const char kRandom[] = "312199e6b64e7e6eb0c859ebc11bc36b69597a78f980de96f7d2026cd55abc97";
const char kRuns[] = "fe83218b679714a82c4d02810b27b096d0effaa4019ca7220f1aed533318ae56";
const char kBuslog[] = "0bf76a523b5777163f88a99bcdac0e29469cb2997133299e1f09f7022ed7fbb2";

// The name suffixes .mfc and .mfe go with compressed and encrypted content. Both failing files
// expect no content, and only the bad checksum expects a logged line.
const FixtureCase kFixtures[] = {
    {"small.bin.w8l4.mfc", kSmall, 221, 1, nullptr},
    {"small.bin.w8l4.crc.mfc", kSmall, 221, 1, nullptr},
    {"small.bin.w13l9.mfc", kSmall, 221, 1, nullptr},
    {"small.bin.w13l9.crc.mfc", kSmall, 221, 1, nullptr},
    {"small.bin.mfe", kSmall, 221, 1, nullptr},
    {"small.bin.literal.w10l4.crc.mfc", kSmall, 221, 1, nullptr},
    {"random.bin.w8l4.mfc", kRandom, 4096, 1, nullptr},
    {"random.bin.w8l4.crc.mfc", kRandom, 4096, 1, nullptr},
    {"random.bin.w13l9.mfc", kRandom, 4096, 1, nullptr},
    {"random.bin.w13l9.crc.mfc", kRandom, 4096, 1, nullptr},
    {"random.bin.mfe", kRandom, 4096, 1, nullptr},
    {"runs.bin.w8l4.mfc", kRuns, 25096, 1, nullptr},
    {"runs.bin.w8l4.crc.mfc", kRuns, 25096, 1, nullptr},
    {"runs.bin.w13l9.mfc", kRuns, 25096, 1, nullptr},
    {"runs.bin.w13l9.crc.mfc", kRuns, 25096, 1, nullptr},
    {"runs.bin.mfe", kRuns, 25096, 1, nullptr},
    {"buslog.mf4.w8l4.mfc", kBuslog, 7896, 1, nullptr},
    {"buslog.mf4.w8l4.crc.mfc", kBuslog, 7896, 1, nullptr},
    {"buslog.mf4.w13l9.mfc", kBuslog, 7896, 1, nullptr},
    {"buslog.mf4.w13l9.crc.mfc", kBuslog, 7896, 1, nullptr},
    {"buslog.mf4.mfe", kBuslog, 7896, 1, nullptr},
    {"buslog.mf4.enc-comp.mfe", kBuslog, 7896, 2, nullptr},
    {"buslog.mf4.badcrc.mfc", nullptr, 0, 0,
     "Could not validate checksum, expected 3396E027 but found 3397E027"},
    {"buslog.mf4.badtag.mfe", nullptr, 0, 0, nullptr},
};

TEST_P(SharedFixtures, DecodeAsTheManifestSays) {
  const FixtureCase& c = GetParam();
  // No password is passed, so PasswordFor picks one from each header's serial.
  Unwrapped u = Unwrap(testutil::ReadFileBytes(testutil::DataFile(std::string("containers/") + c.file)));
  // A null hash marks a file that must fail to open.
  if (c.sha256 == nullptr) {
    EXPECT_FALSE(u.content.has_value());
  } else {
    ASSERT_TRUE(u.content.has_value());
    EXPECT_EQ(u.passes, c.passes);
    EXPECT_EQ(u.content->size(), c.size);
    EXPECT_EQ(Sha256Hex(*u.content), c.sha256);
  }
  // With no message expected, the log must stay empty even when the file fails.
  if (c.message) {
    EXPECT_EQ(logged, std::vector<std::string>{c.message});
  } else {
    EXPECT_TRUE(logged.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, SharedFixtures, ::testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // "small.bin.mfe" becomes "small_bin_mfe". The cast keeps isalnum
                             // defined for bytes above 127.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Truncations and flipped bytes of real containers: any result but a crash,
// a hang or an over-read (the sanitizers watch).
TEST_F(Containers, MalformedContainersNeverCrash) {
  const char* files[] = {"small.bin.w8l4.crc.mfc", "small.bin.w13l9.mfc", "small.bin.mfe",
                         "runs.bin.w13l9.crc.mfc"};
  std::mt19937 rng(11);
  for (const char* name : files) {
    Bytes file = testutil::ReadFileBytes(testutil::DataFile(std::string("containers/") + name));
    // Every length from 0 to 39, then steps of 17, including the full length whenever it falls on
    // a step.
    for (size_t size = 0; size <= file.size(); size += (size < 40 ? 1 : 17)) {
      Unwrap(Bytes(file.begin(), file.begin() + size));
    }
    for (int i = 0; i < 200; ++i) {
      Bytes bad = file;
      bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
      // Every third damaged copy also gets a random byte in 20–27, so the opener meets bad window
      // and lookahead values more often than random damage alone would give.
      if (i % 3 == 0) bad[20 + rng() % 8] = static_cast<uint8_t>(rng());  // the LZSS parameters
      // The result is ignored; only a crash, hang or over-read fails this test.
      Unwrap(bad);
    }
  }
}

}  // namespace

namespace {

// The limits a container's own fields cannot push past.
TEST_F(Containers, IterationCountAboveTheLimitFailsBeforeAnyRound) {
  // Made by hand: building it with the test encrypter would run the rounds.
  struct Case {
    uint32_t iterations;
    bool refused;
  } cases[] = {{0xFFFFFFFFu, true}, {GENERIC_FILE_MAX_ITERATIONS + 1, true}};
  for (const Case& c : cases) {
    logged.clear();
    // Header flags 0 and 0 with the encrypted content type.
    Bytes file = Header(0, 0, GENERIC_FILE_ENCRYPTED);
    file.insert(file.end(), 12, 0x5A);  // vector
    PutBe32(file, c.iterations);
    // 16 bytes of salt, 40 of ciphertext and a 16-byte tag, none of which is valid. The check on
    // the iteration count must come first, so neither count runs a single round.
    file.insert(file.end(), 16 + 40 + 16, 0x33);  // salt, ciphertext, tag
    EXPECT_FALSE(Unwrap(file, "pw").content.has_value()) << c.iterations;
    // The refused count appears in decimal in the message.
    EXPECT_EQ(logged, std::vector<std::string>{"Iteration count " + std::to_string(c.iterations) +
                                               " exceeds the limit"});
  }
  // Counts below the limit are run as before.
  Bytes ok = Encrypted(Payload(100, 1), "pw", 7);
  EXPECT_TRUE(Unwrap(ok, "pw").content.has_value());
}

TEST_F(Containers, DecodedSizeIsBoundedByTheContainerSize) {
  // Runs of zeros copy 16384 bytes per 30-bit reference: the ratio passes
  // the limit somewhere between these sizes.
  bool saw_refused = false;
  bool saw_taken = false;
  // Zeros compress best, so growing sizes drive the ratio of content to container size up until
  // the limit is crossed.
  for (size_t size : {size_t{4096}, size_t{20000}, size_t{40000}, size_t{60000}, size_t{200000}}) {
    logged.clear();
    const Bytes payload(size, 0);
    const Bytes file = Compressed(payload, 15, 14, Footer::right);
    // Predicts the outcome the way the reader is expected to judge it: content may be at most
    // GENERIC_FILE_MAX_EXPANSION times the container's size.
    const bool within = static_cast<int64_t>(size) <= GENERIC_FILE_MAX_EXPANSION * static_cast<int64_t>(file.size());
    Unwrapped u = Unwrap(file);
    EXPECT_EQ(u.content.has_value(), within) << size << " from " << file.size();
    if (within) {
      EXPECT_EQ(u.content, payload);
      EXPECT_TRUE(logged.empty());
      saw_taken = true;
    } else {
      EXPECT_EQ(logged, std::vector<std::string>{"Decompressed size exceeds the limit"});
      saw_refused = true;
    }
  }
  // Both outcomes must occur, so the chosen sizes really straddle the limit rather than all
  // falling on one side.
  EXPECT_TRUE(saw_refused);
  EXPECT_TRUE(saw_taken);
}

}  // namespace

namespace {

// Returns a new memory stream holding a copy of file; the caller owns it.
byte_stream* InMemory(const Bytes& file) {
  byte_stream* stream = memory_stream_new();
  stream_write(stream, file.data(), static_cast<int64_t>(file.size()));
  return stream;
}

// Opens the container (or containers) at the start of the stream the way
// the driver does, each level from the content of the one before; the
// stream is closed.
byte_stream* OpenLayers(byte_stream* stream, const std::string& password) {
  generic_file_header header;
  while (stream != nullptr && generic_file_read_header(stream, &header)) {
    // Unlike Unwrap, any type other than compressed goes to the encrypted opener, and one password
    // serves every layer.
    byte_stream* next = header.content_type == GENERIC_FILE_COMPRESSED
                            ? generic_file_open_compressed(stream, &header)
                            : generic_file_open_encrypted(stream, &header, password.data(), password.size());
    // Each level closes its input, so the caller owns only what is returned. The result is null on
    // failure, or the input itself when it holds no container.
    stream_close(stream);
    stream = next;
  }
  return stream;
}

// Reads the stream from its start in pieces and compares it with expected.
bool ReadsAs(byte_stream* s, const Bytes& expected) {
  // Compares piece by piece rather than reading the content into one buffer, so the comparison
  // does not add a copy of the payload to the heap.
  if (stream_seek(s, 0, STREAM_SEEK_SET) != 0) return false;
  Bytes piece(64 * 1024);
  size_t at = 0;
  for (int64_t got; (got = stream_read(s, piece.data(), static_cast<int64_t>(piece.size()))) > 0; at += got) {
    // Fails as soon as the content runs past expected or a piece differs.
    if (at + static_cast<size_t>(got) > expected.size() ||
        !std::equal(piece.begin(), piece.begin() + got, expected.begin() + static_cast<ptrdiff_t>(at)))
      return false;
  }
  // Content that ends early fails here.
  return at == expected.size();
}

struct LayeredCase {
  const char* name;
  Bytes (*wrap)(const Bytes& payload);
};

// The lambdas capture nothing, so they convert to the plain function pointer in LayeredCase.
const LayeredCase kLayered[] = {
    {"compressed", [](const Bytes& p) { return Compressed(p, 13, 9, Footer::right); }},
    {"encrypted", [](const Bytes& p) { return Encrypted(p, "pw"); }},
    {"encrypted holding compressed", [](const Bytes& p) { return Encrypted(Compressed(p, 13, 9, Footer::right), "pw"); }},
};

// A payload many times the memory threshold: what an open holds on the heap
// stays near the threshold, however large the payload.
TEST_F(Containers, LargeContentIsHeldBoundedAndReadsBackWhole) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "no allocation probe in this build";
  // Twelve times the memory threshold, which would show at once if an open held the whole content
  // on the heap.
  const Bytes payload = Payload(static_cast<size_t>(12 * GENERIC_FILE_MEMORY_CONTENT), 5);
  for (const LayeredCase& c : kLayered) {
    SCOPED_TRACE(c.name);
    byte_stream* input = InMemory(c.wrap(payload));
    // Taken before the probe exists and before the open, so held_open counts only what the open
    // still holds once it returns.
    const int64_t held_before = testutil::AllocationProbe::HeapBytesHeld();
    testutil::AllocationProbe probe;
    byte_stream* content = OpenLayers(input, "pw");
    ASSERT_NE(content, nullptr);
    const int64_t held_open = testutil::AllocationProbe::HeapBytesHeld() - held_before;
    EXPECT_TRUE(ReadsAs(content, payload));
    const size_t largest = probe.Largest();
    stream_close(content);
    // No single allocation may exceed twice the threshold, and the open content may hold under
    // three times it.
    EXPECT_LE(largest, static_cast<size_t>(2 * GENERIC_FILE_MEMORY_CONTENT));
    EXPECT_LT(held_open, 3 * GENERIC_FILE_MEMORY_CONTENT) << "bytes held by the open content";
    EXPECT_TRUE(logged.empty());
  }
}

// Sets an environment variable for a scope.
class ScopedEnv {
 public:
  // Saves the old value, if any, so the destructor can restore it, or unset the variable if it did
  // not exist. Only the name pointer is kept, so the name must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A file-size limit for a scope: writes past it fail with EFBIG instead of
// a signal.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // SIGXFSZ is ignored so that a write past the limit fails with EFBIG instead of ending the
    // process. Only the soft limit is lowered; the hard limit stays as it was.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    // Restores the limit first and then the old handler.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Content past the memory threshold that cannot go to a spill file fails
// the open, with the folder and the system's reason on a line of its own.
TEST_F(Containers, ContentThatCannotSpillFailsWithItsCause) {
  // Four times the threshold, so the content has to go to a spill file.
  const Bytes payload = Payload(static_cast<size_t>(4 * GENERIC_FILE_MEMORY_CONTENT), 9);
  const char* tmp = getenv("TMPDIR");
  // The folder the messages name: TMPDIR when it is set and not empty, otherwise /tmp.
  const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  for (const LayeredCase& c : kLayered) {
    const Bytes file = c.wrap(payload);
    {
      SCOPED_TRACE(std::string(c.name) + ", no folder for the spill file");
      logged.clear();
      ScopedEnv env("TMPDIR", "/nonexistent-busrow-spill");
      // The input stream is passed straight in; OpenLayers closes it whether or not the open
      // works.
      byte_stream* content = OpenLayers(InMemory(file), "pw");
      EXPECT_EQ(content, nullptr);
      stream_close(content);
      // The folder and the system's text for ENOENT must appear together on one line.
      EXPECT_EQ(logged, std::vector<std::string>{
                            "Could not create a temporary file in /nonexistent-busrow-spill: No such file or directory"});
    }
    {
      SCOPED_TRACE(std::string(c.name) + ", a spill file that cannot grow");
      logged.clear();
      byte_stream* content = nullptr;
      {
        // The limit is smaller than the content, so the spill file fails to grow. It is lifted at
        // the end of this block, before the checks and the close.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(2 * GENERIC_FILE_MEMORY_CONTENT));
        content = OpenLayers(InMemory(file), "pw");
      }
      EXPECT_EQ(content, nullptr);
      stream_close(content);
      // The message names the folder chosen at the top of the test.
      EXPECT_EQ(logged, std::vector<std::string>{"Could not write a temporary file in " + folder + ": File too large"});
    }
  }
  // Content within the threshold needs no spill file.
  logged.clear();
  ScopedEnv env("TMPDIR", "/nonexistent-busrow-spill");
  // 1000 bytes stay within the threshold, so this open works even though TMPDIR points nowhere.
  byte_stream* small = OpenLayers(InMemory(Compressed(Payload(1000, 3), 13, 9, Footer::right)), "pw");
  EXPECT_NE(small, nullptr);
  stream_close(small);
  EXPECT_TRUE(logged.empty());
}

}  // namespace
