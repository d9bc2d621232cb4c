// The converter's output interface. A record sink hears, per input file, one
// new_file, then one handle_record per decoded message until it refuses one,
// then one end_file (also after a refused new_file; info->failed tells it
// whether the file failed). From before new_file until after end_file the
// driver holds the lock of the output base, so that the sink's own working
// names below that base are no other run's; info->output_lock says how far
// that holds.
#pragma once

#include <cstdint>

#include "app/bus_message.h"
#include "support/file_system.h"
#include "support/path.h"
#include "support/sso_string.h"

// How far the driver's lock of an output base keeps other runs off the
// base's working names.
enum output_lock : uint8_t {
  // No other run writes the base or clears its leftovers meanwhile: what
  // an earlier run left at a working name is the sink's to take over.
  OUTPUT_LOCK_WHOLE = 0,
  // No other run writes the base, but a clean-up may be clearing what
  // earlier runs left there (the run does not hold the base's folder): a
  // working name that is taken is passed over.
  OUTPUT_LOCK_BASE = 1,
  // The file system grants no lock: another run may write the base at
  // once, so a working name that is taken is passed over without a word,
  // and no working file that this run did not make is removed.
  OUTPUT_LOCK_NONE = 2,
};

// What the driver tells a sink about one input file.
struct input_file_info {
  sso_string input_path;   // relative to the input root
  sso_string output_base;  // relative to the output root, without extension
  sso_string serial_number;
  double start_time;  // seconds since 1970-01-01 UTC, microsecond resolution
  uint32_t session;
  uint32_t split;
  // Set by the driver before end_file when the file failed after new_file:
  // what the sink wrote for it is incomplete and must not stay.
  uint8_t failed;
  // Set by the driver when it removes the input after a true end_file: what
  // end_file publishes must be on the disk by then.
  uint8_t sync_outputs;
  uint8_t output_lock;  // an output_lock
};

// The longest name a folder entry may have on the file systems the outputs
// go to.
constexpr int64_t kWorkNameMax = 255;

// A working name beside the outputs of a base: the base's folder, a ".",
// the base's last segment and the suffix. Hidden, and never a name of an
// output. A last segment too long for the name to fit kWorkNameMax bytes
// is cut and followed by "~" and a hash of it whole, so that each base's
// working names stay its own.
void output_work_name(sso_string* out, const sso_string* output_base, const char* suffix);

// Ends the name of the lock file of an output base, which the driver holds
// while the base's outputs are written.
extern const char kLockEnding[];  // ".busrow-lock"

// A folder entry read back as a working name: the base's last segment as
// the name holds it (whole, or the bytes kept before a cut) and what tells
// bases apart (the hash of the whole segment, or the one a cut name ends
// in).
struct work_name_parts {
  path_part kept;
  uint64_t hash;
  bool cut;
};

// False when the entry is no working name with that suffix: it must start
// with "." and end with the suffix, with a name between.
bool output_work_name_parse(const char* entry, int64_t length, const char* suffix, work_name_parts* out);

// Logs the cause of a failed call of the file-system layer: the action,
// the full path (below the root) it acted on, for a rename also the new
// one, and strerror(error) ("Input/output error" for an error of 0).
void log_file_error(int error, const file_system* root, const char* action, const char* path, int64_t length,
                    const char* to = nullptr, int64_t to_length = 0);

struct record_sink;

struct record_sink_ops {
  bool (*handle_record)(record_sink* sink, const cBusMsgHelper_t* message);
  bool (*new_file)(record_sink* sink, const input_file_info* info, bool continuation);
  bool (*end_file)(record_sink* sink, const input_file_info* info);
};

struct record_sink {
  const record_sink_ops* ops;
};

bool record_sink_nop_handle_record(record_sink* sink, const cBusMsgHelper_t* message);
bool record_sink_nop_new_file(record_sink* sink, const input_file_info* info, bool continuation);
bool record_sink_nop_end_file(record_sink* sink, const input_file_info* info);

// Installs the table whose operations do nothing and answer false.
bool record_sink_init(record_sink* sink);

// CAN FD data lengths of the sixteen data length codes (ISO 11898-1).
extern const uint8_t canfd_dlc_table[16];
inline uint8_t canfd_dlc_to_length(uint8_t dlc) { return canfd_dlc_table[dlc & 0x0F]; }
