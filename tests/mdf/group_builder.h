// MDF 4 data groups, channel groups and channels built byte by byte for the
// tests of the record reader and the observers, and a reader of the built
// tree that does what the file reader does for a data group.
#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "common/mdf_builder.h"
#include "mdf/ichannel.h"
#include "mdf4/cg4block.h"
#include "mdf4/cn4block.h"
#include "mdf4/dg4block.h"
#include "mdfblock.h"

namespace testutil {

struct CnFields {
  uint8_t type = 0;
  uint8_t data_type = 0;
  uint32_t byte_offset = 0;
  uint8_t bit_offset = 0;
  uint32_t bit_count = 8;
  uint32_t flags = 0;
  uint32_t invalid_bit = 0;
};

inline std::vector<uint8_t> CnData(const CnFields& cn) {
  ByteWriter writer;
  writer.U8(cn.type).U8(0).U8(cn.data_type).U8(cn.bit_offset).U32(cn.byte_offset).U32(cn.bit_count);
  writer.U32(cn.flags).U32(cn.invalid_bit).U8(0).U8(0).U16(0);
  for (int i = 0; i < 6; ++i) writer.F64(0.0);
  return writer.bytes();
}

struct CgFields {
  uint64_t record_id = 0;
  uint64_t cycles = 0;
  uint16_t flags = 0;
  uint32_t data_bytes = 0;
  uint32_t invalid_bytes = 0;
};

inline std::vector<uint8_t> CgData(const CgFields& cg) {
  ByteWriter writer;
  writer.U64(cg.record_id).U64(cg.cycles).U16(cg.flags).U16('/').Zeros(4).U32(cg.data_bytes).U32(cg.invalid_bytes);
  return writer.bytes();
}

inline std::vector<uint8_t> DgData(uint8_t record_id_size) {
  ByteWriter writer;
  writer.U8(record_id_size).Zeros(7);
  return writer.bytes();
}

// Adds a TX block holding `text`; answers its position.
inline int64_t AddText(MdfFile& file, const std::string& text) {
  return file.Add4("##TX", {}, TextBytes(text, (text.size() + 8) / 8 * 8));
}

// Adds a CN block named `name` with signal data link `data`.
inline int64_t AddChannel(MdfFile& file, const std::string& name, const CnFields& cn, int64_t data = 0) {
  const int64_t name_tx = AddText(file, name);
  return file.Add4("##CN", {0, 0, name_tx, 0, 0, data, 0, 0}, CnData(cn));
}

// Chains the channels through link 0 and answers a CG block over them.
inline int64_t AddGroup(MdfFile& file, const std::string& name, const CgFields& cg,
                        const std::vector<int64_t>& channels) {
  for (size_t i = 0; i + 1 < channels.size(); ++i) file.SetLink4(channels[i], 0, channels[i + 1]);
  const int64_t name_tx = name.empty() ? 0 : AddText(file, name);
  return file.Add4("##CG", {0, channels.empty() ? 0 : channels.front(), name_tx, 0, 0, 0}, CgData(cg));
}

// A DG over the chained groups with the data block at `data`.
inline int64_t AddDataGroup(MdfFile& file, uint8_t record_id_size, const std::vector<int64_t>& groups,
                            int64_t data) {
  for (size_t i = 0; i + 1 < groups.size(); ++i) file.SetLink4(groups[i], 0, groups[i + 1]);
  return file.Add4("##DG", {0, groups.empty() ? 0 : groups.front(), data, 0}, DgData(record_id_size));
}

// Reads the data group at `position` with its groups and channels, and gives
// every VLSD channel whose data link names a channel group that group's
// record id, as the file reader does.
inline std::unique_ptr<mdf::detail::Dg4Block> ReadDataGroup(std::streambuf& buffer, int64_t position) {
  auto dg = std::make_unique<mdf::detail::Dg4Block>();
  mdf::detail::SetStreamPosition(buffer, position);
  dg->Read(buffer);
  dg->ReadCgList(buffer);
  for (const auto& cg : dg->Cg4List()) {
    cg->ReadCnList(buffer);
    cg->ReadSrList(buffer);
  }
  for (const auto& cg : dg->Cg4List()) {
    for (const auto& cn : cg->Cn4List()) {
      if (cn->SignalDataLink() == 0) continue;
      const auto* vlsd_group = dynamic_cast<const mdf::detail::Cg4Block*>(dg->Find(cn->SignalDataLink()));
      if (vlsd_group != nullptr && cn->Type() == mdf::ChannelType::Vlsd) cn->VlsdRecordId(vlsd_group->RecordId());
    }
  }
  return dg;
}

}  // namespace testutil
