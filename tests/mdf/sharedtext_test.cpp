#include "sharedtext.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/allocation_probe.h"

namespace {

using mdf::detail::SharedText;

// Texts on both sides of the in-place limit, with bytes a C string would cut.
const std::string kTexts[] = {"", "a", std::string("x\0y", 3), std::string(15, 'f'), std::string(16, 's'),
                              "CAN_DataFrame.BusChannel", std::string(1000, 'L')};

TEST(SharedText, HoldsWhatItWasGiven) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text.size());
    const SharedText held(text);
    EXPECT_EQ(held.str(), text);
    EXPECT_EQ(held.size(), text.size());
    EXPECT_EQ(held.empty(), text.empty());

    SharedText copy(held);
    EXPECT_EQ(copy.view(), text);
    SharedText moved(std::move(copy));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from holder is empty

    // Assigning changes the holder, never a text it shared.
    SharedText other(held);
    other = SharedText("renamed");
    EXPECT_EQ(other.view(), "renamed");
    EXPECT_EQ(held.view(), text);
    other = held;
    other = other;  // NOLINT: self assignment keeps the text
    EXPECT_EQ(other.view(), text);
    moved = std::move(other);
    EXPECT_EQ(moved.view(), text);
  }
}

// A long text is allocated once and then shared by every copy; a short one
// is never allocated. A shared copy outlives the holder that made it.
TEST(SharedText, CopiesShareOneAllocation) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  const std::string long_text(40, 'n');
  const std::string short_text(15, 's');
  const testutil::AllocationProbe probe;
  SharedText copy;
  {
    const SharedText made(long_text);
    const SharedText short_one(short_text);
    copy = made;
    const SharedText again(copy);
    EXPECT_EQ(again.view().data(), made.view().data());
  }
  EXPECT_EQ(copy.view(), long_text);
  EXPECT_EQ(probe.Count(), 1u);
}

}  // namespace
