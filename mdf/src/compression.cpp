#include "compression.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mdf {

namespace {

constexpr size_t kChunk = 16384;
// z_stream counts its room in 32-bit fields: larger buffers go in slices.
constexpr size_t kMaxPass = std::numeric_limits<uInt>::max();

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

// Transposes the 8x8 bytes held in a[0..7] (a[m] holds row m, byte k of it
// column k) in place, by swapping 4x4, then 2x2, then single-byte blocks.
inline void Transpose8x8(uint64_t a[8]) {
  for (int m = 0; m < 4; ++m) {
    const uint64_t t = ((a[m] >> 32) ^ a[m + 4]) & 0x00000000FFFFFFFFULL;
    a[m] ^= t << 32;
    a[m + 4] ^= t;
  }
  for (int m : {0, 1, 4, 5}) {
    const uint64_t t = ((a[m] >> 16) ^ a[m + 2]) & 0x0000FFFF0000FFFFULL;
    a[m] ^= t << 16;
    a[m + 2] ^= t;
  }
  for (int m : {0, 2, 4, 6}) {
    const uint64_t t = ((a[m] >> 8) ^ a[m + 1]) & 0x00FF00FF00FF00FFULL;
    a[m] ^= t << 8;
    a[m + 1] ^= t;
  }
}

// Visits the tiles of a region, the outer loop over its shorter side so
// that the lines of that side stay in cache from one tile to the next.
template <typename Tile>
void ForEachTile(size_t r_begin, size_t r_end, size_t c_begin, size_t c_end, size_t step, Tile&& tile) {
  if (r_end - r_begin <= c_end - c_begin) {
    for (size_t r = r_begin; r < r_end; r += step) {
      for (size_t c = c_begin; c < c_end; c += step) tile(r, c);
    }
  } else {
    for (size_t c = c_begin; c < c_end; c += step) {
      for (size_t r = r_begin; r < r_end; r += step) tile(r, c);
    }
  }
}

// out[c * out_stride + r] = in[r * in_stride + c] for r < rows, c < cols: a
// rows x cols matrix whose rows lie in_stride bytes apart, written column by
// column out_stride bytes apart. Whole tiles move through registers (16x16
// with SSE2, 8x8 in 64-bit words); only the edges narrower than 8 go byte by
// byte.
void TransposeStrided(const uint8_t* in, size_t in_stride, uint8_t* out, size_t out_stride, size_t rows,
                      size_t cols) {
  size_t rows_done = 0;
  size_t cols_done = 0;
#if defined(__SSE2__)
  rows_done = rows & ~size_t{15};
  cols_done = cols & ~size_t{15};
  ForEachTile(0, rows_done, 0, cols_done, 16, [&](size_t r0, size_t c0) {
    __m128i x[16];
    __m128i y[16];
    for (size_t m = 0; m < 16; ++m) {
      x[m] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + (r0 + m) * in_stride + c0));
    }
    // Each interleaving round rotates the 8-bit (register, byte) index of
    // every element by one bit; four rounds swap row and column.
    for (int round = 0; round < 2; ++round) {
      for (int k = 0; k < 8; ++k) {
        y[2 * k] = _mm_unpacklo_epi8(x[k], x[k + 8]);
        y[2 * k + 1] = _mm_unpackhi_epi8(x[k], x[k + 8]);
      }
      for (int k = 0; k < 8; ++k) {
        x[2 * k] = _mm_unpacklo_epi8(y[k], y[k + 8]);
        x[2 * k + 1] = _mm_unpackhi_epi8(y[k], y[k + 8]);
      }
    }
    for (size_t k = 0; k < 16; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (c0 + k) * out_stride + r0), x[k]);
    }
  });
#endif
  const size_t rows8 = rows & ~size_t{7};
  const size_t cols8 = cols & ~size_t{7};
  auto tile8 = [&](size_t r0, size_t c0) {
    uint64_t a[8];
    for (size_t m = 0; m < 8; ++m) std::memcpy(&a[m], in + (r0 + m) * in_stride + c0, 8);
    Transpose8x8(a);
    for (size_t k = 0; k < 8; ++k) std::memcpy(out + (c0 + k) * out_stride + r0, &a[k], 8);
  };
  ForEachTile(0, rows_done, cols_done, cols8, 8, tile8);
  ForEachTile(rows_done, rows8, 0, cols8, 8, tile8);
  for (size_t r = 0; r < rows8; ++r) {
    for (size_t c = cols8; c < cols; ++c) out[c * out_stride + r] = in[r * in_stride + c];
  }
  for (size_t r = rows8; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) out[c * out_stride + r] = in[r * in_stride + c];
  }
}

void TransposeMatrix(const uint8_t* in, uint8_t* out, size_t rows, size_t cols) {
  TransposeStrided(in, cols, out, rows, rows, cols);
}

}  // namespace

void Transpose(std::vector<uint8_t>& data, uint64_t columns) {
  if (columns <= 1 || data.size() < columns) return;
  const size_t n = static_cast<size_t>(columns);
  const size_t rows = data.size() / n;
  const std::vector<uint8_t> copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(rows * n));
  TransposeMatrix(copy.data(), data.data(), rows, n);
}

void InvTransposeCopy(const uint8_t* in, uint8_t* out, size_t size, uint64_t columns) {
  if (columns <= 1 || size < columns) {
    if (size > 0) std::memcpy(out, in, size);
    return;
  }
  const size_t n = static_cast<size_t>(columns);
  const size_t rows = size / n;
  TransposeMatrix(in, out, n, rows);
  const size_t whole = rows * n;
  if (size > whole) std::memcpy(out + whole, in + whole, size - whole);
}

void InvTransposeRows(const uint8_t* in, size_t size, uint64_t columns, size_t first_row, size_t row_count,
                      uint8_t* out) {
  const size_t n = static_cast<size_t>(columns);
  const size_t rows = size / n;
  // Column c of the stored bytes holds byte c of every row: rows first_row
  // on are the sub-matrix starting first_row bytes into each column.
  TransposeStrided(in + first_row, rows, out, n, n, row_count);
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

struct Inflater::State {
  z_stream strm{};
  bool initialised = false;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  state_->initialised = inflateInit(&state_->strm) == Z_OK;
  failed_ = !state_->initialised;
}

Inflater::~Inflater() {
  if (state_->initialised) inflateEnd(&state_->strm);
}

void Inflater::Input(const uint8_t* data, size_t size) {
  in_next_ = data;
  in_left_ = size;
  state_->strm.avail_in = 0;
  FeedZlib();
}

size_t Inflater::InputLeft() const { return in_left_ + state_->strm.avail_in; }

// zlib counts its input in 32 bits: larger input goes in slices.
void Inflater::FeedZlib() {
  z_stream& strm = state_->strm;
  if (strm.avail_in != 0 || in_left_ == 0) return;
  strm.next_in = const_cast<Bytef*>(in_next_);
  strm.avail_in = Slice(in_left_);
  in_next_ += strm.avail_in;
  in_left_ -= strm.avail_in;
}

size_t Inflater::Output(uint8_t* out, size_t size) {
  z_stream& strm = state_->strm;
  uint8_t no_room = 0;  // zlib wants an output pointer even without room
  size_t produced = 0;
  while (!ended_ && !failed_) {
    FeedZlib();
    const bool full = produced == size;
    strm.next_out = full ? &no_room : out + produced;
    strm.avail_out = full ? 0 : Slice(size - produced);
    const uInt room = strm.avail_out;
    const int ret = inflate(&strm, Z_NO_FLUSH);
    produced += room - strm.avail_out;
    if (ret == Z_STREAM_END) {
      ended_ = true;
    } else if (ret == Z_BUF_ERROR) {
      break;  // no progress: the input is used up or the range is full
    } else if (ret != Z_OK) {
      failed_ = true;
    } else if (InputLeft() == 0) {
      break;
    }
  }
  return produced;
}

bool InflateComplete(const Inflater& inflater, bool all_input_given) {
  return inflater.Ended() && !inflater.Failed() && all_input_given && inflater.InputLeft() == 0;
}

InflateResult InflateMemory(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  InflateResult result;
  if (in_size == 0 || out_size == 0) return result;
  Inflater inflater;
  inflater.Input(in, in_size);
  result.produced = inflater.Output(out, out_size);
  result.complete = InflateComplete(inflater, true);
  return result;
}

InflateResult InflateWhole(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  InflateResult result;
  if (in_size == 0 || out_size == 0) return result;
  // One decompressor per thread: making one costs more than inflating a
  // small block.
  struct Decompressor {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Decompressor() { libdeflate_free_decompressor(d); }
  };
  thread_local Decompressor decompressor;
  if (decompressor.d == nullptr) return result;
  size_t used = 0;
  size_t produced = 0;
  const libdeflate_result answer =
      libdeflate_zlib_decompress_ex(decompressor.d, in, in_size, out, out_size, &used, &produced);
  // Input left after the stream's end makes it no stream of that length.
  if (answer == LIBDEFLATE_SUCCESS && used == in_size) {
    result.complete = true;
    result.produced = produced;
  }
  return result;
}

InflateResult InflateStreamToMemory(std::streambuf& in, uint64_t in_size, uint8_t* out, size_t out_size) {
  InflateResult result;
  if (in_size == 0 || out_size == 0) return result;
  Inflater inflater;
  auto in_buffer = std::make_unique<uint8_t[]>(kChunk);
  uint64_t read = 0;
  while (!inflater.Ended() && !inflater.Failed()) {
    if (inflater.InputLeft() == 0) {
      if (read == in_size) break;
      const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kChunk, in_size - read));
      const std::streamsize got = in.sgetn(reinterpret_cast<char*>(in_buffer.get()), want);
      if (got <= 0) break;
      read += static_cast<uint64_t>(got);
      inflater.Input(in_buffer.get(), static_cast<size_t>(got));
    }
    result.produced += inflater.Output(out + result.produced, out_size - result.produced);
    // Input left over that zlib cannot take: the stream holds more than the
    // room.
    if (inflater.InputLeft() != 0 && !inflater.Ended()) break;
  }
  result.complete = InflateComplete(inflater, read == in_size);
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

namespace {

// Inflates the input the inflater holds into `out`, 16 KiB of output at a
// time; false when the output refused bytes.
bool DrainInflate(Inflater& inflater, uint8_t* buffer, std::streambuf& out) {
  while (!inflater.Ended() && !inflater.Failed()) {
    const size_t produced = inflater.Output(buffer, kChunk);
    if (!WriteAll(out, buffer, produced)) return false;
    if (produced < kChunk && !inflater.Ended()) break;  // the input is used up
  }
  return true;
}

// Reads and inflates chunks until `in_limit` bytes are read, the input ends
// or the stream ends, counting the bytes read in `consumed`; false when the
// stream is damaged or the output refused bytes.
bool InflateChunks(std::streambuf& in, std::streambuf& out, uint64_t in_limit, Inflater& inflater,
                   uint64_t& consumed) {
  auto in_buffer = std::make_unique<uint8_t[]>(kChunk);
  auto out_buffer = std::make_unique<uint8_t[]>(kChunk);
  while (consumed < in_limit && !inflater.Ended()) {
    const auto want = static_cast<std::streamsize>(std::min<uint64_t>(kChunk, in_limit - consumed));
    const std::streamsize got = in.sgetn(reinterpret_cast<char*>(in_buffer.get()), want);
    if (got <= 0) break;
    consumed += static_cast<uint64_t>(got);
    inflater.Input(in_buffer.get(), static_cast<size_t>(got));
    if (!DrainInflate(inflater, out_buffer.get(), out) || inflater.Failed()) return false;
  }
  return true;
}

}  // namespace

bool InflateStream(std::streambuf& in, std::streambuf& out, uint64_t in_limit) {
  Inflater inflater;
  uint64_t consumed = 0;
  if (!InflateChunks(in, out, in_limit, inflater, consumed)) return false;
  return InflateComplete(inflater, consumed == in_limit);
}

bool InflateStream(std::streambuf& in, std::streambuf& out) {
  Inflater inflater;
  uint64_t consumed = 0;
  return InflateChunks(in, out, std::numeric_limits<uint64_t>::max(), inflater, consumed) && inflater.Ended();
}

bool InflateToStream(const std::vector<uint8_t>& in, std::streambuf& out) {
  if (in.empty()) return false;
  Inflater inflater;
  inflater.Input(in.data(), in.size());
  auto out_buffer = std::make_unique<uint8_t[]>(kChunk);
  return DrainInflate(inflater, out_buffer.get(), out) && InflateComplete(inflater, true);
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
