/*
 * Checks the property rows that each data or list block kind appends in ListProperties. Each Case
 * builds a small file, reads one block from it and fills in the rows that this kind must add after
 * the rows of MdfBlock::ListProperties. The test joins the two lists and compares them as rendered
 * text, so order, labels, values, descriptions and kinds all matter. Helpers build link rows with
 * positions in hex text and build the 64-bit fields of LD blocks. A last test shows that a list
 * block made for writing reports its link row as 0.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/data_blocks.h"
#include "common/mdf_builder.h"
#include "mdf4/di4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"
#include "mdf4/rd4block.h"
#include "mdf4/ri4block.h"
#include "mdf4/rv4block.h"
#include "mdf4/sd4block.h"
#include "textconv.h"

using mdf::PropertyItem;
using mdf::PropertyItemList;
using mdf::PropertyKind;
using mdf::detail::MdfBlock;
using testutil::MdfFile;

namespace {

// Writes one line per row, with the fields joined by '|' and the kind as its integer, so a
// mismatch shows as readable text in the failure output.
std::string Render(const PropertyItemList& rows) {
  std::ostringstream out;
  for (const auto& row : rows) {
    out << static_cast<int>(row.kind) << '|' << row.label << '|' << row.value << '|' << row.description << '\n';
  }
  return out.str();
}

// The empty row that separates the Links group from the Information group.
const PropertyItem kBlank("", "", "", PropertyKind::Blank);
PropertyItem Heading(const char* text) { return {text, "", "", PropertyKind::Heading}; }
// The value is the position as HexText formats it, so expected rows match how the block formats
// its own links.
PropertyItem Link(const char* label, int64_t position, const char* description) {
  return {label, mdf::HexText(static_cast<uint64_t>(position)), description, PropertyKind::Link};
}

// The buffer is local and gone on return, so the block is listed only from what Read stored in it.
template <typename T>
std::unique_ptr<MdfBlock> ReadAt(const MdfFile& file, int64_t at) {
  testutil::MemoryStreamBuf buffer(file.bytes());
  mdf::detail::SetStreamPosition(buffer, at);
  auto block = std::make_unique<T>();
  block->Read(buffer);
  return block;
}

// Little-endian uint64 fields.
std::vector<uint8_t> U64s(std::initializer_list<uint64_t> values) {
  testutil::ByteWriter writer;
  for (uint64_t value : values) writer.U64(value);
  return writer.bytes();
}

// Lays out LD fields as these tests use them: a 32-bit flags word, a 32-bit block count, then
// 64-bit values.
std::vector<uint8_t> LdData(uint32_t flags, uint32_t count, std::initializer_list<uint64_t> fields) {
  testutil::ByteWriter writer;
  writer.U32(flags).U32(count).Bytes(U64s(fields));
  return writer.bytes();
}

// One block kind to check, with the name printed when its rows differ.
struct Case {
  const char* name;
  // Builds the file, reads the block and fills the rows it must append
  // after the block base's rows.
  std::function<std::unique_ptr<MdfBlock>(PropertyItemList& own)> make;
};

// Each lambda builds a fresh file, so the block positions in the expected link rows are those of
// that file alone.
std::vector<Case> Cases() {
  using Own = PropertyItemList;
  return {
      {"DT", [](Own& own) {
         MdfFile file;
         const int64_t at = file.Add4("##DT", {}, testutil::Zeros(12));
         // The data size row shows the payload without the 24-byte header: 12 bytes of zeros give
         // "12".
         own = {Heading("Information"), {"Data Size [byte]", "12"}};
         return ReadAt<mdf::detail::Dt4Block>(file, at);
       }},
      {"DV", [](Own& own) {
         MdfFile file;
         const int64_t at = file.Add4("##DV", {}, testutil::Zeros(5));
         own = {Heading("Information"), {"Data Size [byte]", "5"}};
         return ReadAt<mdf::detail::Dv4Block>(file, at);
       }},
      {"DI", [](Own& own) {
         MdfFile file;
         const int64_t at = file.Add4("##DI", {}, testutil::Zeros(3));
         own = {Heading("Information"), {"Data Size [byte]", "3"}};
         return ReadAt<mdf::detail::Di4Block>(file, at);
       }},
      {"SD lists only the base rows", [](Own&) {
         MdfFile file;
         // These kinds add no rows of their own, so own stays empty and the expected rows are the
         // base rows alone.
         return ReadAt<mdf::detail::Sd4Block>(file, file.Add4("##SD", {}, testutil::Zeros(8)));
       }},
      {"RD lists only the base rows", [](Own&) {
         MdfFile file;
         return ReadAt<mdf::detail::Rd4Block>(file, file.Add4("##RD", {}, testutil::Zeros(8)));
       }},
      {"RV lists only the base rows", [](Own&) {
         MdfFile file;
         return ReadAt<mdf::detail::Rv4Block>(file, file.Add4("##RV", {}, testutil::Zeros(8)));
       }},
      {"RI lists only the base rows", [](Own&) {
         MdfFile file;
         return ReadAt<mdf::detail::Ri4Block>(file, file.Add4("##RI", {}, testutil::Zeros(8)));
       }},
      {"DL with offsets", [](Own& own) {
         MdfFile file;
         const int64_t dt1 = file.Add4("##DT", {}, testutil::Zeros(4));
         const int64_t dt2 = file.Add4("##DT", {}, testutil::Zeros(4));
         const int64_t next = file.Add4("##DL", {0}, testutil::DlData(0, {}));
         // The links are the next DL, then one per data block. With two blocks, offsets 0 and 4
         // and no flags, the Flags row is empty, Equal Length is 0, and one Offset row follows per
         // block.
         const int64_t at = file.Add4("##DL", {next, dt1, dt2}, testutil::DlData(2, {0, 4}));
         own = {Heading("Links"),
                Link("Next DL", next, "Link to next DL block"),
                Link("Data", dt1, "Link to data block"),
                Link("Data", dt2, "Link to data block"),
                kBlank,
                Heading("Information"),
                {"Flags", ""},
                {"Nof Data Blocks", "2"},
                {"Equal Length", "0"},
                {"Offset", "0", "Offset in data block"},
                {"Offset", "4", "Offset in data block"}};
         return ReadAt<mdf::detail::Dl4Block>(file, at);
       }},
      {"DL with equal length", [](Own& own) {
         MdfFile file;
         const int64_t dt = file.Add4("##DT", {}, testutil::Zeros(8));
         // With flags 1 and equal length 8, the rows show "Equal" and the length 8, and no Offset
         // rows follow.
         const int64_t at = file.Add4("##DL", {0, dt}, testutil::DlData(1, {}, 1, 8));
         own = {Heading("Links"),      Link("Next DL", 0, "Link to next DL block"),
                Link("Data", dt, "Link to data block"), kBlank, Heading("Information"), {"Flags", "Equal"},
                {"Nof Data Blocks", "1"}, {"Equal Length", "8"}};
         return ReadAt<mdf::detail::Dl4Block>(file, at);
       }},
      // An equal-length DL block has no per-block field that ties its count
      // to its size: a huge count must not make billions of rows.
      {"DL count far beyond its links", [](Own& own) {
         MdfFile file;
         const int64_t dt = file.Add4("##DT", {}, testutil::Zeros(8));
         // The count 0xFFFFFFFF is shown as 4294967295 in one row, and only the one real link gets
         // a Data row.
         const int64_t at = file.Add4("##DL", {0, dt}, testutil::DlData(0xFFFFFFFF, {}, 1, 8));
         own = {Heading("Links"),      Link("Next DL", 0, "Link to next DL block"),
                Link("Data", dt, "Link to data block"), kBlank, Heading("Information"), {"Flags", "Equal"},
                {"Nof Data Blocks", "4294967295"}, {"Equal Length", "8"}};
         return ReadAt<mdf::detail::Dl4Block>(file, at);
       }},
      {"HL", [](Own& own) {
         MdfFile file;
         const int64_t dl = file.Add4("##DL", {0}, testutil::DlData(0, {}));
         // HL flags 1 and zip type 1 show as "Equal" and "Transposition + ZLIB Deflate".
         const int64_t at = file.Add4("##HL", {dl}, testutil::HlData(1, 1));
         own = {Heading("Links"),
                Link("First DL", dl, "Link to first DL block"),
                kBlank,
                Heading("Information"),
                {"Flags", "Equal"},
                {"Zip Type", "Transposition + ZLIB Deflate"}};
         return ReadAt<mdf::detail::Hl4Block>(file, at);
       }},
      {"HL of an unknown zip type", [](Own& own) {
         MdfFile file;
         // Zip type 9 has no name and shows "Unknown", and flags 0 show as an empty value.
         const int64_t at = file.Add4("##HL", {0}, testutil::HlData(0, 9));
         own = {Heading("Links"), Link("First DL", 0, "Link to first DL block"), kBlank, Heading("Information"),
                {"Flags", ""},    {"Zip Type", "Unknown"}};
         return ReadAt<mdf::detail::Hl4Block>(file, at);
       }},
      {"LD with time and distance values", [](Own& own) {
         MdfFile file;
         const int64_t dv1 = file.Add4("##DV", {}, testutil::Zeros(4));
         const int64_t dv2 = file.Add4("##DV", {}, testutil::Zeros(4));
         // Flags 0x0A list as "Time,Distance". The six values are two sample offsets, two time
         // values and two distance values, and only the offsets get rows.
         const int64_t at = file.Add4("##LD", {0, dv1, dv2}, LdData(0x0A, 2, {0, 4, 10, 20, 30, 40}));
         own = {Heading("Links"),
                Link("Next LD", 0, "Link to next LD block"),
                Link("Data Block", dv1, "Link to data block"),
                Link("Data Block", dv2, "Link to data block"),
                kBlank,
                Heading("Information"),
                {"Flags", "Time,Distance"},
                {"Nof Data Blocks", "2"},
                {"Equal Sample Count", "0"},
                {"Offset", "0", "Offset in data block"},
                {"Offset", "4", "Offset in data block"}};
         return ReadAt<mdf::detail::Ld4Block>(file, at);
       }},
      {"LD with invalidation blocks", [](Own& own) {
         MdfFile file;
         const int64_t dv1 = file.Add4("##DV", {}, testutil::Zeros(4));
         const int64_t dv2 = file.Add4("##DV", {}, testutil::Zeros(4));
         const int64_t di1 = file.Add4("##DI", {}, testutil::Zeros(1));
         const int64_t di2 = file.Add4("##DI", {}, testutil::Zeros(1));
         const int64_t next = file.Add4("##LD", {0}, LdData(0, 0, {}));
         // Flags 0x80000001 list as "Equal,Invalid". The one value 10 is the equal sample count in
         // place of offsets, and one invalidation link per data block follows the data links.
         const int64_t at = file.Add4("##LD", {next, dv1, dv2, di1, di2}, LdData(0x80000001, 2, {10}));
         own = {Heading("Links"),
                Link("Next LD", next, "Link to next LD block"),
                Link("Data Block", dv1, "Link to data block"),
                Link("Data Block", dv2, "Link to data block"),
                Link("Invalid Block", di1, "Link to invalid block"),
                Link("Invalid Block", di2, "Link to invalid block"),
                kBlank,
                Heading("Information"),
                {"Flags", "Equal,Invalid"},
                {"Nof Data Blocks", "2"},
                {"Equal Sample Count", "10"}};
         return ReadAt<mdf::detail::Ld4Block>(file, at);
       }},
      {"DZ", [](Own& own) {
         MdfFile file;
         const std::vector<uint8_t> compressed(7, 0xAA);
         // Zip type 5 has no name and shows "Unknown". Parameter 3, original size 100 and the 7
         // compressed bytes are shown as stored.
         const int64_t at = file.Add4("##DZ", {}, testutil::DzData("SD", 5, 3, 100, compressed));
         own = {Heading("Information"),       {"Original Block Type", "SD"}, {"Zip Type", "Unknown"},
                {"Zip Parameter", "3"},        {"Original Size  [byte]", "100"},
                {"Data Size  [byte]", "7"}};
         return ReadAt<mdf::detail::Dz4Block>(file, at);
       }},
      {"DZ deflated", [](Own& own) {
         MdfFile file;
         const std::vector<uint8_t> payload(40, 1);
         const std::vector<uint8_t> data = testutil::DzOf(payload, 0, "RD");
         // The data size row counts only the compressed bytes, that is the DZ data minus the 24
         // bytes of fields that DzOf puts ahead of the stream.
         const int64_t at = file.Add4("##DZ", {}, data);
         own = {Heading("Information"),
                {"Original Block Type", "RD"},
                {"Zip Type", "ZLIB Deflate"},
                {"Zip Parameter", "0"},
                {"Original Size  [byte]", "40"},
                {"Data Size  [byte]", std::to_string(data.size() - 24)}};
         return ReadAt<mdf::detail::Dz4Block>(file, at);
       }},
  };
}

TEST(DataBlockProperties, RowsOfEachBlockKind) {
  for (const auto& c : Cases()) {
    PropertyItemList own;
    const std::unique_ptr<MdfBlock> block = c.make(own);
    PropertyItemList expected;
    // Calling the base version explicitly gives the rows that every block shares; each kind's own
    // rows must follow them.
    block->MdfBlock::ListProperties(expected);
    // If the base listed nothing, a kind that skipped the base rows could still match, so the base
    // must contribute at least one row.
    ASSERT_FALSE(expected.empty());
    expected.insert(expected.end(), own.begin(), own.end());

    PropertyItemList rows;
    block->ListProperties(rows);
    EXPECT_EQ(Render(rows), Render(expected)) << c.name;
  }
}

TEST(DataBlockProperties, NewListsShowZeroLinks) {
  // A list made for writing has no links yet: every link row shows 0.
  mdf::detail::Hl4Block hl;
  PropertyItemList rows;
  // The HL is made in memory and never read, so its First DL link has not been set.
  hl.ListProperties(rows);
  bool found = false;
  for (const auto& row : rows) {
    if (row.label != "First DL") continue;
    found = true;
    EXPECT_EQ(row.value, mdf::HexText(0));
    EXPECT_EQ(row.kind, PropertyKind::Link);
  }
  EXPECT_TRUE(found);
}

}  // namespace
