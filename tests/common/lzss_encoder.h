// A small greedy LZSS encoder for tests and benchmarks, written apart from the
// decoder: MSB-first bits, 1 + 8 bits per literal, 0 + window bits (distance -
// 1) + lookahead bits (count - 1) per back-reference, over a window that starts
// as zero bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace testutil {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  void Literal(uint8_t byte) {
    Put(1, 1);
    Put(byte, 8);
  }
  void Reference(uint32_t distance, uint32_t count, int window_bits, int lookahead_bits) {
    Put(0, 1);
    Put(distance - 1, window_bits);
    Put(count - 1, lookahead_bits);
  }
  // Leftover bits of the last byte stay zero.
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

inline std::vector<uint8_t> LzssEncode(const std::vector<uint8_t>& data, int window_bits,
                                       int lookahead_bits, int max_chain = 16) {
  const int64_t n = static_cast<int64_t>(data.size());
  const int64_t window = int64_t{1} << window_bits;
  const int64_t max_count = int64_t{1} << lookahead_bits;
  const int reference_bits = 1 + window_bits + lookahead_bits;
  // The byte a distance refers to: output so far, or a zero the window starts with.
  auto source = [&](int64_t index) -> uint8_t { return index < 0 ? 0 : data[index]; };
  auto match = [&](int64_t pos, int64_t distance) {
    int64_t len = 0;
    while (len < max_count && pos + len < n && source(pos + len - distance) == data[pos + len]) ++len;
    return len;
  };
  constexpr int HASH_BITS = 16;
  std::vector<int64_t> head(size_t{1} << HASH_BITS, -1);
  std::vector<int64_t> previous(data.size(), -1);
  auto hash = [&](int64_t pos) {
    uint32_t v = uint32_t{data[pos]} << 16 | uint32_t{data[pos + 1]} << 8 | data[pos + 2];
    return (v * 2654435761u) >> (32 - HASH_BITS);
  };
  auto insert = [&](int64_t pos) {
    if (pos + 2 >= n) return;
    uint32_t h = hash(pos);
    previous[pos] = head[h];
    head[h] = pos;
  };

  BitWriter out;
  int64_t pos = 0;
  while (pos < n) {
    int64_t best_len = 0, best_distance = 0;
    auto consider = [&](int64_t distance) {
      if (distance < 1 || distance > window) return;
      int64_t len = match(pos, distance);
      if (len > best_len) {
        best_len = len;
        best_distance = distance;
      }
    };
    consider(1);
    if (pos < window) consider(window);  // zeros before the start
    if (pos + 2 < n) {
      int chain = 0;
      for (int64_t cand = head[hash(pos)]; cand >= 0 && chain < max_chain; cand = previous[cand], ++chain) {
        if (pos - cand > window) break;
        consider(pos - cand);
      }
    }
    if (best_len > 0 && reference_bits < 9 * best_len) {
      out.Reference(static_cast<uint32_t>(best_distance), static_cast<uint32_t>(best_len), window_bits,
                    lookahead_bits);
      for (int64_t i = 0; i < best_len; ++i) insert(pos + i);
      pos += best_len;
    } else {
      out.Literal(data[pos]);
      insert(pos);
      ++pos;
    }
  }
  return out.bytes();
}

}  // namespace testutil
