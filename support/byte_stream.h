// byte_stream: the one polymorphic stream type of the procedural code.
//
// A stream kind is a record whose first member is a byte_stream (the pointer
// to its constant ops table); its own fields follow. Positions and counts are
// signed 64-bit. Operations answer a count or a position, -1 on failure and -2
// (through the dispatchers) when the kind lacks the operation.
#pragma once

#include <cstdint>

#include "support/kept_pages.h"

struct byte_stream;

struct byte_stream_ops {
  int64_t (*read)(byte_stream* stream, void* buffer, int64_t count);
  int64_t (*write)(byte_stream* stream, const void* bytes, int64_t count);
  int64_t (*tell)(byte_stream* stream);
  // whence: 0 from the start, 1 from the position, 2 from the end
  int64_t (*seek)(byte_stream* stream, int64_t offset, int whence);
  // Releases the stream object, also when it answers a failure.
  int32_t (*close)(byte_stream* stream);
  // stream_read_place, for a kind that can read a place without moving its
  // position or reading more than the bytes below; STREAM_UNSUPPORTED (or
  // a null slot) leaves the read to a seek and reads.
  int64_t (*read_place)(byte_stream* stream, int64_t position, void* buffer, int64_t count);
};

struct byte_stream {
  const byte_stream_ops* ops;
};

enum : int { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

// Answer of a dispatcher whose slot is null.
constexpr int64_t STREAM_UNSUPPORTED = -2;

// Dispatchers: the stream must not be null (except for stream_close).
int64_t stream_read(byte_stream* stream, void* buffer, int64_t count);
int64_t stream_write(byte_stream* stream, const void* bytes, int64_t count);
int64_t stream_tell(byte_stream* stream);
int64_t stream_seek(byte_stream* stream, int64_t offset, int whence);
// 0 for a null stream or a kind without close.
int32_t stream_close(byte_stream* stream);

// Stores stream_tell (even a negative one); false only for a null argument.
bool stream_tell_into(byte_stream* stream, int64_t* position);
// True when a seek from the start lands exactly on the position.
bool stream_seek_to(byte_stream* stream, int64_t position);
// Size by a seek to the end; the position is restored. -1 for a null stream.
int64_t stream_size(byte_stream* stream);
// Copies the source to its end in 4096-byte chunks. False for a null
// argument, a failing read or a write that does not take a whole chunk; the
// destination then holds what was copied before the failure.
bool stream_copy(byte_stream* source, byte_stream* destination);
// Reads up to `count` bytes at `position` into `buffer`, taking from what
// lies below no more than those bytes where the kind can (its read_place:
// a read buffer copies what it holds and fills no piece of its own for the
// rest, a file stream reads just them; both keep their position). Another
// kind seeks and reads (its position moves past the bytes). For a reader of a few bytes
// away from its other reads, which will not read on from there (a value of
// signal data out of order). The bytes got, fewer only at the end of the
// data; -1 when the position cannot be reached or the read fails.
int64_t stream_read_place(byte_stream* stream, int64_t position, void* buffer, int64_t count);

// File stream over the system library's FILE. Mode 0 read ("rb"), 1 write
// ("wb", truncates), 2 read and write on an existing file. Null on failure.
byte_stream* file_stream_open(const char* path, int mode);
// stream_read_place of a file stream opened for reading: the bytes read
// where they lie (one positioned system read, its buffer untouched);
// STREAM_UNSUPPORTED for another kind of stream.
int64_t file_stream_read_place(byte_stream* stream, int64_t position, void* buffer, int64_t count);

// Growable memory buffer; owns its bytes.
byte_stream* memory_stream_new();

// A view of [start, end) of another stream, in the inner stream's absolute
// positions; end <= 0 means no end. The inner stream is not owned.
byte_stream* window_stream_new(byte_stream* inner, int64_t start, int64_t end);

// Read buffer in front of a stream. The buffer size is rounded up to a
// multiple of 8 (above 1 MiB: of 1 MiB). The buffer holds pieces of the
// inner stream, each read when a read first needs one of its bytes: an own
// buffer of 4 MiB or more holds at most 32 pieces of 128 KiB (a buffer of the
// whole file thus spans it without holding it), a smaller one of 128 KiB or
// more is split into up to 16 pieces, a smaller one still is one piece. A
// new piece takes the place of the one used longest ago, so reads that go
// back and forth between a few places read each byte once. Once pieces are
// given up mostly unread (more places read in turn than there are slots), a
// fill reads the whole 4 KiB pages around what the read asks, doubling where
// it continues a piece held, up to a whole piece. A seek where the
// buffer holds the byte, and every seek to the end after the first, cost
// the inner stream no call. With owns_inner the inner stream is closed with
// this one.
byte_stream* buffered_stream_new(byte_stream* inner, bool owns_inner, int64_t buffer_size);
// As above with the caller's buffer of exactly buffer_size bytes (which must
// outlive the stream), or an own one when buffer is null.
byte_stream* buffered_stream_new_with_buffer(byte_stream* inner, bool owns_inner, void* buffer,
                                             int64_t buffer_size);
// From now until the next give-back, the pages the stream's own buffer
// fills are kept, up to `most` bytes of them (and within the buffer's size
// from the start of the stream), each read from the inner stream once
// however often reads come back to it: for a reader that passes over the
// same places several times (a file's block tree, whose blocks may lie
// beside the data read after it). No effect on another kind of stream, nor
// on a buffer too small for a mapping of its own.
void buffered_stream_keep_pages(byte_stream* stream, uint64_t most);
// Bytes of the pages kept in place now (0 for another kind of stream).
uint64_t buffered_stream_kept_bytes(byte_stream* stream);
// Gives back the memory of kept pages from the last one down until at least
// `bytes` went, and no fewer than a run that goes back cheaply (or none is
// left), and keeps no more; the bytes of the pages still kept. The pages a
// read in file order reaches last go first.
uint64_t buffered_stream_drop_last_kept_pages(byte_stream* stream, uint64_t bytes);
// Gives the memory of every piece the stream's own buffer holds back to the
// system; a piece is read again when a read next needs one of its bytes.
// No more pages are kept. Those kept that hold none of the bytes told by
// buffered_stream_data_at go now; the others stay, read where they are,
// until reads have read the first and the last of those bytes in them
// (every byte counts where nothing was told), then go back to the system a
// run at a time, each run the pages read over at one place
// (support/kept_pages.h). Where the system refuses, the pieces and pages
// stay held, and counted. For a reader done with what it read so far (a file's
// block tree, before its data). No effect on another kind of stream, nor
// on a buffer too small for a mapping of its own.
void buffered_stream_give_back(byte_stream* stream);
// Tells a stream that keeps pages that the reads after the give-back read
// [position, position + bytes), each place front to back (a data block);
// told before the give-back, once for each place. Of each kept page only
// the first and the last byte told count, so spans whose bytes between lie
// within one such page may be told as one. No effect on another kind of
// stream, nor where no pages are kept.
void buffered_stream_data_at(byte_stream* stream, int64_t position, uint64_t bytes);
// The bytes of a page the stream keeps (0 where it keeps none).
uint64_t buffered_stream_kept_page(byte_stream* stream);
// What the kept pages' store did for the spans told and the reads (zeros
// for another kind of stream, or where no pages are kept).
kept_pages_work buffered_stream_kept_work(byte_stream* stream);
// Gives back now the kept pages the reads have read over that wait for
// their run: for a reader that wants room, before any page still needed
// goes.
void buffered_stream_drop_passed_pages(byte_stream* stream);
// The same for the runs of them that go back cheaply: those of a few pages
// wait until the reads beside them make them long enough, or the read ends.
void buffered_stream_drop_passed_runs(byte_stream* stream);
// From now until released, kept pages the reads have read over stay: for
// a read that may start again over the same data. Released, they go a run
// at a time; released for a read again, they count as not read over, and
// go as that read reads them over.
void buffered_stream_hold_passed_pages(byte_stream* stream);
void buffered_stream_release_passed_pages(byte_stream* stream, bool read_again);
// How often pages the reads passed went back: in runs shorter than a whole
// one, and in whole runs (zeros for another kind of stream). For the fuzz
// build, which checks that its seeds take both.
typedef kept_pages_passed buffered_stream_passed;
buffered_stream_passed buffered_stream_passed_given_back(byte_stream* stream);
// The pages a buffered stream fills by, from the source's start: a reader
// that reads a place in pieces ends them on these pages, so that no fill
// takes a page of another place. 0 for another kind of stream.
int64_t buffered_stream_fill_page(byte_stream* stream);
// stream_read_place of a buffered stream: the bytes it holds (or the pages
// it keeps for the block tree) read as ever; the others read by the inner
// stream's place read, into no piece of the buffer. STREAM_UNSUPPORTED for
// another kind of stream.
int64_t buffered_stream_read_place(byte_stream* stream, int64_t position, void* buffer, int64_t count);

// An unlinked temporary file in $TMPDIR, else /tmp, for bytes too many to
// hold in memory; it goes away with the stream (or the process). Reads and
// writes at the stream's own position, unbuffered: a reader of many small
// pieces puts a read buffer in front. Null when no file can be made; that
// and a failing transfer log an error line with the folder and the system's
// reason.
byte_stream* spill_stream_new();

// Pass-through stream (read and write only) that runs every transferred byte
// through the CRC-32 register. The inner stream is not owned.
byte_stream* crc_stream_new(byte_stream* inner);
// The register as it stands (starts at 0xFFFFFFFF, never inverted): the
// bitwise complement of the standard CRC-32 of the bytes so far.
uint32_t crc_stream_value(byte_stream* stream);
