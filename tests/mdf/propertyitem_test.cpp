/*
 * Tests PropertyItem: LinkValue reads hex text only on Link rows, the two-text constructor makes a
 * Value row, and DoubleToText formats numbers with six significant digits.
 */
#include "propertyitem.h"

#include <gtest/gtest.h>

#include "textconv.h"

namespace {

using mdf::PropertyItem;
using mdf::PropertyKind;

// Malformed hex ("0x", "0xZZ") gives 0. Rows that are not links give 0 even when their text is
// valid hex.
TEST(PropertyItem, LinkValue) {
  struct Case {
    PropertyItem row;
    uint64_t value;
  } cases[] = {
      {{"Next", mdf::HexText(416), "", PropertyKind::Link}, 416},
      {{"Next", mdf::HexText(UINT64_MAX), "", PropertyKind::Link}, UINT64_MAX},
      {{"Next", "0x", "", PropertyKind::Link}, 0},
      {{"Next", "0xZZ", "", PropertyKind::Link}, 0},
      {{"Size", "0x1A0"}, 0},
      {{"Header", "0x1A0", "", PropertyKind::Heading}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.row.LinkValue(), c.value) << c.row.value;
}

TEST(PropertyItem, TwoTextRowIsAValueRow) {
  const PropertyItem row("Data Size [byte]", "12");
  EXPECT_EQ(row.description, "");
  EXPECT_EQ(row.kind, PropertyKind::Value);
  // Pins Blank's underlying value at 3.
  EXPECT_EQ(static_cast<int>(PropertyKind::Blank), 3);
}

TEST(PropertyItem, DoubleToText) {
  EXPECT_EQ(mdf::DoubleToText(0.1), "0.1");
  // Six significant digits, so 1234567 switches to exponent form.
  EXPECT_EQ(mdf::DoubleToText(1234567), "1.23457e+06");
  EXPECT_EQ(mdf::DoubleToText(-2), "-2");
}

}  // namespace
