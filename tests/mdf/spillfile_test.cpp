#include "mdf/spillfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Pattern(uint64_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

// Readers append their blocks one after another, so a block's first and
// last pages hold bytes of its neighbours: a block given back leaves them
// as they are, and the pages wholly its own (where the file system can
// punch holes) read as zeros.
TEST(SpillFile, ReleasedBytesLeaveTheirNeighboursAlone) {
  struct Case {
    const char* what;
    uint64_t before;
    uint64_t released;
    uint64_t after;
  };
  const Case cases[] = {
      {"several pages, neither end on a page boundary", 5000, 20000, 3000},
      {"less than a page within one page", 100, 1000, 100},
      {"across one page boundary, no whole page", 4000, 1000, 4000},
      {"whole pages on page boundaries", 4096, 8192, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mdf::SpillFile spill;
    const std::vector<uint8_t> before = Pattern(c.before, 1);
    const std::vector<uint8_t> released = Pattern(c.released, 2);
    const std::vector<uint8_t> after = Pattern(c.after, 3);
    spill.Append(before.data(), before.size());
    spill.Append(released.data(), released.size());
    spill.Append(after.data(), after.size());
    spill.Release(c.before, c.released);
    // Out of the file: nothing happens.
    spill.Release(spill.Size(), 1);
    ASSERT_EQ(spill.Size(), c.before + c.released + c.after);
    std::vector<uint8_t> got(c.before);
    spill.Read(0, got.data(), got.size());
    EXPECT_EQ(got, before);
    got.resize(c.after);
    spill.Read(c.before + c.released, got.data(), got.size());
    EXPECT_EQ(got, after);
    got.resize(c.released);
    spill.Read(c.before, got.data(), got.size());
    for (uint64_t i = 0; i < c.released; ++i) {
      const uint64_t at = c.before + i;
      const bool whole_page = at / 4096 * 4096 >= c.before && (at / 4096 + 1) * 4096 <= c.before + c.released;
      if (!whole_page) ASSERT_EQ(got[i], released[i]) << "byte " << i;
      if (whole_page && got[i] != 0) ASSERT_EQ(got[i], released[i]) << "byte " << i;  // no holes here
    }
  }
}

}  // namespace
