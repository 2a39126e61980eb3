// Inside the audio receive mixer stream: its record and the functions its
// three source files share (the core with the life cycle, intake, play timer,
// mixing pass and pull; the controls with the channel lists; the statistics
// with the talk-spurt text).
//
// Every field is written on the stream's task queue. The pulling thread
// reads only the sample buffer pointer (under `asb_lock`), the output
// format copy and the on-demand pass count (atomic references).
#pragma once

#include <atomic>
#include <cstdint>

#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stream_audio_rx_mix.h"
#include "media/streams/cir_stream_audio_rx_mix_region.h"
#include "media/streams/cir_stream_audio_rx_mix_track.h"
#include "media/streams/cir_stream_audio_sub_ml.h"
#include "media/util/cir_audio_sample_buff.h"
#include "media/util/cir_audio_util_vol.h"
#include "runtime/osm_list.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_tasktimer.h"

constexpr int32_t kCirArmFrameMs = 20;
constexpr int32_t kCirArmTimerMs = 10;
constexpr double kCirArmMinVolumeDb = -90.30899810791016;  // -20 log10(32768) in single precision
constexpr double kCirArmMaxVolumeDb = 9.0;

extern const char kCirArmTag[];  // "S.A.RX_MIX"

// A source volume entry: one SSRC's volume in dB (never 0 dB: that removes it).
typedef struct cir_arm_vol_node {
  osm_list_t link;  // owner = the entry
  uint32_t ssrc;
  float vol_db;
} cir_arm_vol_node_t;

// A channel record; channel 0 is the main channel.
typedef struct ch_info_node {
  osm_list_t link;  // owner = the record
  uint32_t ch_id;
  uint8_t mute;
  uint8_t focus;
  osm_list_t vols;  // cir_arm_vol_node_t of this channel only
} ch_info_node_t;

// The player parameters handed to the region and the tracks at open. Written
// on the queue by control 0x1000B, read by control 0x1000C on the caller's
// thread: atomic references.
typedef struct cir_arm_param {
  double rt_reqd_cover;
  uint32_t init_tfsbd_ms;
  uint32_t tfsbuff_mn_ms;
  uint32_t fsbuff_mx_ms;
  uint32_t tfsbuff_gd_ms;
  uint32_t fsbuff_dscd_thre_ms;
  uint32_t dscd_intv_thre_ms;
  uint32_t fsbuff_dscd_cnt_at_once;
  uint32_t fsbuff_staytime_thre_ms;
} cir_arm_param_t;

typedef struct cir_arm_restored {
  uint32_t ssrc;
  int64_t time_ns;  // of the deactivation; 0 for an empty entry
  uint32_t target_ms;
} cir_arm_restored_t;

// The stream's talk-spurt record: one letter per mixed frame.
typedef struct cir_arm_rtst {
  int32_t type;  // '*' none
  int64_t run;
  osm_ostr_t* text;
  int64_t cnt_t, cnt_s, cnt_l, cnt_k, cnt_n, cnt_r;
  int64_t last_index;  // mixed frames accounted
} cir_arm_rtst_t;

typedef struct cir_arm_i64_pair {
  osm_math_sti64_t per;  // since the last report
  osm_math_sti64_t cum;  // since start
} cir_arm_i64_pair_t;

typedef struct cir_arm_flt_pair {
  osm_math_stflt_t per;
  osm_math_stflt_t cum;
} cir_arm_flt_pair_t;

// The counters of the stop log and the report's accumulators.
typedef struct cir_audio_rx_mix_internal_stat {
  int64_t ticks;
  int64_t ondemand;  // read by the pulling thread: atomic references
  int64_t enough;
  int64_t mixed;
  int32_t describes;
  cir_arm_i64_pair_t abnormal;
  cir_arm_flt_pair_t asb_delay;
  cir_arm_flt_pair_t pull_len;
  cir_arm_flt_pair_t pull_intv;
  osm_math_stflt_t ondemand_ms;
  int64_t last_pull_ns;  // 0 before the first pull
  int64_t last_tick_ns;  // 0 before the first tick
  double scherr;         // smoothed scheduling error, ms
} cir_audio_rx_mix_internal_stat_t;

typedef struct cir_stream_audio_rx_mix {
  cir_stream_t base;
  cir_media_attr_t src_attr;
  cir_media_attr_t tgt_attr;
  cir_arm_param_t param;
  uint32_t fadeout_ms;
  double duck_vol_db;
  uint32_t duck_fadein_ms;
  uint32_t duck_fadeout_ms;
  // Output modules; once the line is built it holds their creator references.
  cir_module_t* vqe;
  cir_module_t* mixer;
  cir_module_t* usr_vol;
  cir_module_t* sys_vol;
  cir_module_t* resampler;
  bool line_built;
  // The holders below end in the release hook, in its order (the region
  // is closed before it is released).
  osm_obj_member<osm_mvwnd_t, osm_mvwnd_release> sch_err;   // "sch-err"
  osm_obj_member<osm_mvwnd_t, osm_mvwnd_release> pull_wnd;  // "aud-pull-xsmplcnt"
  osm_obj_member<osm_mempool_t, osm_mempool_release> contrib_pool;  // "dp.pl.contributors"
  osm_obj_member<cir_stream_audio_rx_mix_region_t, cir_stream_audio_rx_mix_region_release> region;
  cir_audio_sample_buff_t* asb;  // open to close; the pointer is guarded by asb_lock
  int32_t asb_lock;
  // Held by the writer and the pull around a sample buffer access, so that
  // the contributors list a read returns is retained before a write drops it.
  int32_t contrib_lock;
  // The device's format that the sample buffer holds, as the pull compares
  // it (atomic references).
  uint32_t out_rate;
  uint32_t out_channels;
  uint32_t out_sample_type;
  osm_obj_member<cir_stream_audio_sub_ml_t, cir_stream_audio_sub_ml_release> sub_ml;
  cir_audio_util_vol_t duck;
  uint8_t duck_on;
  osm_list_t tracks;  // track nodes (owner = the track)
  uint32_t track_count;
  osm_list_t channels;  // ch_info_node_t
  uint32_t channel_count;
  osm_list_t global_vols;  // cir_arm_vol_node_t
  cir_arm_restored_t restored[CIR_STREAM_AUDIO_RX_MIX_RESTORED];
  osm_tasktimer_t* play_timer;
  // A faded stop waiting for its task: the task runs the stop only while
  // `fade_stop_gen` still names it; open, start and close run it at once.
  bool fade_stop_pending;
  uint64_t fade_stop_gen;
  bool fade_muted;  // the faded stop muted the system volume
  uint32_t active_groups;  // tracks grouped by the last pass (the report's active count)
  cir_arm_rtst_t rtst;
  cir_audio_rx_mix_internal_stat_t st;
  osm_math_sti64_t abnormal_sched;  // since create (the statistics record)
  osm_math_stflt_t get_frame_ms;    // since create
  char rtst_print[CIR_STREAM_AUDIO_RX_MIX_RTST_LEN];  // the last summary line
} cir_stream_audio_rx_mix_t;

inline cir_stream_audio_rx_mix_t* cir_arm_of(cir_stream_t* s) { return reinterpret_cast<cir_stream_audio_rx_mix_t*>(s); }

template <typename T>
inline T cir_arm_load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void cir_arm_store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

inline cir_stream_audio_rx_mix_track_t* cir_arm_track_of(osm_list_t* n) {
  return static_cast<cir_stream_audio_rx_mix_track_t*>(n->owner);
}

// main = main + side, each sample clamped to -1 .. 1.
void cir_arm_mix_buses(float* main_bus, const float* side, size_t count);

// Saturates to -90.309 .. 9 dB with the level-4 line when out of range.
double cir_arm_clamp_volume(double db);

// ---- core (cir_stream_audio_rx_mix.cpp) -------------------------------------------

int32_t _rx_mix_on_region_media_complete(void* stream, int32_t index, cir_frame_t* frame);
bool _rx_mix_play_audio_track_list_and_mixing(cir_stream_audio_rx_mix_t* s, int64_t now);
void _rx_mix_on_play_timer(void* stream);
void _stream_rx_mix_task_get_frame(cir_task_ctx_t* ctx);
void _stream_rx_mix_task_stop(cir_stream_audio_rx_mix_t* s);
void _cir_stream_audio_rx_mix_uninit(cir_stream_t* stream);
void _rx_mix_event_handler(osm_evtq_event_t* event);
bool _rx_mix_create_modules(cir_stream_audio_rx_mix_t* s);
bool _rx_mix_open_modules(cir_stream_audio_rx_mix_t* s);
void _rx_mix_restore_tfsb(cir_stream_audio_rx_mix_t* s, uint32_t ssrc, uint32_t target_ms, int64_t now);
// The remembered target of the SSRC, or false.
bool _rx_mix_find_restored_tfsb(cir_stream_audio_rx_mix_t* s, uint32_t ssrc, uint32_t* target_ms);
void _rx_mix_deactivate_quite_track_list(cir_stream_audio_rx_mix_t* s, int64_t now);
void _cir_stream_audio_rx_mix_update_track_mute(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t,
                                                uint32_t fadein_ms, uint32_t fadeout_ms);
void _cir_stream_audio_rx_mix_update_track_volume(cir_stream_audio_rx_mix_t* s, cir_stream_audio_rx_mix_track_t* t,
                                                  uint32_t fadein_ms, uint32_t fadeout_ms);
// The samples the sample buffer should hold at a tick (at most one second).
uint32_t _rx_mix_target_samples(cir_stream_audio_rx_mix_t* s, uint32_t rate);

// ---- controls and channels (cir_stream_audio_rx_mix_ctrl.cpp) --------------------------

extern const cir_stream_ctrl_entry_t kCirArmCtrlMap[];
extern const uint32_t kCirArmCtrlCount;
void _cir_arm_set_default_params(cir_stream_audio_rx_mix_t* s);
void _cir_arm_list_init(cir_stream_audio_rx_mix_t* s);
ch_info_node_t* _cir_arm_find_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id);
cir_arm_vol_node_t* _cir_arm_find_vol(osm_list_t* head, uint32_t ssrc);
void _cir_arm_empty_channels(cir_stream_audio_rx_mix_t* s);
void _cir_arm_empty_vols(osm_list_t* head);
// The channel tasks; each logs its refusals and changes nothing then.
bool _cir_stream_audio_rx_mix_add_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id);
bool _cir_stream_audio_rx_mix_del_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id);
bool _cir_stream_audio_rx_mix_set_focus_channel(cir_stream_audio_rx_mix_t* s, uint32_t count, const uint32_t* ids);
bool _cir_stream_audio_rx_mix_set_mute_channel(cir_stream_audio_rx_mix_t* s, uint32_t ch_id, uint8_t mute);
bool _cir_stream_audio_rx_mix_set_source_volume(cir_stream_audio_rx_mix_t* s, uint32_t ssrc, float vol_db,
                                                uint8_t all_chans, uint32_t ch_id);

// ---- statistics and talk-spurt text (cir_stream_audio_rx_mix_stat.cpp) ------------------

void _rx_mix_stat_reset(cir_stream_audio_rx_mix_t* s);
void _rx_mix_update_schedule_error(cir_stream_audio_rx_mix_t* s, int64_t now);
// The pull statistics: args = (time, requested samples, rate, buffered samples).
void _rx_mix_task_update_smplcnt(cir_task_ctx_t* ctx);
// args = (elapsed ms).
void _rx_mix_task_update_dec_time(cir_task_ctx_t* ctx);
bool _rx_mix_rtst_init(cir_stream_audio_rx_mix_t* s);
void _rx_mix_rtst_release(cir_stream_audio_rx_mix_t* s);
void _rx_mix_rtst_add_with_type(cir_stream_audio_rx_mix_t* s, int32_t type);
void _rx_mix_rtst_flush(cir_stream_audio_rx_mix_t* s);
// The letter of a track text at a frame index (1-based, counted from the
// stream's open): 'U' past its end.
int32_t _rx_mix_find_track_rtst_type(const char* text, int64_t index);
// The stream letter from the counts of the tracks' letters at one frame.
int32_t _rx_mix_classify(int32_t t, int32_t s, int32_t l, int32_t k, bool any);
void _rx_mix_update_rtst(cir_stream_audio_rx_mix_t* s);
const char* _rx_mix_rtst_text(const cir_stream_audio_rx_mix_t* s);  // "" without a text
void _rx_mix_print_info(cir_stream_audio_rx_mix_t* s);
void _rx_mix_stop_log(cir_stream_audio_rx_mix_t* s);
