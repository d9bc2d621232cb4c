/*
 * Tests the reading, writing and export of MDF 4 attachment (AT) blocks. Each read test builds an
 * image with testutil::MdfFile, sets a MemoryStreamBuf to the AT block's offset and calls Read.
 * Each write test writes into an image holding only the ID block, then compares the bytes with a
 * layout built by MdfFile. Export goes through ReadDataToFile, either to a path or to a streambuf,
 * and CappedSink bounds what a stream export can take. The sizes rest on a 24-byte header, 8 bytes
 * per link and 40 fixed bytes, so an AT block with four links and no data is 96 bytes.
 */
#include "mdf4/at4block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ios>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "common/test_files.h"
#include "compression.h"
#include "logcapture.h"
#include "md5.h"
#include "mdf/imetadata.h"

using mdf::detail::At4Block;
using testutil::ByteWriter;
using testutil::MemoryStreamBuf;

namespace {

// Returns the 16-byte digest as a byte vector, the form that AtFields and BytesToHexText take.
std::vector<uint8_t> Md5Of(const std::vector<uint8_t>& bytes) {
  mdf::detail::Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  const auto digest = md5.Final();
  return {digest.begin(), digest.end()};
}

// Fixed fields of an AT block after its links.
std::vector<uint8_t> AtFields(uint16_t flags, uint16_t creator, const std::vector<uint8_t>& md5, uint64_t original,
                              uint64_t embedded) {
  // Flags and creator index take 2 bytes each. Then come 4 reserved zero bytes, the 16 checksum
  // bytes, and the original and embedded sizes at 8 bytes each, 40 bytes in all.
  return ByteWriter().U16(flags).U16(creator).Zeros(4).Bytes(md5).U64(original).U64(embedded).bytes();
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A file content that does not compress to nothing.
std::vector<uint8_t> Content(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Adding i / 13 keeps the pattern from repeating with a short period. For example, for i = 13
  // the byte is 91 + 1 = 92.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 13) & 0xFF);
  return bytes;
}

// The size passed is one more than the text's length, which leaves room for a terminating zero.
std::vector<uint8_t> TxData(const std::string& text) { return testutil::TextBytes(text, text.size() + 1); }

// Returns the first row with the label, or null, so a test can also check that a row is absent.
const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

// An MDF image that starts with the ID block, as the writer finds it.
MemoryStreamBuf EmptyMdf() { return MemoryStreamBuf(testutil::MdfFile().bytes()); }

// Seeks to `from` first, so the read does not depend on where an earlier read or write left the
// buffer.
std::vector<uint8_t> ReadAll(std::streambuf& buffer, int64_t from, size_t size) {
  mdf::detail::SetStreamPosition(buffer, from);
  std::vector<uint8_t> bytes;
  mdf::detail::ReadBytes(buffer, bytes, size);
  return bytes;
}

}  // namespace

TEST(At4Block, ReadsFieldsTextsAndComment) {
  const std::vector<uint8_t> md5 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  testutil::MdfFile file;
  const int64_t name = file.Add4("##TX", {}, TxData("  logs/trace.bin "));
  const int64_t type = file.Add4("##TX", {}, TxData("application/octet-stream"));
  const int64_t comment = file.Add4("##MD", {}, TxData("<ATcomment><TX>raw trace</TX></ATcomment>"));
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
  // There are four links: next AT (0), the file name TX, the MIME type TX and the comment MD.
  // Flags 5 set the embedded and MD5 bits, and both sizes equal the 5 payload bytes.
  const int64_t at =
      file.Add4("##AT", {0, name, type, comment}, Concat(AtFields(0x0005, 3, md5, 5, 5), payload));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);

  At4Block block;
  // Read answers 24 + 4 × 8 + 40 = 96. The 5 data bytes are not counted; they start at at + 96.
  EXPECT_EQ(block.Read(buffer), 96u);
  EXPECT_EQ(block.Index(), at);
  EXPECT_EQ(block.BlockType(), "AT");
  // The stored name has spaces around it, and FileName answers it trimmed.
  EXPECT_EQ(block.FileName(), "logs/trace.bin");
  EXPECT_EQ(block.FileType(), "application/octet-stream");
  EXPECT_EQ(block.CreatorIndex(), 3);
  EXPECT_TRUE(block.IsEmbedded());
  EXPECT_FALSE(block.IsCompressed());
  // The checksum comes back as upper-case hex of the 16 stored bytes, in stored order.
  EXPECT_EQ(block.Md5(), std::optional<std::string>("0123456789ABCDEF1032547698BADCFE"));
  EXPECT_EQ(block.OriginalSize(), 5u);
  EXPECT_EQ(block.EmbeddedSize(), 5u);
  EXPECT_EQ(block.DataPosition(), at + 96);
  EXPECT_EQ(block.Comment(), "raw trace");
  ASSERT_NE(block.MetaData(), nullptr);

  std::ostringstream out;
  // The stored MD5 is not that of these 5 bytes, yet this stream export succeeds.
  block.ReadDataToFile(buffer, *out.rdbuf());
  EXPECT_EQ(out.str(), std::string("\x01\x02\x03\x04\x05"));

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  EXPECT_EQ(Row(rows, "Next AT")->value, "0x0");
  EXPECT_EQ(Row(rows, "Next AT")->description, "Link to next attach");
  EXPECT_EQ(Row(rows, "File Name TX")->LinkValue(), static_cast<uint64_t>(name));
  EXPECT_EQ(Row(rows, "Mime Type TX")->description, "application/octet-stream");
  EXPECT_EQ(Row(rows, "Comment MD")->description, "raw trace");
  // The value shows the last part of the path, and the description shows the whole path.
  EXPECT_EQ(Row(rows, "File Name")->value, "trace.bin");
  EXPECT_EQ(Row(rows, "File Name")->description, "logs/trace.bin");
  EXPECT_EQ(Row(rows, "File Type")->value, "application/octet-stream");
  // Flag values 1 (embedded) and 4 (MD5) are named in that order, joined by a comma.
  EXPECT_EQ(Row(rows, "Flags")->value, "Embedded,MD5");
  EXPECT_EQ(Row(rows, "Creator Index")->value, "3");
  EXPECT_EQ(Row(rows, "MD5 Checksum")->value, "0123456789ABCDEF1032547698BADCFE");
  EXPECT_EQ(Row(rows, "Original Size [byte]")->value, "5");
  EXPECT_EQ(Row(rows, "Embedded Size [byte]")->value, "5");
}

TEST(At4Block, ReadTakesFixedFieldsAfterTheAnnouncedLinks) {
  testutil::MdfFile file;
  // Six links are announced, so the fixed fields come after all six: 24 + 48 + 40 = 112 bytes.
  const int64_t at = file.Add4("##AT", {0, 0, 0, 0, 0, 0}, AtFields(0x0002, 9, std::vector<uint8_t>(16, 0xAA), 77, 0));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);

  At4Block block;
  EXPECT_EQ(block.Read(buffer), 24u + 48u + 40u);
  EXPECT_EQ(block.CreatorIndex(), 9);
  // Flags 2 set only the compressed bit. With the MD5 bit clear, Md5() is empty even though the 16
  // bytes hold 0xAA.
  EXPECT_TRUE(block.IsCompressed());
  EXPECT_FALSE(block.IsEmbedded());
  EXPECT_FALSE(block.Md5().has_value());
  EXPECT_EQ(block.OriginalSize(), 77u);
  EXPECT_EQ(block.FileName(), "");
  EXPECT_EQ(block.DataPosition(), at + 112);

  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  // With every link zero and no name, no file name, file type or checksum rows are listed.
  EXPECT_EQ(Row(rows, "File Name"), nullptr);
  EXPECT_EQ(Row(rows, "File Type"), nullptr);
  EXPECT_EQ(Row(rows, "MD5 Checksum"), nullptr);
}

TEST(At4Block, ReadOfATruncatedBlockFails) {
  testutil::MdfFile file;
  // Only 24 of the 40 fixed bytes follow the links, so the read runs past the end of the image and
  // throws.
  const int64_t at = file.Add4("##AT", {0, 0, 0, 0}, ByteWriter().U16(1).U16(0).Zeros(20).bytes());
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  At4Block block;
  EXPECT_THROW(block.Read(buffer), std::ios_base::failure);
}

TEST(At4Block, DisplayRowsOfFlagsAndFileNames) {
  const struct {
    uint16_t flags;
    const char* text;
  } flag_cases[] = {{0, ""}, {1, "Embedded"}, {6, "Compressed,MD5"}, {7, "Embedded,Compressed,MD5"}, {0x10, ""}};
  // Value 2 is compressed and value 4 is MD5. 0x10 names nothing, so it gives an empty text, the
  // same as 0.
  for (const auto& c : flag_cases) {
    testutil::MdfFile file;
    const int64_t at = file.Add4("##AT", {0, 0, 0, 0}, AtFields(c.flags, 0, std::vector<uint8_t>(16, 0), 0, 0));
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    At4Block block;
    block.Read(buffer);
    mdf::PropertyItemList rows;
    block.ListProperties(rows);
    EXPECT_EQ(Row(rows, "Flags")->value, c.text) << c.flags;
    // The checksum row is listed exactly when the MD5 bit (4) is set.
    EXPECT_EQ(Row(rows, "MD5 Checksum") != nullptr, (c.flags & 4) != 0) << c.flags;
  }

  // A name without a slash has an empty description. A name that ends in a slash has an empty
  // value.
  const struct {
    const char* name;
    const char* value;
    const char* description;
  } name_cases[] = {{"trace.bin", "trace.bin", ""}, {"/data/run 1/trace.bin", "trace.bin", "/data/run 1/trace.bin"},
                    {"logs/", "", "logs/"}};
  for (const auto& c : name_cases) {
    At4Block block;
    block.FileName(c.name);
    // This block is never read. The name link is set non-zero next to the name, as it would be
    // after reading a named attachment.
    block.Links() = {0, 64, 0, 0};
    mdf::PropertyItemList rows;
    block.ListProperties(rows);
    ASSERT_NE(Row(rows, "File Name"), nullptr) << c.name;
    EXPECT_EQ(Row(rows, "File Name")->value, c.value);
    EXPECT_EQ(Row(rows, "File Name")->description, c.description);
  }
}

TEST(At4Block, NewAttachmentDefaults) {
  At4Block block;
  EXPECT_EQ(block.Index(), 0);
  EXPECT_EQ(block.BlockId(), "##AT");
  EXPECT_EQ(block.VersionNumber(), 420);
  EXPECT_EQ(block.CreatorIndex(), 0);
  EXPECT_FALSE(block.IsEmbedded());
  EXPECT_FALSE(block.Md5().has_value());
  // Clearing the embedded bit leaves the compressed bit, so Flags() ends at 2.
  block.IsEmbedded(true);
  block.IsCompressed(true);
  block.IsEmbedded(false);
  EXPECT_FALSE(block.IsEmbedded());
  EXPECT_TRUE(block.IsCompressed());
  EXPECT_EQ(block.Flags(), 2);
}

TEST(At4Block, WritesAnEmbeddedFileAsTheBuilderLaysItOut) {
  testutil::TempDir dir;
  const std::string name = dir.file("payload.bin");
  const std::vector<uint8_t> content = Content(1000);
  testutil::WriteFileBytes(name, content);

  MemoryStreamBuf buffer = EmptyMdf();
  At4Block block;
  block.FileName(name);
  block.FileType("application/x-test");
  block.CreatorIndex(2);
  block.IsEmbedded(true);
  // The 96 bytes of the block plus the 1000 content bytes give 1096.
  EXPECT_EQ(block.Write(buffer), 1096u);

  // The expected layout places the name TX, then the type TX, then the AT block, each after the ID
  // block. The flags are 5 because an embedded write also stores the MD5 of the content.
  testutil::MdfFile expected;
  const int64_t tx_name = expected.Add4("##TX", {}, TxData(name));
  const int64_t tx_type = expected.Add4("##TX", {}, TxData("application/x-test"));
  const int64_t at =
      expected.Add4("##AT", {0, tx_name, tx_type, 0}, Concat(AtFields(5, 2, Md5Of(content), 1000, 1000), content));
  EXPECT_EQ(buffer.bytes(), expected.bytes());
  EXPECT_EQ(block.Index(), at);
  EXPECT_EQ(block.BlockLength(), 1096u);
  EXPECT_EQ(block.DataPosition(), at + 96);

  // Written once: a second call leaves the file alone.
  EXPECT_EQ(block.Write(buffer), 1096u);
  EXPECT_EQ(buffer.bytes(), expected.bytes());

  const std::string exported = dir.file("exported.bin");
  // Exporting to a path reads the data back from the buffer at DataPosition.
  block.ReadDataToFile(buffer, exported);
  EXPECT_EQ(testutil::ReadFileBytes(exported), content);
}

TEST(At4Block, CompressedAttachmentRoundTripsWithTheChecksum) {
  testutil::TempDir dir;
  const std::string name = dir.file("payload.bin");
  const std::vector<uint8_t> content = Content(1000);
  testutil::WriteFileBytes(name, content);

  MemoryStreamBuf buffer = EmptyMdf();
  At4Block written;
  written.FileName(name);
  written.IsEmbedded(true);
  written.IsCompressed(true);
  // Asking for meta data before Write makes a comment block. That block is written ahead of the AT
  // block, so link 3 is non-zero afterwards.
  ASSERT_NE(written.CreateMetaData(), nullptr);
  const uint64_t length = written.Write(buffer);
  ASSERT_GT(length, 96u);
  // 7 = embedded (1) + compressed (2) + MD5 (4).
  EXPECT_EQ(written.Flags(), 7);
  EXPECT_EQ(written.OriginalSize(), 1000u);
  // The embedded size is the compressed length: the block's length less its 96 fixed bytes.
  EXPECT_EQ(written.EmbeddedSize(), length - 96);
  EXPECT_GT(written.Link(3), 0);  // the comment went out before the block

  // The stored bytes are a zlib stream that inflates to exactly the 1000 content bytes.
  const std::vector<uint8_t> stored = ReadAll(buffer, written.DataPosition(), written.EmbeddedSize());
  std::vector<uint8_t> inflated(1000);
  ASSERT_TRUE(mdf::Inflate(stored, inflated));
  EXPECT_EQ(inflated, content);

  At4Block read;
  mdf::detail::SetStreamPosition(buffer, written.Index());
  read.Read(buffer);
  // The checksum is of the uncompressed content, so a reader that inflates the data can compare
  // the same digest.
  EXPECT_EQ(read.Md5(), written.Md5());
  EXPECT_EQ(read.Md5(), mdf::detail::BytesToHexText(Md5Of(content)));
  EXPECT_EQ(read.FileName(), name);

  const std::string exported = dir.file("exported.bin");
  read.ReadDataToFile(buffer, exported);
  EXPECT_EQ(testutil::ReadFileBytes(exported), content);
  std::ostringstream out;
  // A second export of the same block, this time to a stream, gives the same content.
  read.ReadDataToFile(buffer, *out.rdbuf());
  EXPECT_EQ(out.str(), std::string(content.begin(), content.end()));
}

TEST(At4Block, ExternalAttachmentStoresOnlyChecksumAndSize) {
  testutil::TempDir dir;
  const std::string name = dir.file("external.dbc");
  const std::vector<uint8_t> content = Content(300);
  testutil::WriteFileBytes(name, content);

  MemoryStreamBuf buffer = EmptyMdf();
  At4Block block;
  block.FileName(name);
  // Without the embedded flag, only the 96-byte block is written. It holds flags 4, the MD5 and
  // original size of the named file, and an embedded size of 0.
  EXPECT_EQ(block.Write(buffer), 96u);

  testutil::MdfFile expected;
  const int64_t tx_name = expected.Add4("##TX", {}, TxData(name));
  expected.Add4("##AT", {0, tx_name, 0, 0}, AtFields(4, 0, Md5Of(content), 300, 0));
  EXPECT_EQ(buffer.bytes(), expected.bytes());

  const std::string exported = dir.file("copy.dbc");
  // For an external attachment, the export copies the named file itself.
  block.ReadDataToFile(buffer, exported);
  EXPECT_EQ(testutil::ReadFileBytes(exported), content);
  // Exporting onto the named file itself copies nothing and still checks.
  block.ReadDataToFile(buffer, name);
  // Exporting onto the named file itself leaves its content unchanged.
  EXPECT_EQ(testutil::ReadFileBytes(name), content);

  std::ostringstream out;
  // A stream export of an external attachment reads the named file, giving its 300 bytes.
  block.ReadDataToFile(buffer, *out.rdbuf());
  EXPECT_EQ(out.str().size(), 300u);

  std::filesystem::remove(name);
  // Once the named file is gone, even a stream export throws std::runtime_error.
  EXPECT_THROW(block.ReadDataToFile(buffer, *out.rdbuf()), std::runtime_error);
}

TEST(At4Block, EmptyEmbeddedFileHasNoData) {
  testutil::TempDir dir;
  const std::string name = dir.file("empty.txt");
  testutil::WriteFileBytes(name, {});
  MemoryStreamBuf buffer = EmptyMdf();
  At4Block block;
  block.FileName(name);
  block.IsEmbedded(true);
  // An empty embedded file gives a 96-byte block with no data, and its checksum is the MD5 of zero
  // bytes.
  EXPECT_EQ(block.Write(buffer), 96u);
  EXPECT_EQ(block.EmbeddedSize(), 0u);
  EXPECT_EQ(block.OriginalSize(), 0u);
  EXPECT_EQ(block.Md5(), std::optional<std::string>("D41D8CD98F00B204E9800998ECF8427E"));
  const std::string exported = dir.file("out.txt");
  block.ReadDataToFile(buffer, exported);
  EXPECT_TRUE(testutil::ReadFileBytes(exported).empty());
}

TEST(At4Block, MissingFileIsNotWritten) {
  testutil::TempDir dir;
  testutil::MdfLogCapture log;
  MemoryStreamBuf buffer = EmptyMdf();
  const std::vector<uint8_t> before = buffer.bytes();
  At4Block block;
  block.FileName(dir.file("missing.bin"));
  block.FileType("text/plain");
  block.IsEmbedded(true);
  // Write answers 0 and writes nothing, not even the TX blocks, so Index stays 0.
  EXPECT_EQ(block.Write(buffer), 0u);
  EXPECT_EQ(block.Index(), 0);
  EXPECT_EQ(buffer.bytes(), before);
  // The message ends in the file's path and is logged once, at Error severity.
  EXPECT_EQ(log.Count("Attachment File doesn't exist. File: " + dir.file("missing.bin")), 1u);
  ASSERT_FALSE(log.severities.empty());
  EXPECT_EQ(log.severities.back(), mdf::MdfLogSeverity::Error);
}

TEST(At4Block, FileThatCannotBeReadIsNotWritten) {
  // A folder exists but has no file size or content.
  testutil::TempDir dir;
  const std::string name = dir.file("folder");
  // Both the plain path and the compressed path must refuse the folder, which leaves the image
  // untouched.
  std::filesystem::create_directory(name);
  for (const bool compressed : {false, true}) {
    testutil::MdfLogCapture log;
    MemoryStreamBuf buffer = EmptyMdf();
    const std::vector<uint8_t> before = buffer.bytes();
    At4Block block;
    block.FileName(name);
    block.IsEmbedded(true);
    block.IsCompressed(compressed);
    EXPECT_EQ(block.Write(buffer), 0u);
    EXPECT_EQ(block.Index(), 0);
    EXPECT_EQ(buffer.bytes(), before);
    // The error text in the middle varies, so only the fixed start and the file part are counted.
    EXPECT_EQ(log.Count("Attachment File error. Error: "), 1u);
    EXPECT_EQ(log.Count(", File: " + name), 1u);
  }
}

TEST(At4Block, ExportNeedsADataPosition) {
  At4Block block;
  block.IsEmbedded(true);
  MemoryStreamBuf buffer = EmptyMdf();
  std::ostringstream out;
  try {
    // This block was neither read nor written, so it has no data position. Export to a stream and
    // export to a path both throw std::invalid_argument.
    block.ReadDataToFile(buffer, *out.rdbuf());
    FAIL() << "no exception";
  } catch (const std::invalid_argument& err) {
    EXPECT_STREQ(err.what(), "File is not opened or data position not read");
  }
  EXPECT_THROW(block.ReadDataToFile(buffer, std::string("unused.bin")), std::invalid_argument);
}

// A failed export to a file removes what it wrote; only a checksum that
// does not match leaves the whole exported content.
TEST(At4Block, ExportFailures) {
  testutil::TempDir dir;
  const std::vector<uint8_t> payload = {10, 20, 30, 40};
  // 20000 equal bytes give a short zlib stream for the size cases.
  const std::vector<uint8_t> content(20000, 0x41);
  std::vector<uint8_t> zipped;
  ASSERT_TRUE(mdf::Deflate(content, zipped));
  struct Case {
    const char* what;
    uint16_t flags;
    std::vector<uint8_t> md5;
    uint64_t original;
    uint64_t embedded;
    std::vector<uint8_t> data;
    std::string destination;
    const char* error;
    bool kept;
  };
  // Each case pairs the block's fields with a text expected in the error message, and says whether
  // the destination survives. The stream in `zipped` inflates to 20000 bytes, so original sizes of
  // 10 and 2^40 both disagree with it.
  const std::vector<Case> cases = {
      {"wrong checksum", 5, std::vector<uint8_t>(16, 0x11), 4, 4, payload, "out.bin", "Mismatching MD5 checksums",
       true},
      {"embedded size beyond the file", 1, std::vector<uint8_t>(16, 0), 4, 4000, payload, "out.bin",
       "Invalid number of bytes read", false},
      {"broken zlib stream", 3, std::vector<uint8_t>(16, 0), 4, 4, payload, "out.bin",
       "Failed to copy correct number of bytes", false},
      {"original size too small", 3, std::vector<uint8_t>(16, 0), 10, zipped.size(), zipped, "small.bin",
       "Failed to copy correct number of bytes", false},
      {"original size too large", 3, std::vector<uint8_t>(16, 0), uint64_t{1} << 40, zipped.size(), zipped,
       "large.bin", "Failed to copy correct number of bytes", false},
      {"destination folder missing", 1, std::vector<uint8_t>(16, 0), 4, 4, payload, "no/such/out.bin",
       "Failed to open the destination file", false},
  };
  for (const auto& c : cases) {
    testutil::MdfFile file;
    const int64_t at =
        file.Add4("##AT", {0, 0, 0, 0}, Concat(AtFields(c.flags, 0, c.md5, c.original, c.embedded), c.data));
    MemoryStreamBuf buffer(file.bytes());
    mdf::detail::SetStreamPosition(buffer, at);
    At4Block block;
    block.Read(buffer);
    const std::string destination = dir.file(c.destination);
    try {
      block.ReadDataToFile(buffer, destination);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const std::exception& err) {
      EXPECT_NE(std::string(err.what()).find(c.error), std::string::npos) << c.what << ": " << err.what();
    }
    // Only in the checksum case is the destination left behind.
    EXPECT_EQ(std::filesystem::exists(destination), c.kept) << c.what;
  }
}

TEST(At4Block, ChecksumMismatchLeavesTheExportedFile) {
  testutil::TempDir dir;
  const std::vector<uint8_t> payload = {10, 20, 30, 40};
  testutil::MdfFile file;
  const int64_t at =
      file.Add4("##AT", {0, 0, 0, 0}, Concat(AtFields(5, 0, std::vector<uint8_t>(16, 0x11), 4, 4), payload));
  MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  At4Block block;
  block.Read(buffer);
  EXPECT_THROW(block.ReadDataToFile(buffer, dir.file("kept.bin")), std::runtime_error);
  // The file holds exactly the 4 payload bytes, although the check failed.
  EXPECT_EQ(testutil::ReadFileBytes(dir.file("kept.bin")), payload);
  // An export into a stream compares no checksum.
  std::ostringstream out;
  block.ReadDataToFile(buffer, *out.rdbuf());
  EXPECT_EQ(out.str().size(), 4u);
}

namespace {

// A destination that takes at most `room` bytes, so that an export that
// would not end fails instead of filling the disk or memory.
class CappedSink : public std::streambuf {
 public:
  // `room` is the most bytes this sink accepts over its whole life.
  explicit CappedSink(size_t room) : room_(room) {}
  const std::string& bytes() const { return bytes_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    // The subtraction cannot wrap, because appends never take the size past room_. A short count
    // tells the writer that the sink is full.
    const auto take = static_cast<std::streamsize>(std::min<size_t>(static_cast<size_t>(count), room_ - bytes_.size()));
    bytes_.append(data, static_cast<size_t>(take));
    return take;
  }
  int_type overflow(int_type ch) override {
    // An eof argument is a flush request with no character, answered with a non-eof value to
    // report success.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    // Once room_ bytes are held, each further character fails.
    if (bytes_.size() >= room_) return traits_type::eof();
    bytes_.push_back(traits_type::to_char_type(ch));
    return ch;
  }

 private:
  size_t room_;
  std::string bytes_;
};

// The AT block at `at`.
std::unique_ptr<At4Block> ReadAt(MemoryStreamBuf& buffer, int64_t at) {
  mdf::detail::SetStreamPosition(buffer, at);
  auto block = std::make_unique<At4Block>();
  // Read starts at the buffer's current position, set just above.
  block->Read(buffer);
  return block;
}

}  // namespace

TEST(At4Block, EmbeddedDataLieInsideTheBlock) {
  // The block holds 4 data bytes but claims 12: the next block's bytes are
  // not the attachment's.
  const std::vector<uint8_t> payload = {10, 20, 30, 40};
  testutil::MdfFile file;
  // The block is 96 + 4 = 100 bytes long, so the 12 bytes claimed would run 8 bytes into the TX
  // block that follows.
  const int64_t at = file.Add4("##AT", {0, 0, 0, 0}, Concat(AtFields(1, 0, std::vector<uint8_t>(16, 0), 12, 12), payload));
  file.Add4("##TX", {}, TxData("next block"));
  MemoryStreamBuf buffer(file.bytes());
  const auto block = ReadAt(buffer, at);
  CappedSink out(1 << 20);
  EXPECT_EQ(testutil::FailureText([&] { block->ReadDataToFile(buffer, out); }), "The embedded data exceed the AT block");
  // The size is checked before anything is copied, so the sink stays empty.
  EXPECT_TRUE(out.bytes().empty());
  testutil::TempDir dir;
  EXPECT_EQ(testutil::FailureText([&] { block->ReadDataToFile(buffer, dir.file("out.bin")); }),
            "The embedded data exceed the AT block");
}

TEST(At4Block, InflatedDataMustMatchTheOriginalSize) {
  const std::vector<uint8_t> content(200000, 0x41);
  std::vector<uint8_t> zipped;
  ASSERT_TRUE(mdf::Deflate(content, zipped));
  struct Case {
    const char* what;
    uint64_t original;
    bool ok;
  };
  const Case cases[] = {{"claims less than the stream holds", 1000, false},
                        {"claims more than the stream holds", 300000, false},
                        {"claims what it holds", 200000, true}};
  for (const Case& c : cases) {
    testutil::MdfFile file;
    const int64_t at = file.Add4("##AT", {0, 0, 0, 0},
                                 Concat(AtFields(3, 0, std::vector<uint8_t>(16, 0), c.original, zipped.size()), zipped));
    MemoryStreamBuf buffer(file.bytes());
    const auto block = ReadAt(buffer, at);
    // 1 << 24 bytes (16 MiB) is far above the 200000 expected bytes, yet still bounds an export
    // that claims more than the stream holds.
    CappedSink out(1 << 24);
    const std::string error = testutil::FailureText([&] { block->ReadDataToFile(buffer, out); });
    if (c.ok) {
      EXPECT_EQ(error, "(no failure)") << c.what;
      EXPECT_EQ(out.bytes(), std::string(content.begin(), content.end())) << c.what;
    } else {
      // A failure must start with this message, and no more than the claimed original size may
      // reach the sink. For example, the 1000-byte claim lets at most 1000 of the 200000 bytes
      // through.
      EXPECT_EQ(error.rfind("Failed to copy correct number of bytes", 0), 0u) << c.what << ": " << error;
      EXPECT_LE(out.bytes().size(), c.original) << c.what;
    }
  }
}

TEST(At4Block, ExternalAttachmentMustNameARegularFile) {
  testutil::TempDir dir;
  // /dev/zero never ends and a folder has no content, and neither is a regular file. Opening the
  // source must fail before anything reaches the sink.
  for (const std::string& source : {std::string("/dev/zero"), dir.path()}) {
    testutil::MdfFile file;
    const int64_t tx = file.Add4("##TX", {}, TxData(source));
    // Flags 0 mean not embedded and no checksum, so the named path is the source.
    const int64_t at = file.Add4("##AT", {0, tx, 0, 0}, AtFields(0, 0, std::vector<uint8_t>(16, 0), 10, 0));
    MemoryStreamBuf buffer(file.bytes());
    const auto block = ReadAt(buffer, at);
    ASSERT_EQ(block->FileName(), source);
    CappedSink out(1 << 20);
    EXPECT_EQ(testutil::FailureText([&] { block->ReadDataToFile(buffer, out); }), "Failed to open the source file.") << source;
    EXPECT_TRUE(out.bytes().empty()) << source;
    // The export to a path must fail as well; only that it fails is checked, not its message.
    EXPECT_NE(testutil::FailureText([&] { block->ReadDataToFile(buffer, dir.file("copy.bin")); }), "(no failure)") << source;
  }
}
