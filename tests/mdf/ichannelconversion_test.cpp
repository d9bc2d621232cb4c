/*
 * Tests the channel conversion interface through FakeConversion, a test double whose stored
 * values, counted size and channel data type are set directly. A table of cases drives each
 * numeric formula and table look-up through RunOp, checking both the returned flag and whatever
 * was written to the output, including partial results of a failed conversion. Further tests cover
 * how parameters are stored and read back, the Convert overloads that produce text or numbers
 * (with saturation and text parsing), and the answers the interface gives for members the fake
 * does not implement.
 */
#include "mdf/ichannelconversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/fake_channel.h"
#include "textconv.h"

namespace {

using mdf::ConversionType;
using testutil::FakeConversion;

// Fed to the range look-up as an input and stored as a parameter, to show that neither produces an
// undefined result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One enumerator per conversion method, so a row of the case table can pick the method to call by
// value.
enum class Op { Linear, Rational, Algebraic, Interpolated, ValueToValue, Range, Polynomial, Exp, Log };

// Calls the chosen method with `out` passed by reference, so the caller sees anything written even
// when the method returns false.
bool RunOp(const FakeConversion& c, Op op, double x, double& out) {
  switch (op) {
    case Op::Linear: return c.ConvertLinear(x, out);
    case Op::Rational: return c.ConvertRational(x, out);
    case Op::Algebraic: return c.ConvertAlgebraic(x, out);
    case Op::Interpolated: return c.ConvertValueToValueInterpolated(x, out);
    case Op::ValueToValue: return c.ConvertValueToValue(x, out);
    case Op::Range: return c.ConvertValueRangeToValue(x, out);
    case Op::Polynomial: return c.ConvertPolynomial(x, out);
    case Op::Exp: return c.ConvertExponential(x, out);
    case Op::Log: return c.ConvertLogarithmic(x, out);
  }
  // Reached only for a value outside the enumerators; it reports failure without touching `out`.
  return false;
}

// Each formula and table with its edge cases. `out` starts at -777; a failed
// conversion shows what it had written by then (-777: nothing).
TEST(ChannelConversionTest, FormulasAndTables) {
  // `values` is what is stored and `nof_values` is the counted size, which may be smaller or
  // larger than `values.size()`; `ok` and `out` are the expected flag and output.
  struct Case {
    const char* name;
    Op op;
    std::vector<double> values;
    uint16_t nof_values;
    uint8_t channel_data_type;
    double x;
    bool ok;
    double out;
  };
  // Expected result of the exponential cases and input of the first logarithmic case.
  const double e = std::exp(1.0);
  // Two key/value pairs: 10 maps to 100 and 20 maps to 200.
  const std::vector<double> table = {10, 100, 20, 200};
  // Two triples (0, 10 -> 1) and (10, 20 -> 2), then 9 as the default. The cases expect an integer
  // channel (type 0 or 3) to include a range's upper bound, so 10 gives 1. A float channel (4 or
  // 5) excludes it, so 10 gives 2 and 20 falls through to 9.
  const std::vector<double> ranges = {0, 10, 1, 10, 20, 2, 9};
  // Worked rows: linear {1, 2} at 3 gives 1 + 2 * 3 = 7; rational {1,0,0,0,1,0} at 4 gives 16 / 4
  // = 4; polynomial {0,10,1,0,1,1} at 4 gives 10 / (4 - 1 - 1) = 5, and at 2 the denominator is 0,
  // leaving 10; interpolated at 12 gives 100 + 2/10 * 100 = 120.
  const Case cases[] = {
      {"linear, one value ignores the input", Op::Linear, {5.0}, 1, 0, 123.0, true, 5.0},
      {"linear", Op::Linear, {1.0, 2.0}, 2, 0, 3.0, true, 7.0},
      {"linear without values", Op::Linear, {}, 0, 0, 3.0, false, -777},
      {"rational, five values", Op::Rational, {1, 2, 3, 4, 5}, 5, 0, 1.0, false, -777},
      {"rational", Op::Rational, {1, 0, 0, 0, 1, 0}, 6, 0, 4.0, true, 4.0},
      {"rational, vanishing denominator keeps the numerator", Op::Rational, {1, 0, 3, 0, 1, 0}, 6,
       0, 0.0, false, 3.0},
      {"algebraic is never evaluated", Op::Algebraic, {1, 2}, 2, 0, 1.0, false, -777},
      {"polynomial", Op::Polynomial, {0, 10, 1, 0, 1, 1}, 6, 0, 4.0, true, 5.0},
      {"polynomial, vanishing denominator", Op::Polynomial, {0, 10, 1, 0, 1, 1}, 6, 0, 2.0, false,
       10.0},
      {"polynomial, five values", Op::Polynomial, {0, 10, 1, 0, 1}, 5, 0, 2.0, false, -777},
      {"exponential, p3 = 0", Op::Exp, {1, 1, 0, 0, 0, 1, 0}, 7, 0, 1.0, true, e},
      {"exponential, p3 = 0 and p0 = 0", Op::Exp, {0, 1, 0.5, 0, 0, 2, 1}, 7, 0, 3.0, false, 3.5},
      {"exponential, p3 = 0 and p1 = 0", Op::Exp, {1, 0, 0, 0, 0, 1, 0}, 7, 0, 0.0, false, 1.0},
      {"exponential, p3 != 0", Op::Exp, {0, 0, 2, 1, 1, 0, 0}, 7, 0, 2.0, true, e},
      {"exponential, p3 != 0 and x = p6", Op::Exp, {0, 0, 2, 1, 1, 0, 5}, 7, 0, 5.0, false, 2.0},
      {"exponential, p3 != 0 and p0 != 0", Op::Exp, {1, 0, 2, 1, 1, 0, 0}, 7, 0, 2.0, false,
       -777},
      {"exponential, six values", Op::Exp, {1, 1, 0, 0, 0, 1}, 6, 0, 1.0, false, -777},
      {"logarithmic, p3 = 0", Op::Log, {1, 2, 0, 0, 0, 1, 0}, 7, 0, e, true, 0.5},
      {"logarithmic, p3 != 0, p4 = 0", Op::Log, {0, 0, 2, 1, 0, 0, 0}, 7, 0, 2.0, false, 0.0},
      {"interpolated, on a key", Op::Interpolated, table, 2, 0, 10, true, 100},
      {"interpolated, below the table", Op::Interpolated, table, 2, 0, 5, true, 100},
      {"interpolated, beyond the table", Op::Interpolated, table, 2, 0, 25, true, 200},
      {"interpolated, half way", Op::Interpolated, table, 2, 0, 15, true, 150},
      {"interpolated, 12", Op::Interpolated, table, 2, 0, 12, true, 120},
      {"interpolated, no pairs counted", Op::Interpolated, table, 0, 0, 12, true, 200},
      {"interpolated, one pair counted", Op::Interpolated, table, 1, 0, 15, true, 200},
      {"interpolated, one value", Op::Interpolated, {10}, 1, 0, 15, false, -777},
      {"value to value, half way goes low", Op::ValueToValue, table, 2, 0, 15, true, 100},
      {"value to value, nearer the upper key", Op::ValueToValue, table, 2, 0, 16, true, 200},
      {"value to value, below", Op::ValueToValue, table, 2, 0, -1, true, 100},
      {"value to value, on the last key", Op::ValueToValue, table, 2, 0, 20, true, 200},
      {"value to value, no pairs counted", Op::ValueToValue, table, 0, 0, 10, true, 200},
      {"value to value, more pairs counted than stored", Op::ValueToValue, table, 9, 0, 30, true,
       200},
      {"range, integer channel, lower bound", Op::Range, ranges, 2, 0, 10, true, 1},
      {"range, integer channel, upper bound", Op::Range, ranges, 2, 3, 20, true, 2},
      {"range, float channel, lower bound", Op::Range, ranges, 2, 4, 10, true, 2},
      {"range, float channel, upper bound", Op::Range, ranges, 2, 5, 20, true, 9},
      {"range, text channel", Op::Range, ranges, 2, 6, 5, true, 9},
      {"range, outside", Op::Range, ranges, 2, 0, -3, true, 9},
      {"range, no triples counted", Op::Range, ranges, 0, 0, 5, true, 9},
      {"range, empty", Op::Range, {}, 0, 0, 5, false, -777},
      {"range, NaN input", Op::Range, ranges, 2, 4, kNaN, true, 9},
  };
  // Each case gets a fresh conversion so no state carries over from the previous row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConversion conversion;
    conversion.SetValues(c.values, c.nof_values);
    conversion.SetChannelDataType(c.channel_data_type);
    // The sentinel shows whether a failed call wrote anything at all.
    double out = -777;
    EXPECT_EQ(RunOp(conversion, c.op, c.x, out), c.ok);
    // A tolerant comparison, since e and the logarithm of e come from floating-point functions.
    EXPECT_DOUBLE_EQ(out, c.out);
  }
}

// The default of a table is its last element, also when that element was
// stored as an integer: the look-up answers instead of throwing.
TEST(ChannelConversionTest, TableDefaultStoredAsInteger) {
  // 50 lies in neither range, so the result is the integer default element 7 read as a double; the
  // second table has one pair whose value 5 is also its last element.
  FakeConversion conversion;
  conversion.SetRawValues({0.0, 10.0, 1.0, uint64_t{7}}, 1);
  conversion.SetChannelDataType(4);
  double out = 0;
  EXPECT_TRUE(conversion.ConvertValueRangeToValue(50.0, out));
  EXPECT_EQ(out, 7.0);
  conversion.SetRawValues({10.0, uint64_t{5}}, 1);
  EXPECT_TRUE(conversion.ConvertValueToValue(11.0, out));
  EXPECT_EQ(out, 5.0);
}

// Writing index 3 grows the list to four elements padded with 0, and reading past the end gives 0.
// ParameterUint truncates toward zero and answers 0 for negative, NaN or missing elements.
TEST(ChannelConversionTest, Parameters) {
  FakeConversion conversion(ConversionType::Linear);
  EXPECT_EQ(conversion.Parameter(0), 0.0);
  conversion.Parameter(3, 1.5);
  ASSERT_EQ(conversion.ListSize(), 4U);
  EXPECT_EQ(conversion.Parameter(0), 0.0);
  EXPECT_EQ(conversion.Parameter(3), 1.5);
  EXPECT_EQ(conversion.Parameter(4), 0.0);
  conversion.Parameter(1, uint64_t{5});  // not a bit-field conversion: stored as a float
  EXPECT_TRUE(std::holds_alternative<double>(conversion.Values()[1]));
  EXPECT_EQ(conversion.ParameterUint(1), 5U);
  EXPECT_EQ(conversion.ParameterUint(3), 1U);  // truncated
  conversion.Parameter(2, -3.5);
  EXPECT_EQ(conversion.ParameterUint(2), 0U);  // saturated, never undefined
  conversion.Parameter(2, kNaN);
  EXPECT_EQ(conversion.ParameterUint(2), 0U);
  EXPECT_EQ(conversion.ParameterUint(9), 0U);

  // For a bit-field conversion the integer is kept as uint64_t, and the padding elements are
  // integers too.
  FakeConversion bits(ConversionType::BitfieldToText);
  bits.Parameter(2, uint64_t{0xFFFFFFFFFFFFFFFF});
  ASSERT_EQ(bits.ListSize(), 3U);
  EXPECT_TRUE(std::holds_alternative<uint64_t>(bits.Values()[0]));
  EXPECT_EQ(bits.ParameterUint(2), 0xFFFFFFFFFFFFFFFFU);
  // The double literal and the converted maximum round to the same double, 2^64.
  EXPECT_EQ(bits.Parameter(2), 18446744073709551615.0);
  bits.Parameter(2, 2.0);  // an integer element becomes a float
  EXPECT_TRUE(std::holds_alternative<double>(bits.Values()[2]));
}

// A conversion whose value-to-text look-up answers a fixed text.
class TextConversion : public FakeConversion {
 public:
  // A fake whose text look-up gives a fixed answer, used to drive Convert down its text path.
  TextConversion(ConversionType type, std::string text, bool ok)
      : FakeConversion(type), text_(std::move(text)), ok_(ok) {}
  // Writes `out` only on success, so a failed look-up leaves the caller's text as it was.
  bool ConvertValueToText(double, std::string& out) const override {
    if (ok_) out = text_;
    return ok_;
  }
  // The range look-up reuses the same answer, so both text conversion types behave alike.
  bool ConvertValueRangeToText(double x, std::string& out) const override {
    return ConvertValueToText(x, out);
  }

 private:
  std::string text_;
  bool ok_;
};

// Without a conversion, a double is formatted with FixedDoubleText at six decimals and the
// trailing zeros dropped, giving "3.25". An integer input is expected as "7" even after
// Decimals(1).
TEST(ChannelConversionTest, ConvertToText) {
  std::string text = "old";
  FakeConversion none(ConversionType::NoConversion);
  EXPECT_TRUE(none.Convert(3.25, text));
  EXPECT_EQ(text, mdf::FixedDoubleText(3.25, 6, false, ""));
  EXPECT_EQ(text, "3.25");
  none.Decimals(1);
  EXPECT_TRUE(none.Convert(uint64_t{7}, text));
  EXPECT_EQ(text, "7");

  // Algebraic is never evaluated: Convert fails yet still writes "0".
  FakeConversion algebraic(ConversionType::Algebraic);
  EXPECT_FALSE(algebraic.Convert(3.25, text));
  EXPECT_EQ(text, "0");

  FakeConversion bitfield(ConversionType::BitfieldToText);
  EXPECT_TRUE(bitfield.Convert(int64_t{-12}, text));
  EXPECT_EQ(text, "-12");

  // -5 passes through the formula as 1 + 2 * -5 = -9.
  FakeConversion linear(ConversionType::Linear);
  linear.SetValues({1.0, 2.0}, 2);
  EXPECT_TRUE(linear.Convert(int64_t{-5}, text));
  EXPECT_EQ(text, "-9");

  FakeConversion rational(ConversionType::Rational);
  rational.SetValues({1, 0, 3, 0, 1, 0}, 6);
  EXPECT_FALSE(rational.Convert(0.0, text));
  EXPECT_EQ(text, "3");  // the partial result of a failed formula

  // Look-up types return the looked-up text itself. A failed look-up, including the fake's default
  // one, returns false and leaves "kept" in place.
  TextConversion looked_up(ConversionType::ValueToText, "On", true);
  EXPECT_TRUE(looked_up.Convert(1.0, text));
  EXPECT_EQ(text, "On");
  TextConversion missing(ConversionType::ValueRangeToText, "x", false);
  text = "kept";
  EXPECT_FALSE(missing.Convert(1.0, text));
  EXPECT_EQ(text, "kept");
  FakeConversion default_lookup(ConversionType::ValueToText);
  EXPECT_FALSE(default_lookup.Convert(1.0, text));
  EXPECT_EQ(text, "kept");
}

// With y = 100 * x, 3 gives 300, which saturates to 255 in a uint8_t. A negative result clamps to
// 0 in a uint64_t and 1e300 clamps to the int32_t maximum.
TEST(ChannelConversionTest, ConvertToNumbers) {
  FakeConversion linear(ConversionType::Linear);
  linear.SetValues({0.0, 100.0}, 2);
  double d = 0;
  uint8_t u8 = 0;
  int32_t i32 = 0;
  uint64_t u64 = 0;
  float f = 0;
  EXPECT_TRUE(linear.Convert(uint64_t{3}, d));
  EXPECT_EQ(d, 300.0);
  EXPECT_TRUE(linear.Convert(uint64_t{3}, u8));
  EXPECT_EQ(u8, 255);  // saturated
  EXPECT_TRUE(linear.Convert(-2.5, i32));
  EXPECT_EQ(i32, -250);
  EXPECT_TRUE(linear.Convert(-2.5, u64));
  EXPECT_EQ(u64, 0U);
  EXPECT_TRUE(linear.Convert(1e300, i32));
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::max());
  EXPECT_TRUE(linear.Convert(0.5, f));
  EXPECT_EQ(f, 50.0F);

  FakeConversion log(ConversionType::Logarithmic);
  log.SetValues({1, 1, 0, 0, 0, 1, 0}, 7);
  // Convert still reports success, and the NaN result is stored as 0 in the integer.
  EXPECT_TRUE(log.Convert(-1.0, i32));  // log of a negative number is NaN
  EXPECT_EQ(i32, 0);

  // Leading spaces are skipped and the parse stops at the text after the number. A uint8_t target
  // is expected to take the code of the first character '4' rather than a parsed number.
  TextConversion looked_up(ConversionType::ValueToText, "  42.5 units", true);
  EXPECT_TRUE(looked_up.Convert(1.0, d));
  EXPECT_EQ(d, 42.5);
  EXPECT_TRUE(looked_up.Convert(int64_t{1}, i32));
  EXPECT_EQ(i32, 42);
  EXPECT_TRUE(looked_up.Convert(int64_t{1}, u8));
  EXPECT_EQ(u8, '4');
  // A looked-up text is read as far as a number of the target type goes.
  struct Case {
    const char* text;
    int32_t as_int32;
    double as_double;
  };
  const Case cases[] = {
      {"1e3", 1, 1000.0},          {"0x1A", 0, 0.0},   {"inf", 0, 0.0},          {"nan", 0, 0.0},
      {"-7 apples", -7, -7.0},     {"2.9", 2, 2.9},    {"99999999999", std::numeric_limits<int32_t>::max(), 99999999999.0},
  };
  for (const Case& c : cases) {
    TextConversion table(ConversionType::ValueRangeToText, c.text, true);
    // Resetting to 5 shows each parse overwrites the target rather than leaving it.
    i32 = 5;
    d = 5;
    EXPECT_TRUE(table.Convert(1.0, i32));
    EXPECT_EQ(i32, c.as_int32) << c.text;
    EXPECT_TRUE(table.Convert(1.0, d));
    EXPECT_EQ(d, c.as_double) << c.text;
  }
  // On a failed look-up the int32_t target is expected to be set to 0 while the uint8_t target
  // keeps its 5.
  TextConversion missing(ConversionType::ValueToText, "", false);
  i32 = 5;
  u8 = 5;
  EXPECT_FALSE(missing.Convert(1.0, i32));
  EXPECT_EQ(i32, 0);
  EXPECT_FALSE(missing.Convert(1.0, u8));
  EXPECT_EQ(u8, 5);
}

// The fake keeps only the formula; name, description, references, flags and range read back empty
// after being set. Inverse, metadata and text-to-value answers are null or false, and data type 3
// counts as integer while 5 counts as float.
TEST(ChannelConversionTest, InterfaceDefaults) {
  FakeConversion conversion(ConversionType::Linear);
  conversion.Name("n");
  EXPECT_EQ(conversion.Name(), "");
  conversion.Description("d");
  EXPECT_EQ(conversion.Description(), "");
  conversion.Formula("X*2");
  EXPECT_EQ(conversion.Formula(), "X*2");
  EXPECT_EQ(conversion.NofReferences(), 0);
  conversion.Reference(0, "r");
  EXPECT_EQ(conversion.Reference(0), "");
  conversion.Flags(3);
  EXPECT_EQ(conversion.Flags(), 0);
  conversion.Range(1, 2);
  EXPECT_FALSE(conversion.Range().has_value());
  EXPECT_EQ(conversion.CreateInverse(), nullptr);
  EXPECT_EQ(conversion.Inverse(), nullptr);
  EXPECT_EQ(conversion.MetaData(), nullptr);
  double out = 0;
  std::string text;
  EXPECT_FALSE(conversion.ConvertTextToValue("a", out));
  EXPECT_FALSE(conversion.ConvertTextToText("a", text));
  conversion.SetChannelDataType(3);
  EXPECT_TRUE(conversion.IsChannelInteger());
  EXPECT_FALSE(conversion.IsChannelFloat());
  conversion.SetChannelDataType(5);
  EXPECT_TRUE(conversion.IsChannelFloat());
  EXPECT_FALSE(conversion.IsChannelInteger());
}

}  // namespace
