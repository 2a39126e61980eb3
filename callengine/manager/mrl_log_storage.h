// Log storage: keeps the most recent log lines in memory up to a byte budget
// and hands them over on request, plain or zlib-compressed.
//
// A storage registers a synchronous user writer with the runtime logger, so
// lines are stored on the log queue while the logging thread waits, and
// flushes run as tasks of the same queue. Each stored line counts its length
// (at most 8192 bytes); before a line is stored the oldest lines go until
// stored bytes + the new length + 1 fit the budget (a line alone over the
// budget is still kept when nothing else is stored).
#pragma once

#include <cstdint>

typedef struct mrl_log_storage mrl_log_storage_t;

enum : int32_t {
  MRL_LOG_STORAGE_FLUSH_PLAIN = 0,
  MRL_LOG_STORAGE_FLUSH_ZLIB = 1,  // zlib stream format, level 9
};

// A new storage with one reference keeping lines of `level` and below within
// `capacity` bytes; null when the writer cannot be registered (the logger is
// not initialised) or memory is short.
mrl_log_storage_t* mrl_log_storage_create(int32_t level, uint64_t capacity);

// Joins the stored lines, oldest first, into one text whose last line feed
// becomes a terminating 0, and writes it to `out`:
//  - kind 0: the first min(text size, capacity) bytes;
//  - kind 1: the zlib stream of the whole text; 0 when it does not fit
//    `capacity` (the lines are then kept for a later flush).
// Returns the bytes written. Every other outcome empties the storage,
// also a flush without a buffer (result 0). Null storage: assertion, 0.
uint64_t mrl_log_storage_flush(mrl_log_storage_t* storage, int32_t kind, void* out, uint64_t capacity);

bool mrl_log_storage_retain(mrl_log_storage_t* storage);
void mrl_log_storage_release(mrl_log_storage_t* storage);
