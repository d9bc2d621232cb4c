// The stream both container openers answer: it forwards every operation to
// its content and owns it. The content is a memory stream while it is small
// and moves to an unlinked spill file past GENERIC_FILE_MEMORY_CONTENT bytes,
// which is then read through a read buffer: a container's payload is never
// held whole, however large.
#pragma once

#include "support/generic_file.h"

struct container_stream {
  byte_stream base;
  generic_file_header header;
  uint32_t window_size;      // compressed containers: the fields as read
  uint32_t lookahead_field;
  byte_stream* content;      // owned
  byte_stream* spill;        // the spill file while it is written, else null
  // errno of the first append that could not store its bytes (the spill
  // file could not be made or written), else 0: no fault of the container.
  int store_error;
};

// A record with a copy of the header and an empty content memory stream; null
// when either cannot be made.
container_stream* container_stream_new(const generic_file_header* header);
// Appends decoded bytes to the content, moving it to a spill file when it
// grows past the memory threshold; false when they cannot be stored (the
// spill file logs why, store_error keeps the reason).
bool container_stream_append(container_stream* container, const void* bytes, int64_t count);
// Ends the writing: a spilled content is read from here on through a read
// buffer. The position stands at the end. False when the buffer cannot be
// made.
bool container_stream_seal(container_stream* container);
// Closes the content and releases the record, for the openers' failure paths.
void container_stream_discard(container_stream* container);
