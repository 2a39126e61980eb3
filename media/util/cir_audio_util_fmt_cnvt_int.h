// Inside the band filter: its record. Callers hold filter pointers and use
// the functions of cir_audio_util_fmt_cnvt.h; the module (and its tests)
// include this header.
#pragma once

#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"

struct cir_audio_util_band_filter {
  uint32_t bw_type;   // cir_audio_bw_type_e, 1..3
  uint32_t frame_ms;  // block length
  audio_wrapper_band_filter_t* splitter;  // SWB and FB; null for WB
  uint32_t channels;  // channels of a block (the WB copy takes them all)
};
