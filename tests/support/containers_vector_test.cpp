// Vectors: growth sequences, insertion and erasure, deep copies of texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/containers_vector.h"

namespace {

// Builds an owned sso_string from the bytes of t; the caller must drop it or hand it to a vector
// that takes over its storage.
sso_string make_text(const std::string& t) {
  sso_string s{};
  sso_string_assign_n(&s, t.data(), static_cast<int64_t>(t.size()));
  return s;
}

// Reads each element through sso_string_data as a NUL-terminated text, so any bytes after an
// embedded NUL would not appear in the result.
std::vector<std::string> texts_of(const sso_string_vector& v) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < v.size; ++i) out.emplace_back(sso_string_data(&v.data[i]));
  return out;
}

const std::string kLong = "a text too long for the inline form";

TEST(Vector, PushGrowthSequence) {
  u32_vector v = u32_vector_init();
  std::vector<int64_t> capacities;
  for (uint32_t i = 0; i < 33; ++i) {
    uint32_t* p = u32_vector_push(&v, i * 7);
    ASSERT_TRUE(p);
    EXPECT_EQ(i * 7, *p);
    // Records a capacity only when it changes, so the list holds each growth step once. The
    // expected steps match capacity * 3 / 2 + 4: 4 → 10, 10 → 19, 19 → 32, 32 → 52.
    if (capacities.empty() || capacities.back() != v.capacity) capacities.push_back(v.capacity);
  }
  EXPECT_EQ((std::vector<int64_t>{4, 10, 19, 32, 52}), capacities);
  for (uint32_t i = 0; i < 33; ++i) EXPECT_EQ(i * 7, v.data[i]);
  u32_vector_drop(&v);
  // After the drop, data is null and capacity is zero, so a second drop or a reuse starts from the
  // empty state.
  EXPECT_EQ(nullptr, v.data);
  EXPECT_EQ(0, v.capacity);
}

TEST(Vector, ReserveToOwnSizeShrinks) {
  u8_vector v = u8_vector_init();
  for (int i = 0; i < 5; ++i) u8_vector_push(&v, static_cast<uint8_t>(i));
  EXPECT_EQ(10, v.capacity);
  // Reserving below the current size of 5 changes nothing. Reserving exactly the size shrinks 10
  // to 5, and a later reserve of 0 is below the size again.
  EXPECT_TRUE(u8_vector_reserve(&v, 3));  // below the size: nothing
  EXPECT_EQ(10, v.capacity);
  EXPECT_TRUE(u8_vector_reserve(&v, 5));
  EXPECT_EQ(5, v.capacity);
  EXPECT_TRUE(u8_vector_reserve(&v, 0));
  EXPECT_EQ(5, v.capacity);
  u8_vector_drop(&v);
}

TEST(Vector, InsertUninitAndInsertN) {
  u16_vector v = u16_vector_init();
  const uint16_t a[] = {1, 2, 3, 4, 5, 6};
  // A null position appends. Starting from empty, the capacity becomes exactly the 6 requested,
  // with no extra growth.
  vector_span<uint16_t> s = u16_vector_insert_n(&v, nullptr, a, 6);
  ASSERT_TRUE(s.first);
  EXPECT_EQ(6, v.capacity);  // 6 + 0 * 3 / 2
  s = u16_vector_insert_uninit(&v, v.data + 2, 3);
  ASSERT_TRUE(s.first);
  EXPECT_EQ(v.data + 2, s.first);
  EXPECT_EQ(v.data + 9, s.end);
  // Inserting 3 into size 6 and capacity 6 needs 9. The new capacity is the count plus old * 3 /
  // 2: 3 + 9 = 12.
  EXPECT_EQ(3 + 6 * 3 / 2, v.capacity);
  s.first[0] = 70, s.first[1] = 80, s.first[2] = 90;
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 70, 80, 90, 3, 4, 5, 6}), std::vector<uint16_t>(v.data, v.data + v.size));
  // A zero-count insert still returns the position it was given.
  s = u16_vector_insert_uninit(&v, v.data + 1, 0);
  EXPECT_EQ(v.data + 1, s.first);

  // A source inside the vector itself, across a reallocation and the shift.
  s = u16_vector_insert_n(&v, v.data + 1, v.data, 9);
  ASSERT_TRUE(s.first);
  EXPECT_EQ((std::vector<uint16_t>{1, 1, 2, 70, 80, 90, 3, 4, 5, 6, 2, 70, 80, 90, 3, 4, 5, 6}),
            std::vector<uint16_t>(v.data, v.data + v.size));
  u16_vector_drop(&v);
}

TEST(Vector, EraseRange) {
  u64_vector v = u64_vector_init();
  for (uint64_t i = 0; i < 8; ++i) u64_vector_push(&v, i);
  vector_span<uint64_t> s = u64_vector_erase_range(&v, v.data + 2, v.data + 5);
  EXPECT_EQ(v.data + 2, s.first);
  EXPECT_EQ(v.data + 5, s.end);
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 5, 6, 7}), std::vector<uint64_t>(v.data, v.data + v.size));
  s = u64_vector_erase_range(&v, v.data + 3, v.data + 5);
  // Erasing up to the end leaves no element after the gap, so the returned span's first is null
  // and the size drops from 5 to 3.
  EXPECT_EQ(nullptr, s.first);  // last was the end
  EXPECT_EQ(3, v.size);
  u64_vector_drop(&v);
}

TEST(Vector, FindBsearchCompare) {
  u32_vector v = u32_vector_init();
  for (uint32_t x : {2u, 4u, 8u, 16u, 0x80000000u}) u32_vector_push(&v, x);
  uint32_t* end = v.data + v.size;
  EXPECT_EQ(v.data + 2, u32_vector_find(v.data, nullptr, end, 8));
  // With a non-null second pointer at the matching element, the same key 8 is not reported.
  EXPECT_EQ(nullptr, u32_vector_find(v.data, v.data + 2, end, 8));

  struct {
    uint32_t key;
    int found;   // index or -1
    int insert;  // index of the insertion point, -1 for the end
  } cases[] = {{2, 0, 0}, {16, 3, 3}, {0x80000000u, 4, 4}, {1, -1, 0}, {5, -1, 2}, {0xFFFFFFFFu, -1, -1}};
  for (const auto& c : cases) {
    // The output is seeded with a non-null value, so each case checks that bsearch overwrites it,
    // including with null.
    uint32_t* at = reinterpret_cast<uint32_t*>(1);
    uint32_t* hit = u32_vector_bsearch(v.data, nullptr, end, c.key, &at);
    EXPECT_EQ(c.found < 0 ? nullptr : v.data + c.found, hit) << c.key;
    EXPECT_EQ(c.insert < 0 ? nullptr : v.data + c.insert, at) << c.key;
  }
  uint32_t small = 1, big = 0x90000000u;
  // 0x90000000 would be negative as int32_t, so -1 here shows the comparison is unsigned.
  EXPECT_EQ(-1, u32_vector_compare(&small, &big));  // unsigned order
  EXPECT_EQ(1, u32_vector_compare(&big, &small));
  EXPECT_EQ(0, u32_vector_compare(&big, &big));
  u32_vector_drop(&v);
}

TEST(TextVector, InsertTextsFindAndBsearch) {
  sso_string_vector v = sso_string_vector_init();
  const char* words[] = {"alpha", "delta", kLong.c_str(), "omega"};
  ASSERT_TRUE(sso_string_vector_insert_texts(&v, nullptr, words, 4).first);
  const char* more[] = {"beta", "gamma"};
  ASSERT_TRUE(sso_string_vector_insert_texts(&v, v.data + 1, more, 2).first);
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta", "gamma", "delta", kLong, "omega"}), texts_of(v));

  sso_string* end = v.data + v.size;
  EXPECT_EQ(v.data + 3, sso_string_vector_find(v.data, nullptr, end, "delta"));
  EXPECT_EQ(nullptr, sso_string_vector_find(v.data, nullptr, end, "zeta"));
  sso_string_vector_erase_range(&v, v.data + 3, v.data + 4);  // keep the rest sorted
  end = v.data + v.size;
  sso_string* at = nullptr;
  EXPECT_EQ(v.data + 1, sso_string_vector_bsearch(v.data, nullptr, end, "beta", &at));
  EXPECT_EQ(nullptr, sso_string_vector_bsearch(v.data, nullptr, end, "b", &at));
  EXPECT_EQ(v.data + 1, at);
  EXPECT_EQ(nullptr, sso_string_vector_bsearch(v.data, nullptr, end, "zzz", &at));
  EXPECT_EQ(nullptr, at);
  EXPECT_EQ(-1, sso_string_vector_compare(&v.data[0], &v.data[1]));
  sso_string_vector_drop(&v);
}

TEST(TextVector, InsertRangeFromItselfDeepCopies) {
  sso_string_vector v = sso_string_vector_init();
  sso_string_vector_push(&v, make_text("x"));
  sso_string_vector_push(&v, make_text(kLong));
  sso_string_vector_push(&v, make_text("z"));
  // Three pushes leave capacity 4, so inserting three more forces a reallocation while the source
  // still points into the old storage.
  ASSERT_EQ(4, v.capacity);
  // Insert the whole vector into its own middle: grows and shifts the source.
  ASSERT_TRUE(sso_string_vector_insert_range(&v, v.data + 1, v.data, v.data + 3).first);
  EXPECT_EQ((std::vector<std::string>{"x", "x", kLong, "z", kLong, "z"}), texts_of(v));
  // Distinct data pointers for the two long copies show each copy got its own heap block, not a
  // shared one.
  EXPECT_NE(sso_string_data(&v.data[2]), sso_string_data(&v.data[4]));  // separate heap blocks
  sso_string_vector_drop(&v);
}

TEST(TextVector, ResizeWithLongFillGivesEachElementItsOwnText) {
  sso_string_vector v = sso_string_vector_init();
  sso_string fill = make_text(kLong);
  ASSERT_TRUE(sso_string_vector_resize(&v, 3, &fill));
  // The fill is dropped before the contents are checked, so each element must own a separate copy
  // of the long text.
  sso_string_drop(&fill);
  EXPECT_EQ((std::vector<std::string>{kLong, kLong, kLong}), texts_of(v));
  sso_string short_fill = make_text("s");
  ASSERT_TRUE(sso_string_vector_resize(&v, 1, &short_fill));
  // Shrinking to one element leaves the unused fill out and keeps the storage for 3.
  EXPECT_EQ(3, v.capacity);  // shrinking the size keeps the storage
  EXPECT_EQ((std::vector<std::string>{kLong}), texts_of(v));
  sso_string_vector_drop(&v);  // a shared block would be freed three times here
}

TEST(TextVector, CloneIsDeepAndClearKeepsStorage) {
  sso_string_vector v = sso_string_vector_init();
  sso_string_vector_push(&v, make_text(kLong));
  sso_string_vector_push(&v, make_text("short"));
  sso_string_vector c = sso_string_vector_clone(&v);
  // The clone's capacity is its size of 2, not the source's capacity of 4.
  EXPECT_EQ(2, c.capacity);
  sso_string_append_n(&c.data[0], "!", 1);
  EXPECT_EQ(kLong, texts_of(v)[0]);
  EXPECT_EQ(kLong + "!", texts_of(c)[0]);
  // Clear drops every element but keeps the capacity of 4 for reuse.
  sso_string_vector_clear(&v);
  EXPECT_EQ(0, v.size);
  EXPECT_EQ(4, v.capacity);
  sso_string_vector_drop(&v);
  sso_string_vector_drop(&c);
}

}  // namespace
