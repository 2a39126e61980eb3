// Internals of the RVK3 temporal-layer encoder: the temporal-layer modes, the
// private record (which begins with the head shared with the RVK2 encoder),
// the layer record and the helpers the tests and the RVK3 decoder reach.
#pragma once

#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <cstddef>
#include <cstdint>

#include "codecs/rvk2_enc_int.h"
#include "codecs/rvk3_enc.h"

// Temporal-layer modes, read from the configuration's temporal_layering_mode.
enum rvk3_tlmode_e : int32_t {
  RVK3_TLMODE_NOLAYERING = 0,
  RVK3_TLMODE_AUTO = 1,
  RVK3_TLMODE_0101 = 2,
  RVK3_TLMODE_011 = 3,
  RVK3_TLMODE_0212A = 4,
  RVK3_TLMODE_0212B = 5,
  RVK3_TLMODE_022122 = 6,
};

// "NOLAYERING", "AUTO", "0101", "011", "0212A", "0212B", "022122";
// "undef-tlmode-type" for any other value.
const char* rvk3_tlmode_to_str(int32_t mode);

#define RVK3E_MAX_LAYERS 16          // layer records of a context; only the first is used
#define RVK3E_PKT_LIST_SIZE 64       // packets of one encode call
#define RVK3E_MAX_PATTERN 16         // positions of a temporal pattern
#define RVK3E_MAX_TLAYERS 5          // temporal layers libvpx's VP8 encoder knows
#define RVK3_LAYER_HEADER_SIZE 3     // the per-layer header in front of each VP8 frame
#define RVK3_LAYER_SIZE_MAX 0x3ffff  // what the header's 18-bit size field holds

// Layer-header byte 0.
#define RVK3_HDR_MARK 0x08         // set on every frame the encoder writes
#define RVK3_HDR_GOLDEN_USED 0x04  // some macroblock used the golden reference

// One saved rate-controller context: the running average inter-frame
// quantizer, its sum and the number of frames in it.
typedef struct rvk3e_brctrl {
  int32_t ni_av_qi;
  int32_t ni_tot_qi;
  int32_t ni_frames;
} rvk3e_brctrl_t;

// One layer encoder. Only layer 0 exists: a context codes one spatial layer.
typedef struct rvk3e_layer {
  uint8_t active;               // the layer's VP8 encoder is open
  rvk_codec_enc_cfg_t cfg;      // the layer's size, target and temporal pattern
  vpx_codec_enc_cfg_t vpx_cfg;  // what the VP8 encoder was given (kept in place:
                                // libvpx points at it)
  vpx_codec_ctx_t vpx;          // libvpx's VP8 encoder
  vpx_codec_ctx_t recon;        // VP8 decoder of the layer's own output
  uint8_t recon_open;
  const vpx_image_t* recon_img;  // its newest picture, valid until the next frame is decoded
  int32_t layer_id;              // spatial layer id (0)
  int32_t res_class;             // resolution class of the layer's size
  uint32_t scale_shift;          // the layer's size is the configured size >> scale_shift
  uint32_t target_kbps;
  vpx_enc_frame_flags_t tl_flags[RVK3E_MAX_PATTERN];  // encode flags of every pattern position
  uint32_t qtools;                                    // quality-tool bits: RVK_QUALITY_PSNR, RVK_QUALITY_SSIM
  // The VP8 encoder's frame number (every frame it was given) and its
  // pattern counter, which starts again when the layer count changes.
  uint32_t frame_num;
  uint32_t pattern_cnt;
  int32_t temporal_id;               // the temporal layer the VP8 encoder codes with
  vpx_enc_frame_flags_t last_flags;  // the flags of the last frame given to the VP8 encoder
  uint32_t last_intra_pct;           // the intra cap the VP8 encoder holds
  // Counters of the diagnostic lines.
  int64_t key_frames;
  uint32_t since_key;
  uint32_t since_golden;
  double framerate;  // frames per second, followed from the time stamps
  uint8_t has_last_start;
  int64_t last_start;  // start of the previous frame (100 ns ticks)
} rvk3e_layer_t;

typedef struct rvk3e_priv {
  rvk2e_common_t common;  // cfg, init flags, last quantizer and error detail, as
                          // RVK2 lays them out
  uint32_t enc_cnt;       // layer encoders (always 1 once open)
  rvk3e_layer_t layers[RVK3E_MAX_LAYERS];
  rvk2e_extracfg_t vp8_cfg;
  uint8_t* cx_data;  // output of one encode call
  size_t cx_data_sz;
  uint32_t pkt_cnt;
  rvk_codec_cx_pkt_t pkt_list[RVK3E_PKT_LIST_SIZE];
  int32_t base_res_class;
  int32_t tl_mode;
  // Status report: end time of the last report (100 ns ticks) and bytes since.
  uint8_t status_started;
  int64_t status_time;
  size_t status_bytes;
  // Frame skipper (caller time units): the pictures' end times (pts + duration).
  uint8_t frame_skip;
  uint8_t has_last_enc;
  int64_t last_enc_pts;
  uint8_t has_last_kf;
  int64_t last_kf_pts;
  // Rate-controller contexts: two saved ones and the running one.
  rvk3e_brctrl_t brctrl[2];
  int32_t brctrl_idx;
  rvk3e_brctrl_t qstats;
} rvk3e_priv_t;

// Fills the layer configuration's temporal pattern for `mode` and `kbps`
// (targets, decimators, layer ids, the flags of every position): 0, or 1
// for a mode that is not built or a pattern that breaks the limits.
vpx_codec_err_t rvk3e_set_tlmode(rvk3e_layer_t* layer, int32_t mode, uint32_t kbps);

// Writes the 3-byte layer header of a layer of `size` bytes (the header
// included; the caller has made sure it fits 18 bits).
void rvk3e_write_layer_hdr(uint8_t* hdr, int32_t layer_id, int32_t scale_step, bool golden_used, uint32_t size);

// The encoder's configuration check; `final` adds the checks that only hold
// for coding. On failure answers 8 and points *detail at the check's text.
vpx_codec_err_t rvk3e_validate_config(const rvk_codec_enc_cfg_t* cfg, const rvk2e_extracfg_t* extra, bool final,
                                      const char** detail);

// Copies the visible samples of an I420 picture of src_w x src_h into `dst`
// (I420 or YV12): the smaller width and height of the two are copied, and a
// size mismatch is logged. Answers 0, or 8 for a picture without planes.
vpx_codec_err_t rvk_copy_yuvconfig2image(const vpx_image_t* src, uint32_t src_w, uint32_t src_h, vpx_image_t* dst);

// 10 log10(samples x 255^2 / sse), at most 100 (also for sse 0).
double rvk3e_psnr(uint64_t samples, uint64_t sse);

// SSIM of one plane over 8x8 windows moved in steps of 4; 1 for a plane
// smaller than a window.
double rvk3e_plane_ssim(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride, uint32_t w, uint32_t h);
