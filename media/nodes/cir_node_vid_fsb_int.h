// Inside the video frame-sync buffer node: its instance record and one
// expiry of its schedule timer.
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/nodes/cir_node_vid_fsb.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "media/transport/cir_rtp_retxer.h"
#include "media/util/cir_frame_stream_buff.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_tasktimer.h"

enum : uint32_t {
  CIR_VID_FSB_TIMER_MS = 20,
  CIR_VID_FSB_MAX_REQ_LIST = 30,  // largest request list (key 0x1000's upper bound)
};

// Counters beside the statistics record, printed at stop.
typedef struct cir_internal_stat_vid_fsb {
  uint64_t expiries;
  uint32_t dumps;
  uint32_t discarded_at_play;
  osm_math_sti64_t late_wakeup_short;  // ms; emptied by every state dump
} cir_internal_stat_vid_fsb_t;

typedef struct cir_node_vid_fsb {
  cir_module_t mod;
  // Settings.
  uint32_t max_buff_time_ms;
  uint32_t min_buff_time_ms;
  uint32_t shrink_mon_sec;
  uint32_t buf_shrink_unit_ms;
  bool enable_retrans;
  uint32_t max_req_con_retrans_cnt;
  uint32_t codec;  // cir_video_codec_type_e
  uint32_t ts_res;
  // Buffering (times in monotonic ns).
  int32_t state;  // cir_vid_fsb_state_e
  int64_t curr_buff_time;
  int64_t tar_buff_time;
  bool base_set;
  int64_t base_rtp_ts;
  int64_t base_rcvd_time;
  int64_t last_rtp_ts;
  int64_t rtt_ns;
  uint32_t max_xod_ms;
  int64_t last_fire_time;
  cir_frame_t* last_played;  // retained: the last frame of the slot played last
  // Owned objects.
  osm_zone_t* zone;                   // "node_vid_fsb"
  osm_hashmap_t* map_frm_rcvd_time;   // extended timestamp -> arrival of its latest packet
  osm_mvwnd_t* wnd_buff_dur;          // required buffering times (ns)
  cir_frame_stream_buff_t* fsb;       // "vid-fsb"
  cir_rtp_retxer_t* retxer;           // "vid_rtp_retxer", or null
  osm_tasktimer_t* timer;
  cir_rtp_net_analyze_rx_t* nanlz;    // retained, or null
  bool subscribed;                    // to UPDATE_RTT and FBM_PEI
  // The decoder asked for a key frame (FBM_PEI) and none has been played
  // since: the frames before the next complete key frame cannot be decoded.
  bool need_key;
  // ... and the error lies in the base layer, which every later picture
  // refers to: resending the delta frames before that key frame is wasted
  // on the sender's link, which the key frame needs.
  bool base_lost;
  int32_t last_key_pid;  // picture id of the last key frame played, or -1
  // Statistics.
  cir_stat_vid_fsb_t stat;
  cir_internal_stat_vid_fsb_t istat;
} cir_node_vid_fsb_t;

// One expiry of the schedule timer at `now` (monotonic ns). Runs on the
// node's queue.
void _vid_fsb_schedule_timer_on_fired_at(cir_node_vid_fsb_t* node, int64_t now);
