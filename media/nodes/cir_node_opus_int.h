// Inside the Opus nodes: the settings record and the two instance records.
#pragma once

#include <opus/opus.h>

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/nodes/cir_node_opus.h"
#include "media/nodes/cir_opus_ext.h"

typedef struct cir_node_opus_attr {
  const char* begin;  // "--------------------"
  int32_t bitrate;
  int32_t use_dtx;
  int32_t audio_mode;
  int32_t complexity;
  int32_t use_vbr;
  int32_t max_bandwidth;
  const char* end;
} cir_node_opus_attr_t;

// The five attribute values the nodes keep.
typedef struct cir_node_opus_media {
  uint32_t codec_type;
  uint32_t bps;
  uint32_t bw_type;
  uint32_t sample_type;
  uint32_t channels;
} cir_node_opus_media_t;

typedef struct cir_node_opus_encoder {
  cir_module_t mod;
  cir_node_opus_attr_t cur;
  cir_node_opus_attr_t pending;
  OpusEncoder* enc;  // owned
  cir_node_opus_media_t media;
  uint32_t sid_count;  // since creation
} cir_node_opus_encoder_t;

typedef struct cir_node_opus_decoder {
  cir_module_t mod;
  OpusDecoder* dec;  // owned
  cir_node_opus_media_t media;
  uint32_t rx_bw;  // cir_audio_bw_type_e of the last non-empty packet
  bool silence;
  float clip_mem[kCirOpusExtClipChannels];  // the soft clip's bend carried between frames
} cir_node_opus_decoder_t;

enum : uint32_t {
  CIR_NODE_OPUS_FRAME_MS = 20,
  CIR_NODE_OPUS_MAX_PACKET = 1276,
  CIR_NODE_OPUS_DEC_OUT_BYTES = 46080,  // 120 ms of 48 kHz stereo float
  CIR_NODE_OPUS_MODE_PREF = 6000,       // prefer the speech layer
};
