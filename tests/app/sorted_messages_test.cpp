#include "app/sorted_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mdf/recordcursor.h"

namespace {

cBusMsgHelper_t Message(double time, uint32_t id) {
  cBusMsgHelper_t m;
  m.time = time;
  m.id = id;
  m.kind = BUS_MESSAGE_CAN_DATA_FRAME;
  sso_string_append_n(&m.data, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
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
