/*
 * Derives the main and minor version numbers from the file's version text, and records the file's
 * path, using the path's stem as the display name only when no name is set yet. Parse or path
 * failures are logged; the version getters then answer 0.
 */
#include "mdf/mdffile.h"

#include <filesystem>
#include <string>

#include "mdf/mdflogstream.h"

namespace mdf {

int MdfFile::MainVersion() const {
  try {
    const std::string version = Version();
    // For "4.10" the first character "4" gives 4. An empty text yields "", which stoi rejects by
    // throwing, so the caught error gives 0.
    return std::stoi(version.substr(0, version.empty() ? 0 : 1));
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failure to finding MDF main version. Error: " << error.what();
  }
  return 0;
}

int MdfFile::MinorVersion() const {
  try {
    // For "4.10" the text from index 2 is "10", which gives 10. A text of two or fewer characters
    // throws inside substr or stoi, and the caught error gives 0.
    return std::stoi(Version().substr(2));
  } catch (const std::exception& error) {
    MDF_ERROR() << "Failure to finding MDF minor version. Error: " << error.what();
  }
  return 0;
}

void MdfFile::FileName(const std::string& filename) {
  filename_ = filename;
  // A name set earlier, such as a stream name, is kept, so setting the file name never replaces
  // it.
  if (!name_.empty()) return;
  try {
    name_ = std::filesystem::u8path(filename).stem().u8string();
  } catch (const std::exception& error) {
    MDF_ERROR() << "Invalid file name detected. Error: " << error.what() << ", File: " << filename;
  }
}

}  // namespace mdf
