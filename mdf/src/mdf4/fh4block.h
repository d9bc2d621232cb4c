// ##FH: one entry of the file history, with its time record and an XML
// comment that names the tool.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/ifilehistory.h"
#include "mdf4/mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Fh4Block : public MdfBlock, public IFileHistory {
 public:
  // A new entry carries its creation time as UTC.
  Fh4Block();

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block once; a block already in the file answers its length.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] const IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Time(uint64_t ns_since_1970) override { timestamp_.SetTime(ns_since_1970); }
  void Time(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  [[nodiscard]] uint64_t Time() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* TimeRecord() const override { return &timestamp_; }

 private:
  Mdf4Timestamp timestamp_;
};

}  // namespace mdf::detail
