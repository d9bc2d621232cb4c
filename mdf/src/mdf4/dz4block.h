// DZ: the payload of another data block (DT, SD, RD, DV, DI, RV, RI)
// deflated with zlib, optionally after a byte transposition of its records.
// The payload is inflated on every copy and never kept in the block.
#pragma once

#include <string>

#include "datablock.h"

namespace mdf::detail {

class Dz4Block : public DataBlock {
 public:
  enum ZipType : uint8_t { kDeflate = 0, kTransposeDeflate = 1 };

  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  uint64_t Write(std::streambuf& buffer) override;
  // The inflated size.
  [[nodiscard]] uint64_t DataSize() const override { return orig_data_length_; }
  // Both copies fail (std::runtime_error) when the stream does not inflate
  // to exactly the original length, or the zip type is unknown.
  uint64_t CopyPayloadToStream(std::streambuf& buffer, std::streambuf& dest) const override;
  uint64_t CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                               uint64_t& index) const override;
  // Inflates the payload in record order into `size` bytes at `dest`, each
  // of them written or the copy fails, with the checks of
  // CopyPayloadToBuffer; `size` must be DataSize(). For a caller that does
  // not zero the bytes first.
  void InflatePayload(std::streambuf& buffer, uint8_t* dest, uint64_t size) const;
  // Inflates the payload into `size` bytes at `dest` as it was deflated, a
  // transposed block's bytes still column by column, with the checks of
  // CopyPayloadToBuffer; `size` must be DataSize(). For a reader that puts
  // the records in order as it goes, holding the payload once.
  void InflateStored(std::streambuf& buffer, uint8_t* dest, uint64_t size) const;
  // Loads the inflated payload; the data vector otherwise holds the
  // compressed bytes of the write path.
  uint64_t LoadData(std::streambuf& buffer) override;
  // Compresses `data` by the zip type and parameter set before.
  bool SetData(const std::vector<uint8_t>& data) override;

  // Takes the fields of a DZ block without links at `file_position` whose
  // `compressed` bytes follow its fields, as checked by Read before: what
  // Read would have set, without reading it again.
  void SetListedHeader(int64_t file_position, const char* orig_type, uint8_t zip_type, uint32_t parameter,
                       uint64_t orig_length, uint64_t compressed);

  [[nodiscard]] const std::string& OrigBlockType() const { return orig_block_type_; }
  void OrigBlockType(const std::string& type) { orig_block_type_ = type; }
  [[nodiscard]] uint8_t Type() const { return type_; }
  void Type(uint8_t type) { type_ = type; }
  [[nodiscard]] uint32_t Parameter() const { return parameter_; }
  void Parameter(uint32_t parameter) { parameter_ = parameter; }
  [[nodiscard]] uint64_t CompressedLength() const { return data_length_; }

 private:
  std::string orig_block_type_ = "DT";
  uint8_t type_ = kDeflate;
  uint32_t parameter_ = 0;
  uint64_t orig_data_length_ = 0;
  uint64_t data_length_ = 0;
};

}  // namespace mdf::detail
