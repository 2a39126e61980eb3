// RVK3 spatial SVC encoder (profiles SVC_SW and SVC_HW): up to three spatial
// layers of ascending resolution class (QVGA, VGA, HD), each coded by an
// embedded RVK3 VP8 or H.264 encoder, from the scaled source picture or, for
// a dependent layer, as a differential picture over the up-scaled
// reconstruction of the layer below.
//
// The layout (`spatial_layering_mode` 2..5) fixes the layers' encoders,
// dependencies and bitrates; nothing is encoded until RVKE_RECONSTRUCT_LAYERS
// requests layers, and the total target is split over the requested layers
// that fit. Controls: RVKE_SET_SVC_TARGET_BITRATE, RVKE_GET_LAYER_TARGET_BITRATES,
// RVKE_SET/GET_LAYER_TARGET_BITRATE, RVKE_RESET_BRCTRL, RVKE_RECONSTRUCT_LAYERS,
// RVKE_GET_REQUIRED_BITRATE, RVKE_GET_ENCODING_BITRATE, and libvpx's
// VP8E_SET_TOKEN_PARTITIONS and VP8E_SET_MAX_INTRA_BITRATE_PCT, passed on to
// every layer encoder. The frame format is in codecs/rvk3_svc_enc_frame.h.
#pragma once

#include "codecs/rvk_codec.h"

#define RVK3_SVC_MAX_LAYERS 5

// A spatial layer layout; the first `layer_cnt` slots of every array are used.
typedef struct rvk3_svc_config {
  uint32_t layer_cnt;    // spatial layers (at most 3)
  uint32_t ref_lyr_idx;  // layer coded as a full picture even when dependent; 3 none
  uint8_t is_requested[RVK3_SVC_MAX_LAYERS];
  uint8_t is_independent[RVK3_SVC_MAX_LAYERS];
  uint32_t spatial_id[RVK3_SVC_MAX_LAYERS];
  uint32_t temporal_id[RVK3_SVC_MAX_LAYERS];
  uint32_t profile[RVK3_SVC_MAX_LAYERS];  // 0 VP8-based RVK3 encoder, 1 H.264 encoder
  uint32_t res_class[RVK3_SVC_MAX_LAYERS];
  uint32_t target_br_kbps[RVK3_SVC_MAX_LAYERS];
  uint32_t min_br_kbps[RVK3_SVC_MAX_LAYERS];
  uint32_t max_br_kbps[RVK3_SVC_MAX_LAYERS];
} rvk3_svc_config_t;

// "OdunaCorp RVK3 SVC Encoder"
extern const rvk_codec_iface_t rvk3_svc_cx_iface;

// The constant default layout of profile SVC_SW or SVC_HW; null for any other profile.
const rvk3_svc_config_t* rvk_codec_get_svc_config(int32_t profile);

// For SVC_SW and SVC_HW: true when (tid, sid) names layer 0 of the profile's
// default layout, or when either id is 6. False for any other profile.
bool rvk3_svc_is_base_layer(int32_t profile, int32_t tid, int32_t sid);
