/*
 * Reads, writes and lists the version-4 attachment block. Read takes the fixed fields and records
 * where the embedded bytes start without loading them, then loads the file name, MIME type and
 * comment through links 1 to 3. Write runs once per block: it checks that the named file exists
 * and takes its MD5 and size. It then collects the bytes to embed (deflated, raw, or none for an
 * external file) and stores the linked texts before writing the header, the fixed fields and the
 * data. ListProperties turns links and fields into display rows.
 */
#include "mdf4/at4block.h"

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>

#include "compression.h"
#include "md5.h"
#include "mdf/mdflogstream.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// The fixed part is 24 + 8 * 4 + 40 = 96 bytes; Write adds the embedded size, so 1000 embedded
// bytes give a block length of 1096.
constexpr uint64_t kAtLinks = 4;
// Header, four links and the 40 bytes of fixed fields.
constexpr uint64_t kAtFixedLength = 24 + 8 * kAtLinks + 40;
constexpr uint64_t kMd5Size = 16;

// The name as it appears in the failure messages that quote it.
std::string QuotedName(const std::string& name) {
  std::ostringstream text;
  text << std::quoted(name);
  return text.str();
}

// The last path component for display; "<invalid>" when the name does not
// make a path.
std::string DisplayFileName(const std::string& name) {
  try {
    // A name that the path conversion rejects throws; it is shown as "<invalid>" rather than
    // ending the listing.
    return std::filesystem::path(name).filename().string();
  } catch (const std::exception&) {
    return "<invalid>";
  }
}

std::string FlagsText(uint16_t flags) {
  std::string text;
  const auto add = [&text](const char* name) {
    if (!text.empty()) text += ",";
    text += name;
  };
  if ((flags & AtFlag::Embedded) != 0) add("Embedded");
  if ((flags & AtFlag::Compressed) != 0) add("Compressed");
  if ((flags & AtFlag::Md5Valid) != 0) add("MD5");
  return text;
}

}  // namespace

At4Block::At4Block() { block_id_ = "##AT"; }

std::optional<std::string> At4Block::Md5() const {
  if ((flags_ & AtFlag::Md5Valid) == 0) return std::nullopt;
  return BytesToHexText(md5_);
}

uint64_t At4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, creator_index_);
  uint32_t reserved = 0;
  bytes += ReadNumber(buffer, reserved);
  bytes += ReadBytes(buffer, md5_, kMd5Size);
  bytes += ReadNumber(buffer, original_size_);
  bytes += ReadNumber(buffer, embedded_size_);
  // The data stay in the file until they are exported.
  data_position_ = GetStreamPosition(buffer);
  filename_ = LoadTx4(buffer, 1);
  file_type_ = LoadTx4(buffer, 2);
  LoadMdComment(buffer, 3);
  return bytes;
}

bool At4Block::FileToBuffer(std::vector<uint8_t>& data) const {
  try {
    const auto size = static_cast<uint64_t>(std::filesystem::file_size(std::filesystem::path(filename_)));
    // An empty file yields empty data without being opened.
    if (size == 0) {
      data.clear();
      return true;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(filename_.c_str(), "rb"), &std::fclose);
    if (!file) {
      MDF_ERROR() << "Failed to open file. File: " << filename_;
      MDF_ERROR() << "File to buffer failure. File: " << QuotedName(filename_);
      return false;
    }
    data.assign(static_cast<size_t>(size), 0);
    // The data shrink to what fread returned, so a file that got shorter after file_size leaves no
    // trailing zeros.
    data.resize(std::fread(data.data(), 1, data.size(), file.get()));
    return true;
  } catch (const std::exception& err) {
    MDF_ERROR() << "File error when reading file to byte array. Error: " << err.what() << ", File: " << filename_;
  }
  MDF_ERROR() << "File to buffer failure. File: " << QuotedName(filename_);
  return false;
}

bool At4Block::CollectData(std::vector<uint8_t>& data) const {
  data.clear();
  // An external attachment embeds nothing, so embedded_size_ becomes 0.
  if (!IsEmbedded()) return true;
  if (IsCompressed()) {
    // DeflateFile reads and deflates the file itself; the length of its output becomes
    // embedded_size_.
    if (DeflateFile(filename_, data)) return true;
    MDF_ERROR() << "Compress failure. File: " << QuotedName(filename_);
    return false;
  }
  return FileToBuffer(data);
}

uint64_t At4Block::Write(std::streambuf& buffer) {
  // A block already placed in the file is not written again; the call answers its length.
  if (file_position_ > 0) return block_length_;
  try {
    const auto path = std::filesystem::path(filename_);
    if (!std::filesystem::exists(path)) {
      MDF_ERROR() << "Attachment File doesn't exist. File: " << filename_;
      return 0;
    }
    // Md5Valid is set only when the checksum succeeds; on failure the flag keeps its previous
    // state, and a checksum that is not 16 bytes is written as zeros below.
    if (CreateMd5FileChecksum(filename_, md5_)) flags_ |= AtFlag::Md5Valid;
    original_size_ = static_cast<uint64_t>(std::filesystem::file_size(path));

    std::vector<uint8_t> data;
    if (!CollectData(data)) return 0;

    embedded_size_ = data.size();
    block_id_ = "##AT";
    block_length_ = kAtFixedLength + embedded_size_;
    // resize keeps any links already present and pads with zeros up to four.
    link_list_.resize(kAtLinks, 0);

    StoreTx4(buffer, 1, filename_);
    StoreTx4(buffer, 2, file_type_);
    StoreMdComment(buffer, 3);

    uint64_t bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, flags_);
    bytes += WriteNumber(buffer, creator_index_);
    bytes += WriteZeros(buffer, 4);
    if (md5_.size() == kMd5Size) {
      bytes += WriteBytes(buffer, md5_);
    } else {
      bytes += WriteZeros(buffer, kMd5Size);
    }
    bytes += WriteNumber(buffer, original_size_);
    bytes += WriteNumber(buffer, embedded_size_);
    // Recorded again so that a block just written can be exported from the same stream.
    data_position_ = GetStreamPosition(buffer);
    if (!data.empty()) bytes += WriteBytes(buffer, data);
    UpdateBlockSize(buffer, bytes);
    return bytes;
  } catch (const std::exception& err) {
    // Any filesystem or stream exception ends here, logged, and Write answers 0 instead of
    // throwing.
    MDF_ERROR() << "Attachment File error. Error: " << err.what() << ", File: " << filename_;
  }
  return 0;
}

void At4Block::ListProperties(PropertyItemList& dest) const {
  MdfBlock::ListProperties(dest);
  const auto link_text = [this](size_t index) { return HexText(static_cast<uint64_t>(Link(index))); };
  dest.emplace_back("Links", "", "", PropertyKind::Heading);
  dest.emplace_back("Next AT", link_text(0), "Link to next attach", PropertyKind::Link);
  dest.emplace_back("File Name TX", link_text(1), filename_, PropertyKind::Link);
  dest.emplace_back("Mime Type TX", link_text(2), file_type_, PropertyKind::Link);
  dest.emplace_back("Comment MD", link_text(3), Comment(), PropertyKind::Link);
  dest.emplace_back("", "", "", PropertyKind::Blank);
  dest.emplace_back("Information", "", "", PropertyKind::Heading);
  // The name and type rows appear only when their text blocks are linked.
  if (Link(1) > 0) {
    const std::string name = DisplayFileName(filename_);
    // The full name goes into the description only when it differs from the shown last component.
    dest.emplace_back("File Name", name, name != filename_ ? filename_ : std::string());
  }
  if (Link(2) > 0) dest.emplace_back("File Type", file_type_);
  dest.emplace_back("Flags", FlagsText(flags_));
  dest.emplace_back("Creator Index", std::to_string(creator_index_));
  if ((flags_ & AtFlag::Md5Valid) != 0) dest.emplace_back("MD5 Checksum", BytesToHexText(md5_));
  dest.emplace_back("Original Size [byte]", std::to_string(original_size_));
  dest.emplace_back("Embedded Size [byte]", std::to_string(embedded_size_));
  if (md_comment_) md_comment_->ListProperties(dest);
}

}  // namespace mdf::detail
