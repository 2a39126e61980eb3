// The video stream's record and the internals of its rate control
// (mrl_stream_video_rc.cpp).
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/stream/mrl_fps_regulator.h"
#include "callengine/stream/mrl_stream_int.h"
#include "callengine/stream/mrl_stream_video.h"
#include "callengine/stream/mrl_stream_vrecv.h"
#include "runtime/osm_workqueue.h"

// CCFS states as the rate control reports them.
enum : uint32_t {
  MRL_CCFS_DEFAULT = 0,
  MRL_CCFS_COMPETING = 1,
  MRL_CCFS_PROBING = 2,
  MRL_CCFS_THROTTLED = 3,
};

enum : int32_t {
  MRL_MLV_NORMAL = 0,
  MRL_MLV_LOW = 1,
  MRL_MLV_PROBING = 2,
};

// Rate control of a conference send stream that holds the encoder at the
// media engine's required bitrate. The rate control's unit operations, the
// low timer and the stream's own stop, close and network-change slots all
// run on the call's work queue, and only there is the record touched, freed
// or re-created.
typedef struct mrl_video_mlv {
  int32_t state;
  uint32_t reqd_kbps;    // 0 until the media engine first reports one
  uint32_t ccfs_kbps;    // the last target the rate control offered
  uint32_t low_exp_sec;  // how long the next LOW period lasts
  uint32_t max_low_exp_sec;
  float reach_f;
  osm_wqtimer_t* low_timer;  // holds a stream reference while set
} mrl_video_mlv_t;

// The outstanding change of the send channel (req_id -1: none).
typedef struct mrl_video_chan_chg {
  int32_t req_id;
  uint32_t chan_id;
  osm_ostr_t* chan_name;  // retained
  mrl_stream_completion_cb cb;
  void* user_data;
} mrl_video_chan_chg_t;

// The video stream record: the stream base, then the video fields. The base
// zero-fills it.
typedef struct mrl_stream_video {
  mrl_stream_t base;
  uint32_t last_ccfs_state;
  mrl_video_mlv_t* mlv;  // null without MLV
  int64_t clock_rate;
  uint32_t codec;
  uint32_t codec_variant;
  int32_t max_fps;        // 0 or less: no regulators
  int32_t max_res_class;  // media-engine class 0-4
  // Made at open on the work queue, released by the release function: the
  // capture thread may still hold one after a stop.
  mrl_fps_regulator_t* reg;
  mrl_fps_regulator_t* hard_reg;
  mrl_stream_vrecv_t vrecv;  // receive streams
  // The receive stream's channel names as created, for the delivering
  // threads: the base releases its own at stop on the work queue while a
  // delivery may still read them. Released by the release function.
  osm_ostr_t* rx_chan_name;
  osm_ostr_t* rx_tagged_chan_name;
  // The stream's user data as created, for the receive callback: the base
  // clears its own at close on the work queue.
  void* rx_user_data;
  // Guards `mon`: written by the media-engine event handler, read by
  // mrl_stream_video_get_mon_info (spin lock).
  int32_t mon_lock;
  mrl_video_mon_info_t mon;
  mrl_video_chan_chg_t chg;  // work queue only
  // Class of the last received frame (5: none since start); written on the
  // media engine's thread.
  std::atomic<int32_t> rx_res_class;
  // The armed received-resolution notification. `await_res` (0: none) is
  // also read on the media engine's thread; the rest is work queue only.
  std::atomic<int32_t> await_res;
  mrl_stream_video_res_recv_cb res_cb;
  void* res_ud;
  osm_wqtimer_t* res_timer;  // holds a stream reference
} mrl_stream_video_t;

inline mrl_stream_video_t* _mrl_video(mrl_stream_t* s) { return reinterpret_cast<mrl_stream_video_t*>(s); }

// The target clamp shared by the video and presentation send streams: the
// requested kbps raised to the minimum, then lowered to the maximum, stored
// and staged as the media engine's target-bitrate control (the same key for
// both kinds) when it changed; logged under the caller's tag.
void _mrl_stream_apply_target_bitrate(mrl_stream_t* s, uint32_t kbps, const char* tag);
// Interface slots of the send stream.
void _video_iface_set_target_bitrate(mrl_stream_t* s, uint32_t kbps);
void _video_iface_set_hq_mode(mrl_stream_t* s, bool on);
// The rate-control interface: the MLV variant or the FEC-probing one.
mrl_stream_rc_iface_t _mrl_stream_video_rc_iface(bool mlv);
// MLV record life: init allocates from the stream's zone; stop cancels the
// low timer; uninit stops and frees. A local network change runs both.
bool _mlv_rctrl_init(mrl_stream_t* s);
void _mlv_rctrl_stop(mrl_stream_t* s);
void _mlv_rctrl_uninit(mrl_stream_t* s);
void _mrl_stream_video_rc_local_net_changed(mrl_stream_t* s);
const char* _mlv_rctrl_state_str(int32_t state);
