// Media data between the application's device threads and the call's
// engine streams: captured audio and the application-fed echo reference
// into the audio send stream, mixed playout audio with the current talkers
// out of the audio receive stream, captured camera and screen frames into
// the video and presentation send streams, and received video and screen
// frames out to the application's frame handlers.
//
// Threads: the puts and the pull run on the device and capture threads, the
// two receive handlers on engine threads; each takes its stream with a
// reference under the record's lock and uses it outside the lock, so that
// the engine callback queue may drop the record's stream at any time. The
// float audio path allocates nothing; the 16-bit path one buffer per call.
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstdint>

#include "sdk/core/sonavicore.h"

typedef struct sonavi_comm sonavi_comm_t;
typedef struct mrl_recv_vidfrm mrl_recv_vidfrm_t;
typedef struct mrl_recv_presn_frm mrl_recv_presn_frm_t;

// Sample formats of the application's audio buffers.
enum : int32_t {
  SONAVI_SAMPLE_FORMAT_FLOAT = 0,  // 32-bit float, full scale 1.0
  SONAVI_SAMPLE_FORMAT_S16 = 1,    // 16-bit signed
};

enum : int32_t {
  // An out level that got no value: -127 dB, the level byte 129 (0x81).
  SONAVI_COMM_NO_LEVEL = -127,
  // Talker entries one pull writes at most.
  SONAVI_COMM_MAX_TALKERS = 499,
  // Ticks per second of the received frames' timestamps.
  SONAVI_COMM_FRAME_TIMESCALE = 1000000,
};

// Hands one captured buffer (`size` bytes) to the audio send stream; `size`
// when the stream took it, else 0. `out_level` (may be null) gets
// SONAVI_COMM_NO_LEVEL first and the stream's latest voice-processed level
// (dB) when the buffer was taken.
int32_t sonavi_comm_put_audio_data(sonavi_comm_t* comm, uint32_t sample_rate, int32_t sample_format,
                                   const void* samples, uint32_t size, int8_t* out_level);
// The same for one buffer of what the application plays itself, as the
// send stream's echo reference; no put counters.
int32_t sonavi_comm_put_aec_ref_audio_data(sonavi_comm_t* comm, uint32_t sample_rate, int32_t sample_format,
                                           const void* samples, uint32_t size, int8_t* out_level);
// Pulls `count` samples of mixed playout into `buffer` (`size` bytes);
// `count` when audio was pulled, else 0. A buffer too small for `count`
// samples is left as it is; every other failure fills it with zeros.
// `levels` (may be null) gets the playout level and at most 499 talkers
// (SONAVI_COMM_NO_LEVEL and none when nothing was pulled), whose texts are
// lent until the next pull; value1 and value2 of an entry
// are the talker's two channel-name texts as the engine gives them (text
// pointers, 0 for none).
int32_t sonavi_comm_get_audio_data(sonavi_comm_t* comm, uint32_t sample_rate, int32_t sample_format,
                                   uint32_t count, void* buffer, uint32_t size, sonavi_rx_audio_level_info_t* levels);

// Starts (start 1) or stops (0) the application-fed echo reference of the
// audio send stream; 1 when the stream accepted the request, whose outcome
// reaches `handler` (may be null) once on the engine callback queue.
uint8_t _proc_user_aec_ref(sonavi_comm_t* comm, uint8_t start, void* user, sonavi_result_cb handler);

// The bytes of a packed I420 frame of width x height: the luma plane and two
// chroma planes of half the width and height, rounded up; 0 for a width or
// height of 0 or less.
uint64_t sonavi_i420_frame_size(int32_t width, int32_t height);

// Hands one captured I420 frame to the video send stream when its pacing
// takes a frame at `tick` (microseconds of the capture clock); the frame
// size when sent, else 0. Every call counts as a put.
int32_t sonavi_comm_put_video_data(sonavi_comm_t* comm, int64_t tick, int32_t width, int32_t height,
                                   int32_t rotation, const uint8_t* data);
// The same for one captured screen frame and the presentation send stream;
// no put counters.
int32_t sonavi_comm_put_screen_sharing_data(sonavi_comm_t* comm, int64_t tick, int32_t width, int32_t height,
                                            int32_t rotation, const uint8_t* data);

// Engine threads: a received video (or screen-share) frame to the
// application's video (or screen-share) frame handler, with its timestamp
// in microseconds at millisecond resolution since the first frame of the
// record (which gets a value below 4096).
void sonavi_comm_handler_rx_video_frame(sonavi_comm_t* comm, const mrl_recv_vidfrm_t* frame);
void sonavi_comm_handler_rx_scrn_shr_frame(sonavi_comm_t* comm, const mrl_recv_presn_frm_t* frame);

// Rotation codes 0-3 (0, 90, 180, 270 degrees) are the same on both sides;
// any other value becomes 0.
uint32_t sonavi_video_rotation_from_mrl(int64_t rotation);
uint32_t sonavi_video_rotation_to_mrl(int64_t rotation);
