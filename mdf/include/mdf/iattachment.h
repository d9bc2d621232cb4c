// Public interface of an attachment (##AT): a file that an MDF 4 file embeds,
// optionally deflated, or names as an external file. The header owns the
// attachments; channels and events refer to them through this interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

class IAttachment : public IBlock {
 public:
  ~IAttachment() override = default;

  // Index into the header's file-history list of the entry that created the
  // attachment; stored as given.
  virtual void CreatorIndex(uint16_t creator) = 0;
  [[nodiscard]] virtual uint16_t CreatorIndex() const = 0;

  // The file's bytes are stored in the MDF file.
  virtual void IsEmbedded(bool embedded) = 0;
  [[nodiscard]] virtual bool IsEmbedded() const = 0;

  // The stored bytes are a zlib stream of the file.
  virtual void IsCompressed(bool compressed) = 0;
  [[nodiscard]] virtual bool IsCompressed() const = 0;

  // The MD5 of the attached file as 32 upper-case hex digits; no value while
  // the block holds no valid checksum. Writing the block computes it.
  [[nodiscard]] virtual std::optional<std::string> Md5() const = 0;

  // Name or path of the attached file.
  virtual void FileName(const std::string& filename) = 0;
  [[nodiscard]] virtual const std::string& FileName() const = 0;

  // MIME type of the attached file.
  virtual void FileType(const std::string& file_type) = 0;
  [[nodiscard]] virtual const std::string& FileType() const = 0;

  [[nodiscard]] virtual IMetaData* CreateMetaData() = 0;
  [[nodiscard]] virtual const IMetaData* MetaData() const = 0;
};

}  // namespace mdf
