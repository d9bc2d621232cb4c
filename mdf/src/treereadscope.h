// The budget of one read of a file's blocks: the block tree read when a file
// is opened, or one read of a data group's records. Without cycles a tree can
// still share blocks (many channels naming one conversion or one signal-data
// block, compositions naming one chain), and each sharing level would
// multiply the work if every owner read the shared block again: a small file
// could keep a reader busy, or fill memory, for ever. So, within one read:
//
// - a block reached a second time is not read again: Shared() answers the
//   object read the first time (cache by file position), and its owners
//   share it;
// - Count() counts the distinct blocks read; a tree cannot hold more than
//   the file has room for, 24 bytes each;
// - CountBytes() counts the bytes loaded into memory (signal data); distinct
//   blocks cannot inflate to more than deflate's largest ratio times the
//   file's size.
// - ShareText() gives equal texts (channel names) one copy;
// - CountKept() counts, against the same bytes, what the observers keep of
//   the read (values copied out of the data, variable-length ones above
//   all): records naming one large value many times would otherwise copy it
//   without bound.
// A read beyond either budget fails with std::runtime_error. Cycles are not
// its concern: they are caught by the visited guard (visitedguard.h).
//
// Scopes nest as the reads recurse; the outermost scope on a stream starts
// the read of that file and its end forgets what it cached (the owners keep
// the blocks):
//   TreeReadScope scope(buffer);   // at the start of Read
//   scope.Count();                 // once per block read
// Cache and budgets belong to the read of one stream: a read of another
// file started inside it (a sample callback that reads a second file) has
// its own, and leaves the outer read's alone. A scope nested deeper than a
// real tree ever goes fails with std::runtime_error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <streambuf>
#include <string_view>
#include <typeinfo>

#include "sharedtext.h"

namespace mdf::detail {

class TreeReadScope {
 public:
  explicit TreeReadScope(std::streambuf& buffer);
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
  // Counts bytes the observers keep against the byte budget of the read
  // running innermost on this thread (the one whose records they take);
  // nothing without a read. Throws once the budget is passed.
  static void CountKept(uint64_t bytes);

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

  struct State;

 private:
  [[nodiscard]] std::shared_ptr<const void> Find(int64_t position, uint64_t kind, size_t type) const;
  void Keep(int64_t position, uint64_t kind, size_t type, std::shared_ptr<const void> object);

  State* state_ = nullptr;
};

}  // namespace mdf::detail
