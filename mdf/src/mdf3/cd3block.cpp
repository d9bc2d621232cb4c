#include "mdf3/cd3block.h"

#include "bounds.h"
#include "treereadscope.h"

namespace mdf::detail {

namespace {
constexpr uint16_t kLinear = 1;
constexpr uint16_t kMatrix = 2;
constexpr uint16_t kDimensionsBase = 256;
}  // namespace

uint64_t Cd3Block::Read(std::streambuf& buffer) {
  // Many channels may name one dependency block, each keeping a copy of its
  // lists: every entry read counts against what the file can hold.
  TreeReadScope scope(buffer);
  uint64_t bytes = ReadHeader3(buffer);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, count_);
  dependencies_.clear();
  dimensions_.clear();
  if (type_ == kLinear || type_ == kMatrix || type_ >= kDimensionsBase) {
    RequireElements(buffer, count_, 12);
    dependencies_.reserve(count_);
    for (uint16_t i = 0; i < count_; ++i) {
      scope.CountShared();
      Dependency dependency{};
      for (auto& link : dependency) bytes += ReadNumber(buffer, link);
      dependencies_.push_back(dependency);
    }
  }
  if (type_ >= kDimensionsBase) {
    const uint16_t dimensions = type_ - kDimensionsBase;
    RequireElements(buffer, dimensions, 2);
    dimensions_.reserve(dimensions);
    for (uint16_t i = 0; i < dimensions; ++i) {
      scope.CountShared();
      uint16_t size = 0;
      bytes += ReadNumber(buffer, size);
      dimensions_.push_back(size);
    }
  }
  return bytes;
}

}  // namespace mdf::detail
