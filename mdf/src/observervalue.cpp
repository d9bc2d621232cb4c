// Value access of a channel observer: raw and engineering values of one
// stored sample as the caller's type. The typed getter is picked by the
// channel's data type, not by the observer's value type, so any typed
// observer answers any of the types below.
#include <algorithm>
#include <sstream>
#include <type_traits>

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelobserver.h"
#include "saturate.h"
#include "textconv.h"
#include "timeconv.h"
#include "valuecast.h"

namespace mdf {

using detail::NumberTo;

namespace {

// These are compared with the channel's data type cast to uint8_t. Codes 6 to 9 are text, 10 to 12
// are byte arrays, and 13 and 14 are read as unsigned nanosecond counts.
constexpr uint8_t kUnsignedLe = 0;
constexpr uint8_t kUnsignedBe = 1;
constexpr uint8_t kSignedLe = 2;
constexpr uint8_t kSignedBe = 3;
constexpr uint8_t kFloatLe = 4;
constexpr uint8_t kFloatBe = 5;
constexpr uint8_t kFirstText = 6;
constexpr uint8_t kLastText = 9;
constexpr uint8_t kLastBytes = 12;
constexpr uint8_t kCanOpenDate = 13;
constexpr uint8_t kCanOpenTime = 14;

bool IsText(uint8_t type) { return type >= kFirstText && type <= kLastText; }
// For example, 10, 11 and 12 are byte types, 9 is text, and 13 is neither.
bool IsBytes(uint8_t type) { return type > kLastText && type <= kLastBytes; }


// A number as the stream extraction reads it from the start of the text, 0
// when there is none. A text stays whole: cutting it at its first blank
// would lose what follows.
template <typename V>
V TextTo(const std::string& text) {
  if constexpr (std::is_same_v<V, std::string>) {
    return text;
  } else {
    std::istringstream input(text);
    // A stream read into uint8_t would take a character, so the code of the first non-blank
    // character is returned. Text "65" gives 54, the code of '6'.
    if constexpr (std::is_same_v<V, uint8_t>) {
      char first = 0;
      return input >> first ? static_cast<uint8_t>(first) : uint8_t{0};
    } else {
      V value{};
      // Extraction stops at the first character that cannot continue the number. For double,
      // "12abc" gives 12 and "abc" gives 0.
      if (!(input >> value)) return V{};
      return value;
    }
  }
}

}  // namespace

template <typename V>
bool IChannelObserver::GetSampleValue(uint64_t sample, V& value, uint64_t array_index) const {
  if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
    value.clear();
    const auto type = static_cast<uint8_t>(channel_->DataType());
    // Only byte-array types fill the vector. array_index is not used for bytes.
    return IsBytes(type) && GetSampleByteArray(sample, value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    value.clear();
    const auto type = static_cast<uint8_t>(channel_->DataType());
    switch (type) {
      case kUnsignedLe:
      case kUnsignedBe: {
        uint64_t number = 0;
        const bool valid = GetSampleUnsigned(sample, number, array_index);
        // The number is written even when the read fails, so a failed sample gives "0" together
        // with false.
        value = std::to_string(number);
        return valid;
      }
      case kSignedLe:
      case kSignedBe: {
        int64_t number = 0;
        const bool valid = GetSampleSigned(sample, number, array_index);
        value = std::to_string(number);
        return valid;
      }
      case kFloatLe:
      case kFloatBe: {
        double number = 0.0;
        const bool valid = GetSampleFloat(sample, number, array_index);
        // Six decimals are asked for when the channel does not use its own decimal count.
        const uint8_t decimals = channel_->IsDecimalUsed() ? channel_->Decimals() : 6;
        value = FixedDoubleText(number, decimals, false, {});
        return valid;
      }
      case kCanOpenDate:
      case kCanOpenTime: {
        uint64_t ns = 0;
        const bool valid = GetSampleUnsigned(sample, ns, array_index);
        value = NsToLocalIsoText(ns);
        return valid;
      }
      default:
        // Byte-array channels are read as text here, through GetSampleText.
        if (IsText(type) || IsBytes(type)) return GetSampleText(sample, value, array_index);
        return false;
    }
  } else {
    // Reset first, so every false answer below leaves V{}.
    value = V{};
    const auto type = static_cast<uint8_t>(channel_->DataType());
    switch (type) {
      case kUnsignedLe:
      case kUnsignedBe:
      // The CANopen date and time types give their nanosecond count as a plain number here, not as
      // text.
      case kCanOpenDate:
      case kCanOpenTime: {
        uint64_t number = 0;
        const bool valid = GetSampleUnsigned(sample, number, array_index);
        value = NumberTo<V>(number);
        return valid;
      }
      case kSignedLe:
      case kSignedBe: {
        int64_t number = 0;
        const bool valid = GetSampleSigned(sample, number, array_index);
        value = NumberTo<V>(number);
        return valid;
      }
      case kFloatLe:
      case kFloatBe: {
        double number = 0.0;
        const bool valid = GetSampleFloat(sample, number, array_index);
        value = NumberTo<V>(number);
        return valid;
      }
      default:
        break;
    }
    if (IsText(type)) {
      std::string text;
      const bool valid = GetSampleText(sample, text, array_index);
      value = TextTo<V>(text);
      return valid;
    }
    if (IsBytes(type)) {
      std::vector<uint8_t> bytes;
      const bool valid = GetSampleByteArray(sample, bytes);
      // Only the first byte is used, and always from element 0. For example, bytes {0x12, 0x34}
      // give 18, and an empty array gives V{}.
      value = bytes.empty() ? V{} : NumberTo<V>(uint64_t{bytes[0]});
      return valid;
    }
    // Codes above 14 answer false with V{}.
    return false;
  }
}

namespace {

// The text of a text channel after its conversion: a text-to-text table
// applies, no conversion keeps the text, any other type gives "".
std::string ConvertText(const IChannelConversion& conversion, const std::string& text) {
  switch (conversion.Type()) {
    case ConversionType::TextToText: {
      std::string converted;
      conversion.ConvertTextToText(text, converted);
      return converted;
    }
    case ConversionType::NoConversion:
      return text;
    default:
      return {};
  }
}

// x through the numeric operation of the conversion's type, as V.
template <typename V, typename N>
bool ConvertNumber(const IChannelConversion& conversion, N raw, V& value) {
  // Every raw value is passed as a double, so unsigned or signed values beyond 2^53 are rounded
  // before conversion.
  const auto x = static_cast<double>(raw);
  double result = 0.0;
  bool valid = true;
  switch (conversion.Type()) {
    case ConversionType::Linear:
      valid = conversion.ConvertLinear(x, result);
      break;
    case ConversionType::Rational:
      valid = conversion.ConvertRational(x, result);
      break;
    case ConversionType::Algebraic:
      valid = conversion.ConvertAlgebraic(x, result);
      break;
    case ConversionType::ValueToValueInterpolation:
      valid = conversion.ConvertValueToValueInterpolated(x, result);
      break;
    case ConversionType::ValueToValue:
      valid = conversion.ConvertValueToValue(x, result);
      break;
    case ConversionType::ValueRangeToValue:
      valid = conversion.ConvertValueRangeToValue(x, result);
      break;
    case ConversionType::Polynomial:
      valid = conversion.ConvertPolynomial(x, result);
      break;
    case ConversionType::Exponential:
      valid = conversion.ConvertExponential(x, result);
      break;
    case ConversionType::Logarithmic:
      valid = conversion.ConvertLogarithmic(x, result);
      break;
    case ConversionType::ValueToText:
    case ConversionType::ValueRangeToText: {
      std::string text;
      valid = conversion.Type() == ConversionType::ValueToText ? conversion.ConvertValueToText(x, text)
                                                               : conversion.ConvertValueRangeToText(x, text);
      // The conversion's text is parsed back into V. For a double target, "3 km" gives 3, and text
      // with no leading number gives 0.
      value = TextTo<V>(text);
      return valid;
    }
    default:
      // A conversion type not listed passes the raw value through unchanged and always answers
      // true.
      value = NumberTo<V>(raw);
      return true;
  }
  // The result is stored even when the conversion reports failure, and the false answer is
  // returned with it.
  value = NumberTo<V>(result);
  return valid;
}

}  // namespace

template <typename V>
bool IChannelObserver::GetScaledValue(uint64_t sample, V& value, uint64_t array_index) const {
  const IChannelConversion* conversion = channel_->ChannelConversion();
  // Without a conversion, the scaled value is the raw sample value.
  if (conversion == nullptr) return GetSampleValue(sample, value, array_index);
  value = V{};
  const auto type = static_cast<uint8_t>(channel_->DataType());
  if (IsText(type)) {
    std::string text;
    const bool valid = GetSampleText(sample, text, array_index);
    value = TextTo<V>(ConvertText(*conversion, text));
    return valid;
  }
  // Byte arrays and the CANopen types skip conversion and always read element 0, whatever
  // array_index is.
  if (type > kLastText) return GetSampleValue(sample, value, 0);

  if constexpr (std::is_same_v<V, std::string>) {
    if (type == kFloatLe || type == kFloatBe) {
      double number = 0.0;
      // A string target uses the conversion's own Convert overloads to produce text. ConvertNumber
      // below serves only numeric targets.
      return GetSampleFloat(sample, number, array_index) && conversion->Convert(number, value);
    }
    if (type == kUnsignedLe || type == kUnsignedBe) {
      uint64_t number = 0;
      return GetSampleUnsigned(sample, number, array_index) && conversion->Convert(number, value);
    }
    // Only codes 2 and 3 can reach here, because text codes and codes above 9 returned above and
    // floats and unsigned values are handled just before.
    int64_t number = 0;
    return GetSampleSigned(sample, number, array_index) && conversion->Convert(number, value);
  } else {
    if (type == kFloatLe || type == kFloatBe) {
      double number = 0.0;
      return GetSampleFloat(sample, number, array_index) && ConvertNumber(*conversion, number, value);
    }
    if (type == kUnsignedLe || type == kUnsignedBe) {
      uint64_t number = 0;
      return GetSampleUnsigned(sample, number, array_index) && ConvertNumber(*conversion, number, value);
    }
    int64_t number = 0;
    return GetSampleSigned(sample, number, array_index) && ConvertNumber(*conversion, number, value);
  }
}

template <typename V>
std::vector<bool> IChannelObserver::GetScaledValues(std::vector<V>& values) const {
  // The group's sample count comes from the file and may claim more
  // records than the data can hold; the observer's storage holds no more
  // samples than the data can, so it bounds the vectors.
  const uint64_t stored = valid_list_.size() / std::max<uint64_t>(ArraySize(), 1);
  // For example, a group claiming 100 samples with 10 stored gives vectors of 10.
  const uint64_t count = std::min(NofSamples(), stored);
  std::vector<bool> answers(count, false);
  values.assign(count, V{});
  for (uint64_t sample = 0; sample < count; ++sample) {
    V value{};
    // Only array element 0 is read, so an array channel yields its first value per sample.
    answers[sample] = GetScaledValue(sample, value, 0);
    values[sample] = value;
  }
  return answers;
}

std::string IChannelObserver::GetScaledText(uint64_t sample) const {
  const IChannelArray* array = channel_->ChannelArray();
  if (array == nullptr) {
    std::string text;
    return GetScaledValue(sample, text, 0) ? text : std::string("*");
  }
  // The value count comes from the file. Only the values stored for the
  // sample can be valid, and the storage holds no more than the data can:
  // the text ends with them.
  const uint64_t count = array->ArrayValueCount();
  uint64_t first = 0;
  uint64_t stored = 0;
  // The multiplication is checked because sample times count can wrap around. For example, sample
  // 4 with count 3 starts at 12; with 14 valid flags, stored is min(3, 2) = 2, so the text has two
  // values.
  if (!__builtin_mul_overflow(sample, count, &first) && first < valid_list_.size()) {
    stored = std::min<uint64_t>(count, valid_list_.size() - first);
  }
  // A count of zero gives empty text, while a sample with no stored values gives "*".
  if (count > 0 && stored == 0) return "*";
  std::string joined;
  for (uint64_t index = 0; index < stored; ++index) {
    if (index > 0) joined += ';';
    std::string text;
    // Each failed element shows as "*", for example "1.5;*;2".
    joined += GetScaledValue(sample, text, index) ? text : std::string("*");
  }
  return joined;
}

// Only these instantiations exist for other units to link against; GetScaledValues exists only for
// uint8_t.
template bool IChannelObserver::GetSampleValue(uint64_t, double&, uint64_t) const;
template bool IChannelObserver::GetSampleValue(uint64_t, uint8_t&, uint64_t) const;
template bool IChannelObserver::GetSampleValue(uint64_t, uint32_t&, uint64_t) const;
template bool IChannelObserver::GetSampleValue(uint64_t, std::string&, uint64_t) const;
template bool IChannelObserver::GetSampleValue(uint64_t, std::vector<uint8_t>&, uint64_t) const;
template bool IChannelObserver::GetScaledValue(uint64_t, double&, uint64_t) const;
template bool IChannelObserver::GetScaledValue(uint64_t, uint8_t&, uint64_t) const;
template bool IChannelObserver::GetScaledValue(uint64_t, uint32_t&, uint64_t) const;
template bool IChannelObserver::GetScaledValue(uint64_t, std::string&, uint64_t) const;
template std::vector<bool> IChannelObserver::GetScaledValues(std::vector<uint8_t>&) const;

}  // namespace mdf
