/*
 * Test helpers for files: a temporary folder that removes itself, whole-file reads and writes that
 * throw std::runtime_error when they fail, a way to make a file that reuses a removed file's
 * device and inode number, and the path of test data. ReplaceTakingItsIdentity records the
 * identity with lstat, unlinks the file and passes the identity to MakeWithIdentity.
 * MakeWithIdentity then writes new files beside the target until one shows that identity.
 */
#include "common/test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp fills in the trailing XXXXXX in place, so the string it edits becomes the folder's
  // path. An empty TMPDIR counts as unset.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/busrow-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFileText(const std::string& path, const std::string& text) {
  WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool MakeWithIdentity(const std::string& path, const std::string& text, uint64_t device, uint64_t inode) {
  // This keeps everything up to and including the last slash. With no slash, rfind gives npos, and
  // npos + 1 wraps to 0, so the folder part is empty and the files are made in the current folder.
  const std::string folder = path.substr(0, path.rfind('/') + 1);
  std::vector<std::string> made;
  bool same = false;
  // At most 64 files are tried. The loop stops at the first file whose lstat shows the wanted
  // device and inode.
  for (int i = 0; i < 64 && !same; ++i) {
    made.push_back(folder + ".stand-in-" + std::to_string(i));
    WriteFileText(made.back(), text);
    struct stat now {};
    same = lstat(made.back().c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
  }
  // Without a match, the first file made takes the name, so the target exists afterwards unless
  // the rename throws.
  const std::string taker = same ? made.back() : made.front();
  if (rename(taker.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
  for (const std::string& name : made)
    if (name != taker) unlink(name.c_str());
  return same;
}

bool ReplaceTakingItsIdentity(const std::string& path, const std::string& text) {
  struct stat before {};
  if (lstat(path.c_str(), &before) != 0 || unlink(path.c_str()) != 0) throw std::runtime_error("cannot remove " + path);
  return MakeWithIdentity(path, text, before.st_dev, before.st_ino);
}

std::string DataFile(const std::string& name) {
  const char* dir = std::getenv("BUSROW_TEST_DATA_DIR");
  // The environment variable takes precedence over the path compiled in, unless the variable is
  // empty.
  return std::string(dir && *dir ? dir : BUSROW_TEST_DATA_DIR) + "/" + name;
}

}  // namespace testutil
