// What the SDK core calls of the call's video and presentation streams: the
// frame records of the send and receive paths, the pacing and send
// operations, the debug-monitor figures and the maximum resolution. The
// video stream kind's own header declares its part; the presentation part
// is declared here with its owner's signatures until that kind lands.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_video.h"

// One captured screen frame handed to a presentation send stream.
typedef struct mrl_presn_frm {
  uint32_t format;  // as the video send record
  const void* data;
  uint32_t size;
  uint32_t width;
  uint32_t height;
  uint32_t rotation;  // 0-3
  int64_t timestamp;  // ticks of the stream's clock rate
} mrl_presn_frm_t;

// One decoded frame of a presentation receive stream, valid during the
// callback.
typedef struct mrl_recv_presn_frm {
  uint32_t format;  // always 0 (I420)
  const void* data;
  uint64_t size;
  uint32_t width;
  uint32_t height;
  uint32_t rotation;  // 0-3
  int64_t timestamp;  // ticks of the stream's clock rate
  const char* src_userid;
  const char* src_svcid;
  mrl_stream_t* stream;
} mrl_recv_presn_frm_t;

bool mrl_stream_presn_get_send_available(mrl_stream_t* stream, int64_t timestamp);
bool mrl_stream_presn_send(mrl_stream_t* stream, const mrl_presn_frm_t* frame);
