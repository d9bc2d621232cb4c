/*
 * Tests reading and writing of the 64-byte identification block by comparing IdBlock with bytes
 * from testutil::IdBlock and with fixture files. Reads go through a MemoryStreamBuf or a filebuf,
 * and each check covers the parsed fields, the stream position and the flag words. Writes are
 * compared byte for byte with builder output, and a block that already has a file position writes
 * nothing. SetFinalized patches only the identifier at bytes 0 to 7 and the two flag words at
 * bytes 60 to 63 of the stream the block was read from. The other bytes are left as they were.
 */
#include "idblock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "common/mdf_builder.h"
#include "common/test_files.h"

namespace {

using mdf::detail::IdBlock;
using testutil::Endian;
using testutil::IdFields;
using testutil::MemoryStreamBuf;

// One row of read expectations: the fields given to the builder, then the values the parsed block
// must return, with finalized as the expected IsFinalized answer.
struct ReadCase {
  const char* name;
  IdFields fields;
  const char* file_id;
  const char* version;
  uint16_t byte_order;
  uint16_t version_number;
  uint16_t code_page;
  bool finalized;
};

// The program is fixed to "QZ", so every block built here must read back with ProgramId "QZ".
IdFields Fields(const char* file_id, const char* version, uint16_t byte_order, uint16_t number, uint16_t code_page,
                uint16_t flags, uint16_t custom, Endian endian) {
  IdFields fields;
  fields.file_id = file_id;
  fields.version = version;
  fields.program = "QZ";
  fields.byte_order = byte_order;
  fields.version_number = number;
  fields.code_page = code_page;
  fields.standard_flags = flags;
  fields.custom_flags = custom;
  fields.endian = endian;
  return fields;
}

TEST(IdBlock, ReadsBothVersionsAndByteOrders) {
  const ReadCase cases[] = {
      {"v4", Fields("MDF     ", "4.20", 0, 420, 0, 0, 0, Endian::Little), "MDF", "4.20", 0, 420, 0, true},
      {"v411 unfinalized", Fields("UnFinMF ", "4.11", 0, 411, 0, 0x45, 0x0102, Endian::Little), "UnFinMF", "4.11",
       0, 411, 0, false},
      {"v3 little", Fields("MDF     ", "3.30", 0, 330, 65001, 0, 0, Endian::Little), "MDF", "3.30", 0, 330, 65001,
       true},
      {"v3 big", Fields("MDF     ", "3.30", 1, 330, 65001, 0x45, 0x0102, Endian::Big), "MDF", "3.30", 1, 330, 65001,
       true},
      // The byte-order field exists only in version 3.
      {"v4 with byte-order field set", Fields("MDF     ", "4.20", 1, 420, 0, 0x45, 0x0102, Endian::Little), "MDF",
       "4.20", 0, 420, 0, true},
  };
  // The "v3 big" case writes flags 0x45 under the plain "MDF" identifier and still expects
  // finalized true. IsFinalized therefore answers from the identifier, while the flag words are
  // returned either way.
  for (const auto& c : cases) {
    MemoryStreamBuf buffer(testutil::IdBlock(c.fields));
    buffer.pubseekpos(17);  // Read starts at offset 0 wherever the stream is
    IdBlock block;
    // The stream was moved to 17 first. Read still starts at 0, consumes exactly 64 bytes, leaves
    // the stream at 64 and records file position 0.
    EXPECT_EQ(block.Read(buffer), 64u) << c.name;
    EXPECT_EQ(buffer.position(), 64) << c.name;
    EXPECT_EQ(block.FilePosition(), 0) << c.name;
    // The identifier is trimmed: "MDF     " with its padding reads back as "MDF".
    EXPECT_EQ(block.FileId(), c.file_id) << c.name;
    EXPECT_EQ(block.Version(), c.version) << c.name;
    EXPECT_EQ(block.ProgramId(), "QZ") << c.name;
    // Compared only as zero or nonzero. In the last case a 1 written into a version 4 block reads
    // back as 0.
    EXPECT_EQ(block.ByteOrder() != 0, c.byte_order != 0) << c.name;
    EXPECT_EQ(block.VersionNumber(), c.version_number) << c.name;
    EXPECT_EQ(block.CodePage(), c.code_page) << c.name;
    EXPECT_EQ(block.BlockType(), "ID") << c.name;
    // Starting both words at 0xFFFF shows that IsFinalized overwrites each out-parameter,
    // including with 0.
    uint16_t flags = 0xFFFF;
    uint16_t custom = 0xFFFF;
    EXPECT_EQ(block.IsFinalized(flags, custom), c.finalized) << c.name;
    EXPECT_EQ(flags, c.fields.standard_flags) << c.name;
    EXPECT_EQ(custom, c.fields.custom_flags) << c.name;
  }
}

// 330 is 0x014A, so a big-endian version 3 block holds 0x01 at byte 28 and 0x4A at byte 29. The
// writer must produce the same order after SetByteOrder(1), and SetMdf3Defaults must supply code
// page 65001.
TEST(IdBlock, BigEndianVersionBytes) {
  const auto bytes = testutil::IdBlock(Fields("MDF     ", "3.30", 1, 330, 0, 0, 0, Endian::Big));
  EXPECT_EQ(bytes[28], 0x01);
  EXPECT_EQ(bytes[29], 0x4A);
  IdBlock block;
  block.SetMdf3Defaults();
  block.SetByteOrder(1);
  MemoryStreamBuf written;
  block.Write(written);
  EXPECT_EQ(written.bytes()[28], 0x01);
  EXPECT_EQ(written.bytes()[29], 0x4A);
  IdBlock read;
  read.Read(written);
  EXPECT_EQ(read.VersionNumber(), 330);
  EXPECT_EQ(read.CodePage(), 65001);
  EXPECT_TRUE(read.IsBigEndian());
}

TEST(IdBlock, ShortStreamFails) {
  auto bytes = testutil::IdBlock(IdFields());
  // Each prefix from 0 to 63 bytes is shorter than the block, and Read must throw
  // std::ios_base::failure rather than return a partial count.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{26}, size_t{40}, size_t{63}}) {
    MemoryStreamBuf buffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    IdBlock block;
    EXPECT_THROW(block.Read(buffer), std::ios_base::failure) << cut;
  }
}

// A default block writes the version 4 layout matching default IdFields with program "RirOvido".
// SetMdf3Defaults switches it to "3.30", 330 and code page 65001. The file position goes from -1
// before the write to 0 after it.
TEST(IdBlock, WritesDefaultsByteForByte) {
  IdFields v4;
  v4.program = "RirOvido";
  IdFields v3 = v4;
  v3.version = "3.30";
  v3.version_number = 330;
  v3.code_page = 65001;
  for (const bool mdf3 : {false, true}) {
    IdBlock block;
    EXPECT_EQ(block.FilePosition(), -1);
    if (mdf3) block.SetMdf3Defaults();
    MemoryStreamBuf buffer;
    EXPECT_EQ(block.Write(buffer), 64u);
    EXPECT_EQ(block.FilePosition(), 0);
    EXPECT_EQ(buffer.bytes(), testutil::IdBlock(mdf3 ? v3 : v4));
  }
}

// A block that was read already has file position 0, so Write returns 64 without touching the
// bytes or the stream position. The changed ProgramId never reaches the stream.
TEST(IdBlock, WriteOfABlockAlreadyInTheFileWritesNothing) {
  const auto bytes = testutil::IdBlock(IdFields());
  MemoryStreamBuf buffer(bytes);
  IdBlock block;
  block.Read(buffer);
  block.ProgramId("Other");
  buffer.pubseekpos(10);
  EXPECT_EQ(block.Write(buffer), 64u);
  EXPECT_EQ(buffer.bytes(), bytes);
  EXPECT_EQ(buffer.position(), 10);
}

TEST(IdBlock, SetFinalizedTouchesOnlyIdentifierAndFlags) {
  IdFields fields;
  fields.program = "ProgramX";
  auto original = testutil::IdBlock(fields);
  // Bytes 32 to 59 are filled with 0xEE, and bytes 64 to 79 hold 0xDD padding after the block;
  // both must come through SetFinalized unchanged.
  for (size_t i = 32; i < 60; ++i) original[i] = 0xEE;  // reserved bytes must survive
  original.resize(80, 0xDD);                            // so must the next block
  MemoryStreamBuf buffer(original);
  IdBlock block;
  block.Read(buffer);

  block.SetFinalized(false, buffer, 0x45, 0x0102);
  auto expected = original;
  const std::string unfinished = "UnFinMF ";
  std::copy(unfinished.begin(), unfinished.end(), expected.begin());
  // Flag words are stored little-endian: 0x45 becomes 45 00 at bytes 60 and 61, and 0x0102 becomes
  // 02 01 at bytes 62 and 63.
  expected[60] = 0x45;
  expected[61] = 0x00;
  expected[62] = 0x02;
  expected[63] = 0x01;
  EXPECT_EQ(buffer.bytes(), expected);
  uint16_t flags = 0;
  uint16_t custom = 0;
  EXPECT_FALSE(block.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0x45);

  // Finalizing restores the "MDF     " identifier and zero flags, so the stream again equals the
  // original and both flags read back as 0.
  block.SetFinalized(true, buffer, 0x45, 0x0102);
  EXPECT_EQ(buffer.bytes(), original);
  EXPECT_TRUE(block.IsFinalized(flags, custom));
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(custom, 0);

  // This block was never read or written, so SetFinalized changes only its own state. The stream
  // keeps all eight 0xAA bytes, but FileId now reads "UnFinMF".
  IdBlock fresh;
  MemoryStreamBuf untouched(std::vector<uint8_t>(8, 0xAA));
  fresh.SetFinalized(false, untouched, 1, 0);
  EXPECT_EQ(untouched.bytes(), std::vector<uint8_t>(8, 0xAA));
  EXPECT_FALSE(fresh.IsFinalized(flags, custom));
  EXPECT_EQ(fresh.FileId(), "UnFinMF");
}

// Worked cases for version 4: 2 gives "4.20" (420), 11 gives "4.11", 123 gives "4.23", 105 gives
// "4.5" (405), and -3 gives "4.00". For version 3, both 30 and 3 give "3.30" and 330.
TEST(IdBlock, MinorVersionTable) {
  struct Case {
    bool mdf3;
    int minor;
    const char* version;
    uint16_t number;
  } cases[] = {
      {false, 2, "4.20", 420}, {false, 11, "4.11", 411}, {false, 0, "4.00", 400},  {false, 123, "4.23", 423},
      {false, 1, "4.10", 410}, {false, -3, "4.00", 400}, {false, 105, "4.5", 405}, {true, 30, "3.30", 330},
      {true, 3, "3.30", 330},
  };
  for (const auto& c : cases) {
    IdBlock block;
    if (c.mdf3) block.SetMdf3Defaults();
    block.MinorVersion(c.minor);
    EXPECT_EQ(block.Version(), c.version) << c.minor;
    EXPECT_EQ(block.VersionNumber(), c.number) << c.minor;
  }
  // The version string "x.1" has no usable major part, so MinorVersion must throw
  // std::invalid_argument.
  MemoryStreamBuf buffer(testutil::IdBlock(Fields("MDF     ", "x.1", 0, 420, 0, 0, 0, Endian::Little)));
  IdBlock odd;
  odd.Read(buffer);
  EXPECT_THROW(odd.MinorVersion(2), std::invalid_argument);
}

// Flattens the ListProperties rows into "label=value" strings so a whole display list can be
// compared at once.
std::vector<std::string> Labels(const IdBlock& block) {
  mdf::PropertyItemList rows;
  block.ListProperties(rows);
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.label + "=" + row.value);
  return labels;
}

TEST(IdBlock, DisplayRows) {
  // The standard flags 0x45 under the unfinalized identifier must produce the three "Update ..."
  // rows, each shown as True.
  MemoryStreamBuf v4(testutil::IdBlock(Fields("UnFinMF ", "4.11", 0, 411, 0, 0x45, 0, Endian::Little)));
  IdBlock block4;
  block4.Read(v4);
  EXPECT_EQ(Labels(block4), (std::vector<std::string>{
                                "Header=", "Address=0x0", "Type=ID", "Length=64", "Links=0", "=", "Information=",
                                "File ID=UnFinMF", "Version=4.11", "Program=QZ", "Version Number=411",
                                "Update CG count=True", "Update length of last DT Block=True",
                                "Update length of offset VLSD Block=True"}));

  MemoryStreamBuf v3(testutil::IdBlock(Fields("MDF     ", "3.30", 1, 330, 65001, 0, 7, Endian::Big)));
  IdBlock block3;
  block3.Read(v3);
  const auto labels = Labels(block3);
  // The first ten rows, up to and including the program row, are the same for version 3. Only the
  // version 3 specific rows after them are compared, with byte order 1 shown as "Motorola byte
  // order".
  const std::vector<std::string> tail(labels.begin() + 10, labels.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Byte Order=Motorola byte order", "Floating-Point Format=0",
                                            "Code Page=65001", "Version Number=330", "Custom Flags=7"}));
}

// The ID blocks of the independently written files.
TEST(IdBlock, Fixtures) {
  struct Case {
    const char* name;
    const char* version;
    uint16_t number;
    const char* program;
  } cases[] = {
      {"can_lin_dz_transposed_v411", "4.11", 411, "QZ"}, {"can_lin_v420", "4.20", 420, "QZ"},
      {"can_native_fixed64_v411", "4.11", 411, "QZ"},    {"can_packed_fixed8_ticks_v411", "4.11", 411, "QZ"},
      {"can_packed_vlsd_v411", "4.11", 411, "QZ"},       {"can_vlsd_dz_v420", "4.20", 420, "QZ"},
      {"refused_program_id", "4.11", 411, "QX"},         {"refused_tool_vendor", "4.11", 411, "QZ"},
  };
  for (const auto& c : cases) {
    std::filebuf file;
    // ASSERT stops this test if a fixture file cannot be opened, instead of reading from a closed
    // filebuf.
    ASSERT_TRUE(file.open(testutil::DataFile(std::string("mdf/") + c.name + ".mf4"),
                          std::ios_base::in | std::ios_base::binary));
    IdBlock block;
    ASSERT_EQ(block.Read(file), 64u) << c.name;
    EXPECT_EQ(block.FileId(), "MDF") << c.name;
    EXPECT_EQ(block.Version(), c.version) << c.name;
    EXPECT_EQ(block.VersionNumber(), c.number) << c.name;
    EXPECT_EQ(block.ProgramId(), c.program) << c.name;
    EXPECT_FALSE(block.IsBigEndian()) << c.name;
    uint16_t flags = 1;
    uint16_t custom = 1;
    EXPECT_TRUE(block.IsFinalized(flags, custom)) << c.name;
  }
}

}  // namespace
