/*
 * Implements the stream helpers and the MdfBlock base shared by MDF 3 and MDF 4 blocks. Whether
 * the 24-byte MDF 4 header with 64-bit links or the 4-byte MDF 3 header with 32-bit links is used
 * is chosen by IsMdf4, which reads the block id, so the id must be set before Write, UpdateLink or
 * UpdateBlockSize. Writing appends at the end of the stream, padded to 8 bytes for MDF 4, and
 * records that spot as the block's file position. Later patches seek back from that position and
 * rewrite single header fields. Stream and short-read problems throw std::ios_base::failure, and
 * malformed headers throw std::runtime_error.
 */
#include "mdfblock.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <unordered_set>

#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "positionindex.h"
#include "textconv.h"

namespace mdf::detail {

namespace {

// Absolute seeks move both the get and put positions, so a write that follows a seek lands where a
// read would.
constexpr auto kBothWays = std::ios_base::in | std::ios_base::out;

[[noreturn]] void ThrowStreamFailure(const char* text) {
  throw std::ios_base::failure(text, std::io_errc::stream);
}

// Also raised for short writes in WriteBytes, WriteText and WriteZeros, not only for reads.
[[noreturn]] void ThrowEof() { ThrowStreamFailure("End of stream reached (EOF)."); }

}  // namespace

namespace number_detail {
void ThrowShortWrite() { throw std::runtime_error("Invalid number of bytes written"); }
}  // namespace number_detail

// ---- stream layer ----------------------------------------------------------

int64_t GetStreamPosition(std::streambuf& buffer) {
  // A relative seek asked for both sequences fails on string buffers, so the
  // current position is asked of the input side; file-like buffers keep one.
  const auto position = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  // pubseekoff reports failure as pos_type(-1), hence the negative check.
  if (position < 0) ThrowStreamFailure("Failed to get a stream position");
  return static_cast<int64_t>(position);
}

int64_t GetLastStreamPosition(std::streambuf& buffer) {
  // The end of what can be read; a buffer opened for reading alone refuses
  // a seek of both sides.
  const auto position = buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in);
  if (position < 0) ThrowStreamFailure("Failed to get last stream position");
  return static_cast<int64_t>(position);
}

int64_t SetStreamPosition(std::streambuf& buffer, int64_t position) {
  const auto result = buffer.pubseekpos(position, kBothWays);
  if (result < 0) ThrowStreamFailure("Failed to set a stream position");
  return static_cast<int64_t>(result);
}

int64_t SetFirstStreamPosition(std::streambuf& buffer) {
  // Always answers 0 on success.
  if (buffer.pubseekpos(0, kBothWays) < 0) ThrowStreamFailure("Failed to set first stream position");
  return 0;
}

// The target is the current position plus n, refused on signed overflow or when negative: at 100
// with n = -150 the target is -50 and the call throws. It answers n, not the new position.
int64_t StepStreamPosition(std::streambuf& buffer, int64_t n) {
  const auto current = buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  int64_t target = 0;
  if (current < 0 || __builtin_add_overflow(static_cast<int64_t>(current), n, &target) || target < 0 ||
      buffer.pubseekpos(target, kBothWays) < 0) {
    ThrowStreamFailure("Failed to set a stream position");
  }
  return n;
}

// An n of 0 clears dest without touching the stream. Checking BytesLeft before resize keeps a huge
// count read from a file from growing the vector.
uint64_t ReadBytes(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t n) {
  if (n == 0) {
    dest.clear();
    return 0;
  }
  if (n > BytesLeft(buffer)) ThrowEof();
  dest.resize(n);
  if (buffer.sgetn(reinterpret_cast<char*>(dest.data()), static_cast<std::streamsize>(n)) !=
      static_cast<std::streamsize>(n)) {
    ThrowEof();
  }
  return n;
}

uint64_t WriteBytes(std::streambuf& buffer, const std::vector<uint8_t>& source) {
  if (source.empty()) return 0;
  if (buffer.sputn(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size())) !=
      static_cast<std::streamsize>(source.size())) {
    ThrowEof();
  }
  return source.size();
}

// Writes in chunks of the 256-byte zero table: n = 600 goes out as 256, 256 and 88 bytes.
uint64_t WriteZeros(std::streambuf& buffer, uint64_t n) {
  static const char kZeros[256] = {};
  for (uint64_t left = n; left > 0;) {
    const auto chunk = static_cast<std::streamsize>(left < sizeof(kZeros) ? left : sizeof(kZeros));
    if (buffer.sputn(kZeros, chunk) != chunk) ThrowEof();
    left -= static_cast<uint64_t>(chunk);
  }
  return n;
}

// The whole field of n bytes is always consumed and n is answered. For n = 4 and the bytes C, N,
// 0, 0, the text is "CN" and the one byte after the first zero is skipped.
uint64_t ReadText(std::streambuf& buffer, std::string& text, uint64_t n) {
  text.clear();
  for (uint64_t i = 0; i < n; ++i) {
    const auto c = buffer.sbumpc();
    if (c == std::streambuf::traits_type::eof()) ThrowShortRead();
    if (c == 0) {
      const uint64_t rest = n - i - 1;
      if (rest > 0) {
        // The rest of the field is checked against the stream first, so a field running past the
        // end fails as a short read instead of seeking beyond it.
        if (rest > BytesLeft(buffer)) ThrowShortRead();
        StepStreamPosition(buffer, static_cast<int64_t>(rest));
      }
      break;
    }
    text.push_back(static_cast<char>(c));
  }
  Trim(text);
  return n;
}

// "CN" with n = 4 becomes C, N, 0, 0; a text longer than n is cut to its first n bytes.
uint64_t WriteText(std::streambuf& buffer, const std::string& text, uint64_t n) {
  const uint64_t from_text = text.size() < n ? text.size() : n;
  if (from_text > 0 &&
      buffer.sputn(text.data(), static_cast<std::streamsize>(from_text)) != static_cast<std::streamsize>(from_text)) {
    ThrowEof();
  }
  WriteZeros(buffer, n - from_text);
  return n;
}

std::string ReadBlockType(std::streambuf& buffer) {
  std::string type;
  ReadText(buffer, type, 2);
  // ReadText clears its target, so for "##CN" the second read replaces "##" with "CN".
  if (type == "##") ReadText(buffer, type, 2);
  return type;
}

// A byte 0x3A gives "3A": the high nibble comes first.
std::string BytesToHexText(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

bool OpenMdfFile(std::streambuf& buffer, const std::string& filename, std::ios_base::openmode mode) {
  if (filename.empty()) return true;
  // The reference cast throws std::bad_cast for any buffer that is not a std::filebuf.
  auto& file = dynamic_cast<std::filebuf&>(buffer);
  constexpr int kAttempts = 60;
  // 60 attempts with a 100 ms pause between them give about 6 s. Each attempt closes the buffer
  // first, so a half-open earlier state does not block the reopen.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (file.is_open()) file.close();
    if (file.open(filename, mode) != nullptr) return true;
    const auto type = std::filesystem::status(filename).type();
    // A missing file ends the loop at once; only a file that exists but fails to open is retried.
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) {
      MDF_ERROR() << "The file doesn't exist. File: " << filename;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  MDF_ERROR() << "Failed to open the file due to lock timeout (5 s). File: " << filename;
  return false;
}

// ---- block base ------------------------------------------------------------

MdfBlock::MdfBlock() = default;
MdfBlock::~MdfBlock() = default;

std::string MdfBlock::BlockType() const {
  const std::string id = block_id_.str();
  // "##CN" gives "CN"; an MDF 3 id of two characters is answered unchanged.
  return id.size() == 4 ? id.substr(2) : id;
}

void MdfBlock::ListProperties(PropertyItemList& dest) const {
  dest.emplace_back("Header", "", "", PropertyKind::Heading);
  dest.emplace_back("Address", HexText(static_cast<uint64_t>(file_position_)), "", PropertyKind::Link);
  dest.emplace_back("Type", BlockType());
  dest.emplace_back("Length", std::to_string(block_length_));
  dest.emplace_back("Links", std::to_string(link_count_));
  dest.emplace_back("", "", "", PropertyKind::Blank);
}

MdfBlock* MdfBlock::Find(int64_t index) const {
  // Matches this block's own position or its comment block's, and nothing deeper.
  if (file_position_ == index) return const_cast<MdfBlock*>(this);
  if (md_comment_ && md_comment_->file_position_ == index) return md_comment_.get();
  return nullptr;
}

void IndexOwnedBlocks(const MdfBlock& root, BlockIndex& index) {
  std::vector<const MdfBlock*> stack;
  std::vector<const MdfBlock*> owned;
  std::unordered_set<const MdfBlock*> walked;
  WalkOwnedBlocks(root, index, stack, owned, walked);
}

void MdfBlock::ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const {
  if (md_comment_) dest.push_back(md_comment_.get());
}

// Must run before Read or Write: the copied byte order decides the byte swapping in ReadNumber and
// WriteNumber.
void MdfBlock::Init(MdfBlock& parent) {
  byte_order_ = parent.byte_order_;
  version_ = parent.version_;
  parent_ = &parent;
}

// SetLastStreamPosition runs first, so the position recorded is the padded end and MDF 4 blocks
// start 8-byte aligned. The answer counts header and links only: an MDF 4 block with 3 links
// answers 24 + 24 = 48.
uint64_t MdfBlock::Write(std::streambuf& buffer) {
  SetLastStreamPosition(buffer);
  file_position_ = GetStreamPosition(buffer);
  link_count_ = static_cast<uint32_t>(link_list_.size());
  uint64_t bytes = 0;
  if (IsMdf4()) {
    // MDF 4 header: a 4-byte id, 4 reserved zero bytes, then the 8-byte length and the 8-byte link
    // count.
    bytes += WriteText(buffer, block_id_.str(), 4);
    bytes += WriteZeros(buffer, 4);
    bytes += WriteNumber(buffer, block_length_);
    bytes += WriteNumber(buffer, uint64_t{link_count_});
    for (const int64_t link : link_list_) bytes += WriteNumber(buffer, link);
  } else {
    // MDF 3 header: a 2-byte id and a 16-bit block size, then 4 bytes per link.
    bytes += WriteText(buffer, block_id_.str(), 2);
    bytes += WriteNumber(buffer, block_size_);
    // MDF 3 links are 32-bit file offsets.
    for (const int64_t link : link_list_) bytes += WriteNumber(buffer, static_cast<uint32_t>(link));
  }
  return bytes;
}

uint64_t MdfBlock::ReadBool(std::streambuf& buffer, bool& value) const {
  uint16_t raw = 0;
  const uint64_t bytes = ReadNumber(buffer, raw);
  // Any non-zero 16-bit value reads as true.
  value = raw != 0;
  return bytes;
}

uint64_t MdfBlock::WriteBool(std::streambuf& buffer, bool value) const {
  return WriteNumber(buffer, static_cast<uint16_t>(value ? 1 : 0));
}

uint64_t MdfBlock::ReadHeader4(std::streambuf& buffer) {
  file_position_ = GetStreamPosition(buffer);
  std::string id;
  ReadText(buffer, id, 4);
  block_id_ = id;
  uint32_t reserved = 0;
  ReadNumber(buffer, reserved);
  ReadNumber(buffer, block_length_);
  uint64_t link_count = 0;
  ReadNumber(buffer, link_count);
  // The 16-bit size keeps only the low bits of the length.
  block_size_ = static_cast<uint16_t>(block_length_ & 0xFFFF);
  // The link fields are reset before validation, so a throw leaves no links from an earlier read.
  link_count_ = 0;
  link_list_.clear();
  // The links must fit the block (24-byte header + 8 per link) and the file
  // before any is stored.
  if (link_count > 0 && (block_length_ < 24 || link_count > (block_length_ - 24) / 8)) {
    throw std::runtime_error("Link count exceeds the block length");
  }
  if (link_count > 0) RequireElements(buffer, link_count, 8);
  if (link_count > LinkList::kMaxSize) throw std::runtime_error("Link count exceeds the block length");
  link_count_ = static_cast<uint32_t>(link_count);
  link_list_.reserve(link_count_);
  for (uint64_t i = 0; i < link_count_; ++i) {
    int64_t link = 0;
    ReadNumber(buffer, link);
    link_list_.push_back(link);
  }
  // For 2 links the answer is 24 + 16 = 40.
  return 24 + 8 * uint64_t{link_count_};
}

uint64_t MdfBlock::ReadHeader3(std::streambuf& buffer) {
  file_position_ = GetStreamPosition(buffer);
  std::string id;
  ReadText(buffer, id, 2);
  block_id_ = id;
  // Two '#' characters at the start mark an MDF 4 header, which this reader refuses.
  if (block_id_ == "##") throw std::runtime_error("MDF 4 header detected. This is not an MDF 3 file.");
  ReadNumber(buffer, block_size_);
  // MDF 3 has no separate length, so block_length_ mirrors the 16-bit size.
  block_length_ = block_size_;
  return 4;
}

uint64_t MdfBlock::ReadLinks3(std::streambuf& buffer, uint64_t count) {
  link_list_.clear();
  if (count > 0) RequireElements(buffer, count, 4);
  if (count > LinkList::kMaxSize) throw std::runtime_error("Link count exceeds the block length");
  link_list_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t link = 0;
    ReadNumber(buffer, link);
    // The 32-bit link is read unsigned, so offsets at or above 2^31 stay positive when widened.
    link_list_.push_back(static_cast<int64_t>(link));
  }
  link_count_ = static_cast<uint32_t>(count);
  return 4 * count;
}

void MdfBlock::SetLastStreamPosition(std::streambuf& buffer) const {
  const auto end = buffer.pubseekoff(0, std::ios_base::end, kBothWays);
  if (end < 0) ThrowStreamFailure("Failed to set last file position");
  if (IsMdf4()) {
    // An end at 45 gives 45 % 8 = 5 and 3 zero bytes, reaching 48. An end already at 48 gives (8 -
    // 0) % 8 = 0, so nothing is written.
    const auto padding = (8 - static_cast<uint64_t>(end) % 8) % 8;
    WriteZeros(buffer, padding);
  }
}

void MdfBlock::SeekPastLinks(std::streambuf& buffer) const {
  // link_count_ never exceeds what ReadHeader4 / ReadLinks3 checked or what
  // Write stored, so the offset cannot overflow.
  if (IsMdf4()) {
    SetStreamPosition(buffer, file_position_ + 24 + 8 * static_cast<int64_t>(link_count_));
  } else {
    // Past the 2-byte id, the 2-byte size and 4 bytes per link.
    SetStreamPosition(buffer, file_position_ + 4 + 4 * static_cast<int64_t>(link_count_));
  }
}

// An index outside the list throws, and an unchanged value writes nothing. A block not yet in the
// file (position 0) is updated in memory only. Otherwise, an MDF 4 link at index 2 is rewritten at
// position + 24 + 16 and the stream is left just after it.
void MdfBlock::UpdateLink(std::streambuf& buffer, size_t index, int64_t value) {
  if (index >= link_list_.size()) throw std::runtime_error("index is out of bounds");
  if (link_list_[index] == value) return;
  if (file_position_ > 0) {
    if (IsMdf4()) {
      SetStreamPosition(buffer, file_position_ + 24 + 8 * static_cast<int64_t>(index));
      WriteNumber(buffer, value);
    } else {
      SetStreamPosition(buffer, file_position_ + 4 + 4 * static_cast<int64_t>(index));
      WriteNumber(buffer, static_cast<uint32_t>(value));
    }
  }
  link_list_[index] = value;
}

void MdfBlock::UpdateBlockSize(std::streambuf& buffer, uint64_t size) {
  // Only a block already written can be patched.
  if (file_position_ <= 0) throw std::runtime_error("Invalid file position");
  if (IsMdf4()) {
    if (size == block_length_) return;
    block_length_ = size;
    // The MDF 4 length sits after the 4-byte id and 4 reserved bytes.
    SetStreamPosition(buffer, file_position_ + 8);
    WriteNumber(buffer, block_length_);
  } else {
    // MDF 3 stores only 16 bits, so a larger size is cut to its low bits before the comparison.
    const auto size16 = static_cast<uint16_t>(size);
    if (size16 == block_size_) return;
    block_size_ = size16;
    SetStreamPosition(buffer, file_position_ + 2);
    WriteNumber(buffer, block_size_);
  }
}

MdfBlock* MdfBlock::FindDgParent() const {
  // The walk starts at this block, so a DG block answers itself, and it follows parent_ up to the
  // root.
  for (const MdfBlock* block = this; block != nullptr; block = block->parent_) {
    if (block->BlockType() == "DG" || dynamic_cast<const IDataGroup*>(block) != nullptr)
      return const_cast<MdfBlock*>(block);
  }
  return nullptr;
}

MdfBlock* MdfBlock::FindParentOfType(const char* type) const {
  for (const MdfBlock* block = this; block != nullptr; block = block->parent_) {
    // Comparing BlockType lets "##HD" and "HD" both match "HD".
    if (block->BlockType() == type) return const_cast<MdfBlock*>(block);
  }
  return nullptr;
}

}  // namespace mdf::detail
