// Internals of the RVK2 encoder, and the part of it that the RVK3 encoder
// shares: the head of both private records (`rvk2e_common_t`) and the table
// entries and control handlers that read only that head.
#pragma once

#include <vpx/vpx_encoder.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "codecs/rvk2_enc.h"

// ---- shared with the RVK3 encoder ---------------------------------------

// The head of the RVK2 and RVK3 encoders' private records. A record that the
// shared handlers below are given begins with it.
typedef struct rvk2e_common {
  rvk_codec_priv_t base;    // base.err_detail: a constant text or `detail`
  rvk_codec_enc_cfg_t cfg;  // the context's copy of the caller's configuration
  vpx_codec_flags_t init_flags;
  int32_t last_q;    // VP8E_GET_LAST_QUANTIZER of the last coded frame
  int32_t last_q64;  // VP8E_GET_LAST_QUANTIZER_64 of the same frame
  char detail[RVK_CODEC_ERR_DETAIL_SIZE];
} rvk2e_common_t;

// libvpx's VP8 extra configuration, shared by all layers of an encoder.
typedef struct rvk2e_extracfg {
  int32_t cpu_used;
  uint32_t enable_auto_alt_ref;
  uint32_t noise_sensitivity;
  uint32_t Sharpness;
  uint32_t static_thresh;
  uint32_t token_partitions;
  uint32_t arnr_max_frames;
  uint32_t arnr_strength;
  uint32_t arnr_type;
  uint32_t tuning;
  uint32_t cq_level;
  uint32_t rc_max_intra_bitrate_pct;
  uint32_t gf_cbr_boost_pct;
  uint32_t screen_content_mode;
} rvk2e_extracfg_t;

// Real-time defaults: cpu_used 4, arnr_strength 3, arnr_type 3, cq_level 10.
extern const rvk2e_extracfg_t rvk2e_default_extracfg;

// One entry per macroblock of the multi-resolution shared record.
typedef struct rvk2e_mr_mb_info {
  uint8_t info[16];
} rvk2e_mr_mb_info_t;

// The multi-resolution shared record of one encoder, sized for the full
// configured picture. libvpx makes and shares its own record between its
// levels; this one is the encoder's own and is handed to nobody.
typedef struct rvk2e_mr_mem {
  uint32_t mb_rows;
  uint32_t mb_cols;
  rvk2e_mr_mb_info_t* mb_info;  // mb_rows x mb_cols entries, zeroed
} rvk2e_mr_mem_t;

// Configuration change: a new size ("Cannot change width or height after
// initialization") or a larger lag ("Cannot increase lag_in_frames") answers
// 8; anything else answers 0 and changes nothing.
vpx_codec_err_t rvk2e_set_config(rvk_codec_priv_t* priv, const rvk_codec_enc_cfg_t* cfg);
// Allocates a zeroed shared record for cfg's g_w x g_h into *mem: 0, or 2
// (mem untouched) when memory runs out.
vpx_codec_err_t rvk2e_mr_get_mem_loc(const rvk_codec_enc_cfg_t* cfg, void** mem);
// Frees a record of rvk2e_mr_get_mem_loc; null is ignored.
void rvk2e_mr_free_mem(void* mem);
// VP8E_GET_LAST_QUANTIZER / _64 (int pointer): the last coded frame's value
// from the head; a null pointer answers 8.
vpx_codec_err_t rvk2e_get_last_quantizer(rvk_codec_priv_t* priv, va_list args);
vpx_codec_err_t rvk2e_get_last_quantizer_64(rvk_codec_priv_t* priv, va_list args);
// A failed call of either encoder: `text` becomes the head's detail; answers res.
vpx_codec_err_t rvk2e_fail(rvk2e_common_t* c, vpx_codec_err_t res, const char* text);
// Keeps libvpx's detail text of a failed call in the head's own storage:
// libvpx's pointer may refer to memory that goes away with its context.
vpx_codec_err_t rvk2e_keep_vpx_detail(rvk2e_common_t* c, vpx_codec_err_t res, vpx_codec_ctx_t* v);
// libvpx copies a VP8 reference buffer to and from the caller's picture with
// the buffer's own (macroblock-aligned) size, unchecked: only an I420 or YV12
// picture of exactly that size for a w x h coder is safe to hand over.
bool rvk2e_ref_img_fits(uint32_t w, uint32_t h, const vpx_image_t* img);

// ---- RVK2 ---------------------------------------------------------------

#define RVK2E_MAX_LAYERS 3
#define RVK2E_PKT_LIST_SIZE 64

// Layers a frame size allows: 1..3, 0 for the smallest sizes, -1 for sizes in
// no class or whose width or height the layer shifts would not divide.
int32_t rvk2e_layers_for_size(uint32_t w, uint32_t h);

// The configuration check of libvpx's real-time VP8 encoder with the
// multi-resolution rules; `final` adds the checks that only hold for coding.
// On failure answers 8 and points *detail at the check's text.
vpx_codec_err_t rvk2e_validate_config(const rvk_codec_enc_cfg_t* cfg, const rvk2e_extracfg_t* extra, bool final,
                                      uint32_t total_encoders, const char** detail);

// One layer; index 0 is layer 1, the lowest resolution.
typedef struct rvk2e_layer {
  uint8_t active;                             // the layer's VP8 context exists
  rvk_codec_enc_cfg_t cfg;                    // the layer's size and target bitrate
  vpx_codec_ctx_t* vpx;                       // its level in rvk2e_priv_t::vpx
  vpx_enc_frame_flags_t control_frame_flags;  // left by VP8E_SET_FRAME_FLAGS for the next encode
  uint32_t fixed_kf_cntr;
  int32_t layer_id;       // written into the chunks: 1, 2, 0
  int32_t res_level;      // 1, 2, 0; logged only
  uint32_t frame_cnt;     // frames the layer produced
  vpx_image_t* scaled;    // the layer's input picture when scaling
  vpx_codec_ctx_t recon;  // decoder of the layer's own output
  uint8_t recon_open;
} rvk2e_layer_t;

typedef struct rvk2e_priv {
  rvk2e_common_t common;
  rvk2e_layer_t layers[4];
  rvk2e_extracfg_t vp8_cfg;
  int32_t max_layers;
  int32_t layer_count;
  void* shared_mem;  // rvk2e_mr_mem_t
  uint8_t* cx_data;
  size_t cx_data_sz;
  // libvpx's levels, highest resolution first (layer index i is level
  // layer_count - 1 - i); their configurations must stay put.
  vpx_codec_ctx_t vpx[RVK2E_MAX_LAYERS];
  vpx_codec_enc_cfg_t vpx_cfg[RVK2E_MAX_LAYERS];
  uint8_t vpx_open;
  uint32_t pkt_cnt;
  rvk_codec_cx_pkt_t pkt_list[RVK2E_PKT_LIST_SIZE];
  rvk_codec_cx_pkt_t out_pkt;
} rvk2e_priv_t;
