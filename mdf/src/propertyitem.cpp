/*
 * Parses a link row's hex file position and writes doubles as text.
 */
#include "propertyitem.h"

#include <sstream>

namespace mdf {

uint64_t PropertyItem::LinkValue() const {
  if (kind != PropertyKind::Link || value.size() <= 2) return 0;
  // Skips the "0x" prefix; text that fails to parse gives 0.
  std::istringstream in(value.substr(2));
  uint64_t position = 0;
  in >> std::hex >> position;
  return in.fail() ? 0 : position;
}

std::string DoubleToText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace mdf
