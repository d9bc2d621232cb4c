// The MDF 4 file object: owns the ID block and the header and through them
// the whole block tree. It also repairs, in memory, a file whose ID block
// marks it as not finalized.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "idblock.h"
#include "mdf/mdffile.h"
#include "mdf4/hd4block.h"

namespace mdf::detail {

class Mdf4File : public MdfFile {
 public:
  // A new file: ID block defaults and an empty header.
  Mdf4File();
  // Takes over an ID block already read; the header is read later.
  explicit Mdf4File(std::unique_ptr<IdBlock> id_block);
  ~Mdf4File() override;

  void Attachments(std::vector<IAttachment*>& dest) const override;
  void DataGroups(std::vector<IDataGroup*>& dest) const override;
  [[nodiscard]] std::string Version() const override;
  using MdfFile::MinorVersion;
  void MinorVersion(int minor) override;
  void ProgramId(const std::string& program_id) override;
  [[nodiscard]] std::string ProgramId() const override;
  [[nodiscard]] IHeader* Header() const override { return hd_block_.get(); }
  [[nodiscard]] IAttachment* CreateAttachment() override;
  [[nodiscard]] IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return true; }
  void ReadHeader(std::streambuf& buffer) override;
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  void ReadEverythingButData(std::streambuf& buffer) override;
  bool Write(std::streambuf& buffer) override;
  void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                    uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  [[nodiscard]] bool FinalizeDone() const override { return finalize_done_; }
  [[nodiscard]] IDataGroup* FindParentDataGroup(const IChannel& channel) const override;

  // Repairs what the unfinalized flags name, in memory only; false when a
  // part could not be repaired (each such part is logged).
  bool FinalizeFile(std::streambuf& buffer);
  // Channel arrays take their block references; every channel its number
  // of array values per sample.
  void ResolveArrayReferences();

  // std::domain_error while the block does not exist.
  [[nodiscard]] IdBlock& Id() const;
  [[nodiscard]] Hd4Block& Hd() const;
  [[nodiscard]] MdfBlock* Find(int64_t index) const;

 private:
  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd4Block> hd_block_;
  bool finalize_done_ = false;
};

}  // namespace mdf::detail
