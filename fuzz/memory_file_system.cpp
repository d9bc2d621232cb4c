/*
 * An in-memory file system served through the file_system operation table: files map a normalized
 * full path to a shared byte vector, folders are a set of paths without trailing slashes, and
 * locks are a set of names. Every operation finds its MemoryFileSystem through the Record that
 * wraps the file_system struct, collapses repeated slashes in the path, and may consult
 * MemoryFsFailure. That helper makes one chosen kind of call fail with EIO after a set number of
 * successes, or makes a named file vanish. Open streams share the byte vector, so they survive
 * renames, links and removals. FailOnce arms a failure and Clear returns to only the root folder.
 */
#include "memory_file_system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace fuzzutil {

// base comes first, so Owner can cast a file_system pointer back to this Record.
struct MemoryFileSystem::Record {
  file_system base;
  MemoryFileSystem* owner;
};

struct MemoryFsFailure {
  // True for the call chosen to fail, once.
  static bool Fails(MemoryFileSystem& owner, MemoryFileSystem::Call call) {
    // With FailOnce(kWrite, 2), the first two writes pass as the count goes 2, 1, 0, the third
    // fails and sets failed_, and every later write passes.
    if (owner.failed_ || call != owner.fail_call_) return false;
    if (owner.calls_before_failure_ > 0) {
      --owner.calls_before_failure_;
      return false;
    }
    owner.failed_ = true;
    errno = EIO;
    return true;
  }
  // Removes the file `full` names when it is the one chosen to vanish.
  static void Vanish(MemoryFileSystem& owner, const std::string& full) {
    // The existence test comes first, so only calls on an existing file count down toward the
    // vanishing.
    if (owner.files_.count(full) == 0 || !Fails(owner, MemoryFileSystem::Call::kVanish)) return;
    owner.files_.erase(full);
  }
};

namespace {

// A call refused for `error`: left in errno, as the file system's slots do.
bool Refused(int error) {
  errno = error;
  return false;
}

using Bytes = MemoryFileSystem::Bytes;
using Call = MemoryFileSystem::Call;

// An open file: shares the bytes with the file system, so that a file
// removed while open stays readable and writable through this stream.
struct FileStream {
  // base comes first, so of() can cast a byte_stream pointer back to this struct.
  byte_stream base;
  std::shared_ptr<Bytes> bytes;
  int64_t position;
  bool writable;
  MemoryFileSystem* owner;
};

FileStream* of(byte_stream* stream) { return reinterpret_cast<FileStream*>(stream); }

int64_t file_read(byte_stream* stream, void* buffer, int64_t count) {
  FileStream* file = of(stream);
  const auto size = static_cast<int64_t>(file->bytes->size());
  if (count < 0) return -1;
  if (file->position >= size || count == 0) return 0;
  // With 10 bytes, position 7 and count 5, three bytes are copied; at or past the end, the read
  // gives 0.
  const int64_t take = count < size - file->position ? count : size - file->position;
  std::memcpy(buffer, file->bytes->data() + file->position, static_cast<size_t>(take));
  file->position += take;
  return take;
}

int64_t file_write(byte_stream* stream, const void* bytes, int64_t count) {
  FileStream* file = of(stream);
  // Read-only streams and negative counts are refused before a failure is counted, so they do not
  // use up the countdown.
  if (!file->writable || count < 0) return -1;
  if (MemoryFsFailure::Fails(*file->owner, Call::kWrite)) return -1;
  const auto end = static_cast<size_t>(file->position + count);
  // Writing beyond the end zero-fills the gap: at position 12 of 10 bytes, writing 2 leaves 14
  // bytes with bytes 10 and 11 zero.
  if (end > file->bytes->size()) file->bytes->resize(end, 0);
  if (count > 0) std::memcpy(file->bytes->data() + file->position, bytes, static_cast<size_t>(count));
  file->position += count;
  return count;
}

int64_t file_tell(byte_stream* stream) { return of(stream)->position; }

int64_t file_seek(byte_stream* stream, int64_t offset, int whence) {
  FileStream* file = of(stream);
  int64_t base = 0;
  if (whence == STREAM_SEEK_CUR) base = file->position;
  if (whence == STREAM_SEEK_END) base = static_cast<int64_t>(file->bytes->size());
  // An unknown whence returns -1 without moving; the base computed above is then unused.
  if (whence < STREAM_SEEK_SET || whence > STREAM_SEEK_END) return -1;
  // Refuses a result below 0 or above INT64_MAX: SEEK_END with -11 on 10 bytes fails, -10 gives 0.
  // Positions past the end are allowed.
  if ((offset < 0 && -offset > base) || offset > INT64_MAX - base) return -1;
  file->position = base + offset;
  return file->position;
}

// A failed close still ends the stream, as close(2) does.
int32_t file_close(byte_stream* stream) {
  FileStream* file = of(stream);
  // The failure is checked before the delete, since the owner is reached through the stream.
  const bool fails = MemoryFsFailure::Fails(*file->owner, Call::kClose);
  delete file;
  return fails ? -1 : 0;
}

const byte_stream_ops file_stream_ops = {file_read, file_write, file_tell, file_seek, file_close, nullptr};

}  // namespace

struct MemoryFsOps {
  static MemoryFileSystem& Owner(file_system* fs) {
    return *reinterpret_cast<MemoryFileSystem::Record*>(fs)->owner;
  }
  // Repeated "/" name one folder, as on a disk (the layer joins root and
  // relative paths that may start with "/").
  static std::string Path(const char* path, int64_t length) {
    // Only the given length is read; "/a//b///c" becomes "/a/b/c", and a trailing slash stays
    // single.
    std::string joined;
    for (int64_t i = 0; i < length; ++i) {
      if (path[i] != '/' || joined.empty() || joined.back() != '/') joined.push_back(path[i]);
    }
    return joined;
  }
  // "/r/" and "/r" give the same folder key, and "/" gives the empty string.
  static std::string Folder(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  }

  // Nothing to free here: files, folders and locks belong to the MemoryFileSystem.
  static void Destroy(file_system*) {}

  static bool Stat(file_system* fs, const char* path, int64_t length, fs_stat* out) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    // The vanishing runs before the stat's own failure check, so a stat may already find the file
    // gone.
    MemoryFsFailure::Vanish(owner, full);
    if (MemoryFsFailure::Fails(owner, Call::kStat)) return false;
    *out = fs_stat{};
    const auto file = owner.files_.find(full);
    if (file != owner.files_.end()) {
      out->kind = FS_KIND_FILE;
      out->size = static_cast<int64_t>(file->second->size());
    } else if (owner.folders_.count(Folder(full)) != 0) {
      out->kind = FS_KIND_FOLDER;
    } else {
      // A missing name is an answer, not an error: the call still returns true.
      out->kind = FS_KIND_MISSING;
    }
    return true;
  }

  static void Add(fs_entry_set* out, const std::string& name, int32_t kind, int64_t size) {
    fs_entry entry{};
    entry.kind = kind;
    entry.size = size;
    // An entry whose name cannot be assigned is left out of the set.
    if (sso_string_assign_n(&entry.name, name.data(), static_cast<int64_t>(name.size())) != nullptr) {
      fs_entry_set_insert(out, &entry);
    }
  }

  // The bare name of a path directly inside the folder, or "".
  static std::string Child(const std::string& folder, const std::string& path) {
    // With folder "/r": "/r/a" gives "a", while "/r/a/b", "/rx" and "/r" itself give "".
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/') {
      return "";
    }
    const std::string name = path.substr(folder.size() + 1);
    return name.find('/') == std::string::npos ? name : "";
  }

  // Only direct children are listed, files first and then folders; a folder that does not exist
  // lists empty and still succeeds.
  static bool List(file_system* fs, const char* path, int64_t length, fs_entry_set* out) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string folder = Folder(Path(path, length));
    if (MemoryFsFailure::Fails(owner, Call::kList)) return false;
    for (const auto& [name, bytes] : owner.files_) {
      const std::string child = Child(folder, name);
      if (!child.empty()) Add(out, child, FS_KIND_FILE, static_cast<int64_t>(bytes->size()));
    }
    for (const std::string& name : owner.folders_) {
      const std::string child = Child(folder, name);
      if (!child.empty()) Add(out, child, FS_KIND_FOLDER, 0);
    }
    return true;
  }

  static bool Mkdir(file_system* fs, const char* path, int64_t length) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    // Refused without errno when a file has the name; an existing folder succeeds again, and the
    // parent is not checked.
    if (owner.files_.count(Folder(full)) != 0) return false;
    owner.folders_.insert(Folder(full));
    return true;
  }

  static bool Remove(file_system* fs, const char* path, int64_t length) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    MemoryFsFailure::Vanish(owner, full);
    // Only a remove that would succeed is made to fail: a missing name is
    // no failure of the disk.
    if ((owner.files_.count(full) != 0 || owner.folders_.count(Folder(full)) != 0) &&
        MemoryFsFailure::Fails(owner, Call::kRemove)) {
      return false;
    }
    // A file of the name is erased first, and the folder only when no file was erased; when
    // neither exists, errno is ENOENT.
    return owner.files_.erase(full) != 0 || owner.folders_.erase(Folder(full)) != 0 || Refused(ENOENT);
  }

  static byte_stream* Open(file_system* fs, const char* path, int64_t length, uint32_t flags) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    const bool read = (flags & FS_OPEN_READ) != 0;
    const bool write = (flags & FS_OPEN_WRITE) != 0;
    // With neither flag set, null is returned and errno is left alone.
    if (!read && !write) return nullptr;
    MemoryFsFailure::Vanish(owner, full);
    auto found = owner.files_.find(full);
    if (found == owner.files_.end()) {
      // Writing alone creates the file, inside an existing folder only.
      if (read) {
        errno = ENOENT;
        return nullptr;
      }
      const size_t slash = full.rfind('/');
      // A path like "/r/a" needs the folder "/r"; when it is missing, null is returned without
      // errno.
      if (slash == std::string::npos || owner.folders_.count(Folder(full.substr(0, slash))) == 0) return nullptr;
      found = owner.files_.emplace(full, std::make_shared<Bytes>()).first;
    } else if (MemoryFsFailure::Fails(owner, Call::kOpen)) {
      return nullptr;
    } else if (!read) {
      // Write-only opening truncates the shared bytes, which open streams also see; read-write
      // opening keeps them.
      found->second->clear();
    }
    auto* stream = new (std::nothrow) FileStream{{&file_stream_ops}, found->second, 0, write, &owner};
    return stream != nullptr ? &stream->base : nullptr;
  }

  static bool InExistingFolder(const MemoryFileSystem& owner, const std::string& full) {
    const size_t slash = full.rfind('/');
    return slash != std::string::npos && owner.folders_.count(Folder(full.substr(0, slash))) != 0;
  }

  static byte_stream* Create(file_system* fs, const char* path, int64_t length) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    // Creation is exclusive: a file or folder of that name gives EEXIST.
    if (owner.files_.count(full) != 0 || owner.folders_.count(Folder(full)) != 0) {
      errno = EEXIST;
      return nullptr;
    }
    if (!InExistingFolder(owner, full)) {
      errno = ENOENT;
      return nullptr;
    }
    // Checked after the refusals, so only a creation that would succeed uses up the countdown.
    if (MemoryFsFailure::Fails(owner, Call::kCreate)) return nullptr;
    const auto made = owner.files_.emplace(full, std::make_shared<Bytes>()).first;
    auto* stream = new (std::nothrow) FileStream{{&file_stream_ops}, made->second, 0, true, &owner};
    return stream != nullptr ? &stream->base : nullptr;
  }

  static bool Rename(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
    MemoryFileSystem& owner = Owner(fs);
    const auto found = owner.files_.find(Path(from, from_length));
    const std::string target = Path(to, to_length);
    if (found == owner.files_.end() || !InExistingFolder(owner, target)) return Refused(ENOENT);
    if (owner.folders_.count(Folder(target)) != 0) return Refused(EISDIR);
    if (MemoryFsFailure::Fails(owner, Call::kRename)) return false;
    // The same byte vector moves to the new name, so open streams and Identify's inode follow it;
    // an existing target file is replaced.
    std::shared_ptr<Bytes> bytes = found->second;
    owner.files_.erase(found);
    owner.files_[target] = bytes;
    return true;
  }

  static bool Sync(file_system* fs, const char* path, int64_t length) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    // Besides the optional failure, a sync only reports whether the name exists.
    if (MemoryFsFailure::Fails(owner, Call::kSync)) return false;
    return owner.files_.count(full) != 0 || owner.folders_.count(Folder(full)) != 0;
  }

  static bool Link(file_system* fs, const char* from, int64_t from_length, const char* to, int64_t to_length) {
    MemoryFileSystem& owner = Owner(fs);
    const auto found = owner.files_.find(Path(from, from_length));
    const std::string target = Path(to, to_length);
    if (found == owner.files_.end() || !InExistingFolder(owner, target)) return Refused(ENOENT);
    if (owner.files_.count(target) != 0 || owner.folders_.count(Folder(target)) != 0) return Refused(EEXIST);
    if (MemoryFsFailure::Fails(owner, Call::kLink)) return false;
    // Both names share one byte vector, so a write through either shows in both.
    owner.files_[target] = found->second;
    return true;
  }

  // base comes first, so Unlock can cast an fs_lock pointer back to this Lock.
  struct Lock {
    fs_lock base;
    std::string name;
    bool clean_up;  // a clean-up's, whose release answers whether a file went
  };

  // Locks are names held in the file system object; no lock file is made.
  static fs_lock* TakeLock(file_system* fs, const char* path, int64_t length, uint32_t kind, int32_t* status) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    // A name can be held by one lock at a time; a second taker gets FS_LOCK_BUSY.
    if (owner.locks_.count(full) != 0) {
      *status = FS_LOCK_BUSY;
      return nullptr;
    }
    if (MemoryFsFailure::Fails(owner, Call::kLock)) {
      *status = FS_LOCK_FAILED;
      return nullptr;
    }
    auto* lock = new (std::nothrow) Lock{{fs, FS_FOLDER_HELD, 0, 0}, full, kind == FS_LOCK_CLEAN_UP};
    if (lock == nullptr) {
      *status = FS_LOCK_FAILED;
      return nullptr;
    }
    owner.locks_.insert(full);
    *status = FS_LOCK_HELD;
    return &lock->base;
  }

  static bool Unlock(fs_lock* base) {
    auto* lock = reinterpret_cast<Lock*>(base);
    // A lock file that an earlier run left at the name goes with the lock,
    // unless its holder leaves it.
    const bool went = base->keep_file == 0 && Owner(base->fs).files_.erase(lock->name) != 0;
    Owner(base->fs).locks_.erase(lock->name);
    const bool clean_up = lock->clean_up;
    delete lock;
    // A clean-up lock answers whether a file went; with no file at the name it returns false. Any
    // other lock returns true.
    return went || !clean_up;
  }

  // A file's bytes are one object for its whole life, renames included.
  static bool Identify(file_system* fs, const char* path, int64_t length, fs_identity* out) {
    MemoryFileSystem& owner = Owner(fs);
    const std::string full = Path(path, length);
    MemoryFsFailure::Vanish(owner, full);
    const auto found = owner.files_.find(full);
    if (found == owner.files_.end()) return Refused(ENOENT);
    if (MemoryFsFailure::Fails(owner, Call::kIdentify)) return false;
    *out = fs_identity{};
    // The address of the byte vector serves as the inode: it stays the same across renames, and
    // linked names share it.
    out->inode = reinterpret_cast<uintptr_t>(found->second.get());
    out->size = static_cast<int64_t>(found->second->size());
    return true;
  }
};

namespace {

// The entries follow the slot order of file_system_ops.
const file_system_ops memory_fs_ops = {
    MemoryFsOps::Destroy, MemoryFsOps::Stat,   MemoryFsOps::List, MemoryFsOps::Mkdir,    MemoryFsOps::Remove,
    MemoryFsOps::Open,    MemoryFsOps::Create, MemoryFsOps::Rename, MemoryFsOps::Sync,   MemoryFsOps::TakeLock,
    MemoryFsOps::Unlock,  MemoryFsOps::Identify, MemoryFsOps::Link,
    nullptr,  // no symbolic links: a name's status is its stat
    nullptr,  // no descriptors: a created file is told by its name alone
    nullptr,  // nothing is written back at a close
};

}  // namespace

MemoryFileSystem::MemoryFileSystem(const std::string& root) : root_(root), record_(new Record{}) {
  record_->owner = this;
  // The memory operations replace the table only after file_system_init succeeds; an init failure
  // aborts.
  if (!file_system_init(&record_->base, root.data(), static_cast<int64_t>(root.size()))) abort();
  record_->base.ops = &memory_fs_ops;
  folders_.insert(MemoryFsOps::Folder(root));
}

MemoryFileSystem::~MemoryFileSystem() { file_system_destroy(&record_->base); }

file_system* MemoryFileSystem::fs() { return &record_->base; }

void MemoryFileSystem::Put(const std::string& path, const Bytes& bytes) {
  const std::string full = root_ + path;
  // Root and path are joined without a separator, then normalized; a replaced file gets a fresh
  // vector, and streams already open keep the old one.
  files_[MemoryFsOps::Path(full.data(), static_cast<int64_t>(full.size()))] = std::make_shared<Bytes>(bytes);
}

bool MemoryFileSystem::Has(const std::string& path) const {
  const std::string full = root_ + path;
  return files_.count(MemoryFsOps::Path(full.data(), static_cast<int64_t>(full.size()))) != 0;
}

std::map<std::string, MemoryFileSystem::Bytes> MemoryFileSystem::Files() const {
  std::map<std::string, Bytes> files;
  // Each name loses its first root_.size() characters, and the bytes are copies, so changing them
  // leaves the files untouched.
  for (const auto& [name, bytes] : files_) files[name.substr(root_.size())] = *bytes;
  return files;
}

void MemoryFileSystem::FailOnce(Call call, int succeeding) {
  fail_call_ = call;
  calls_before_failure_ = succeeding;
  // Resetting failed_ lets a new failure be armed after an earlier one fired; succeeding is how
  // many matching calls pass first.
  failed_ = false;
}

void MemoryFileSystem::Clear() {
  fail_call_ = Call::kNone;
  failed_ = false;
  files_.clear();
  folders_.clear();
  // The root folder is put back, so files can be created in it again.
  folders_.insert(MemoryFsOps::Folder(root_));
}

}  // namespace fuzzutil
