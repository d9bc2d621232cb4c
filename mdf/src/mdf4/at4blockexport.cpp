// Export of an attachment's content: inflating or copying the embedded bytes,
// or copying the external file, and the MD5 check of the exported file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <vector>

#include "compression.h"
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

// Everything up to the end of `source` into `dest`.
void CopyToEnd(std::streambuf& source, std::streambuf& dest) {
  std::vector<char> chunk(kCopyChunk, 0);
  for (std::streamsize got; (got = source.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()))) > 0;) {
    PutAll(dest, chunk.data(), got);
  }
}

void SeekToData(std::streambuf& buffer, int64_t data_position) {
  if (data_position <= 0) throw std::invalid_argument("File is not opened or data position not read");
  SetStreamPosition(buffer, data_position);
}

}  // namespace

void At4Block::CopyEmbeddedData(std::streambuf& buffer, std::streambuf& dest) const {
  if (IsCompressed()) {
    if (!InflateStream(buffer, dest, embedded_size_)) {
      throw std::ios_base::failure("Failed to copy correct number of bytes");
    }
    return;
  }
  // The size comes from the file: it must be there before anything is copied.
  RequireBytes(buffer, embedded_size_);
  CopyBytes(buffer, dest, embedded_size_);
}

void At4Block::ReadDataToFile(std::streambuf& buffer, const std::string& dest_file) const {
  SeekToData(buffer, data_position_);
  if (IsEmbedded()) {
    std::filebuf dest;
    if (dest.open(dest_file, std::ios_base::out | std::ios_base::binary | std::ios_base::trunc) == nullptr) {
      throw std::ios_base::failure("Failed to open the destination file");
    }
    CopyEmbeddedData(buffer, dest);
    // Bytes still buffered go out on close; losing them is a failed export.
    if (dest.close() == nullptr) throw std::runtime_error("Invalid number of bytes written");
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
  std::filebuf source;
  if (source.open(filename_, std::ios_base::in | std::ios_base::binary) == nullptr) {
    throw std::runtime_error("Failed to open the source file.");
  }
  CopyToEnd(source, dest);
}

}  // namespace mdf::detail
