// Export of an attachment's content: inflating or copying the embedded bytes,
// or copying the external file, and the MD5 check of the exported file.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <stdexcept>
#include <vector>

#include "compression.h"
#include "limitedoutput.h"
#include "md5.h"
#include "mdf4/at4block.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kCopyChunk = 64 * 1024;

void PutAll(std::streambuf& dest, const char* data, std::streamsize size) {
  if (dest.sputn(data, size) != size) throw std::runtime_error("Invalid number of bytes written");
}

// Exactly `size` bytes from `source` into `dest`, a chunk at a time.
void CopyBytes(std::streambuf& source, std::streambuf& dest, uint64_t size) {
  std::vector<char> chunk(static_cast<size_t>(std::min(size, kCopyChunk)), 0);
  for (uint64_t remaining = size; remaining > 0;) {
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(remaining, chunk.size()));
    if (source.sgetn(chunk.data(), want) != want) ThrowShortRead();
    PutAll(dest, chunk.data(), want);
    remaining -= static_cast<uint64_t>(want);
  }
}

// An external file is copied only when it is a regular file, and no more
// than the size it has when opened: a device such as /dev/zero never ends,
// and a FIFO would block the open.
void CopyExternalFile(const std::string& name, std::streambuf& dest) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::path(name), error)) {
    throw std::runtime_error("Failed to open the source file.");
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
  struct stat status {};
  if (!file || fstat(fileno(file.get()), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    throw std::runtime_error("Failed to open the source file.");
  }
  std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(status.st_size), kCopyChunk)));
  for (auto remaining = static_cast<uint64_t>(status.st_size); remaining > 0;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
    if (std::fread(chunk.data(), 1, want, file.get()) != want) ThrowShortRead();
    PutAll(dest, chunk.data(), static_cast<std::streamsize>(want));
    remaining -= want;
  }
}

void SeekToData(std::streambuf& buffer, int64_t data_position) {
  if (data_position <= 0) throw std::invalid_argument("File is not opened or data position not read");
  SetStreamPosition(buffer, data_position);
}

}  // namespace

void At4Block::CopyEmbeddedData(std::streambuf& buffer, std::streambuf& dest) const {
  // The sizes come from the file: the data must be there, and inside this
  // block, before anything is copied; what follows the block is not the
  // attachment's.
  RequireBytes(buffer, embedded_size_);
  const uint64_t block_end = CheckedAdd(static_cast<uint64_t>(file_position_), block_length_);
  if (static_cast<uint64_t>(data_position_) > block_end ||
      embedded_size_ > block_end - static_cast<uint64_t>(data_position_)) {
    throw std::runtime_error("The embedded data exceed the AT block");
  }
  if (IsCompressed()) {
    // The inflated data end at the original size and must reach it.
    LimitedOutput limited(dest, original_size_);
    if (!InflateStream(buffer, limited, embedded_size_) || limited.Passed() != original_size_) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
    return;
  }
  CopyBytes(buffer, dest, embedded_size_);
}

void At4Block::ReadDataToFile(std::streambuf& buffer, const std::string& dest_file) const {
  SeekToData(buffer, data_position_);
  if (IsEmbedded()) {
    std::filebuf dest;
    if (dest.open(dest_file, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc) == nullptr) {
      throw std::ios_base::failure("Failed to open the destination file");
    }
    try {
      CopyEmbeddedData(buffer, dest);
      // Bytes still buffered go out on close; losing them is a failed export.
      if (dest.close() == nullptr) throw std::runtime_error("Invalid number of bytes written");
    } catch (...) {
      // A part of an attachment is no export: what was written goes.
      dest.close();
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(dest_file), ignored);
      throw;
    }
  } else {
    const std::filesystem::path source(filename_);
    const std::filesystem::path destination(dest_file);
    if (source != destination) {
      std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing);
    }
  }

  if ((flags_ & AtFlag::Md5Valid) != 0) {
    // A checksum that cannot be made never matches.
    std::vector<uint8_t> md5(16, 0xFF);
    if (!CreateMd5FileChecksum(dest_file, md5) || md5 != md5_) {
      throw std::runtime_error("Mismatching MD5 checksums");
    }
  }
}

void At4Block::ReadDataToFile(std::streambuf& buffer, std::streambuf& dest) const {
  SeekToData(buffer, data_position_);
  if (IsEmbedded()) {
    CopyEmbeddedData(buffer, dest);
    return;
  }
  CopyExternalFile(filename_, dest);
}

}  // namespace mdf::detail
