/*
 * Checks reading, inflating and writing of DZ blocks, which hold a DT, SD or DV payload either
 * deflated (zip type 0) or transposed by columns and then deflated (type 1). Blocks come from the
 * test builder or from sample files and are read with ReadDz. Their payload is copied out through
 * CopyPayloadToBuffer, CopyPayloadToStream, LoadData or InflatePayload. The tests require these
 * copies to agree with each other and with the original bytes. On a wrong length, stream or
 * destination index, a copy must fail with a message instead of returning partial data. The second
 * half decodes records from independently written files at fixed block positions.
 */
#include "mdf4/dz4block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "common/test_files.h"
#include "compression.h"

namespace {

using mdf::detail::Dz4Block;
using testutil::MemoryStreamBuf;
using Bytes = std::vector<uint8_t>;

// Byte i is (i % 13) * 7 + i / 50: i = 60 gives 8 * 7 + 1 = 57. The value depends on the position
// both within 13 and within 50, so transposition errors show up as mismatches.
Bytes Records(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i % 13) * 7 + i / 50);
  return bytes;
}

// Read starts at the current stream position, so the block's position is set first.
std::unique_ptr<Dz4Block> ReadDz(MemoryStreamBuf& buffer, int64_t at) {
  auto block = std::make_unique<Dz4Block>();
  mdf::detail::SetStreamPosition(buffer, at);
  block->Read(buffer);
  return block;
}

// The destination is sized to the uncompressed length; the index must advance by every byte
// copied.
Bytes CopyToBuffer(MemoryStreamBuf& buffer, const Dz4Block& block) {
  Bytes out(block.DataSize());
  uint64_t index = 0;
  block.CopyPayloadToBuffer(buffer, out, index);
  EXPECT_EQ(index, out.size());
  return out;
}

// The stream copy must report the uncompressed length as the count written.
Bytes CopyToStream(MemoryStreamBuf& buffer, const Dz4Block& block) {
  std::stringbuf out;
  EXPECT_EQ(block.CopyPayloadToStream(buffer, out), block.DataSize());
  const std::string text = out.str();
  return Bytes(text.begin(), text.end());
}

// columns 0 selects zip type 0; any other value is type 1 with the column count as parameter.
// Sizes include one that is not a multiple of its columns (100001 / 24) and a single column. Data
// starts 48 bytes in: the 24-byte header, then 24 bytes of DZ fields (original type 2, zip type 1,
// reserved 1, parameter 4, original length 8, compressed length 8).
TEST(Dz4Block, InflatesBothZipTypesOnEveryCopy) {
  struct Case {
    size_t size;
    uint32_t columns;
  } const cases[] = {{1000, 0}, {25, 10}, {3360, 84}, {100001, 24}, {50, 1}};
  for (const Case& c : cases) {
    const Bytes payload = Records(c.size);
    testutil::MdfFile file;
    const int64_t at = file.Add4("##DZ", {}, testutil::DzOf(payload, c.columns));
    MemoryStreamBuf buffer(file.bytes());
    auto block = ReadDz(buffer, at);
    EXPECT_EQ(block->BlockType(), "DZ");
    EXPECT_EQ(block->OrigBlockType(), "DT");
    EXPECT_EQ(block->Type(), c.columns == 0 ? 0 : 1);
    EXPECT_EQ(block->Parameter(), c.columns);
    EXPECT_EQ(block->DataSize(), c.size);
    EXPECT_EQ(block->DataPosition(), at + 48);
    EXPECT_EQ(CopyToBuffer(buffer, *block), payload) << c.size << "/" << c.columns;
    EXPECT_EQ(CopyToStream(buffer, *block), payload) << c.size << "/" << c.columns;
    // LoadData keeps the inflated payload in the block, where Data() returns it.
    EXPECT_EQ(block->LoadData(buffer), c.size);
    EXPECT_EQ(block->Data(), payload);
  }
}

// The zlib stream's end (its checksum) may lie in the 16 KiB chunk after the
// one that completes the output; both copies must read on to it. Trailing
// bytes inside the compressed length, and a stream that ends before its
// checksum, fail both copies alike. The buffer copy inflates the block whole
// (libdeflate), the stream copy piece by piece (zlib): the table holds both
// to the same answers.
TEST(Dz4Block, InflatesAtEveryChunkEdgeAndRefusesTrailingBytes) {
  for (const size_t size : testutil::ChunkEdgePayloadSizes()) {
    const Bytes payload = Records(size);
    for (const uint32_t columns : {0u, 8u}) {
      testutil::MdfFile file;
      // at holds the payload in a zlib stream of stored blocks. trailing adds extra bytes after
      // the stream but inside the compressed length, and cut is the same stream missing its final
      // checksum byte.
      const int64_t at = file.Add4("##DZ", {}, testutil::DzStoredOf(payload, columns));
      const int64_t trailing = file.Add4("##DZ", {}, testutil::DzStoredOf(payload, columns, "DT", 3));
      Bytes cut_stream = testutil::ZlibStored(columns == 0 ? payload : testutil::TransposeRecords(payload, columns));
      cut_stream.pop_back();
      const int64_t cut = file.Add4("##DZ", {}, testutil::DzData("DT", columns == 0 ? 0 : 1, columns, size, cut_stream));
      MemoryStreamBuf buffer(file.bytes());
      auto block = ReadDz(buffer, at);
      // 11 bytes of zlib framing around one stored block: a 2-byte header, a 5-byte block header
      // and a 4-byte checksum.
      ASSERT_EQ(block->CompressedLength(), size + 11);
      EXPECT_EQ(testutil::FailureText([&] { EXPECT_EQ(CopyToBuffer(buffer, *block), payload); }), "(no failure)")
          << size << "/" << columns;
      EXPECT_EQ(testutil::FailureText([&] { EXPECT_EQ(CopyToStream(buffer, *block), payload); }), "(no failure)")
          << size << "/" << columns;

      // Bytes after the stream's end, and a stream cut before its checksum.
      for (const int64_t damaged : {trailing, cut}) {
        auto refused = ReadDz(buffer, damaged);
        Bytes dest(size);
        uint64_t index = 0;
        EXPECT_EQ(testutil::FailureText([&] { refused->CopyPayloadToBuffer(buffer, dest, index); }),
                  "The DZ block does not inflate to its original length.")
            << size << "/" << columns << " at " << damaged;
        std::stringbuf out;
        EXPECT_EQ(testutil::FailureText([&] { refused->CopyPayloadToStream(buffer, out); }),
                  "The DZ block does not inflate to its original length.")
            << size << "/" << columns << " at " << damaged;
      }
    }
  }
}

TEST(Dz4Block, CopiesIntoTheBufferAtTheIndex) {
  const Bytes payload = Records(300);
  testutil::MdfFile file;
  const int64_t at = file.Add4("##DZ", {}, testutil::DzOf(payload, 30));
  MemoryStreamBuf buffer(file.bytes());
  auto block = ReadDz(buffer, at);

  // Ten bytes of room before the index must stay 0xEE; the payload fills the rest exactly.
  Bytes dest(310, 0xEE);
  uint64_t index = 10;
  EXPECT_EQ(block->CopyPayloadToBuffer(buffer, dest, index), 300u);
  EXPECT_EQ(index, 310u);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 10), Bytes(10, 0xEE));
  EXPECT_EQ(Bytes(dest.begin() + 10, dest.end()), payload);

  // Start 11 leaves 299 bytes for 300, start 311 lies past the end, and UINT64_MAX - 5 would wrap
  // round when 300 is added. Each must be refused with neither the index nor the destination
  // touched.
  for (uint64_t start : {uint64_t{11}, uint64_t{311}, UINT64_MAX - 5}) {
    Bytes small(310, 0xEE);
    uint64_t at_index = start;
    EXPECT_EQ(testutil::FailureText([&] { block->CopyPayloadToBuffer(buffer, small, at_index); }),
              "Buffer overflow detected.");
    EXPECT_EQ(at_index, start);
    EXPECT_EQ(small, Bytes(310, 0xEE));
  }
}

TEST(Dz4Block, EmptyLengthsCopyNothing) {
  testutil::MdfFile file;
  // One block has no compressed bytes, the other a zlib stream of nothing; both state an original
  // length of 0.
  const int64_t empty = file.Add4("##DZ", {}, testutil::DzData("DT", 0, 0, 0, {}));
  const int64_t no_output = file.Add4("##DZ", {}, testutil::DzData("DT", 0, 0, 0, testutil::ZlibCompress({})));
  MemoryStreamBuf buffer(file.bytes());
  for (int64_t at : {empty, no_output}) {
    auto block = ReadDz(buffer, at);
    Bytes dest(4, 0x55);
    uint64_t index = 2;
    EXPECT_EQ(block->CopyPayloadToBuffer(buffer, dest, index), 0u);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(dest, Bytes(4, 0x55));
    std::stringbuf out;
    EXPECT_EQ(block->CopyPayloadToStream(buffer, out), 0u);
    EXPECT_TRUE(out.str().empty());
  }
}

// Damaged streams fail on both copies; the exact-size heap buffers let the
// sanitizer build see any write or read beyond them.
TEST(Dz4Block, DamagedStreamsFailInsteadOfYieldingZeros) {
  const Bytes payload = Records(20000);
  const Bytes packed = testutil::ZlibCompress(payload);
  Bytes corrupt = packed;
  // Flips bits in every 7th byte from offset 10, leaving the first 10 bytes intact.
  for (size_t i = 10; i < corrupt.size(); i += 7) corrupt[i] ^= 0xA5;
  const Bytes truncated(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  const Bytes transposed = testutil::ZlibCompress(testutil::TransposeRecords(payload, 20));

  // Stated lengths one off either way, transposed lengths 20 short and 3 long, a corrupt stream
  // under transposition, and zip type 2, which is neither known type.
  struct Case {
    const char* what;
    Bytes data;
  } const cases[] = {
      {"corrupt", testutil::DzData("DT", 0, 0, payload.size(), corrupt)},
      {"truncated", testutil::DzData("DT", 0, 0, payload.size(), truncated)},
      {"longer than stated", testutil::DzData("DT", 0, 0, payload.size() - 1, packed)},
      {"shorter than stated", testutil::DzData("DT", 0, 0, payload.size() + 1, packed)},
      {"transposed, corrupt", testutil::DzData("DT", 1, 20, payload.size(), corrupt)},
      {"transposed, longer", testutil::DzData("DT", 1, 20, payload.size() - 20, transposed)},
      {"transposed, shorter", testutil::DzData("DT", 1, 20, payload.size() + 3, transposed)},
      {"unknown zip type", testutil::DzData("DT", 2, 0, payload.size(), packed)},
  };
  for (const Case& c : cases) {
    testutil::MdfFile file;
    const int64_t at = file.Add4("##DZ", {}, c.data);
    MemoryStreamBuf buffer(file.bytes());
    auto block = ReadDz(buffer, at);
    std::vector<uint8_t> dest(block->DataSize());
    uint64_t index = 0;
    EXPECT_NE(testutil::FailureText([&] { block->CopyPayloadToBuffer(buffer, dest, index); }), "(no failure)")
        << c.what;
    // A failed buffer copy leaves the index where it was. The stream copy may have written some
    // bytes, but never more than DataSize().
    EXPECT_EQ(index, 0u) << c.what;
    std::stringbuf out;
    EXPECT_NE(testutil::FailureText([&] { block->CopyPayloadToStream(buffer, out); }), "(no failure)") << c.what;
    EXPECT_LE(out.str().size(), block->DataSize()) << c.what;
  }
}

// Inflating into memory that is not zeroed first: every byte of the payload
// is written, in record order, and none past it (the transposed block's
// bytes after its last whole row included); a stream that comes out short
// or long fails with the copy's line and its bytes are not to be read.
TEST(Dz4Block, InflatePayloadWritesEveryByteOrFails) {
  constexpr uint8_t kUnset = 0xBE;
  // 1003 bytes with 7 columns make 143 whole rows (1001 bytes) and a tail of 2. The 5-byte case
  // with 9 columns has no whole row at all.
  const Bytes payload = Records(1003);
  const Bytes packed = testutil::ZlibCompress(payload);
  struct Case {
    const char* what;
    Bytes data;
    const char* failure;  // null: inflates whole
  } const cases[] = {
      {"deflated", testutil::DzOf(payload), nullptr},
      {"transposed, 7 columns and a tail of 2", testutil::DzOf(payload, 7), nullptr},
      {"transposed, fewer bytes than columns", testutil::DzOf(Bytes(payload.begin(), payload.begin() + 5), 9),
       nullptr},
      {"shorter than stated", testutil::DzData("DT", 0, 0, payload.size() + 1, packed),
       "The DZ block does not inflate to its original length."},
      {"longer than stated", testutil::DzData("DT", 0, 0, payload.size() - 1, packed),
       "The DZ block does not inflate to its original length."},
      {"transposed, shorter than stated",
       testutil::DzData("DT", 1, 7, payload.size() + 2, testutil::ZlibCompress(testutil::TransposeRecords(payload, 7))),
       "The DZ block does not inflate to its original length."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::MdfFile file;
    const int64_t at = file.Add4("##DZ", {}, c.data);
    MemoryStreamBuf buffer(file.bytes());
    auto block = ReadDz(buffer, at);
    const auto size = static_cast<size_t>(block->DataSize());
    // A byte of room on either side that must stay as it was.
    Bytes dest(size + 2, kUnset);
    // InflatePayload is given the inner DataSize() bytes, one past the first guard.
    const std::string failure =
        testutil::FailureText([&] { block->InflatePayload(buffer, dest.data() + 1, block->DataSize()); });
    EXPECT_EQ(dest.front(), kUnset);
    EXPECT_EQ(dest.back(), kUnset);
    if (c.failure != nullptr) {
      EXPECT_EQ(failure, c.failure);
      continue;
    }
    EXPECT_EQ(failure, "(no failure)");
    EXPECT_EQ(Bytes(dest.begin() + 1, dest.end() - 1), Bytes(payload.begin(), payload.begin() + size));
    // A stated size one above DataSize() is refused with the overflow message.
    EXPECT_EQ(testutil::FailureText([&] { block->InflatePayload(buffer, dest.data(), block->DataSize() + 1); }),
              "Buffer overflow detected.");
  }
}

TEST(Dz4Block, ImpossibleLengthsAreRefusedWhenRead) {
  const Bytes packed = testutil::ZlibCompress(Records(1000));
  struct Case {
    const char* what;
    Bytes block;
  } const cases[] = {
      // 1 GiB stated for 20-odd compressed bytes: deflate cannot do that.
      {"original out of proportion", testutil::Block4("##DZ", {}, testutil::DzData("DT", 0, 0, 1ULL << 30,
                                                                                   testutil::ZlibCompress({0})))},
      {"original without compressed bytes", testutil::Block4("##DZ", {}, testutil::DzData("DT", 0, 0, 100, {}))},
      {"compressed beyond the block",
       testutil::Block4("##DZ", {}, testutil::DzData("DT", 0, 0, 1000, packed), 48 + packed.size() - 1)},
      {"compressed beyond the file", [&] {
         Bytes bytes = testutil::Block4("##DZ", {}, testutil::DzData("DT", 0, 0, 1000, packed));
         bytes.resize(bytes.size() - 1);
         return bytes;
       }()},
      {"huge compressed length", [&] {
         testutil::ByteWriter data;
         // The compressed length is so large that adding it to the data position would wrap round.
         data.Text("DT", 2).U8(0).U8(0).U32(0).U64(100).U64(UINT64_MAX - 8);
         return testutil::Block4("##DZ", {}, data.bytes());
       }()},
      {"fields cut short", testutil::Block4("##DZ", {}, Bytes{'D', 'T', 0, 0, 0})},
  };
  // Every case must make Read itself fail, before any copy is tried.
  for (const Case& c : cases) {
    MemoryStreamBuf buffer(c.block);
    Dz4Block block;
    EXPECT_NE(testutil::FailureText([&] { block.Read(buffer); }), "(no failure)") << c.what;
  }
}

// Type 1 with parameter 0 and the unknown type 7 both fall back to plain deflate with parameter 0.
// Type 0 drops its parameter, and type 1 with 16 columns is kept. Data() holds the compressed
// stream, so inflating it and undoing the transposition for type 1 must give the payload back.
TEST(Dz4Block, SetDataNormalisesTheZipType) {
  struct Case {
    uint8_t type;
    uint32_t parameter;
    uint8_t expected_type;
    uint32_t expected_parameter;
  } const cases[] = {{1, 0, 0, 0}, {7, 9, 0, 0}, {0, 5, 0, 0}, {1, 16, 1, 16}};
  const Bytes payload = Records(400);
  for (const Case& c : cases) {
    Dz4Block block;
    block.Type(c.type);
    block.Parameter(c.parameter);
    EXPECT_TRUE(block.SetData(payload));
    EXPECT_EQ(block.Type(), c.expected_type);
    EXPECT_EQ(block.Parameter(), c.expected_parameter);
    EXPECT_EQ(block.DataSize(), payload.size());
    EXPECT_EQ(block.CompressedLength(), block.Data().size());

    Bytes inflated(payload.size());
    ASSERT_TRUE(mdf::Inflate(block.Data(), inflated));
    if (c.expected_type == 1) mdf::InvTranspose(inflated, c.expected_parameter);
    EXPECT_EQ(inflated, payload);
  }

  // An empty payload yields no compressed bytes at all, not even a zlib stream of nothing.
  Dz4Block empty;
  empty.Type(1);
  empty.Parameter(8);
  EXPECT_TRUE(empty.SetData({}));
  EXPECT_EQ(empty.DataSize(), 0u);
  EXPECT_EQ(empty.CompressedLength(), 0u);
  EXPECT_TRUE(empty.Data().empty());
}

TEST(Dz4Block, WritesOnceAndReadsBack) {
  for (uint32_t columns : {0u, 12u}) {
    const Bytes payload = Records(5000);
    // The 3-byte file pushes the block to position 8, the next 8-byte boundary.
    MemoryStreamBuf buffer(Bytes(3, 0));
    Dz4Block block;
    block.OrigBlockType("SD");
    block.Type(columns == 0 ? 0 : 1);
    block.Parameter(columns);
    ASSERT_TRUE(block.SetData(payload));
    const uint64_t written = block.Write(buffer);
    // 48 = 24-byte header + 24 bytes of DZ fields.
    EXPECT_EQ(written, 48 + block.CompressedLength());
    EXPECT_EQ(block.BlockLength(), written);
    EXPECT_EQ(block.FilePosition(), 8);
    const size_t size = buffer.bytes().size();
    // A second Write returns the same length and appends nothing, so the block is written only
    // once.
    EXPECT_EQ(block.Write(buffer), written);
    EXPECT_EQ(buffer.bytes().size(), size);

    auto back = ReadDz(buffer, 8);
    EXPECT_EQ(back->OrigBlockType(), "SD");
    EXPECT_EQ(back->Type(), block.Type());
    EXPECT_EQ(back->Parameter(), columns);
    EXPECT_EQ(back->BlockLength(), written);
    EXPECT_EQ(CopyToBuffer(buffer, *back), payload);
  }
}

// ---- independently written files ----------------------------------------

uint64_t LittleEndian(const Bytes& bytes, size_t offset, size_t width) {
  // Bytes 0x34 0x12 with width 2 give 0x1234.
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

double Float64(const Bytes& bytes, size_t offset) {
  // The 8 little-endian bytes are copied bit for bit into a double through memcpy.
  const uint64_t raw = LittleEndian(bytes, offset, 8);
  double value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

std::string Hex(const Bytes& bytes, size_t offset, size_t size) {
  // Two uppercase digits per byte, high nibble first: 0xA5 gives "A5".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = offset; i < offset + size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

Bytes InflateFixtureBlock(MemoryStreamBuf& buffer, int64_t at, uint64_t expected_size) {
  // Checks the stated size, then that the buffer copy and the stream copy give the same bytes.
  auto block = ReadDz(buffer, at);
  EXPECT_EQ(block->DataSize(), expected_size);
  Bytes payload = CopyToBuffer(buffer, *block);
  EXPECT_EQ(CopyToStream(buffer, *block), payload);
  return payload;
}

TEST(Dz4BlockFixture, TransposedCanAndLinRecordsDecode) {
  // Both blocks are transposed DZ blocks read at their file positions; the offsets within each
  // record are those the expected values sit at.
  MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/can_lin_dz_transposed_v411.mf4")));

  const Bytes can = InflateFixtureBlock(buffer, 0x1c0, 3360);  // 40 records of 84 bytes
  const double times[] = {0.001159, 0.002421, 0.003622, 0.004889};
  const uint64_t channels[] = {1, 1, 1, 2};
  const uint64_t ids[] = {674, 311898762, 1337, 1121};
  const uint64_t ide[] = {0, 1, 0, 0};
  const uint64_t dlc[] = {0, 1, 3, 13};
  const uint64_t lengths[] = {0, 1, 3, 32};
  const uint64_t dirs[] = {0, 1, 0, 1};
  const char* data_starts[] = {"0000", "6800", "22E380", "2811B7A6B0918FE08944C6C41253879F6F6B8CEEF36E12A114EA25EE1EDE4045"};
  for (size_t r = 0; r < 4; ++r) {
    const size_t record = r * 84;
    // Times are compared within a tolerance rather than exactly.
    EXPECT_NEAR(Float64(can, record), times[r], 5e-7) << r;
    EXPECT_EQ(LittleEndian(can, record + 8, 1), channels[r]) << r;
    EXPECT_EQ(LittleEndian(can, record + 9, 4), ids[r]) << r;
    EXPECT_EQ(LittleEndian(can, record + 13, 1), ide[r]) << r;
    EXPECT_EQ(LittleEndian(can, record + 14, 1), dlc[r]) << r;
    EXPECT_EQ(LittleEndian(can, record + 15, 1), lengths[r]) << r;
    const std::string start = data_starts[r];
    // Only as many data bytes as the expected hex text covers are compared.
    EXPECT_EQ(Hex(can, record + 16, start.size() / 2), start) << r;
    EXPECT_EQ(LittleEndian(can, record + 80, 1), dirs[r]) << r;
  }

  const Bytes lin = InflateFixtureBlock(buffer, 0x7e0, 176);  // 8 records of 22 bytes
  const double lin_times[] = {0.005, 0.01, 0.015, 0.02};
  const uint64_t lin_ids[] = {16, 17, 18, 19};
  const uint64_t lin_lengths[] = {2, 4, 8, 8};
  const char* lin_data[] = {"4D69000000000000", "DF1CD14400000000", "3E01B6DF7223A83C", "631702ECEDC51292"};
  const uint64_t checksums[] = {145, 174, 233, 15};
  for (size_t r = 0; r < 4; ++r) {
    const size_t record = r * 22;
    EXPECT_NEAR(Float64(lin, record), lin_times[r], 1e-9) << r;
    EXPECT_EQ(LittleEndian(lin, record + 8, 1), 1u) << r;
    EXPECT_EQ(LittleEndian(lin, record + 9, 1), lin_ids[r]) << r;
    EXPECT_EQ(LittleEndian(lin, record + 10, 1), lin_lengths[r]) << r;
    EXPECT_EQ(Hex(lin, record + 12, 8), lin_data[r]) << r;
    EXPECT_EQ(LittleEndian(lin, record + 21, 1), checksums[r]) << r;
  }
}

TEST(Dz4BlockFixture, CanFdRecordsAndSignalDataDecode) {
  MemoryStreamBuf buffer(testutil::ReadFileBytes(testutil::DataFile("mdf/can_vlsd_dz_v420.mf4")));

  // The first DZ block replaces a DV block of fixed records, the second an SD block of signal
  // data.
  auto records_block = ReadDz(buffer, 0x1c0);
  EXPECT_EQ(records_block->OrigBlockType(), "DV");
  const Bytes records = InflateFixtureBlock(buffer, 0x1c0, 384);  // 16 records of 24 bytes
  auto sd_block = ReadDz(buffer, 0xbc8);
  EXPECT_EQ(sd_block->OrigBlockType(), "SD");
  const Bytes signal = InflateFixtureBlock(buffer, 0xbc8, 592);

  const double times[] = {0.001152, 0.002538, 0.003598, 0.004611};
  const uint64_t ids[] = {33, 155474314, 1643, 1789};
  const uint64_t ide[] = {0, 1, 0, 0};
  const uint64_t dlc[] = {10, 12, 12, 13};
  const uint64_t lengths[] = {16, 24, 24, 32};
  const char* values[] = {
      "EE016378CB111611D768114349684A7A",
      "991965BBE9A8A5D0BA2E296E4AEB91D28C2B1F78E362744A",
      "943C970660B43C652EFF22473B43D409AAFC1A2256CF6F47",
      "1679643446311B92F5A00645C0FEC180EA6B5142F0FE29A446D7A8048E755108",
  };
  for (size_t r = 0; r < 4; ++r) {
    const size_t record = r * 24;
    EXPECT_NEAR(Float64(records, record), times[r], 5e-7) << r;
    EXPECT_EQ(LittleEndian(records, record + 8, 1), 2u) << r;
    // The mask keeps the low 29 bits of the 4-byte field. The flag and the length code are single
    // bits and the low nibble of bytes 12 and 13.
    EXPECT_EQ(LittleEndian(records, record + 9, 4) & 0x1FFFFFFF, ids[r]) << r;
    EXPECT_EQ((records[record + 12] >> 5) & 1, ide[r]) << r;
    EXPECT_EQ(records[record + 13] & 0x0F, dlc[r]) << r;
    EXPECT_EQ(LittleEndian(records, record + 14, 1), lengths[r]) << r;
    // The DataBytes channel holds the offset of its value in the signal data.
    const uint64_t offset = LittleEndian(records, record + 16, 8);
    // Each value in the signal data is a 4-byte length followed by that many bytes; both bounds
    // are asserted before reading.
    ASSERT_LE(offset + 4, signal.size()) << r;
    const uint64_t size = LittleEndian(signal, offset, 4);
    ASSERT_LE(offset + 4 + size, signal.size()) << r;
    EXPECT_EQ(Hex(signal, offset + 4, size), values[r]) << r;
  }
}

}  // namespace
