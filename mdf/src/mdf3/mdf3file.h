// The file object of an MDF 3 file: the ID block and the header with the
// whole version-3 block tree below it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/mdffile.h"

namespace mdf::detail {

class Hd3Block;
class IdBlock;
class MdfBlock;

class Mdf3File : public MdfFile {
 public:
  // A new file: MDF 3 defaults in the ID block and an empty header.
  Mdf3File();
  // Takes over an ID block that the reader has read; no header yet.
  explicit Mdf3File(std::unique_ptr<IdBlock> id_block);
  ~Mdf3File() override;

  void Attachments(std::vector<IAttachment*>& dest) const override;
  void DataGroups(std::vector<IDataGroup*>& dest) const override;
  [[nodiscard]] std::string Version() const override;
  void MinorVersion(int minor) override;
  void ProgramId(const std::string& program_id) override;
  [[nodiscard]] std::string ProgramId() const override;
  [[nodiscard]] IHeader* Header() const override;
  [[nodiscard]] IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return false; }
  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool Write(std::streambuf& buffer) override;
  void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                    uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  [[nodiscard]] IDataGroup* FindParentDataGroup(const IChannel& channel) const override;

  [[nodiscard]] IdBlock& RequireIdBlock() const;
  [[nodiscard]] Hd3Block& RequireHd3Block() const;
  [[nodiscard]] MdfBlock* FindBlock(int64_t index) const;

 private:
  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd3Block> header_;
};

}  // namespace mdf::detail
