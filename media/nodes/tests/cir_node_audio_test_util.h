// Test support of the audio nodes (frame-sync buffer, resampler, volume,
// mixer, pack and depack): interleaved FLOAT frames, tones, 32-bit float WAV
// files and what outside tools (sox, python3) say about them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/nodes/tests/cir_node_env.h"
#include "media/vqe/tests/vqe_test_support.h"

namespace audiotest {

// `count` samples of a sine of `hz` at `amplitude`, from sample `start` on.
inline std::vector<float> Tone(uint32_t rate, double hz, double amplitude, size_t count, size_t start = 0) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(start + i) / rate));
  return v;
}

// An interleaved FLOAT frame holding the samples (spc per channel).
inline cir_frame_t* FloatFrame(cir_frame_zone_t* zone, uint32_t rate, uint32_t channels, const float* samples,
                               uint32_t spc, uint32_t ssrc = 0) {
  const uint32_t bytes = spc * channels * 4;
  cir_frame_t* f =
      cir_audio_frame_create(zone, bytes, rate, channels, spc, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", __LINE__);
  if (!f) return nullptr;
  if (bytes) memcpy(cir_frame_get_payload(f), samples, bytes);
  cir_frame_set_payload_len(f, bytes);
  f->desc.ssrc = ssrc;
  return f;
}

// The payload as floats.
inline std::vector<float> Floats(cir_frame_t* f) {
  const auto* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
  return std::vector<float>(p, p + cir_frame_get_payload_len(f) / sizeof(float));
}

inline std::string Scratch(const std::string& name) { return vqe_test::ScratchDir() + "/" + name; }

// A WAV file of 32-bit float samples (format 3, with the fact chunk that
// non-PCM files carry), interleaved.
inline bool WriteFloatWav(const std::string& path, const std::vector<float>& samples, uint32_t rate,
                          uint32_t channels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
  const auto bytes = static_cast<uint32_t>(samples.size() * 4);
  fwrite("RIFF", 1, 4, f);
  u32(50 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  u32(18);
  u16(3);
  u16(static_cast<uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 4);
  u16(static_cast<uint16_t>(channels * 4));
  u16(32);
  u16(0);
  fwrite("fact", 1, 4, f);
  u32(4);
  u32(static_cast<uint32_t>(samples.size() / channels));
  fwrite("data", 1, 4, f);
  u32(bytes);
  fwrite(samples.data(), 4, samples.size(), f);
  return fclose(f) == 0;
}

// What a command prints on its standard output.
inline std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The samples of any file sox reads, as 32-bit floats (sox converts).
inline std::vector<float> ReadWithSox(const std::string& path) {
  const std::string raw = path + ".f32";
  std::vector<float> v;
  if (!vqe_test::Run(std::string(CIR_TEST_SOX) + " " + path + " -t f32 " + raw + " 2>/dev/null")) return v;
  FILE* f = fopen(raw.c_str(), "rb");
  if (!f) return v;
  float x;
  while (fread(&x, 4, 1, f) == 1) v.push_back(x);
  fclose(f);
  return v;
}

// One value of `sox <wav> -n stat` ("Rough   frequency", "RMS     amplitude",
// ...) as sox prints it; NAN when sox or the line fails.
inline double SoxStat(const std::string& wav, const std::string& name) {
  const std::string text = Output(std::string(CIR_TEST_SOX) + " " + wav + " -n stat 2>&1");
  const size_t at = text.find(name);
  if (at == std::string::npos) return NAN;
  const size_t colon = text.find(':', at);
  return colon == std::string::npos ? NAN : atof(text.c_str() + colon + 1);
}

// 48 kHz mono FLOAT audio attributes with the SSRC.
inline cir_media_attr_t FloatAttr(uint32_t ssrc = 0) {
  cir_media_attr_t a{};
  a.ssrc = ssrc;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  a.u.audio.channels = 1;
  return a;
}

// The 32-bit parameters of the engine events a listener received.
struct U32Events {
  std::vector<uint32_t> got;
  static void Listener(osm_evtq_event_t* ev) {
    static_cast<U32Events*>(ev->user_data)->got.push_back(cir_event_from_evtq(ev)->param.u32);
  }
};

// The node environment with a listener for one engine event of the nodes'
// event queue, the open refusals and one frame through a node.
class AudioNodeEnv : public nodeenv::NodeEnv {
 protected:
  void TearDown() override {
    if (listened_) osm_evtq_unregist_int(evtq_, nullptr, listened_, U32Events::Listener);
    NodeEnv::TearDown();
  }
  // From now on the parameters of event `id` go to events_.
  void Listen(uint32_t id) {
    listened_ = id;
    osm_evtq_regist_int(evtq_, nullptr, id, U32Events::Listener, &events_, nullptr);
  }
  // Open refuses each attribute (null included) with the assertion text given.
  void ExpectOpenRefused(cir_module_t* n,
                         std::initializer_list<std::pair<const cir_media_attr_t*, const char*>> cases) {
    for (const auto& [attr, text] : cases) {
      LogCapture cap;
      EXPECT_FALSE(Open(n, attr)) << text;
      EXPECT_TRUE(cap.HasPart(text)) << text;
    }
  }
  // The frame through the node's media operation, then released.
  int32_t Feed(cir_module_t* n, cir_frame_t* f) {
    const int32_t r = Run(n, f);
    Release(f);
    return r;
  }

  U32Events events_;
  uint32_t listened_ = 0;
};

}  // namespace audiotest
