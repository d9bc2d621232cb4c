/*
 * Parses a block manifest text file into one record per block. Lines that do not start with "0x"
 * and carry "##" at column 9 are skipped. Each kept line yields the offset, the 4-character id and
 * its key=value fields, optionally filtered by id. Values may be quoted, bracketed or bare words.
 */
#include "common/mdf_manifest.h"

#include <sstream>

#include "common/test_files.h"

namespace testutil {

uint64_t ManifestBlock::Number(const std::string& key) const {
  // Base 0 accepts hexadecimal with "0x", octal with a leading 0, and decimal otherwise.
  return std::stoull(Field(key), nullptr, 0);
}

std::vector<ManifestBlock> ManifestBlocks(const std::string& manifest_name, const std::string& id) {
  std::vector<ManifestBlock> blocks;
  std::istringstream lines(ReadFileText(DataFile("mdf/" + manifest_name)));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 14 || line.compare(0, 2, "0x") != 0 || line.compare(9, 2, "##") != 0) continue;
    ManifestBlock block;
    // The first 8 characters include the "0x" prefix, which base 16 accepts. For example,
    // "0x000040 ##HD" gives offset 64 and id "##HD".
    block.offset = std::stoll(line.substr(0, 8), nullptr, 16);
    block.id = line.substr(9, 4);
    if (!id.empty() && block.id != id) continue;
    size_t pos = 13;
    while (pos < line.size()) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      const size_t equal = line.find('=', pos);
      if (equal == std::string::npos) break;
      const std::string key = line.substr(pos, equal - pos);
      std::string value;
      pos = equal + 1;
      // A quoted value runs to the next quote followed by a space, so name='a b' gives a b. At the
      // end of the line, the last character is taken to be the closing quote.
      if (pos < line.size() && line[pos] == '\'') {
        const size_t close = line.find("' ", pos + 1);
        const size_t end = close == std::string::npos ? line.size() - 1 : close;
        value = line.substr(pos + 1, end - pos - 1);
        pos = end + 1;
      } else if (pos < line.size() && line[pos] == '[') {
        // Brackets are kept in the value, so links=[1 2] stores "[1 2]". A repeated key keeps its
        // last value.
        const size_t close = line.find(']', pos);
        const size_t end = close == std::string::npos ? line.size() : close + 1;
        value = line.substr(pos, end - pos);
        pos = end;
      } else {
        const size_t end = line.find(' ', pos);
        value = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? line.size() : end;
      }
      block.fields[key] = value;
    }
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<std::string> SampleFileNames() {
  return {"can_lin_dz_transposed_v411", "can_lin_v420",       "can_native_fixed64_v411", "can_packed_fixed8_ticks_v411",
          "can_packed_vlsd_v411",       "can_vlsd_dz_v420",   "refused_program_id",      "refused_tool_vendor"};
}

}  // namespace testutil
