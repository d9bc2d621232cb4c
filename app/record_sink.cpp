#include "app/record_sink.h"

#include <cstring>

#include "support/path.h"

const uint8_t canfd_dlc_table[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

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

void output_work_name(sso_string* out, const sso_string* output_base, const char* suffix) {
  const path_part folder = path_dirname(sso_string_data(output_base), sso_string_size(output_base));
  const path_part name = path_basename(sso_string_data(output_base), sso_string_size(output_base));
  sso_string_assign_n(out, folder.ptr, folder.length);
  sso_string_append_n(out, ".", 1);
  sso_string_append_n(out, name.ptr, name.length);
  sso_string_append_n(out, suffix, static_cast<int64_t>(strlen(suffix)));
}
