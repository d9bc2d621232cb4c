// An input taken as a file, read the way the converter reads one: a memory
// stream behind the converter's stream-buffer adapter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <streambuf>

#include "app/io_wrapper.h"
#include "support/byte_stream.h"

namespace fuzzutil {

class FileBuffer {
 public:
  FileBuffer(const uint8_t* data, size_t size) : stream_(memory_stream_new()) {
    if (stream_ == nullptr) abort();
    if (size > 0 && stream_write(stream_, data, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) abort();
    if (stream_seek(stream_, 0, STREAM_SEEK_SET) != 0) abort();
    wrapper_ = std::make_shared<cIO_wrapper>(stream_);
  }
  ~FileBuffer() {
    wrapper_.reset();
    stream_close(stream_);
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;

  std::streambuf& buffer() { return *wrapper_; }
  // For readers that share the buffer; they must go before this object.
  std::shared_ptr<std::streambuf> shared() { return wrapper_; }

 private:
  byte_stream* stream_;
  std::shared_ptr<cIO_wrapper> wrapper_;
};

}  // namespace fuzzutil
