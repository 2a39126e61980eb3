// The video receive stream (stream type NORMAL_VIDEO, direction RX; log tag
// "S.V.RX"): received RTP packets run on the stream's task queue through the
// network analyzer node, the FEC receiver flow, the RTP receiver flow, the
// video frame-sync buffer and the video decoder flow; decoded images leave
// through the stream's output.
//
// Besides the chain the stream keeps an RTST trace: a run-length text of
// letters and times in 10 ms units that tells how long the video played in
// each resolution class (T, Q, V, H, U; lower case when it played fast),
// froze (Z), was paused (P) or waited for its first picture (I). A change
// that lasts less than 200 ms is counted to the state it interrupted. Once
// the text passes 128 characters it becomes the totals in ms,
// "A..B..C..D..E..a..b..c..d..e..F..G..J..". The first 10 s of trace are
// kept as the initial trace. Both are part of the statistics.
//
// Open takes (receive attributes, output attributes); the modules open with
// the receive attributes. Module events are subscribed with the stream as
// their owner while it is open: a stream is closed before its owner lets it
// go.
#pragma once

#include <cstdint>

#include "media/core/cir_types.h"
#include "media/flows/cir_stat_vid.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_taskqueue.h"

// Keys of the modify control (0x1003): the key, then a 32-bit value, sent to
// the frame-sync buffer.
enum : uint32_t {
  CIR_STREAM_VIDEO_RX_KEY_ENABLE_RETRANS = 0x100001,
  CIR_STREAM_VIDEO_RX_KEY_MAX_REQ_CON_RETRANS_CNT = 0x100002,
  CIR_STREAM_VIDEO_RX_KEY_MAX_BUFF_TIME_MS = 0x100003,
  CIR_STREAM_VIDEO_RX_KEY_MIN_BUFF_TIME_MS = 0x100004,
  CIR_STREAM_VIDEO_RX_KEY_BUF_SHRINK_UNIT_MS = 0x100005,
};

enum : uint32_t { CIR_STREAM_VIDEO_RX_RTST_LEN = 256 };

// The statistics record of the stream (control 0x1007, stop): 2640 bytes.
typedef struct cir_stream_video_rx_stat {
  cir_stream_stat_t common;
  cir_stat_net_rx_t net;
  cir_stat_rtp_rx_t rtp;
  cir_stat_fec_rx_t fec;
  cir_stat_vid_rx_t vid;  // its frame-sync-buffer part comes from the frame-sync buffer
  char rtst[CIR_STREAM_VIDEO_RX_RTST_LEN];
  char initial_rtst[CIR_STREAM_VIDEO_RX_RTST_LEN];
} cir_stream_video_rx_stat_t;

// A new video receive stream on the task queue (an engine task queue), or
// null. `ignored` is not read.
cir_stream_t* cir_stream_video_rx_create(void* ignored, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                         cir_frame_zone_t* frame_zone);

// Fills the receive (RTP) and output (decoded) attribute records of an open
// from the stream's records; either may be null. A key must be at most 31
// bytes ("Invalid key size"). False for no stream or a bad key.
bool cir_stream_video_rx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t codec, uint32_t codec_opt,
                                   uint32_t pt, uint32_t fec_pt, uint32_t crypto_type, const uint8_t* key,
                                   uint32_t key_len, cir_media_attr_t* rx_attr, cir_media_attr_t* out_attr);

// The line's completed-media handler (user: the stream), on the stream's
// task queue: updates the RTST with every decoded image and hands it to the
// stream's output.
int32_t _cir_stream_video_rx_on_completed_media(void* stream, const cir_origin_t* sender, cir_frame_t* frame);
