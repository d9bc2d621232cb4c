// ##AT: an attachment, a file embedded in the MDF file (optionally deflated)
// or named as an external file, with its MIME type, creator and MD5.
//
// A new attachment is filled through its setters and written once: Write
// reads the named file then (checksum, size and, when embedded, content) and
// fixes the block's position; later calls write nothing. The data of an
// attachment read from a file stay there and are reached through
// ReadDataToFile.
#pragma once

#include <cstdint>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/iattachment.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace AtFlag {
constexpr uint16_t Embedded = 0x0001;
constexpr uint16_t Compressed = 0x0002;
constexpr uint16_t Md5Valid = 0x0004;
}  // namespace AtFlag

class At4Block : public MdfBlock, public IAttachment {
 public:
  At4Block();

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Answers the bytes written, 0 after a logged failure; never throws.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] const IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void FileName(const std::string& filename) override { filename_ = filename; }
  [[nodiscard]] const std::string& FileName() const override { return filename_; }
  void FileType(const std::string& file_type) override { file_type_ = file_type; }
  [[nodiscard]] const std::string& FileType() const override { return file_type_; }
  void CreatorIndex(uint16_t creator) override { creator_index_ = creator; }
  [[nodiscard]] uint16_t CreatorIndex() const override { return creator_index_; }
  void IsEmbedded(bool embedded) override { SetFlag(AtFlag::Embedded, embedded); }
  [[nodiscard]] bool IsEmbedded() const override { return (flags_ & AtFlag::Embedded) != 0; }
  void IsCompressed(bool compressed) override { SetFlag(AtFlag::Compressed, compressed); }
  [[nodiscard]] bool IsCompressed() const override { return (flags_ & AtFlag::Compressed) != 0; }
  [[nodiscard]] std::optional<std::string> Md5() const override;

  // Exports the attachment into a file and, when the block holds a valid
  // checksum, compares it with the file written. `buffer` is the MDF file.
  // Throws on every failure.
  void ReadDataToFile(std::streambuf& buffer, const std::string& dest_file) const;
  // Exports the attachment into a stream buffer, without checksum test.
  void ReadDataToFile(std::streambuf& buffer, std::streambuf& dest) const;

  [[nodiscard]] uint16_t Flags() const { return flags_; }
  [[nodiscard]] const std::vector<uint8_t>& Md5Bytes() const { return md5_; }
  [[nodiscard]] uint64_t OriginalSize() const { return original_size_; }
  [[nodiscard]] uint64_t EmbeddedSize() const { return embedded_size_; }
  [[nodiscard]] int64_t DataPosition() const { return data_position_; }

 private:
  void SetFlag(uint16_t flag, bool set) { flags_ = set ? flags_ | flag : flags_ & ~flag; }
  // The bytes to store in the block; false after a logged failure.
  bool CollectData(std::vector<uint8_t>& data) const;
  bool FileToBuffer(std::vector<uint8_t>& data) const;
  void CopyEmbeddedData(std::streambuf& buffer, std::streambuf& dest) const;

  uint16_t flags_ = 0;
  uint16_t creator_index_ = 0;
  std::vector<uint8_t> md5_;
  uint64_t original_size_ = 0;
  uint64_t embedded_size_ = 0;
  int64_t data_position_ = 0;
  std::string filename_;
  std::string file_type_;
};

}  // namespace mdf::detail
