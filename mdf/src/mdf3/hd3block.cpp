/*
 * Reads and writes the MDF 3 header block with its comment, program block and data-group chain.
 * Read takes the fixed fields only as far as the block size reaches. For versions before 3.20 the
 * time stamp is then rebuilt from the date and time texts. The tree below must be loaded in order:
 * ReadMeasurementInfo fills dg_list_, and only then can ReadEverythingButData walk its channel
 * groups. On the first Write the block is appended with a placeholder size that is patched
 * afterwards. Later writes rewrite the fields in place and add only comment and program blocks
 * that have no link yet.
 */
#include "mdf3/hd3block.h"

#include "mdf/mdflogstream.h"
#include "mdf3/cg3block.h"
#include "mdf3/dg3block.h"
#include "mdf3/pr3block.h"
#include "mdf3/tx3block.h"
#include "treereadscope.h"
#include "readblockchain.h"
#include "textconv.h"
#include "timeconv.h"

namespace mdf::detail {

namespace {

// Size written on the first append. The bytes actually counted are then handed to UpdateBlockSize.
constexpr uint16_t kPlaceholderSize = 202;
// Link 0 is the first data group, link 1 the comment text and link 2 the program block.
constexpr size_t kLinkCount = 3;
constexpr size_t kTextSize = 32;
// The first version whose header holds a time stamp and a UTC offset.
constexpr uint16_t kFirstVersionWithTimeStamp = 320;
// Code page 0 and these two code pages produce no log message.
constexpr uint16_t kCodePageLatin1 = 28591;
constexpr uint16_t kCodePageUtf8 = 65001;
}  // namespace

// A new header starts at the current time.
Hd3Block::Hd3Block() {
  block_id_ = "HD";
  timestamp_.SetTime(UtcTimestamp(CurrentTimeNs()));
}

Hd3Block::~Hd3Block() = default;

uint64_t Hd3Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadLinks3(buffer, kLinkCount);
  // Older versions of the format end the block earlier: each field that
  // starts inside the block is read whole, the others keep their values.
  const auto more = [&]() { return bytes < block_size_; };
  const bool stamp_in_fields = VersionNumber() < kFirstVersionWithTimeStamp;
  if (stamp_in_fields) {
    // Fields the block does not reach are missing, not the time of reading.
    timestamp_.date.clear();
    timestamp_.time.clear();
  }
  if (more()) bytes += ReadNumber(buffer, nof_dg_);
  if (more()) bytes += ReadText(buffer, timestamp_.date, 10);
  if (more()) bytes += ReadText(buffer, timestamp_.time, 8);
  if (more()) bytes += ReadText3(*this, buffer, author_, kTextSize);
  if (more()) bytes += ReadText3(*this, buffer, organisation_, kTextSize);
  if (more()) bytes += ReadText3(*this, buffer, project_, kTextSize);
  if (more()) bytes += ReadText3(*this, buffer, subject_, kTextSize);
  if (more()) bytes += ReadNumber(buffer, timestamp_.time_stamp);
  if (more()) bytes += ReadNumber(buffer, timestamp_.utc_offset);
  if (more()) bytes += ReadNumber(buffer, timestamp_.time_quality);
  if (more()) bytes += ReadText3(*this, buffer, timestamp_.timer_id, kTextSize);
  if (more()) {
    // Skips whatever the block holds past the known fields, after checking that the file has that
    // many bytes. Example: with a 216-byte block and the 208 bytes of known fields read, 8 bytes
    // are stepped over.
    const uint64_t rest = block_size_ - bytes;
    RequireBytes(buffer, rest);
    StepStreamPosition(buffer, static_cast<int64_t>(rest));
    bytes += rest;
  }
  // Whatever such a header holds after the subject is no time stamp yet.
  if (stamp_in_fields) timestamp_.TimeFromFields();

  // Only logged: the texts that have already been read are left as they are.
  const uint16_t code_page = CodePageOf(*this);
  if (code_page != 0 && code_page != kCodePageLatin1 && code_page != kCodePageUtf8) {
    MDF_INFO() << "Code page " << code_page << " is not converted: the file's texts are read as ISO 8859-1.";
  }
  comment_ = LoadTx3(buffer, 1);
  // The program block is read only when link 2 names a position. It replaces any program block
  // held before.
  if (link_list_.size() == kLinkCount && Link(2) >= 1) {
    auto program = std::make_unique<Pr3Block>();
    program->Init(*this);
    SetStreamPosition(buffer, Link(2));
    program->Read(buffer);
    program_ = std::move(program);
  }
  return bytes;
}

void Hd3Block::ReadMeasurementInfo(std::streambuf& buffer) {
  // Data groups may name one channel-group chain or trigger block; the
  // groups with all they own may still not read more than the file holds.
  // A second call reads nothing: observers may hold the groups read first.
  TreeReadScope scope(buffer);
  // Rebuilds dg_list_ by following the chain that starts at link 0.
  ReadBlockChain(*this, buffer, dg_list_, 0);
}

void Hd3Block::ReadEverythingButData(std::streambuf& buffer) {
  // Groups may share channel chains; the whole tree may still not read more
  // blocks than the file can hold.
  TreeReadScope scope(buffer);
  // Walks only dg_list_, so it finds nothing to read until ReadMeasurementInfo has filled the
  // list.
  for (auto& data_group : dg_list_) {
    if (!data_group) continue;
    for (const auto& group : data_group->ChannelGroupBlocks()) {
      if (!group) continue;
      group->ReadCnList(buffer);
      group->ReadSrList(buffer);
    }
  }
}

uint64_t Hd3Block::Write(std::streambuf& buffer) {
  // A header with no file position yet has never been written.
  const bool first = file_position_ < 1;
  uint64_t bytes = 0;
  if (first) {
    block_id_ = "HD";
    block_size_ = kPlaceholderSize;
    link_list_.resize(kLinkCount, 0);
    bytes = MdfBlock::Write(buffer);
  } else {
    // Rewrites in place: the 4-byte id and size plus three 4-byte links (16 bytes) are stepped
    // over, but still counted.
    SeekPastLinks(buffer);
    bytes = 4 + 4 * kLinkCount;
  }
  // Refreshed from the list before writing; the count is cut to 16 bits.
  nof_dg_ = static_cast<uint16_t>(dg_list_.size());
  bytes += WriteNumber(buffer, nof_dg_);
  bytes += WriteText(buffer, timestamp_.date, 10);
  bytes += WriteText(buffer, timestamp_.time, 8);
  bytes += WriteText3(*this, buffer, author_, kTextSize, Text3Kind::HeaderText);
  bytes += WriteText3(*this, buffer, organisation_, kTextSize, Text3Kind::HeaderText);
  bytes += WriteText3(*this, buffer, project_, kTextSize, Text3Kind::HeaderText);
  bytes += WriteText3(*this, buffer, subject_, kTextSize, Text3Kind::HeaderText);
  bytes += WriteNumber(buffer, timestamp_.time_stamp);
  bytes += WriteNumber(buffer, timestamp_.utc_offset);
  bytes += WriteNumber(buffer, timestamp_.time_quality);
  bytes += WriteText3(*this, buffer, timestamp_.timer_id, kTextSize, Text3Kind::HeaderText);
  // Only the first write patches the size. Later writes reuse the block as it is.
  if (first) UpdateBlockSize(buffer, bytes);

  // Each of these is written only while its link is still 0. Once the link is set, later changes
  // to the text or program reach the file only if that link is cleared.
  if (!comment_.empty() && Link(1) < 1) {
    Tx3Block text(comment_);
    text.Init(*this);
    text.Write(buffer);
    UpdateLink(buffer, 1, text.FilePosition());
  }
  if (program_ && Link(2) < 1) {
    program_->Init(*this);
    program_->Write(buffer);
    UpdateLink(buffer, 2, program_->FilePosition());
  }
  // Writes the data groups and links them from link 0.
  WriteBlockChain(*this, buffer, dg_list_, 0, 1);
  return bytes;
}

IDataGroup* Hd3Block::CreateDataGroup() {
  auto data_group = std::make_unique<Dg3Block>();
  // The group is initialised with the header as its parent before the list takes ownership.
  data_group->Init(*this);
  dg_list_.push_back(std::move(data_group));
  return dg_list_.back().get();
}

void Hd3Block::AddDataGroup(std::unique_ptr<Dg3Block> data_group) {
  if (!data_group) return;
  data_group->Init(*this);
  dg_list_.push_back(std::move(data_group));
}

void Hd3Block::ProgramBlock(std::unique_ptr<Pr3Block> program) {
  if (program) program->Init(*this);
  program_ = std::move(program);
}

std::vector<IDataGroup*> Hd3Block::DataGroups() const {
  // Null entries are left out, so the list can be shorter than dg_list_.
  std::vector<IDataGroup*> list;
  list.reserve(dg_list_.size());
  for (const auto& data_group : dg_list_) {
    if (data_group) list.push_back(data_group.get());
  }
  return list;
}

IDataGroup* Hd3Block::LastDataGroup() const { return dg_list_.empty() ? nullptr : dg_list_.back().get(); }

// Search order: the program block, then each data group, then the header itself.
MdfBlock* Hd3Block::Find(int64_t index) const {
  if (program_) {
    if (MdfBlock* found = program_->Find(index); found != nullptr) return found;
  }
  for (const auto& data_group : dg_list_) {
    if (!data_group) continue;
    if (MdfBlock* found = data_group->Find(index); found != nullptr) return found;
  }
  return MdfBlock::Find(index);
}

void Hd3Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  std::string program = "Link to program data";
  if (program_) {
    program = program_->Text();
    // Long program texts are shortened for display. Example: a 25-character text becomes its first
    // 20 characters followed by "..".
    if (program.size() > 20) program = program.substr(0, 20) + "..";
  }
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("First DG", LinkHex(Link(0)), "Link to first data group", PropertyKind::Link);
  dest.emplace_back("Comment TX", LinkHex(Link(1)), comment_, PropertyKind::Link);
  dest.emplace_back("Program PR", LinkHex(Link(2)), program, PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("Number of DG Blocks", std::to_string(nof_dg_));
  dest.emplace_back("Date", timestamp_.date);
  dest.emplace_back("Time", timestamp_.time);
  dest.emplace_back("Author", author_);
  dest.emplace_back("Project", project_);
  dest.emplace_back("Organization", organisation_);
  dest.emplace_back("Time Stamp [ns]", std::to_string(timestamp_.time_stamp));
  dest.emplace_back("UTC Time Offset [h]", std::to_string(timestamp_.utc_offset));
  // The time-source row is left out when the quality value has no text.
  const std::string source = TimeQualityText(timestamp_.time_quality);
  if (!source.empty()) dest.emplace_back("Time Source", source);
  dest.emplace_back("Timer ID", timestamp_.timer_id);
  dest.emplace_back("Comment", comment_);
}

}  // namespace mdf::detail
