// The MDF bus-message reader behind a flat interface: open an MDF 4 bus log
// from a byte_stream, read its header data, and hand out its CAN and LIN
// messages in time order. None of these functions lets an exception out.
#pragma once

#include <cstdint>
#include <string>

#include "app/bus_message.h"
#include "app/record_sink.h"
#include "support/byte_stream.h"

class cMdfReader_t;

// Null when the stream is null, is not an MDF file the library can read, or
// the file is not one of the supported logger family. The stream stays open
// and must outlive the reader and every iterator made from it; an iterator
// may outlive the reader (it keeps the blocks it reads).
cMdfReader_t* mdf_reader_open(byte_stream* stream);
// The same; the library's messages about the file call it `name` (may be
// null).
cMdfReader_t* mdf_reader_open_named(byte_stream* stream, const char* name);
void mdf_reader_close(cMdfReader_t* reader);
// Fills serial number, start time, session and split as far as the header
// tells them.
void mdf_reader_file_info(cMdfReader_t* reader, input_file_info* info);
// Every message of the file in time order, read from the file as they are
// asked for, each data group once; null when the file fails before the
// first message. A failure found later ends the iterator early
// (bus_message_iterator_failed). The time order is checked as the groups
// are read: where a group's times go back, the iterator reads on to find
// every such group and ends with bus_message_iterator_restart(); what it
// handed out does not count, and the next call reads those groups whole
// (a data group's together) and sorts them. A failure ends the read at
// the first fault it meets, and nothing more is read to name another:
// one error line says why, in the same words on both routes, after its
// cause where nothing read logged one (records that end before their
// group's count).
bus_message_iterator* mdf_reader_messages(cMdfReader_t* reader);
// What the readers of the messages hold together beside the file's block
// tree: DZ blocks inflated whole, signal data, values read ahead of their
// frames, read windows, the messages of groups out of time order held for
// sorting (64 MiB unless set; past it they read again where the bytes lie
// or spill to a temporary file). For tests; call before
// mdf_reader_messages.
void mdf_reader_hold_at_most(cMdfReader_t* reader, uint64_t bytes);
// The same messages built at once through the library's channel observers;
// the reference of the streamed route in the tests and the fuzz target. The
// converter never calls it: every layout is read on the streamed route.
bus_message_iterator* mdf_reader_observed_messages(cMdfReader_t* reader);

// The descriptive texts of a file: header, CAN and LIN source and file
// history metadata, and the file history's time and tool texts.
struct mdf_file_metadata {
  std::string header_xml;
  std::string can_source_xml;
  std::string lin_source_xml;
  std::string history_xml;
  uint64_t history_time_ns = 0;
  std::string history_text;
  std::string tool_id;
  std::string tool_vendor;
  std::string tool_version;
};
mdf_file_metadata* mdf_reader_metadata(cMdfReader_t* reader);
void mdf_file_metadata_free(mdf_file_metadata* metadata);

// The reader operations the conversion driver calls, as one table, so that
// another reader can stand in for the MDF one.
struct bus_reader_ops {
  cMdfReader_t* (*open)(byte_stream* stream, const char* name);
  void (*close)(cMdfReader_t* reader);
  void (*file_info)(cMdfReader_t* reader, input_file_info* info);
  bus_message_iterator* (*messages)(cMdfReader_t* reader);
};
extern const bus_reader_ops mdf_bus_reader_ops;
