#include "app/converter.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "app/leftovers.h"
#include "app/mdf_log_bridge.h"
#include "mdf/reachcounter.h"
#include "mdf/recordcursor.h"
#include "support/generic_file.h"
#include "support/log.h"
#include "support/path.h"

namespace {

// Containers may nest; a payload that unwraps into yet another container this
// many times over is taken for a loop rather than a log file.
constexpr int kMaxContainerDepth = 64;

// A folder on the way down from an input, so that a symbolic link back to an
// ancestor is not walked again.
struct folder_frame {
  uint64_t device;
  uint64_t inode;
  const folder_frame* outer;
};

bool inside(const folder_frame* frame, const fs_stat& folder) {
  if (folder.device == 0 && folder.inode == 0) return false;
  for (; frame != nullptr; frame = frame->outer)
    if (frame->device == folder.device && frame->inode == folder.inode) return true;
  return false;
}

int name_length(const sso_string* s) { return static_cast<int>(sso_string_size(s)); }

// What an entry that is neither a regular file nor a folder is, by the
// file-type bits of its mode.
const char* kind_of_other(uint32_t type) {
  switch (type) {
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    default:
      return "an entry of unknown type";
  }
}

// The extension of the last segment (after its last "."); empty without one.
path_part extension_of(const sso_string* name) {
  const path_part base = path_basename(sso_string_data(name), sso_string_size(name));
  for (int64_t i = base.length; i-- > 0;)
    if (base.ptr[i] == '.') return {base.ptr + i + 1, base.length - i - 1};
  return {base.ptr + base.length, 0};
}

// Selection uses the path layer's extension, for which a name without a dot is
// its own extension: a file named just "mf4" is a measurement file too.
bool is_measurement_file(const sso_string* name) {
  const path_part ext = path_extension(sso_string_data(name), sso_string_size(name));
  if (ext.length != 3) return false;
  sso_string lower = sso_string_convert_case(ext.ptr, ext.length, UTF8_CASE_LOWER);
  const char* l = sso_string_data(&lower);
  const bool known = strcmp(l, "mf4") == 0 || strcmp(l, "mfc") == 0 || strcmp(l, "mfe") == 0 ||
                     strcmp(l, "mfm") == 0;
  sso_string_drop(&lower);
  return known;
}

void append_child(sso_string* child, const sso_string* parent, const sso_string* entry) {
  path_join(child, sso_string_data(parent), sso_string_size(parent), sso_string_data(entry), sso_string_size(entry));
}

const sso_string* find_password(const converter* conv, uint32_t serial) {
  if (conv->passwords == nullptr) return nullptr;
  sso_string key{};
  sso_string_append_serial_key(&key, serial);
  const sso_string* password = password_map_find(conv->passwords, sso_string_data(&key), sso_string_size(&key));
  sso_string_drop(&key);
  if (password == nullptr) password = password_map_find(conv->passwords, "default", 7);
  return password;
}

// The read buffer a container is decoded through: decoding reads it once
// from start to end, so a buffer of the whole file would only hold the
// container beside its payload.
constexpr int64_t kContainerBufferSize = int64_t{1} << 20;

// The input as opened: the file, and the stream to read it through (the
// file behind its read buffer, or the file itself).
struct input_streams {
  const sso_string* path;  // relative to the input root
  byte_stream* file;
  byte_stream* stream;
  int64_t buffer_size;  // 0: no buffer
};

// The stream a container at the start of the input is decoded from: for the
// file itself, a bounded buffer of its own (the caller closes it), or the
// input stream when it has no buffer or that buffer cannot be made.
byte_stream* container_source(const input_streams* input, byte_stream* stream, byte_stream** own) {
  *own = nullptr;
  if (stream != input->stream || input->buffer_size == 0) return stream;
  const int64_t size = input->buffer_size < kContainerBufferSize ? input->buffer_size : kContainerBufferSize;
  *own = buffered_stream_new(input->file, false, size);
  return *own != nullptr ? *own : stream;
}

// Replaces *stream by the payload of every container it starts with.
int unwrap_containers(converter* conv, const input_streams* input, byte_stream** stream) {
  generic_file_header header{};
  for (int depth = 0; generic_file_read_header(*stream, &header); ++depth) {
    if (depth == kMaxContainerDepth) {
      if (log_enabled(LOG_ERROR))
        log_write(LOG_ERROR, nullptr, "Containers nested more than %d deep in %.*s", kMaxContainerDepth,
                  name_length(input->path), sso_string_data(input->path));
      return CONVERT_FAILED;
    }
    byte_stream* own = nullptr;
    byte_stream* source = nullptr;
    byte_stream* next = nullptr;
    int result = CONVERT_OK;
    // A temporary file that could not be made or written has said why; the
    // container may be sound.
    int store_error = 0;
    if (header.content_type == GENERIC_FILE_COMPRESSED) {
      if (log_enabled(LOG_INFO)) log_write(LOG_INFO, nullptr, "Found compressed file");
      source = container_source(input, *stream, &own);
      next = generic_file_open_compressed(source, &header, &store_error);
      if (next == nullptr && store_error != 0) {
        result = CONVERT_FAILED;
      } else if (next == nullptr) {
        if (log_enabled(LOG_ERROR)) {
          log_write(LOG_ERROR, nullptr, "Could not decompress file");
          log_write(LOG_ERROR, nullptr, "Compressed container of %.*s is damaged", name_length(input->path),
                    sso_string_data(input->path));
        }
        result = CONVERT_DECOMPRESS;
      }
    } else if (header.content_type == GENERIC_FILE_ENCRYPTED) {
      if (log_enabled(LOG_INFO)) log_write(LOG_INFO, nullptr, "Found encrypted file");
      const sso_string* password = find_password(conv, header.serial);
      if (password == nullptr) {
        if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "No password found for device %08X", header.serial);
        return CONVERT_PASSWORD;
      }
      source = container_source(input, *stream, &own);
      next = generic_file_open_encrypted(source, &header, sso_string_data(password),
                                         static_cast<size_t>(sso_string_size(password)), &store_error);
      if (next == nullptr && store_error != 0) {
        result = CONVERT_FAILED;
      } else if (next == nullptr) {
        if (log_enabled(LOG_ERROR)) {
          log_write(LOG_ERROR, nullptr, "Could not decrypt file");
          log_write(LOG_ERROR, nullptr, "The password for device %08X does not decrypt %.*s, or it is damaged",
                    header.serial, name_length(input->path), sso_string_data(input->path));
        }
        result = CONVERT_PASSWORD;
      }
    } else {
      if (log_enabled(LOG_ERROR))
        log_write(LOG_ERROR, nullptr, "Container of %.*s holds content of unknown type 0x%02X", name_length(input->path),
                  sso_string_data(input->path), header.content_type);
      return CONVERT_FAILED;
    }
    stream_close(own);
    if (result != CONVERT_OK) return result;
    stream_close(*stream);
    *stream = next;
  }
  return CONVERT_OK;
}

// An input that is gone when its turn comes: another run converted and
// removed it after it was looked at.
constexpr int kInputGone = -1;

// Opens the input below the input root, behind a read buffer unless the
// options turn it off. The buffer (by default as large as the file) is
// reserved here but filled only where the reader asks, so that a file which
// is no log costs only its first bytes.
int open_input(converter* conv, const sso_string* input, input_streams* opened) {
  byte_stream* file =
      file_system_open(conv->input_root, sso_string_data(input), sso_string_size(input), FS_OPEN_READ | FS_OPEN_BINARY);
  if (file == nullptr) {
    const int error = errno;
    if (error == ENOENT) return kInputGone;
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Could not open input file %.*s", name_length(input), sso_string_data(input));
    log_file_error(error, conv->input_root, "Could not open", sso_string_data(input), sso_string_size(input));
    return CONVERT_FAILED;
  }
  int64_t size = conv->options->buffer_size;
  if (size < 0) size = stream_size(file);
  opened->file = file;
  opened->stream = file;
  opened->buffer_size = size > 0 ? size : 0;
  if (size > 0) {
    byte_stream* buffered = buffered_stream_new(file, true, size);
    if (buffered == nullptr) {
      if (log_enabled(LOG_ERROR))
        log_write(LOG_ERROR, nullptr, "Could not allocate buffer of size %zd", static_cast<ssize_t>(size));
      stream_close(file);
      return CONVERT_FAILED;
    }
    opened->stream = buffered;
  }
  return CONVERT_OK;
}

bool same_text(const sso_string* a, const sso_string* b) {
  return sso_string_size(a) == sso_string_size(b) &&
         memcmp(sso_string_data(a), sso_string_data(b), static_cast<size_t>(sso_string_size(a))) == 0;
}

// Compares the file with the one before and remembers it; answers the
// continuation flag for the sink.
bool note_file_header(converter* conv, const input_file_info* info) {
  const bool have_previous = sso_string_size(&conv->previous_serial) != 0;
  const bool same_serial = have_previous && same_text(&conv->previous_serial, &info->serial_number);
  if (same_serial && info->session == conv->previous_session && info->split == conv->previous_split &&
      log_enabled(LOG_WARNING)) {
    log_write(LOG_WARNING, nullptr, "Repeated input file (%s, %08u, %08u)", sso_string_data(&info->serial_number),
              info->session, info->split);
  }
  // A new session starts a new recording, so it never continues the last one.
  const bool continuation = same_serial && info->session == conv->previous_session &&
                            (info->split == conv->previous_split || info->split == conv->previous_split + 1);
  sso_string_assign_n(&conv->previous_serial, sso_string_data(&info->serial_number),
                      sso_string_size(&info->serial_number));
  conv->previous_session = info->session;
  conv->previous_split = info->split;
  return continuation;
}

void close_reader(converter* conv) {
  conv->reader_ops->close(conv->reader);
  conv->reader = nullptr;
}

bool close_input(const converter* conv, byte_stream* stream, const sso_string* input) {
  errno = 0;
  if (stream_close(stream) == 0) return true;
  const int error = errno;
  if (log_enabled(LOG_ERROR))
    log_write(LOG_ERROR, nullptr, "Could not close input file after conversion: %.*s", name_length(input),
              sso_string_data(input));
  log_file_error(error, conv->input_root, "Could not close", sso_string_data(input), sso_string_size(input));
  return false;
}

// new_file, the messages, end_file; answers whether every call succeeded.
// The reader and the input are closed before end_file: an input that fails
// to close fails its file, so that end_file publishes none of it.
struct sink_outcome {
  bool end_ok;
  bool ok;
};

sink_outcome feed_sink(converter* conv, input_file_info* info, bool continuation, byte_stream* stream,
                       const sso_string* input) {
  record_sink* sink = conv->sink;
  bool ok = sink->ops->new_file(sink, info, continuation);
  if (!ok && log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Error on new file");
  // A log whose groups' times go back is found so as it is read: the
  // lines written by then are dropped and the file is read once more,
  // knowing the order.
  for (int reads = 0; ok; ++reads) {
    bus_message_iterator* messages = conv->reader_ops->messages(conv->reader);
    if (messages == nullptr) ok = false;
    for (const cBusMsgHelper_t* m = ok ? bus_message_iterator_next(messages) : nullptr; m != nullptr;
         m = bus_message_iterator_next(messages)) {
      if (!sink->ops->handle_record(sink, m)) {
        if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Error during handle record callback");
        ok = false;
        break;
      }
    }
    // Messages are read as they are handed over: a damaged block or a
    // group cut short can end them after lines were written.
    if (ok && bus_message_iterator_failed(messages)) ok = false;
    const bool again = ok && bus_message_iterator_restart(messages);
    bus_message_iterator_free(messages);
    if (!again) break;
    if (reads > 0) {
      // The order learned is not the order met: never loop.
      if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "The records of the file are not in time order");
      ok = false;
      break;
    }
    info->failed = 1;
    ok = sink->ops->end_file(sink, info);
    info->failed = 0;
    ok = ok && sink->ops->new_file(sink, info, continuation);
    if (!ok && log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Error on new file");
  }
  close_reader(conv);
  if (!close_input(conv, stream, input)) ok = false;
  info->failed = ok ? 0 : 1;
  return {sink->ops->end_file(sink, info), ok};
}

// The value of a key, or null.
const sso_string* map_find(const sso_string_map* map, const sso_string* key) {
  const hash_bucket b = sso_string_map_bucket(map, key);
  if (b.index < 0 || map->controls[b.index] == 0) return nullptr;
  return &map->slots[b.index].value;
}

// The input that an earlier conversion of this run started CSV files for
// under the same output base, or null.
const sso_string* output_owner(const converter* conv, const sso_string* output_base) {
  return map_find(&conv->outputs, output_base);
}

// False (with an error naming both inputs) when another input of this run
// writes to the same output base. The same input named twice is converted
// again: it writes what it wrote before.
bool output_is_free(const converter* conv, const input_file_info* info) {
  const sso_string* owner = output_owner(conv, &info->output_base);
  if (owner == nullptr || same_text(owner, &info->input_path)) return true;
  if (log_enabled(LOG_ERROR))
    log_write(LOG_ERROR, nullptr, "Output %.*s of %.*s was already written for %.*s",
              name_length(&info->output_base), sso_string_data(&info->output_base), name_length(&info->input_path),
              sso_string_data(&info->input_path), name_length(owner), sso_string_data(owner));
  return false;
}

void claim_output(converter* conv, const input_file_info* info) {
  if (output_owner(conv, &info->output_base) != nullptr) return;
  sso_string base{};
  sso_string input{};
  sso_string_assign_n(&base, sso_string_data(&info->output_base), sso_string_size(&info->output_base));
  sso_string_assign_n(&input, sso_string_data(&info->input_path), sso_string_size(&info->input_path));
  sso_string_map_insert_or_assign(&conv->outputs, base, input);
}

// The full path of the folder an output base lies in, for the log.
void output_folder_path(const converter* conv, const sso_string* output_base, sso_string* out) {
  const path_part folder = path_dirname(sso_string_data(output_base), sso_string_size(output_base));
  file_system_full_path(conv->output_root, folder.ptr, folder.length, out);
  if (sso_string_size(out) > 1 && sso_string_data(out)[sso_string_size(out) - 1] == '/')
    sso_string_resize(out, sso_string_size(out) - 1, 0);
}

// True the first time a note of this kind is asked for the folder of an
// output base (its full path in *folder): each is said once per folder.
bool first_note(converter* conv, char kind, const sso_string* output_base, sso_string* folder) {
  output_folder_path(conv, output_base, folder);
  sso_string key{};
  sso_string_append_format(&key, "%c%s", kind, sso_string_data(folder));
  if (map_find(&conv->noted_folders, &key) != nullptr) {
    sso_string_drop(&key);
    return false;
  }
  sso_string_map_insert_or_assign(&conv->noted_folders, key, sso_string{});
  return true;
}

// Where the file system grants no lock, the outputs are written all the
// same, and the run says so once per folder.
void note_unlocked(converter* conv, const input_file_info* info, int error) {
  sso_string folder{};
  if (first_note(conv, 'u', &info->output_base, &folder) && log_enabled(LOG_WARNING))
    log_write(LOG_WARNING, nullptr, "Outputs in %s are not locked against other runs: %s", sso_string_data(&folder),
              strerror(error != 0 ? error : ENOLCK));
  sso_string_drop(&folder);
}

// A base locked without its folder's lock (another process holds the
// folder, or the file system refuses folder locks) is said once per folder.
void note_folder_passed(converter* conv, const input_file_info* info, const fs_lock* lock) {
  if (lock->folder == FS_FOLDER_HELD) return;
  sso_string folder{};
  if (first_note(conv, 'f', &info->output_base, &folder) && log_enabled(LOG_INFO))
    log_write(LOG_INFO, nullptr, "Went on without the lock of folder %s: %s", sso_string_data(&folder),
              lock->folder == FS_FOLDER_BUSY ? "another process holds it"
                                             : strerror(lock->folder_error != 0 ? lock->folder_error : EIO));
  sso_string_drop(&folder);
}

// Why a lock file whose run a lock on it could not say ended, or that could
// not be locked, stays and holds its base off.
void log_lock_file_kept(const file_system* root, const sso_string* name, int32_t status, int error) {
  sso_string full{};
  file_system_full_path(root, sso_string_data(name), sso_string_size(name), &full);
  if (status == FS_LOCK_UNTOLD) {
    log_write(LOG_ERROR, nullptr,
              "Lock file %s cannot be opened by this user (%s): whether its run has ended cannot be told",
              sso_string_data(&full), strerror(error != 0 ? error : EACCES));
  } else {
    log_write(LOG_ERROR, nullptr,
              "Lock file %s cannot be locked here: this file system locks only files open for writing, and this "
              "one is read-only to this user",
              sso_string_data(&full));
  }
  sso_string_drop(&full);
}

// The lock of an output base, held from before the input is opened until
// its outputs are published and the input removed: two runs that want one
// output base would otherwise write into it at once. Where the file
// system grants no lock, the input converts without one.
int lock_output(converter* conv, input_file_info* info, fs_lock** lock) {
  sso_string name{};
  output_work_name(&name, &info->output_base, kLockEnding);
  int32_t status = FS_LOCK_FAILED;
  *lock = file_system_lock_writer(conv->output_root, sso_string_data(&name), sso_string_size(&name), &status);
  const int error = errno;
  if (*lock != nullptr || status == FS_LOCK_UNSUPPORTED) {
    sso_string_drop(&name);
    if (*lock == nullptr) {
      note_unlocked(conv, info, error);
      info->output_lock = OUTPUT_LOCK_NONE;
      return CONVERT_OK;
    }
    note_folder_passed(conv, info, *lock);
    // Without the folder's lock, for whatever reason (another process
    // holds it, the folder cannot be opened, its lock is refused), a
    // clean-up that holds the folder may be clearing the base meanwhile:
    // taken working names are passed over, never cleared.
    info->output_lock = (*lock)->folder == FS_FOLDER_HELD ? OUTPUT_LOCK_WHOLE : OUTPUT_LOCK_BASE;
    return CONVERT_OK;
  }
  if (log_enabled(LOG_ERROR)) {
    if (status == FS_LOCK_BUSY) {
      log_write(LOG_ERROR, nullptr, "Output %.*s is being written by another run", name_length(&info->output_base),
                sso_string_data(&info->output_base));
    } else {
      log_write(LOG_ERROR, nullptr, "Could not lock output %.*s", name_length(&info->output_base),
                sso_string_data(&info->output_base));
    }
    if (status == FS_LOCK_NOT_FILE) {
      sso_string full{};
      file_system_full_path(conv->output_root, sso_string_data(&name), sso_string_size(&name), &full);
      log_write(LOG_ERROR, nullptr, "Lock file %s is not a regular file", sso_string_data(&full));
      sso_string_drop(&full);
    } else if (status == FS_LOCK_UNTOLD || status == FS_LOCK_READ_ONLY) {
      log_lock_file_kept(conv->output_root, &name, status, error);
    } else if (status != FS_LOCK_BUSY) {
      log_file_error(error, conv->output_root, "Could not lock", sso_string_data(&name), sso_string_size(&name));
    }
  }
  sso_string_drop(&name);
  return CONVERT_FAILED;
}

// Creates the folders missing on the way to an output base, noting each
// one made for the flush before an input is removed.
void make_output_folders(converter* conv, const sso_string* output_base) {
  const path_part folder = path_dirname(sso_string_data(output_base), sso_string_size(output_base));
  sso_string prefix{};
  for (int64_t length = 1; length <= folder.length; ++length) {
    if (length < folder.length && folder.ptr[length] != '/') continue;
    if (folder.ptr[length - 1] == '/') continue;
    fs_stat st{};
    if (file_system_stat(conv->output_root, folder.ptr, length, &st) && st.kind != FS_KIND_MISSING) continue;
    if (!file_system_mkdir(conv->output_root, folder.ptr, length)) {
      log_file_error(errno, conv->output_root, "Could not create folder", folder.ptr, length);
      break;
    }
    sso_string_assign_n(&prefix, folder.ptr, length);
    if (sso_string_vector_push(&conv->unflushed_folders, prefix) == nullptr) sso_string_drop(&prefix);
    prefix = sso_string{};
  }
}

// Flushes each folder made for the outputs, and the folder that holds it,
// to the disk: an input removed after a power loss must not leave behind a
// folder whose entry never reached the disk.
bool flush_output_folders(converter* conv) {
  sso_string_vector* folders = &conv->unflushed_folders;
  for (int64_t i = 0; i < folders->size; ++i) {
    const sso_string* folder = &folders->data[i];
    const path_part parent = path_dirname(sso_string_data(folder), sso_string_size(folder));
    const path_part both[2] = {{sso_string_data(folder), sso_string_size(folder)}, parent};
    for (const path_part& f : both) {
      if (!file_system_sync(conv->output_root, f.ptr, f.length)) {
        log_file_error(errno, conv->output_root, "Could not flush", f.ptr, f.length);
        return false;
      }
    }
  }
  sso_string_vector_erase_range(folders, folders->data, folders->data + folders->size);
  return true;
}

// The identity of the file the input names; false (with the failing call
// named, unless the name is gone) when it cannot be had.
bool identify_input(converter* conv, const sso_string* input, fs_identity* identity) {
  if (file_system_identify(conv->input_root, sso_string_data(input), sso_string_size(input), identity)) return true;
  const int error = errno;
  if (error != ENOENT)
    log_file_error(error, conv->input_root, "Could not stat", sso_string_data(input), sso_string_size(input));
  errno = error;
  return false;
}

// A converted input that is gone when this run would remove it: another
// run with -d may have converted it too (into another place) and removed it
// first, as this run was asked to, or someone moved it away; which, this run
// cannot tell, so the line says only what it saw. What it published stands.
int input_gone_after_conversion(const sso_string* input) {
  if (log_enabled(LOG_INFO))
    log_write(LOG_INFO, nullptr, "Input %.*s was no longer at its path after its conversion", name_length(input),
              sso_string_data(input));
  return CONVERT_OK;
}

// Removes a converted input, but only while its path names the file that
// was converted (opened: null when that is not known, unknown_error the
// errno of its failed identify): an uploader may have put a newer log there
// meanwhile.
int remove_converted_input(converter* conv, const sso_string* input, const fs_identity* opened, int unknown_error) {
  fs_identity now{};
  int error = unknown_error;
  bool same = false;
  if (opened != nullptr) {
    if (identify_input(conv, input, &now)) {
      same = fs_identity_equal(opened, &now);
    } else {
      error = errno;
      if (error == ENOENT) return input_gone_after_conversion(input);
    }
  }
  if (!same) {
    // A name that could not be looked at has said why; one that names
    // another file, or named none before the open, changed.
    if (log_enabled(LOG_ERROR)) {
      if (error != 0 && error != ENOENT)
        log_write(LOG_ERROR, nullptr, "Input %.*s was converted and kept", name_length(input), sso_string_data(input));
      else
        log_write(LOG_ERROR, nullptr, "Input %.*s changed during its conversion and was kept", name_length(input),
                  sso_string_data(input));
    }
    return CONVERT_FAILED;
  }
  if (!file_system_remove(conv->input_root, sso_string_data(input), sso_string_size(input))) {
    const int error = errno;
    if (error == ENOENT) return input_gone_after_conversion(input);
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Could not remove input file after conversion: %.*s", name_length(input),
                sso_string_data(input));
    log_file_error(error, conv->input_root, "Could not remove", sso_string_data(input), sso_string_size(input));
    // Its outputs stay published; a run that asked for the input to go
    // must not end as if it had.
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Input %.*s was converted and kept", name_length(input), sso_string_data(input));
    return CONVERT_FAILED;
  }
  return CONVERT_OK;
}

int convert_opened(converter* conv, const sso_string* input, const fs_identity* opened, int unknown_error,
                   input_file_info* info, byte_stream* stream) {
  sso_string name{};
  file_system_full_path(conv->input_root, sso_string_data(input), sso_string_size(input), &name);
  // The block tree's read keeps the input's pages it fills in the read
  // buffer: its passes over the data groups come back to the same pages,
  // and where the data groups' blocks lie beside their data, the data's
  // read does too. As much as the read of the file holds besides at most.
  buffered_stream_keep_pages(stream, mdf::ReadBudget::DefaultBound());
  conv->reader = conv->reader_ops->open(stream, sso_string_data(&name));
  sso_string_drop(&name);
  if (conv->reader == nullptr) {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Could not open MDF");
    stream_close(stream);
    return CONVERT_FAILED;
  }
  // The block tree is read and held: the pieces of the file its read put
  // in the read buffer go back (a log of many groups has a tree larger than
  // its data), and the data's reads fill again only what they need; the
  // pages it kept go as the data's reads take them.
  buffered_stream_give_back(stream);
  conv->reader_ops->file_info(conv->reader, info);
  if (sso_string_size(&info->serial_number) == 0 || info->session == 0 || info->split == 0) {
    if (log_enabled(LOG_ERROR)) {
      log_write(LOG_ERROR, nullptr, "Could not parse file header");
      const char* missing = sso_string_size(&info->serial_number) == 0 ? "serial number"
                            : info->session == 0                       ? "session number"
                                                                       : "split number";
      log_write(LOG_ERROR, nullptr, "The file header of %.*s has no %s", name_length(input), sso_string_data(input),
                missing);
    }
    close_reader(conv);
    stream_close(stream);
    return CONVERT_FAILED;
  }
  const bool continuation = note_file_header(conv, info);
  claim_output(conv, info);
  info->sync_outputs = conv->options->delete_converted;
  const sink_outcome outcome = feed_sink(conv, info, continuation, stream, input);
  if (!outcome.end_ok) {
    if (log_enabled(LOG_ERROR)) log_write(LOG_ERROR, nullptr, "Error during end file callback");
    return CONVERT_FAILED;
  }
  if (!outcome.ok) return CONVERT_FAILED;
  if (conv->options->delete_converted) return remove_converted_input(conv, input, opened, unknown_error);
  return CONVERT_OK;
}

// An input that is missing: one named on the command line sets bit 1; one
// a folder walk found (outer is set) was removed meanwhile, as another run
// removes its working files and the inputs it converted: nothing the run
// was asked for is missing.
int missing_input(const folder_frame* outer, const sso_string* input) {
  if (outer != nullptr) {
    MDF_REACHED("walk.vanished");
    if (log_enabled(LOG_DEBUG))
      log_write(LOG_DEBUG, nullptr, "%.*s was removed while its folder was walked", name_length(input),
                sso_string_data(input));
    return CONVERT_OK;
  }
  if (log_enabled(LOG_WARNING))
    log_write(LOG_WARNING, nullptr, "Could not find input file/folder %.*s", name_length(input),
              sso_string_data(input));
  return CONVERT_MISSING;
}

int convert_file(converter* conv, const sso_string* input, const sso_string* output, const folder_frame* outer) {
  if (!is_measurement_file(input)) return CONVERT_OK;

  input_file_info info{};
  sso_string_assign_n(&info.input_path, sso_string_data(input), sso_string_size(input));
  const path_part ext = extension_of(output);
  int64_t base_length = sso_string_size(output);
  if (ext.length > 0) base_length -= ext.length + 1;
  sso_string_assign_n(&info.output_base, sso_string_data(output), base_length);
  input_streams opened{};
  opened.path = input;
  byte_stream* stream = nullptr;
  int result = output_is_free(conv, &info) ? CONVERT_OK : CONVERT_FAILED;
  if (result == CONVERT_OK && conv->create_folders) make_output_folders(conv, &info.output_base);
  // Before anything is published: an input that cannot have its folders
  // on the disk fails with every output name as it was.
  if (result == CONVERT_OK && conv->options->delete_converted && !flush_output_folders(conv)) result = CONVERT_FAILED;
  fs_lock* lock = nullptr;
  if (result == CONVERT_OK) result = lock_output(conv, &info, &lock);
  // Identified before it is opened, for its removal: a file put in its
  // place after this is never taken for the one converted, whenever it came.
  fs_identity identity{};
  bool identified = false;
  int unknown_error = 0;
  if (result == CONVERT_OK && conv->options->delete_converted) {
    identified = identify_input(conv, input, &identity);
    if (!identified) unknown_error = errno;
  }
  if (result == CONVERT_OK) result = open_input(conv, input, &opened);
  if (result == CONVERT_OK) {
    stream = opened.stream;
    result = unwrap_containers(conv, &opened, &stream);
    if (result == CONVERT_OK) {
      result = convert_opened(conv, input, identified ? &identity : nullptr, unknown_error, &info, stream);
    } else {
      stream_close(stream);
    }
  }
  file_system_lock_free(lock);
  sso_string_drop(&info.input_path);
  sso_string_drop(&info.output_base);
  sso_string_drop(&info.serial_number);
  if (result == kInputGone) return missing_input(outer, input);
  if (result != CONVERT_OK && log_enabled(LOG_ERROR))
    log_write(LOG_ERROR, nullptr, "Error during conversion of %.*s", name_length(input), sso_string_data(input));
  return result;
}

int convert_entry(converter* conv, const sso_string* input, const sso_string* output, const folder_frame* outer);

// Removes the working files that runs which ended without removing them
// left in a walked folder's output folder, and in the walked folder itself,
// where runs over its files named one by one write (their outputs lie
// beside their inputs). The walk's listing serves for the walked folder;
// where the two folders are one, it is cleared once.
void clear_leftovers(converter* conv, const sso_string* input, const sso_string* output, fs_entry_set* entries) {
  sso_string input_full{};
  sso_string output_full{};
  file_system_full_path(conv->input_root, sso_string_data(input), sso_string_size(input), &input_full);
  file_system_full_path(conv->output_root, sso_string_data(output), sso_string_size(output), &output_full);
  const bool one_folder = same_text(&input_full, &output_full);
  sso_string_drop(&input_full);
  sso_string_drop(&output_full);
  if (!one_folder) {
    fs_entry_set listed{};
    file_system_list(conv->output_root, sso_string_data(output), sso_string_size(output), &listed);
    remove_leftovers(conv->output_root, output, &listed);
    fs_entry_set_drop_nodes(&listed);
  }
  remove_leftovers(conv->input_root, input, entries);
}

int convert_folder(converter* conv, const sso_string* input, const sso_string* output, const fs_stat& folder,
                   const folder_frame* outer) {
  if (inside(outer, folder)) return CONVERT_OK;
  const folder_frame frame{folder.device, folder.inode, outer};
  fs_entry_set entries{};
  int result = CONVERT_OK;
  // Files in a folder that cannot be read through are not converted: the
  // run must not end as if they had been.
  if (!file_system_list(conv->input_root, sso_string_data(input), sso_string_size(input), &entries)) {
    const int error = errno;
    MDF_REACHED("walk.unlisted");
    if (log_enabled(LOG_ERROR))
      log_write(LOG_ERROR, nullptr, "Could not list folder %.*s: %s", name_length(input), sso_string_data(input),
                strerror(error != 0 ? error : EIO));
    result = CONVERT_FAILED;
  }
  for (fs_entry_set_iter it = fs_entry_set_begin(&entries); it.current != nullptr; fs_entry_set_next(&it)) {
    // Other runs' working, backup and lock files come and go beside the
    // inputs: a file that is no measurement file is never looked at again.
    if (it.current->kind == FS_KIND_FILE && !is_measurement_file(&it.current->name)) continue;
    sso_string child_input{};
    sso_string child_output{};
    append_child(&child_input, input, &it.current->name);
    append_child(&child_output, output, &it.current->name);
    result |= convert_entry(conv, &child_input, &child_output, &frame);
    sso_string_drop(&child_input);
    sso_string_drop(&child_output);
  }
  clear_leftovers(conv, input, output, &entries);
  fs_entry_set_drop_nodes(&entries);
  return result;
}

int convert_entry(converter* conv, const sso_string* input, const sso_string* output, const folder_frame* outer) {
  fs_stat st{};
  if (!file_system_stat(conv->input_root, sso_string_data(input), sso_string_size(input), &st)) {
    const int error = errno;
    if (error == ENOENT && outer != nullptr) return missing_input(outer, input);
    // The run goes on, but what the path holds was not converted.
    if (log_enabled(LOG_FATAL))
      log_write(LOG_FATAL, nullptr, "Error during stat of %.*s, exiting: %s", name_length(input),
                sso_string_data(input), strerror(error != 0 ? error : EIO));
    return CONVERT_FAILED;
  }
  switch (st.kind) {
    case FS_KIND_FOLDER:
      return convert_folder(conv, input, output, st, outer);
    case FS_KIND_MISSING:
      return missing_input(outer, input);
    case FS_KIND_FILE:
      return convert_file(conv, input, output, outer);
    default:
      if (log_enabled(LOG_ERROR)) {
        log_write(LOG_ERROR, nullptr, "Input %.*s is %s, neither a regular file nor a folder", name_length(input),
                  sso_string_data(input), kind_of_other(st.type));
        log_write(LOG_ERROR, nullptr, "Error during conversion of %.*s", name_length(input), sso_string_data(input));
      }
      return CONVERT_NOT_FILE_OR_FOLDER;
  }
}

}  // namespace

void sso_string_append_serial_key(sso_string* s, uint32_t serial) {
  sso_string_append_format(s, "%08X", serial);
}

void sso_string_append_serial_key_v(sso_string* s, va_list args) {
  sso_string_append_serial_key(s, va_arg(args, uint32_t));
}

converter* converter_new(file_system* input_root, file_system* output_root, bool create_folders,
                         const tool_options* options, const password_map* passwords, record_sink* sink) {
  if (input_root == nullptr || output_root == nullptr || options == nullptr || sink == nullptr) return nullptr;
  auto* conv = static_cast<converter*>(calloc(1, sizeof(converter)));
  if (conv == nullptr) return nullptr;
  conv->input_root = input_root;
  conv->output_root = output_root;
  conv->create_folders = create_folders ? 1 : 0;
  conv->options = options;
  conv->passwords = passwords;
  conv->sink = sink;
  conv->reader_ops = &mdf_bus_reader_ops;
  install_mdf_log_bridge();
  return conv;
}

void converter_free(converter* conv) {
  if (conv == nullptr) return;
  if (conv->reader != nullptr) close_reader(conv);
  sso_string_drop(&conv->previous_serial);
  sso_string_map_drop(&conv->outputs);
  sso_string_map_drop(&conv->noted_folders);
  sso_string_vector_drop(&conv->unflushed_folders);
  free(conv);
}

int convert_path(converter* conv, const sso_string* input, const sso_string* output) {
  return convert_entry(conv, input, output, nullptr);
}

int convert_all(converter* conv, const sso_string_vector* inputs) {
  int total = CONVERT_OK;
  for (int64_t i = 0; i < inputs->size; ++i) {
    const sso_string* input = &inputs->data[i];
    sso_string output{};
    sso_string_assign_n(&output, sso_string_data(input), sso_string_size(input));
    if (!conv->options->no_append_root) {
      fs_stat st{};
      if (!file_system_stat(conv->input_root, sso_string_data(input), sso_string_size(input), &st)) {
        if (log_enabled(LOG_FATAL))
          log_write(LOG_FATAL, nullptr, "Could not query %.*s for information", name_length(input),
                    sso_string_data(input));
        sso_string_drop(&output);
        return 129;
      }
      if (st.kind == FS_KIND_FOLDER) {
        const int64_t slash = sso_string_find(&output, "/", 1);
        if (slash == INT64_MAX) {
          sso_string_append_n(&output, "_out", 4);
        } else if (sso_string_move_tail(&output, slash, slash + 4) != nullptr) {
          memcpy(sso_string_data(&output) + slash, "_out", 4);
        }
      }
    }
    total |= convert_path(conv, input, &output);
    sso_string_drop(&output);
  }
  return total;
}
