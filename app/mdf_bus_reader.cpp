#include "app/mdf_bus_reader.h"

const bus_reader_ops mdf_bus_reader_ops = {mdf_reader_open, mdf_reader_close, mdf_reader_file_info,
                                           mdf_reader_messages};

// Until the MDF reader facade is available no file can be opened.
cMdfReader_t* mdf_reader_open(byte_stream*) { return nullptr; }
void mdf_reader_close(cMdfReader_t*) {}
void mdf_reader_file_info(cMdfReader_t*, input_file_info*) {}
bus_message_iterator* mdf_reader_messages(cMdfReader_t*) { return nullptr; }
mdf_file_metadata* mdf_reader_metadata(cMdfReader_t*) { return nullptr; }
void mdf_file_metadata_free(mdf_file_metadata* metadata) { delete metadata; }
