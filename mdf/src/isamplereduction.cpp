/*
 * Renders a reduction's mean, minimum and maximum as text. The channel's data type chooses the
 * numeric type to fetch (unsigned, signed or double). GetReductionValue fills that type, and each
 * value is then formatted directly or passed through a channel conversion. The remaining base
 * defaults ignore what is set and answer fixed values.
 */
#include "mdf/isamplereduction.h"

#include <cstdio>

#include "mdf/ichannelconversion.h"

namespace mdf {

namespace {

std::string NumberText(uint64_t value) { return std::to_string(value); }
std::string NumberText(int64_t value) { return std::to_string(value); }
std::string NumberText(double value) {
  char text[400];  // "%f" of the largest double has 309 digits before the point
  // "%f" keeps six decimals: 1.5 becomes "1.500000".
  std::snprintf(text, sizeof(text), "%f", value);
  return text;
}

// Fetches the numeric values as T and renders them, through the conversion
// when there is one.
template <typename T>
void ReductionText(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                   uint64_t array_index, const IChannelConversion* conversion,
                   ReductionValue<std::string>& value) {
  ReductionValue<T> number;
  reduction.GetReductionValue(channel, sample, array_index, number);
  // A text counts as valid only when its number was valid and, if a conversion is present, the
  // conversion succeeded.
  const auto render = [conversion](const T& from, bool valid, std::string& text, bool& text_valid) {
    if (conversion == nullptr) {
      text = NumberText(from);
      text_valid = valid;
      return;
    }
    const bool converted = conversion->Convert(from, text);
    text_valid = valid && converted;
  };
  render(number.mean, number.mean_valid, value.mean, value.mean_valid);
  render(number.min, number.min_valid, value.min, value.min_valid);
  render(number.max, number.max_valid, value.max, value.max_valid);
}

void ReductionTextByType(const ISampleReduction& reduction, const IChannel& channel, uint64_t sample,
                         uint64_t array_index, const IChannelConversion* conversion,
                         ReductionValue<std::string>& value) {
  switch (channel.DataType()) {
    case ChannelDataType::UnsignedIntegerLe:
    case ChannelDataType::UnsignedIntegerBe:
      ReductionText<uint64_t>(reduction, channel, sample, array_index, conversion, value);
      break;
    case ChannelDataType::SignedIntegerLe:
    case ChannelDataType::SignedIntegerBe:
      ReductionText<int64_t>(reduction, channel, sample, array_index, conversion, value);
      break;
    case ChannelDataType::FloatLe:
    case ChannelDataType::FloatBe:
      ReductionText<double>(reduction, channel, sample, array_index, conversion, value);
      break;
    // Any other data type leaves value untouched.
    default:
      break;
  }
}

}  // namespace

// The setters here discard their argument, so SyncType always answers Time and Flags always
// answers 0.
void ISampleReduction::SyncType(ChannelSyncType) {}

ChannelSyncType ISampleReduction::SyncType() const { return ChannelSyncType::Time; }

void ISampleReduction::Flags(uint8_t) {}

uint8_t ISampleReduction::Flags() const { return 0; }

void ISampleReduction::GetReductionText(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                        ReductionValue<std::string>& value) const {
  ReductionTextByType(*this, channel, sample, array_index, nullptr, value);
}

void ISampleReduction::GetScaledReductionText(const IChannel& channel, uint64_t sample, uint64_t array_index,
                                              ReductionValue<std::string>& value) const {
  // A channel without a conversion gives the same text as GetReductionText.
  ReductionTextByType(*this, channel, sample, array_index, channel.ChannelConversion(), value);
}

}  // namespace mdf
