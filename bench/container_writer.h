// Container files of any size, written front to back from a file: an LZSS
// container (greedy encoder over a sliding window, CRC footer) and an
// AES-256-GCM container, each holding the input file's bytes. Unlike
// tests/common/container_builder.h nothing is held whole, so that logs of
// gigabytes can be wrapped for the benchmarks.
#pragma once

#include <mbedtls/gcm.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/container_builder.h"
#include "support/crc32.h"

namespace benchutil {

namespace container_detail {

class Output {
 public:
  explicit Output(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path);
  }
  ~Output() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Write(const uint8_t* bytes, size_t n) {
    if (n != 0 && std::fwrite(bytes, 1, n, file_) != n) throw std::runtime_error("cannot write the container");
  }
  void Close() {
    const int result = std::fclose(file_);
    file_ = nullptr;
    if (result != 0) throw std::runtime_error("cannot write the container");
  }

 private:
  std::FILE* file_;
};

class Input {
 public:
  explicit Input(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (file_ == nullptr) throw std::runtime_error("cannot open " + path);
  }
  ~Input() { std::fclose(file_); }
  size_t Read(uint8_t* bytes, size_t n) { return std::fread(bytes, 1, n, file_); }

 private:
  std::FILE* file_;
};

// MSB-first bits into the output file, with the CRC register over them.
class BitSink {
 public:
  explicit BitSink(Output& out) : out_(out) {}
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
      if (++used_ == 8) {
        buffer_.push_back(byte_);
        byte_ = 0;
        used_ = 0;
        if (buffer_.size() >= (1u << 20)) Flush();
      }
    }
  }
  // The last byte's leftover bits stay zero; answers the CRC register.
  uint32_t Finish() {
    if (used_ != 0) buffer_.push_back(static_cast<uint8_t>(byte_ << (8 - used_)));
    used_ = 0;
    Flush();
    return crc_register_;
  }

 private:
  void Flush() {
    crc_register_ = crc32_update(crc_register_, buffer_.data(), buffer_.size());
    out_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  Output& out_;
  std::vector<uint8_t> buffer_;
  uint8_t byte_ = 0;
  int used_ = 0;
  uint32_t crc_register_ = 0xFFFFFFFFu;
};

}  // namespace container_detail

// The input's bytes as an LZSS container with a CRC footer.
inline void WriteCompressedContainer(const std::string& input, const std::string& output, int window_bits,
                                     int lookahead_bits) {
  using namespace container_detail;
  Input in(input);
  Output out(output);
  std::vector<uint8_t> head = testutil::Header(1, 1, GENERIC_FILE_COMPRESSED);
  testutil::PutBe32(head, static_cast<uint32_t>(lookahead_bits));
  testutil::PutBe32(head, 1u << window_bits);
  out.Write(head.data(), head.size());
  BitSink bits(out);

  const int64_t window = int64_t{1} << window_bits;
  const int64_t longest = int64_t{1} << lookahead_bits;
  const int reference_bits = 1 + window_bits + lookahead_bits;
  // The bytes from `base` on: the window before the piece being encoded,
  // then the piece; refilled when fewer than `longest` bytes lie ahead.
  constexpr int64_t kPiece = int64_t{16} << 20;
  std::vector<uint8_t> data;
  int64_t base = 0;
  bool ended = false;
  constexpr int kHashBits = 16;
  constexpr int kChain = 16;
  std::vector<int64_t> head_of(size_t{1} << kHashBits, -1);
  std::vector<int64_t> previous(static_cast<size_t>(window), -1);  // by position modulo the window
  auto at = [&](int64_t p) -> uint8_t { return p < 0 ? 0 : data[static_cast<size_t>(p - base)]; };
  auto end = [&] { return base + static_cast<int64_t>(data.size()); };
  auto hash = [&](int64_t p) {
    const uint32_t v = uint32_t{at(p)} << 16 | uint32_t{at(p + 1)} << 8 | at(p + 2);
    return (v * 2654435761u) >> (32 - kHashBits);
  };
  auto insert = [&](int64_t p) {
    if (p + 2 >= end()) return;
    const uint32_t h = hash(p);
    previous[static_cast<size_t>(p & (window - 1))] = head_of[h];
    head_of[h] = p;
  };
  int64_t pos = 0;
  auto refill = [&] {
    const int64_t keep_from = std::max<int64_t>(base, pos - window);
    data.erase(data.begin(), data.begin() + (keep_from - base));
    base = keep_from;
    const size_t old = data.size();
    data.resize(old + static_cast<size_t>(kPiece));
    const size_t got = in.Read(data.data() + old, static_cast<size_t>(kPiece));
    data.resize(old + got);
    ended = got == 0;
  };
  refill();
  for (;;) {
    if (!ended && end() - pos < longest + 3) {
      refill();
      continue;
    }
    if (pos >= end()) break;
    int64_t best_len = 0, best_distance = 0;
    auto consider = [&](int64_t distance) {
      if (distance < 1 || distance > window) return;
      int64_t len = 0;
      while (len < longest && pos + len < end() && at(pos + len - distance) == at(pos + len)) ++len;
      if (len > best_len) {
        best_len = len;
        best_distance = distance;
      }
    };
    consider(1);
    if (pos < window) consider(window);
    if (pos + 2 < end()) {
      int chain = 0;
      for (int64_t cand = head_of[hash(pos)]; cand >= 0 && chain < kChain; ++chain) {
        if (pos - cand > window || cand < base) break;
        consider(pos - cand);
        cand = previous[static_cast<size_t>(cand & (window - 1))];
      }
    }
    if (best_len > 0 && reference_bits < 9 * best_len) {
      bits.Put(0, 1);
      bits.Put(static_cast<uint32_t>(best_distance - 1), window_bits);
      bits.Put(static_cast<uint32_t>(best_len - 1), lookahead_bits);
      for (int64_t i = 0; i < best_len; ++i) insert(pos + i);
      pos += best_len;
    } else {
      bits.Put(1, 1);
      bits.Put(at(pos), 8);
      insert(pos);
      ++pos;
    }
  }
  const uint32_t crc_register = bits.Finish();
  std::vector<uint8_t> footer;
  testutil::PutBe32(footer, crc_register);
  out.Write(footer.data(), footer.size());
  out.Close();
}

// The input's bytes as an AES-256-GCM container.
inline void WriteEncryptedContainer(const std::string& input, const std::string& output,
                                    const std::string& password, uint32_t iterations, uint32_t serial) {
  using namespace container_detail;
  // The fixed fields as the test builder writes them, from an empty payload.
  std::vector<uint8_t> head = testutil::Encrypted({}, password, iterations, serial);
  head.resize(52);
  const uint8_t* iv = head.data() + 20;
  const uint8_t* salt = head.data() + 36;
  uint8_t key[32];
  int failed = !testutil::DeriveKey(password, salt, iterations, key);
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  failed = failed || mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 256) ||
           mbedtls_gcm_starts(&gcm, MBEDTLS_GCM_ENCRYPT, iv, 12, head.data(), head.size());
  if (failed) {
    mbedtls_gcm_free(&gcm);
    throw std::runtime_error("mbed TLS could not start the container");
  }
  Input in(input);
  Output out(output);
  out.Write(head.data(), head.size());
  std::vector<uint8_t> plain(size_t{1} << 20), cipher(size_t{1} << 20);
  for (;;) {
    // Whole pieces of a multiple of 16 bytes until the last.
    size_t got = 0;
    while (got < plain.size()) {
      const size_t n = in.Read(plain.data() + got, plain.size() - got);
      if (n == 0) break;
      got += n;
    }
    if (got == 0) break;
    if (mbedtls_gcm_update(&gcm, got, plain.data(), cipher.data()) != 0) failed = 1;
    out.Write(cipher.data(), got);
    if (got < plain.size()) break;
  }
  uint8_t tag[16];
  failed = failed || mbedtls_gcm_finish(&gcm, tag, 16);
  mbedtls_gcm_free(&gcm);
  if (failed) throw std::runtime_error("mbed TLS could not encrypt the container");
  out.Write(tag, 16);
  out.Close();
}

}  // namespace benchutil
