// Bit fields of MDF records.
//
// A field is addressed by its bit position in the record: bit q is bit
// (q mod 8) of byte q / 8, bit 0 being the least significant bit of a byte.
// Little-endian fields run upwards from their bit position. Big-endian fields
// take their bytes as one big-endian integer (first byte most significant),
// so their bit offset counts from the least significant bit of the field's
// last byte.
//
// Every reader takes the record's length and answers false, leaving its
// output untouched, when the field reaches past the record: a value that a
// malformed file places outside its record is "no value", never a read past
// the buffer. The readers are the decoding hot path: they load whole words,
// never allocate and never loop per bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mdf::detail {

// Mask of bit n (0..7) of a byte.
inline constexpr uint8_t BitMaskTable[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

// True when the bits [bit_position, bit_position + bit_count) lie inside a
// record of `size` bytes; computed without overflow for any input.
inline bool BitFieldInside(uint64_t bit_position, uint64_t bit_count, size_t size) {
  const uint64_t size64 = size;
  const uint64_t size_bits = size64 > (UINT64_MAX >> 3) ? UINT64_MAX : size64 << 3;
  return bit_position <= size_bits && bit_count <= size_bits - bit_position;
}

namespace bits {

inline uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline uint64_t LowBits(uint64_t value, uint64_t count) {
  return count >= 64 ? value : value & ((uint64_t{1} << count) - 1);
}

// The low 64 bits of a field already known to lie inside the record.
inline uint64_t ExtractLe(uint64_t bit_position, uint64_t bit_count, const uint8_t* data,
                          size_t size) {
  if (bit_count > 64) bit_count = 64;  // the low 64 bits start where the field starts
  const size_t first = static_cast<size_t>(bit_position >> 3);
  const unsigned shift = static_cast<unsigned>(bit_position & 7);
  const size_t nbytes = static_cast<size_t>((shift + bit_count + 7) >> 3);  // 1..9
  uint64_t v;
  if (size - first >= 8) {
    v = LoadLe64(data + first);
  } else {
    uint8_t buf[8] = {};
    std::memcpy(buf, data + first, nbytes < 8 ? nbytes : 8);
    v = LoadLe64(buf);
  }
  v >>= shift;
  if (nbytes > 8) v |= static_cast<uint64_t>(data[first + 8]) << (64 - shift);
  return LowBits(v, bit_count);
}

inline uint64_t ExtractBe(uint64_t bit_position, uint64_t bit_count, const uint8_t* data,
                          size_t size) {
  uint64_t first = bit_position >> 3;
  const unsigned shift = static_cast<unsigned>(bit_position & 7);
  uint64_t nbytes = (shift + bit_count + 7) >> 3;
  if (bit_count > 64) {
    // The low 64 bits of a big-endian field end in its last byte.
    const uint64_t nbytes64 = (shift + 64 + 7) >> 3;
    first += nbytes - nbytes64;
    nbytes = nbytes64;
    bit_count = 64;
  }
  const uint8_t* p = data + first;
  uint64_t v;
  if (nbytes <= 8) {
    if (size - first >= 8) {
      v = LoadBe64(p);
    } else {
      uint8_t buf[8] = {};
      std::memcpy(buf, p, static_cast<size_t>(nbytes));
      v = LoadBe64(buf);
    }
    v >>= 8 * (8 - nbytes);
    v >>= shift;
  } else {  // nine bytes: shift is 1..7
    v = (LoadBe64(p) << (8 - shift)) | (p[8] >> shift);
  }
  return LowBits(v, bit_count);
}

inline uint64_t Extract(bool little_endian, uint64_t bit_position, uint64_t bit_count,
                        const uint8_t* data, size_t size) {
  if (bit_count == 0) return 0;
  return little_endian ? ExtractLe(bit_position, bit_count, data, size)
                       : ExtractBe(bit_position, bit_count, data, size);
}

}  // namespace bits

// Widens an IEEE 754 half-precision pattern exactly to single precision
// (signed zeros, subnormals, infinities and NaN payloads included).
inline float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal half: normalise; every half subnormal is a normal float.
    uint32_t e = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The field as an unsigned number. A count of 0 gives 0; a count above 64
// gives the field's low 64 bits.
inline bool ReadBitsUnsigned(bool little_endian, uint64_t bit_position, uint32_t bit_count,
                             const uint8_t* data, size_t size, uint64_t& value) {
  if (!BitFieldInside(bit_position, bit_count, size)) return false;
  value = bits::Extract(little_endian, bit_position, bit_count, data, size);
  return true;
}

// The field as a two's-complement number of bit_count bits. A count of 0 or
// above 64 gives 0.
inline bool ReadBitsSigned(bool little_endian, uint64_t bit_position, uint32_t bit_count,
                           const uint8_t* data, size_t size, int64_t& value) {
  if (!BitFieldInside(bit_position, bit_count, size)) return false;
  if (bit_count == 0 || bit_count > 64) {
    value = 0;
    return true;
  }
  const uint64_t raw = bits::Extract(little_endian, bit_position, bit_count, data, size);
  const uint64_t sign = uint64_t{1} << (bit_count - 1);
  value = static_cast<int64_t>((raw ^ sign) - sign);
  return true;
}

// The first min(bit_count, 16) bits as a half-precision number.
inline bool ReadBitsHalfFloat(bool little_endian, uint64_t bit_position, uint32_t bit_count,
                              const uint8_t* data, size_t size, float& value) {
  const uint32_t count = bit_count < 16 ? bit_count : 16;
  if (!BitFieldInside(bit_position, count, size)) return false;
  value = HalfToFloat(
      static_cast<uint16_t>(bits::Extract(little_endian, bit_position, count, data, size)));
  return true;
}

// The field's low 32 bits as a single-precision number (count 0: 0.0).
inline bool ReadBitsFloat(bool little_endian, uint64_t bit_position, uint32_t bit_count,
                          const uint8_t* data, size_t size, float& value) {
  if (!BitFieldInside(bit_position, bit_count, size)) return false;
  const auto pattern =
      static_cast<uint32_t>(bits::Extract(little_endian, bit_position, bit_count, data, size));
  std::memcpy(&value, &pattern, sizeof value);
  return true;
}

// The field's low 64 bits as a double-precision number (count 0: 0.0).
inline bool ReadBitsDouble(bool little_endian, uint64_t bit_position, uint32_t bit_count,
                           const uint8_t* data, size_t size, double& value) {
  if (!BitFieldInside(bit_position, bit_count, size)) return false;
  const uint64_t pattern = bits::Extract(little_endian, bit_position, bit_count, data, size);
  std::memcpy(&value, &pattern, sizeof value);
  return true;
}

}  // namespace mdf::detail
