// Inside the audio receive stream: its record and the functions its four
// modules share (the stream with its life cycle and pull, the playout with
// its discard rules, the concealment frames with the talk-spurt tracker,
// and the statistics).
//
// Every field is written on the stream's task queue. The pulling thread
// reads only what is marked: the sample buffer pointer under `asb_lock`,
// and the output format copy and the player parameters through atomic
// references.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stream_audio_rx.h"
#include "media/streams/cir_stream_audio_sub_ml.h"
#include "media/streams/cir_stream_priv.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "media/util/cir_audio_sample_buff.h"
#include "media/util/cir_frame_stream_buff.h"
#include "media/util/cir_stat_uhist.h"
#include "runtime/osm_array.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_mvhist.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_tasktimer.h"

// One audio frame lasts 20 ms; the values below derive from it.
constexpr int32_t kCirAudioRxFrameMs = 20;
constexpr int32_t kCirAudioRxTimerMs = kCirAudioRxFrameMs / 2;

enum cir_audio_rx_state_e : int32_t {
  CIR_AUDIO_RX_ST_INIT = 0,
  CIR_AUDIO_RX_ST_BUFFERING = 1,
  CIR_AUDIO_RX_ST_RUN = 2,
  CIR_AUDIO_RX_ST_SRUN = 3,  // silence run
  CIR_AUDIO_RX_ST_PENDING = 4,
};

// The player parameters (ms but the ratio). Written on the queue by control
// 0x1000B, read by control 0x1000C on the caller's thread: atomic references.
typedef struct cir_audio_rx_param {
  double rt_reqd_cover;
  int32_t ms_init_tfsbd;
  int32_t ms_fsbuff_mn;
  int32_t ms_fsbuff_mx;
  int32_t ms_fsbuff_gd;
  int32_t ms_fsbuff_staytime_thre;
  int32_t ms_heavy_fsb_len_thre;
  int32_t ms_dscd_intv_thre;
  int32_t ms_normal_dscd_distance;
  int32_t ms_aggressive_dscd_distance;
  int32_t ms_fsb_len_thre_srun;
} cir_audio_rx_param_t;

// The largest value of a moving window as the last read found it: `seen` is
// the newest sample time that read looked at, `time` the newest time at which
// the largest value `val` was added. A read looks only at the samples from
// `seen` on and scans the whole window again only when the sample at `time`
// has left it.
typedef struct cir_audio_rx_wnd_max {
  bool valid;
  int64_t val;
  int64_t time;
  int64_t seen;
} cir_audio_rx_wnd_max_t;

// The talk-spurt tracker: the current run and the text of the runs before it.
typedef struct cir_audio_rx_rtst {
  int32_t code;  // '*' no run, 'I', 'T', 'S', 'L', '@', 'K'
  int64_t run;
  int64_t total_t;
  int64_t total_s;
  int64_t total_l;
  int64_t total_k;
  int64_t total_i;
  bool marked;  // the first talk frame was counted
  int64_t mark_len;
  int64_t mark_s;
  int64_t mark_l;
  int64_t mark_k;
  osm_ostr_t* text;
} cir_audio_rx_rtst_t;

typedef struct cir_audio_rx_u32_pair {
  osm_math_stu32_t per;  // since the last periodic description
  osm_math_stu32_t cum;  // since create
} cir_audio_rx_u32_pair_t;

typedef struct cir_audio_rx_flt_pair {
  osm_math_stflt_t per;
  osm_math_stflt_t cum;
} cir_audio_rx_flt_pair_t;

typedef struct cir_audio_rx_stats {
  int64_t ticks;
  int64_t ondemand;
  int64_t pplc;  // played concealment frames
  int64_t gplc;  // generated concealment frames
  int64_t played;
  int64_t enough;  // ticks that found enough samples
  int64_t init_plc;
  int64_t late;  // read from the frame-sync buffer node at close
  int64_t removed;
  int64_t rx_pkts;
  int32_t describes;
  // Totals at the last periodic description.
  int64_t mark_rx;
  int64_t mark_pplc;
  int64_t mark_gplc;
  int64_t mark_played;
  cir_audio_rx_u32_pair_t fsb_asb_delay;
  cir_audio_rx_u32_pair_t frame_delay;
  cir_audio_rx_u32_pair_t reqd_delay;
  cir_audio_rx_u32_pair_t target;
  osm_math_sti64_t abnormal_per;
  osm_math_sti64_t abnormal_cum;
  int64_t last_abnormal_ms;
  cir_audio_rx_flt_pair_t asb_at_pull;
  cir_audio_rx_flt_pair_t pull_len;
  cir_audio_rx_flt_pair_t pull_intv;
  int64_t last_pull_ns;  // 0 before the first pull
  cir_stat_uhist_t* delay_hist;
  char stop_text[4][160];  // the stop log's statistic texts
} cir_audio_rx_stats_t;

typedef struct cir_stream_audio_rx {
  cir_stream_t base;
  cir_media_attr_t rx_attr;   // modules but the resampler, concealment frames
  cir_media_attr_t out_attr;  // the resampler and the sample buffer
  // The twelve modules; once the line is built it holds their creator references.
  cir_module_t* net_rx;
  cir_module_t* fec_rx;
  cir_module_t* rtp_rx;
  cir_module_t* retx_req;
  cir_module_t* depack;
  cir_module_t* fsb_node;
  cir_module_t* decoder;
  cir_module_t* vqe;
  cir_module_t* mixer;
  cir_module_t* usr_vol;
  cir_module_t* sys_vol;
  cir_module_t* resampler;
  bool line_built;
  osm_obj_member<cir_frame_stream_buff_t, cir_frame_stream_buff_release> fsb;  // "aud-fsb"
  // "pktframe_array": what the RTP receiver delivered since the last tick
  osm_obj_member<osm_array_t, osm_array_release> pkt_frames;
  cir_audio_sample_buff_t* asb;  // open to close; the pointer is guarded by asb_lock
  int32_t asb_lock;
  // The resampler's output format as the pull compares it (atomic references).
  uint32_t out_rate;
  uint32_t out_channels;
  uint32_t out_sample_type;
  // The holders below end in the release hook, in its order.
  osm_obj_member<osm_mvhist_t, osm_mvhist_release> latency;  // "aud-latency"
  osm_obj_member<osm_mvwnd_t, osm_mvwnd_release> sch_err;    // "sch-err"
  osm_obj_member<osm_mvwnd_t, osm_mvwnd_release> pull_wnd;   // "aud-pull-xsmplcnt"
  cir_audio_rx_wnd_max_t sch_err_max;   // the largest values of the two windows, read by every tick
  cir_audio_rx_wnd_max_t pull_wnd_max;
  osm_tasktimer_t* play_timer;
  osm_obj_member<cir_rtp_net_analyze_rx_t, cir_rtp_net_analyze_rx_release> analyzer;
  osm_obj_member<cir_stream_audio_sub_ml_t, cir_stream_audio_sub_ml_release> sub_ml;
  cir_audio_rx_param_t param;
  uint32_t fadeout_ms;
  // Playout.
  int32_t state;
  uint32_t target_fsd;
  double sch_err_avg;
  int64_t last_tick_ns;
  int32_t pending_ms;
  int32_t expected_ms;
  int32_t pending_cnt;
  int64_t pending_start_ts;
  int64_t ts_incr;  // RTP timestamp of one frame
  int64_t last_ts;  // the playout timeline: moved by played, concealed and removed frames
  int64_t last_seq;
  const char* last_kind;
  int64_t last_discard_ns;
  int64_t last_frame_seq;  // of the last frame actually played
  int64_t last_frame_ts;
  int64_t last_marker_ts;
  int32_t talk_id;             // chunk id of the last played frame, -1 none
  int64_t short_pull_log_ns;   // the pulling thread's last "fell short" line
  cir_audio_rx_rtst_t rtst;
  cir_audio_rx_stats_t st;
} cir_stream_audio_rx_t;

inline cir_stream_audio_rx_t* cir_audio_rx_of(cir_stream_t* s) { return reinterpret_cast<cir_stream_audio_rx_t*>(s); }

// Relaxed reads and writes of a field shared with another thread.
template <typename T>
inline T cir_audio_rx_load(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void cir_audio_rx_store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

extern const char kCirAudioRxTag[];  // "S.A.RX"

// A stream key of the module controls 0x1001 to 0x1003: the module (the
// voice-quality flow, else the user volume), its key and the value's kind.
typedef struct cir_audio_rx_key_map {
  int32_t stream_key;
  bool vqe;
  int32_t module_key;
  bool is_double;
} cir_audio_rx_key_map_t;
// The entry of the key, or null.
const cir_audio_rx_key_map_t* cir_audio_rx_find_module_key(int32_t stream_key);

// ---- playout and discard rules (cir_stream_audio_rx_playout.cpp) ----------

const char* _rx_state_to_str(int32_t state);
// The play timer's callback (every 10 ms on the stream's queue).
void _rx_play_timer_on_schedule(void* stream);
// The on-demand task of the pull: data = the pull's frame, args = (time, requested samples).
void _stream_rx_task_get_frame(cir_task_ctx_t* ctx);
void _rx_play_frame_by_player_state(cir_stream_audio_rx_t* s, cir_frame_t* head, int64_t now, uint32_t target,
                                    uint32_t fsb_ms, uint32_t asb_ms);
uint32_t _rx_get_target_frame_latency(cir_stream_audio_rx_t* s, int64_t now);
void _rx_update_schedule_error(cir_stream_audio_rx_t* s, int64_t now);
bool _rx_check_expecting_frame_to_play(cir_stream_audio_rx_t* s, cir_frame_t* frame);
void _rx_state_change_with_log(cir_stream_audio_rx_t* s, int32_t state, uint32_t fsb_ms, uint32_t asb_ms, int site);
void _rx_play_one_frame(cir_stream_audio_rx_t* s, int64_t now, cir_frame_t* frame, uint32_t asb_ms);
// FSB length in ms: 0 empty, 20 for one frame, else the span + 20.
uint32_t _rx_fsb_length_ms(cir_stream_audio_rx_t* s);
// The largest value in the window, at least `floor`; `m` keeps what earlier
// reads of the same window found.
int64_t _rx_wnd_max(osm_mvwnd_t* w, cir_audio_rx_wnd_max_t* m, int64_t floor);
// Whole ms since the frame arrived (signed).
int64_t _rx_frame_stay_ms(const cir_frame_t* frame, int64_t now);
bool _rx_remove_head_frame(cir_stream_audio_rx_t* s, int64_t now);
void _rx_shrink_fsb_by_staytime(cir_stream_audio_rx_t* s, int64_t now);
uint32_t _rx_shrink_fsb_length_in_run(cir_stream_audio_rx_t* s, uint32_t target, int32_t rxed, int64_t now);
uint32_t _rx_shrink_fsb_length_in_silence_run(cir_stream_audio_rx_t* s, int64_t now);

// ---- concealment and talk-spurt tracking (cir_stream_audio_rx_rtst.cpp) ---

// Sends the frame out of the frame-sync buffer node and runs the rest of
// the line (decoder to sample buffer) before it returns.
void _rx_run_from_fsb_node(cir_stream_audio_rx_t* s, cir_frame_t* frame);
void _rx_playout_gen_plc(cir_stream_audio_rx_t* s);
void _rx_playout_plc_frame(cir_stream_audio_rx_t* s, int64_t now);
void _rx_playout_update_last_frame(cir_stream_audio_rx_t* s, int64_t ts, int64_t seq, const char* kind, int64_t now);
bool _rx_rtst_init(cir_stream_audio_rx_t* s);
void _rx_rtst_release(cir_stream_audio_rx_t* s);
void _rx_rtst_add_with_type(cir_stream_audio_rx_t* s, int32_t code);
void _rx_rtst_add_current(cir_stream_audio_rx_t* s);
void _rx_rtst_add(cir_stream_audio_rx_t* s, cir_frame_t* frame);
void _rx_rtst_add_talk(cir_stream_audio_rx_t* s);
void _rx_rtst_wait_end_with_state(cir_stream_audio_rx_t* s, int32_t code);
void _rx_rtst_wait_end_with_spike(cir_stream_audio_rx_t* s, int32_t pending, int64_t pending_start_ts, int64_t ts,
                                  uint32_t clock_rate);
void _rx_rtst_finish(cir_stream_audio_rx_t* s);
void _rx_rtst_summarize_string(cir_stream_audio_rx_t* s);
// "Track c" of the play step: the run, and the S or L total for those codes.
void _rx_rtst_track(cir_stream_audio_rx_t* s, int32_t code);
const char* _rx_rtst_text(const cir_stream_audio_rx_t* s);  // "" without a text

// ---- statistics (cir_stream_audio_rx_stat.cpp) ------------------------------

bool _rx_stat_create(cir_stream_audio_rx_t* s);
void _rx_stat_release(cir_stream_audio_rx_t* s);
// Open: every counter and the stop-log texts.
void _rx_stat_reset_counters(cir_stream_audio_rx_t* s);
void _rx_print_info(cir_stream_audio_rx_t* s);
void _rx_stat_stop_log(cir_stream_audio_rx_t* s);
// The pull statistics task "update_smplcnt_wnd": args = (time, requested samples, rate, sample buffer count).
void _rx_task_update_smplcnt_wnd(cir_task_ctx_t* ctx);
void _rx_stat_add_u32(cir_audio_rx_u32_pair_t* pair, uint32_t value);
// A played frame's experienced delay into the delay histogram.
void _rx_stat_add_delay(cir_stream_audio_rx_t* s, int64_t delay_ms);
