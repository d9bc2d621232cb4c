// ##CC: the MDF 4 conversion block. It gives the block fields to the
// conversion interface, owns its unit, its inverse and its references (text
// blocks or nested conversions), and implements the conversions that work
// through the references.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

class Md4Block;

namespace CcFlag {
constexpr uint16_t PrecisionValid = 0x01;
constexpr uint16_t RangeValid = 0x02;
constexpr uint16_t StatusString = 0x04;
}  // namespace CcFlag

class Cc4Block : public MdfBlock, public IChannelConversion {
 public:
  // References may be shared: a text or conversion block that several
  // references (or conversions) name is read once.
  using RefList = std::vector<std::shared_ptr<MdfBlock>>;

  Cc4Block();
  ~Cc4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  // The inverse, the unit and the references first, then this block and
  // its comment.
  [[nodiscard]] MdfBlock* Find(int64_t index) const override;
  void ListOwnedBlocks(std::vector<const MdfBlock*>& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Writes the block once; a block already in the file answers its length.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] const IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void Unit(const std::string& unit) override;
  [[nodiscard]] std::string Unit() const override;
  void Description(const std::string& description) override;
  [[nodiscard]] std::string Description() const override { return Comment(); }
  void Type(ConversionType type) override { type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ConversionType Type() const override { return static_cast<ConversionType>(type_); }
  void Decimals(uint8_t decimals) override;
  [[nodiscard]] uint8_t Decimals() const override;
  [[nodiscard]] bool IsUnitValid() const override { return Link(1) != 0; }
  [[nodiscard]] bool IsDecimalUsed() const override { return (flags_ & CcFlag::PrecisionValid) != 0; }
  [[nodiscard]] IChannelConversion* CreateInverse() override;
  [[nodiscard]] const IChannelConversion* Inverse() const override { return inverse_.get(); }
  void Range(double min, double max) override;
  [[nodiscard]] std::optional<std::pair<double, double>> Range() const override;
  void Flags(uint16_t flags) override { flags_ = flags; }
  [[nodiscard]] uint16_t Flags() const override { return flags_; }
  [[nodiscard]] uint16_t NofReferences() const override { return nof_references_; }
  void Reference(uint16_t index, const std::string& text) override;
  [[nodiscard]] std::string Reference(uint16_t index) const override;
  // The formula of an algebraic conversion lives in the first reference.
  void Formula(const std::string& formula) override;
  [[nodiscard]] const std::string& Formula() const override { return formula_; }

  bool ConvertValueToText(double channel_value, std::string& eng_value) const override;
  bool ConvertValueRangeToText(double channel_value, std::string& eng_value) const override;
  bool ConvertTextToValue(const std::string& channel_value, double& eng_value) const override;
  bool ConvertTextToText(const std::string& channel_value, std::string& eng_value) const override;

  [[nodiscard]] uint8_t Precision() const { return precision_; }
  [[nodiscard]] const RefList& References() const { return ref_list_; }
  [[nodiscard]] const Md4Block* UnitBlock() const { return unit_.get(); }

 private:
  // The result of the reference chosen by a value look-up.
  bool ReferenceResult(size_t index, double channel_value, std::string& eng_value) const;
  // The formula text follows the first reference.
  void SyncFormula();

  uint8_t type_ = 0;
  uint8_t precision_ = 0;
  uint16_t flags_ = 0;
  uint16_t nof_references_ = 0;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  std::string name_;
  std::unique_ptr<Cc4Block> inverse_;
  std::unique_ptr<Md4Block> unit_;
  RefList ref_list_;
};

}  // namespace mdf::detail
