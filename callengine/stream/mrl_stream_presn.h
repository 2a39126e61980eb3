// The presentation (screen-share) call streams, log tag "mSTREAM_P". The
// media engine encodes and decodes the pictures, but the encoded frames
// travel on the call's data transport, not as RTP: a send stream ("T-PSN")
// hands each encoded frame to MXTP session 4 and announces start and stop
// with small commands on session 3; a receive stream ("R-PSN") feeds the
// frames of session 4 to the media engine's decoder, hands decoded pictures
// to the application and follows the sender's commands.
//
// Threads: create, the stream base's operations, the data transport's data
// and session events run on the stream's work queue; the two send functions
// run on the application's capture thread; decoded pictures are delivered on
// the media engine's thread, or on the delivery work queue when one is given
// (at most two waiting there, further pictures are dropped and reported with
// the VIDEO_RECV_DROP stream event).
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_vrecv.h"
#include "runtime/osm_workqueue.h"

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

// Direction 1 (send) or 2 (receive) of the create record; null for any other
// direction or when the base cannot be made. The receive callback gets one
// mrl_recv_presn_frm_t per decoded picture and the stream's user data. The
// delivery work queue may be null (deliver on the media engine's thread); it
// is retained.
mrl_stream_t* mrl_stream_presn_create(mrl_stream_param_t* param, uint32_t clock_rate, mrl_stream_recv_frame_cb cb,
                                      osm_workqueue_t* wq);
// Whether a send stream takes a frame with this timestamp now (its frame-rate
// regulator's answer; false when the stream is not started).
bool mrl_stream_presn_get_send_available(mrl_stream_t* stream, int64_t timestamp);
// Sends one frame; true when taken: sent, or dropped because the stream is
// paused, in hard-network mode, or MXTP session 4 is congested or not open.
// A frame shorter than its I420 size, or with a side of 0 or above 65535, is
// refused (false).
bool mrl_stream_presn_send(mrl_stream_t* stream, const mrl_presn_frm_t* frame);
