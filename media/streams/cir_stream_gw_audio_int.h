// Inside the audio gateway streams: their record.
#pragma once

#include "media/streams/cir_stream_gw_audio.h"

typedef struct cir_stream_gw_audio {
  cir_stream_t base;
  cir_stream_gw_module_ref fec_rx;  // Q2W: "fec_receiver", made by the first open that needs it
  cir_stream_gw_module_ref rx;      // W2Q: "rtp_decoder"; Q2W: "rtp_receiver"
  cir_stream_gw_module_ref bridge;  // "aud_bridge"
  cir_stream_gw_module_ref tx;      // W2Q: "rtp_sender"; Q2W: "rtp_encoder"
  cir_stream_gw_module_ref fec_tx;  // W2Q: "fec_sender"
  bool w2q;
} cir_stream_gw_audio_t;
