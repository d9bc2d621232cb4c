// The test-side MDF byte builder: its layouts are what every hand-made
// fixture relies on, so they are pinned here byte for byte.
#include "common/mdf_builder.h"

#include <gtest/gtest.h>

namespace {

using testutil::Endian;

// 35 = 24 header bytes + 8 for one link + 3 data bytes; the link 0x140 is stored little-endian as
// 40 01.
TEST(MdfBuilder, Block4Layout) {
  const std::vector<uint8_t> expected = {
      '#', '#', 'D', 'G', 0, 0, 0, 0,                 // id, reserved
      35,  0,   0,   0,   0, 0, 0, 0,                 // length 24 + 8 + 3
      1,   0,   0,   0,   0, 0, 0, 0,                 // link count
      0x40, 0x01, 0, 0, 0, 0, 0, 0,                   // link
      7,   8,   9};                                   // data
  EXPECT_EQ(testutil::Block4("##DG", {0x140}, {7, 8, 9}), expected);
  // An explicit length and link count override the computed ones even without links: 1000 = 0x03E8
  // lands as E8 03, and 5 lands at byte 16.
  const auto forged = testutil::Block4("##DG", {}, {}, 1000, 5);
  EXPECT_EQ(forged[8], 0xE8);
  EXPECT_EQ(forged[9], 0x03);
  EXPECT_EQ(forged[16], 5);
}

// An MDF 3 header is a two-letter id and a 16-bit size, 9 = 2 + 2 + 4 + 1, followed by 32-bit
// links, all in the chosen byte order.
TEST(MdfBuilder, Block3InBothByteOrders) {
  EXPECT_EQ(testutil::Block3("CG", {0x01020304}, {9}, Endian::Little),
            (std::vector<uint8_t>{'C', 'G', 9, 0, 4, 3, 2, 1, 9}));
  EXPECT_EQ(testutil::Block3("CG", {0x01020304}, {9}, Endian::Big),
            (std::vector<uint8_t>{'C', 'G', 0, 9, 1, 2, 3, 4, 9}));
}

TEST(MdfBuilder, IdBlockLayout) {
  testutil::IdFields fields;
  fields.version = "3.30";
  fields.byte_order = 1;
  fields.version_number = 330;
  fields.standard_flags = 0x0102;
  fields.endian = Endian::Big;
  // The ID block is always 64 bytes, and the version text is NUL-padded to 8.
  const auto bytes = testutil::IdBlock(fields);
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "MDF     ");
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), std::string("3.30\0\0\0\0", 8));
  EXPECT_EQ(bytes[24], 1);  // the byte-order field is little-endian
  EXPECT_EQ(bytes[25], 0);
  // 330 = 0x014A, written big-endian at byte 28.
  EXPECT_EQ(bytes[28], 0x01);
  EXPECT_EQ(bytes[29], 0x4A);
  // The standard flags 0x0102 sit big-endian at bytes 60 and 61.
  EXPECT_EQ(bytes[60], 0x01);
  EXPECT_EQ(bytes[61], 0x02);
}

TEST(MdfBuilder, FileAlignsVersion4BlocksAndPatchesLinks) {
  testutil::MdfFile file;
  const int64_t tx = file.Add4("##TX", {}, testutil::TextBytes("abc", 5));
  const int64_t dg = file.Add4("##DG", {0, 0}, {});
  // Blocks start after the 64-byte ID block; TX is 24 + 5 = 29 bytes, padded to 32, so DG lands at
  // 96.
  EXPECT_EQ(tx, 64);
  EXPECT_EQ(dg, 64 + 32);  // 29 bytes of TX padded to 32
  file.SetLink4(dg, 1, tx);
  // Link 1 sits after the 24-byte header and link 0, at dg + 32.
  EXPECT_EQ(file.bytes()[dg + 32], 64);
  const int64_t raw = file.Append({1, 2, 3});
  // A DG with two links is 40 bytes, already a multiple of 8, so appended bytes follow it
  // directly.
  EXPECT_EQ(raw, dg + 40);
  // Placing past the end zero-fills the gap up to raw + 10.
  file.Place(raw + 10, {5});
  EXPECT_EQ(file.bytes().size(), static_cast<size_t>(raw + 11));
  EXPECT_EQ(file.bytes()[raw + 9], 0);

  testutil::IdFields big;
  big.byte_order = 1;
  big.endian = Endian::Big;
  testutil::MdfFile v3(big);
  const int64_t cg = v3.Add3("CG", {0, 0}, {});
  EXPECT_EQ(cg, 64);
  v3.SetLink3(cg, 1, 0x0A0B0C0D);
  // The MDF 3 link 1 is at cg + 4 + 4 and is big-endian, so its first byte is 0x0A.
  EXPECT_EQ(v3.bytes()[cg + 8], 0x0A);
}

// One position serves both reads and writes: writing at 5 after three bytes fills 3 and 4 with
// zeros, seeking −2 from the end of six bytes gives 4, and seeking before the start returns −1.
TEST(MdfBuilder, MemoryStreamBufHasOnePositionLikeAFile) {
  testutil::MemoryStreamBuf buffer(std::vector<uint8_t>{1, 2, 3});
  char bytes[8] = {};
  EXPECT_EQ(buffer.sgetn(bytes, 8), 3);
  EXPECT_EQ(buffer.sgetc(), std::streambuf::traits_type::eof());
  EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out), 3);
  EXPECT_EQ(buffer.pubseekpos(5), 5);  // past the end is allowed
  EXPECT_EQ(buffer.sputn("\x09", 1), 1);
  EXPECT_EQ(buffer.bytes(), (std::vector<uint8_t>{1, 2, 3, 0, 0, 9}));
  EXPECT_EQ(buffer.pubseekoff(-2, std::ios_base::end), 4);
  EXPECT_EQ(buffer.sbumpc(), 0);
  EXPECT_EQ(buffer.sbumpc(), 9);
  EXPECT_EQ(buffer.pubseekoff(-7, std::ios_base::cur), -1);
  buffer.pubseekpos(1);
  buffer.sputc(7);
  EXPECT_EQ(buffer.sgetc(), 3);  // reading continues where writing stopped
}

}  // namespace
