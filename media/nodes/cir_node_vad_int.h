// Inside the voice-detection node: its instance record.
#pragma once

#include "media/nodes/cir_node_vad.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/vqe/cir_vqe_vad.h"

typedef struct cir_node_vad {
  cir_module_t mod;
  cir_vqe_vad_t* vad;  // the flow's detector, not owned
  int32_t intensity;          // active likelihood 0..3
  int32_t pending_intensity;  // what 0x102 writes
  cir_node_vqe_attr_t attr;
  cir_audio_util_band_filter_t* filter;        // the detector's split copy
  cir_audio_util_band_filter_t* probe_filter;  // the probe copy
  float* bands;  // the split copy (one block), made at open
  cir_mediaprobe_t* probe;
} cir_node_vad_t;

// The detector's rate: it reads band 0.
enum : uint32_t { CIR_NODE_VAD_RATE = 16000 };
