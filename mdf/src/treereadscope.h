// The budget of a file's reading: the block tree read when a file is
// opened, and each later read of a data group's records or of reduction
// data. Without cycles a tree can still share blocks (many channels naming
// one conversion, text, comment, array or signal-data block, compositions
// naming one chain), and each sharing level would multiply the work if every
// owner read the shared block again: a small file could keep a reader busy,
// or fill memory, for ever. So:
//
// - a block reached a second time is not read again while its first reading
//   is held: Shared() answers that object (cache by file position), and its
//   owners share it;
// - Count() counts the distinct blocks one read reads; a tree cannot hold
//   more than the file has room for, 24 bytes each;
// - CountBytes() counts the bytes one read loads into memory; distinct
//   blocks cannot inflate to more than deflate's largest ratio times the
//   file's size;
// - Hold() counts, against the same multiple of the file's size, what the
//   file's readings hold at once, for as long as they hold it: loaded signal
//   and reduction data, texts, and what the observers keep (the storage they
//   reserve, the values they copy). A block held by many owners counts once;
// - ShareText() gives equal texts (channel names) one copy.
// A read beyond a budget fails with std::runtime_error. Cycles are not its
// concern: they are caught by the visited guard (visitedguard.h).
//
// The cache and the held bytes belong to one file (FileBudget): the reader of
// a file keeps its budget from one read to the next and binds it to the
// outermost scope of each read; the data groups read keep it for their
// observers. Without a binding a scope starts a budget of its own, which
// ends with the read.
//   TreeReadScope scope(buffer);   // at the start of Read
//   scope.Count();                 // once per block read
// Scopes nest as the reads recurse and find their read by the stream; a read
// of another file started inside a read (a sample callback that reads a
// second file) has its own, and leaves the outer read's alone. A scope nested
// deeper than a real tree ever goes fails with std::runtime_error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string_view>
#include <typeinfo>

#include "sharedtext.h"

namespace mdf::detail {

// What one file's reading may hold and the blocks it shares (opaque).
struct FileBudget;

// Counts bytes against a file's budget for as long as it lives.
class HeldBytes {
 public:
  HeldBytes() = default;
  // Throws with `what` when the file holds too much already. Without a
  // budget nothing is counted.
  HeldBytes(std::shared_ptr<FileBudget> budget, uint64_t bytes, const char* what);
  ~HeldBytes();
  HeldBytes(HeldBytes&& other) noexcept;
  HeldBytes& operator=(HeldBytes&& other) noexcept;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  [[nodiscard]] uint64_t bytes() const { return bytes_; }
  // More bytes held; throws with `what` when the file holds too much.
  void Grow(uint64_t bytes, const char* what);
  void Shrink(uint64_t bytes);

 private:
  std::shared_ptr<FileBudget> budget_;
  uint64_t bytes_ = 0;
};

// Variable-length values that several observers of a file read from one
// source (a signal-data block or a VLSD channel group, decoded as one type):
// made once and shared, so that they are held and counted once.
struct ValueSource {
  int64_t position = 0;
  size_t type = 0;
  int data_type = 0;
  bool operator<(const ValueSource& other) const;
};
// An observer of the source starts or ends; the file pools the source's
// values while two or more observe it.
void WatchValueSource(const std::shared_ptr<FileBudget>& budget, const ValueSource& source, bool start);
[[nodiscard]] bool PoolsValueSource(const std::shared_ptr<FileBudget>& budget, const ValueSource& source);
// The value of the source at `offset` (a signal-data offset or a VLSD
// record's number) that an observer made earlier and some observer still
// keeps, else null.
[[nodiscard]] std::shared_ptr<const void> FindPooledValue(const std::shared_ptr<FileBudget>& budget,
                                                          const ValueSource& source, uint64_t offset,
                                                          uint64_t array_index);
void PoolValue(const std::shared_ptr<FileBudget>& budget, const ValueSource& source, uint64_t offset,
               uint64_t array_index, std::shared_ptr<const void> value);

// Counts the records without bytes of the group at `position` (a count read
// from the file, which its reads hand out without any data) with those of
// the file's other such groups; throws once they are more than `most`.
void CountRecordsWithoutBytes(const std::shared_ptr<FileBudget>& budget, int64_t position, uint64_t count,
                              uint64_t most);

// The budget of the read of the file running on `buffer`, without a scope
// of its own (null outside a read).
std::shared_ptr<FileBudget> RunningBudget(const std::streambuf& buffer);
// Counts `bytes` inflated from DZ blocks against the file's work budget:
// what all the reads of the file inflate together, every data group and
// every reader of one, a block inflated again counted again. Distinct
// blocks never inflate to more than the byte budget, so a file whose
// blocks are inflated more than a few times over (by many readers of one
// block, or one block listed by many data groups) fails with
// std::runtime_error instead of keeping a reader busy for ever. Unlike the
// counts of one read, this count is never started anew. Without a budget
// nothing is counted.
void CountInflated(const std::shared_ptr<FileBudget>& budget, uint64_t bytes);

// The bytes a file's budget holds now (0 without a budget).
uint64_t HeldBytesOf(const std::shared_ptr<FileBudget>& budget);
// The most a file of `file_size` bytes may hold or load.
uint64_t ByteBudgetOf(uint64_t file_size);

class TreeReadScope {
 public:
  explicit TreeReadScope(std::streambuf& buffer);
  // A read of the file whose budget `budget` keeps (made here at the file's
  // first read): what the read caches and holds stays the file's.
  TreeReadScope(std::streambuf& buffer, std::shared_ptr<FileBudget>& budget);
  ~TreeReadScope();
  TreeReadScope(const TreeReadScope&) = delete;
  TreeReadScope& operator=(const TreeReadScope&) = delete;

  // Throws once the read has read more blocks than the file could hold.
  void Count();
  // Throws once the read has loaded more bytes than the file's blocks can
  // hold, inflated.
  void CountBytes(uint64_t bytes);
  // For entries that every owner of a block keeps a copy of (the lists of a
  // version-3 dependency block): a generous multiple of the block budget.
  void CountShared();
  // The budget of the file this scope reads.
  [[nodiscard]] const std::shared_ptr<FileBudget>& Budget() const;
  // `object`, counting `bytes` against the file's byte budget for as long
  // as some owner keeps it. Throws with `what` when the file holds too much.
  template <typename T>
  std::shared_ptr<T> Hold(std::shared_ptr<T> object, uint64_t bytes, const char* what) {
    struct Holder {
      std::shared_ptr<T> object;
      HeldBytes held;
    };
    auto holder = std::make_shared<Holder>(Holder{std::move(object), HeldBytes(Budget(), bytes, what)});
    T* raw = holder->object.get();
    return std::shared_ptr<T>(std::move(holder), raw);
  }

  // The object that `read` made for the block at `position` earlier in this
  // read, else what `read` makes now, kept for the rest of the read. `kind`
  // tells apart objects made differently from one block (a conversion as
  // read for channels of different data types).
  template <typename T>
  std::shared_ptr<T> Shared(int64_t position, uint64_t kind, const std::function<std::shared_ptr<T>()>& read) {
    if (std::shared_ptr<const void> kept = Find(position, kind, typeid(T).hash_code()); kept) {
      return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(kept));
    }
    std::shared_ptr<T> made = read();
    Keep(position, kind, typeid(T).hash_code(), made);
    return made;
  }

  // The text held once for every equal text this read shares: the names a
  // bus log repeats in each of its groups. Texts short enough to be held in
  // place are not kept.
  SharedText ShareText(std::string_view text);
  // The text of the text block at `position`, read by `read` once for all
  // its owners.
  SharedText ShareTextAt(int64_t position, const std::function<std::string()>& read);

 private:
  void Enter(std::streambuf& buffer, std::shared_ptr<FileBudget>& budget);
  [[nodiscard]] std::shared_ptr<const void> Find(int64_t position, uint64_t kind, size_t type) const;
  void Keep(int64_t position, uint64_t kind, size_t type, std::shared_ptr<const void> object);

  std::shared_ptr<FileBudget> state_;
};

}  // namespace mdf::detail
