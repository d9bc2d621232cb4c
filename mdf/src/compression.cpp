#include "compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace mdf {

namespace {

constexpr size_t kChunk = 16384;
// z_stream counts its room in 32-bit fields: larger buffers go in slices.
constexpr size_t kMaxPass = std::numeric_limits<uInt>::max();
// Rows handled per pass of the transposition, so that the rows being
// written stay in cache while every column is visited.
constexpr size_t kRowBlock = 64;

uInt Slice(size_t left) { return static_cast<uInt>(std::min(left, kMaxPass)); }

// Gives zlib the next slice of input and output room when the last is used up.
void Refill(z_stream& strm, size_t in_size, size_t out_size) {
  if (strm.avail_in == 0) strm.avail_in = Slice(in_size - strm.total_in);
  if (strm.avail_out == 0) strm.avail_out = Slice(out_size - strm.total_out);
}

bool WriteAll(std::streambuf& out, const uint8_t* data, size_t size) {
  if (size == 0) return true;
  return out.sputn(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size)) ==
         static_cast<std::streamsize>(size);
}

bool IsFatalInflate(int ret) {
  return ret == Z_STREAM_ERROR || ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR;
}

// Inflates what zlib holds as input, 16 KiB of output at a time, into `out`.
// Answers the last zlib code, or Z_ERRNO when the output refused bytes.
int DrainInflate(z_stream& strm, uint8_t* buffer, std::streambuf& out) {
  int ret;
  do {
    strm.next_out = buffer;
    strm.avail_out = kChunk;
    ret = inflate(&strm, Z_NO_FLUSH);
    if (IsFatalInflate(ret)) return ret;
    if (!WriteAll(out, buffer, kChunk - strm.avail_out)) return Z_ERRNO;
  } while (strm.avail_out == 0 && ret != Z_STREAM_END);
  return ret;
}

bool InflateStreamUpTo(std::streambuf& in, std::streambuf& out, uint64_t in_limit) {
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) return false;
  auto in_buffer = std::make_unique<uint8_t[]>(kChunk);
  auto out_buffer = std::make_unique<uint8_t[]>(kChunk);
  int ret = Z_OK;
  uint64_t consumed = 0;
  while (consumed < in_limit) {
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kChunk, in_limit - consumed));
    const std::streamsize got = in.sgetn(reinterpret_cast<char*>(in_buffer.get()), want);
    if (got <= 0) break;
    consumed += static_cast<uint64_t>(got);
    strm.next_in = in_buffer.get();
    strm.avail_in = static_cast<uInt>(got);
    ret = DrainInflate(strm, out_buffer.get(), out);
    if (IsFatalInflate(ret) || ret == Z_ERRNO) {
      inflateEnd(&strm);
      return false;
    }
    if (ret == Z_STREAM_END) break;
  }
  inflateEnd(&strm);
  return ret == Z_STREAM_END;
}

}  // namespace

void Transpose(std::vector<uint8_t>& data, uint64_t columns) {
  if (columns <= 1 || data.size() < columns) return;
  const size_t n = static_cast<size_t>(columns);
  const size_t rows = data.size() / n;
  const std::vector<uint8_t> copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(rows * n));
  for (size_t i0 = 0; i0 < rows; i0 += kRowBlock) {
    const size_t i1 = std::min(rows, i0 + kRowBlock);
    for (size_t j = 0; j < n; ++j) {
      uint8_t* column = data.data() + j * rows;
      for (size_t i = i0; i < i1; ++i) column[i] = copy[i * n + j];
    }
  }
}

void InvTransposeCopy(const uint8_t* in, uint8_t* out, size_t size, uint64_t columns) {
  if (columns <= 1 || size < columns) {
    if (size > 0) std::memcpy(out, in, size);
    return;
  }
  const size_t n = static_cast<size_t>(columns);
  const size_t rows = size / n;
  for (size_t i0 = 0; i0 < rows; i0 += kRowBlock) {
    const size_t i1 = std::min(rows, i0 + kRowBlock);
    for (size_t j = 0; j < n; ++j) {
      const uint8_t* column = in + j * rows;
      for (size_t i = i0; i < i1; ++i) out[i * n + j] = column[i];
    }
  }
  const size_t whole = rows * n;
  if (size > whole) std::memcpy(out + whole, in + whole, size - whole);
}

void InvTranspose(std::vector<uint8_t>& data, uint64_t columns) {
  if (columns <= 1 || data.size() < columns) return;
  const std::vector<uint8_t> copy(data);
  InvTransposeCopy(copy.data(), data.data(), data.size(), columns);
}

bool Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (out.empty()) out.resize(in.size() + 100);
  if (in.empty()) return false;

  z_stream strm{};
  if (deflateInit(&strm, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  const size_t room = std::max<size_t>({out.size(), 100, deflateBound(&strm, in.size())});
  out.resize(room);

  strm.next_in = const_cast<Bytef*>(in.data());
  strm.next_out = out.data();
  int ret;
  for (;;) {
    Refill(strm, in.size(), out.size());
    const bool last = strm.total_in + strm.avail_in == in.size();
    ret = deflate(&strm, last ? Z_FINISH : Z_NO_FLUSH);
    if (ret != Z_OK) break;
    if (strm.avail_out == 0 && strm.total_out == out.size()) break;
  }
  const size_t produced = strm.total_out;
  deflateEnd(&strm);
  if (ret == Z_STREAM_ERROR) return false;
  out.resize(produced);
  return ret == Z_STREAM_END;
}

InflateResult InflateMemory(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  InflateResult result;
  if (in_size == 0 || out_size == 0) return result;
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) return result;
  strm.next_in = const_cast<Bytef*>(in);
  strm.next_out = out;
  int ret;
  for (;;) {
    Refill(strm, in_size, out_size);
    ret = inflate(&strm, Z_NO_FLUSH);
    if (ret != Z_OK) break;
    if (strm.avail_out == 0 && strm.total_out == out_size) break;
    if (strm.avail_in == 0 && strm.total_in == in_size && strm.avail_out != 0) break;
  }
  result.produced = strm.total_out;
  result.complete = ret == Z_STREAM_END && strm.total_in == in_size;
  inflateEnd(&strm);
  return result;
}

bool Inflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  if (in.empty() || out.empty()) return false;
  const InflateResult result = InflateMemory(in.data(), in.size(), out.data(), out.size());
  // A stream that stopped short keeps the caller's size; a finished one
  // tells the real length.
  if (result.complete && result.produced < out.size()) out.resize(result.produced);
  return result.complete;
}

bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_limit) {
  return InflateStreamUpTo(in, out, in_limit);
}

bool InflateStream(std::streambuf& in, std::streambuf& out) {
  return InflateStreamUpTo(in, out, std::numeric_limits<uint64_t>::max());
}

bool InflateToStream(const std::vector<uint8_t>& in, std::streambuf& out) {
  if (in.empty()) return false;
  z_stream strm{};
  if (inflateInit(&strm) != Z_OK) return false;
  auto out_buffer = std::make_unique<uint8_t[]>(kChunk);
  strm.next_in = const_cast<Bytef*>(in.data());
  int ret = Z_OK;
  do {
    strm.avail_in = Slice(in.size() - strm.total_in);
    ret = DrainInflate(strm, out_buffer.get(), out);
  } while (ret != Z_STREAM_END && !IsFatalInflate(ret) && ret != Z_ERRNO &&
           strm.total_in < in.size());
  inflateEnd(&strm);
  return ret == Z_STREAM_END;
}

bool DeflateStream(std::streambuf& in, std::streambuf& out) {
  z_stream strm{};
  if (deflateInit(&strm, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  auto in_buffer = std::make_unique<uint8_t[]>(kChunk);
  auto out_buffer = std::make_unique<uint8_t[]>(kChunk);
  int ret = Z_OK;
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    const std::streamsize got = in.sgetn(reinterpret_cast<char*>(in_buffer.get()), kChunk);
    const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
    flush = size < kChunk ? Z_FINISH : Z_NO_FLUSH;
    strm.next_in = in_buffer.get();
    strm.avail_in = static_cast<uInt>(size);
    do {
      strm.next_out = out_buffer.get();
      strm.avail_out = kChunk;
      ret = deflate(&strm, flush);
      if (ret == Z_STREAM_ERROR || !WriteAll(out, out_buffer.get(), kChunk - strm.avail_out)) {
        ok = false;
        break;
      }
    } while (strm.avail_out == 0);
    if (strm.avail_in != 0) ok = false;
  }
  deflateEnd(&strm);
  return ok && ret == Z_STREAM_END;
}

bool DeflateFile(const std::string& filename, std::vector<uint8_t>& out) {
  const auto size = static_cast<size_t>(std::filesystem::file_size(filename));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(filename.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  std::vector<uint8_t> content(size, 0);
  const size_t got = size > 0 ? std::fread(content.data(), 1, size, file.get()) : 0;
  content.resize(got);
  if (out.size() < got) out.resize(got, 0);
  return Deflate(content, out);
}

}  // namespace mdf
