// ##SI: the source of a channel's or a channel group's values, with a name,
// a path and a comment.
#pragma once

#include <string>

#include "mdf/isourceinformation.h"
#include "mdfblock.h"

namespace mdf::detail {

class Si4Block : public MdfBlock, public ISourceInformation {
 public:
  Si4Block();

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block once; a block already in the file answers its length.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] const IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] const std::string& Name() const override { return name_; }
  void Path(const std::string& path) override { path_ = path; }
  [[nodiscard]] const std::string& Path() const override { return path_; }
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override;
  void SourceType(mdf::SourceType type) override { source_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] mdf::SourceType SourceType() const override { return static_cast<mdf::SourceType>(source_type_); }
  void BusType(mdf::BusType type) override { bus_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] mdf::BusType BusType() const override { return static_cast<mdf::BusType>(bus_type_); }
  void Flags(uint8_t flags) override { flags_ = flags; }
  [[nodiscard]] uint8_t Flags() const override { return flags_; }

 private:
  uint8_t source_type_ = 0;
  uint8_t bus_type_ = 0;
  uint8_t flags_ = 0;
  std::string name_;
  std::string path_;
};

// Display names; "Unknown" for values outside the tables.
std::string SourceTypeToText(uint8_t type);
std::string BusTypeToText(uint8_t type);

}  // namespace mdf::detail
