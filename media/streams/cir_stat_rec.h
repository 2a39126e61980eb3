// Media statistics records: the plain records in which streams and nodes keep
// their counters, byte totals, bitrates, ratios and running statistics, the
// functions that empty them and the printers that turn a record into
// indented text. Owners fill the records; the call engine's statistics
// report blocks map onto them by field order, so the layouts are fixed.
//
// A printer replaces the content of the output string with one entry per
// field in storage order: "\n", indent + 2 blanks, the label, ": " and the
// value. Running statistics print as "min~max(m=mean,s=deviation,cnt=count)".
// The text argument of the printers is not read (callers pass "%s"). Log tag
// "CIR_STAT".
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/util/cir_stat_uhist.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_ostr.h"

enum : size_t { CIR_STAT_HIST_BINS = 24 };

// Audio frame stream buffer.
typedef struct cir_stat_aud_fsb {
  osm_math_stflt_t late_total;  // late time (ms) of every discarded frame
  int64_t rx_normal;
  int64_t discarded_late;
  osm_math_stflt_t late_normal;
  int64_t rx_restored;
  int64_t discarded_restored;
  osm_math_stflt_t late_restored;
} cir_stat_aud_fsb_t;

// De-jitter statistics of a receive-mix track (logged field by field by the
// track; no printer).
typedef struct cir_stat_aud_dejitter {
  osm_math_stu32_t target_fsb_delay;  // ms
  int64_t playout_total;
  int64_t playout_received;
  int64_t playout_generated;
  int64_t plc_in_talk;
  int64_t talk_spikes;
  int64_t frames_in_spikes;
  int64_t shrunk_silence;
  int64_t shrunk_ancient;
} cir_stat_aud_dejitter_t;

// Audio send.
typedef struct cir_stat_aud_tx {
  int32_t target_bitrate;  // bps
  uint8_t dtx;             // 0 off, 1 on
  int32_t sid_count;
} cir_stat_aud_tx_t;

// Voice-quality enhancement.
typedef struct cir_stat_aud_vqe {
  int32_t processed;  // 10 ms units
  osm_math_stflt_t system_delay;
  osm_math_stflt_t near_clipping;
  osm_math_stflt_t echo_clipping;
  osm_math_stdbl_t near_in_level;
  osm_math_stdbl_t near_out_level;
  osm_math_stdbl_t in_noise_level;
  osm_math_stdbl_t out_noise_level;
  osm_math_stdbl_t in_echo_level;
  osm_math_stdbl_t out_echo_level;
  osm_math_stdbl_t echo_after_af;
  osm_math_stdbl_t echo_after_nlp;
  osm_math_stdbl_t far_out_level;
  osm_math_stdbl_t erl;
  osm_math_stdbl_t erle;
  osm_math_stdbl_t nlp;
} cir_stat_aud_vqe_t;

// Network receive.
typedef struct cir_stat_net_rx {
  osm_math_stu32_t xod_entire;  // ms
  osm_math_stu32_t xod_short;   // ms
} cir_stat_net_rx_t;

// RTP receive. `packets` excludes duplicates, which `duplicated` counts.
typedef struct cir_stat_rtp_rx {
  int64_t bytes;  // payload only
  uint32_t packets;
  uint32_t bitrate_total;
  uint32_t bitrate_recent;
  uint32_t bitrate_min;
  uint32_t bitrate_max;
  double ts_step;
  osm_math_stu32_t xod;  // ms
  double loss_total;
  double loss_recent;
  double loss_min;
  double loss_max;
  uint32_t duplicated;
  uint32_t misordered;
  cir_stat_hist_bin_t xod_hist[CIR_STAT_HIST_BINS];
} cir_stat_rtp_rx_t;

// RTP send.
typedef struct cir_stat_rtp_tx {
  int64_t bytes;  // payload only
  uint32_t packets;
  uint32_t bitrate_total;
  uint32_t bitrate_recent;
  uint32_t bitrate_min;
  uint32_t bitrate_max;
  double ts_step;
} cir_stat_rtp_tx_t;

// FEC receive.
typedef struct cir_stat_fec_rx {
  uint32_t rtp_packets;
  int64_t rtp_bytes;
  uint32_t fec_packets;
  int64_t fec_bytes;
  uint32_t fec_bitrate;
  uint32_t restored;
  float restored_rate;
} cir_stat_fec_rx_t;

// FEC send.
typedef struct cir_stat_fec_tx {
  int64_t bytes;
  uint32_t packets;
  uint32_t bitrate;
} cir_stat_fec_tx_t;

// Presentation video frame-sync buffer.
typedef struct cir_stat_pt_fsb {
  uint32_t put;
  uint32_t late;
  uint32_t discarded;
  uint32_t played;
  osm_math_sti32_t remain_ms;
  osm_math_stu32_t late_ms;
  osm_math_sti64_t late_wakeup_ms;
} cir_stat_pt_fsb_t;

// Video decoder.
typedef struct cir_stat_vid_decoder {
  char codec[8];
  uint32_t rx_packets;
  uint32_t defrag_dropped_packets;
  uint32_t sent_frames_est;
  uint32_t decoded_whole;
  uint32_t decoded_partial;
  uint32_t dropped_frames;
  uint32_t failed_frames;
  char err_place[36];
  int64_t err_code;
  int64_t rx_bytes;
  int64_t decoded_bytes;
  osm_math_stu32_t input_interval;
  osm_math_stu32_t decode_interval;
} cir_stat_vid_decoder_t;

// Video encoder.
typedef struct cir_stat_vid_encoder {
  char codec[8];
  uint32_t rx_frames;
  uint32_t encoded_frames;
  uint32_t codec_skipped;
  uint32_t app_dropped;
  uint32_t failed_frames;
  char err_place[36];
  int64_t err_code;
  uint32_t tx_packets;
  int64_t expected_bytes;
  int64_t target_rate;
  int64_t encoded_bytes;
  osm_math_sti64_t encode_interval;
  osm_math_stu32_t frame_bytes;
  osm_math_stu32_t cpu_drop_time;
} cir_stat_vid_encoder_t;

// Video frame-sync buffer.
typedef struct cir_stat_vid_fsb {
  char status[16];
  osm_math_stflt_t jitter_ms;
  uint32_t target_jitter_ms;
  uint32_t played_frames;
  uint32_t put_packets;
  uint32_t duplicated;
  uint32_t discarded;
  uint32_t retrans_requests;
  uint32_t retrans_restored;
  uint32_t retrans_duplicated;
  uint32_t retrans_discarded;
  osm_math_sti64_t late_wakeup_ms;
} cir_stat_vid_fsb_t;

// One resolution of a video coder: the picture size and class it coded or
// decoded at and how long, how much and how well. PSNR and SSIM are running
// records of dB values (their last value is not printed).
typedef struct cir_stat_vid_resolution {
  uint16_t width;
  uint16_t height;
  uint32_t resolution_type;  // cir_resolution_type_e
  uint32_t layer_id;         // NO 0, BASE, ENHANCE_1, ENHANCE_2
  int64_t time_ms;           // time the codec stayed on this resolution
  int64_t bytes;
  uint32_t frames;
  osm_math_stdbl_t psnr;  // dB
  osm_math_stdbl_t ssim;
} cir_stat_vid_resolution_t;

// Emptying: each zeroes the whole record, accumulators included.
void cir_stat_aud_dejitter_init(cir_stat_aud_dejitter_t* st);
int32_t cir_stat_aud_fsb_init(cir_stat_aud_fsb_t* st);  // 0
void cir_stat_aud_tx_init(cir_stat_aud_tx_t* st);
void cir_stat_aud_vqe_init(cir_stat_aud_vqe_t* st);
void cir_stat_fec_rx_init(cir_stat_fec_rx_t* st);
void cir_stat_fec_tx_init(cir_stat_fec_tx_t* st);
// Every bin's name becomes empty and its count 0.
void cir_stat_hist_bin_init(cir_stat_hist_bin_t* bins, size_t count);
void cir_stat_net_rx_init(cir_stat_net_rx_t* st);
void cir_stat_pt_fsb_init(cir_stat_pt_fsb_t* st);
void cir_stat_rtp_rx_init(cir_stat_rtp_rx_t* st);
void cir_stat_rtp_tx_init(cir_stat_rtp_tx_t* st);
void cir_internal_stat_vid_fsb_init(cir_stat_vid_fsb_t* st);

// Printers (record, ignored text, output, indent). A null record or output
// string prints nothing.
void cir_stat_aud_fsb_print(const cir_stat_aud_fsb_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_aud_tx_print(const cir_stat_aud_tx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_aud_vqe_print(const cir_stat_aud_vqe_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_fec_rx_print(const cir_stat_fec_rx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_fec_tx_print(const cir_stat_fec_tx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_net_rx_print(const cir_stat_net_rx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_pt_fsb_print(const cir_stat_pt_fsb_t* st, const char* fmt, osm_ostr_t* out, int indent);
// The histogram's table is the value of "Histogram of xod".
void cir_stat_rtp_rx_print(const cir_stat_rtp_rx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_rtp_tx_print(const cir_stat_rtp_tx_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_vid_decoder_print(const cir_stat_vid_decoder_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_vid_encoder_print(const cir_stat_vid_encoder_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stat_vid_fsb_print(const cir_stat_vid_fsb_t* st, const char* fmt, osm_ostr_t* out, int indent);
// The bins as a table: "\n   NAME|" and "%5s|" per name, "\n  COUNT|" and
// "%5d|" per count, "\nPROB(%)|" and "%5.1f|" per share of the total in
// percent (0 for all when the total is 0), then "\n". The indent is not
// used; nothing is written without bins or output.
void cir_stat_hist_bin_print(const cir_stat_hist_bin_t* bins, size_t count, const char* fmt, osm_ostr_t* out,
                             int indent);
