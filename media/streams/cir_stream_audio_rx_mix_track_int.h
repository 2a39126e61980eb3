// Inside the receive-mix track: its record, for the track and its tests.
#pragma once

#include "media/core/cir_media_line.h"
#include "media/core/cir_module.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream_audio_rx_mix_common.h"
#include "media/streams/cir_stream_audio_rx_mix_track.h"
#include "media/streams/cir_track_rtst.h"
#include "media/util/cir_audio_sample_buff.h"
#include "media/util/cir_frame_stream_buff.h"
#include "media/util/cir_stat_uhist.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_math_st.h"

// The track's modules: the receive line's, then the decode line's.
enum cir_arm_track_mod_idx : int {
  CIR_ARM_TRK_RTP_RECEIVER,
  CIR_ARM_TRK_RBD,
  CIR_ARM_TRK_MPROBE,
  CIR_ARM_TRK_DEPACK,
  CIR_ARM_TRK_FSB,
  CIR_ARM_TRK_DECODER,
  CIR_ARM_TRK_VOL,
  CIR_ARM_TRK_MOD_COUNT,
};

enum : size_t { CIR_ARM_TRK_EDF_BINS = 24 };

struct cir_stream_audio_rx_mix_track {
  osm_obj_t obj;
  char name[16];
  uint8_t active;
  uint8_t mute;
  uint8_t dec_skip;
  uint32_t mute_fadeout_elapsed_ms;
  uint32_t mute_fadeout_ms;
  uint32_t ssrc;
  uint8_t high_prio;
  uint32_t src_ch_id;
  uint32_t dst_ch_id;
  float last_level;  // dB
  float talking_score;
  uint8_t talking;
  float vol_db;
  cir_media_attr_t src_attr;  // ssrc and crypto cleared
  cir_arm_res_t res;            // the stream's queue and factory; "track-evtq"
  cir_media_line_t* rx_line;    // "rx.line"
  cir_media_line_t* dx_line;    // "dx.line"
  bool rx_built;
  bool dx_built;
  cir_frame_stream_buff_t* fsb;  // "track-fsb", the jitter buffer
  cir_module_t* mods[CIR_ARM_TRK_MOD_COUNT];
  cir_audio_sample_buff_t* asb;  // "dxline", decoded samples
  uint32_t target_ms;
  osm_list_t node;  // in the stream's track list; owner = the track
  int64_t last_decode_ns;
  int64_t activation_ns;
  int32_t state;  // cir_arm_trk_state_e
  int64_t last_seq;
  int64_t last_ts;
  int32_t last_talk_id;
  int64_t wait_start_count;
  int64_t last_dscd_ns;
  uint32_t dscd_thre_ms;      // shrink-silence threshold
  uint32_t staytime_thre_ms;
  uint32_t dscd_intv_ms;
  uint32_t guard_ms;
  uint32_t dscd_cnt_at_once;
  cir_stat_aud_dejitter_t dj;
  cir_track_rtst_t rtst;
  osm_math_stu32_t xod_recent, xod_total;
  osm_math_stu32_t target_recent, target_total;
  osm_math_stu32_t edf_recent, edf_total;
  osm_math_stu32_t fsb_recent, fsb_total;
  uint32_t last_edf;
  cir_stat_uhist_t* edf_hist;
  int64_t rx_packets;
  int32_t print_count;
  struct {
    int64_t rx_packets, played, played_received, concealed, spike;
  } snap;
};
