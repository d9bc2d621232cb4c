#include "app/record_sink.h"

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
