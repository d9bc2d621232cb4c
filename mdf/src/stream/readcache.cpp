#include "stream/readcache.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "datablock.h"
#include "datalistblock.h"
#include "mdf/mdflogstream.h"
#include "mdf/recordcursor.h"
#include "mdf4/cg4block.h"
#include "compression.h"
#include "stream/readlimits.h"
#include "mdf/spillfile.h"
#include "mdf4/dg4block.h"
#include "mdf4/dz4block.h"
#include "observerwatch.h"
#include "samplerange.h"
#include "treereadscope.h"
#include "mdf/reachcounter.h"

namespace mdf::detail {

namespace {

constexpr const char* kEndOfData = "End of file detected.";

[[noreturn]] void ThrowEndOfData() { throw std::runtime_error(kEndOfData); }

[[noreturn]] void ThrowInflateFailure() {
  throw std::runtime_error("The DZ block does not inflate to its original length.");
}

// The largest stored payload kept for the next block.
constexpr uint64_t kKeptStored = uint64_t{16} << 20;

// Rows of a transposed block put in record order at a time from its
// bytes as stored: a window's worth, but at least 16 (a quarter of them
// when there are fewer than 64). Each pass over the block's columns touches
// about as many cache lines for one row as for 16.
uint64_t TransposeWindowRows(uint64_t columns, uint64_t rows) {
  const uint64_t wanted = std::max(kTransposeWindow / columns, (std::min<uint64_t>(rows, 64) + 3) / 4);
  return std::max<uint64_t>(1, std::min(wanted, rows));
}

// Whether rows of `columns` bytes come out of a block's bytes as stored
// cheaply: a window holds 16 of them or more. Wider rows are taken from
// strips, else each row would cost a pass over the block.
bool NarrowRows(uint64_t columns) { return columns * 16 <= kTransposeWindow; }

// The bytes as stored, column by column, are strips of one column.
StripLayout AsStored(uint64_t columns, uint64_t rows) { return StripLayout{columns, rows, 1}; }

StripLayout StripsOf(uint64_t columns, uint64_t rows) {
  return StripLayout{columns, rows, std::max<uint64_t>(1, std::min(columns, kTransposeStrip / rows))};
}

// Rows of a block in strips (not as stored) read at a time.
uint64_t StripWindowRows(const StripLayout& layout) {
  return std::min(layout.rows, std::max<uint64_t>(1, kTransposeWindow / layout.columns));
}

// The window a reader holding a transposed block whole takes besides it.
uint64_t StoredWindowBytes(uint64_t columns, uint64_t rows) {
  return columns * (NarrowRows(columns) ? TransposeWindowRows(columns, rows) : StripWindowRows(StripsOf(columns, rows)));
}

// Bytes a reader holds for a moment while it puts a strip in place: the
// strip as stored and in record order.
uint64_t StripRoom(const StripLayout& layout) { return 2 * std::min(kTransposeStrip, layout.width * layout.rows); }

// Bytes a reader holds for a moment beside a block held whole while it
// spills it (SpillHeld) or puts it in strips (StripInPlace).
uint64_t HeldSpillRoom(const StripLayout& layout) {
  return layout.width == 1 ? StoredWindowBytes(layout.columns, layout.rows) : StripRoom(layout) / 2;
}

// Rewrites a transposed block's bytes as stored (column by column) into
// `layout`'s strips, in place: each strip takes the bytes of the columns
// it holds.
void StripInPlace(const StripLayout& layout, uint8_t* stored) {
  std::vector<uint8_t> scratch;
  for (uint64_t column = 0; column < layout.columns; column += layout.width) {
    const uint64_t width = std::min(layout.width, layout.columns - column);
    if (width == 1) continue;
    uint8_t* at = stored + column * layout.rows;
    const uint64_t bytes = width * layout.rows;
    scratch.assign(at, at + bytes);
    InvTransposeCopy(scratch.data(), at, static_cast<size_t>(bytes), width);
  }
}

// Rows first .. first + count - 1 of a block held in strips (`held`, the
// strips of `layout`, not as stored) into `out` in record order.
void GatherRows(const StripLayout& layout, const uint8_t* held, uint64_t first, uint64_t count, uint8_t* out) {
  for (uint64_t column = 0; column < layout.columns; column += layout.width) {
    const uint64_t width = std::min(layout.width, layout.columns - column);
    const uint8_t* strip = held + column * layout.rows + first * width;
    for (uint64_t r = 0; r < count; ++r)
      std::memcpy(out + r * layout.columns + column, strip + r * width, static_cast<size_t>(width));
  }
}

// Writes a transposed block held whole in `layout` (as stored or in
// strips) onto the end of `spill`, and answers the layout it has there:
// rows narrow enough are put in record order, strips go as they are.
StripLayout SpillHeld(const StripLayout& layout, const uint8_t* held, uint64_t size, SpillFile& spill) {
  if (layout.width != 1) {
    spill.Append(held, size);
    return layout;
  }
  const uint64_t step = TransposeWindowRows(layout.columns, layout.rows);
  std::vector<uint8_t> window;
  for (uint64_t row = 0; row < layout.rows; row += step) {
    const uint64_t count = std::min(step, layout.rows - row);
    window.resize(static_cast<size_t>(count * layout.columns));
    InvTransposeRows(held, static_cast<size_t>(size), layout.columns, static_cast<size_t>(row),
                     static_cast<size_t>(count), window.data());
    spill.Append(window.data(), window.size());
  }
  // The bytes after the last whole row stay as they are.
  const uint64_t whole = layout.rows * layout.columns;
  spill.Append(held + whole, size - whole);
  return StripLayout{layout.columns, layout.rows, layout.columns};
}

// Writes a transposed block's `size` stored bytes, which `next(count)`
// hands out front to back (a pointer to the next `count` bytes), onto the
// end of `spill` in strips. `strip` is the room for a strip in record order.
template <typename Next>
void WriteStrips(const StripLayout& layout, uint64_t size, Next&& next, SpillFile& spill, std::vector<uint8_t>& strip) {
  for (uint64_t column = 0; column < layout.columns; column += layout.width) {
    const uint64_t width = std::min(layout.width, layout.columns - column);
    if (width == 1) {
      // One column holds its rows in order: it goes a piece at a time.
      for (uint64_t done = 0; done < layout.rows;) {
        const uint64_t take = std::min(kInflatePiece, layout.rows - done);
        spill.Append(next(take), take);
        done += take;
      }
      continue;
    }
    const uint64_t bytes = width * layout.rows;
    strip.resize(static_cast<size_t>(bytes));
    InvTransposeCopy(next(bytes), strip.data(), static_cast<size_t>(bytes), width);
    spill.Append(strip.data(), bytes);
  }
  // The bytes after the last whole row stay as they are.
  for (uint64_t done = layout.rows * layout.columns; done < size;) {
    const uint64_t take = std::min(kInflatePiece, size - done);
    spill.Append(next(take), take);
    done += take;
  }
}

}  // namespace

bool BudgetShare::Fits(uint64_t bytes) const {
  return budget_ == nullptr || bytes <= held_ || budget_->Fits(bytes - held_);
}

void BudgetShare::Set(uint64_t bytes) {
  if (budget_ == nullptr) return;
  // Set first: taking more may make another share's holder, or this
  // one's, yield and set it again.
  const uint64_t before = held_;
  held_ = bytes;
  if (bytes > before) {
    budget_->Force(bytes - before);
  } else {
    budget_->Give(before - bytes);
  }
}

bool BudgetShare::TrySet(uint64_t bytes) {
  if (!Fits(bytes)) return false;
  Set(bytes);
  return true;
}

PieceInflater::PieceInflater(std::streambuf& file, int64_t position, uint64_t compressed, uint64_t inflated)
    : file_(file), next_(position), in_rest_(compressed), out_rest_(inflated) {}

void PieceInflater::ReadInput() {
  const uint64_t take = std::min(kInflateInput, in_rest_);
  input_.resize(static_cast<size_t>(take));
  SetStreamPosition(file_, next_);
  if (file_.sgetn(reinterpret_cast<char*>(input_.data()), static_cast<std::streamsize>(take)) !=
      static_cast<std::streamsize>(take))
    ThrowInflateFailure();
  next_ += static_cast<int64_t>(take);
  in_rest_ -= take;
  inflater_.Input(input_.data(), input_.size());
}

void PieceInflater::Next(uint8_t* out, uint64_t want) {
  if (want > out_rest_) ThrowInflateFailure();
  uint64_t got = 0;
  while (got < want) {
    if (inflater_.InputLeft() == 0) {
      if (in_rest_ == 0) ThrowInflateFailure();
      ReadInput();
    }
    const size_t before = inflater_.InputLeft();
    const size_t produced = inflater_.Output(out + got, static_cast<size_t>(want - got));
    got += produced;
    if (inflater_.Failed() || (inflater_.Ended() && got < want)) ThrowInflateFailure();
    if (produced == 0 && inflater_.InputLeft() == before && before > 0) ThrowInflateFailure();
  }
  out_rest_ -= want;
  if (out_rest_ > 0) return;
  // As a block inflated whole: the stream ends exactly at the original
  // length, with no compressed byte after its end. Whatever zlib still
  // reads needs no room (the end of the last deflate block and the
  // checksum).
  while (!inflater_.Ended() && !inflater_.Failed()) {
    if (inflater_.InputLeft() == 0) {
      if (in_rest_ == 0) break;
      ReadInput();
    }
    const size_t before = inflater_.InputLeft();
    inflater_.Output(nullptr, 0);
    // No progress without room: the stream holds more than stated.
    if (inflater_.InputLeft() == before) break;
  }
  if (!InflateComplete(inflater_, in_rest_ == 0)) ThrowInflateFailure();
  std::vector<uint8_t>().swap(input_);
}

void SpillBlock(std::streambuf& file, const Dz4Block& block, SpillFile& spill) {
  const uint64_t size = block.DataSize();
  if (size == 0 || block.CompressedLength() == 0) return;
  if (block.Type() == Dz4Block::kTransposeDeflate && block.Parameter() > 1 && size >= block.Parameter()) {
    std::vector<uint8_t> stored(static_cast<size_t>(size));
    block.InflateStored(file, stored.data(), size);
    const uint64_t columns = block.Parameter();
    const uint64_t rows = size / columns;
    const uint64_t step = std::max<uint64_t>(1, kTransposeWindow / columns);
    std::vector<uint8_t> window;
    for (uint64_t row = 0; row < rows; row += step) {
      const uint64_t count = std::min(step, rows - row);
      window.resize(static_cast<size_t>(count * columns));
      InvTransposeRows(stored.data(), static_cast<size_t>(size), columns, static_cast<size_t>(row),
                       static_cast<size_t>(count), window.data());
      spill.Append(window.data(), window.size());
    }
    // The bytes after the last whole row stay as they are.
    spill.Append(stored.data() + rows * columns, size - rows * columns);
    return;
  }
  if (block.Type() != Dz4Block::kDeflate && block.Type() != Dz4Block::kTransposeDeflate)
    throw std::runtime_error("The DZ block's zip type is unknown.");
  PieceInflater inflater(file, block.DataPosition(), block.CompressedLength(), size);
  std::vector<uint8_t> piece;
  while (inflater.Left() > 0) {
    piece.resize(static_cast<size_t>(std::min(kInflatePiece, inflater.Left())));
    inflater.Next(piece.data(), piece.size());
    spill.Append(piece.data(), piece.size());
  }
}

RecordReader::~RecordReader() { OfferYield(false); }

uint64_t RecordReader::BytesHeld() const {
  return buffer_.capacity() + stored_.capacity() + spill_strips_.capacity() +
         (inflating_ ? inflating_->BytesHeld() : 0);
}

void RecordReader::OfferYield(bool offer) {
  ReadBudget* budget = share_.Budget();
  if (budget == nullptr || offer == yield_offered_) return;
  if (offer) {
    budget->OfferYield(this);
  } else {
    budget->WithdrawYield(this);
  }
  yield_offered_ = offer;
}

void RecordReader::Yield() {
  // The budget has let go of this reader already.
  yield_offered_ = false;
  if (inflating_) {
    SpillInflating();
    return;
  }
  if (stored_next_ == 0) return;
  MDF_REACHED("dz.held.yield");
  const uint64_t size = stored_.size();
  StripLayout layout;
  try {
    auto spill = std::make_unique<SpillFile>();
    // The window of rows put in order on the way, for a moment, is less
    // than the block it frees.
    layout = SpillHeld(stored_layout_, stored_.data(), size, *spill);
    spill_ = std::move(spill);
  } catch (const std::exception&) {
    // Without a spill file the block stays held.
    return;
  }
  // The bytes of the window not read yet are read again from the spill
  // file, so that the window (wider than a spilled block's) goes with the
  // next read; until then it stays as it is for the record in it.
  const uint64_t unread = block_size_ - std::min(block_offset_, block_size_);
  spill_layout_ = layout;
  spill_next_ = stored_next_ - unread;
  spill_rest_ = size - spill_next_;
  block_size_ -= unread;
  stored_next_ = 0;
  UnsetBytes().swap(stored_);
  Recharge();
}

void RecordReader::Recharge() { share_.Set(std::max(BytesHeld() + (inflating_ ? kInflaterState : 0), floor_)); }

uint64_t RecordReader::WantedPart(uint64_t size) const {
  // Past the end the read was told of, it wants everything.
  if (wanted_end_ <= position_) return size;
  return std::min(size, wanted_end_ - position_);
}

bool RecordReader::InflaterFits(uint64_t part) const {
  return share_.Fits(BytesHeld() - buffer_.capacity() + std::min(kInflatePiece, part) + kInflateInput +
                     kInflaterState);
}

void RecordReader::InflateRest() {
  const BlockRest rest = rest_;
  rest_ = BlockRest{};
  CountInflated(file_budget_, rest.size);
  inflating_ = std::make_unique<PieceInflater>(file_, rest.position, rest.compressed, rest.size);
  // A stream is inflated from its start: the part read already goes again.
  std::vector<uint8_t> scratch;
  for (uint64_t done = 0; done < rest.done;) {
    const uint64_t take = std::min(kInflatePiece, rest.done - done);
    scratch.resize(static_cast<size_t>(take));
    inflating_->Next(scratch.data(), take);
    done += take;
  }
  inflate_rest_ = rest.size - rest.done;
  InflateNextPiece();
  OfferYield(inflating_ != nullptr);
}

void RecordReader::SetBudget(ReadBudget* budget) {
  // An offer to yield stands in the budget it was made to.
  OfferYield(false);
  share_.Set(0);
  share_.Bind(budget);
  floor_ = 0;
  if (budget != nullptr && share_.TrySet(kSmallReadWindow)) floor_ = kSmallReadWindow;
  Recharge();
}

void RecordReader::Trim(uint64_t need) {
  if (buffer_.capacity() > 4 * std::max(need, kReadWindow)) std::vector<uint8_t>().swap(buffer_);
}

void RecordReader::StartStored(const Dz4Block& block) {
  // A window is all buffer_ holds from here; a whole block inflated into
  // it before is given back.
  stored_columns_ = block.Parameter();
  stored_rows_ = block_size_ / stored_columns_;
  if (buffer_.capacity() > 2 * StoredWindowBytes(stored_columns_, stored_rows_)) std::vector<uint8_t>().swap(buffer_);
  // Taken before it is held, so that readers that yield make room first.
  share_.Set(BytesHeld() - stored_.capacity() + std::max<uint64_t>(stored_.capacity(), block_size_));
  stored_.resize(block_size_);
  Recharge();
  // A block without compressed bytes inflates to nothing: its records are
  // zeros.
  if (block.DataPosition() <= 0 || block.CompressedLength() == 0) std::fill(stored_.begin(), stored_.end(), 0);
  block.InflateStored(file_, stored_.data(), block_size_);
  stored_layout_ = AsStored(stored_columns_, stored_rows_);
  if (!NarrowRows(stored_columns_)) {
    stored_layout_ = StripsOf(stored_columns_, stored_rows_);
    BudgetShare room;
    room.Bind(share_.Budget());
    room.Set(HeldSpillRoom(stored_layout_));
    StripInPlace(stored_layout_, stored_.data());
  }
  stored_next_ = 0;
  NextStoredWindow();
  OfferYield(stored_next_ > 0);
}

void RecordReader::StartSpilled(const Dz4Block& block) {
  Trim(kReadWindow);
  if (stored_.capacity() > 0) UnsetBytes().swap(stored_);
  Recharge();
  spill_ = std::make_unique<SpillFile>();
  const uint64_t size = block.DataSize();
  spill_next_ = 0;
  spill_rest_ = 0;
  const uint64_t columns = block.Parameter();
  spill_layout_ = StripsOf(columns, size / columns);
  if (size > 0 && block.CompressedLength() > 0) {
    // Inflated in one call, a block spills many times faster than through
    // zlib a piece at a time: so it is while the budget has room for it,
    // readers that hold whole blocks making room. Else it is inflated a
    // strip at a time.
    BudgetShare room;
    room.Bind(share_.Budget());
    const StripLayout held = NarrowRows(columns) ? AsStored(columns, size / columns) : spill_layout_;
    room.Set(size + HeldSpillRoom(held));
    const ReadBudget* budget = room.Budget();
    if (budget == nullptr || budget->Held() <= budget->Bound()) {
      const std::unique_ptr<uint8_t[]> stored(new uint8_t[static_cast<size_t>(size)]);
      block.InflateStored(file_, stored.get(), size);
      if (held.width != 1) StripInPlace(held, stored.get());
      spill_layout_ = SpillHeld(held, stored.get(), size, *spill_);
      spill_rest_ = size;
      NextSpilledWindow();
      return;
    }
    room.Set(StripRoom(spill_layout_));
    PieceInflater inflater(file_, block.DataPosition(), block.CompressedLength(), size);
    std::vector<uint8_t> piece;
    std::vector<uint8_t> strip;
    WriteStrips(
        spill_layout_, size,
        [&](uint64_t count) {
          piece.resize(static_cast<size_t>(count));
          inflater.Next(piece.data(), count);
          return piece.data();
        },
        *spill_, strip);
    spill_rest_ = size;
  }
  NextSpilledWindow();
}

void RecordReader::NextSpilledWindow() {
  in_memory_ = true;
  if (spill_rest_ == 0) {
    // A block without compressed bytes spills nothing.
    buffer_.clear();
    block_offset_ = 0;
    block_size_ = 0;
    spill_.reset();
    return;
  }
  const StripLayout& layout = spill_layout_;
  const uint64_t whole = layout.rows * layout.columns;
  const uint64_t size = spill_next_ + spill_rest_;
  uint64_t start = 0;
  if (spill_next_ < whole) {
    // The rows from the one the next byte lies in, put together from the
    // strips.
    const uint64_t row = spill_next_ / layout.columns;
    const uint64_t rows = std::min(layout.rows - row, std::max<uint64_t>(1, kReadWindow / layout.columns));
    // The larger window of a block held whole before it yielded is given
    // back.
    Trim(rows * layout.columns);
    buffer_.resize(static_cast<size_t>(rows * layout.columns));
    if (layout.width >= layout.columns) {
      spill_->Read(row * layout.columns, buffer_.data(), buffer_.size());
    } else {
      for (uint64_t column = 0; column < layout.columns; column += layout.width) {
        const uint64_t width = std::min(layout.width, layout.columns - column);
        spill_strips_.resize(static_cast<size_t>(rows * width));
        spill_->Read(column * layout.rows + row * width, spill_strips_.data(), spill_strips_.size());
        for (uint64_t r = 0; r < rows; ++r)
          std::memcpy(buffer_.data() + r * layout.columns + column, spill_strips_.data() + r * width, width);
      }
    }
    start = spill_next_ - row * layout.columns;
  } else {
    buffer_.resize(static_cast<size_t>(std::min(kReadWindow, spill_rest_)));
    spill_->Read(spill_next_, buffer_.data(), buffer_.size());
  }
  spill_next_ += buffer_.size() - start;
  spill_rest_ = size - spill_next_;
  block_offset_ = start;
  block_size_ = buffer_.size();
  if (spill_rest_ == 0) spill_.reset();
  Recharge();
}

void RecordReader::NextStoredWindow() {
  const uint64_t size = stored_.size();
  const uint64_t whole = stored_rows_ * stored_columns_;
  uint64_t take = 0;
  if (stored_next_ < whole) {
    const uint64_t row = stored_next_ / stored_columns_;
    const bool as_stored = stored_layout_.width == 1;
    const uint64_t rows = std::min(stored_rows_ - row, as_stored ? TransposeWindowRows(stored_columns_, stored_rows_)
                                                                 : StripWindowRows(stored_layout_));
    take = rows * stored_columns_;
    buffer_.resize(static_cast<size_t>(take));
    if (as_stored) {
      InvTransposeRows(stored_.data(), static_cast<size_t>(size), stored_columns_, static_cast<size_t>(row),
                       static_cast<size_t>(rows), buffer_.data());
    } else {
      GatherRows(stored_layout_, stored_.data(), row, rows, buffer_.data());
    }
  } else {
    // The bytes after the last whole row stay as they are.
    take = std::min(kTransposeWindow, size - stored_next_);
    buffer_.resize(static_cast<size_t>(take));
    std::memcpy(buffer_.data(), stored_.data() + stored_next_, static_cast<size_t>(take));
  }
  stored_next_ += take;
  block_offset_ = 0;
  block_size_ = take;
  in_memory_ = true;
  if (stored_next_ >= size) {
    OfferYield(false);
    stored_.clear();
    stored_next_ = 0;
    if (stored_.capacity() > kKeptStored || share_.Bound()) UnsetBytes().swap(stored_);
  }
  Recharge();
}

bool RecordReader::SpillInOrder(const Dz4Block& block, uint64_t part) {
  ReadBudget* budget = share_.Budget();
  if (budget == nullptr) return false;
  SpillFile* spill = nullptr;
  try {
    spill = &budget->Spill();
  } catch (const std::exception&) {
    // Without a spill file the block is inflated piece by piece.
    return false;
  }
  const uint64_t size = part;
  const uint64_t at = spill->Size();
  // A spill file that takes no more (a full file system) leaves the block
  // to be inflated piece by piece; a block that does not inflate fails.
  auto append = [spill](const uint8_t* bytes, uint64_t count) {
    try {
      spill->Append(bytes, count);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // Inflated in one call, a block spills faster than through zlib a piece
  // at a time: so it is while the budget has room for it for a moment, and
  // a block no larger than a piece always (inflating piece by piece holds
  // as much). Only a whole stream inflates in one call.
  BudgetShare room;
  room.Bind(budget);
  if (size == block_size_ && (size <= kInflatePiece || room.TrySet(size))) {
    const std::unique_ptr<uint8_t[]> whole(new uint8_t[static_cast<size_t>(size)]);
    block.InflateStored(file_, whole.get(), size);
    if (!append(whole.get(), size)) return false;
  } else {
    PieceInflater inflater(file_, block.DataPosition(), block.CompressedLength(), block_size_);
    std::vector<uint8_t> piece;
    for (uint64_t done = 0; done < size; done += piece.size()) {
      piece.resize(static_cast<size_t>(std::min(kInflatePiece, size - done)));
      inflater.Next(piece.data(), piece.size());
      if (!append(piece.data(), piece.size())) return false;
    }
  }
  // A window of a block held before is given back.
  Trim(window_ > 0 ? window_ : kReadWindow);
  window_spill_ = spill;
  window_spill_at_ = at;
  window_spill_size_ = size;
  window_next_ = static_cast<int64_t>(at);
  window_rest_ = size;
  return true;
}

void RecordReader::SpillInflating() {
  MDF_REACHED("dz.piece.yield");
  SpillFile* spill = nullptr;
  try {
    spill = &share_.Budget()->Spill();
  } catch (const std::exception&) {
    // Without a spill file the reader goes on inflating.
    return;
  }
  const uint64_t at = spill->Size();
  const uint64_t size = inflate_rest_;
  try {
    // A piece for a moment, less than the inflater it frees.
    std::vector<uint8_t> piece;
    for (uint64_t done = 0; done < size; done += piece.size()) {
      piece.resize(static_cast<size_t>(std::min(kInflatePiece, size - done)));
      inflating_->Next(piece.data(), piece.size());
      spill->Append(piece.data(), piece.size());
    }
  } catch (const std::exception& error) {
    // Called from another holder's request for room: the failure waits for
    // this reader's next block.
    yield_failure_ = error.what();
    inflating_.reset();
    inflate_rest_ = 0;
    window_rest_ = 0;
    Recharge();
    return;
  }
  inflating_.reset();
  inflate_rest_ = 0;
  window_spill_ = spill;
  window_spill_at_ = at;
  window_spill_size_ = size;
  window_next_ = static_cast<int64_t>(at);
  window_rest_ = size;
  Recharge();
}

void RecordReader::LeaveSpilledBlock() {
  window_spill_->Release(window_spill_at_, window_spill_size_);
  window_spill_ = nullptr;
}

void RecordReader::StartInflating(const DataBlock& block, uint64_t compressed, uint64_t part) {
  MDF_REACHED("dz.piece");
  inflating_ = std::make_unique<PieceInflater>(file_, block.DataPosition(), compressed, block.DataSize());
  inflate_rest_ = part;
  // The window of a whole block inflated before is given back.
  Trim(kInflatePiece);
  InflateNextPiece();
  OfferYield(inflating_ != nullptr);
}

void RecordReader::InflateNextPiece() {
  const uint64_t want = std::min(kInflatePiece, inflate_rest_);
  buffer_.resize(static_cast<size_t>(want));
  inflating_->Next(buffer_.data(), want);
  inflate_rest_ -= want;
  // Past the wanted part the inflater goes: the rest, if ever read, is
  // inflated afresh (InflateRest).
  if (inflate_rest_ == 0) {
    inflating_.reset();
    OfferYield(false);
  }
  block_offset_ = 0;
  block_size_ = want;
  in_memory_ = true;
  Recharge();
}

RecordReader::RecordReader(const MdfBlock* block, std::streambuf& file) : file_(file) {
  list_block_ = dynamic_cast<const DataListBlock*>(block);
  data_block_ = dynamic_cast<const DataBlock*>(block);
  data_group_ = dynamic_cast<const Dg4Block*>(block);
  // A data group keeps its file's budget; signal data is read inside a
  // read of the file.
  file_budget_ = data_group_ != nullptr ? data_group_->Budget() : RunningBudget(file);
  if (data_group_ != nullptr) {
    const ObserverWatch watch(*data_group_);
    for (const auto& group : data_group_->Cg4List()) {
      if (!group) continue;
      const uint64_t record_id = group->RecordId();
      group_map_.emplace(record_id, GroupEntry{group.get(), false});
      if (watch.Record(record_id)) record_ids_.insert(record_id);
    }
    SetRecordIds(record_ids_);
  }
  if (list_block_ != nullptr) {
    total_size_ = list_block_->DataSize();
    DataBlockWalk first(*list_block_);
    ListedBlock block;
    has_blocks_ = first.Next(block);
    walk_ = DataBlockWalk(*list_block_);
  } else if (data_block_ != nullptr) {
    total_size_ = data_block_->DataSize();
    has_blocks_ = true;
    walk_ = DataBlockWalk(*data_block_);
  }
}

void RecordReader::SetRecordIds(const std::set<uint64_t>& record_ids) {
  if (&record_ids != &record_ids_) record_ids_ = record_ids;
  for (auto& [record_id, entry] : group_map_) entry.observed = record_ids_.count(record_id) != 0;
  last_entry_ = nullptr;
  // Runs are handed out only of the data group's one group, observed, of
  // fixed-length records with bytes.
  run_stride_ = 0;
  run_id_size_ = 0;
  if (group_map_.size() != 1 || data_group_ == nullptr) return;
  const GroupEntry& entry = group_map_.begin()->second;
  if (entry.group == nullptr || !entry.observed || entry.group->IsVlsd()) return;
  const uint8_t id_size = data_group_->RecordIdSize();
  if (id_size != 0 && id_size != 1 && id_size != 2 && id_size != 4 && id_size != 8) return;
  if (entry.group->RecordSize() == 0) return;
  run_id_size_ = id_size;
  run_stride_ = id_size + entry.group->RecordSize();
}

void RecordReader::SetRecordIds(std::set<uint64_t>&& record_ids) {
  record_ids_ = std::move(record_ids);
  SetRecordIds(record_ids_);
}

void RecordReader::SetOffsetFilter(const std::vector<uint64_t>& offsets) {
  offset_filter_ = std::set<uint64_t>(offsets.begin(), offsets.end());
}

bool RecordReader::WantedOffset() const { return offset_filter_.empty() || offset_filter_.count(vlsd_offset_) != 0; }

// ---- lower layer -------------------------------------------------------

bool RecordReader::EnterNextBlock() {
  if (!yield_failure_.empty()) throw std::runtime_error(yield_failure_);
  if (window_rest_ > 0) {
    uint64_t take = std::min(window_ > 0 ? window_ : kReadWindow, window_rest_);
    // Past the budget's room (many readers open at once) the block is read
    // a small piece at a time: more reads, the same bytes.
    // Such a piece ends on a page of the file, so that the next starts on one
    // and the read buffer, holding no piece for so many readers, fills it
    // with no page of its neighbour.
    if (take > buffer_.capacity() && !share_.Fits(BytesHeld() - buffer_.capacity() + take)) {
      take = std::min(take, std::max<uint64_t>(buffer_.capacity(), floor_ > 0 ? floor_ : kFewRecordsWindow));
      // The window's room stays what the budget gave, a shorter first piece
      // or not.
      buffer_.reserve(take);
      const uint64_t page = share_.Budget() != nullptr ? share_.Budget()->FilePage() : 0;
      const uint64_t past_page = page > 0 ? (static_cast<uint64_t>(window_next_) + take) % page : 0;
      if (take < window_rest_ && past_page < take) take -= past_page;
    }
    buffer_.resize(take);
    if (window_spill_ != nullptr) {
      window_spill_->Read(static_cast<uint64_t>(window_next_), buffer_.data(), take);
    } else {
      SetStreamPosition(file_, window_next_);
      if (file_.sgetn(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(take)) !=
          static_cast<std::streamsize>(take))
        ThrowEndOfData();
    }
    window_next_ += static_cast<int64_t>(take);
    window_rest_ -= take;
    block_offset_ = 0;
    block_size_ = take;
    in_memory_ = true;
    Recharge();
    return true;
  }
  if (window_spill_ != nullptr) LeaveSpilledBlock();
  if (inflating_) {
    InflateNextPiece();
    return true;
  }
  if (stored_next_ > 0) {
    NextStoredWindow();
    return true;
  }
  if (spill_) {
    NextSpilledWindow();
    return true;
  }
  if (rest_.done < rest_.size) {
    InflateRest();
    return true;
  }
  // An empty block holds no records: the data go on in the next one.
  ListedBlock next;
  do {
    if (!walk_.Next(next)) return false;
  } while (next.size == 0);
  block_offset_ = 0;
  block_size_ = next.size;
  if (!listed_dz_) listed_dz_ = std::make_unique<Dz4Block>();
  const Dz4Block* dz = next.Dz(*listed_dz_);
  const bool is_dz = dz != nullptr;
  const bool transposed = dz != nullptr && dz->Type() == Dz4Block::kTransposeDeflate && dz->Parameter() > 1 &&
                          block_size_ >= dz->Parameter();
  // A block whose bytes are stored in record order (a transposed one of
  // one column too) can be inflated front to back.
  const bool in_order = dz != nullptr && (dz->Type() == Dz4Block::kDeflate ||
                                          (dz->Type() == Dz4Block::kTransposeDeflate && !transposed));
  const bool streams = in_order && dz->CompressedLength() > 0;
  // Such a block is inflated no further than the records the read wants;
  // the rest waits (rest_) for a read that goes on past them.
  const uint64_t part = streams ? WantedPart(block_size_) : block_size_;
  rest_ = BlockRest{};
  if (part < block_size_) rest_ = BlockRest{dz->DataPosition(), dz->CompressedLength(), block_size_, part};
  // A block inflated whole beside what the reader keeps must fit the
  // budget; else it is read a piece or a window at a time.
  const bool whole =
      is_dz && share_.Fits(std::max<uint64_t>(buffer_.capacity(), part) +
                           (transposed ? StoredWindowBytes(dz->Parameter(), block_size_ / dz->Parameter())
                                       : stored_.capacity()));
  // However it is inflated below: whole, piece by piece or into a spill.
  if (is_dz) CountInflated(file_budget_, part);
  if (streams && (part > whole_limit_ || !whole)) {
    // A block the budget has no room for is inflated piece by piece while
    // an inflater fits beside what the reader holds; past that it is
    // inflated once onto the spill file and read from there through a
    // window, so that a reader holds no inflater between its reads however
    // many readers are open at once.
    if (part <= whole_limit_ && !InflaterFits(part) && SpillInOrder(*dz, part)) return EnterNextBlock();
    StartInflating(*dz, dz->CompressedLength(), part);
  } else if (transposed && whole) {
    StartStored(*dz);
  } else if (transposed) {
    StartSpilled(*dz);
  } else if (streams && part < block_size_) {
    buffer_.resize(part);
    Recharge();
    PieceInflater(file_, dz->DataPosition(), dz->CompressedLength(), block_size_).Next(buffer_.data(), part);
    block_size_ = part;
    in_memory_ = true;
  } else if (is_dz) {
    buffer_.resize(block_size_);
    Recharge();
    uint64_t index = 0;
    dz->CopyPayloadToBuffer(file_, buffer_, index);
    in_memory_ = true;
  } else if (window_ > 0 && block_size_ > 0) {
    Trim(window_);
    window_next_ = next.data_position;
    window_rest_ = block_size_;
    return EnterNextBlock();
  } else {
    SetStreamPosition(file_, next.data_position);
    buffer_.clear();
    in_memory_ = false;
  }
  return block_offset_ < block_size_;
}

void RecordReader::RequireData(uint64_t count) const {
  if (count > total_size_ - std::min(position_, total_size_)) ThrowEndOfData();
}

bool RecordReader::NextByte(char& value) {
  if (block_offset_ >= block_size_ && !EnterNextBlock()) return false;
  if (in_memory_) {
    value = static_cast<char>(buffer_[block_offset_]);
  } else {
    const auto byte = file_.sbumpc();
    if (byte == std::streambuf::traits_type::eof()) return false;
    value = std::streambuf::traits_type::to_char_type(byte);
  }
  ++block_offset_;
  ++position_;
  return true;
}

bool RecordReader::SkipByte() {
  if (block_offset_ >= block_size_ && !EnterNextBlock()) return false;
  if (!in_memory_) StepStreamPosition(file_, 1);
  ++block_offset_;
  ++position_;
  return true;
}

void RecordReader::GetArray(std::vector<uint8_t>& dest) {
  if (&dest == &record_) in_place_ = false;
  GetBytes(dest.data(), dest.size());
}

void RecordReader::TakeRecord(uint64_t count) {
  // The bytes of a record that starts just past the end of the block held
  // lie in the next one.
  if (count > 0 && block_offset_ >= block_size_ && !EnterNextBlock()) ThrowEndOfData();
  if (in_memory_ && block_size_ - block_offset_ >= count) {
    view_ = buffer_.data() + block_offset_;
    view_size_ = count;
    in_place_ = true;
    block_offset_ += count;
    position_ += count;
    return;
  }
  record_.resize(count);
  GetArray(record_);
  view_ = record_.data();
  view_size_ = count;
}

void RecordReader::Materialize() const {
  record_.assign(view_, view_ + view_size_);
  view_ = record_.data();
  in_place_ = false;
}

void RecordReader::GetBytes(uint8_t* dest, uint64_t count) {
  uint64_t done = 0;
  // Bytes that run into the next block are taken block by block.
  while (done < count) {
    if (block_offset_ >= block_size_ && !EnterNextBlock()) ThrowEndOfData();
    const uint64_t take = std::min(count - done, block_size_ - block_offset_);
    if (in_memory_) {
      std::memcpy(dest + done, buffer_.data() + block_offset_, take);
    } else if (file_.sgetn(reinterpret_cast<char*>(dest + done), static_cast<std::streamsize>(take)) !=
               static_cast<std::streamsize>(take)) {
      ThrowEndOfData();
    }
    block_offset_ += take;
    position_ += take;
    done += take;
  }
}

void RecordReader::SkipBytes(uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    if (block_offset_ >= block_size_ && !EnterNextBlock()) ThrowEndOfData();
    uint64_t take = std::min(count - done, block_size_ - block_offset_);
    if (!in_memory_) StepStreamPosition(file_, static_cast<int64_t>(take));
    block_offset_ += take;
    position_ += take;
    done += take;
    // Whole windows of the block (or of its spill file) that the skip
    // passes are not read: the block lies inside the file, as its read
    // checked.
    uint64_t* rest = window_rest_ > 0 ? &window_rest_ : spill_ ? &spill_rest_ : nullptr;
    if (rest == nullptr || done >= count) continue;
    take = std::min(count - done, *rest);
    if (rest == &window_rest_) {
      window_next_ += static_cast<int64_t>(take);
    } else {
      spill_next_ += take;
    }
    *rest -= take;
    position_ += take;
    done += take;
    if (spill_ && spill_rest_ == 0) spill_.reset();
  }
}

uint64_t RecordReader::ReadRecordId() {
  if (data_group_ == nullptr) throw std::runtime_error("Not a DG4 block");
  const uint8_t size = data_group_->RecordIdSize();
  switch (size) {
    case 0: {
      const auto& groups = data_group_->Cg4List();
      return groups.empty() || !groups.front() ? 0 : groups.front()->RecordId();
    }
    case 1:
    case 2:
    case 4:
    case 8: {
      uint8_t bytes[8] = {};
      GetBytes(bytes, size);
      uint64_t record_id = 0;
      for (int i = size - 1; i >= 0; --i) record_id = (record_id << 8) | bytes[i];
      return record_id;
    }
    default:
      throw std::runtime_error("Invalid record ID size.");
  }
}

uint32_t RecordReader::ReadLength() {
  uint8_t bytes[4] = {};
  GetBytes(bytes, 4);
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

const RecordReader::GroupEntry* RecordReader::FindGroup(uint64_t record_id) {
  if (group_map_.size() == 1) return &group_map_.begin()->second;
  if (last_entry_ != nullptr && last_record_id_ == record_id) return last_entry_;
  const auto found = group_map_.find(record_id);
  if (found == group_map_.end()) return nullptr;
  last_record_id_ = record_id;
  last_entry_ = &found->second;
  return last_entry_;
}

// ---- record operations -------------------------------------------------

bool RecordReader::ParseRecord() {
  if (data_group_ == nullptr || data_group_->Cg4List().empty() || position_ >= total_size_ || !has_blocks_) {
    return false;
  }
  try {
    const uint64_t start = position_;
    const uint64_t record_id = ReadRecordId();
    const GroupEntry* entry = FindGroup(record_id);
    if (entry == nullptr || entry->group == nullptr) throw std::runtime_error("No channel group found.");
    Cg4Block& group = *entry->group;
    const uint64_t sample = group.Sample();
    const uint64_t length = group.IsVlsd() ? ReadLength() : group.RecordSize();
    bool result = true;
    if (entry->observed) {
      RequireData(length);
      record_.resize(length);
      GetArray(record_);
      if (sample < group.NofSamples()) {
        result = data_group_->DispatchSample(sample, group.RecordId(), record_);
        group.NextSample();
      }
    } else {
      SkipBytes(length);
      if (sample < group.NofSamples()) group.NextSample();
    }
    if (!result) {
      stopped_by_observer_ = true;
      return false;
    }
    // Records without a byte never reach the end of the data.
    return position_ > start;
  } catch (const std::exception& err) {
    MDF_ERROR() << "Parse of record failed. Error: " << err.what();
    return false;
  }
}

bool RecordReader::NextRecord(uint64_t& record_id) {
  if (data_group_ == nullptr || data_group_->Cg4List().empty() || !has_blocks_ || stalled_) return false;
  while (position_ < total_size_) {
    const uint64_t start = position_;
    record_id = ReadRecordId();
    const GroupEntry* entry = FindGroup(record_id);
    if (entry == nullptr || entry->group == nullptr) throw std::runtime_error("No channel group found.");
    const Cg4Block& group = *entry->group;
    // The id of the group the record is filed under: the data group's only
    // record id takes every record, whatever id it carries.
    record_id = group.RecordId();
    const uint64_t length = group.IsVlsd() ? ReadLength() : group.RecordSize();
    if (entry->observed) {
      RequireData(length);
      uint64_t kept = length;
      if (group.IsVlsd() && !vlsd_keep_.empty()) {
        const auto keep = vlsd_keep_.find(record_id);
        if (keep != vlsd_keep_.end()) kept = std::min(length, keep->second);
      }
      TakeRecord(kept);
      // Skipping may move the window the record lies in.
      if (length > kept && in_place_) Materialize();
      SkipBytes(length - kept);
      // As ParseRecord: a record without a byte is taken once, then the
      // read ends.
      stalled_ = position_ == start;
      return true;
    }
    SkipBytes(length);
    if (position_ == start) return false;
  }
  return false;
}

uint64_t RecordReader::NextRun(uint64_t most, const uint8_t*& first, uint64_t& stride) {
  if (most == 0 || run_stride_ == 0 || !has_blocks_ || stalled_ || !in_memory_) return 0;
  if (block_offset_ >= block_size_ || position_ >= total_size_) return 0;
  const uint64_t id_size = run_id_size_;
  const uint64_t size = run_stride_ - id_size;
  stride = run_stride_;
  const uint64_t count = std::min({most, (block_size_ - block_offset_) / stride, (total_size_ - position_) / stride});
  if (count == 0) return 0;
  first = buffer_.data() + block_offset_ + id_size;
  block_offset_ += count * stride;
  position_ += count * stride;
  view_ = first + (count - 1) * stride;
  view_size_ = size;
  in_place_ = true;
  return count;
}

bool RecordReader::ReadOneRangeRecord(DataGroupSampleRange& range) {
  if (data_group_ == nullptr || data_group_->Cg4List().empty() || position_ >= total_size_ || !has_blocks_) {
    return false;
  }
  try {
    const uint64_t start = position_;
    const uint64_t record_id = ReadRecordId();
    ChannelGroupSampleRange* group_range = range.GetChannelGroupSampleRange(record_id);
    Cg4Block* group = data_group_->FindCgRecordId(record_id);
    if (group_range == nullptr || group == nullptr) throw std::runtime_error("No channel group range found.");
    const uint64_t sample = group->Sample();
    const uint64_t number = sample + 1;
    const bool in_range =
        group_range->used && range.FirstSample() <= number && number <= range.LastSample();
    const bool vlsd = group->IsVlsd();
    const uint64_t length = vlsd ? ReadLength() : group->RecordSize();
    if (in_range && record_ids_.count(record_id) != 0) {
      RequireData(length);
      record_.resize(length);
      GetArray(record_);
      if (sample < group->NofSamples()) {
        const bool result =
            data_group_->DispatchSample(sample, vlsd ? record_id : group->RecordId(), record_);
        group->NextSample();
        if (!result) {
          stopped_by_observer_ = true;
          return false;
        }
      }
    } else {
      SkipBytes(length);
      if (sample < group->NofSamples()) group->NextSample();
      if (!in_range && number > range.LastSample()) group_range->used = false;
    }
    return !range.IsFinished() && position_ > start;
  } catch (const std::exception& err) {
    MDF_ERROR() << "Parse of record failed. Error: " << err.what();
    return false;
  }
}

bool RecordReader::ParseSignalData() {
  if (position_ >= total_size_ || !has_blocks_) return false;
  try {
    while (true) {
      const uint32_t length = ReadLength();
      if (!WantedOffset()) {
        SkipBytes(length);
        vlsd_offset_ += 4 + uint64_t{length};
        if (position_ < total_size_) continue;
        return true;
      }
      RequireData(length);
      record_.resize(length);
      GetArray(record_);
      if (callback_) callback_(vlsd_offset_, record_);
      vlsd_offset_ += 4 + uint64_t{length};
      return true;
    }
  } catch (const std::exception&) {
    return false;
  }
}

bool RecordReader::ParseVlsdRecord() {
  if (data_group_ == nullptr || data_group_->Cg4List().empty() || position_ >= total_size_ || !has_blocks_) {
    return false;
  }
  try {
    while (true) {
      const uint64_t start = position_;
      const uint64_t record_id = ReadRecordId();
      const Cg4Block* group = data_group_->FindCgRecordId(record_id);
      if (group == nullptr) throw std::runtime_error("No channel group found.");
      if (!group->IsVlsd()) {
        SkipBytes(group->RecordSize());
      } else if (record_ids_.count(record_id) == 0) {
        SkipBytes(ReadLength());
      } else {
        const uint32_t length = ReadLength();
        if (WantedOffset()) {
          RequireData(length);
          record_.resize(length);
          GetArray(record_);
          if (callback_) callback_(vlsd_offset_, record_);
          vlsd_offset_ += 4 + uint64_t{length};
          return true;
        }
        SkipBytes(length);
        vlsd_offset_ += 4 + uint64_t{length};
      }
      if (position_ == start) return false;  // records without a byte
      if (position_ >= total_size_) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace mdf::detail
