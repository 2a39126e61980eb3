// The call engine's camera-video streams: one send stream ("T-VID") that
// carries the local camera frames into the media engine's normal video send
// stream, and receive streams ("R-VID") that hand the media engine's decoded
// frames to the application. Each is an mrl_stream_t of kind video; its rate
// control is in mrl_stream_video_rc.cpp.
//
// The send functions run on the application's capture thread, the receive
// callback on the media engine's thread or on the delivery work queue given
// at create; every other function runs on the stream's work queue. Log tag
// "mSTREAM_V".
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_vrecv.h"
#include "runtime/osm_workqueue.h"

// One captured frame handed to a video send stream.
typedef struct mrl_vidfrm {
  uint32_t format;  // 0: I420
  const void* data;
  uint64_t size;  // bytes at data
  uint32_t width;
  uint32_t height;
  uint32_t rotation;      // 0-3: 0, 90, 180, 270 degrees
  uint32_t scaling_mode;  // 0-2
  uint8_t user_data[64];
  uint64_t user_data_len;  // 0-64
  int64_t timestamp;       // ticks of the stream's clock rate
} mrl_vidfrm_t;

// One decoded frame of a video receive stream, valid during the callback.
typedef struct mrl_recv_vidfrm {
  uint32_t format;  // always 0 (I420)
  const void* data;
  uint64_t size;
  uint32_t width;
  uint32_t height;
  uint32_t rotation;  // 0-3
  const void* user_data;  // null when the length is 0
  uint64_t user_data_len;
  const char* src_userid;
  const char* src_svcid;
  const char* chan_name;         // the sub-group channel, null in the main room
  const char* tagged_chan_name;  // null when none
  mrl_stream_t* stream;
} mrl_recv_vidfrm_t;

// Whether a send stream takes a frame with this timestamp now (its frame-rate
// regulator's answer; false when the stream is not started).
bool mrl_stream_video_get_send_available(mrl_stream_t* stream, int64_t timestamp);
// Sends one frame; true when taken (sent, or dropped while paused). A frame
// shorter than its I420 size (w*h + 2*ceil(w/2)*ceil(h/2)) or with a side of
// 0 or above 65535 is refused.
bool mrl_stream_video_send(mrl_stream_t* stream, const mrl_vidfrm_t* frame);

// The debug-monitor figures of a video stream: the current resolution
// class's size and layer, then the send or the receive figures. Bit rates
// are in bit/s except the encoder's target (kbit/s).
typedef struct mrl_video_mon_info {
  uint16_t width;
  uint16_t height;
  uint32_t layer;
  union {
    struct {
      uint32_t spare;
      uint32_t encoded;
      uint32_t skipped;
      uint32_t dropped;
      uint32_t failed;
      uint32_t value;
      uint32_t target_kbps;
      float fps;
      uint32_t rtp_bps;
      uint32_t fec;
    } tx;
    struct {
      uint32_t decoded;
      uint32_t dropped;
      uint32_t skipped;
      uint32_t failed;
      float fps;
      uint32_t fsb_cur_ms;
      uint32_t fsb_tar_ms;
      uint32_t retx_req;
      uint32_t retx_res;
      uint32_t rtp_bps;
      uint32_t fec;
      uint32_t value;
    } rx;
  } u;
} mrl_video_mon_info_t;

// Copies the stream's latest monitoring figures into `out`; false for no
// stream or a stream that is not a video stream.
bool mrl_stream_video_get_mon_info(mrl_stream_t* stream, mrl_video_mon_info_t* out);

// The maximum resolution (mrl_video_res: 0 UNDEFINED, 1 THUMBNAIL, 2 QVGA,
// 3 VGA, 4 HD_FHD, 5 UHD) of a video stream; 0 with an assertion line for
// no stream or one that is not a video stream.
uint32_t mrl_stream_video_get_max_resolution(mrl_stream_t* stream);

// Creates a video stream; the direction of the create record selects the
// send or the receive form. The clock rate (1 or more) is the units per
// second of the frames' timestamps. Receive streams call `cb` with an
// mrl_recv_vidfrm_t per decoded frame, on the delivery work queue when one
// is given (at most two deliveries wait there; further frames are dropped
// and reported by the VIDEO_RECV_DROP stream event). Null on failure.
mrl_stream_t* mrl_stream_video_create(mrl_stream_param_t* param, uint32_t clock_rate, mrl_stream_recv_frame_cb cb,
                                      osm_workqueue_t* wq);
// Send streams: the encoder's key-frame maximum and minimum intervals.
void mrl_stream_video_set_encoding_option(mrl_stream_t* s, uint32_t keyfrm_max_intv_msec,
                                          uint32_t keyfrm_min_intv_msec);
// Send streams: target kbps by resolution (index = mrl_video_res, 0 counts as
// HD); entries of 0 or less leave their class at 0.
void mrl_stream_video_set_resolution_bitrate(mrl_stream_t* s, const int32_t kbps[6]);
// The maximum resolution (mrl_video_res); send streams pass it on to the
// media engine.
void mrl_stream_video_update_capa_res(mrl_stream_t* s, int32_t res);

// Answer of a received-resolution notification: the peer (valid during the
// call), the stream's channel id, the resolution (mrl_video_res) and the
// user data.
typedef void (*mrl_stream_video_res_recv_cb)(struct mrl_peer_id* peer, uint32_t chan_id, int32_t res, void* user_data);
// Receive streams: calls `cb` once, with `res` as soon as a frame of that
// resolution arrives, or with the resolution currently received (0 when none
// arrived since start) after `timeout_ms`, at stop or when a new notification
// replaces it. A null `cb` only clears an armed one.
void mrl_stream_video_set_notification_for_res_recv(mrl_stream_t* s, int32_t res, uint32_t timeout_ms,
                                                     mrl_stream_video_res_recv_cb cb, void* user_data);

// True when the media engine has both a hardware encoder and a hardware
// decoder for the call engine's video codec.
bool mrl_stream_video_is_hw_codec_supported(void);
