// Internals of the spatial SVC encoder: the private record, its layer
// records and output records, and the helpers that the frame encoding
// (codecs/rvk3_svc_enc_frame) and the tests reach.
#pragma once

#include <vpx/vpx_image.h>

#include <cstddef>
#include <cstdint>

#include "codecs/rvk3_svc_enc.h"
#include "codecs/rvk_codec.h"

#define RVK3E_SVC_LAYERS 3      // layer contexts of an encoder
#define RVK3E_SVC_CXDATA_CNT 10 // output records
#define RVK3E_SVC_CHUNK_HDR 6   // codec id, layer header byte, 32-bit length

// Codec ids of a chunk.
#define RVK3_SVC_CODEC_ID_VP8 3
#define RVK3_SVC_CODEC_ID_AVC 16

// One spatial layer.
typedef struct rvk3e_svc_layer {
  rvk_codec_ctx_t codec;       // the embedded encoder; closed until the layer is first used
  rvk_codec_enc_cfg_t cfg;     // the layer's configuration (kept in place: the encoder points at it)
  uint8_t do_encode;           // the split set the layer to encode
  vpx_image_t recon;           // reconstruction of the layer below, at its size (layers 1 and 2)
  uint8_t recon_allocated;
  const vpx_image_t* ref_img;  // the lower picture the differential is formed against
  vpx_image_t* down_img;       // source scaled to the layer size
  vpx_image_t* up_img;         // reference scaled up to the layer size
  vpx_image_t* diff_img;       // differential picture
} rvk3e_svc_layer_t;

// One frame's output: the SVC frame in `buf` and what the packet tells of it.
typedef struct rvk3e_svc_cxdata {
  uint8_t* buf;  // runtime block, kept across uses
  size_t cap;
  size_t used;
  int64_t pts;
  uint64_t chunk_sz[RVK3_SVC_MAX_LAYERS];
  uint8_t is_key[RVK3_SVC_MAX_LAYERS];
  uint8_t encoded[RVK3_SVC_MAX_LAYERS];
  struct {
    uint32_t spatial_id;
    uint32_t temporal_id;
  } ids[RVK3_SVC_MAX_LAYERS];
} rvk3e_svc_cxdata_t;

typedef struct rvk3e_svc_priv {
  rvk_codec_priv_t base;  // error detail head of every private record
  rvk_profile_e svc_profile;
  vpx_img_fmt_t img_fmt;  // accepted input format
  uint8_t initialized;
  uint8_t force_kf;         // the next frame is a key frame in every layer
  rvk3_svc_config_t cfg;    // private copy of the layout
  uint8_t all_independent;  // modes 4 and 5
  rvk3e_svc_layer_t layers[RVK3E_SVC_LAYERS];
  uint32_t src_w;
  uint32_t src_h;
  int32_t src_class;
  uint32_t target_bitrate;         // kbps asked for
  uint32_t actual_target_bitrate;  // kbps of the layers being encoded
  int64_t tb_rate;                 // pts units per second
  rvk_codec_cx_pkt_t pkt;          // the packet handed out
  rvk3e_svc_cxdata_t cxdata[RVK3E_SVC_CXDATA_CNT];
  rvk_cxdata_list_t empty_list;
  rvk_cxdata_list_t incom_list;
  rvk_cxdata_list_t output_list;
  // Status report.
  int64_t status_pts;
  uint32_t status_frame_cnt;
  uint32_t key_cnt;
  uint32_t since_key;
  uint32_t frame_cnt;
  // Frame skipping (pts units, the pictures' end times pts + duration; 0 none).
  uint8_t frame_skip;
  int64_t last_enc_pts;
  int64_t last_kf_pts;
} rvk3e_svc_priv_t;

// Creates layer i's embedded encoder and images; false on failure (the layer
// is then freed).
bool _rvk3e_svc_alloc_layer_ctx(rvk3e_svc_priv_t* priv, uint32_t i);
// Frees layer i's images and embedded encoder; it is created again on next use.
void _rvk3e_svc_free_layer_ctx(rvk3e_svc_priv_t* priv, uint32_t i);
// The target-bitrate split: answers the number of layers set to encode.
int32_t _rvk3e_svc_set_target_bitrate(rvk3e_svc_priv_t* priv, uint32_t target);
