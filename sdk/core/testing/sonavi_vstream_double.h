// Test doubles of the call's video streams under the real
// names of their operations, until their owner lands: send streams as small
// runtime objects that answer the pacing and send operations as a test
// scripts them and record what they were handed; and the debug-monitor
// figures and the maximum resolution of any stream (one the stream-kind
// stand-ins made over the real stream base), as a test sets them. Never linked into a product library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "sdk/core/sonavi_comm_media_deps.h"

struct SonaviVstreamDouble {
  // Script (any thread).
  std::atomic<bool> available{true};  // the pacing answer
  std::atomic<bool> send_ok{true};    // the send answer
  // Record.
  std::atomic<int32_t> avail_calls{0};
  std::atomic<int32_t> sends{0};
  std::mutex mu;
  int64_t last_avail_ts = 0;
  mrl_vidfrm_t last_vid{};
};

// A new send stream double (one reference; release with mrl_stream_release
// of the comm's accessor or sonavi_vstream_double_release).
mrl_stream_t* sonavi_vstream_double_create(void);
void sonavi_vstream_double_release(mrl_stream_t* stream);
SonaviVstreamDouble* sonavi_vstream_double(mrl_stream_t* stream);

// The figures mrl_stream_video_get_mon_info answers for `stream` from now
// on (all zero until set); clear forgets every stream's.
void sonavi_vstream_double_set_mon_info(mrl_stream_t* stream, const mrl_video_mon_info_t& info);
void sonavi_vstream_double_clear_mon_info(void);

// The maximum resolution (mrl_video_res) mrl_stream_video_get_max_resolution
// answers for the video stream `stream` from now on (0 until set); clear
// forgets every stream's.
void sonavi_vstream_double_set_max_res(mrl_stream_t* stream, uint32_t res);
void sonavi_vstream_double_clear_max_res(void);
