// Inside the presentation streams: their records.
#pragma once

#include "media/streams/cir_stream_presentation.h"

typedef struct cir_stream_presentation_tx {
  cir_stream_t base;
  cir_module_t* encoder;  // "presentation_encoder"
  // Pending parameters: bit n of the mask set when key 0x100000 + n has a
  // value waiting for apply. Written and read on the stream's queue.
  uint32_t pending_mask;
  int32_t pending_bitrate_kbps;
  uint32_t pending_qa_tools;
  int32_t pending_kframe_intv_ms;
  // Applied values.
  int32_t bitrate_kbps;
  uint32_t qa_tools;
  int32_t kframe_intv_ms;
} cir_stream_presentation_tx_t;

typedef struct cir_stream_presentation_rx {
  cir_stream_t base;
  cir_module_t* fsb;      // "nd_pt_fsb"
  cir_module_t* decoder;  // "presentation_decoder"
} cir_stream_presentation_rx_t;
