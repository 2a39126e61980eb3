// The audio send stream (stream type NORMAL_AUDIO, direction TX; log tag
// "S.A.TX"): captured PCM frames run on the stream's task queue through the
// resampler, the audio payload queue, the voice-quality flow, the mixer
// (into which the sub-media-lines mix local sources), the user and system
// volumes, the audio encoder flow, the TQA2 pack node, the RTP sender flow,
// the retransmission responder and the FEC sender flow, and leave as RTP
// frames through the stream's output.
//
// Besides the chain the stream keeps a far-end reference for the echo
// canceller (the output of a paired receive stream, or audio the
// application puts in while the far input is switched on), smoothed input
// and processed levels published for any thread, and an orderly fade-out on
// stop: with a fade-out time set, stop mutes the system volume over that
// time and stops the modules once it has passed.
//
// Open takes (input attributes, output attributes); the modules open with
// the output attributes. Module events are subscribed with the stream as
// their owner while it is open: a stream is closed before its owner lets it
// go.
#pragma once

#include <cstdint>

#include "media/core/cir_types.h"
#include "media/streams/cir_stat_rec.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_stream_priv.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"

// Controls of the audio send stream (besides the shared ids of cir_stream.h).
enum : uint32_t {
  CIR_STREAM_AUDIO_TX_CTRL_APPLY_VQE = 0x10001,
  CIR_STREAM_AUDIO_TX_CTRL_APPLY_ENCODER = 0x10002,
  CIR_STREAM_AUDIO_TX_CTRL_APPLY_USR_VOL = 0x10003,
  CIR_STREAM_AUDIO_TX_CTRL_RESET_VQE = 0x10004,       // pack: fade-in ms (at most 1000 used)
  CIR_STREAM_AUDIO_TX_CTRL_REPORT_VQE_STAT = 0x10006,  // pack: user key
  CIR_STREAM_AUDIO_TX_CTRL_PLUGIN_SOURCE = 0x10007,   // pack: source, mute, solo
  CIR_STREAM_AUDIO_TX_CTRL_PLUGOUT_SOURCE = 0x10008,  // pack: source, delete mode
  CIR_STREAM_AUDIO_TX_CTRL_MIXER = 0x10009,           // pack: source, mixer key, value
  CIR_STREAM_AUDIO_TX_CTRL_FADEOUT_TIME = 0x1000A,    // pack: ms, at most 10000
  CIR_STREAM_AUDIO_TX_CTRL_PTIME = 0x1000F,           // pack: packet time ms
  CIR_STREAM_AUDIO_TX_CTRL_ENABLE_PERIODIC_RETX = 0x10010,   // pack: interval ms, count
  CIR_STREAM_AUDIO_TX_CTRL_DISABLE_PERIODIC_RETX = 0x10011,
};

// Stream keys of the set (0x1001), get (0x1002) and modify (0x1003)
// controls: 0x10000 plus a decimal code. The pack holds the key, then the
// value (get: an output pointer); FEC_PROTECTING takes two values (get: an
// int32 and a float output pointer).
enum : uint32_t {
  CIR_STREAM_AUDIO_TX_KEY_VQE_STAT = 65637,
  CIR_STREAM_AUDIO_TX_KEY_VQE_CD = 65837,
  CIR_STREAM_AUDIO_TX_KEY_VQE_CD_THRESHOLD = 65838,  // double
  CIR_STREAM_AUDIO_TX_KEY_VQE_NS = 66037,
  CIR_STREAM_AUDIO_TX_KEY_VQE_NS_INTENSITY = 66038,
  CIR_STREAM_AUDIO_TX_KEY_VQE_GS = 66137,
  CIR_STREAM_AUDIO_TX_KEY_VQE_GS_GAIN = 66138,  // double
  CIR_STREAM_AUDIO_TX_KEY_VQE_AGC = 66237,
  CIR_STREAM_AUDIO_TX_KEY_VQE_AGC_TARGET_DB = 66238,
  CIR_STREAM_AUDIO_TX_KEY_VQE_AGC_GAIN_DB = 66239,
  CIR_STREAM_AUDIO_TX_KEY_VQE_VAD = 66337,
  CIR_STREAM_AUDIO_TX_KEY_VQE_VAD_INTENSITY = 66338,
  CIR_STREAM_AUDIO_TX_KEY_VQE_CNG = 66437,
  CIR_STREAM_AUDIO_TX_KEY_VQE_CNG_LEVEL = 66438,
  CIR_STREAM_AUDIO_TX_KEY_VOLUME = 66537,  // double dB, saturated to -90.309..9
  CIR_STREAM_AUDIO_TX_KEY_MUTE = 66538,
  CIR_STREAM_AUDIO_TX_KEY_FADEIN_MS = 66539,
  CIR_STREAM_AUDIO_TX_KEY_FADEOUT_MS = 66540,
  CIR_STREAM_AUDIO_TX_KEY_MIXER_SOLO = 66541,    // mixer control (0x10009)
  CIR_STREAM_AUDIO_TX_KEY_MIXER_MUTE = 66542,    // mixer control
  CIR_STREAM_AUDIO_TX_KEY_MIXER_FADE = 66543,    // mixer control
  CIR_STREAM_AUDIO_TX_KEY_MIXER_VOLUME = 66544,  // mixer control, double dB
  CIR_STREAM_AUDIO_TX_KEY_VQE_AGC_MODE = 66645,
  CIR_STREAM_AUDIO_TX_KEY_VQE_TX_RES_LEVEL = 66646,  // double
  CIR_STREAM_AUDIO_TX_KEY_VQE_RX_RES_LEVEL = 66647,  // double
  CIR_STREAM_AUDIO_TX_KEY_VQE_AUTO_AEC = 66648,
  CIR_STREAM_AUDIO_TX_KEY_VQE_HPF = 66745,
  CIR_STREAM_AUDIO_TX_KEY_VQE_AEC = 67045,
  CIR_STREAM_AUDIO_TX_KEY_VQE_AEC_INTENSITY = 67046,
  CIR_STREAM_AUDIO_TX_KEY_VQE_AEC_EXTEND_FILTER = 67047,
  CIR_STREAM_AUDIO_TX_KEY_ENC_BITRATE = 68645,  // through 68650: the encoder's keys 0x4000..0x4005
  CIR_STREAM_AUDIO_TX_KEY_ENC_DTX = 68646,
  CIR_STREAM_AUDIO_TX_KEY_FEC_LOSS_RT = 68651,  // double
  CIR_STREAM_AUDIO_TX_KEY_FEC_LOSSRT_TH_HI = 68652,
  CIR_STREAM_AUDIO_TX_KEY_FEC_LOSSRT_TH_LO = 68653,
  CIR_STREAM_AUDIO_TX_KEY_FEC_PROTECTING = 68654,
  CIR_STREAM_AUDIO_TX_KEY_FEC_BYPASS = 68655,
};

enum : uint32_t { CIR_STREAM_AUDIO_TX_MAX_FADEOUT_MS = 10000 };

// The statistics record of the stream (control 0x1007, stop).
typedef struct cir_stream_audio_tx_stat {
  cir_stream_stat_t common;
  cir_stat_rtp_tx_t rtp;
  cir_stat_fec_tx_t fec;
  cir_stat_aud_tx_t aud;
  cir_stat_aud_vqe_t vqe;
  uint32_t invalid_frames;
} cir_stream_audio_tx_stat_t;

// A new audio send stream on the task queue (an engine task queue), or null.
// The creation pack goes to the voice-quality flow (noise suppressor and
// echo canceller types). `ignored` is not read.
cir_stream_t* cir_stream_audio_tx_create(void* ignored, const char* name, osm_zone_t* zone, osm_taskqueue_t* taskq,
                                         cir_frame_zone_t* frame_zone, osm_ova_t* crte_pack);

// Fills the input (PCM) and output (encoded) attribute records of an open
// from the stream's records; either may be null. A FEC payload type of 0
// leaves FEC off, else FEC is on with source block 2 x 1. A key must be
// shorter than 32 bytes ("Invalid key size"). False for no stream or a bad
// key (the output record is then incomplete).
bool cir_stream_audio_tx_make_attr(cir_stream_t* stream, uint32_t ssrc, uint32_t codec, uint32_t bps, uint32_t bw,
                                   uint32_t sample_type, uint32_t channels, uint32_t pt, uint32_t fec_pt,
                                   uint32_t ptime_ms, uint32_t crypto_type, const uint8_t* key, uint32_t key_len,
                                   cir_media_attr_t* in_attr, cir_media_attr_t* out_attr);

// Pairs the send stream with a receive stream: from the posted pairing task
// on, every frame the receive stream outputs is the echo canceller's far-end
// reference. True when the task was posted.
bool cir_stream_audio_tx_make_pair(cir_stream_t* stream, cir_stream_t* rx_stream);
// Switch the application-fed far-end input on (the paired stream's output
// no longer feeds the reference) or off; the echo path is reset either way.
// True when the task was posted.
bool cir_stream_audio_tx_enable_input_far(cir_stream_t* stream);
bool cir_stream_audio_tx_disable_input_far(cir_stream_t* stream);
// One far-end buffer, from any thread, while the stream is STARTED, paired
// and its far input is on: the far-end interface's result; -100 otherwise
// (no frame is made). A media time of 0 means now.
int32_t cir_stream_audio_tx_put_far_audio(cir_stream_t* stream, const void* samples, uint32_t length,
                                          uint32_t sample_rate, uint32_t samples_per_ch, uint32_t channels,
                                          uint32_t sample_type, int64_t media_time);

// Marks the sent packets as high priority (VSD element) while the stream is
// STARTED or PAUSED; true when the task was posted.
bool cir_stream_audio_tx_set_high_prio_audio(cir_stream_t* stream, bool on);
// The RTP sender's transport method: tm 1 with a tagged channel id, else 2;
// source channel = the channel id when there is one; destination channel =
// the tagged channel id. A tagged id without a channel id is refused. Only
// while STARTED or PAUSED; true when the task was posted.
bool cir_stream_audio_tx_set_ch_info(cir_stream_t* stream, uint32_t tagged_chan_id, bool has_chan_id,
                                     uint32_t chan_id);

// The published levels in whole dB (-127 when nothing was measured) and the
// mute status of the last encoded frame; readable from any thread. False for
// a null stream.
bool cir_stream_audio_tx_get_levels(cir_stream_t* stream, int32_t* input_db, int32_t* processed_db,
                                    uint32_t* mute);
// The count of frames whose invalid samples were silenced.
uint32_t cir_stream_audio_tx_get_invalid_frames(cir_stream_t* stream);

// The level target's media callback (user: the stream), run on the stream's
// task queue for every frame the audio encoder flow outputs.
int32_t _cir_stream_audio_tx_on_level(void* stream, const cir_origin_t* sender, cir_frame_t* frame);
