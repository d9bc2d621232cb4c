// Hash sets and maps: growth, probing, erasure inside probe runs, copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/containers_hash.h"

namespace {

sso_string make_text(const std::string& t) {
  sso_string s{};
  sso_string_assign_n(&s, t.data(), static_cast<int64_t>(t.size()));
  return s;
}

uint32_t home_of(uint64_t key, int32_t capacity) {
  const uint64_t h = key * 0xC6A4A7935BD1E99Dull;
  const uint64_t m = ((h ^ (h >> 32)) - 1) * 0xC6A4A7935BD1E99Dull;
  return static_cast<uint32_t>(((m >> 32) * static_cast<uint64_t>(capacity)) >> 32);
}

bool contains(const u64_set* s, uint64_t key) {
  const hash_bucket b = u64_set_bucket(s, key);
  return b.index >= 0 && s->controls[b.index] != 0;
}

void insert(u64_set* s, uint64_t key) {
  hash_insert_result<uint64_t> r = u64_set_insert_entry(s, key);
  ASSERT_TRUE(r.slot);
  if (r.inserted) *r.slot = key;
}

void ExpectConsistent(const u64_set* s) {
  int32_t used = 0;
  for (int32_t i = 0; i < s->capacity; ++i) used += s->controls[i] != 0;
  EXPECT_EQ(s->size, used);
  EXPECT_LT(s->size, s->capacity);  // always one empty slot to end a probe
  EXPECT_EQ(0xFF, s->controls[s->capacity]);
}

TEST(HashTable, GrowthSequence) {
  u64_set s{};
  std::vector<int32_t> capacities;
  for (uint64_t k = 1; k <= 40; ++k) {
    insert(&s, k);
    if (capacities.empty() || capacities.back() != s.capacity) capacities.push_back(s.capacity);
    if (k == 4) {
      EXPECT_EQ(5, s.capacity);  // the fourth insertion still fits
    }
  }
  // 5, then ((int)(6 / 0.85f) + 4) | 1 = 11, then at 8 of 11 entries
  // reserve(12) gives 19, at 15 of 19 reserve(22) gives 29, and so on.
  EXPECT_EQ((std::vector<int32_t>{5, 11, 19, 29, 45, 69}), capacities);
  for (uint64_t k = 1; k <= 40; ++k) EXPECT_TRUE(contains(&s, k)) << k;
  EXPECT_FALSE(contains(&s, 41));
  ExpectConsistent(&s);
  u64_set_drop(&s);

  u64_set r = u64_set_new_reserved(0);
  EXPECT_EQ(5, r.capacity);
  u64_set_drop(&r);
  r = u64_set_new_reserved(100);
  EXPECT_EQ(((int)(100 / 0.85f) + 4) | 1, r.capacity);
  u64_set_drop(&r);
}

TEST(HashTable, EmptyTextKeyBucket) {
  sso_string_set s = sso_string_set_new_reserved(10);
  sso_string empty{};
  const hash_bucket b = sso_string_set_bucket(&s, &empty);
  EXPECT_EQ(0, b.index);
  EXPECT_EQ(0x81, b.control);
  sso_string_set_drop(&s);
  sso_string_set none{};
  EXPECT_EQ(-1, sso_string_set_bucket(&none, &empty).index);
}

TEST(HashTable, EraseInsideCollidingRunKeepsEveryKeyFindable) {
  // Keys that share one home slot, plus keys homed just after it, so that
  // the run mixes displaced and home entries and wraps around the end.
  u64_set s = u64_set_new_reserved(40);
  const int32_t cap = s.capacity;
  for (int32_t target : {cap - 2, 3}) {
    std::vector<uint64_t> same, next;
    for (uint64_t k = 1; same.size() < 5 || next.size() < 3; ++k) {
      const uint32_t h = home_of(k, cap);
      if (h == static_cast<uint32_t>(target) && same.size() < 5) same.push_back(k);
      if (h == static_cast<uint32_t>((target + 1) % cap) && next.size() < 3) next.push_back(k);
    }
    // In an empty table a key's bucket is its home: the keys found above
    // share the homes the table gives them.
    ASSERT_EQ(target, u64_set_bucket(&s, same[0]).index);
    ASSERT_EQ((target + 1) % cap, u64_set_bucket(&s, next[0]).index);
    std::vector<uint64_t> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(same[i]), keys.push_back(next[i]);
    keys.push_back(same[3]);
    keys.push_back(same[4]);
    for (uint64_t k : keys) insert(&s, k);
    ASSERT_EQ(cap, s.capacity);
    // Erase from the middle of the run, one key after the other.
    for (size_t e : {2u, 0u, 5u}) {
      const hash_bucket b = u64_set_bucket(&s, keys[e]);
      ASSERT_NE(0, s.controls[b.index]);
      u64_set_erase_entry(&s, &s.slots[b.index]);
      EXPECT_FALSE(contains(&s, keys[e]));
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i == e || keys[i] == 0) continue;
        EXPECT_TRUE(contains(&s, keys[i])) << "key " << keys[i] << " after erasing " << keys[e];
      }
      keys[e] = 0;
      ExpectConsistent(&s);
    }
    u64_set_clear(&s);
  }
  u64_set_drop(&s);
}

TEST(HashTable, RandomOperationsMatchAReferenceSet) {
  std::mt19937_64 rng(7);
  u64_set s{};
  std::set<uint64_t> ref;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = rng() % 300;
    if (rng() % 3 == 0) {
      const hash_bucket b = u64_set_bucket(&s, key);
      if (b.index >= 0 && s.controls[b.index]) u64_set_erase_entry(&s, &s.slots[b.index]);
      ref.erase(key);
    } else {
      insert(&s, key);
      ref.insert(key);
    }
    ASSERT_EQ(static_cast<int32_t>(ref.size()), s.size);
  }
  for (uint64_t k = 0; k < 300; ++k) EXPECT_EQ(ref.count(k) != 0, contains(&s, k)) << k;
  ExpectConsistent(&s);
  u64_set_drop(&s);
}

std::string value_of(const sso_string_map* m, const char* key) {
  sso_string k = make_text(key);
  const hash_bucket b = sso_string_map_bucket(m, &k);
  sso_string_drop(&k);
  if (b.index < 0 || !m->controls[b.index]) return "<absent>";
  return sso_string_data(&m->slots[b.index].value);
}

// Keys whose hashes differ only in their high half: the serial numbers of
// one fleet (eight hexadecimal digits sharing their first four, upper or
// mixed case: an 8-byte text hashes as the key times a constant, whose low
// 32 bits depend on the first four bytes alone), 64-bit keys that differ
// above bit 31 and doubles whose low mantissa bits are zero. Linear probing
// with homes spread over the table looks at about a dozen slots per key,
// insertion and growth's moves together; homes taken from bits these keys
// share pile every key into one run, thousands of slots per key.
const uint32_t kSharedPrefixKeys = 65536;
const int64_t kProbesPerKey = 20;
const int64_t kProbeBudget = kProbesPerKey * kSharedPrefixKeys;

std::string fleet_serial(uint32_t i) {
  char text[16];
  snprintf(text, sizeof text, "0012%04X", i);
  return text;
}

std::string mixed_case_serial(uint32_t i) {
  std::string key = fleet_serial(i);
  const uint32_t lower = (i * 0x9E3779B1u) >> 28;  // which of the last four letters
  for (int p = 0; p < 4; ++p) {
    char& c = key[4 + p];
    if ((lower >> p & 1) && c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

TEST(HashTable, TextKeysSharingTheirFirstFourBytesTakeBoundedProbes) {
  struct Case {
    const char* name;
    std::string (*key)(uint32_t);
  };
  for (const Case& c : {Case{"upper case", fleet_serial}, Case{"mixed case", mixed_case_serial}}) {
    sso_string_map m{};
    // Past the budget the keys pile up; stop there rather than go on.
    for (uint32_t i = 0; i < kSharedPrefixKeys && m.probes <= kProbeBudget; ++i) {
      const std::string key = c.key(i);
      ASSERT_TRUE(sso_string_map_emplace_or_assign(&m, key.c_str(), key.c_str() + 4).inserted) << c.name << key;
    }
    EXPECT_LE(m.probes, kProbeBudget) << c.name << ": " << m.size << " keys";
    EXPECT_EQ(static_cast<int32_t>(kSharedPrefixKeys), m.size) << c.name;
    for (uint32_t i = 0; i < kSharedPrefixKeys && m.size == static_cast<int32_t>(kSharedPrefixKeys); i += 997) {
      const std::string key = c.key(i);
      EXPECT_EQ(key.substr(4), value_of(&m, key.c_str())) << c.name;
    }
    sso_string_map_drop(&m);
  }
}

TEST(HashTable, NumberKeysDifferingInTheirHighHalfTakeBoundedProbes) {
  u64_set s{};
  for (uint64_t i = 0; i < kSharedPrefixKeys && s.probes <= kProbeBudget; ++i) insert(&s, i << 32);
  EXPECT_LE(s.probes, kProbeBudget) << s.size << " keys";
  EXPECT_EQ(static_cast<int32_t>(kSharedPrefixKeys), s.size);
  EXPECT_TRUE(contains(&s, uint64_t{12345} << 32));
  EXPECT_FALSE(contains(&s, 12345));
  u64_set_drop(&s);

  f64_map m{};
  for (uint32_t i = 0; i < kSharedPrefixKeys && m.probes <= kProbeBudget; ++i) f64_map_insert_or_assign(&m, i * 0.5, i);
  EXPECT_LE(m.probes, kProbeBudget) << m.size << " keys";
  EXPECT_EQ(static_cast<int32_t>(kSharedPrefixKeys), m.size);
  f64_map_drop(&m);
}

TEST(HashMap, InsertOrAssignAndEmplace) {
  sso_string_map m{};
  const std::string long_key(40, 'k'), long_value(50, 'v');
  hash_insert_result<sso_string_map_slot> r =
      sso_string_map_insert_or_assign(&m, make_text(long_key), make_text(long_value));
  EXPECT_TRUE(r.inserted);
  r = sso_string_map_insert_or_assign(&m, make_text(long_key), make_text("second"));
  EXPECT_FALSE(r.inserted);  // only the value changes; the given key is dropped
  EXPECT_EQ(1, m.size);
  EXPECT_EQ("second", value_of(&m, long_key.c_str()));
  sso_string_map_emplace_or_assign(&m, "0000ABCD", "pw1");
  sso_string_map_emplace_or_assign(&m, "default", long_value.c_str());
  sso_string_map_emplace_or_assign(&m, "0000ABCD", "pw2");
  EXPECT_EQ(3, m.size);
  EXPECT_EQ("pw2", value_of(&m, "0000ABCD"));
  EXPECT_EQ(long_value, value_of(&m, "default"));
  EXPECT_EQ("<absent>", value_of(&m, "other"));

  // insert_entry on an existing key changes nothing.
  sso_string k = make_text("default");
  r = sso_string_map_insert_entry(&m, &k);
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(long_value, sso_string_data(&r.slot->value));
  sso_string_drop(&k);

  sso_string_map c = sso_string_map_clone(&m);
  sso_string_map_emplace_or_assign(&c, "default", "changed");
  EXPECT_EQ(long_value, value_of(&m, "default"));
  EXPECT_EQ("changed", value_of(&c, "default"));
  EXPECT_EQ(m.capacity, c.capacity);

  const hash_bucket b = sso_string_map_bucket(&m, &m.slots[r.slot - m.slots].key);
  sso_string_map_erase_entry(&m, &m.slots[b.index]);
  EXPECT_EQ("<absent>", value_of(&m, "default"));
  EXPECT_EQ(2, m.size);
  sso_string_map_clear(&m);
  EXPECT_EQ(0, m.size);
  EXPECT_EQ("<absent>", value_of(&m, "0000ABCD"));
  sso_string_map_drop(&m);
  sso_string_map_drop(&c);
}

TEST(HashMap, TextKeysUnderChurn) {
  std::mt19937 rng(11);
  sso_string_map m{};
  std::map<std::string, std::string> ref;
  for (int step = 0; step < 4000; ++step) {
    // Keys of 0 to 30 bytes, including the 4- and 8-byte one-word hashes.
    const int n = static_cast<int>(rng() % 120);
    const std::string key = std::string(n % 31, static_cast<char>('a' + n % 5)) + std::to_string(n / 31);
    if (rng() % 4 == 0) {
      sso_string k = make_text(key);
      const hash_bucket b = sso_string_map_bucket(&m, &k);
      sso_string_drop(&k);
      if (m.controls && m.controls[b.index]) sso_string_map_erase_entry(&m, &m.slots[b.index]);
      ref.erase(key);
    } else {
      const std::string value = "v" + std::to_string(step);
      sso_string_map_emplace_or_assign(&m, key.c_str(), value.c_str());
      ref[key] = value;
    }
  }
  EXPECT_EQ(static_cast<int32_t>(ref.size()), m.size);
  for (const auto& kv : ref) EXPECT_EQ(kv.second, value_of(&m, kv.first.c_str())) << kv.first;
  sso_string_map_drop(&m);
}

TEST(HashMap, DoubleKeys) {
  f64_map m{};
  for (int i = 0; i < 30; ++i) f64_map_insert_or_assign(&m, i * 0.5, i);
  f64_map_insert_or_assign(&m, 1.0, -1);
  EXPECT_EQ(30, m.size);
  const hash_bucket b = f64_map_bucket(&m, 1.0);
  ASSERT_NE(0, m.controls[b.index]);
  EXPECT_EQ(-1.0, m.slots[b.index].value);
  f64_map_erase_entry(&m, &m.slots[b.index]);
  for (int i = 0; i < 30; ++i) {
    const hash_bucket c = f64_map_bucket(&m, i * 0.5);
    EXPECT_EQ(i != 2, m.controls[c.index] != 0) << i;
  }
  f64_map c = f64_map_clone(&m);
  EXPECT_EQ(29, c.size);
  f64_map_drop(&c);
  f64_map_drop(&m);
}

}  // namespace
