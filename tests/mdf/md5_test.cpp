/*
 * Tests the MD5 digest against known values, with the input split into pieces and with the object
 * reused after Final. Also tests the file checksum helpers, which read a file and log their
 * failures. Hex turns a 16-byte digest into lowercase text for comparison; the helper's text form
 * is uppercase.
 */
#include "md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_files.h"
#include "mdf/mdflogstream.h"

namespace {

// Each byte becomes two digits, high nibble first, e.g. 0xd4 gives "d4".
std::string Hex(const mdf::detail::Md5::Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Md5Of(const std::string& text) {
  mdf::detail::Md5 md5;
  md5.Update(text.data(), text.size());
  return Hex(md5.Final());
}

// The test suite of RFC 1321, plus lengths around the 56- and 64-byte
// padding boundaries.
TEST(Md5, MatchesReferenceDigests) {
  // 55 bytes, plus the 0x80 pad byte and the 8-byte length, fill one 64-byte block exactly. 56
  // bytes push the length into a second block, and 64 bytes fill a block before any padding.
  struct Case {
    std::string input;
    const char* digest;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Of(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdate) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7);
  const std::string whole = Md5Of(text);
  // Steps of 63, 64 and 65 make the pieces end just before, at and just after the 64-byte block
  // boundaries. The last piece is cut to what remains: with step 64, 1000 = 15 × 64 + 40.
  for (size_t step : {1u, 3u, 63u, 64u, 65u, 500u}) {
    mdf::detail::Md5 md5;
    for (size_t pos = 0; pos < text.size(); pos += step) {
      md5.Update(text.data() + pos, std::min(step, text.size() - pos));
    }
    EXPECT_EQ(Hex(md5.Final()), whole) << "step " << step;
  }
}

// Final leaves the object ready for a new message, so the earlier "xyz" has no effect on the
// digest of "abc".
TEST(Md5, FinalStartsOver) {
  mdf::detail::Md5 md5;
  md5.Update("xyz", 3);
  md5.Final();
  md5.Update("abc", 3);
  EXPECT_EQ(Hex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace

namespace {

// Routes library log messages into the two vectors for the length of each test and removes the
// callback afterwards, so each test can assert on exactly what was logged.
class Md5FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogCallback(
        [this](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
          severities.push_back(severity);
          texts.push_back(text);
        });
  }
  void TearDown() override { mdf::MdfLogStream::SetLogCallback({}); }

  testutil::TempDir dir;
  std::vector<mdf::MdfLogSeverity> severities;
  std::vector<std::string> texts;
};

TEST_F(Md5FileTest, DigestsFileContent) {
  testutil::WriteFileText(dir.file("empty"), "");
  testutil::WriteFileText(dir.file("abc"), "abc");
  std::string big;
  // 25000 bytes of a repeating 0 to 250 pattern, checked against a single in-memory Update of the
  // same bytes.
  for (int i = 0; i < 25000; ++i) big += static_cast<char>(i % 251);
  testutil::WriteFileText(dir.file("big"), big);

  EXPECT_EQ(mdf::Md5FileText(dir.file("empty")), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(mdf::Md5FileText(dir.file("abc")), "900150983CD24FB0D6963F7D28E17F72");

  // Chunked file reads agree with one in-memory update.
  mdf::detail::Md5 md5;
  md5.Update(big.data(), big.size());
  std::vector<uint8_t> digest;
  ASSERT_TRUE(mdf::CreateMd5FileChecksum(dir.file("big"), digest));
  const auto expected = md5.Final();
  EXPECT_EQ(digest, std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_TRUE(texts.empty());
}

TEST_F(Md5FileTest, MissingFileFailsWithMessage) {
  std::vector<uint8_t> digest;
  // On failure the checksum still comes back sized to 16 bytes, and exactly one Error message
  // names the file.
  EXPECT_FALSE(mdf::CreateMd5FileChecksum(dir.file("missing"), digest));
  EXPECT_EQ(digest.size(), 16u);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(severities[0], mdf::MdfLogSeverity::Error);
  EXPECT_EQ(texts[0], "Failed to create MD5 file checksum. File: " + dir.file("missing") +
                          ". Error: The file doesn't exist");
  // The text form gives an empty string for a missing file.
  EXPECT_EQ(mdf::Md5FileText(dir.file("missing")), "");
}

}  // namespace
