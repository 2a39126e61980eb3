// Inside the media log: the log record, headed by its interface, and the
// writer entries of its map.
#pragma once

#include "media/format/cir_fmt.h"
#include "media/format/cir_medialog.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_taskqueue.h"

struct cir_medialog_batch;  // the frames handed to the log and not yet posted (cir_medialog.cpp)

struct cir_medialog {
  cir_iface_t iface;  // first: the interface heads the memory block; label "MLOG.<name>"
  char dir[CIR_MEDIALOG_DIR_MAX + 1];
  char prefix[CIR_MEDIALOG_PREFIX_MAX + 1];
  bool with_time;
  uint32_t format;  // cir_format_type_e
  osm_hashmap_t* writers;          // target name -> cir_medialog_writer_t
  cir_frame_zone_t* frame_zone;    // retained
  osm_taskqueue_t* task_queue;     // "medialog"
  cir_medialog_batch* batch;
};

typedef struct cir_medialog_writer {
  osm_obj_t obj;  // label: the target name
  char file_name[CIR_MEDIALOG_FILE_NAME_MAX + 1];
  cir_fmt_t* writer;  // null when the file could not be opened
} cir_medialog_writer_t;

// The log's media handler: (log, origin with the probe key, frame) -> 0.
int32_t _cir_medialog_on_media(void* log, const cir_origin_t* sender, cir_frame_t* frame);
