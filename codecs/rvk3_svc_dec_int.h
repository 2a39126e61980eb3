// Internals of the spatial SVC decoder: the private record and its layer
// slots, reached by the tests.
#pragma once

#include <vpx/vpx_image.h>

#include <cstdint>

#include "codecs/rvk3_svc_dec.h"

#define RVK3D_SVC_LAYERS 3

typedef struct rvk3d_svc_layer {
  rvk_codec_ctx_t codec;  // the layer decoder
  uint8_t initialized;
  uint8_t need_key;
  rvk_profile_e profile;     // VP8 or AVC, from the chunk's codec id
  vpx_image_t* decoded;      // owned by the layer decoder, valid until its next decode
  vpx_image_t* up_img;       // the layer below scaled up, owned
  vpx_image_t* comp_img;     // the rebuilt picture, owned
} rvk3d_svc_layer_t;

typedef struct rvk3d_svc_priv {
  rvk_codec_priv_t base;  // error detail head of every private record
  rvk_codec_dec_cfg_t cfg;  // handed to every layer decoder
  uint8_t initialized;
  uint32_t layer_cnt;  // 3; lowered only by a layer decoder with delay
  rvk3d_svc_layer_t layers[RVK3D_SVC_LAYERS];
  vpx_image_t* out;  // the last picture rebuilt; not owned when it is a layer decoder's frame
} rvk3d_svc_priv_t;
