// A receive-mix track: the playout pipeline of one talker inside the audio
// receive mixer. Inner packets of its SSRC go through the receive line
// (RTP receiver, required delay, probe, TQA2 depack, frame-sync buffer) into
// the track's jitter buffer; every 20 ms the mixing pass asks the track for
// one frame, which it plays, conceals, discards or waits for from its
// adaptive target delay, decodes through its decode line (audio decoder,
// volume) and leaves in a small sample buffer. Tracks are pooled: activated
// for an SSRC, deactivated when the talker goes quiet, then reused.
// A reference-counted runtime object; every function runs on the owning
// stream's task queue. Log tag "S.ARM.TRK".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "runtime/osm_list.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_stream_audio_rx_mix_track cir_stream_audio_rx_mix_track_t;

enum cir_arm_trk_state_e : int32_t {
  CIR_ARM_TRK_STATE_BUFFERING = 0,
  CIR_ARM_TRK_STATE_RUN = 1,
  CIR_ARM_TRK_STATE_SILENCE_RUN = 2,
};

const char* cir_stream_audio_rx_mix_track_state_name(int32_t state);  // "undef-arm-trk-state" for others

cir_stream_audio_rx_mix_track_t* cir_stream_audio_rx_mix_track_create(const char* name, osm_taskqueue_t* taskq,
                                                                      cir_mod_factory_t* factory);
void cir_stream_audio_rx_mix_track_release(cir_stream_audio_rx_mix_track_t* track);  // null is ignored

bool cir_stream_audio_rx_mix_track_open(cir_stream_audio_rx_mix_track_t* track, const cir_media_attr_t* src_attr,
                                        uint32_t min_delay_ms, uint32_t max_delay_ms, uint32_t guard_delay_ms,
                                        float coverage_ratio, uint32_t shrink_silence_thre_ms,
                                        uint32_t discard_interval_ms, uint32_t max_discard_at_once,
                                        uint32_t staytime_thre_ms);
bool cir_stream_audio_rx_mix_track_start(cir_stream_audio_rx_mix_track_t* track);
bool cir_stream_audio_rx_mix_track_stop(cir_stream_audio_rx_mix_track_t* track);
bool cir_stream_audio_rx_mix_track_close(cir_stream_audio_rx_mix_track_t* track);

bool cir_stream_audio_rx_mix_track_activate(cir_stream_audio_rx_mix_track_t* track, uint32_t ssrc, uint32_t src_ch_id,
                                            uint32_t dst_ch_id, uint32_t init_target_ms, int64_t stream_frame_count);
// Out (may be null) receives the target delay at deactivation.
bool cir_stream_audio_rx_mix_track_deactivate(cir_stream_audio_rx_mix_track_t* track, uint32_t* last_target_ms);

int32_t cir_stream_audio_rx_mix_track_run_rx_line(cir_stream_audio_rx_mix_track_t* track, cir_frame_t* frame);
// One 20 ms playout step; the samples written into out (when it holds 20 ms),
// else 0.
uint32_t cir_stream_audio_rx_mix_track_run_dx_line(cir_stream_audio_rx_mix_track_t* track, int64_t now_ns,
                                                   uint32_t min_target_ms, void* out, uint32_t out_capacity,
                                                   uint8_t skip_decoding);
void cir_stream_audio_rx_mix_track_shrink_by_staytime(cir_stream_audio_rx_mix_track_t* track, int64_t now_ns);

bool cir_stream_audio_rx_mix_track_set_mute(cir_stream_audio_rx_mix_track_t* track, uint8_t mute, uint32_t fadein_ms,
                                            uint32_t fadeout_ms);
bool cir_stream_audio_rx_mix_track_set_volume(cir_stream_audio_rx_mix_track_t* track, float vol_db, uint32_t fadein_ms,
                                              uint32_t fadeout_ms);

uint8_t cir_stream_audio_rx_mix_track_is_active(cir_stream_audio_rx_mix_track_t* track);
osm_list_t* cir_stream_audio_rx_mix_track_get_node(cir_stream_audio_rx_mix_track_t* track);
bool cir_stream_audio_rx_mix_track_get_ssrc(cir_stream_audio_rx_mix_track_t* track, uint32_t* out);
bool cir_stream_audio_rx_mix_track_is_mute(cir_stream_audio_rx_mix_track_t* track, uint8_t* out);
bool cir_stream_audio_rx_mix_track_is_talking(cir_stream_audio_rx_mix_track_t* track, uint8_t* out);
bool cir_stream_audio_rx_mix_track_get_vol_dB(cir_stream_audio_rx_mix_track_t* track, float* out);
bool cir_stream_audio_rx_mix_track_get_last_aud_lv(cir_stream_audio_rx_mix_track_t* track, float* out);
bool cir_stream_audio_rx_mix_track_get_last_decode_time(cir_stream_audio_rx_mix_track_t* track, int64_t* out);
// 0 when empty, 20 with one frame, else the buffer's span plus 20; -97 when
// released or inactive.
int32_t cir_stream_audio_rx_mix_track_get_buff_length_ms(cir_stream_audio_rx_mix_track_t* track);
bool cir_stream_audio_rx_mix_track_get_oldest_frm_ext_info(cir_stream_audio_rx_mix_track_t* track, uint32_t* src_ch_id,
                                                           uint32_t* dst_ch_id, uint8_t* high_prio);

void cir_stream_audio_rx_mix_track_print_info(cir_stream_audio_rx_mix_track_t* track);
void cir_stream_audio_rx_mix_track_reset_stat(cir_stream_audio_rx_mix_track_t* track);

int32_t cir_stream_audio_rx_mix_track_reset_rtst(cir_stream_audio_rx_mix_track_t* track);
int32_t cir_stream_audio_rx_mix_track_wrapup_rtst(cir_stream_audio_rx_mix_track_t* track);
osm_ostr_t* cir_stream_audio_rx_mix_track_get_rtst(cir_stream_audio_rx_mix_track_t* track);
int32_t cir_stream_audio_rx_mix_track_get_last_rtst_type(cir_stream_audio_rx_mix_track_t* track);

// The target adaptation step: towards a lower desired delay by 5 % per
// frame (single-precision factors), up to a higher one at once, never below
// the minimum.
uint32_t cir_stream_audio_rx_mix_track_next_target(uint32_t current, uint32_t desired, uint32_t min_target);
