// Inside the voice-quality flow: the instance record and the steps its three
// modules (capture path, render side, attributes and keys) share. Only those
// modules, their tests and their benchmark include this header.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "media/core/cir_media_line.h"
#include "media/core/cir_module.h"
#include "media/flows/cir_flow_vqe.h"
#include "media/nodes/cir_hpf.h"
#include "media/util/cir_audio_sample_buff.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "media/vqe/cir_vqe_agc.h"
#include "media/vqe/cir_vqe_ns.h"
#include "media/vqe/cir_vqe_vad.h"
#include "runtime/osm_array.h"
#include "runtime/osm_math_st.h"

// The text of the four labels around the attribute sets.
inline constexpr char kCirFlowVqeLabel[] = "--------------------";

enum : uint32_t {
  CIR_FLOW_VQE_MAX_CHANNELS = 2,
  // One render block and the scratch of a discard step: 960 samples of two
  // channels of 4 bytes (20 ms at 48 kHz).
  CIR_FLOW_VQE_RENDER_BLOCK_BYTES = 7680,
  CIR_FLOW_VQE_RENDER_STEP_SAMPLES = 960,
  // The output power is measured over one 10 ms block of the lowest 16 kHz band.
  CIR_FLOW_VQE_OUT_POWER_SAMPLES = 160,
};

typedef struct cir_bfw_vqe {
  cir_module_t mod;
  uint32_t bw_type;
  uint32_t sample_type;       // FLOAT
  uint32_t proc_sample_type;  // FLOATS16
  uint32_t channels;
  // The nine capture nodes, in declared order (each the creator's reference).
  cir_module_t* cd;
  cir_module_t* hpf;
  cir_module_t* pre_ns;
  cir_module_t* ns;
  cir_module_t* aec;
  cir_module_t* vad;
  cir_module_t* gs;
  cir_module_t* agc;
  cir_module_t* cng;
  cir_hpf_t* hpf_state;                       // handed to the hpf node
  cir_vqe_ns_t* ns_inst;                      // shared by pre_ns and ns; null for a type without a suppressor
  cir_vqe_vad_t* vad_inst;                    // handed to the vad node
  cir_vqe_agc_t* agc_inst;                    // handed to the agc node
  cir_audio_util_band_filter_t* band_filter;  // merges band-split blocks (10 ms)
  cir_audio_sample_buff_t* capture_asb;       // "fl_vqe_asb": joins blocks into 20 ms frames
  cir_vqe_adj_t adj;
  uint8_t voice_flag;   // a block of the current 20 ms frame had near-end voice
  float out_power_sum;  // output powers of the blocks of the current 20 ms frame
  const char* attr_label;
  cir_bfw_vqe_attr_t attr;  // in force
  const char* end_label;
  const char* staged_label;
  cir_bfw_vqe_attr_t staged;  // written by set, brought into force by apply all
  const char* staged_end_label;
  cir_vqe_stat_obj_t* stat;
  // Render side.
  int64_t render_buffed_samples;        // per channel, in render_frames and render_asb together
  osm_array_t* render_frames;           // far-end frames, oldest first; open to close
  cir_audio_sample_buff_t* render_asb;  // "fl_vqe_render_asb": a frame's unread rest
  cir_media_line_t* render_line;        // the resampler alone
  cir_module_t* resampler;
  uint32_t render_frame_count;  // reference blocks since init or reset
  osm_math_sti64_t delay_win;   // render delay in ms, emptied at every print
  osm_math_sti64_t delay_total;
  osm_math_stflt_t buffed_win;  // buffered far-end length in ms
  osm_math_stflt_t buffed_total;
  uint8_t first_target_received;  // a capture frame arrived since init or reset
  int64_t render_discarded;       // samples dropped since init, reset or echo-path change
  int64_t render_zero_filled;     // zero samples inserted since then
} cir_bfw_vqe_t;

inline cir_bfw_vqe_t* cir_bfw_vqe_of(cir_module_t* m) { return reinterpret_cast<cir_bfw_vqe_t*>(m); }

// Sample rate of the flow's bandwidth and samples per channel of `ms`.
uint32_t _bfw_vqe_rate(const cir_bfw_vqe_t* f);
uint32_t _bfw_vqe_samples(const cir_bfw_vqe_t* f, uint32_t ms);

// ---- capture path (cir_flow_vqe.cpp) ---------------------------------------------

// Resets buffers, nodes, statistics and adjuster (OPENED, STARTED, PAUSED).
bool _bfw_vqe_reset(cir_module_t* m, bool flag);
// Target of the capture line: one processed 10 ms block. OK_NO_OUTPUT while
// the 20 ms frame is incomplete; OK once it went out; -100 on failure.
int32_t _bfw_vqe_on_media_completed(void* flow, const cir_origin_t* sender, cir_frame_t* frame);

// ---- render side (cir_flow_vqe_render.cpp) ---------------------------------------

// Open: the frame list and the sample buffer for the flow's format; false
// (with an assertion line) when they cannot be made.
bool _bfw_vqe_render_open(cir_bfw_vqe_t* f);
// Close and uninit: the frame list and the sample buffer go.
void _bfw_vqe_render_close(cir_bfw_vqe_t* f);
// Reset: buffer, list, counters and total statistics emptied.
void _bfw_vqe_render_reset(cir_bfw_vqe_t* f);
int32_t _bfw_vqe_on_farend_media_completed(void* flow, const cir_origin_t* sender, cir_frame_t* frame);
void _bfw_vqe_render_analysis(cir_bfw_vqe_t* f, int64_t capture_time_ns);
void _bfw_vqe_render_sync_audio(cir_bfw_vqe_t* f, int64_t capture_time_ns);
uint32_t _bfw_vqe_render_get_samples(cir_bfw_vqe_t* f, uint32_t n, void* dst, uint32_t dst_size);
bool _bfw_vqe_render_discard_oldest_samples(cir_bfw_vqe_t* f, uint32_t n);
void _bfw_vqe_render_print_info(cir_bfw_vqe_t* f);
int32_t _bfw_vqe_ctrl_on_get_render_line(cir_module_t* m, uint32_t id, va_list* args);
int32_t _bfw_vqe_ctrl_on_echo_path_change(cir_module_t* m, uint32_t id, va_list* args);

// ---- attributes and keys (cir_flow_vqe_attr.cpp) ---------------------------------

int32_t _bfw_vqe_ctrl_on_apply_all(cir_module_t* m, uint32_t id, va_list* args);
int32_t _bfw_vqe_ctrl_on_set_param(cir_module_t* m, uint32_t id, va_list* args);
int32_t _bfw_vqe_ctrl_on_get_param(cir_module_t* m, uint32_t id, va_list* args);
int32_t _bfw_vqe_ctrl_on_modify_param(cir_module_t* m, uint32_t id, va_list* args);
void _bfw_vqe_apply_attr(cir_bfw_vqe_t* f);
int32_t _bfw_vqe_enable_aec(cir_bfw_vqe_t* f, int32_t value);
int32_t _bfw_vqe_enable_ns(cir_bfw_vqe_t* f, int32_t value);
int32_t _bfw_vqe_enable_stat(cir_bfw_vqe_t* f, int32_t value);
int32_t _bfw_vqe_enable_auto_aec(cir_bfw_vqe_t* f, int32_t value);
int32_t _bfw_vqe_mdfy_res_lev_tx(cir_bfw_vqe_t* f, double value);
void _bfw_vqe_print_attr(cir_bfw_vqe_t* f, const char* heading);
