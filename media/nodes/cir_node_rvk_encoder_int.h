// Inside the video encoder node: its instance record, the result list that
// carries a coded picture's RTP frames to delivery, and the functions the
// node's two queues and the fragmenter share.
#pragma once

#include <atomic>
#include <cstdint>

#include "codecs/rvk_codec.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_module.h"
#include "media/nodes/cir_node_rvk_encoder.h"
#include "media/nodes/cir_rvk_frag.h"
#include "media/nodes/cir_rvk_stat.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_obj.h"

enum : int32_t {
  CIR_RVK_ENC_MAX_LAYERS = 5,         // layer list entries; per-resolution table size
  CIR_RVK_ENC_QUEUE_DROP_START = 30,  // queued pictures that start the drop state
  CIR_RVK_ENC_QUEUE_DROP_END = 2,     // queued pictures that end it
  CIR_RVK_ENC_MAX_INTERVAL_MS = 200,  // cap of the encodable interval
  CIR_RVK_ENC_PACING_CHUNK = 40,      // frames per paced chunk, one chunk per 40 ms
  CIR_RVK_ENC_KEY_BURST_MS = 100,     // camera key picture sent at once: this much of the target
  CIR_RVK_ENC_KEY_SLOT_MS = 20,       // spacing of a paced camera key picture's chunks
  CIR_RVK_ENC_THUMB_EXTRA_KBPS = 150, // added to the read-back values with a thumbnail layer
};

// Pending request bits (the veo extension's flag values).
enum : uint32_t {
  CIR_RVK_ENC_REQ_KEY = CIR_VEO_FLAG_FORCE_KEY,
  CIR_RVK_ENC_REQ_PEI = CIR_VEO_FLAG_PEI,
};

// A coded picture's RTP frames on their way to delivery ("encoder_result").
typedef struct cir_rvk_enc_result_list {
  osm_obj_t obj;
  cir_frame_t** frames;  // retained
  int32_t count;
  int32_t capacity;      // grows by 20
  bool last_chunk;
  bool ends_pacing;  // the last chunk of a paced delivery: clears pacing_busy
  bool key;          // holds a key picture's frames
  int64_t time_ns;
} cir_rvk_enc_result_list_t;

cir_rvk_enc_result_list_t* cir_rvk_enc_result_list_create(void);
bool cir_rvk_enc_result_list_append(cir_rvk_enc_result_list_t* list, cir_frame_t* frame);  // retains
void cir_rvk_enc_result_list_release(cir_rvk_enc_result_list_t* list);
// Releases the frames behind the first `count`.
void cir_rvk_enc_result_list_truncate(cir_rvk_enc_result_list_t* list, int32_t count);

typedef struct cir_rvk_enc_layer_entry {
  int32_t res_class;   // cir_resolution_type_e
  int32_t codec_type;  // cir_video_codec_type_e
} cir_rvk_enc_layer_entry_t;

typedef struct cir_node_rvk_encoder {
  cir_module_t mod;

  // Settings.
  int32_t target_kbps;
  int32_t readback_kbps[2];
  int32_t max_payload;
  int32_t target_fps;
  int32_t thumb_fps;
  int32_t thumb_kbps;
  int32_t thumb_kbps_applied;  // last value given to the thumbnail encoder
  int64_t screen_key_intv_ms;
  int64_t key_intv_ms;
  int32_t tl_mode;
  uint32_t qa_tools;
  bool thumb_on;
  bool scene_afps;
  bool simulcast;
  bool screen_pacing;
  int32_t res_target_kbps[CIR_RVK_ENC_MAX_LAYERS];
  int32_t layer_br_kbps[CIR_RVK_ENC_MAX_LAYERS];  // per codec layer, as control 0x803 reads them
  int32_t layer_cnt;
  cir_rvk_enc_layer_entry_t layers[CIR_RVK_ENC_MAX_LAYERS];

  // Open parameters.
  uint32_t ssrc;
  uint32_t codec_type;  // cir_video_codec_type_e
  uint32_t profile_word;

  // Codec selection.
  int32_t rvk_type;     // rvk_codec_e
  int32_t rvk_profile;  // rvk_profile_e
  uint32_t svc_structure;

  // Encoders.
  rvk_codec_ctx_t ctx;
  rvk_codec_enc_cfg_t cfg;
  bool initialized;
  rvk_codec_ctx_t thumb_ctx;
  rvk_codec_enc_cfg_t thumb_cfg;
  bool thumb_initialized;
  bool reset_needed;
  bool reconstruct_layers;
  bool has_thumb_layer;
  int32_t enabled_layers;
  int32_t active_layers;
  bool is_screen;
  bool screen_seen;  // a picture's content type was taken

  // Picture ids.
  uint16_t pid;
  int32_t last_key_pid;  // -1 none
  int32_t pei_wrap;
  int32_t last_pei_pid;  // -1 none
  int32_t last_pei_err;
  uint16_t ref_last_pid;
  uint16_t ref_golden_pid;
  uint16_t ref_altref_pid;
  uint16_t ref_thumb_pid;

  // Times (ns unless stated).
  int64_t first_pic_ns;  // 0 none
  uint16_t rtp_ts_base;
  std::atomic<int64_t> last_encd_ns;  // written by coding (release), read by admission (acquire)
  int64_t last_duration_ms;
  int64_t pts_ms;  // where the next picture starts on the codec's clock: the last coded one's end
  int64_t last_key_ns;  // 0 none
  int64_t last_thumb_ns;
  int64_t last_thumb_key_ns;

  // Screen byte window.
  int64_t win_bytes;
  int64_t win_ms;
  int64_t win_count;

  // Regulation.
  std::atomic<int32_t> queued;  // pictures posted to coding: admission adds, coding takes off
  int64_t drop_start_ns;
  int64_t encodable_ms;
  std::atomic<int32_t> mean_input_ms;  // written by coding, read by admission (relaxed: a figure)
  std::atomic<bool> pacing_busy;       // set by coding, cleared by delivery
  bool key_owed;          // coding queue: a picture dropped during a paced delivery asked for a key picture

  uint32_t pending;  // CIR_RVK_ENC_REQ_*
  cir_fci_pei_t pei;

  uint32_t encode_flags;
  cir_frame_t* kept;  // the last encoded picture while scene-adaptive fps is on

  osm_taskqueue_t* coding_q;
  cir_rvk_rtp_xtn_ctx_t* xtn;
  cir_mediaprobe_t* probe;
  cir_rvk_enc_stat_t stat;
  cir_rvk_fps_stat_t* fps;
  int64_t last_print_ns;
} cir_node_rvk_encoder_t;

// Hands a result list to delivery on the node's work queue (in chunks of 40
// frames every 40 ms for screen content with packet pacing). Consumes the
// caller's reference.
void cir_node_rvk_fire_newframe_arrived(cir_node_rvk_encoder_t* node, cir_rvk_enc_result_list_t* list);

// Leaves the drop state, recording its duration.
void _node_rvk_encoder_turn_drop_status(cir_node_rvk_encoder_t* node, int64_t now_ns);
