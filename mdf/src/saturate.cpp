#include "saturate.h"

#include <locale>
#include <sstream>

namespace mdf::detail {

namespace {

// Formatted numeric input in the classic locale: leading white space is
// skipped and the number is taken as far as it goes. A failed extraction
// leaves 0, one beyond the type's range its minimum or maximum.
template <typename T>
T ExtractNumber(const std::string& text) {
  std::istringstream input(text);
  input.imbue(std::locale::classic());
  T value{};
  input >> value;
  return value;
}

}  // namespace

double TextToDouble(const std::string& text) { return ExtractNumber<double>(text); }

int64_t TextToInt64(const std::string& text) { return ExtractNumber<long long>(text); }

uint64_t TextToUint64(const std::string& text) {
  // Unsigned extraction would wrap a negative number around; it saturates
  // at 0 instead.
  const size_t first = text.find_first_not_of(" \t\n\v\f\r");
  if (first != std::string::npos && text[first] == '-') return 0;
  return ExtractNumber<unsigned long long>(text);
}

}  // namespace mdf::detail
