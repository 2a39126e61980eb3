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

// What both nodes keep beside their contexts and decoders.
typedef struct cir_rvk_dec_state {
  int32_t last_decoded_pid;  // -1 none
  int32_t last_err_pid;      // last picture reported by PEI, -1 none
  int32_t sync_pid;          // -1 none
  vpx_image_t* sync_img;     // the decoder's reference at the last sync picture, or null
  int64_t last_print_ns;
} cir_rvk_dec_state_t;

typedef struct cir_node_rvk_decoder {
  cir_module_t mod;
  uint32_t codec_type;  // cir_video_codec_type_e, from open
  cir_rvk_dec_codec_t main;
  cir_rvk_dec_codec_t thumb;
  cir_rvk_defrag_t main_ctx;
  cir_rvk_defrag_t thumb_ctx;
  cir_rvk_defrag_t* cur;  // null until the first packet of a layered stream
  cir_rvk_dec_state_t st;
  cir_rvk_dec_video_desc_t descs[CIR_RVK_DEC_DESC_MAX];
  int32_t desc_head;  // oldest
  int32_t desc_cnt;
} cir_node_rvk_decoder_t;

typedef struct cir_node_pt_decoder {
  cir_module_t mod;
  uint32_t codec_type;
  cir_rvk_dec_codec_t dec;
  cir_pt_defrag_t ctx;
  cir_rvk_dec_state_t st;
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

// Forgets the picture ids and the sync picture; the print time stays.
void cir_rvk_dec_state_reset(cir_rvk_dec_state_t* st);
void cir_rvk_dec_state_release(cir_rvk_dec_state_t* st);  // frees the sync picture

// The media path up to reassembly: the queue check; a remote restart resets
// the state and calls `restart` (the node's contexts); a signal-only frame is
// passed on; then the payload descriptor is read (it must carry a picture
// id). False with *result set when the frame ends here.
bool cir_rvk_dec_media_head(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_frame_t* frame,
                            void (*restart)(cir_module_t*), rvk3_pd_info_t* pd, uint32_t* pd_len, int32_t* result);
// The media path after a packet went into context `c` with result `r`: a
// dropped packet is reported (PEI); a waiting one gives `waiting_result`; a
// complete picture not decoded yet goes to `decode` and the statistics are
// printed every 2000 ms.
int32_t cir_rvk_dec_media_tail(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_vid_defrag_core_t* c,
                               int32_t r, cir_frame_t* frame, const rvk3_pd_info_t* pd, int32_t waiting_result,
                               int32_t (*decode)(cir_module_t*, cir_frame_t*));

// What the decoder made of a complete picture.
enum cir_rvk_dec_run_e : int32_t {
  CIR_RVK_DEC_PICTURE = 0,   // a picture came out (in *out)
  CIR_RVK_DEC_HELD = 1,      // the decoder has no picture yet
  CIR_RVK_DEC_ERROR = 2,     // decoding failed (error recorded in the statistics)
  CIR_RVK_DEC_NO_IMAGE = 3,  // decoded, but no picture to fetch
  CIR_RVK_DEC_NO_FRAME = 4,  // no frame could be had for the picture
};
// Decodes the complete picture of `c` with `dec`; *out is a new I420 frame of
// the picture (not yet described) for CIR_RVK_DEC_PICTURE.
int32_t cir_rvk_dec_run(const char* tag, cir_rvk_dec_codec_t* dec, cir_vid_defrag_core_t* c, cir_frame_zone_t* zone,
                        cir_frame_t** out);
// After a decode that did not fail: `out` (or null) is described with `v`,
// the sync picture kept, the picture closed as decoded with its size and
// quality figures, and `out` sent and released. 0 with a picture, 1 without.
int32_t cir_rvk_dec_finish(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_rvk_dec_codec_t* dec,
                           cir_vid_defrag_core_t* c, cir_frame_t* src, cir_frame_t* out,
                           const cir_rvk_dec_video_desc_t* v);
// The failure path: PEI (when `report`) and the picture closed as failed. -100.
int32_t cir_rvk_dec_fail(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, cir_vid_defrag_core_t* c,
                         cir_frame_t* src, bool report);
// A picture's user data entry and rotation code.
void cir_rvk_dec_video_desc_of(const cir_rvk_defrag_desc_t* desc, cir_rvk_dec_video_desc_t* out);

// Spatial id << 16 | temporal id of the picture when its first packet was
// valid, else of the descriptor, else 7 and 7.
uint32_t cir_rvk_dec_layer_word(const cir_rvk_defrag_desc_t* desc, const rvk3_pd_info_t* pd);
// Reports the picture `err_pid` as lost (once per id): PEI with sender 0,
// media `remote_ssrc`, the last decoded id and the id distance as error
// count, fired as FBM_PEI from the module.
void cir_rvk_dec_set_fail(cir_module_t* m, const char* tag, cir_rvk_dec_state_t* st, uint32_t remote_ssrc,
                          int32_t err_pid, uint32_t layer);
// A new I420 frame of the image's visible size with its planes copied row by
// row; null when no frame can be had.
cir_frame_t* cir_rvk_image_to_frame(cir_frame_zone_t* zone, const vpx_image_t* img);
