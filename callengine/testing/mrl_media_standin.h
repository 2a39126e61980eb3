// Stand-ins for the media sets' tests: recording call streams (a stream base
// of their own, never linked beside callengine/stream/, and every kind), the
// call's media-channel requests recorded per channel, STRM_CTRL command
// objects with their packet, and the offer/answer builder's codec-version
// reader, under the owners' names and signatures. Never linked into a
// product library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/mediaset/mrl_media_deps.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "callengine/testing/mrl_media_ctrl_standin.h"

// What a recording stream was asked, in order ("open", "start", "stop",
// "pause", "resume", "close", "crypto", "hardnet", "rtt", "loudness", ...).
struct MrlStreamRecord {
  std::vector<std::string> calls;
  mrl_stream_open_param_t open{};
  bool open_start = false;
  uint32_t crypto_suite = 0;
  std::vector<uint8_t> crypto_key;
  uint32_t create_args[4] = {};  // the kind's creation values
  uint32_t bitrate[3] = {};        // the last set_bitrate: target, min, max
  uint32_t non_hq_bitrate[2] = {};  // min, max
  uint32_t ptime = 0;
  bool fec_bypass = false;
  bool dtx_off = false;             // set_dtx(false) was asked
  mrl_audio_peri_retx_attr_t peri{};  // the last periodic-retransmission attribute
  mrl_audio_reqd_retx_attr_t reqd{};
};

// The create record a kind's create function received last.
const mrl_stream_param_t& mrl_standin_stream_last_param(void);
// Makes the next create of any kind fail.
void mrl_standin_stream_fail_next_create(void);
// Makes opens of this stream fail / succeed.
void mrl_standin_stream_set_open_ok(mrl_stream_t* s, bool ok);
void mrl_standin_stream_set_srcid(mrl_stream_t* s, uint32_t srcid);
// Sets the state the stream answers, as its start or stop would.
void mrl_standin_stream_set_state(mrl_stream_t* s, uint32_t state);
// Makes received RTP put into this stream fail / succeed.
void mrl_standin_stream_set_put_ok(mrl_stream_t* s, bool ok);
// Sets the paused flags as a pause by the local user or by the peer would.
void mrl_standin_stream_set_paused(mrl_stream_t* s, bool paused, bool local);
// What mrl_stream_get_hq_mode answers (0 until set).
void mrl_standin_stream_set_hq_mode(mrl_stream_t* s, uint8_t hq);
MrlStreamRecord mrl_standin_stream_record(mrl_stream_t* s);
// Whether the streams record what they are asked (default on; off for
// benchmarks, where a stream's own work is to cost nothing).
void mrl_standin_stream_set_recording(bool on);
// Fires a stream event with the stream's owner callback.
void mrl_standin_stream_fire(mrl_stream_t* s, mrl_stream_evt_t* evt);
// The owner's send and probe callbacks of the stream.
int32_t mrl_standin_stream_send(mrl_stream_t* s, cir_frame_t* frame);
void mrl_standin_stream_probe(mrl_stream_t* s, cir_frame_t* frame);
// Loudness notifications: (tx, rx, flags, loudness, reset), in order.
struct MrlLoudnessCall {
  mrl_stream_t* tx;
  mrl_stream_t* rx;
  uint32_t flags;
  uint32_t loudness;
  bool reset;
};
std::vector<MrlLoudnessCall> mrl_standin_loudness_calls(void);
// Integer controls with a key asked of the streams' media-engine streams
// (control, key, value), and applies ({0, 0, 0}), in order.
struct MrlCirStrmCtrl {
  uint32_t ctrl;
  int32_t key;
  int32_t value;
};
std::vector<MrlCirStrmCtrl> mrl_standin_cir_ctrls(void);
void mrl_standin_cir_ctrls_clear(void);
void mrl_standin_loudness_clear(void);

