/*
 * Provides the shared parts of record sinks: a do-nothing operation table, and working names
 * beside an output base that can be built and read back. output_work_name builds a hidden name
 * that fits kWorkNameMax, cutting a long last segment and appending an FNV-1a hash.
 * output_work_name_parse reverses this into kept bytes plus a hash, so entries from one base
 * compare equal whether cut or not.
 */
#include "app/record_sink.h"

#include <cstring>

#include "support/path.h"
#include "support/work_publication.h"

const uint8_t canfd_dlc_table[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// Each no-op answers false, which the driver takes as a refusal of the record or file.
bool record_sink_nop_handle_record(record_sink*, const cBusMsgHelper_t*) { return false; }
bool record_sink_nop_new_file(record_sink*, const input_file_info*, bool) { return false; }
bool record_sink_nop_end_file(record_sink*, const input_file_info*) { return false; }

namespace {
const record_sink_ops nop_ops = {record_sink_nop_handle_record, record_sink_nop_new_file,
                                 record_sink_nop_end_file};
}

bool record_sink_init(record_sink* sink) {
  if (sink == nullptr) return false;
  sink->ops = &nop_ops;
  return true;
}

namespace {

// FNV-1a: what tells two long names with one beginning apart.
uint64_t name_hash(const char* bytes, int64_t length) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int64_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3ull;
  return h;
}

}  // namespace

void output_work_name(sso_string* out, const sso_string* output_base, const char* suffix) {
  const path_part folder = path_dirname(sso_string_data(output_base), sso_string_size(output_base));
  const path_part name = path_basename(sso_string_data(output_base), sso_string_size(output_base));
  const auto suffix_length = static_cast<int64_t>(strlen(suffix));
  sso_string_assign_n(out, folder.ptr, folder.length);
  sso_string_append_n(out, ".", 1);
  // The limit counts only the entry name: the ".", the last segment and the suffix, not the
  // folder.
  if (1 + name.length + suffix_length <= kWorkNameMax) {
    sso_string_append_n(out, name.ptr, name.length);
  } else {
    // "~" and 16 hexadecimal digits of the whole name stand in for the end
    // of a name too long to be kept whole.
    int64_t kept = kWorkNameMax - 1 - 17 - suffix_length;
    if (kept < 0) kept = 0;
    sso_string_append_n(out, name.ptr, kept < name.length ? kept : name.length);
    sso_string_append_format(out, "~%016llX", static_cast<unsigned long long>(name_hash(name.ptr, name.length)));
  }
  sso_string_append_n(out, suffix, suffix_length);
}

const char kLockEnding[] = ".busrow-lock";

bool output_work_name_parse(const char* entry, int64_t length, const char* suffix, work_name_parts* out) {
  const auto suffix_length = static_cast<int64_t>(strlen(suffix));
  // The +2 needs the leading "." and at least one byte before the suffix.
  if (length < suffix_length + 2 || entry[0] != '.' ||
      memcmp(entry + length - suffix_length, suffix, static_cast<size_t>(suffix_length)) != 0) {
    return false;
  }
  out->kept = {entry + 1, length - suffix_length - 1};
  // A cut name fills the entry and ends in "~" and 16 upper-case digits.
  out->cut = length == kWorkNameMax && out->kept.length >= 17;
  const char* tail = out->cut ? out->kept.ptr + out->kept.length - 17 : nullptr;
  // When not cut, tail is null and the && stops before it is read.
  out->cut = out->cut && tail[0] == '~';
  uint64_t hash = 0;
  for (int i = 1; out->cut && i <= 16; ++i) {
    const char c = tail[i];
    const bool digit = c >= '0' && c <= '9';
    out->cut = digit || (c >= 'A' && c <= 'F');
    // A bad digit still shifts into hash, but cut is false then, so that hash is replaced below.
    hash = hash << 4 | static_cast<uint64_t>(digit ? c - '0' : c - 'A' + 10);
  }
  if (out->cut) {
    out->kept.length -= 17;
    out->hash = hash;
  } else {
    // An uncut name gets its hash from the kept bytes, the same value output_work_name would
    // append if the name were cut.
    out->hash = name_hash(out->kept.ptr, out->kept.length);
  }
  return true;
}

void log_file_error(int error, const file_system* root, const char* action, const char* path, int64_t length,
                    const char* to, int64_t to_length) {
  file_system_log_error(error, root, action, path, length, to, to_length);
}
