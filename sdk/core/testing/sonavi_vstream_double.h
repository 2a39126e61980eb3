// Test doubles of the call's presentation streams under the real names of
// their operations, until their owner lands: send streams as small runtime
// objects that answer the pacing and send operations as a test scripts them
// and record what they were handed. The video streams are the real kind of
// callengine/stream/. Never linked into a product library.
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
  mrl_presn_frm_t last_presn{};
};

// A new presentation send stream double (one reference; release with
// mrl_stream_release of the comm's accessor or sonavi_vstream_double_release).
mrl_stream_t* sonavi_vstream_double_create(void);
void sonavi_vstream_double_release(mrl_stream_t* stream);
SonaviVstreamDouble* sonavi_vstream_double(mrl_stream_t* stream);
