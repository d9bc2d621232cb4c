/*
 * Reads, writes and lists the SI block: three links (name text, path text and comment metadata),
 * followed by the source type, the bus type, the flags and five reserved bytes. The description is
 * kept as the TX element of the block's metadata rather than in a field. On writing, the linked
 * texts and the comment are stored first, and then MdfBlock::Write and the data fields follow. The
 * two free functions turn raw type numbers into display text for ListProperties.
 */
#include "mdf4/si4block.h"

#include <array>

#include "mdf/imetadata.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kSiLinks = 3;
// 24 header bytes + 3 links of 8 bytes + 8 data bytes (three one-byte fields and five reserved) =
// 56.
constexpr uint64_t kSiLength = 24 + 8 * kSiLinks + 8;

}  // namespace

std::string SourceTypeToText(uint8_t type) {
  // The raw file value indexes the table: 1 gives "ECU", and 6 or more gives "Unknown".
  static constexpr std::array<const char*, 6> kTexts = {"Other", "ECU", "Bus", "I/O", "Tool", "User"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

std::string BusTypeToText(uint8_t type) {
  // Value 0 has empty text; 9 or more gives "Unknown".
  static constexpr std::array<const char*, 9> kTexts = {"",        "Other",  "CAN",      "LIN", "MOST",
                                                        "FlexRay", "K-Line", "Ethernet", "USB"};
  return type < kTexts.size() ? kTexts[type] : "Unknown";
}

Si4Block::Si4Block() { block_id_ = "##SI"; }

void Si4Block::Description(const std::string& description) {
  IMetaData* metadata = MdfBlock::CreateMetaData();
  // When no metadata can be created, the description is dropped without error.
  if (metadata != nullptr) metadata->ElementText("TX", description);
}

std::string Si4Block::Description() const {
  const IMetaData* metadata = MdfBlock::MetaData();
  // An empty string is returned when the block has no metadata.
  return metadata != nullptr ? metadata->ElementText("TX") : std::string();
}

uint64_t Si4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, source_type_);
  bytes += ReadNumber(buffer, bus_type_);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  // The reserved bytes are read only so that they count in the returned size; their contents are
  // discarded.
  bytes += ReadBytes(buffer, reserved, 5);
  // Link slots are fixed: 0 name, 1 path, 2 comment.
  name_ = LoadTx4(buffer, 0);
  path_ = LoadTx4(buffer, 1);
  LoadMdComment(buffer, 2);
  return bytes;
}

uint64_t Si4Block::Write(std::streambuf& buffer) {
  // A block that already has a file position is not rewritten, so each block is written at most
  // once.
  if (file_position_ > 0) return block_length_;
  block_id_ = "##SI";
  block_length_ = kSiLength;
  // resize keeps any links already present and fills missing slots with 0.
  link_list_.resize(kSiLinks, 0);
  StoreTx4(buffer, 0, name_);
  StoreTx4(buffer, 1, path_);
  StoreMdComment(buffer, 2);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, source_type_);
  bytes += WriteNumber(buffer, bus_type_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteZeros(buffer, 5);
  // The block size is corrected from the bytes actually written.
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

void Si4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Name TX", HexText(static_cast<uint64_t>(Link(0))), name_, PropertyKind::Link);
  dest.emplace_back("Path TX", HexText(static_cast<uint64_t>(Link(1))), path_, PropertyKind::Link);
  dest.emplace_back("Comment MD", HexText(static_cast<uint64_t>(Link(2))), Comment(), PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Name", name_);
  dest.emplace_back("Path", path_);
  dest.emplace_back("Source Type", SourceTypeToText(source_type_));
  dest.emplace_back("Bus Type", BusTypeToText(bus_type_));
  // Only the Simulated bit is shown; any other flag bits produce an empty text.
  dest.emplace_back("Flags", (flags_ & SiFlag::Simulated) != 0 ? "Simulated" : "");
  // The comment's own rows follow the block rows.
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
