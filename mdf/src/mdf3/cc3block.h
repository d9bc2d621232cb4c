// MDF 3 "CC": the conversion of a version-3 channel. The formula and table
// conversions run on the parameter list of the conversion interface; the two
// text tables are looked up here.
#pragma once

#include <cstdint>
#include <string>

#include "mdf/ichannelconversion.h"
#include "mdfblock.h"

namespace mdf::detail {

// The conversion codes of the MDF 3 CC block.
namespace Cc3Code {
constexpr uint16_t Linear = 0;
constexpr uint16_t TabularInterpolation = 1;
constexpr uint16_t Tabular = 2;
constexpr uint16_t Polynomial = 6;
constexpr uint16_t Exponential = 7;
constexpr uint16_t Logarithmic = 8;
constexpr uint16_t Rational = 9;
constexpr uint16_t Formula = 10;
constexpr uint16_t TextTable = 11;
constexpr uint16_t TextRangeTable = 12;
constexpr uint16_t Date = 132;
constexpr uint16_t Time = 133;
constexpr uint16_t OneToOne = 65535;
}  // namespace Cc3Code

class Cc3Block : public MdfBlock, public IChannelConversion {
 public:
  using ValueText = std::pair<double, std::string>;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void ListProperties(PropertyItemList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  // Written once; a block already in the file answers its size.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] const IMetaData* MetaData() const override { return nullptr; }

  void Unit(const std::string& unit) override { unit_ = unit; }
  [[nodiscard]] std::string Unit() const override { return unit_; }
  void Type(ConversionType type) override;
  [[nodiscard]] ConversionType Type() const override;
  [[nodiscard]] bool IsUnitValid() const override { return true; }
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  [[nodiscard]] uint8_t Decimals() const override { return 17; }
  // First entry whose value equals the input exactly; no default entry.
  bool ConvertValueToText(double channel_value, std::string& eng_value) const override;
  // Entry 0 is the default; the others match lower <= x <= upper on integer
  // channels and lower <= x < upper on float channels.
  bool ConvertValueRangeToText(double channel_value, std::string& eng_value) const override;

  [[nodiscard]] uint16_t Code() const { return code_; }
  void Code(uint16_t code) { code_ = code; }
  [[nodiscard]] bool RangeValid() const { return range_valid_; }
  [[nodiscard]] double RangeMin() const { return range_min_; }
  [[nodiscard]] double RangeMax() const { return range_max_; }
  void StoredRange(bool valid, double min, double max) {
    range_valid_ = valid;
    range_min_ = min;
    range_max_ = max;
  }
  [[nodiscard]] const std::vector<ValueText>& TextTable() const { return text_list_; }
  std::vector<ValueText>& TextTable() { return text_list_; }
  [[nodiscard]] const std::vector<RangeText>& RangeTable() const { return range_text_list_; }
  std::vector<RangeText>& RangeTable() { return range_text_list_; }

 private:
  // Throws unless `count` entries of `entry_size` bytes fit the block after
  // its first `used` bytes.
  void RequireEntriesInBlock(uint64_t used, uint64_t count, uint64_t entry_size) const;

  bool range_valid_ = false;
  double range_min_ = 0.0;
  double range_max_ = 0.0;
  std::string unit_;
  uint16_t code_ = Cc3Code::OneToOne;
};

// The display name of a conversion code ("Unknown" for codes without one).
std::string Cc3CodeText(uint16_t code);

}  // namespace mdf::detail
