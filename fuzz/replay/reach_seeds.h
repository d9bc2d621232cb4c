// Seeds for the corners of the whole-file targets that the sample files do
// not reach: unfinished files and their repair, VLSD channel groups, events,
// channel hierarchies, arrays with links, sample reductions with separate
// invalidation bytes; and regular expressions with classes and properties.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fuzzseeds {

using Bytes = std::vector<uint8_t>;
using SeedWriter = std::function<void(const std::string& target, const std::string& name, const Bytes& bytes)>;

// Writes the seeds through `write`. The version-4 seeds already written to
// corpus/mdf_reader are read back from `corpus` and written again as
// unfinished files, so call this after the other seeds are written.
void ReachSeeds(const std::filesystem::path& corpus, const SeedWriter& write);

}  // namespace fuzzseeds
