// Payloads of hand-made MDF 4 data blocks for the tests: DZ data sections
// compressed by zlib itself (not by the library under test) and a record
// transposition written out longhand.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mdf_builder.h"

namespace testutil {

inline std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

// Column-major order of whole rows of `columns` bytes; the rest as it is.
inline std::vector<uint8_t> TransposeRecords(const std::vector<uint8_t>& data, size_t columns) {
  std::vector<uint8_t> out(data);
  const size_t rows = data.size() / columns;
  for (size_t row = 0; row < rows; ++row) {
    for (size_t col = 0; col < columns; ++col) out[col * rows + row] = data[row * columns + col];
  }
  return out;
}

// Data section of a DZ block: original type, zip type, reserved byte, zip
// parameter, original and compressed length, then the compressed bytes.
inline std::vector<uint8_t> DzData(const std::string& orig_type, uint8_t zip_type, uint32_t parameter,
                                   uint64_t orig_length, const std::vector<uint8_t>& compressed) {
  ByteWriter writer;
  writer.Text(orig_type, 2).U8(zip_type).U8(0).U32(parameter).U64(orig_length).U64(compressed.size());
  writer.Bytes(compressed);
  return writer.bytes();
}

// A DZ data section holding `payload` as zip type 0, or as zip type 1 with
// `columns` columns when columns is not 0.
inline std::vector<uint8_t> DzOf(const std::vector<uint8_t>& payload, uint32_t columns = 0,
                                 const std::string& orig_type = "DT") {
  if (columns == 0) return DzData(orig_type, 0, 0, payload.size(), ZlibCompress(payload));
  return DzData(orig_type, 1, columns, payload.size(), ZlibCompress(TransposeRecords(payload, columns)));
}

// A zlib stream of `data` in stored (uncompressed) deflate blocks, so that
// its length is known in advance: data.size() + 6 + 5 per block of up to
// 65535 bytes. `trailing` zero bytes follow the end of the stream.
inline std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& data, size_t trailing = 0) {
  std::vector<uint8_t> out{0x78, 0x01};
  size_t done = 0;
  do {
    const size_t size = std::min<size_t>(data.size() - done, 65535);
    const bool last = done + size == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size >> 8));
    out.push_back(static_cast<uint8_t>(~size));
    out.push_back(static_cast<uint8_t>(~size >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
               data.begin() + static_cast<std::ptrdiff_t>(done + size));
    done += size;
  } while (done < data.size());
  const uLong sum = adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(sum >> shift));
  out.insert(out.end(), trailing, 0);
  return out;
}

// Compressed lengths around the 16 KiB chunks in which the library reads a
// compressed stream: 16384·k − 1 … 16384·k + 5 for k = 1..3. A stored stream
// of one block is 11 bytes longer than its payload.
inline std::vector<size_t> ChunkEdgePayloadSizes() {
  std::vector<size_t> sizes;
  for (size_t k = 1; k <= 3; ++k) {
    for (size_t length = 16384 * k - 1; length <= 16384 * k + 5; ++length) sizes.push_back(length - 11);
  }
  return sizes;
}

// A DZ data section like DzOf, with the payload in a stored zlib stream
// followed by `trailing` bytes that the compressed length includes.
inline std::vector<uint8_t> DzStoredOf(const std::vector<uint8_t>& payload, uint32_t columns = 0,
                                       const std::string& orig_type = "DT", size_t trailing = 0) {
  if (columns == 0) return DzData(orig_type, 0, 0, payload.size(), ZlibStored(payload, trailing));
  return DzData(orig_type, 1, columns, payload.size(), ZlibStored(TransposeRecords(payload, columns), trailing));
}

// DL data section: flags, 3 reserved bytes, count, offsets (or equal length).
inline std::vector<uint8_t> DlData(uint32_t count, const std::vector<uint64_t>& offsets, uint8_t flags = 0,
                                   uint64_t equal_length = 0) {
  ByteWriter writer;
  writer.U8(flags).Zeros(3).U32(count);
  if ((flags & 1) != 0) {
    writer.U64(equal_length);
  } else {
    for (uint64_t offset : offsets) writer.U64(offset);
  }
  return writer.bytes();
}

// HL data section: flags, zip type, 5 reserved bytes.
inline std::vector<uint8_t> HlData(uint16_t flags = 0, uint8_t zip_type = 0) {
  ByteWriter writer;
  writer.U16(flags).U8(zip_type).Zeros(5);
  return writer.bytes();
}

// Exception text of `action`, or "(no failure)".
template <typename F>
std::string FailureText(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no failure)";
}

}  // namespace testutil
