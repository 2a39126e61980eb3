// Statistics of the in-house video encoder and decoder nodes: the encoder
// and decoder blocks (counters, byte totals, running figures, five
// per-resolution slots, window figures printed and cleared at every print)
// and the frames-per-second window. The nodes print a block every 2000 ms
// and at stop, and copy it into cir_stat_vid_encoder_t (kind 4) or
// cir_stat_vid_decoder_t (kind 3) for getstat.
//
// A block belongs to one node and is touched on one queue, except the
// encoder's received and dropped counters, which the node's work queue
// increments while the coding queue updates the rest: they are atomic
// members of the block, copied into the record when it is read out.
// Log tags "N.RVK" and "CIR_STAT".
#pragma once

#include <atomic>
#include <cstdint>

#include "media/streams/cir_stat_rec.h"
#include "runtime/osm_math_st.h"

enum : int32_t {
  CIR_RVK_STAT_RES_SLOTS = 5,
  CIR_RVK_FPS_WINDOW_MS = 2000,
};

// Resolution slots (cir_stat_vid_resolution_t) are free while width and
// height are 0.

typedef struct cir_rvk_fps_stat cir_rvk_fps_stat_t;

typedef struct cir_rvk_enc_stat {
  cir_stat_vid_encoder_t rec;  // rx_frames and app_dropped stay 0 here: see the two below
  std::atomic<uint32_t> rx_frames;    // relaxed: counts read out together with rec
  std::atomic<uint32_t> app_dropped;  // relaxed
  cir_stat_vid_resolution_t res[CIR_RVK_STAT_RES_SLOTS];
  int64_t duration_ms;
  int64_t start_ns;   // 0 until started
  int32_t cur_res;    // -1 none
  int64_t cur_res_since_ns;
  int64_t last_encd_ns;  // 0 none
  osm_math_stdbl_t win_ssim;
  osm_math_stdbl_t win_psnr;
  osm_math_stu32_t win_bytes;
  osm_math_stu32_t win_target;
} cir_rvk_enc_stat_t;

typedef struct cir_rvk_dec_stat {
  cir_stat_vid_decoder_t rec;
  cir_stat_vid_resolution_t res[CIR_RVK_STAT_RES_SLOTS];
  osm_math_stu32_t play_delay;
  int64_t duration_ms;
  int64_t start_ns;
  int32_t cur_res;
  int64_t cur_res_since_ns;
  int64_t last_arrival_ns;  // 0 none
  int64_t last_decode_ns;   // 0 none
  osm_math_stdbl_t win_ssim;
  osm_math_stdbl_t win_psnr;
  osm_math_stu32_t win_play_delay;
  cir_rvk_fps_stat_t* fps;
} cir_rvk_dec_stat_t;

// Four characters by video codec type: "r3av", "r3ss", "r3sh", "r3sv",
// "rvk1", "rvk2", "rvk3"; "TN/A" for any other type.
const char* cir_rvk_codec_fourcc(uint32_t codec_type);

// ---- encoder block ----------------------------------------------------------
void cir_rvk_enc_stat_init(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_set_codec(cir_rvk_enc_stat_t* st, uint32_t codec_type);
void cir_rvk_enc_stat_start(cir_rvk_enc_stat_t* st, int64_t now_ns);
void cir_rvk_enc_stat_pause(cir_rvk_enc_stat_t* st, int64_t now_ns);
void cir_rvk_enc_stat_resume(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_stop(cir_rvk_enc_stat_t* st, int64_t now_ns, const char* name);
// Received and dropped are atomic: the node's work queue counts them.
void cir_rvk_enc_stat_count_received(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_count_dropped(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_count_skipped(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_count_failed(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_count_packet(cir_rvk_enc_stat_t* st);
void cir_rvk_enc_stat_set_error(cir_rvk_enc_stat_t* st, const char* place, int64_t code);
void cir_rvk_enc_stat_update_encd_pic(cir_rvk_enc_stat_t* st, uint32_t size, int64_t pic_ns, int32_t width,
                                      int32_t height, int64_t target_kbps);
void cir_rvk_enc_stat_add_psnr(cir_rvk_enc_stat_t* st, double psnr);
void cir_rvk_enc_stat_add_ssim(cir_rvk_enc_stat_t* st, double ssim);
void cir_rvk_enc_stat_update_duration(cir_rvk_enc_stat_t* st, int64_t now_ns);
void cir_rvk_enc_stat_print_log(cir_rvk_enc_stat_t* st, const char* name);
// A copy of the record with the received and dropped counters read atomically.
void cir_rvk_enc_stat_fill(cir_rvk_enc_stat_t* st, cir_stat_vid_encoder_t* out);

// ---- decoder block ----------------------------------------------------------
bool cir_rvk_dec_stat_init(cir_rvk_dec_stat_t* st);  // false when the fps window cannot be made
void cir_rvk_dec_stat_set_codec(cir_rvk_dec_stat_t* st, uint32_t codec_type);
void cir_rvk_dec_stat_start(cir_rvk_dec_stat_t* st, int64_t now_ns);
void cir_rvk_dec_stat_pause(cir_rvk_dec_stat_t* st, int64_t now_ns);
void cir_rvk_dec_stat_resume(cir_rvk_dec_stat_t* st);
void cir_rvk_dec_stat_stop(cir_rvk_dec_stat_t* st, int64_t now_ns);
void cir_rvk_dec_stat_release(cir_rvk_dec_stat_t* st);
void cir_rvk_dec_stat_count_packet(cir_rvk_dec_stat_t* st, uint32_t bytes);
void cir_rvk_dec_stat_count_new_picture(cir_rvk_dec_stat_t* st, uint32_t gap, int64_t arrival_ns);
void cir_rvk_dec_stat_count_dropped_packet(cir_rvk_dec_stat_t* st);
void cir_rvk_dec_stat_count_dropped_picture(cir_rvk_dec_stat_t* st);
void cir_rvk_dec_stat_count_failed(cir_rvk_dec_stat_t* st);
void cir_rvk_dec_stat_set_error(cir_rvk_dec_stat_t* st, const char* place, int64_t code);
void cir_rvk_dec_stat_update_decd_pic(cir_rvk_dec_stat_t* st, uint32_t bytes, int64_t decode_ns, uint32_t play_delay_ms,
                                      int32_t width, int32_t height, int64_t now_ns);
void cir_rvk_dec_stat_add_psnr(cir_rvk_dec_stat_t* st, double psnr);
void cir_rvk_dec_stat_add_ssim(cir_rvk_dec_stat_t* st, double ssim);
void cir_rvk_dec_stat_update_duration(cir_rvk_dec_stat_t* st, int64_t now_ns);
void cir_rvk_dec_stat_print_log(cir_rvk_dec_stat_t* st, const char* name, int64_t now_ns);

// ---- frames-per-second window ----------------------------------------------
cir_rvk_fps_stat_t* cir_rvk_fps_stat_create(int64_t window_ms);
void cir_rvk_fps_stat_add_time(cir_rvk_fps_stat_t* fps, int64_t t_ns);
float cir_rvk_fps_stat_get_fps(cir_rvk_fps_stat_t* fps, int64_t t_ns);
void cir_rvk_fps_stat_reset(cir_rvk_fps_stat_t* fps);
void cir_rvk_fps_stat_release(cir_rvk_fps_stat_t* fps);  // null is ignored
