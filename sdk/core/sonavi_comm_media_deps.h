// What the SDK core calls of the call's video and presentation streams: the
// frame records of the send and receive paths, the pacing and send
// operations, the debug-monitor figures and the maximum resolution. Declared here with their owners' signatures; the
// owners (the call engine's video and presentation stream kinds) define
// them.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
// The presentation stream's records and send operations.
#include "callengine/stream/mrl_stream_presn.h"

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
// Sends one frame; true when taken (sent, or dropped while paused).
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
