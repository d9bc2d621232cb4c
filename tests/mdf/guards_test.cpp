// The shared bounds, cycle and numeric-conversion helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "bounds.h"
#include "common/mdf_builder.h"
#include "mdf4/tx4block.h"
#include "saturate.h"
#include "visitedguard.h"

namespace {

using namespace mdf::detail;

// The checked operations throw runtime_error rather than leave the 64-bit unsigned range.
// UINT64_MAX + 1, (UINT64_MAX / 2) * 3 and 4 - 5 all fail, while 2^20 * 2^20 = 2^40 fits.
TEST(Bounds, CheckedArithmetic) {
  EXPECT_EQ(CheckedAdd(1, 2), 3u);
  EXPECT_EQ(CheckedMul(1u << 20, 1u << 20), uint64_t{1} << 40);
  EXPECT_EQ(CheckedSub(5, 5), 0u);
  EXPECT_THROW(CheckedAdd(UINT64_MAX, 1), std::runtime_error);
  EXPECT_THROW(CheckedMul(UINT64_MAX / 2, 3), std::runtime_error);
  EXPECT_THROW(CheckedSub(4, 5), std::runtime_error);
}

// BytesLeft measures from the current position or from a given one, and never moves the stream. A
// position at or past the end, or a negative one, gives 0.
TEST(Bounds, BytesLeftKeepsThePosition) {
  testutil::MemoryStreamBuf buffer(std::vector<uint8_t>(10, 0));
  buffer.pubseekpos(3);
  // 10 bytes with the position at 3 leave 10 - 3 = 7.
  EXPECT_EQ(BytesLeft(buffer), 7u);
  EXPECT_EQ(BytesLeft(buffer, 9), 1u);
  EXPECT_EQ(BytesLeft(buffer, 10), 0u);
  EXPECT_EQ(BytesLeft(buffer, 99), 0u);
  EXPECT_EQ(BytesLeft(buffer, -1), 0u);
  EXPECT_EQ(buffer.position(), 3);
  // RequireBytes throws ios_base::failure as soon as the request exceeds what is left (8 > 7).
  EXPECT_NO_THROW(RequireBytes(buffer, 7));
  EXPECT_THROW(RequireBytes(buffer, 8), std::ios_base::failure);
  EXPECT_NO_THROW(RequireElements(buffer, 7, 1));
  // RequireElements checks count times size. (UINT64_MAX / 4) * 8 is beyond 64 bits, and it must
  // still throw.
  EXPECT_THROW(RequireElements(buffer, UINT64_MAX / 4, 8), std::ios_base::failure);
  EXPECT_EQ(buffer.position(), 3);
}

// Visit keeps each position for the guard's lifetime. A second visit to 0x40 throws with the
// shared cycle text.
TEST(VisitedGuard, ChainRevisitEndsWithOneText) {
  VisitedGuard guard;
  guard.Visit(0x40);
  guard.Visit(0x80);
  try {
    guard.Visit(0x40);
    FAIL() << "revisit accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), kBlockCycleText);
  }
}

// Enter returns a scope that marks the position only while it is alive. A sibling may enter 0x200
// again once the first has left, but re-entering 0x100 inside its own scope throws. Once that
// scope ends, 0x100 is free again.
TEST(VisitedGuard, ScopeAllowsSharedChildrenButNotSelfNesting) {
  VisitedGuard guard;
  {
    auto outer = guard.Enter(0x100);
    { auto first_child = guard.Enter(0x200); }
    { auto shared_child = guard.Enter(0x200); }  // a sibling may reuse it
    EXPECT_THROW(static_cast<void>(guard.Enter(0x100)), std::runtime_error);
  }
  EXPECT_FALSE(guard.Visited(0x100));
  EXPECT_NO_THROW(static_cast<void>(guard.Enter(0x100)));
}

// RequireNotOnReadPath walks from the block up through the owners set by Init. A link to the
// block's own position or to an owner's position throws; other positions and 0 pass.
TEST(VisitedGuard, ReadPathHoldsTheBlockAndItsOwners) {
  mdf::detail::Tx4Block root;
  root.SetFilePosition(0x40);
  mdf::detail::Tx4Block child;
  child.Init(root);
  child.SetFilePosition(0x80);
  for (const int64_t position : {0x40, 0x80}) {
    try {
      mdf::detail::RequireNotOnReadPath(child, position);
      FAIL() << "link back to " << position << " accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), kBlockCycleText);
    }
  }
  EXPECT_NO_THROW(mdf::detail::RequireNotOnReadPath(child, 0xC0));  // a sibling or child
  EXPECT_NO_THROW(mdf::detail::RequireNotOnReadPath(child, 0));     // no link
}

// SaturatingCast clamps to the target range, maps NaN to 0 (false for bool) and truncates toward
// zero. So -2.7 gives -2 and 127.9 gives 127.
TEST(Saturate, DoubleToInteger) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(SaturatingCast<int64_t>(nan), 0);
  EXPECT_EQ(SaturatingCast<uint64_t>(nan), 0u);
  EXPECT_EQ(SaturatingCast<int64_t>(inf), INT64_MAX);
  EXPECT_EQ(SaturatingCast<int64_t>(-inf), INT64_MIN);
  EXPECT_EQ(SaturatingCast<uint64_t>(inf), UINT64_MAX);
  EXPECT_EQ(SaturatingCast<uint64_t>(-1.0), 0u);
  // 2^64 as a double lies just past UINT64_MAX and clamps, while 2^64 - 2048, the double just
  // below it, converts exactly.
  EXPECT_EQ(SaturatingCast<uint64_t>(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(SaturatingCast<uint64_t>(18446744073709549568.0), 18446744073709549568u);
  // 2^63 clamps to INT64_MAX, while -2^63 is INT64_MIN itself.
  EXPECT_EQ(SaturatingCast<int64_t>(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(SaturatingCast<int64_t>(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(SaturatingCast<int8_t>(-1000.0), -128);
  EXPECT_EQ(SaturatingCast<int8_t>(127.9), 127);
  EXPECT_EQ(SaturatingCast<uint8_t>(255.9), 255);
  EXPECT_EQ(SaturatingCast<uint8_t>(256.0), 255);
  EXPECT_EQ(SaturatingCast<int32_t>(-2.7), -2);
  EXPECT_EQ(SaturatingCast<uint16_t>(65535.5), 65535);
  EXPECT_TRUE(SaturatingCast<bool>(0.5));
  EXPECT_FALSE(SaturatingCast<bool>(nan));
}

// TextToInteger skips surrounding whitespace, takes an optional sign and reads decimal digits as
// far as they go, ignoring the rest. So "0x1A" stops at the x and "1.5e3" at the point. Text that
// does not start with a digit gives 0, negatives give 0 for unsigned targets, and large values
// clamp.
TEST(Saturate, TextToInteger) {
  struct Case {
    const char* text;
    int64_t as_int64;
    uint64_t as_uint64;
    int8_t as_int8;
  } cases[] = {
      {"42", 42, 42, 42},
      {" 7 ", 7, 7, 7},
      {"-5", -5, 0, -5},
      // Formatted numeric input: the number goes as far as an integer goes.
      {"1.5e3", 1, 1, 1},
      {"1e3", 1, 1, 1},
      {"0x1A", 0, 0, 0},
      {"inf", 0, 0, 0},
      {"-inf", 0, 0, 0},
      {"+8 V", 8, 8, 8},
      {"\t12\n", 12, 12, 12},
      {"abc", 0, 0, 0},
      {"", 0, 0, 0},
      {"nan", 0, 0, 0},
      {"99999999999999999999", INT64_MAX, UINT64_MAX, 127},
      {"18446744073709551615", INT64_MAX, UINT64_MAX, 127},
      {"-99999999999999999999", INT64_MIN, 0, -128},
      {"9007199254740993", 9007199254740993, 9007199254740993u, 127},
  };
  // Each text is checked against three target types, which shows both clamp bounds and the
  // unsigned floor at 0.
  for (const auto& c : cases) {
    EXPECT_EQ(TextToInteger<int64_t>(c.text), c.as_int64) << c.text;
    EXPECT_EQ(TextToInteger<uint64_t>(c.text), c.as_uint64) << c.text;
    EXPECT_EQ(TextToInteger<int8_t>(c.text), c.as_int8) << c.text;
  }
}

// TextToDouble takes decimal forms, including a bare leading or trailing point and an exponent,
// and ignores trailing text such as a unit. Hex, infinity and NaN give 0.
TEST(Saturate, TextToDouble) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"1e3", 1000.0}, {" -2.5 V", -2.5}, {"0x1A", 0.0}, {"inf", 0.0}, {"-infinity", 0.0},
      {"nan", 0.0},    {"abc", 0.0},      {"", 0.0},     {".5", 0.5},  {"7.", 7.0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToDouble(c.text), c.value) << c.text;
}

}  // namespace
