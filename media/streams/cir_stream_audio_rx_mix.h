// The audio receive mixer stream (log tag "S.A.RX_MIX"): plays out one
// received conference flow that carries the voices of many talkers. Packets
// reach the default region ("Region.dflt"), which splits them into the
// inner packets of each talker; every talker gets a track (its own jitter
// buffer and decoder). A 10 ms play timer on the stream's task queue keeps
// the audio sample buffer filled: whenever it holds less than its target, a
// mixing pass takes one 20 ms frame of every active track, mixes them with
// per-channel focus, mute, volume and ducking, runs the mix through the
// output line (voice quality, mixer, user and system volume, resampler) and
// writes it, with the list of its contributors, into the sample buffer.
//
// Threads: the public channel functions run on any thread and only post
// tasks; every other operation runs on the stream's task queue. The device
// pull (get frame) runs on the device's thread: it reads the sample buffer
// under the buffer's own lock and waits on the stream's queue only when the
// buffer is short (the synchronous "get_frame" task mixes on demand).
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_taskqueue.h"

// Controls of the stream (cir_stream_ctrl); arguments in the pack in order.
enum : uint32_t {
  CIR_STREAM_AUDIO_RX_MIX_CTRL_SET = 0x1001,             // key, value (mode 0)
  CIR_STREAM_AUDIO_RX_MIX_CTRL_GET = 0x1002,             // key, 64-bit output pointer (mode 0)
  CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY = 0x1003,          // key, value
  CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_VQE = 0x10001,      // apply on the voice-quality flow
  CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_NONE = 0x10002,     // reaches no module: -100
  CIR_STREAM_AUDIO_RX_MIX_CTRL_APPLY_USR_VOL = 0x10003,  // apply on the user volume
  CIR_STREAM_AUDIO_RX_MIX_CTRL_VQE_STAT = 0x10004,       // record pointer (cir_vqe_stat_rec_t), filled on the queue
  CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_PLUGIN = 0x10007,   // source, mute, solo (mode 1)
  CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_PLUGOUT = 0x10008,  // source, mode (mode 1)
  CIR_STREAM_AUDIO_RX_MIX_CTRL_MIXER_TRACK = 0x10009,    // source, key, value
  CIR_STREAM_AUDIO_RX_MIX_CTRL_FADEOUT_TIME = 0x1000A,   // ms, at most 10000
  CIR_STREAM_AUDIO_RX_MIX_CTRL_REPORT_STAT = 0x1007,
  CIR_STREAM_AUDIO_RX_MIX_CTRL_REMOTE_RESTARTED = 0x100A,
  CIR_STREAM_AUDIO_RX_MIX_CTRL_MODIFY_PLAYER = 0x1000B,  // key, value
  CIR_STREAM_AUDIO_RX_MIX_CTRL_GET_PLAYER = 0x1000C,     // key, output pointer (mode 0)
  CIR_STREAM_AUDIO_RX_MIX_CTRL_ENABLE_RETX_REQ = 0x1000F,
  CIR_STREAM_AUDIO_RX_MIX_CTRL_DISABLE_RETX_REQ = 0x10010,
};

// Player parameter keys of controls 0x1000B and 0x1000C: 32-bit integers in
// ms but the coverage ratio, a double.
enum : int32_t {
  CIR_STREAM_AUDIO_RX_MIX_KEY_RT_REQD_COVER = 0x1044D,       // 0 < v <= 1, default 0.99
  CIR_STREAM_AUDIO_RX_MIX_KEY_INIT_TFSBD = 0x1044E,          // > 0, default 120
  CIR_STREAM_AUDIO_RX_MIX_KEY_TFSBUFF_MN = 0x1044F,          // > 0, default 40
  CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_MX = 0x10450,           // > 0, default 1160
  CIR_STREAM_AUDIO_RX_MIX_KEY_TFSBUFF_GD = 0x10451,          // >= 0, default 60
  CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_STAYTIME_THRE = 0x10452,// >= 1160, default 15000
  CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_DSCD_THRE = 0x10455,    // > 0, default 600
  CIR_STREAM_AUDIO_RX_MIX_KEY_FSBUFF_DSCD_CNT = 0x10456,     // > 0, default 10
};

// Keys of the mixer control 0x10009 and the user volume of 0x1001/0x1003.
enum : int32_t {
  CIR_STREAM_AUDIO_RX_MIX_KEY_USR_VOLUME = 0x103E9,  // double dB, saturated to -90.309 .. 9
  CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_SOLO = 0x103ED,
  CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_MUTE = 0x103EE,
  CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_FADE = 0x103EF,
  CIR_STREAM_AUDIO_RX_MIX_KEY_MIX_VOLUME = 0x103F0,  // double dB
};

enum : uint32_t {
  CIR_STREAM_AUDIO_RX_MIX_MAX_CHANNELS = 31,
  CIR_STREAM_AUDIO_RX_MIX_MAX_TRACKS = 124,
  CIR_STREAM_AUDIO_RX_MIX_MAX_HEARD = 14,  // unmuted tracks mixed in one pass
  CIR_STREAM_AUDIO_RX_MIX_RESTORED = 16,   // remembered target delays
  CIR_STREAM_AUDIO_RX_MIX_MAX_FADEOUT_MS = 10000,
  CIR_STREAM_AUDIO_RX_MIX_RTST_LEN = 256,
};

// The statistics record of control 0x1007 and of a stop with statistics. A
// region block the region could not give is zero.
typedef struct cir_stream_audio_rx_mix_stat {
  cir_stream_stat_t base;
  cir_stat_net_rx_t net_rx;
  cir_stat_rtp_rx_t rtp_rx;
  cir_stat_fec_rx_t fec_rx;
  char rtst[CIR_STREAM_AUDIO_RX_MIX_RTST_LEN];
  osm_math_sti64_t abnormal_sched;  // timer intervals above 20 ms
  osm_math_stflt_t get_frame_ms;    // pulls that mixed on demand
} cir_stream_audio_rx_mix_stat_t;

void cir_stream_audio_rx_mix_stat_init(cir_stream_audio_rx_mix_stat_t* st);

// A new stream on the task queue (an engine task queue) with the zone and
// frame zone (either may be null), or null. `ctx` is not read.
cir_stream_t* cir_stream_audio_rx_mix_create(void* ctx, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                             cir_frame_zone_t* frame_zone);

// The channel functions, on any thread: each posts its task ("add_channel",
// "del_channel", "set_focus_ch", "set_channel_mute", "set_source_vol") and
// answers CIR_QUEUED_TASK (2); -98 for a refused argument (channel 0 for add
// and delete, a focus list of 32 or more, a null list with a count), -97
// when the stream is neither STARTED nor PAUSED, -100 for a released stream
// or a task that cannot be posted. Nothing is posted unless 2 is answered.
int32_t cir_stream_audio_rx_mix_add_channel(cir_stream_t* stream, uint32_t chan_id);
int32_t cir_stream_audio_rx_mix_del_channel(cir_stream_t* stream, uint32_t chan_id);
int32_t cir_stream_audio_rx_mix_set_focus_channel_list(cir_stream_t* stream, uint32_t count, const uint32_t* chan_ids);
int32_t cir_stream_audio_rx_mix_set_mute_channel(cir_stream_t* stream, uint32_t chan_id, uint8_t mute);
// The volume is saturated to -90.309 .. 9 dB first; for all channels (and
// the global list copied into channels added later) or for one channel.
int32_t cir_stream_audio_rx_mix_set_source_volume(cir_stream_t* stream, uint32_t ssrc, float vol_db, uint8_t all_chans,
                                                  uint32_t chan_id);

// The operations the stream base calls on the stream's queue.
bool cir_stream_audio_rx_mix_iface_open(cir_stream_t* stream, const cir_media_attr_t* src_attr,
                                        const cir_media_attr_t* tgt_attr);
bool cir_stream_audio_rx_mix_iface_start(cir_stream_t* stream);
bool cir_stream_audio_rx_mix_iface_pause(cir_stream_t* stream);
bool cir_stream_audio_rx_mix_iface_stop(cir_stream_t* stream);
bool cir_stream_audio_rx_mix_iface_close(cir_stream_t* stream);
bool cir_stream_audio_rx_mix_iface_getstat(cir_stream_t* stream, cir_stat_t* stat);
void cir_stream_audio_rx_mix_iface_logstat(cir_stream_t* stream, cir_stat_t* stat, const char* title);
// PT 205 / FMT 17 for the region's SSRC goes to the region (its result);
// every other packet answers PASS (3).
int32_t cir_stream_audio_rx_mix_iface_on_scp(cir_stream_t* stream, void* ignored, cir_stat_t* scp);
// A frame of the region's SSRC runs the region (its result); else -100.
int32_t cir_stream_audio_rx_mix_iface_on_media(cir_stream_t* stream, void* ignored, cir_frame_t* frame);
// The device pull, on the device's thread: the frame's audio part states
// rate, samples per channel, channels and sample type. 0 with the payload
// filled to the full wanted length (zeros behind a short read); -100 for a
// released, not started or not opened stream, or a frame whose payload
// cannot hold the wanted samples (nothing is written).
int32_t cir_stream_audio_rx_mix_iface_get_frame(cir_stream_t* stream, uint32_t ignored, cir_frame_t* frame,
                                                uint32_t ignored2);
// Media-probe targets go to the default region; 0 for an address that does
// not name a probe place.
bool cir_stream_audio_rx_mix_iface_add_mprobe_target(cir_stream_t* stream, const char* address, const char* key,
                                                     cir_iface_t* target);
bool cir_stream_audio_rx_mix_iface_remove_mprobe_target(cir_stream_t* stream, const char* address,
                                                        cir_iface_t* target);

// The output line's target: writes the mixed samples into the sample buffer.
int32_t cir_stream_audio_rx_mix_media_completed_handler(void* stream, const cir_origin_t* origin, cir_frame_t* frame);
