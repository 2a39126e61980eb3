// Video encoder node "rvk_encoder": turns raw I420 pictures into RTP frames
// of the in-house video codec family. On the module's work queue it admits
// pictures (key-frame requests, queue regulation) and delivers the frames;
// on a coding task queue of its own it regulates the rate, reconfigures
// layers and bitrates, sets up the main and thumbnail encoders, decides key
// frames and encodes (cir_rvk_enc_task.h); every coded picture is cut into
// fragments by cir_rvk_frag.h. Registered by cir_node_rvk_encoder_register
// (media/core/cir_mod_defaults.h). Log tag "N.RVKCX".
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_defaults.h"
#include "media/streams/cir_stat_rec.h"

// Frame extension 2, made by the node on every admitted picture: the
// extension header (id and 1) and the key-frame / PEI request.
enum : uint32_t {
  CIR_VEO_FLAG_FORCE_KEY = 0x1,
  CIR_VEO_FLAG_PEI = 0x2,
};

typedef struct cir_veo_ext {
  uint32_t ext_id;   // 2, written by cir_frame_make_extension
  uint32_t ext_one;  // 1, written by cir_frame_make_extension
  uint32_t flags;    // CIR_VEO_FLAG_*
  uint16_t pei_pid;
  uint16_t pei_err_cnt;
  uint16_t tid;
  uint16_t sid;
} cir_veo_ext_t;

static_assert(sizeof(cir_veo_ext_t) == 20, "the engine registers extension 2 with 20 bytes");

// Keys of the modify (0x104) and get (0x103) controls.
enum : int32_t {
  CIR_RVK_ENC_KEY_TARGET_BITRATE = 4099,
  CIR_RVK_ENC_KEY_TLMODE = 4100,
  CIR_RVK_ENC_KEY_QA_TOOLS = 4101,
  CIR_RVK_ENC_KEY_KEYFRAME_INTV = 4102,
  CIR_RVK_ENC_KEY_ENABLE_THUMB = 4103,
  CIR_RVK_ENC_KEY_THUMB_FRAMERATE = 4104,
  CIR_RVK_ENC_KEY_THUMB_BITRATE = 4105,
  CIR_RVK_ENC_KEY_ENABLE_SCENE_AFPS = 4106,
  CIR_RVK_ENC_KEY_ENABLE_SIMULCAST = 4107,
  CIR_RVK_ENC_KEY_ENABLE_SCREEN_PKT_PACING = 4108,
  CIR_RVK_ENC_KEY_SCREEN_KEYFRAME_INTV_MS = 4109,
  CIR_RVK_ENC_KEY_RECONSTRUCT_LAYER = 4110,
  CIR_RVK_ENC_KEY_GET_BITRATE_1 = 4111,
  CIR_RVK_ENC_KEY_SET_RES_TARGET_BR = 4112,
  CIR_RVK_ENC_KEY_GET_BITRATE_2 = 4113,
};

// The argument of the modify control: a key and its value. RECONSTRUCT_LAYER
// and SET_RES_TARGET_BR pass an argument pack (osm_ova_t*) in `ptr`: count
// then count pairs (resolution class, video codec type) as int32 values, or a
// pointer to five int32 kbps values.
typedef struct cir_rvk_enc_param {
  int32_t key;
  union {
    int64_t i;
    void* ptr;
  } value;
} cir_rvk_enc_param_t;

// The argument of the get control.
typedef struct cir_rvk_enc_get_param {
  int32_t key;
  int32_t* result;
} cir_rvk_enc_get_param_t;

// The record getstat fills: kind 4 (video encoder), the current encoding fps
// and the encoder statistics.
enum : int32_t { CIR_NODE_STAT_KIND_VID_ENCODER = 4 };

typedef struct cir_node_vid_encoder_stat {
  int32_t kind;  // CIR_NODE_STAT_KIND_VID_ENCODER
  float fps;
  cir_stat_vid_encoder_t rec;
} cir_node_vid_encoder_stat_t;
