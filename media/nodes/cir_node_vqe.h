// The contract of the nine voice-quality nodes ("cd", "hpf", "pre_ns",
// "aec", "ns", "vad", "gs", "agc", "cng"): the per-block record that travels
// with every 10 ms block (frame extension 3), and what every node shares: the
// open check, the probe copy, the band-split bookkeeping, the control
// results with their log lines, and the attribute print.
//
// Blocks are 10 ms of channel-planar FLOATS16 samples (32-bit floats on the
// 16-bit scale); a band-split block holds, channel after channel, the
// channel's 160-sample bands of the band filter, lowest band first. Nodes run
// on the task queue of the flow's media line and take no locks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"

// The voice-quality record of one 10 ms block: the data of frame extension 3
// (CIR_FRAME_EXT_ID_VQE, 104 bytes with natural alignment). The flow adds it
// before the line runs and reads it back when the line completes.
typedef struct cir_vqe_frame_info {
  uint32_t ext_id;     // 3, written by cir_frame_make_extension
  uint32_t ext_one;    // 1, written by cir_frame_make_extension
  int32_t clip_cnt;    // samples of the block beyond the clipping threshold (cd)
  float input_power;   // mean power after the high-pass filter, FLOATS16 scale (hpf, or the flow)
  float output_power;  // mean power of the processed block (flow)
  uint8_t planar;      // 1: channel-planar payload (flow; probe copies clear it)
  uint8_t voice;       // 1: voice detected in the block (vad)
  uint8_t echo;        // 1: the echo canceller reported echo (aec)
  uint8_t band_split;  // 1: payload split into bands (nodes that split or merge)
  // The nodes' own area (16 bytes).
  int32_t aec_metric_word0;  // echo-canceller metric word 0
  double aec_level1;         // echo-canceller level 1
  // Echo-canceller levels 2 to 7: far-end output level, residual echo level,
  // return echo level (powers), echo return loss, echo return loss
  // enhancement, non-linear processing attenuation (dB).
  double aec_level2;
  double aec_level3;
  double aec_level4;
  double aec_level5;
  double aec_level6;
  double aec_level7;
  int32_t aec_metric_word1;   // non-zero when the canceller's metrics of the block are valid
  int32_t aec_delay_ms;       // the canceller's system delay in ms
  double tx_resource_level;   // transmit resource level 0..1: the analog capture level (flow)
} cir_vqe_frame_info_t;

static_assert(sizeof(cir_vqe_frame_info_t) == 104, "the VQE record is the 104 bytes of frame extension 3");
static_assert(offsetof(cir_vqe_frame_info_t, clip_cnt) == 8 && offsetof(cir_vqe_frame_info_t, planar) == 20 &&
                  offsetof(cir_vqe_frame_info_t, voice) == 21 && offsetof(cir_vqe_frame_info_t, echo) == 22 &&
                  offsetof(cir_vqe_frame_info_t, band_split) == 23 &&
                  offsetof(cir_vqe_frame_info_t, aec_metric_word0) == 24 &&
                  offsetof(cir_vqe_frame_info_t, aec_level1) == 32 &&
                  offsetof(cir_vqe_frame_info_t, aec_level2) == 40 &&
                  offsetof(cir_vqe_frame_info_t, aec_metric_word1) == 88 &&
                  offsetof(cir_vqe_frame_info_t, aec_delay_ms) == 92 &&
                  offsetof(cir_vqe_frame_info_t, tx_resource_level) == 96,
              "the VQE record's layout");

// Control keys of the nodes (the argument record of 0x102 to 0x104 is the
// key followed by the value, or for 0x103 by where the value is written).
enum : int32_t {
  CIR_VQE_KEY_CD_THRESHOLD = 0x2301,        // double
  CIR_VQE_KEY_AEC_INTENSITY = 0x2401,       // int 0..6
  CIR_VQE_KEY_AEC_EXTEND_FILTER = 0x2402,   // int 0..1
  CIR_VQE_KEY_AEC_METRICS = 0x2403,         // int 0..1
  CIR_VQE_KEY_NS_INTENSITY = 0x2501,        // int 0..3
  CIR_VQE_KEY_NS_BYPASS = 0x2502,           // int 0..1
  CIR_VQE_KEY_GS_GAIN = 0x2601,             // double
  CIR_VQE_KEY_AGC_TARGET_DB = 0x2701,       // int 0..31
  CIR_VQE_KEY_AGC_GAIN_DB = 0x2702,         // int 0..90
  CIR_VQE_KEY_AGC_MODE = 0x2703,            // int 0..2
  CIR_VQE_KEY_AGC_PAUSE_ANALOG = 0x2704,    // int 0..1
  CIR_VQE_KEY_VAD_INTENSITY = 0x2801,       // int 0..3
  CIR_VQE_KEY_CNG_NOISE_DB = 0x2901,        // int 30..100 (attenuation)
};

// The echo node's metrics control: the argument is a cir_vqe_aec_metrics_t*.
enum : uint32_t { CIR_VQE_CTRL_AEC_METRICS = 0x106 };

// The audio attribute every node copies at open.
typedef struct cir_node_vqe_attr {
  uint32_t codec_type;
  uint32_t bps;
  uint32_t bw_type;
  uint32_t sample_type;
  uint32_t channels;
} cir_node_vqe_attr_t;

// ---- open and blocks -----------------------------------------------------------

// The open check, in this order: "med_attr is null", "Invalid media
// type(%d)", "Invalid bw type(%d)", "Sample_type(%s) is not supported"
// (anything but FLOATS16), each an assertion line naming `func`. On success
// the audio part is copied into `out`.
bool cir_node_vqe_check_open(const cir_media_attr_t* attr, cir_node_vqe_attr_t* out, const char* func);
// Sample rate of the bandwidth and samples per channel of a 10 ms block.
uint32_t cir_node_vqe_rate(const cir_node_vqe_attr_t* attr);
uint32_t cir_node_vqe_frame_size(const cir_node_vqe_attr_t* attr);
// The record of the block, or null with the assertion "frame extension is
// NULL" naming `func`.
cir_vqe_frame_info_t* cir_node_vqe_get_info(cir_frame_t* frame, const char* func);
// True when the payload holds a whole 10 ms block of the opened format;
// otherwise the assertion "Invalid payload size(%u), needed(%u)" naming
// `func`.
bool cir_node_vqe_check_payload(const cir_node_vqe_attr_t* attr, cir_frame_t* frame, const char* func);
// Logs "called difference workqueue" (level 3, tag = the class name) when
// the caller does not run on the module's queue; the caller carries on.
void cir_node_vqe_check_queue(const cir_module_t* module);

// ---- band filters --------------------------------------------------------------

// Releases the filter in the slot (if any) and makes a new one for the
// attribute (10 ms); false when it cannot be made (the slot is then empty).
bool cir_node_vqe_filter_renew(cir_audio_util_band_filter_t** slot, const cir_node_vqe_attr_t* attr);
void cir_node_vqe_filter_drop(cir_audio_util_band_filter_t** slot);
// In place on the payload: split into bands (setting the band-split flag) or
// merge the bands (clearing it). Without a filter nothing changes.
void cir_node_vqe_split(cir_audio_util_band_filter_t* filter, cir_frame_t* frame, cir_vqe_frame_info_t* info);
void cir_node_vqe_merge(cir_audio_util_band_filter_t* filter, cir_frame_t* frame, cir_vqe_frame_info_t* info);

// ---- probes ----------------------------------------------------------------------

// The probe copy: when a probe is given, a duplicate of the block, merged to
// the full band with `filter` when it is band-split, converted to
// interleaved FLOAT (descriptor and record updated), lent to the probe's
// targets and released.
void cir_node_vqe_probe_copy(cir_module_t* module, cir_mediaprobe_t* probe, cir_audio_util_band_filter_t* filter,
                             cir_frame_t* frame);
// Control 0x100 of the nodes with a reference path ("aec", "agc"): on add
// makes (first time) two probes at the requested place with the suffixes
// "ref" and "tar" in slots[0] and slots[1] and adds the target to both; on
// remove takes it from each probe that exists. The task's result (0), or
// -100.
int32_t cir_node_vqe_ctrl_two_probes(cir_module_t* module, va_list* args, cir_mediaprobe_t** slots);

// ---- controls --------------------------------------------------------------------

// Control argument record readers.
int32_t cir_node_vqe_arg_key(va_list* args);
// -99 with "Failed to control. The control key(%d) does not supported" (level 3).
int32_t cir_node_vqe_unknown_key(const char* tag, int32_t key);
// Range tests; false with "Invalid value, ctrl_key=%d, value=%d(%f), should be
// %d(%f) ~ %d(%f)" (level 3).
bool cir_node_vqe_in_range_int(const char* tag, int32_t key, int32_t value, int32_t lo, int32_t hi);
bool cir_node_vqe_in_range_double(const char* tag, int32_t key, double value, double lo, double hi);
// True in OPENED, STARTED or PAUSED; otherwise "Invalid status %s" (level 3).
bool cir_node_vqe_apply_allowed(const char* tag, const cir_module_t* module);

// ---- attribute print -------------------------------------------------------------

// One attribute block at level 4: the reason, "<header>: <rule>", the
// attribute lines, and "End: <rule>" (the rule is twenty hyphens).
// Nothing is formatted when level 4 is not logged.
typedef struct cir_node_vqe_print {
  osm_log_mmsg_t msg;
  bool on;
} cir_node_vqe_print_t;

void cir_node_vqe_print_begin(cir_node_vqe_print_t* p, const char* tag, const char* reason, const char* header);
void cir_node_vqe_print_line(cir_node_vqe_print_t* p, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void cir_node_vqe_print_end(cir_node_vqe_print_t* p, const char* func, int line);
