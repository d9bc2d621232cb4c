// Base of every MDF block, version 3 and 4: block header, links, file
// position, byte order, version number, owned comment block and parent.
//
// Layers, bottom up:
//  - stream layer (free functions below): positioning, raw bytes and
//    fixed-width text fields on a std::streambuf. The streambuf must keep one
//    position for reading and writing, as std::filebuf does.
//  - number layer: ReadNumber / WriteNumber move one number, byte-swapped
//    when the block's byte order is not 0 (big-endian MDF 3 files).
//  - header layer: ReadHeader4 / ReadHeader3 + ReadLinks3, the base Write,
//    UpdateLink / UpdateBlockSize patching of blocks already in the file.
//
// A block is created by its owner, attached with Init(parent) (which copies
// byte order and version so the whole tree shares the ID block's), then Read
// at the position of the link that points to it, or filled and written.
//
// Failures are exceptions: std::ios_base::failure for stream and short-read
// errors ("Invalid number of bytes read"), std::runtime_error otherwise.
// Counts and lengths read from a file go through bounds.h before they size
// anything; chain walks go through visitedguard.h.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>
#include <streambuf>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bounds.h"
#include "linklist.h"
#include "propertyitem.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the byte swapping assumes a little-endian host");

namespace mdf {

class IMetaData;

namespace detail {

class Md4Block;

// ---- stream layer --------------------------------------------------------
int64_t GetStreamPosition(std::streambuf& buffer);
int64_t GetLastStreamPosition(std::streambuf& buffer);
int64_t SetStreamPosition(std::streambuf& buffer, int64_t position);
int64_t SetFirstStreamPosition(std::streambuf& buffer);
// Relative seek by n bytes; answers n.
int64_t StepStreamPosition(std::streambuf& buffer, int64_t n);
// Reads exactly n bytes (checked against the stream before the vector grows).
uint64_t ReadBytes(std::streambuf& buffer, std::vector<uint8_t>& dest, uint64_t n);
uint64_t WriteBytes(std::streambuf& buffer, const std::vector<uint8_t>& source);
uint64_t WriteZeros(std::streambuf& buffer, uint64_t n);
// An n-byte text field: the text ends at the first zero byte, the rest of the
// field is skipped, white space is trimmed. A field that runs past the end of
// the stream fails with "Invalid number of bytes read".
uint64_t ReadText(std::streambuf& buffer, std::string& text, uint64_t n);
// Exactly n bytes: the text cut at n or padded with zero bytes.
uint64_t WriteText(std::streambuf& buffer, const std::string& text, uint64_t n);
// "CN" from "##CN" (consumes 4 bytes) or from an MDF 3 "CN" (consumes 2).
std::string ReadBlockType(std::streambuf& buffer);

// Upper-case hex, two digits per byte, no separators.
std::string BytesToHexText(const std::vector<uint8_t>& bytes);
// Opens a std::filebuf (std::bad_cast for any other buffer), retrying for
// about 6 s while the file exists but cannot be opened. An empty name answers
// true without touching the buffer.
bool OpenMdfFile(std::streambuf& buffer, const std::string& filename, std::ios_base::openmode mode);

class MdfBlock;

// A block id ("##CN", "CN", or what a damaged header held) of at most the
// 4 characters of the header field, held in place: a tree of many small
// blocks would otherwise carry a string object per block.
class BlockIdText {
 public:
  BlockIdText() = default;
  BlockIdText(const char* text) { Assign(text, std::char_traits<char>::length(text)); }  // NOLINT: plain text converts
  BlockIdText(const std::string& text) { Assign(text.data(), text.size()); }           // NOLINT
  BlockIdText& operator=(const char* text) { return *this = BlockIdText(text); }
  BlockIdText& operator=(const std::string& text) { return *this = BlockIdText(text); }
  operator std::string() const { return std::string(text_, size_); }  // NOLINT
  [[nodiscard]] std::string str() const { return std::string(text_, size_); }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] char operator[](size_t index) const { return text_[index]; }
  void clear() { size_ = 0; }
  bool operator==(const char* text) const { return str() == text; }
  bool operator!=(const char* text) const { return !(*this == text); }

 private:
  void Assign(const char* text, size_t size) {
    size_ = static_cast<uint8_t>(size < sizeof text_ ? size : sizeof text_);
    for (size_t i = 0; i < size_; ++i) text_[i] = text[i];
  }
  char text_[4] = {};
  uint8_t size_ = 0;
};

// Position to block over a block and everything it owns (ListOwnedBlocks,
// data blocks left out); a position keeps its first block, as Find answers.
using BlockIndex = std::unordered_map<int64_t, MdfBlock*>;
void IndexOwnedBlocks(const MdfBlock& root, BlockIndex& index);

// ---- block base ----------------------------------------------------------
class MdfBlock {
 public:
  MdfBlock();
  virtual ~MdfBlock();
  MdfBlock(const MdfBlock&) = delete;
  MdfBlock& operator=(const MdfBlock&) = delete;

  [[nodiscard]] virtual int64_t Index() const { return file_position_; }
  [[nodiscard]] virtual std::string BlockType() const;
  virtual void ListProperties(PropertyItemList& dest) const;
  [[nodiscard]] virtual MdfBlock* Find(int64_t index) const;
  // The blocks this one owns that a link elsewhere in the file may name, in
  // Find's order. Data blocks are left out: they come and go with the data.
  virtual void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const;
  // Find for a link met while resolving references; the header answers from
  // a position index so that many links cost no walk of the tree each.
  [[nodiscard]] virtual MdfBlock* FindReference(int64_t index) const { return Find(index); }
  virtual void Init(MdfBlock& parent);
  virtual uint64_t Read(std::streambuf& buffer) = 0;
  virtual uint64_t Write(std::streambuf& buffer);
  // Comment slots; their behaviour belongs to the comment layer
  // (blockcomment.cpp).
  [[nodiscard]] virtual std::string Comment() const;
  virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual const IMetaData* MetaData() const;

  // ---- fields ----
  [[nodiscard]] int64_t FilePosition() const { return file_position_; }
  void SetFilePosition(int64_t position) { file_position_ = position; }
  [[nodiscard]] std::string BlockId() const { return block_id_.str(); }
  void SetBlockId(const std::string& id) { block_id_ = id; }
  [[nodiscard]] uint16_t ByteOrder() const { return byte_order_; }
  void SetByteOrder(uint16_t byte_order) { byte_order_ = byte_order; }
  [[nodiscard]] uint16_t VersionNumber() const { return version_; }
  void SetVersionNumber(uint16_t version) { version_ = version; }
  [[nodiscard]] uint16_t BlockSize() const { return block_size_; }
  void SetBlockSize(uint16_t size) { block_size_ = size; }
  [[nodiscard]] uint64_t BlockLength() const { return block_length_; }
  void SetBlockLength(uint64_t length) { block_length_ = length; }
  [[nodiscard]] uint64_t LinkCount() const { return link_count_; }
  [[nodiscard]] const LinkList& Links() const { return link_list_; }
  LinkList& Links() { return link_list_; }
  // The link at index, 0 when the block has no such link.
  [[nodiscard]] int64_t Link(size_t index) const { return index < link_list_.size() ? link_list_[index] : 0; }
  [[nodiscard]] MdfBlock* Parent() const { return parent_; }
  [[nodiscard]] MdfBlock* CommentBlock() const { return md_comment_.get(); }
  void SetCommentBlock(std::unique_ptr<MdfBlock> comment) { md_comment_ = std::move(comment); }

  [[nodiscard]] bool IsBigEndian() const { return byte_order_ != 0; }
  [[nodiscard]] bool IsMdf4() const { return !block_id_.empty() && block_id_[0] == '#'; }

  // ---- number layer ----
  template <typename T>
  uint64_t ReadNumber(std::streambuf& buffer, T& value) const;
  template <typename T>
  uint64_t WriteNumber(std::streambuf& buffer, const T& value) const;
  // The 2-byte boolean of MDF 3.
  uint64_t ReadBool(std::streambuf& buffer, bool& value) const;
  uint64_t WriteBool(std::streambuf& buffer, bool value) const;

  // ---- header layer ----
  // Answers 24 + 8 x link count. The link count is checked against the block
  // length and the stream before any link is stored.
  uint64_t ReadHeader4(std::streambuf& buffer);
  // Answers 4; the caller then reads its fixed links with ReadLinks3.
  uint64_t ReadHeader3(std::streambuf& buffer);
  uint64_t ReadLinks3(std::streambuf& buffer, uint64_t count);
  // End of the stream, padded with zero bytes to a multiple of 8 for MDF 4.
  void SetLastStreamPosition(std::streambuf& buffer) const;
  // Start of the data section of a block already in the file.
  void SeekPastLinks(std::streambuf& buffer) const;
  void UpdateLink(std::streambuf& buffer, size_t index, int64_t value);
  void UpdateBlockSize(std::streambuf& buffer, uint64_t size);

  [[nodiscard]] MdfBlock* FindHdParent() const { return FindParentOfType("HD"); }
  // The nearest block that reads DG, or that is a data group whatever id the
  // file gives its block: a group listed under a data group belongs to it.
  [[nodiscard]] MdfBlock* FindDgParent() const;
  [[nodiscard]] MdfBlock* FindCgParent() const { return FindParentOfType("CG"); }

  // ---- comment layer (blockcomment.cpp) ----
  void LoadMdComment(std::streambuf& buffer, size_t index);
  std::string LoadTx4(std::streambuf& buffer, size_t index);
  std::string LoadTx3(std::streambuf& buffer, size_t index);
  void StoreMdComment(std::streambuf& buffer, size_t index);
  void StoreTx4(std::streambuf& buffer, size_t index, const std::string& text);
  [[nodiscard]] Md4Block* MdComment() const;
  void AssignMdComment(const std::string& text);
  [[nodiscard]] std::string CommentText() const;

 protected:
  int64_t file_position_ = 0;
  BlockIdText block_id_;
  uint16_t byte_order_ = 0;
  uint16_t version_ = 420;
  uint16_t block_size_ = 0;
  // Beside the 16-bit fields, in bytes the block's alignment leaves free: a
  // count the block length bounds (ReadHeader4), never above LinkList::kMaxSize.
  uint32_t link_count_ = 0;
  uint64_t block_length_ = 0;
  LinkList link_list_;
  std::unique_ptr<MdfBlock> md_comment_;
  MdfBlock* parent_ = nullptr;

 private:
  [[nodiscard]] MdfBlock* FindParentOfType(const char* type) const;
};

// ---- number layer implementation ----
namespace number_detail {

template <typename T>
T SwapBytes(T value) {
  uint8_t bytes[sizeof(T)];
  __builtin_memcpy(bytes, &value, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / 2; ++i) {
    const uint8_t keep = bytes[i];
    bytes[i] = bytes[sizeof(T) - 1 - i];
    bytes[sizeof(T) - 1 - i] = keep;
  }
  __builtin_memcpy(&value, bytes, sizeof(T));
  return value;
}

[[noreturn]] void ThrowShortWrite();

}  // namespace number_detail

template <typename T>
uint64_t MdfBlock::ReadNumber(std::streambuf& buffer, T& value) const {
  static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8),
                "numbers of 1, 2, 4 or 8 bytes");
  T read_value{};
  if (buffer.sgetn(reinterpret_cast<char*>(&read_value), sizeof(T)) != static_cast<std::streamsize>(sizeof(T))) {
    ThrowShortRead();
  }
  if constexpr (sizeof(T) > 1) {
    if (IsBigEndian()) read_value = number_detail::SwapBytes(read_value);
  }
  value = read_value;
  return sizeof(T);
}

template <typename T>
uint64_t MdfBlock::WriteNumber(std::streambuf& buffer, const T& value) const {
  static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8),
                "numbers of 1, 2, 4 or 8 bytes");
  T write_value = value;
  if constexpr (sizeof(T) > 1) {
    if (IsBigEndian()) write_value = number_detail::SwapBytes(write_value);
  }
  if (buffer.sputn(reinterpret_cast<const char*>(&write_value), sizeof(T)) != static_cast<std::streamsize>(sizeof(T))) {
    number_detail::ThrowShortWrite();
  }
  return sizeof(T);
}

}  // namespace detail
}  // namespace mdf
