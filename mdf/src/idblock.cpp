/*
 * Holds the 64-byte identification block at the start of the file. Read fills its texts and
 * numbers from a stream, swapping the numbers back when a version-3 file was stored big-endian,
 * and Write puts them back at offset 0. file_position_ is -1 until the block has been read or
 * written and 0 afterwards. Write skips a block already at offset 0, while SetFinalized patches
 * the stream only in that case. MinorVersion, SetMdf3Defaults and SetFinalized change the fields,
 * and ListProperties renders them for display.
 */
#include "idblock.h"

#include <stdexcept>

#include "textconv.h"

namespace mdf::detail {

namespace {

// Layout: three 8-byte texts end at byte 24, four 16-bit numbers at 32, 28 reserved bytes at 60,
// and two 16-bit flag words at 64.
constexpr uint64_t kIdBlockSize = 64;

// Returns a trimmed copy, so the stored texts keep the padding that Write puts back as fixed
// 8-byte fields.
std::string Trimmed(std::string text) {
  Trim(text);
  return text;
}

struct FlagLabel {
  uint16_t bit;
  const char* label;
};

// ListProperties shows one row for each of these bits that is set; other bits are not listed.
constexpr FlagLabel kFlagLabels[] = {
    {0x01, "Update CG count"},
    {0x02, "Update SR Count"},
    {0x04, "Update length of last DT Block"},
    {0x08, "Update length of last RD Block"},
    {0x10, "Update length of last DL Block"},
    {0x20, "Update length of data VLSD Block"},
    {0x40, "Update length of offset VLSD Block"},
};

}  // namespace

IdBlock::IdBlock() {
  // -1 marks a block that is not yet in a file, so the first Write is not skipped.
  file_position_ = -1;
  block_id_ = "ID";
  block_size_ = kIdBlockSize;
  block_length_ = kIdBlockSize;
}

std::string IdBlock::FileId() const { return Trimmed(file_id_); }
std::string IdBlock::Version() const { return Trimmed(format_id_); }
std::string IdBlock::ProgramId() const { return Trimmed(program_id_); }

uint64_t IdBlock::Read(std::streambuf& buffer) {
  block_id_ = "ID";
  block_length_ = kIdBlockSize;
  block_size_ = kIdBlockSize;
  SetFirstStreamPosition(buffer);
  file_position_ = 0;
  ReadText(buffer, file_id_, 8);
  ReadText(buffer, format_id_, 8);
  ReadText(buffer, program_id_, 8);

  // The byte-order field itself is little-endian. It exists only in version
  // 3: a version-4 file is little-endian whatever the field holds, so the
  // version number is first taken little-endian to tell the two apart (a
  // byte-swapped version-3 number never falls into 400..999).
  byte_order_ = 0;
  uint16_t byte_order = 0;
  uint16_t version = 0;
  ReadNumber(buffer, byte_order);
  ReadNumber(buffer, float_format_);
  ReadNumber(buffer, version);
  ReadNumber(buffer, code_page_);
  // Example: 330 written big-endian reads here as 18945, which is outside 400..999, so the fields
  // are swapped back to 330.
  const bool mdf4 = version >= 400 && version <= 999;
  if (!mdf4 && byte_order != 0) {
    byte_order_ = byte_order;
    float_format_ = number_detail::SwapBytes(float_format_);
    version = number_detail::SwapBytes(version);
    code_page_ = number_detail::SwapBytes(code_page_);
  }
  version_ = version;

  // The 28 reserved bytes are read only to move past them.
  std::vector<uint8_t> reserved;
  ReadBytes(buffer, reserved, 28);
  ReadNumber(buffer, standard_flags_);
  ReadNumber(buffer, custom_flags_);
  return kIdBlockSize;
}

uint64_t IdBlock::Write(std::streambuf& buffer) {
  // A block that was read from the file, or already written to it, is not written again.
  if (file_position_ == 0) return kIdBlockSize;
  SetFirstStreamPosition(buffer);
  file_position_ = 0;
  uint64_t fixed_bytes = 0;
  fixed_bytes += WriteText(buffer, file_id_, 8);
  fixed_bytes += WriteText(buffer, format_id_, 8);
  fixed_bytes += WriteText(buffer, program_id_, 8);
  WriteNumber(buffer, byte_order_);
  WriteNumber(buffer, float_format_);
  WriteNumber(buffer, version_);
  WriteNumber(buffer, code_page_);
  fixed_bytes += WriteZeros(buffer, 28);
  WriteNumber(buffer, standard_flags_);
  WriteNumber(buffer, custom_flags_);
  // Only the texts and zeros are counted: 8+8+8+28 = 52, and the six 16-bit numbers supply the
  // other 12 bytes.
  if (fixed_bytes != 52) throw std::runtime_error("ID block not 64 bytes");
  return kIdBlockSize;
}

void IdBlock::MinorVersion(int minor) {
  // The major digit comes from the first character of the format text, or is 4 when that text is
  // empty.
  const int major = format_id_.empty() ? 4 : std::stoi(format_id_.substr(0, 1));
  // Examples on "3.30": 2 gives "3.20" and 320, 21 gives "3.21" and 321, and 0 or a negative value
  // gives "3.00" and 300.
  if (minor <= 0) {
    minor = 0;
  } else if (minor < 10) {
    minor *= 10;
  } else if (minor >= 100) {
    minor %= 100;
  }
  format_id_ = std::to_string(major) + "." + (minor == 0 ? std::string("00") : std::to_string(minor));
  version_ = static_cast<uint16_t>(major * 100 + minor);
}

void IdBlock::SetMdf3Defaults() {
  file_id_ = "MDF     ";
  format_id_ = "3.30";
  program_id_ = "RirOvido";
  byte_order_ = 0;
  version_ = 330;
  float_format_ = 0;
  code_page_ = 65001;
  standard_flags_ = 0;
  custom_flags_ = 0;
}

bool IdBlock::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  standard_flags = standard_flags_;
  custom_flags = custom_flags_;
  // Only a file identifier starting with 'U' counts as unfinalized; an empty one counts as
  // finalized.
  return file_id_.empty() || file_id_[0] != 'U';
}

void IdBlock::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                           uint16_t custom_flags) {
  // Finalizing clears both flag words; unfinalizing stores the ones passed in.
  file_id_ = finalized ? "MDF     " : "UnFinMF ";
  standard_flags_ = finalized ? 0 : standard_flags;
  custom_flags_ = finalized ? 0 : custom_flags;
  // A block that is not yet in the file only keeps the new values for its later Write.
  if (file_position_ != 0) return;
  SetFirstStreamPosition(buffer);
  WriteText(buffer, file_id_, 8);
  // Skips the version numbers and reserved bytes; the two flag words occupy bytes 60..63.
  SetStreamPosition(buffer, 60);
  WriteNumber(buffer, standard_flags_);
  WriteNumber(buffer, custom_flags_);
}

void IdBlock::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  dest.emplace_back("File ID", FileId());
  dest.emplace_back("Version", Version());
  dest.emplace_back("Program", ProgramId());
  // Byte order, float format and code page are listed only for version numbers up to 399.
  if (version_ <= 399) {
    dest.emplace_back("Byte Order", byte_order_ != 0 ? "Motorola byte order" : "Intel byte order");
    dest.emplace_back("Floating-Point Format", std::to_string(float_format_));
    dest.emplace_back("Code Page", std::to_string(code_page_));
  }
  dest.emplace_back("Version Number", std::to_string(version_));
  for (const auto& flag : kFlagLabels) {
    if ((standard_flags_ & flag.bit) != 0) dest.emplace_back(flag.label, "True");
  }
  if (custom_flags_ != 0) dest.emplace_back("Custom Flags", std::to_string(custom_flags_));
}

}  // namespace mdf::detail
