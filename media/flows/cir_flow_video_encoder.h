// Video encoder flow ("video_encoder"): scales raw camera images to the
// chosen resolution class ("rawimg_transcoder") and encodes them
// ("rvk_encoder"), choosing the class from the target bitrate, the frame rate
// and a maximum class, capping the bitrate by class and codec, and lowering
// the maximum class once per start when the encoder drops frames in quick
// succession (the drop watcher).
//
// Init argument: null or a pointer to int32_t, the temporal-layer mode given
// to the encoder node. Open takes a cir_media_attr_t (VIDEO part; codec AVC,
// SVC_SW, SVC_HW, SVC or RVK3); without detail the flow fills it in.
// Controls (cir_module_ctrl arguments after the id):
//   0x107 three int64_t values, passed to the encoder node under 0x107;
//   0x104 int key, then: 0x1001 nine int64_t (target kbps, max fps, max
//     class, tlmode, key-frame interval ms, enable_thumb, enable_scene_afps,
//     enable_simulcast, disable adaptive resolution); 0x1002 one int32_t
//     (encoder 0x1005); 0x1003 one int64_t (encoder 0x100e); 0x1005 one
//     int64_t (encoder 0x1010); other keys ERROR_NOT_SUPPORTED;
//   0x103 int key, result pointer: 0x1004 asks the encoder for 0x100f,
//     0x1006 for 0x1011; other keys ERROR_INCORRECT_TYPE.
// The transcoder's control goes out under 0x104 as (int key, int32_t
// value), the encoder node's as the node's records
// (cir_flow_util_rvk_encoder_*; 0x100e and 0x1010 carry the pack as a
// pointer). DROPPED_FRAME of the encoder node is relayed with the flow as
// origin. Takes SIGNAL frames. Everything runs on the flow's task queue.
// Registered by cir_flow_video_encoder_register
// (media/core/cir_mod_defaults.h). Log tag "F.VENC".
#pragma once

#include <cstdint>

#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_module.h"

// Flow keys of control 0x104 (modify) and 0x103 (get).
enum : int32_t {
  CIR_FLOW_VENC_KEY_OPTIONS = 0x1001,
  CIR_FLOW_VENC_KEY_1002 = 0x1002,
  CIR_FLOW_VENC_KEY_1003 = 0x1003,
  CIR_FLOW_VENC_KEY_GET_1004 = 0x1004,
  CIR_FLOW_VENC_KEY_1005 = 0x1005,
  CIR_FLOW_VENC_KEY_GET_1006 = 0x1006,
};

// Node keys (under 0x104 unless said).
enum : int32_t {
  CIR_NODE_VENC_KEY_TARGET_BITRATE = 0x1003,
  CIR_NODE_VENC_KEY_TLMODE = 0x1004,
  CIR_NODE_VENC_KEY_1005 = 0x1005,
  CIR_NODE_VENC_KEY_KFRAME_INTV = 0x1006,
  CIR_NODE_VENC_KEY_ENABLE_THUMB = 0x1007,
  CIR_NODE_VENC_KEY_SCENE_AFPS = 0x100a,
  CIR_NODE_VENC_KEY_SIMULCAST = 0x100b,
  CIR_NODE_VENC_KEY_SCREEN_PACING = 0x100c,
  CIR_NODE_VENC_KEY_PT_KFRAME_INTV = 0x100d,
  CIR_NODE_VENC_KEY_100E = 0x100e,
  CIR_NODE_VENC_KEY_GET_100F = 0x100f,
  CIR_NODE_VENC_KEY_1010 = 0x1010,
  CIR_NODE_VENC_KEY_GET_1011 = 0x1011,
  CIR_NODE_TRANSCODER_KEY_RESOLUTION = 0x1001,
};

// Drop statistics samples per decision.
enum : uint32_t { CIR_FLOW_VENC_DROP_SAMPLES = 50 };

// The bitrate cap (kbps) of a class for a codec; 0 for none.
uint32_t cir_flow_video_encoder_bitrate_cap(uint32_t codec, uint32_t resolution_type);
