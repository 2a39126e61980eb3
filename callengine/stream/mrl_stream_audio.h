// The call engine's audio streams: one send stream ("T-AUD") over the media
// engine's normal audio send stream and receive streams ("R-AUD", or the
// conference mixing stream "XR-AUD" of variant 2), each an mrl_stream_t of
// kind audio with a voice-quality control and a playback mixer.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_stat.h"
#include "callengine/stream/mrl_audio_vqe.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_array.h"

// Values for the application's debug monitor, copied from the media engine's
// statistics report.
typedef struct mrl_audio_mon_info {
  uint32_t value1;
  uint32_t fec_packets;  // low 32 bits of the stream's FEC packet count
  union {
    uint32_t tx;  // send
    float rx;     // receive
  } value2;
  uint32_t value3;  // receive only
  uint32_t value4;  // receive only
  uint32_t variant;  // receive only
} mrl_audio_mon_info_t;

// Running statistics of the pulls or sends (20-ms periods per call and the
// time between calls).
typedef struct mrl_audio_io_stat {
  float mean_periods;
  uint32_t calls;
  double periods_m2;
  float min_periods;
  float max_periods;
  float last_periods;
  float mean_intv;
  uint32_t intvs;
  double intv_m2;
  uint32_t min_intv;
  uint32_t max_intv;
  uint32_t last_intv;
  int64_t prev_call_ns;  // 0 before the first call
} mrl_audio_io_stat_t;

// mrl_audio_stat_t (what _audio_get_stat returns) and the parameter block of
// AUDIO_VQE_STAT: callengine/mediaset/mrl_stat.h, whose setters take them.

// Creates an audio stream; the direction of the create record selects the
// send or the receive form. Maximum bandwidth is clamped to 1 (WB) .. 3 (FB),
// the codec complexity to 0 .. 10; the bandwidth is read as signed, so a
// negative value handed over unsigned counts as below range. The variant matters for receive streams
// only (2 = receive mix).
mrl_stream_t* mrl_stream_audio_create(mrl_stream_param_t* param, uint32_t max_bw, int32_t complexity, uint32_t ns_type,
                                      uint32_t variant);

// Copies the monitoring info (up to the third value for a send stream, all
// six for a receive stream).
bool mrl_stream_audio_get_mon_info(mrl_stream_t* stream, mrl_audio_mon_info_t* out);

// The averaged level of a previous average and a new level (dB, -127 .. 0),
// weighted 0.95 / 0.05 in power.
int8_t mrl_stream_audio_level_avg(int8_t prev_avg, int8_t level);

// The running statistics and coverage of pulls or sends.
void mrl_audio_io_stat_update(mrl_audio_io_stat_t* st, float periods, int64_t now_ns);
bool _audio_get_stat(mrl_stream_t* stream, mrl_audio_stat_t* out);

// ---- channels of the conference mixing receive stream --------------------------
// Each checks its arguments, then queues the request for the stream's work
// queue, where it runs once the stream is STARTED; the completion gets 0 or
// 1. False (completion not called) for a stream that is not the mixing
// receive stream or when nothing could be queued.
#define MRL_AUDIO_MAX_FOCUS_CHANS 100
// Automatic per-channel volume around the focus channels: an array of
// channel-name strings (osm_ostr_t; an empty name is the main room), at most
// MRL_AUDIO_MAX_FOCUS_CHANS of them.
bool mrl_stream_audio_enable_chan_auto_volume_ctrl(mrl_stream_t* stream, osm_array_t* focus_chans,
                                                   mrl_stream_completion_cb cb, void* user_data);
bool mrl_stream_audio_disable_chan_auto_volume_ctrl(mrl_stream_t* stream, mrl_stream_completion_cb cb,
                                                    void* user_data);
// A null channel name is the main room (channel 0).
bool mrl_stream_audio_mute_chan(mrl_stream_t* stream, const char* chan_name, bool mute, mrl_stream_completion_cb cb,
                                void* user_data);
// The volume of one talker (dB): in every channel, in the main room (no
// talker channel) or in the talker channel.
extern "C" bool mrl_stream_audio_set_talker_level(mrl_stream_t* stream, const char* talker_userid,
                                                  const char* talker_svcid, bool all_chans, const char* talker_chan,
                                                  float level, mrl_stream_completion_cb cb, void* user_data);

// ---- controls and retransmission -------------------------------------------------
#define MRL_AUDIO_PERI_RETX_MAX_THRE 8

// Periodic retransmission of the send stream, steered by the loss ratio:
// the first thre_cnt loss thresholds (percent; more than 8 count as 8).
typedef struct mrl_audio_peri_retx_attr {
  uint8_t enable;
  uint32_t intv_ms;
  uint32_t thre_cnt;
  uint32_t loss_thre[MRL_AUDIO_PERI_RETX_MAX_THRE];
} mrl_audio_peri_retx_attr_t;

// Requested retransmission of the receive stream, paused while the RTT is
// above the threshold.
typedef struct mrl_audio_reqd_retx_attr {
  uint8_t enable;
  uint32_t rtt_thre_ms;
} mrl_audio_reqd_retx_attr_t;

// Discontinuous transmission of the send stream's encoder.
void mrl_stream_audio_set_dtx(mrl_stream_t* stream, bool on);
// Packet time of the send stream (ms, above 0).
void mrl_stream_audio_set_ptime(mrl_stream_t* stream, uint32_t ptime_ms);
// Voice-activity side information of any audio stream.
void mrl_stream_audio_enable_vsd(mrl_stream_t* stream, bool on);
// High-priority audio of the send stream, queued until STARTED.
bool mrl_stream_audio_set_high_priority(mrl_stream_t* stream, bool on, mrl_stream_completion_cb cb,
                                        void* user_data);
// Periodic retransmission attribute of a send stream.
void mrl_stream_audio_update_retx_rx_attr(mrl_stream_t* stream, const mrl_audio_peri_retx_attr_t* attr);
// Requested retransmission attribute of a receive stream.
void mrl_stream_audio_update_retx_tx_attr(mrl_stream_t* stream, const mrl_audio_reqd_retx_attr_t* attr);

// ---- the data paths of the device threads ----------------------------------

// One captured (or far-end reference) buffer handed to a send stream.
typedef struct mrl_audio_frame {
  uint32_t format;       // 0: 32-bit float samples
  int32_t sample_rate;   // Hz
  const void* data;      // one channel
  uint64_t size;         // bytes of data
} mrl_audio_frame_t;

// One current talker of a receive stream; the texts belong to the stream's
// talker snapshot and stay valid for ten further level tasks.
typedef struct mrl_audio_talker_info {
  const char* userid;
  const char* svcid;
  const char* chan_name1;
  const char* chan_name2;
  int8_t level;      // dB
  int8_t avg_level;  // dB
} mrl_audio_talker_info_t;

#define MRL_AUDIO_PULL_MAX_TALKERS 600

// The caller's buffer of one pull.
typedef struct mrl_audio_pull_buf {
  int32_t format;        // out: 0 (float samples)
  uint32_t sample_rate;  // in: wanted rate; out: delivered rate
  float* samples;
  uint64_t size;  // in: capacity in bytes (above 0); out: bytes delivered
  mrl_audio_talker_info_t talkers[MRL_AUDIO_PULL_MAX_TALKERS];
  uint32_t talker_cnt;
  const char* src_userid;
  const char* src_svcid;
  int8_t playback_level;      // dB
  int8_t avg_playback_level;  // dB
} mrl_audio_pull_buf_t;

// Sends one captured buffer; true when taken (sent, or dropped while paused).
// Runs on the capture thread.
bool mrl_stream_audio_send(mrl_stream_t* stream, const mrl_audio_frame_t* frame);
// Pulls one mixed buffer with the playback level and the current talkers;
// true when samples were delivered. Runs on the playout thread.
bool mrl_stream_audio_pull(mrl_stream_t* stream, mrl_audio_pull_buf_t* buf);
// The send stream's latest voice-processed level and its average (dB); either
// output may be null, not both.
bool mrl_stream_audio_get_latest_vqe_proc_lv(mrl_stream_t* stream, int8_t* latest, int8_t* avg);
// The application-fed echo reference of a send stream: switched on and off on
// the stream's work queue (completion 0 success, 1 failure), buffers written
// on the caller's thread.
bool mrl_stream_audio_aec_ref_start(mrl_stream_t* stream, mrl_stream_completion_cb cb, void* user_data);
bool mrl_stream_audio_aec_ref_stop(mrl_stream_t* stream, mrl_stream_completion_cb cb, void* user_data);
bool mrl_stream_audio_aec_ref_write(mrl_stream_t* stream, const mrl_audio_frame_t* frame);

// ---- voice-quality hooks ------------------------------------------------------

// The parameter block of AUDIO_LOUDNESS_STAT: callengine/mediaset/mrl_stat.h.

// Mute (send: the microphone; receive: the playout), noise suppression and
// the interactive gain control of a stream's voice-quality control. Requests
// made while the stream is closed are kept and applied when it opens (their
// completion then reports 0 at once); completions (failed, user data) run on
// the engine's callback queue. A successful mute fires AUDIO_MUTE.
bool mrl_stream_audio_set_mute(mrl_stream_t* stream, uint8_t mute, mrl_audio_vqe_completion_cb cb, void* user_data);
bool mrl_stream_audio_set_ns(mrl_stream_t* stream, uint8_t on, mrl_audio_vqe_completion_cb cb, void* user_data);
// The user data is also the recommendation callback's.
bool mrl_stream_audio_iagc_start(mrl_stream_t* stream, float mic_level, float spk_level,
                                 mrl_audio_vqe_hw_level_cb hw_cb, mrl_audio_vqe_completion_cb cb, void* user_data);
bool mrl_stream_audio_iagc_inform_hw_level(mrl_stream_t* stream, uint32_t hw_type, float level,
                                           mrl_audio_vqe_completion_cb cb, void* user_data);
// A change of the hardware loudness (flags: bit 0 the send stream's, bit 1
// the receive stream's); each changed side reports AUDIO_LOUDNESS_STAT and
// AUDIO_LOUDNESS_CHANGED and restarts its statistics period.
bool mrl_stream_audio_vqe_notify_hw_loudness(mrl_stream_t* tx, mrl_stream_t* rx, uint32_t flags, uint32_t loudness,
                                             bool reset);
// The receive stream's output becomes the send stream's echo reference.
void mrl_stream_audio_pair(mrl_stream_t* tx, mrl_stream_t* rx);
