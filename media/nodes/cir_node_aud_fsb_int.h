// Inside the audio frame-sync buffer node: its instance record.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_aud_fsb.h"

typedef struct cir_node_aud_fsb {
  cir_module_t mod;
  cir_frame_stream_buff_t* fsb;  // retained
  int64_t played_xts;            // 0: nothing played yet
  int64_t played_xseq;
  int64_t played_time;  // monotonic ns of the last report with a time
  int32_t penalty_ms;
  int64_t penalty_time;  // monotonic ns; 0: never raised
  cir_stat_aud_fsb_t stat;
} cir_node_aud_fsb_t;
