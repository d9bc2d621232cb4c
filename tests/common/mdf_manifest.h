// The block listing of a sample-file manifest (tests/data/mdf/NAME.md):
// one entry per line of the form
//   0x000530 ##SI length=56 links=3 name='CAN' path='CAN' source_type=2 ...
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testutil {

struct ManifestBlock {
  int64_t offset = 0;
  std::string id;  // "##SI"
  std::map<std::string, std::string> fields;  // quotes removed

  [[nodiscard]] std::string Field(const std::string& key) const {
    const auto found = fields.find(key);
    return found != fields.end() ? found->second : std::string();
  }
  // The leading number of a field ("2" of "2(MASTER)", "0x400" as hex).
  [[nodiscard]] uint64_t Number(const std::string& key) const;
};

// Every block line of the manifest whose id is `id` (all when empty).
std::vector<ManifestBlock> ManifestBlocks(const std::string& manifest_name, const std::string& id = {});

// The sample files with a manifest.
std::vector<std::string> SampleFileNames();

}  // namespace testutil
