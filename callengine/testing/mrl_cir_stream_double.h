// Test double of the media engine's stream factory: the factory calls make
// streams on the media engine's real stream base (own task queue, events,
// subscriptions, status) that record what the call engine asks of them and
// answer as a test says. Never linked into a product library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"

// One media-engine control as the double received it: the id and the
// 8-byte slots of its argument pack (the video class-bitrate table, which
// travels by address, followed by its five entries).
struct MrlCirCtrl {
  uint32_t id;
  std::vector<uint64_t> slots;
};

struct MrlCirStreamInfo {
  std::string name;
  uint32_t dir = 0;
  uint32_t type = 0;
  bool with_queue_options = false;
  int32_t queue_type = -1;
  int32_t priority = -1;
  std::vector<uint64_t> crte_slots;  // the create pack's slots
  bool opened = false;
  cir_media_attr_t open_attr[2]{};  // the two attribute records of the open
};

// One call of the media engine's audio-stream functions as the double got it:
// the function's name and its arguments widened to 64 bits.
struct MrlCirAudioCall {
  std::string fn;
  std::vector<int64_t> args;
};

// How the next streams answer (reset by mrl_cir_double_reset).
struct MrlCirAnswers {
  int32_t ctrl_result = 0;  // what every recorded control answers
  // The send stream's FEC state (control 0x1002, key 0x10C2E for audio,
  // 0x100028 for video).
  int32_t fec_active = 0;
  float fec_ratio = 0.0f;
  // The video send stream's required and encoder bitrates (control 0x1002,
  // keys 0x10000E and 0x100010), kbps.
  int32_t reqd_kbps = 0;
  int32_t enc_kbps = 0;
  bool create_fails = false;
  bool open_fails = false;
  bool start_fails = false;
  int32_t input_result = 0;  // what the stream's input answers for each frame
  bool audio_calls_refused = false;  // the audio-stream functions answer false
  int32_t far_audio_result = 0;      // what the far-end (echo reference) input answers
};

// The process's media engine (runtime and engine initialised once).
cir_inst_t* mrl_cir_double_engine(void);
void mrl_cir_double_reset(void);
MrlCirAnswers* mrl_cir_double_answers(void);
// Sets audio_calls_refused under the doubles' lock, for a test that changes
// it while streams may be calling the audio-stream functions.
void mrl_cir_double_set_audio_calls_refused(bool refused);
// Sets ctrl_result the same way.
void mrl_cir_double_set_ctrl_result(int32_t result);
// The streams made since the last reset, oldest first (not retained).
std::vector<cir_stream_t*> mrl_cir_double_streams(void);
MrlCirStreamInfo mrl_cir_double_info(cir_stream_t* stream);
std::vector<MrlCirCtrl> mrl_cir_double_ctrls(cir_stream_t* stream);
// Frames the stream's input received.
int32_t mrl_cir_double_input_frames(cir_stream_t* stream);
// The video description of the last video frame the input received (all
// zero before the first).
struct MrlCirVideoIn {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rotation = 0;
  int32_t user_data_len = 0;
  int64_t media_time = 0;  // ns
  uint32_t payload_len = 0;
};
MrlCirVideoIn mrl_cir_double_last_video(cir_stream_t* stream);
// The audio-stream function calls the stream received, oldest first.
std::vector<MrlCirAudioCall> mrl_cir_double_audio_calls(cir_stream_t* stream);
// Controls any stream may receive, beyond the four of the stream base.
void mrl_cir_double_accept_ctrls(const std::vector<uint32_t>& ids);

// The pull of a started stream: the test's source fills the frame (samples,
// descriptor, contributors) and answers; without one a pull fails.
using MrlCirPullFn = std::function<int32_t(cir_frame_t* frame)>;
void mrl_cir_double_set_pull(cir_stream_t* stream, MrlCirPullFn fn);
// Pulls the stream's source saw.
int32_t mrl_cir_double_pulls(cir_stream_t* stream);
