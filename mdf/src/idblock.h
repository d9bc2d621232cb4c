// The 64-byte identification block at file offset 0 of every MDF file.
// Byte order and version number live in the block base so that Init hands
// them to every block of the tree.
#pragma once

#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

// Bits of the standard unfinalized flags.
enum class UnfinalizedFlag : uint16_t {
  UpdateCgCount = 0x01,
  UpdateSrCount = 0x02,
  UpdateLastDtLength = 0x04,
  UpdateLastRdLength = 0x08,
  UpdateLastDlLength = 0x10,
  UpdateVlsdDataLength = 0x20,
  UpdateVlsdOffset = 0x40,
};

class IdBlock : public MdfBlock {
 public:
  IdBlock();

  void ListProperties(PropertyItemList& dest) const override;
  // Reads the block from offset 0; answers 64. A version-4 file is
  // little-endian whatever its byte-order field holds.
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block at offset 0 unless it is there already; answers 64.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] std::string FileId() const;
  [[nodiscard]] std::string Version() const;
  [[nodiscard]] std::string ProgramId() const;
  void ProgramId(const std::string& program) { program_id_ = program; }
  [[nodiscard]] uint16_t FloatFormat() const { return float_format_; }
  [[nodiscard]] uint16_t CodePage() const { return code_page_; }
  // Version 3.30 and later: the code page of the file's texts (65001 UTF-8,
  // 0 none given).
  void CodePage(uint16_t code_page) { code_page_ = code_page; }

  // 2 gives "4.20" / 420 on a version-4 block. A format identifier that does
  // not start with a digit raises std::invalid_argument.
  void MinorVersion(int minor);
  void SetMdf3Defaults();
  [[nodiscard]] bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const;
  void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags, uint16_t custom_flags);

 private:
  std::string file_id_ = "MDF     ";
  std::string format_id_ = "4.20";
  std::string program_id_ = "RirOvido";
  uint16_t float_format_ = 0;
  uint16_t code_page_ = 0;
  uint16_t standard_flags_ = 0;
  uint16_t custom_flags_ = 0;
};

}  // namespace mdf::detail
