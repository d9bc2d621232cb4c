// Base of the blocks whose payload stays in the file (DT, SD, RD, DV, DI,
// RV, RI, DZ and the MDF 3 data block). The tree read keeps only where the
// payload lies; the copy operations fetch it on demand, so files far larger
// than memory can be opened.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "mdfblock.h"

namespace mdf {
class IDataGroup;
}

namespace mdf::detail {

class DataBlock : public MdfBlock {
 public:
  // Payload size in bytes.
  [[nodiscard]] virtual uint64_t DataSize() const = 0;
  // Copies the payload to `dest`; answers the bytes `dest` accepted. A file
  // that ends inside the payload fails with the short-read error.
  virtual uint64_t CopyPayloadToStream(std::streambuf& buffer, std::streambuf& dest) const;
  // Copies the payload into `dest` from `index` on and advances `index`.
  // `dest` is not resized: no room for the whole payload throws
  // "Buffer overflow detected." before anything is copied.
  virtual uint64_t CopyPayloadToBuffer(std::streambuf& buffer, std::vector<uint8_t>& dest,
                                       uint64_t& index) const;
  virtual void SetDataGroup(IDataGroup* data_group) { data_group_ = data_group; }
  // Reads the payload into the block's own data vector.
  virtual uint64_t LoadData(std::streambuf& buffer);
  // The payload to write.
  virtual bool SetData(const std::vector<uint8_t>& data);

  // Takes the header a block without links at `file_position` has, whose
  // payload of `data_size` bytes was checked against the file before: what
  // Read would have set, without reading it again.
  void SetPlainHeader(int64_t file_position, const std::string& block_id, uint64_t data_size);

  [[nodiscard]] int64_t DataPosition() const { return data_position_; }
  [[nodiscard]] IDataGroup* DataGroup() const { return data_group_; }
  [[nodiscard]] const std::vector<uint8_t>& Data() const { return data_; }
  void ClearData() { data_.clear(); }

 protected:
  // Header and links; the payload follows at the data position.
  uint64_t ReadPlain(std::streambuf& buffer);
  // Block length less header and links; 0 for a block too short for them.
  [[nodiscard]] uint64_t PlainDataSize() const;
  // Appends header and links with the current data vector as payload.
  uint64_t WritePlain(std::streambuf& buffer, const char* block_id);

  int64_t data_position_ = 0;
  IDataGroup* data_group_ = nullptr;
  std::vector<uint8_t> data_;
};

// Copies `size` payload bytes at `data_position` of the file into `dest`
// from `index` on, as DataBlock::CopyPayloadToBuffer does for a block read
// in place; answers `size`.
uint64_t CopyFileBytesToBuffer(std::streambuf& buffer, int64_t data_position, uint64_t size,
                               std::vector<uint8_t>& dest, uint64_t& index);

// Throws "Buffer overflow detected." unless `size` bytes fit into a buffer
// of `buffer_size` bytes from `index` on.
void RequireRoom(uint64_t buffer_size, uint64_t index, uint64_t size);

}  // namespace mdf::detail
