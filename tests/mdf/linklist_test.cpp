#include "linklist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "common/allocation_probe.h"

namespace {

using mdf::detail::LinkList;

// Every step is applied to a list and to a vector; they must stay equal,
// with room lent for none, 2 or 8 links.
TEST(LinkList, BehavesAsAVectorOfLinks) {
  using Step = std::function<void(LinkList&, std::vector<int64_t>&)>;
  const std::vector<Step> steps = {
      [](LinkList& l, std::vector<int64_t>& v) { l.push_back(7), v.push_back(7); },
      [](LinkList& l, std::vector<int64_t>& v) { l.resize(5, -1), v.resize(5, -1); },
      [](LinkList& l, std::vector<int64_t>& v) { l.push_back(9), v.push_back(9); },
      [](LinkList& l, std::vector<int64_t>& v) { l.resize(2), v.resize(2); },
      [](LinkList& l, std::vector<int64_t>& v) { l.resize(12), v.resize(12); },
      [](LinkList& l, std::vector<int64_t>& v) { l[11] = 0x40, v[11] = 0x40; },
      [](LinkList& l, std::vector<int64_t>& v) { l.assign(3, 4), v.assign(3, 4); },
      [](LinkList& l, std::vector<int64_t>& v) { l.clear(), v.clear(); },
      [](LinkList& l, std::vector<int64_t>& v) { l = {1, 2, 3, 4, 5, 6, 7, 8, 9}, v = {1, 2, 3, 4, 5, 6, 7, 8, 9}; },
      [](LinkList& l, std::vector<int64_t>& v) { l = std::vector<int64_t>{5}, v = {5}; },
  };
  for (const size_t lent : {size_t{0}, size_t{2}, size_t{8}}) {
    SCOPED_TRACE(lent);
    std::vector<int64_t> room(lent, 0x55);
    LinkList list;
    if (lent > 0) list.Lend(room.data(), lent);
    std::vector<int64_t> expected;
    for (size_t i = 0; i < steps.size(); ++i) {
      steps[i](list, expected);
      EXPECT_EQ(list, expected) << "after step " << i;
      EXPECT_EQ(list.size(), expected.size());
      EXPECT_EQ(list.empty(), expected.empty());
      EXPECT_GE(list.capacity(), list.size());
    }
  }
}

// Links that fit the lent room take no allocation; more move to the heap,
// once, with the links held so far.
TEST(LinkList, LentRoomHoldsLinksWithoutAllocating) {
  if (!testutil::AllocationProbe::Available()) GTEST_SKIP() << "needs the address sanitizer's allocation hooks";
  int64_t room[8] = {};
  const testutil::AllocationProbe probe;
  {
    LinkList list;
    list.Lend(room, 8);
    list.reserve(8);
    for (int64_t i = 1; i <= 8; ++i) list.push_back(i * 8);
    EXPECT_EQ(list.data(), room);
    EXPECT_EQ(probe.Count(), 0u);
    list.resize(20, 0);
    EXPECT_NE(list.data(), room);
    EXPECT_EQ(list[7], 64);
    EXPECT_EQ(list[19], 0);
    EXPECT_EQ(probe.Count(), 1u);
  }
  // A list that holds links already keeps them where they are.
  LinkList used;
  used.push_back(1);
  int64_t late_room[4] = {};
  used.Lend(late_room, 4);
  EXPECT_NE(used.data(), late_room);
  EXPECT_EQ(used, std::vector<int64_t>{1});
}

TEST(LinkList, RefusesMoreLinksThanABlockHolds) {
  LinkList list;
  EXPECT_THROW(list.reserve(LinkList::kMaxSize + 1), std::length_error);
  EXPECT_THROW(list.resize(size_t{1} << 40, 0), std::length_error);
  EXPECT_TRUE(list.empty());
}

}  // namespace
