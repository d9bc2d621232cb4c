// Shared pieces of the version-3 block tests: an ID block of either byte
// order and a block that hands its byte order to the blocks under test.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "common/mdf_builder.h"
#include "mdfblock.h"

namespace mdf3test {

inline testutil::IdFields Mdf3Id(testutil::Endian endian) {
  testutil::IdFields id;
  id.version = "3.30";
  id.version_number = 330;
  id.byte_order = endian == testutil::Endian::Big ? 1 : 0;
  id.endian = endian;
  return id;
}

// A stand-in owner: Init copies byte order and version from it.
class Owner : public mdf::detail::MdfBlock {
 public:
  explicit Owner(testutil::Endian endian, const char* id = "XX") {
    SetByteOrder(endian == testutil::Endian::Big ? 1 : 0);
    SetVersionNumber(330);
    SetBlockId(id);
  }
  uint64_t Read(std::streambuf&) override { return 0; }
};

inline const testutil::Endian kEndians[] = {testutil::Endian::Little, testutil::Endian::Big};

inline const char* EndianName(testutil::Endian endian) {
  return endian == testutil::Endian::Big ? "big" : "little";
}

// The bytes of `buffer` from `from` on.
inline std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, int64_t from, int64_t count = -1) {
  const auto begin = bytes.begin() + from;
  return count < 0 ? std::vector<uint8_t>(begin, bytes.end()) : std::vector<uint8_t>(begin, begin + count);
}

inline const mdf::PropertyItem* Row(const mdf::PropertyItemList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.label == label) return &row;
  }
  return nullptr;
}

}  // namespace mdf3test
