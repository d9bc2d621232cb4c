#include "app/sorted_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/recordcursor.h"

namespace {

cBusMsgHelper_t Message(double time, uint32_t id, size_t payload = 8) {
  cBusMsgHelper_t m;
  m.time = time;
  m.id = id;
  m.kind = BUS_MESSAGE_CAN_DATA_FRAME;
  const std::string bytes(payload, static_cast<char>(id));
  sso_string_append_n(&m.data, bytes.data(), static_cast<int64_t>(bytes.size()));
  return m;
}

}  // namespace

// A sort whose room above its floor others have taken still sorts in runs
// of many messages: the parts it holds grow within the floor where the
// read's budget has no room for their usual first sizes (as with a small
// budget, where the floor is an eighth of it), never to a run a message.
TEST(SortedMessages, FloorSmallerThanThePartsFirstSizesStillHoldsManyMessages) {
  struct Case {
    const char* what;
    uint64_t sort_budget;
    uint64_t read_budget;
  };
  const Case cases[] = {
      {"floor of 2 KiB beside a sort budget of 4 KiB", 4 << 10, 16 << 10},
      {"floor of 32 KiB beside a sort budget of 1 MiB", 1 << 20, 256 << 10},
  };
  constexpr int kMessages = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto budget = std::make_shared<mdf::ReadBudget>(c.read_budget);
    // The lanes hold the whole budget before the sort starts.
    budget->Force(c.read_budget);
    cSortedMessages sorted(c.sort_budget, budget);
    for (int i = 0; i < kMessages; ++i) {
      // Every time twice, so that ties keep the order added.
      ASSERT_TRUE(sorted.Add(Message(static_cast<double>((i * 173) % (kMessages / 2)), static_cast<uint32_t>(i)),
                             0));
    }
    ASSERT_TRUE(sorted.Seal());
    EXPECT_LE(sorted.Runs(), static_cast<uint64_t>(kMessages / 10));
    cBusMsgHelper_t m;
    uint64_t rank = 0;
    double last_time = -1;
    uint32_t last_id = 0;
    int count = 0;
    while (sorted.Next(m, rank)) {
      ASSERT_TRUE(m.time > last_time || (m.time == last_time && m.id > last_id)) << count;
      last_time = m.time;
      last_id = m.id;
      ++count;
    }
    EXPECT_FALSE(sorted.Failed());
    EXPECT_EQ(count, kMessages);
  }
}

// The sort at a table of budgets: its own bound from 64 KiB to 32 MiB, the
// read's budget from 16 KiB to 64 MiB, held whole by another holder before
// the sort starts (as the lanes' state in a file of thousands of groups) or
// by none. Whatever the others hold, the keys and the message bytes each
// keep their part of the floor, so every run holds many messages; the order
// is a stable sort's by time, then tie rank, then the order added.
TEST(SortedMessages, RunsHoldManyMessagesAtEveryBudget) {
  constexpr int kMessages = 20000;
#ifdef BUSROW_SMALL_READ_LIMITS
  // The fuzz build's floor is a few kilobytes, so that small inputs spill:
  // runs of a dozen CAN FD frames there.
  constexpr uint64_t kLeastRun = 8;
#else
  constexpr uint64_t kLeastRun = 32;
#endif
  struct Frames {
    const char* what;
    size_t payload;  // 0: classic frames of 0-8 bytes in turn
  };
  const Frames frames[] = {{"classic CAN frames", 0}, {"CAN FD frames of 64 bytes", 64}};
  struct Expected {
    double time;
    uint64_t rank;
    uint32_t id;
  };
  for (const Frames& f : frames) {
    std::vector<Expected> expected;
    for (int i = 0; i < kMessages; ++i) {
      // Many equal times, and equal times of other ranks.
      expected.push_back({static_cast<double>((i * 7919) % 5003), static_cast<uint64_t>(i % 3),
                          static_cast<uint32_t>(i)});
    }
    std::vector<Expected> order = expected;
    std::stable_sort(order.begin(), order.end(), [](const Expected& a, const Expected& b) {
      return a.time < b.time || (a.time == b.time && a.rank < b.rank);
    });
    for (const uint64_t sort_bound : {uint64_t{64} << 10, uint64_t{1} << 20, uint64_t{32} << 20}) {
      for (const uint64_t read_bound : {uint64_t{16} << 10, uint64_t{128} << 10, uint64_t{1} << 20, uint64_t{64} << 20}) {
        for (const bool full : {true, false}) {
          SCOPED_TRACE(std::string(f.what) + ", sort bound " + std::to_string(sort_bound) + ", read's budget " +
                       std::to_string(read_bound) + (full ? " held full" : " held by none"));
          auto budget = std::make_shared<mdf::ReadBudget>(read_bound);
          if (full) budget->Force(read_bound);
          cSortedMessages sorted(sort_bound, budget);
          for (const Expected& e : expected) {
            const size_t payload = f.payload != 0 ? f.payload : e.id % 9;
            ASSERT_TRUE(sorted.Add(Message(e.time, e.id, payload), e.rank));
          }
          ASSERT_TRUE(sorted.Seal());
          EXPECT_LE(sorted.Runs() * kLeastRun, static_cast<uint64_t>(kMessages)) << sorted.Runs() << " runs";
#ifndef BUSROW_SMALL_READ_LIMITS
          // The whole default floor holds the 20,000 classic frames (1.3 MB):
          // where doubling stops within its share, a part takes the share's
          // whole rest, not two thirds of it.
          if (f.payload == 0 && sort_bound >= kSortFloorBytes && read_bound / kSortFloorShare >= kSortFloorBytes)
            EXPECT_EQ(sorted.Runs(), 0u);
#endif
          cBusMsgHelper_t m;
          uint64_t rank = 0;
          size_t count = 0;
          while (sorted.Next(m, rank)) {
            ASSERT_LT(count, order.size());
            ASSERT_EQ(m.id, order[count].id) << count;
            ASSERT_EQ(rank, order[count].rank) << count;
            ASSERT_EQ(m.time, order[count].time) << count;
            ASSERT_EQ(static_cast<size_t>(sso_string_size(&m.data)), f.payload != 0 ? f.payload : m.id % 9) << count;
            ++count;
          }
          EXPECT_FALSE(sorted.Failed());
          EXPECT_EQ(count, order.size());
          // What the sort held it gave back to the read's budget.
          EXPECT_EQ(budget->Held(), full ? read_bound : 0);
        }
      }
    }
  }
}
