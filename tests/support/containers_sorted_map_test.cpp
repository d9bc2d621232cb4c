// Sorted maps: order, AA-tree shape, node reuse, iteration and erasure.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/containers_sorted_map.h"

namespace {

// Copies all t.size() bytes into a new text. The caller owns the result and either drops it or
// hands it to an insert call, which takes it over.
sso_string make_text(const std::string& t) {
  sso_string s{};
  sso_string_assign_n(&s, t.data(), static_cast<int64_t>(t.size()));
  return s;
}

// Walks the map in key order, from the lower bound of a zero-initialized key until the iterator's
// current pointer is null, copying each key out.
std::vector<std::string> keys_of(const sso_string_sorted_map* m) {
  std::vector<std::string> out;
  sso_string first{};
  for (sso_string_sorted_map_iterator it = sso_string_sorted_map_lower_bound(m, &first); it.current;
       sso_string_sorted_map_next(&it)) {
    // it.current points at a node's key, and the value sits right after it. The tests read the
    // value as it.current[1] or r.key + 1.
    out.emplace_back(sso_string_data(it.current));
  }
  return out;
}

// Checks the AA-tree rules below t and answers the number of entries.
template <class K>
int CheckTree(const sorted_map_node<K>* nodes, int32_t t) {
  // Index 0 is the null child. The checks below read nodes[0].level as 0 for a missing child, so a
  // leaf at level 1 passes with 0 < 1 and 0 <= 1.
  if (!t) return 0;
  const sorted_map_node<K>& n = nodes[t];
  const int32_t l = n.links[0], r = n.links[1];
  // A left child must be strictly lower. A right child may share the level, but then its own right
  // child must be lower, so no two same-level right links follow each other.
  EXPECT_LT(nodes[l].level, n.level) << "left child level";
  EXPECT_LE(nodes[r].level, n.level) << "right child level";
  if (r) {
    EXPECT_LT(nodes[nodes[r].links[1]].level, n.level) << "right grandchild level";
  }
  if (!l && !r) {
    EXPECT_EQ(1, n.level) << "leaf level";
  }
  // For example, a node at level 2 with only a right child fails here, even if the level checks
  // above hold.
  if (n.level > 1) {
    EXPECT_TRUE(l && r) << "inner node with one child";
  }
  // Counts the subtree so that the caller can compare the count with m->size.
  return 1 + CheckTree(nodes, l) + CheckTree(nodes, r);
}

template <class K>
void ExpectValidTree(const sorted_map_of<K>* m) {
  // The sentinel must stay all zero, because CheckTree reads it for every missing child.
  if (m->nodes) {
    EXPECT_EQ(0, m->nodes[0].level);
    EXPECT_EQ(0, m->nodes[0].links[0]);
    EXPECT_EQ(0, m->nodes[0].links[1]);
  }
  // A mismatch means nodes were lost from the tree or a count went wrong on insert or erase.
  EXPECT_EQ(m->size, m->root ? CheckTree(m->nodes, m->root) : 0);
}

TEST(SortedMap, OrderEraseAndNodeReuse) {
  sso_string_sorted_map m{};
  for (const char* k : {"b", "a", "c"}) sso_string_sorted_map_emplace(&m, k, "v");
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), keys_of(&m));
  EXPECT_EQ(3, m.used);
  sso_string b = make_text("b");
  // Erase answers how many entries it removed: 1 the first time, then 0 for the now absent key.
  EXPECT_EQ(1, sso_string_sorted_map_erase(&m, &b));
  EXPECT_EQ(0, sso_string_sorted_map_erase(&m, &b));
  sso_string_drop(&b);
  EXPECT_EQ((std::vector<std::string>{"a", "c"}), keys_of(&m));
  EXPECT_NE(0, m.free_head);
  const int32_t freed = m.free_head;
  // With a node on the free list, emplace takes that node instead of a new one, so used stays at 3
  // and free_head returns to 0.
  sorted_map_insert_result<sso_string> r = sso_string_sorted_map_emplace(&m, "d", "w");
  EXPECT_TRUE(r.inserted);
  EXPECT_EQ(&m.nodes[freed].key, r.key);  // the freed node comes back first
  EXPECT_EQ(3, m.used);
  EXPECT_EQ(0, m.free_head);
  EXPECT_STREQ("w", sso_string_data(r.key + 1));
  EXPECT_STREQ("a", sso_string_data(sso_string_sorted_map_front(&m)));
  EXPECT_STREQ("d", sso_string_data(sso_string_sorted_map_back(&m)));
  ExpectValidTree(&m);
  sso_string_sorted_map_drop(&m);
  // After drop the map behaves as empty, so front answers null instead of reading freed nodes.
  EXPECT_EQ(nullptr, sso_string_sorted_map_front(&m));
}

TEST(SortedMap, InsertKeepsAndInsertOrAssignReplaces) {
  sso_string_sorted_map m{};
  const std::string long_text(40, 'L');
  // Insert takes ownership of both texts. When the key is already present, the new texts are
  // dropped and the stored value stays.
  sso_string_sorted_map_insert(&m, make_text(long_text), make_text("first"));
  sorted_map_insert_result<sso_string> r =
      sso_string_sorted_map_insert(&m, make_text(long_text), make_text(long_text));  // dropped
  EXPECT_FALSE(r.inserted);
  EXPECT_STREQ("first", sso_string_data(r.key + 1));
  // The existing node is kept, so inserted is false, but its value is replaced with the new text.
  r = sso_string_sorted_map_insert_or_assign(&m, make_text(long_text), make_text(long_text + "!"));
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(long_text + "!", sso_string_data(r.key + 1));
  r = sso_string_sorted_map_insert_pair(&m, sso_string_pair{make_text("p"), make_text("q")});
  EXPECT_TRUE(r.inserted);
  // Emplace leaves an existing value alone, while emplace_or_assign below overwrites it.
  r = sso_string_sorted_map_emplace(&m, "p", "ignored");
  EXPECT_FALSE(r.inserted);
  EXPECT_STREQ("q", sso_string_data(r.key + 1));
  r = sso_string_sorted_map_emplace_or_assign(&m, "p", "assigned");
  EXPECT_STREQ("assigned", sso_string_data(r.key + 1));
  EXPECT_EQ(2, m.size);
  sso_string_sorted_map_drop(&m);
}

TEST(SortedMap, RandomOperationsKeepOrderAndShape) {
  std::mt19937 rng(5);
  f64_sorted_map m{};
  std::map<double, double> ref;
  // Drawing from 500 keys makes repeated inserts and erases of absent keys common. Each erase
  // count is checked against std::map.
  for (int step = 0; step < 6000; ++step) {
    const double key = static_cast<double>(rng() % 500);
    if (rng() % 3 == 0) {
      EXPECT_EQ(static_cast<int>(ref.erase(key)), f64_sorted_map_erase(&m, key));
    } else {
      f64_sorted_map_insert_or_assign(&m, key, step);
      ref[key] = step;
    }
    if (step % 500 == 0) ExpectValidTree(&m);
  }
  ExpectValidTree(&m);
  ASSERT_EQ(static_cast<int32_t>(ref.size()), m.size);
  auto expected = ref.begin();
  // All keys are at least 0, so the lower bound of -1.0 is the smallest key.
  for (f64_sorted_map_iterator it = f64_sorted_map_lower_bound(&m, -1.0); it.current; f64_sorted_map_next(&it)) {
    ASSERT_NE(ref.end(), expected);
    EXPECT_EQ(expected->first, *it.current);
    EXPECT_EQ(expected->second, it.current[1]);
    ++expected;
  }
  EXPECT_EQ(ref.end(), expected);
  // The probes cover below the range, a key between integers (99.5 lands on 100 if present), and
  // above it (600 gives a null iterator).
  for (double k : {-5.0, 0.0, 99.5, 250.0, 499.0, 600.0}) {
    f64_sorted_map_iterator it = f64_sorted_map_lower_bound(&m, k);
    auto want = ref.lower_bound(k);
    if (want == ref.end()) {
      EXPECT_EQ(nullptr, it.current) << k;
    } else {
      ASSERT_NE(nullptr, it.current) << k;
      EXPECT_EQ(want->first, *it.current) << k;
    }
  }
  f64_sorted_map_drop(&m);
}

TEST(SortedMap, EraseAtAndEraseRange) {
  f64_sorted_map m{};
  for (int i = 0; i < 20; ++i) f64_sorted_map_emplace(&m, i, i * 10);
  f64_sorted_map_iterator it;
  ASSERT_TRUE(f64_sorted_map_find(&m, 5, &it));
  // erase_at answers an iterator to the following key, here 6.
  it = f64_sorted_map_erase_at(&m, it);
  ASSERT_TRUE(it.current);
  EXPECT_EQ(6, *it.current);

  f64_sorted_map_iterator first = f64_sorted_map_lower_bound(&m, 8);
  f64_sorted_map_iterator last = f64_sorted_map_lower_bound(&m, 15);
  // The range is half-open: keys 8 to 14 go, and the result points at 15.
  it = f64_sorted_map_erase_range(&m, first, last);
  ASSERT_TRUE(it.current);
  EXPECT_EQ(15, *it.current);
  std::vector<double> keys;
  for (f64_sorted_map_iterator i = f64_sorted_map_lower_bound(&m, 0); i.current; f64_sorted_map_next(&i)) {
    keys.push_back(*i.current);
  }
  EXPECT_EQ((std::vector<double>{0, 1, 2, 3, 4, 6, 7, 15, 16, 17, 18, 19}), keys);

  // A zero-initialized iterator acts as the end, so this erases 16 through 19, leaving 12 - 4 = 8
  // keys.
  f64_sorted_map_iterator end{};
  it = f64_sorted_map_erase_range(&m, f64_sorted_map_lower_bound(&m, 16), end);
  EXPECT_EQ(nullptr, it.current);
  EXPECT_EQ(8, m.size);
  ExpectValidTree(&m);
  f64_sorted_map_drop(&m);
}

TEST(SortedMap, TextEraseAtWhenTheNodeTakesItsPredecessor) {
  // Erasing an inner node moves its predecessor's entry into it; the
  // iterator must still land on the following key.
  sso_string_sorted_map m{};
  for (int i = 0; i < 40; ++i) {
    // The keys share a long prefix and end in 100 to 139, so their order follows the number.
    const std::string k = "key-" + std::string(30, 'x') + std::to_string(100 + i);
    sso_string_sorted_map_emplace(&m, k.c_str(), k.c_str());
  }
  sso_string_sorted_map_iterator it;
  sso_string root_key{};
  // The root's key is copied out first, because erase_at may overwrite that node with its
  // predecessor's entry.
  sso_string_assign_n(&root_key, sso_string_data(&m.nodes[m.root].key), sso_string_size(&m.nodes[m.root].key));
  ASSERT_TRUE(sso_string_sorted_map_find(&m, &root_key, &it));
  it = sso_string_sorted_map_erase_at(&m, it);
  ASSERT_TRUE(it.current);
  EXPECT_GT(strcmp(sso_string_data(it.current), sso_string_data(&root_key)), 0);
  EXPECT_EQ(39u, keys_of(&m).size());
  sso_string_drop(&root_key);
  ExpectValidTree(&m);
  sso_string_sorted_map_drop(&m);
}

TEST(SortedMap, CloneIsCompactAndDeep) {
  sso_string_sorted_map m{};
  for (int i = 0; i < 30; ++i) {
    const std::string k = std::to_string(1000 + i) + std::string(25, 'k');
    sso_string_sorted_map_emplace(&m, k.c_str(), "value");
  }
  // Erasing every third key (0, 3, ..., 27) removes 10 keys, leaving 20 and ten freed nodes.
  for (int i = 0; i < 30; i += 3) {
    sso_string k = make_text(std::to_string(1000 + i) + std::string(25, 'k'));
    sso_string_sorted_map_erase(&m, &k);
    sso_string_drop(&k);
  }
  sso_string_sorted_map c = sso_string_sorted_map_clone(&m);
  // The clone holds only live entries, with no freed nodes.
  EXPECT_EQ(20, c.capacity);
  EXPECT_EQ(20, c.used);
  EXPECT_EQ(keys_of(&m), keys_of(&c));
  ExpectValidTree(&c);
  // Reading the clone after the original is dropped shows that the clone owns its own copies of
  // the texts.
  sso_string_sorted_map_drop(&m);  // the clone's texts must survive
  EXPECT_EQ(20u, keys_of(&c).size());
  sso_string_sorted_map_drop(&c);
}

}  // namespace
