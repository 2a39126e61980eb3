// The log storage's record and stored-line blocks.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/manager/mrl_log_storage.h"
#include "runtime/osm_list.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : uint64_t { MRL_LOG_STORAGE_LINE_SIZE = 8192 };

// One stored line: a block of the line pool. The counted length sits in
// front of the text, on the page of the links: walks over many lines then
// touch one page per line, not two.
typedef struct mrl_log_storage_line {
  osm_list_t node;                       // owner = this record
  uint64_t len;                          // counted length: the line's, at most 8192
  char text[MRL_LOG_STORAGE_LINE_SIZE];  // the line and one more line feed, cut to 8191 characters
} mrl_log_storage_line_t;

// Lines are touched only on the log queue (the writer and the flush task).
struct mrl_log_storage {
  osm_obj_t obj;                 // label "log-storage"
  std::atomic<uint8_t> enabled;  // 1 once set up; 0 from the start of destruction
  int32_t level;                 // highest level kept
  uint64_t capacity;             // byte budget
  osm_log_writer_t* writer;
  osm_mempool_t* pool;  // "log-storage-pool"
  osm_list_t lines;     // newest at next, oldest at prev
  uint64_t stored;      // sum of the counted lengths
};
