// The stream both container openers answer: it forwards every operation to
// its content (a memory stream with the decoded payload) and owns it.
#pragma once

#include "support/generic_file.h"

struct container_stream {
  byte_stream base;
  generic_file_header header;
  uint32_t window_size;      // compressed containers: the fields as read
  uint32_t lookahead_field;
  byte_stream* content;      // owned
};

// A record with a copy of the header and an empty content memory stream; null
// when either cannot be made.
container_stream* container_stream_new(const generic_file_header* header);
// Closes the content and releases the record, for the openers' failure paths.
void container_stream_discard(container_stream* container);
