// The audio receive stream (log tag "S.A.RX"): turns the RTP audio packets
// of one received flow into the samples the audio output device pulls.
//
// Received packets run through the first half of the stream's media line
// (network analyzer, FEC receiver, RTP receiver, retransmission request,
// depack) into the audio frame-sync buffer node, which stores them in the
// stream's frame stream buffer. A 10 ms play timer on the stream's task
// queue plays them out one 20 ms frame at a time against a target delay
// learned from their delays, conceals what is missing and shrinks the
// buffer when it grows; each played or concealment frame runs through the
// second half (decoder, voice quality, mixer, user and system volume,
// resampler) into the audio sample buffer. The device pulls from that
// buffer on its own thread and, when it holds too little, runs play steps
// synchronously on the stream's queue (at most the pull's length in frames
// plus two; the rest of a pull that still falls short is silence).
//
// Everything but the pull and the controls of mode 0 runs on the stream's
// task queue. The device thread touches only the sample buffer (under its
// own lock), the stream's reference count and an atomic copy of the output
// format; a format change and the on-demand playout run on the queue while
// the device thread waits.
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_taskqueue.h"

// Controls of the stream (cir_stream_ctrl); arguments in the pack in order.
enum : uint32_t {
  CIR_STREAM_AUDIO_RX_CTRL_SET = 0x1001,            // key, value: module set (mode 0)
  CIR_STREAM_AUDIO_RX_CTRL_GET = 0x1002,            // key, output pointer: module get (mode 0)
  CIR_STREAM_AUDIO_RX_CTRL_MODIFY = 0x1003,         // key, value: module modify
  CIR_STREAM_AUDIO_RX_CTRL_APPLY_VQE = 0x10001,     // module apply on the voice-quality flow
  CIR_STREAM_AUDIO_RX_CTRL_APPLY_DECODER = 0x10002,
  CIR_STREAM_AUDIO_RX_CTRL_APPLY_USR_VOL = 0x10003,
  CIR_STREAM_AUDIO_RX_CTRL_RESET_VQE = 0x10004,
  CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGIN = 0x10007,  // source, two integers (mode 1)
  CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGOUT = 0x10008, // source, integer (mode 1)
  CIR_STREAM_AUDIO_RX_CTRL_MIXER_TRACK = 0x10009,   // source, key, value
  CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME = 0x1000A,  // milliseconds, at most 10000
  CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER = 0x1000B, // key, value
  CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER = 0x1000C,    // key, output pointer (mode 0)
  CIR_STREAM_AUDIO_RX_CTRL_REPORT_STAT = 0x1007,
  CIR_STREAM_AUDIO_RX_CTRL_ENABLE_RETX_REQ = 0x1000F,
  CIR_STREAM_AUDIO_RX_CTRL_DISABLE_RETX_REQ = 0x10010,
};

// Player parameter keys of controls 0x1000B and 0x1000C (0x10000 plus a
// decimal code). All values are 32-bit integers in ms but the coverage
// ratio, a double.
enum : int32_t {
  CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER = 66637,           // > 0, default 0.97
  CIR_STREAM_AUDIO_RX_KEY_INIT_TFSBD = 66638,              // > 0, default 40
  CIR_STREAM_AUDIO_RX_KEY_FSBUFF_MN = 66639,               // > 0, default 40
  CIR_STREAM_AUDIO_RX_KEY_FSBUFF_MX = 66640,               // > 0, default 1160
  CIR_STREAM_AUDIO_RX_KEY_FSBUFF_GD = 66641,               // >= 0, default 60
  CIR_STREAM_AUDIO_RX_KEY_FSBUFF_STAYTIME_THRE = 66642,    // >= 0 (0: off), default 15000
  CIR_STREAM_AUDIO_RX_KEY_HEAVY_FSB_LEN_THRE = 66645,      // > 0, default 1000
  CIR_STREAM_AUDIO_RX_KEY_DSCD_INTV_THRE = 66651,          // > 0, default 200
  CIR_STREAM_AUDIO_RX_KEY_NORMAL_DSCD_DISTANCE = 66652,    // > 0, default 80
  CIR_STREAM_AUDIO_RX_KEY_AGGRESSIVE_DSCD_DISTANCE = 66653,// > 0, default 760
  CIR_STREAM_AUDIO_RX_KEY_FSB_LEN_THRE_SRUN = 66654,       // > 0, default 40
};

// Stream keys of the module controls 0x1001 to 0x1003.
enum : int32_t {
  CIR_STREAM_AUDIO_RX_KEY_VQE_STAT = 65637,
  CIR_STREAM_AUDIO_RX_KEY_USR_VOLUME = 66537,  // double dB, saturated to -90.309 .. 9
  CIR_STREAM_AUDIO_RX_KEY_USR_MUTE = 66538,
  CIR_STREAM_AUDIO_RX_KEY_USR_FADEIN = 66539,
  CIR_STREAM_AUDIO_RX_KEY_USR_FADEOUT = 66540,
  // Keys of control 0x10009 (mixer track of a plugged source).
  CIR_STREAM_AUDIO_RX_KEY_MIX_SOLO = 66541,
  CIR_STREAM_AUDIO_RX_KEY_MIX_MUTE = 66542,
  CIR_STREAM_AUDIO_RX_KEY_MIX_FADE = 66543,
  CIR_STREAM_AUDIO_RX_KEY_MIX_VOLUME = 66544,  // double dB
};

enum : uint32_t { CIR_STREAM_AUDIO_RX_MAX_FADEOUT_MS = 10000 };

// Bins of the delay histogram: "U", "0", "20", ... "900", "O".
enum : int32_t { CIR_STREAM_AUDIO_RX_DELAY_BINS = 24, CIR_STREAM_AUDIO_RX_RTST_LEN = 256 };

// The statistics record of control 0x1007 and of a stop with statistics.
// Each module part is zero when its module did not answer with its kind.
typedef struct cir_stream_audio_rx_stat {
  cir_stream_stat_t base;
  cir_stat_net_rx_t net_rx;
  cir_stat_rtp_rx_t rtp_rx;
  cir_stat_fec_rx_t fec_rx;
  cir_stat_aud_fsb_t aud_fsb;
  osm_math_stu32_t target_fsd;        // ms, since create
  osm_math_stu32_t frame_play_delay;  // ms spent in the buffer and the sample buffer
  cir_stat_hist_bin_t delay_hist[CIR_STREAM_AUDIO_RX_DELAY_BINS];
  char rtst[CIR_STREAM_AUDIO_RX_RTST_LEN];
  int64_t init_plc;  // concealment frames made before the first frame arrived
  osm_math_sti64_t abnormal_sched;  // timer lateness above 20 ms
  int64_t last_abnormal_ms;
} cir_stream_audio_rx_stat_t;

// A new receive stream on the task queue (an engine task queue) with the
// zone and frame zone (either may be null), or null. `ctx` is not read.
cir_stream_t* cir_stream_audio_rx_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                         cir_frame_zone_t* frame_zone);

// Fills the receive and output attribute records of an open (either may be
// null) from the stream's records and the caller's values: receive with RTP
// on at 48 kHz, the payload types and the crypto suite (a key of at most 31
// bytes, else "Invalid key size" and false); output PCM without RTP. False
// without a stream.
bool cir_stream_audio_rx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t codec, uint32_t bw,
                                   uint32_t sample_type, uint32_t channels, uint32_t pt, uint32_t fec_pt,
                                   uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                   cir_media_attr_t* rx_attr, cir_media_attr_t* out_attr);

// The operations the stream base calls on the stream's queue.
bool cir_stream_audio_rx_iface_open(cir_stream_t* stream, const cir_media_attr_t* rx_attr,
                                    const cir_media_attr_t* out_attr);
bool cir_stream_audio_rx_iface_start(cir_stream_t* stream);
bool cir_stream_audio_rx_iface_pause(cir_stream_t* stream);
bool cir_stream_audio_rx_iface_stop(cir_stream_t* stream);
bool cir_stream_audio_rx_iface_close(cir_stream_t* stream);
bool cir_stream_audio_rx_iface_getstat(cir_stream_t* stream, cir_stat_t* stat);
void cir_stream_audio_rx_iface_logstat(cir_stream_t* stream, cir_stat_t* stat, const char* title);
// The received-feedback handler: PRETXR goes to the retransmission-request
// node (its result), every other packet is left to the base (PASS).
int32_t cir_stream_audio_rx_iface_on_scp(cir_stream_t* stream, void* ignored, cir_stat_t* scp);
// The device pull, on the device's thread: fills the frame with the
// requested samples (rate, samples per channel, channels and sample type of
// its audio part). 0; -100 for a released or not started stream; -98 when
// the frame cannot hold the samples (nothing is read).
int32_t cir_stream_audio_rx_iface_get_frame(cir_stream_t* stream, uint32_t ignored, cir_frame_t* frame,
                                            uint32_t ignored2);

// Module events of the stream's internal event queue forwarded as stream events.
void cir_stream_audio_rx_event_handler(osm_evtq_event_t* event);
// The media line's output: appends the frame's samples to the sample buffer.
int32_t cir_stream_audio_rx_media_completed_handler(void* stream, const cir_origin_t* origin, cir_frame_t* frame);
