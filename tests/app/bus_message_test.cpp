/*
 * Tests the bus message value type and the iterator that hands messages out. A message's payload
 * string has an inline form, so a copy must get its own buffer once the payload is longer than
 * that form, and a move must leave the source empty. The iterator tests drain a vector-backed
 * iterator in order, check null handling, and use a custom source whose exception turns the
 * iterator into a failed one with a single error log line.
 */
#include "app/bus_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"

namespace {

// Builds the string from pointer plus size rather than reading to a terminator, so the exact
// length and every byte count when results are compared.
std::string Payload(const cBusMsgHelper_t& m) { return std::string(sso_string_data(&m.data), sso_string_size(&m.data)); }

TEST(BusMessage, CopyMoveAndSharedFields) {
  // A default-constructed message is fully zeroed: no kind, time 0, no CAN error type and an empty
  // payload.
  cBusMsgHelper_t empty;
  EXPECT_EQ(empty.kind, BUS_MESSAGE_NONE);
  EXPECT_EQ(empty.time, 0);
  EXPECT_EQ(empty.can_error.error_type, 0u);
  EXPECT_EQ(sso_string_size(&empty.data), 0);

  cBusMsgHelper_t m;
  m.kind = BUS_MESSAGE_CAN_DATA_FRAME;
  const std::string long_payload(64, '\x5A');  // beyond the inline form
  sso_string_assign_n(&m.data, long_payload.data(), 64);
  m.can.rtr = 1;
  EXPECT_EQ(m.lin.dir, m.can.ide);  // LIN fields overlay the first CAN fields

  cBusMsgHelper_t copy(m);
  EXPECT_EQ(Payload(copy), long_payload);
  // Different data pointers show that the copy holds its own buffer rather than sharing the heap
  // storage of m.
  EXPECT_NE(sso_string_data(&copy.data), sso_string_data(&m.data));
  EXPECT_EQ(copy.can.rtr, 1);

  cBusMsgHelper_t moved(std::move(copy));
  EXPECT_EQ(Payload(moved), long_payload);
  // After the move the source's payload reads as empty.
  EXPECT_EQ(sso_string_size(&copy.data), 0);

  cBusMsgHelper_t assigned;
  sso_string_assign_n(&assigned.data, "old", 3);
  // The target already holds "old", so equality afterwards shows that copy and move assignment
  // replace the earlier payload.
  assigned = moved;
  EXPECT_EQ(Payload(assigned), long_payload);
  assigned = std::move(moved);
  EXPECT_EQ(Payload(assigned), long_payload);

  cBusMsgHelper_t later;
  later.time = 2;
  // m still has time 0 from construction, so with times 0 and 2 both < and > must agree.
  EXPECT_TRUE(m < later);
  EXPECT_TRUE(later > m);
}

TEST(BusMessageIterator, HandsOutEveryMessageOnce) {
  std::vector<cBusMsgHelper_t> messages(3);
  for (int i = 0; i < 3; ++i) messages[i].time = i;
  // The vector is handed over by move; messages come back in insertion order, times 0, 1, 2, and
  // then null once all are used.
  bus_message_iterator* it = bus_message_iterator_new(std::move(messages));
  ASSERT_NE(it, nullptr);
  for (int i = 0; i < 3; ++i) {
    const cBusMsgHelper_t* m = bus_message_iterator_next(it);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->time, i);
  }
  EXPECT_EQ(bus_message_iterator_next(it), nullptr);
  // next and free both accept a null iterator.
  EXPECT_EQ(bus_message_iterator_next(nullptr), nullptr);
  bus_message_iterator_free(it);
  bus_message_iterator_free(nullptr);
}

// A source that throws part way ends the iterator as failed, and its
// reason is the one error line.
TEST(BusMessageIterator, SourceThatThrowsFailsWithItsReason) {
  struct Throwing : bus_message_source {
    cBusMsgHelper_t message;
    int left = 2;
    const cBusMsgHelper_t* next() override {
      // left counts down: the first and second calls return the message, and the third call sees 0
      // and throws.
      if (left-- == 0) throw std::runtime_error("Signal data ends inside a value");
      return &message;
    }
    // The source never reports failure itself, so the iterator's failed flag can only come from
    // the exception it caught.
    bool failed() const override { return false; }
  };
  // Captures only error lines with just their message part, so the expected line is the exception
  // text verbatim.
  apptest::LogCapture log(LOG_ERROR, LOG_PART_MESSAGE);
  bus_message_iterator* it = bus_message_iterator_from(std::make_unique<Throwing>());
  ASSERT_NE(it, nullptr);
  EXPECT_NE(bus_message_iterator_next(it), nullptr);
  EXPECT_NE(bus_message_iterator_next(it), nullptr);
  EXPECT_EQ(bus_message_iterator_next(it), nullptr);
  EXPECT_TRUE(bus_message_iterator_failed(it));
  bus_message_iterator_free(it);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Signal data ends inside a value"});
}

}  // namespace
