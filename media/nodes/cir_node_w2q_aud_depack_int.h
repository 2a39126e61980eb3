// Inside the gateway audio depacketizer: its instance record.
#pragma once

#include <opus/opus.h>

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_w2q_aud_depack.h"

enum : uint32_t {
  CIR_NODE_W2Q_AUD_MAX_SAMPLES = 2880,       // 60 ms at 48 kHz, the longest TOC frame
  CIR_NODE_W2Q_AUD_REPACKETIZER_BYTES = 8192,  // checked against libopus's size at init
};

typedef struct cir_node_w2q_aud_depack {
  cir_module_t mod;
  OpusDecoder* decoder;  // 48 kHz mono; made by init, freed by uninit
  uint32_t ali_id;       // audio-level element id; 0 = off; reset by open
  uint32_t last_signal;  // cir_audio_signal_type_e of the last packet decoded; SILENCE after open
  float pcm[CIR_NODE_W2Q_AUD_MAX_SAMPLES];
  // Splits packets of several frames (libopus's repacketizer, initialized
  // in place for each such packet).
  alignas(16) uint8_t repacketizer[CIR_NODE_W2Q_AUD_REPACKETIZER_BYTES];
} cir_node_w2q_aud_depack_t;
