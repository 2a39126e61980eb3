// Test double of the call's audio streams' device-thread data paths under
// their real names (send, echo-reference write, start and stop, processed
// level, pull with talkers), for test programs that do not link the real
// audio stream: small runtime objects that answer as a test scripts them and
// record what they were handed. Never linked into a product library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "callengine/stream/mrl_stream_audio.h"

struct SonaviAstreamDouble {
  // Script (any thread).
  std::atomic<bool> send_ok{true};   // send and echo-reference write
  std::atomic<bool> ctrl_ok{true};   // echo-reference start and stop accepted
  std::atomic<int32_t> ctrl_result{0};  // what their completion reports
  std::atomic<int8_t> level{-20};    // latest processed level
  std::atomic<bool> pull_ok{true};
  std::atomic<float> pull_value{0.25f};  // every pulled sample, unless
  std::vector<float> pull_pattern;       // (under mu) repeats when not empty
  std::atomic<int64_t> pull_bytes{-1};   // bytes delivered; -1: all asked for
  std::atomic<int32_t> talkers{0};       // talker entries of a pull (at most 600)
  std::atomic<int32_t> no_svc_every{0};  // every n-th talker has no service id
  std::atomic<int8_t> playback_level{-30};
  // Record.
  std::atomic<int32_t> sends{0};
  std::atomic<int32_t> ref_writes{0};
  std::atomic<int32_t> pulls{0};
  std::atomic<int32_t> starts{0};
  std::atomic<int32_t> stops{0};
  std::mutex mu;
  mrl_audio_frame_t last_frame{};
  std::vector<uint8_t> last_bytes;  // a copy of the last frame's data
  uint64_t last_pull_size = 0;
  uint32_t last_pull_rate = 0;
};

// A new audio stream double (one reference).
mrl_stream_t* sonavi_astream_double_create(void);
void sonavi_astream_double_release(mrl_stream_t* stream);
SonaviAstreamDouble* sonavi_astream_double(mrl_stream_t* stream);
// Waits until the completions handed to the stream queue so far have run.
void sonavi_astream_double_drain(void);
// The talker texts the double hands out for entry i.
const char* sonavi_astream_double_talker_text(int32_t i, int32_t which);
