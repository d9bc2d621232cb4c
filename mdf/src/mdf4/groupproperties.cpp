// Display rows of the data-group and channel-group blocks.
#include <string>

#include "mdf4/cg4block.h"
#include "mdf4/dg4block.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// A heading row has a label but no value.
void AddHeading(PropertyItemList& dest, const char* heading) {
  dest.emplace_back(heading, "", "", PropertyKind::Heading);
}

void AddBlank(PropertyItemList& dest) { dest.emplace_back("", "", "", PropertyKind::Blank); }

// Shows link `index` of `block` in hex, with `description` as its explanation.
void AddLink(PropertyItemList& dest, const MdfBlock& block, const char* label, size_t index,
             const std::string& description) {
  dest.emplace_back(label, HexText(static_cast<uint64_t>(block.Link(index))), description, PropertyKind::Link);
}

}  // namespace

// Joins the names of the set flags with commas in a fixed order; for example, VLSD plus bus event
// gives "VLSD,Bus Event", and no known flag gives an empty text.
std::string CgFlagsToText(uint16_t flags) {
  std::string text;
  const auto add = [&text](const char* name) {
    if (!text.empty()) text += ',';
    text += name;
  };
  if ((flags & CgFlag::VlsdChannel) != 0) add("VLSD");
  if ((flags & CgFlag::BusEvent) != 0) add("Bus Event");
  if ((flags & CgFlag::PlainBusEvent) != 0) add("Plain");
  return text;
}

void Dg4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  AddHeading(dest, "Links");
  AddLink(dest, *this, "Next DG", 0, "Link to next data group");
  AddLink(dest, *this, "First CG", 1, "Link to first channel group");
  AddLink(dest, *this, "Link Data", 2, "Link to Data");
  AddLink(dest, *this, "Comment MD", 3, Comment());
  AddBlank(dest);
  AddHeading(dest, "Information");
  dest.emplace_back("Record ID Size [byte]", std::to_string(rec_id_size_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

// Counts come from the lists held in memory, not from the stored fields.
void Cg4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  AddHeading(dest, "Links");
  AddLink(dest, *this, "Next CG", 0, "Link to next channel group");
  AddLink(dest, *this, "First CN", 1, "Link to first channel");
  AddLink(dest, *this, "Name TX", 2, name_);
  AddLink(dest, *this, "Source SI", 3, "Link to source information");
  AddLink(dest, *this, "Reduction SR", 4, "Link to first sample reduction");
  AddLink(dest, *this, "Comment MD", 5, Comment());
  AddBlank(dest);
  AddHeading(dest, "Information");
  // The name row appears only when the block has a name link and that link is nonzero.
  if (link_list_.size() > 2 && Link(2) > 0) dest.emplace_back("Name", name_);
  dest.emplace_back("Nof Channels", std::to_string(channel_list_.size()));
  dest.emplace_back("Nof SR", std::to_string(sr_list_.size()));
  dest.emplace_back("Record ID", std::to_string(record_id_));
  dest.emplace_back("Nof Samples", std::to_string(nof_samples_));
  dest.emplace_back("Flags", CgFlagsToText(flags_));
  // The separator code is turned into one wide character and then into UTF-8.
  dest.emplace_back("Path Separator", WideToUtf8(std::wstring(1, static_cast<wchar_t>(path_separator_))));
  dest.emplace_back("Data Bytes", std::to_string(nof_data_bytes_));
  dest.emplace_back("Invalid Bytes", std::to_string(nof_invalid_bytes_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
