// MDF 3 "CD": the signals a channel depends on, and the dimensions of an
// N-dimensional dependency. Read only; nothing in the library builds one anew.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

class Cd3Block : public MdfBlock {
 public:
  // Data group, channel group and channel of one dependency.
  using Dependency = std::array<uint32_t, 3>;

  uint64_t Read(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t DependencyType() const { return type_; }
  [[nodiscard]] uint16_t NofDependencies() const { return count_; }
  [[nodiscard]] const std::vector<Dependency>& Dependencies() const { return dependencies_; }
  [[nodiscard]] const std::vector<uint16_t>& Dimensions() const { return dimensions_; }

 private:
  uint16_t type_ = 0;
  uint16_t count_ = 0;
  std::vector<Dependency> dependencies_;
  std::vector<uint16_t> dimensions_;
};

}  // namespace mdf::detail
