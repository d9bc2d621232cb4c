// Display rows of the data blocks (DT, DV, DI, DZ) and the data lists (DL,
// HL, LD). SD, RD, RV and RI blocks show only the block base's rows.
#include <algorithm>
#include <string>

#include "mdf4/di4block.h"
#include "mdf4/dl4block.h"
#include "mdf4/dt4block.h"
#include "mdf4/dv4block.h"
#include "mdf4/dz4block.h"
#include "mdf4/hl4block.h"
#include "mdf4/ld4block.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// A heading row carries only its label; its value and description stay empty.
void AddHeading(PropertyItemList& dest, const char* heading) {
  dest.emplace_back(heading, "", "", PropertyKind::Heading);
}

void AddBlank(PropertyItemList& dest) { dest.emplace_back("", "", "", PropertyKind::Blank); }

// Shows the link at index as a hexadecimal file position, together with its description.
void AddLink(PropertyItemList& dest, const MdfBlock& block, const char* label, size_t index,
             const char* description) {
  dest.emplace_back(label, HexText(static_cast<uint64_t>(block.Link(index))), description, PropertyKind::Link);
}

// Shared by DT, DV and DI blocks, which show the base rows followed by this heading and one size
// row.
void ListDataSize(const DataBlock& block, PropertyItemList& dest) {
  AddHeading(dest, "Information");
  dest.emplace_back("Data Size [byte]", std::to_string(block.DataSize()));
}

// The count field of a list read from a file is not tied to its links (a
// DL block with equal lengths stores no per-block field), so the per-block
// rows stop at the links the block holds rather than at a count that may
// run into the billions.
uint64_t ListedBlockCount(const MdfBlock& block, uint64_t count) {
  // Link 0 is the next-block link, so a block with 3 links shows at most 2 data rows. With a count
  // of a billion it still shows 2, and with no links it shows none.
  const uint64_t links = block.Links().size();
  return std::min<uint64_t>(count, links > 0 ? links - 1 : 0);
}

std::string ZipTypeText(uint8_t type) {
  switch (type) {
    case Dz4Block::kDeflate:
      return "ZLIB Deflate";
    case Dz4Block::kTransposeDeflate:
      return "Transposition + ZLIB Deflate";
    default:
      return "Unknown";
  }
}

// Only bit 0 is read; other set bits show nothing.
std::string EqualFlagText(uint64_t flags) { return (flags & 0x01) != 0 ? "Equal" : ""; }

std::string LdFlagsText(uint32_t flags) {
  struct FlagName {
    uint32_t bit;
    const char* name;
  };
  // Names appear in table order, joined by commas. The equal-count and time bits together give
  // Equal,Time, and no known bit gives an empty text.
  static constexpr FlagName kNames[] = {{Ld4Block::kEqualSampleCount, "Equal"},
                                        {Ld4Block::kTimeValues, "Time"},
                                        {Ld4Block::kAngleValues, "Angle"},
                                        {Ld4Block::kDistanceValues, "Distance"},
                                        {Ld4Block::kInvalidationBlocks, "Invalid"}};
  std::string text;
  for (const auto& flag : kNames) {
    if ((flags & flag.bit) == 0) continue;
    if (!text.empty()) text += ",";
    text += flag.name;
  }
  return text;
}

}  // namespace

void Dt4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(*this, dest);
}

void Dv4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(*this, dest);
}

void Di4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  ListDataSize(*this, dest);
}

// Rows come in this order: the links, then flags and counts, then one row per stored offset.
void Dl4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  AddHeading(dest, "Links");
  AddLink(dest, *this, "Next DL", 0, "Link to next DL block");
  const uint64_t listed = ListedBlockCount(*this, nof_blocks_);
  // Data links start at index 1, after the next-DL link.
  for (uint64_t i = 1; i <= listed; ++i) AddLink(dest, *this, "Data", i, "Link to data block");
  AddBlank(dest);
  AddHeading(dest, "Information");
  dest.emplace_back("Flags", EqualFlagText(flags_));
  dest.emplace_back("Nof Data Blocks", std::to_string(nof_blocks_));
  dest.emplace_back("Equal Length", std::to_string(equal_length_));
  // An empty offset list adds no rows.
  for (const uint64_t offset : offset_list_) {
    dest.emplace_back("Offset", std::to_string(offset), "Offset in data block");
  }
}

void Hl4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  AddHeading(dest, "Links");
  // Only the first DL link is shown; the data blocks hang off that DL.
  AddLink(dest, *this, "First DL", 0, "Link to first DL block");
  AddBlank(dest);
  AddHeading(dest, "Information");
  dest.emplace_back("Flags", EqualFlagText(flags_));
  dest.emplace_back("Zip Type", ZipTypeText(type_));
}

void Ld4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  AddHeading(dest, "Links");
  AddLink(dest, *this, "Next LD", 0, "Link to next LD block");
  const uint64_t listed = ListedBlockCount(*this, nof_blocks_);
  for (uint64_t i = 1; i <= listed; ++i) AddLink(dest, *this, "Data Block", i, "Link to data block");
  // Invalidation links follow the nof_blocks_ data links, so the i-th one sits at index
  // nof_blocks_ + i. There are as many of these rows as data rows.
  if ((flags_ & kInvalidationBlocks) != 0) {
    for (uint64_t i = 1; i <= listed; ++i) {
      AddLink(dest, *this, "Invalid Block", nof_blocks_ + i, "Link to invalid block");
    }
  }
  AddBlank(dest);
  AddHeading(dest, "Information");
  dest.emplace_back("Flags", LdFlagsText(flags_));
  dest.emplace_back("Nof Data Blocks", std::to_string(nof_blocks_));
  dest.emplace_back("Equal Sample Count", std::to_string(equal_sample_count_));
  for (const uint64_t offset : sample_offset_list_) {
    dest.emplace_back("Offset", std::to_string(offset), "Offset in data block");
  }
}

void Dz4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  AddHeading(dest, "Information");
  dest.emplace_back("Original Block Type", orig_block_type_);
  dest.emplace_back("Zip Type", ZipTypeText(type_));
  // The parameter and both sizes are shown as plain decimal numbers.
  dest.emplace_back("Zip Parameter", std::to_string(parameter_));
  // Two blanks before the bracket, unlike the DT block's label.
  dest.emplace_back("Original Size  [byte]", std::to_string(orig_data_length_));
  dest.emplace_back("Data Size  [byte]", std::to_string(data_length_));
}

}  // namespace mdf::detail
