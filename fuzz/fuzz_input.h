// Splitting one fuzz input into the pieces a target needs: leading bytes as
// small numbers, NUL-separated fields as strings, the rest as bytes. Every
// getter answers something (zero, empty) once the input is used up, so a
// target never has to check sizes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fuzzutil {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint16_t U16() {
    const uint16_t high = Byte();
    return static_cast<uint16_t>(high << 8 | Byte());
  }

  // Bytes up to the next NUL (which is consumed) or the end.
  std::string Field() {
    const size_t start = offset_;
    while (offset_ < size_ && data_[offset_] != 0) ++offset_;
    std::string field(reinterpret_cast<const char*>(data_) + start, offset_ - start);
    if (offset_ < size_) ++offset_;
    return field;
  }

  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> rest(data_ + offset_, data_ + size_);
    offset_ = size_;
    return rest;
  }

  [[nodiscard]] bool Empty() const { return offset_ >= size_; }
  [[nodiscard]] size_t Remaining() const { return size_ - offset_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A file of this process for targets whose code under test reads or writes
// a named file: in memory (/dev/shm) where the system has it, since every run
// writes it again; removed at exit.
inline const std::string& ScratchFile() {
  // Never destroyed: the exit handler still needs it.
  static const std::string& path = *[] {
    struct stat folder {};
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = stat("/dev/shm", &folder) == 0 && S_ISDIR(folder.st_mode) ? "/dev/shm"
                             : tmp != nullptr && *tmp != '\0'                           ? tmp
                                                                                        : "/tmp";
    std::atexit([] { std::remove(ScratchFile().c_str()); });
    return new std::string(base + "/busrow-fuzz-" + std::to_string(getpid()) + ".tmp");
  }();
  return path;
}

// Runs one step of a target. The MDF library reports refused input by
// exceptions, which are an answer, not a fault; running out of memory is a
// fault (an allocation sized by the file before it was checked). With
// BUSROW_FUZZ_VERBOSE set, each refusal is printed, to see how deep a seed
// gets.
template <typename Step>
void Guarded(Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    abort();
  } catch (const std::exception& error) {
    static const bool verbose = std::getenv("BUSROW_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "refused: %s\n", error.what());
  }
}

}  // namespace fuzzutil
