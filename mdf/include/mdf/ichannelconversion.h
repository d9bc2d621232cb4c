// Public interface of a channel conversion: turns a channel's raw value into
// its engineering value, a number or a text.
//
// The interface carries the parameter list and the formula conversions that
// every file version shares (linear, rational, the value tables and the
// version-3 polynomial, exponential and logarithmic formulas); the conversion
// blocks supply their fields and the text look-ups.
//
//   double engineering = 0.0;
//   const bool ok = conversion.Convert(raw_value, engineering);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mdf/iblock.h"

namespace mdf {

class IMetaData;

enum class ConversionType : uint8_t {
  NoConversion = 0,
  Linear = 1,
  Rational = 2,
  Algebraic = 3,
  ValueToValueInterpolation = 4,
  ValueToValue = 5,
  ValueRangeToValue = 6,
  ValueToText = 7,
  ValueRangeToText = 8,
  TextToValue = 9,
  TextToText = 10,
  BitfieldToText = 11,
  // Version 3 only.
  Polynomial = 30,
  Exponential = 31,
  Logarithmic = 32,
  Date = 33,
  Time = 34,
};

class IChannelConversion : public IBlock {
 public:
  // A conversion value: alternative 0 for the bit masks of a bit-field
  // conversion, alternative 1 for everything else.
  using Value = std::variant<uint64_t, double>;

  // A text that copies share instead of duplicating: the entries of a
  // version-3 range table may all name one text block, and every copy of
  // the table (one per channel data type) refers to the one text read.
  class SharedText {
   public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}  // NOLINT
    SharedText(const char* text) : SharedText(std::string(text)) {}                                // NOLINT
    explicit SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    operator const std::string&() const { return Text(); }  // NOLINT
    [[nodiscard]] const std::string& Text() const {
      static const std::string kNone;
      return text_ ? *text_ : kNone;
    }
    [[nodiscard]] bool empty() const { return Text().empty(); }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.Text() == b.Text(); }
    friend bool operator!=(const SharedText& a, const SharedText& b) { return !(a == b); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.Text(); }

   private:
    std::shared_ptr<const std::string> text_;
  };

  // An entry of the version-3 text-range table.
  struct RangeText {
    double lower = 0.0;
    double upper = 0.0;
    uint32_t link = 0;
    SharedText text;
  };

  ~IChannelConversion() override = default;

  virtual void Name(const std::string& name);
  [[nodiscard]] virtual std::string Name() const;

  virtual void Description(const std::string& description);
  [[nodiscard]] virtual std::string Description() const;

  virtual void Unit(const std::string& unit) = 0;
  [[nodiscard]] virtual std::string Unit() const = 0;
  [[nodiscard]] virtual bool IsUnitValid() const = 0;

  virtual void Type(ConversionType type) = 0;
  [[nodiscard]] virtual ConversionType Type() const = 0;

  [[nodiscard]] virtual bool IsDecimalUsed() const = 0;
  virtual void Decimals(uint8_t decimals);
  [[nodiscard]] virtual uint8_t Decimals() const = 0;

  [[nodiscard]] virtual IChannelConversion* CreateInverse();
  [[nodiscard]] virtual const IChannelConversion* Inverse() const;

  virtual void Range(double min, double max);
  [[nodiscard]] virtual std::optional<std::pair<double, double>> Range() const;

  virtual void Flags(uint16_t flags);
  [[nodiscard]] virtual uint16_t Flags() const;

  [[nodiscard]] virtual IMetaData* CreateMetaData();
  [[nodiscard]] virtual const IMetaData* MetaData() const;

  virtual void Formula(const std::string& formula);
  [[nodiscard]] virtual const std::string& Formula() const;

  [[nodiscard]] virtual uint16_t NofReferences() const;
  virtual void Reference(uint16_t index, const std::string& text);
  [[nodiscard]] virtual std::string Reference(uint16_t index) const;

  // Each writes its result to `out` and answers true; a failure answers
  // false and leaves in `out` what the steps had written so far.
  virtual bool ConvertLinear(double channel_value, double& eng_value) const;
  virtual bool ConvertRational(double channel_value, double& eng_value) const;
  // The formula text is never evaluated: always false.
  virtual bool ConvertAlgebraic(double channel_value, double& eng_value) const;
  virtual bool ConvertValueToValueInterpolated(double channel_value, double& eng_value) const;
  virtual bool ConvertValueToValue(double channel_value, double& eng_value) const;
  virtual bool ConvertValueRangeToValue(double channel_value, double& eng_value) const;
  virtual bool ConvertValueToText(double channel_value, std::string& eng_value) const;
  virtual bool ConvertValueRangeToText(double channel_value, std::string& eng_value) const;
  virtual bool ConvertTextToValue(const std::string& channel_value, double& eng_value) const;
  virtual bool ConvertTextToText(const std::string& channel_value, std::string& eng_value) const;
  virtual bool ConvertPolynomial(double channel_value, double& eng_value) const;
  virtual bool ConvertLogarithmic(double channel_value, double& eng_value) const;
  virtual bool ConvertExponential(double channel_value, double& eng_value) const;

  // Element `index` of the value list as a float; 0.0 beyond the list.
  [[nodiscard]] double Parameter(uint16_t index) const;
  // The same element as an integer (a float truncated, saturating).
  [[nodiscard]] uint64_t ParameterUint(uint16_t index) const;
  // Stores a float, growing the list with 0.0 elements.
  void Parameter(uint16_t index, double parameter);
  // Stores an integer for a bit-field conversion, a float otherwise.
  void Parameter(uint16_t index, uint64_t parameter);

  [[nodiscard]] uint16_t NofValues() const { return nof_values_; }

  // The data type (ChannelDataType) of the owning channel; decides how the
  // range tables treat their bounds.
  void SetChannelDataType(uint8_t data_type) { channel_data_type_ = data_type; }
  [[nodiscard]] bool IsChannelInteger() const { return channel_data_type_ <= 3; }
  [[nodiscard]] bool IsChannelFloat() const {
    return channel_data_type_ == 4 || channel_data_type_ == 5;
  }

  // Converts a channel value (uint64_t, int64_t or double) into an
  // engineering value: std::string or an arithmetic type. Answers whether
  // the conversion succeeded; a text result is written even then.
  template <typename T, typename V>
  bool Convert(const T& channel_value, V& eng_value) const;

 protected:
  // Set by the block readers from the file's value count; it bounds every
  // table look-up, whatever the length of the value list.
  uint16_t nof_values_ = 0;
  std::vector<Value> value_list_;
  uint8_t channel_data_type_ = 0;
  std::string formula_;
  std::vector<std::pair<double, std::string>> text_list_;  // version-3 value-to-text
  std::vector<RangeText> range_text_list_;                 // version-3 range-to-text

  // Element `index` as a float, for indices past 16 bits too.
  [[nodiscard]] double ValueAt(size_t index) const;

 private:
  // The value a table look-up falls back to: its last element.
  [[nodiscard]] double TableDefault() const;
  bool LookUpValueToValue(double channel_value, double& eng_value, bool interpolate) const;
};

}  // namespace mdf
