// Video statistics records of the video and presentation streams: the
// printer of one resolution (the record itself, shared with the coder nodes,
// is in media/streams/cir_stat_rec.h), one record for the receive side and
// one for the send side, each with a printer that renders it as indented
// text, one value per line with a sentence saying what it is. The streams
// fill the records; the nested encoder, decoder and frame-sync-buffer
// records and their printers are in media/streams/cir_stat_rec.h. PSNR and
// SSIM are running-value records (osm_math_stdbl_t) copied from the encoder
// statistics as they are; their last value is not printed.
#pragma once

#include <cstdint>

#include "media/core/cir_types.h"
#include "media/streams/cir_stat_rec.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_ostr.h"

typedef struct cir_stat_vid_rx {
  int64_t duration_ms;
  cir_stat_vid_resolution_t res[CIR_RESOLUTION_TYPE_COUNT];  // by class
  cir_stat_vid_fsb_t fsb;
  cir_stat_vid_decoder_t decoder;
  int32_t cur_resolution_type;
  float cur_fps;
} cir_stat_vid_rx_t;

typedef struct cir_stat_vid_tx {
  int64_t duration_ms;
  cir_stat_vid_encoder_t encoder;
  cir_stat_vid_resolution_t res[CIR_RESOLUTION_TYPE_COUNT];  // by class
  int32_t cur_resolution_type;
  float cur_fps;
} cir_stat_vid_tx_t;

// Each printer first empties the output; a null record or output prints
// nothing. The name format is handed to the nested printers.
void cir_stat_vid_resolution_print(const cir_stat_vid_resolution_t* res, int count, const char* fmt, osm_ostr_t* out,
                                   int indent);
void cir_stat_vid_rx_print(const cir_stat_vid_rx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_vid_tx_print(const cir_stat_vid_tx_t* st, const char* fmt, osm_ostr_t* out, int indent);
