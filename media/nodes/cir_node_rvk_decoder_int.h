// Inside the video and presentation decoder nodes: their instance records
// and what the two share (decoder set-up, the PEI report, the copy of a
// decoded picture into a frame, the saved sync picture, the codec's error
// text, the statistics print).
#pragma once

#include <cstdint>

#include "codecs/rvk_codec.h"
#include "media/core/cir_module.h"
#include "media/nodes/cir_node_rvk_decoder.h"
#include "media/nodes/cir_rvk_defrag.h"

enum : int32_t {
  CIR_RVK_DEC_DEFRAG_BUF = 51200,  // initial buffer of each reassembly context
  CIR_RVK_DEC_DESC_MAX = 10,       // pending video descriptions
  CIR_RVK_DEC_PEI_DATA = 1600,     // bytes of the PEI data object
  CIR_RVK_DEC_PRINT_MS = 2000,     // statistics print period
  CIR_RVK_DEC_ERR_TEXT = 32,       // bytes of the codec's error text
  CIR_RVK_THUMB_CODEC_TYPE = 3,    // RVK3
  CIR_RVK_THUMB_CODEC_PROF = 0,    // VP8
};

// A picture's user data and rotation code, kept while the decoder has not
// yet given the picture out.
typedef struct cir_rvk_dec_video_desc {
  uint8_t user_data[RVK3_PD_USER_DATA_MAX];
  int32_t len;
  uint32_t rotation;
} cir_rvk_dec_video_desc_t;

// One decoder through the codec front end.
typedef struct cir_rvk_dec_codec {
  rvk_codec_ctx_t ctx;
  rvk_codec_dec_cfg_t cfg;  // kept alive while the context is open
  bool open;
  bool vp8_frames;  // RVK3 VP8 interface: a layer header in front of a picture is skipped
} cir_rvk_dec_codec_t;

typedef struct cir_node_rvk_decoder {
  cir_module_t mod;
  uint32_t codec_type;  // cir_video_codec_type_e, from open
  cir_rvk_dec_codec_t main;
  cir_rvk_dec_codec_t thumb;
  cir_rvk_defrag_t main_ctx;
  cir_rvk_defrag_t thumb_ctx;
  cir_rvk_defrag_t* cur;  // null until the first packet of a layered stream
  int32_t last_decoded_pid;
  int32_t last_err_pid;
  int32_t sync_pid;
  vpx_image_t* sync_img;  // the decoder's reference at the last sync picture, or null
  cir_rvk_dec_video_desc_t descs[CIR_RVK_DEC_DESC_MAX];
  int32_t desc_head;  // oldest
  int32_t desc_cnt;
  int64_t last_print_ns;
} cir_node_rvk_decoder_t;

typedef struct cir_node_pt_decoder {
  cir_module_t mod;
  uint32_t codec_type;
  cir_rvk_dec_codec_t dec;
  cir_pt_defrag_t ctx;
  int32_t last_decoded_pid;
  int32_t last_err_pid;
  int32_t sync_pid;
  vpx_image_t* sync_img;
  int64_t last_print_ns;
} cir_node_pt_decoder_t;

// Decodes the complete picture of `ctx` (the thumbnail decoder for a
// thumbnail picture of a layered stream) and sends the picture on. 0 sent,
// 1 no picture yet, -100 failed (a PEI was sent unless already reported).
int32_t cir_node_rvk_decoder_decode(cir_node_rvk_decoder_t* node, cir_rvk_defrag_t* ctx, cir_frame_t* src);
// The same for the presentation decoder (no PEI on a decode failure).
int32_t cir_node_pt_decoder_decode(cir_node_pt_decoder_t* node, cir_frame_t* src);

// ---- shared by the two nodes --------------------------------------------

bool cir_rvk_dec_is_layered(uint32_t codec_type);  // SVC_SW, SVC_HW, SVC
// Opens `dec` on the interface of (RVK version, profile); the result of
// rvk_codec_dec_init, or VPX_CODEC_INVALID_PARAM without an interface.
vpx_codec_err_t cir_rvk_dec_codec_open(cir_rvk_dec_codec_t* dec, int32_t version, int32_t profile);
void cir_rvk_dec_codec_close(cir_rvk_dec_codec_t* dec);
// The bytes of a layer header in front of a VP8 picture (3), or 0: the
// header's size field counts the whole picture and names layer 0.
uint32_t cir_rvk_dec_layer_header_len(const uint8_t* data, uint32_t len);
// The coded picture as the decoder takes it.
vpx_codec_err_t cir_rvk_dec_codec_decode(cir_rvk_dec_codec_t* dec, const uint8_t* data, uint32_t len);

// Spatial id << 16 | temporal id of the picture when its first packet was
// valid, else of the descriptor, else 7 and 7.
uint32_t cir_rvk_dec_layer_word(const cir_rvk_defrag_desc_t* desc, const rvk3_pd_info_t* pd);
// Reports the picture `err_pid` as lost (once per id): PEI with sender 0,
// media `remote_ssrc`, the last decoded id and the id distance as error
// count, fired as FBM_PEI from the module.
void cir_rvk_dec_set_fail(cir_module_t* m, const char* tag, int32_t* last_err_pid, uint32_t remote_ssrc,
                          int32_t last_pid, int32_t err_pid, uint32_t layer);
// A new I420 frame of the image's visible size with its planes copied row by
// row; null when no frame can be had.
cir_frame_t* cir_rvk_image_to_frame(cir_frame_zone_t* zone, const vpx_image_t* img);
// Keeps a copy of the decoder's last reference at a sync picture in *img
// (made anew when the size changed; left empty when the decoder cannot copy
// it) and moves the sync position to `pid`.
void cir_rvk_dec_keep_sync(const char* tag, cir_rvk_dec_codec_t* dec, vpx_image_t** img, int32_t* sync_pid,
                           int32_t pid, uint32_t w, uint32_t h);
// Records the decoder's error text and code (the decode result when the
// decoder has no text) in the statistics.
void cir_rvk_dec_record_error(const char* tag, cir_rvk_dec_codec_t* dec, cir_rvk_dec_stat_t* st, vpx_codec_err_t res);
// The size the decoder reports for its current stream (0 x 0 when it cannot tell).
void cir_rvk_dec_codec_size(cir_rvk_dec_codec_t* dec, int32_t* w, int32_t* h);
// PSNR and SSIM entries of the picture into the statistics.
void cir_rvk_dec_add_quality(const cir_rvk_defrag_desc_t* desc, cir_rvk_dec_stat_t* st);
// The block's "StatLog" print once 2000 ms passed since the last one.
void cir_rvk_dec_maybe_print(cir_rvk_dec_stat_t* st, int64_t* last_print_ns, int64_t now_ns);
// Output fields common to both nodes: RTP timestamp, picture id, key byte,
// media time, video part with the description given.
void cir_rvk_dec_fill_output(cir_frame_t* out, const cir_frame_t* src, const cir_rvk_defrag_desc_t* desc, int32_t w,
                             int32_t h, const uint8_t* user_data, int32_t user_len, uint32_t rotation, int64_t now_ns);
