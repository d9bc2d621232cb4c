/*
 * Implements a channel conversion's formula conversions (linear, rational, polynomial,
 * exponential, logarithmic), its value tables and its range tables. All of them read their
 * coefficients from one parameter list whose entries hold either a double or a 64-bit mask.
 * Convert picks the computation by Type, runs it on the channel value as a double, and then turns
 * the numeric or text result into the caller's requested type. The virtual operations defined here
 * have inert defaults, and the text conversions report failure.
 */
#include "mdf/ichannelconversion.h"

#include <cmath>
#include <type_traits>

#include "saturate.h"
#include "textconv.h"
#include "valuecast.h"

namespace mdf {

namespace {

// Integer entries are read by their numeric value; if the variant holds neither a double nor a
// uint64_t, 0.0 is returned.
double AsDouble(const IChannelConversion::Value& value) {
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* mask = std::get_if<uint64_t>(&value)) return static_cast<double>(*mask);
  return 0.0;
}

// The shared steps of the version-3 exponential and logarithmic formulas.
template <typename F>
bool ConvertExpLog(const IChannelConversion& conversion, size_t nof_parameters, double x,
                   double& out, F f) {
  // Needs seven parameters p0 to p6; with fewer the conversion fails and out is left untouched.
  if (nof_parameters < 7) return false;
  const double p0 = conversion.Parameter(0);
  const double p1 = conversion.Parameter(1);
  const double p2 = conversion.Parameter(2);
  const double p3 = conversion.Parameter(3);
  const double p4 = conversion.Parameter(4);
  const double p5 = conversion.Parameter(5);
  const double p6 = conversion.Parameter(6);
  // With p3 zero the result is f(((x - p6) * p5 - p2) / p0) / p1. On a zero divisor out keeps the
  // partial result computed so far.
  if (p3 == 0.0) {
    out = (x - p6) * p5 - p2;
    if (p0 == 0.0) return false;
    out = f(out / p0);
    if (p1 == 0.0) return false;
    out = out / p1;
    return true;
  }
  // Otherwise p0 must be zero and the result is f((p2 / (x - p6) - p5) / p3) / p4; when both p0
  // and p3 are nonzero the conversion fails.
  if (p0 != 0.0) return false;
  out = p2;
  if (x - p6 == 0.0) return false;
  out = p2 / (x - p6) - p5;
  out = f(out / p3);
  if (p4 == 0.0) return false;
  out = out / p4;
  return true;
}

}  // namespace

// --- Defaults of the virtual operations -----------------------------------

void IChannelConversion::Name(const std::string&) {}
std::string IChannelConversion::Name() const { return {}; }
void IChannelConversion::Description(const std::string&) {}
std::string IChannelConversion::Description() const { return {}; }
void IChannelConversion::Decimals(uint8_t) {}
IChannelConversion* IChannelConversion::CreateInverse() { return nullptr; }
const IChannelConversion* IChannelConversion::Inverse() const { return nullptr; }
void IChannelConversion::Range(double, double) {}
std::optional<std::pair<double, double>> IChannelConversion::Range() const { return std::nullopt; }
void IChannelConversion::Flags(uint16_t) {}
uint16_t IChannelConversion::Flags() const { return 0; }
IMetaData* IChannelConversion::CreateMetaData() { return nullptr; }
const IMetaData* IChannelConversion::MetaData() const { return nullptr; }
void IChannelConversion::Formula(const std::string& formula) { formula_ = formula; }
const std::string& IChannelConversion::Formula() const { return formula_; }
uint16_t IChannelConversion::NofReferences() const { return 0; }
void IChannelConversion::Reference(uint16_t, const std::string&) {}
std::string IChannelConversion::Reference(uint16_t) const { return {}; }

bool IChannelConversion::ConvertAlgebraic(double, double&) const { return false; }
bool IChannelConversion::ConvertValueToText(double, std::string&) const { return false; }
bool IChannelConversion::ConvertValueRangeToText(double, std::string&) const { return false; }
bool IChannelConversion::ConvertTextToValue(const std::string&, double&) const { return false; }
bool IChannelConversion::ConvertTextToText(const std::string&, std::string&) const { return false; }

// --- Parameters -----------------------------------------------------------

double IChannelConversion::ValueAt(size_t index) const {
  // Indices past the end read as 0.0 instead of failing.
  return index < value_list_.size() ? AsDouble(value_list_[index]) : 0.0;
}

double IChannelConversion::Parameter(uint16_t index) const { return ValueAt(index); }

uint64_t IChannelConversion::ParameterUint(uint16_t index) const {
  // Indices past the end read as 0; a double entry goes through detail::SaturatingCast instead of
  // a plain cast.
  if (index >= value_list_.size()) return 0;
  if (const auto* mask = std::get_if<uint64_t>(&value_list_[index])) return *mask;
  if (const auto* number = std::get_if<double>(&value_list_[index])) {
    return detail::SaturatingCast<uint64_t>(*number);
  }
  return 0;
}

void IChannelConversion::Parameter(uint16_t index, double parameter) {
  // Writing past the end extends the list and fills the gap with double zeros: setting index 3 on
  // an empty list gives four entries.
  if (value_list_.size() <= index) value_list_.resize(size_t{index} + 1, Value{0.0});
  value_list_[index] = parameter;
}

void IChannelConversion::Parameter(uint16_t index, uint64_t parameter) {
  // Only bitfield-to-text conversions keep raw 64-bit masks; every other type stores the parameter
  // as a double.
  if (Type() != ConversionType::BitfieldToText) {
    Parameter(index, static_cast<double>(parameter));
    return;
  }
  // Gap entries here are integer zeros, so the list holds masks throughout.
  if (value_list_.size() <= index) value_list_.resize(size_t{index} + 1, Value{uint64_t{0}});
  value_list_[index] = parameter;
}

// A table's default is its last element. An element stored as an integer is
// taken by its value rather than failing the look-up.
double IChannelConversion::TableDefault() const {
  return value_list_.empty() ? 0.0 : AsDouble(value_list_.back());
}

// --- Formulas -------------------------------------------------------------

bool IChannelConversion::ConvertLinear(double channel_value, double& eng_value) const {
  // One parameter gives a constant, and two or more give p0 + p1 * x, ignoring any extras. With
  // {10, 2} and x = 3 the result is 16.
  if (value_list_.empty()) return false;
  if (value_list_.size() == 1) {
    eng_value = ValueAt(0);
  } else {
    eng_value = ValueAt(0) + ValueAt(1) * channel_value;
  }
  return true;
}

bool IChannelConversion::ConvertRational(double channel_value, double& eng_value) const {
  // The result is (p0 x² + p1 x + p2) / (p3 x² + p4 x + p5); a zero denominator fails and leaves
  // the numerator in eng_value. With {0, 1, 0, 0, 0, 2} and x = 4 the result is 4 / 2 = 2.
  if (value_list_.size() < 6) return false;
  const double x = channel_value;
  eng_value = ValueAt(0) * x * x + ValueAt(1) * x + ValueAt(2);
  const double denominator = ValueAt(3) * x * x + ValueAt(4) * x + ValueAt(5);
  if (denominator == 0.0) return false;
  eng_value /= denominator;
  return true;
}

bool IChannelConversion::ConvertPolynomial(double channel_value, double& eng_value) const {
  if (value_list_.size() < 6) return false;
  // With t = x - p4 - p5 the result is (p1 - p3 t) / (p2 t - p0). With {0, 10, 1, 0, 0, 0} and x =
  // 5 it is 10 / 5 = 2.
  const double t = (channel_value - ValueAt(4)) - ValueAt(5);
  eng_value = ValueAt(1) - t * ValueAt(3);
  const double denominator = t * ValueAt(2) - ValueAt(0);
  if (denominator == 0.0) return false;
  eng_value /= denominator;
  return true;
}

bool IChannelConversion::ConvertExponential(double channel_value, double& eng_value) const {
  return ConvertExpLog(*this, value_list_.size(), channel_value, eng_value,
                       [](double v) { return std::exp(v); });
}

bool IChannelConversion::ConvertLogarithmic(double channel_value, double& eng_value) const {
  return ConvertExpLog(*this, value_list_.size(), channel_value, eng_value,
                       [](double v) { return std::log(v); });
}

// --- Tables ---------------------------------------------------------------

bool IChannelConversion::LookUpValueToValue(double x, double& eng_value, bool interpolate) const {
  const size_t n = value_list_.size();
  // The list holds key/value pairs, walked up to nof_values_ pairs, and fewer than one pair fails.
  // The walk stops at the first key above x, so keys are expected in ascending order.
  if (n < 2) return false;
  for (size_t i = 0; 2 * i + 1 < n && i < nof_values_; ++i) {
    const double key = ValueAt(2 * i);
    const double value = ValueAt(2 * i + 1);
    if (key == x) {
      eng_value = value;
      return true;
    }
    if (key > x) {
      if (i == 0) {
        eng_value = value;  // inputs below the table take its first value
        return true;
      }
      const double prev_key = ValueAt(2 * i - 2);
      const double prev_value = ValueAt(2 * i - 1);
      const double span = key - prev_key;
      if (span == 0.0) return false;
      // For pairs 0→0 and 10→100 and x = 4 the ratio is 0.4: interpolation gives 40, and the
      // nearest-key choice gives 0.
      const double ratio = (x - prev_key) / span;
      if (interpolate) {
        eng_value = prev_value + (value - prev_value) * ratio;
      } else {
        eng_value = ratio <= 0.5 ? prev_value : value;  // a tie goes to the lower key
      }
      return true;
    }
  }
  // TableDefault is the list's last element.
  eng_value = TableDefault();  // inputs beyond the table take its last value
  return true;
}

bool IChannelConversion::ConvertValueToValueInterpolated(double channel_value,
                                                         double& eng_value) const {
  return LookUpValueToValue(channel_value, eng_value, true);
}

bool IChannelConversion::ConvertValueToValue(double channel_value, double& eng_value) const {
  return LookUpValueToValue(channel_value, eng_value, false);
}

bool IChannelConversion::ConvertValueRangeToValue(double channel_value, double& eng_value) const {
  const size_t n = value_list_.size();
  if (n == 0) return false;
  const bool integer = IsChannelInteger();
  const bool floating = IsChannelFloat();
  // Rows are lower, upper and value triples. Integer channels match including the upper bound,
  // float channels exclude it, and a channel that is neither never matches. With the row 0, 10, 5
  // and x = 10, an integer channel gets 5 and a float channel falls through to the default.
  for (size_t i = 0; 3 * i + 2 < n && i < nof_values_; ++i) {
    const double lower = ValueAt(3 * i);
    const double upper = ValueAt(3 * i + 1);
    const bool inside = (integer && lower <= channel_value && channel_value <= upper) ||
                        (floating && lower <= channel_value && channel_value < upper);
    if (inside) {
      eng_value = ValueAt(3 * i + 2);
      return true;
    }
  }
  eng_value = TableDefault();
  return true;
}

// --- Convert --------------------------------------------------------------

template <typename T, typename V>
bool IChannelConversion::Convert(const T& channel_value, V& eng_value) const {
  const auto x = static_cast<double>(channel_value);
  double result = 0.0;
  std::string text;
  bool ok = true;
  bool text_result = false;
  switch (Type()) {
    case ConversionType::Linear:
      ok = ConvertLinear(x, result);
      break;
    case ConversionType::Rational:
      ok = ConvertRational(x, result);
      break;
    case ConversionType::Algebraic:
      ok = ConvertAlgebraic(x, result);
      break;
    case ConversionType::ValueToValueInterpolation:
      ok = ConvertValueToValueInterpolated(x, result);
      break;
    case ConversionType::ValueToValue:
      ok = ConvertValueToValue(x, result);
      break;
    case ConversionType::ValueRangeToValue:
      ok = ConvertValueRangeToValue(x, result);
      break;
    case ConversionType::Polynomial:
      ok = ConvertPolynomial(x, result);
      break;
    case ConversionType::Exponential:
      ok = ConvertExponential(x, result);
      break;
    case ConversionType::Logarithmic:
      ok = ConvertLogarithmic(x, result);
      break;
    case ConversionType::ValueToText:
      text_result = true;
      ok = ConvertValueToText(x, text);
      break;
    case ConversionType::ValueRangeToText:
      text_result = true;
      ok = ConvertValueRangeToText(x, text);
      break;
    // Types without a case here pass the value through unchanged and report success.
    default:
      result = x;
      break;
  }
  if constexpr (std::is_same_v<V, std::string>) {
    if (text_result) {
      if (ok) eng_value = std::move(text);  // a failed look-up leaves the text as it was
    } else {
      // Numeric results are formatted with the conversion's own decimal count when IsDecimalUsed
      // holds, and with 6 decimals otherwise.
      eng_value = FixedDoubleText(result, IsDecimalUsed() ? Decimals() : 6, false, "");
    }
  } else {
    static_assert(std::is_arithmetic_v<V>, "text or arithmetic engineering values only");
    if (text_result) {
      // A text result is parsed into the numeric type, while ok still reports whether the text
      // conversion succeeded.
      detail::ValueFromText(text, eng_value);
    } else {
      eng_value = detail::ValueFromDouble<V>(result);
    }
  }
  return ok;
}

// Convert's body lives only in this file, so each input/output pair that callers use is
// instantiated here: uint64_t, int64_t and double inputs, each with text and ten numeric outputs.
#define BUSROW_CONVERT_INSTANCES(T)                                        \
  template bool IChannelConversion::Convert(const T&, std::string&) const; \
  template bool IChannelConversion::Convert(const T&, double&) const;      \
  template bool IChannelConversion::Convert(const T&, float&) const;       \
  template bool IChannelConversion::Convert(const T&, uint8_t&) const;     \
  template bool IChannelConversion::Convert(const T&, uint16_t&) const;    \
  template bool IChannelConversion::Convert(const T&, uint32_t&) const;    \
  template bool IChannelConversion::Convert(const T&, uint64_t&) const;    \
  template bool IChannelConversion::Convert(const T&, int8_t&) const;      \
  template bool IChannelConversion::Convert(const T&, int16_t&) const;     \
  template bool IChannelConversion::Convert(const T&, int32_t&) const;     \
  template bool IChannelConversion::Convert(const T&, int64_t&) const;

BUSROW_CONVERT_INSTANCES(uint64_t)
BUSROW_CONVERT_INSTANCES(int64_t)
BUSROW_CONVERT_INSTANCES(double)

#undef BUSROW_CONVERT_INSTANCES

}  // namespace mdf
