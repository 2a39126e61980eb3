// Test support of the voice-quality nodes: the engine with its default
// registrations, a task queue with an event queue and a frame zone, 10 ms
// planar FLOATS16 blocks with the voice-quality record, nodes made, opened
// and driven on the queue, WAV dumps and sox.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/nodes/cir_hpf.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_target.h"
#include "media/vqe/cir_vqe_agc.h"
#include "media/vqe/cir_vqe_ns.h"
#include "media/vqe/cir_vqe_vad.h"
#include "media/vqe/tests/vqe_test_support.h"
#include "runtime/osm_ova.h"

namespace nodetest {

using cirtest::InitEngine;
using cirtest::MakeQueue;
using cirtest::RunOn;

inline uint32_t Rate(uint32_t bw) { return cir_audio_bw_type_get_sample_rate(bw); }
inline uint32_t Spc(uint32_t bw) { return Rate(bw) / 100; }

inline cir_media_attr_t Attr(uint32_t bw, uint32_t channels) {
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
  a.u.audio.bw_type = bw;
  a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;
  a.u.audio.channels = channels;
  return a;
}

inline cir_vqe_frame_info_t* Info(cir_frame_t* f) {
  return static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(f, CIR_FRAME_EXT_ID_VQE));
}

inline std::vector<float> Payload(cir_frame_t* f) {
  const auto* p = reinterpret_cast<const float*>(cir_frame_get_payload(f));
  return std::vector<float>(p, p + cir_frame_get_payload_len(f) / sizeof(float));
}

// One 10 ms planar FLOATS16 block (the samples given, or silence), with the
// record (planar flag 1, band-split flag 0) unless told otherwise.
inline cir_frame_t* Block(cir_frame_zone_t* zone, uint32_t bw, uint32_t channels, const float* samples = nullptr,
                          bool record = true) {
  const uint32_t n = Spc(bw) * channels;
  cir_frame_t* f = cir_audio_frame_create(zone, n * 4, Rate(bw), channels, Spc(bw), CIR_AUDIO_SAMPLE_TYPE_FLOATS16,
                                          "--", __LINE__);
  if (!f) return nullptr;
  auto* p = reinterpret_cast<float*>(cir_frame_get_payload(f));
  for (uint32_t i = 0; i < n; ++i) p[i] = samples ? samples[i] : 0.f;
  cir_frame_set_payload_len(f, n * 4);
  if (record) {
    auto* info = static_cast<cir_vqe_frame_info_t*>(
        cir_frame_make_extension(f, CIR_FRAME_EXT_ID_VQE, sizeof(cir_vqe_frame_info_t), false));
    if (info) info->planar = 1;
  }
  return f;
}

inline void Release(cir_frame_t* f) { cir_frame_release(f, nullptr, "test"); }

// A tone of `hz` at `amplitude` (16-bit scale), sample index `start` onward.
inline std::vector<float> Tone(uint32_t rate, double hz, double amplitude, size_t count, size_t start = 0) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(start + i) / rate));
  return v;
}

inline double Rms(const float* p, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(p[i]) * p[i];
  return n ? std::sqrt(e / static_cast<double>(n)) : 0.0;
}

// A mono or interleaved 16-bit WAV of FLOATS16 samples (rounded, clamped).
inline bool WriteWav(const std::string& path, const std::vector<float>& interleaved, uint32_t rate,
                     uint32_t channels) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
  auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
  const uint32_t bytes = static_cast<uint32_t>(interleaved.size() * 2);
  fwrite("RIFF", 1, 4, f);
  u32(36 + bytes);
  fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  fwrite("data", 1, 4, f);
  u32(bytes);
  for (float v : interleaved) {
    const double r = std::lround(v);
    u16(static_cast<uint16_t>(static_cast<int16_t>(r > 32767 ? 32767 : (r < -32768 ? -32768 : r))));
  }
  return fclose(f) == 0;
}

// One statistic of `sox <wav> -n stat` ("Mean    amplitude", "RMS     amplitude", ...),
// on the 16-bit scale (sox reports -1..1); NAN when sox or the line fails.
inline double SoxStat(const std::string& wav, const std::string& name, const std::string& effects = "") {
  const std::string out = vqe_test::ScratchDir() + "/sox_stat.txt";
  if (!vqe_test::Run(std::string(CIR_TEST_SOX) + " " + wav + " -n " + effects + " stat 2> " + out)) return NAN;
  FILE* f = fopen(out.c_str(), "r");
  if (!f) return NAN;
  char line[256];
  double value = NAN;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, name.c_str(), name.size()) != 0) continue;
    const char* colon = strchr(line, ':');
    if (colon) value = atof(colon + 1) * 32768.0;
  }
  fclose(f);
  return value;
}

// Everything a node test needs; nodes are made, driven and freed on the queue.
class NodeEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    q_ = MakeQueue("nodetest_q");
    evtq_ = osm_evtq_create(nullptr, "nodetest_evtq");
    zone_ = cir_frame_zone_create(nullptr, "nodetest_zone", 3, 0, 4);
    ASSERT_NE(nullptr, q_);
    ASSERT_NE(nullptr, evtq_);
    ASSERT_NE(nullptr, zone_);
    sink_ = cir_target_create(
        "sink", nullptr, [](void*, const cir_origin_t*, cir_frame_t*) { return static_cast<int32_t>(CIR_OK); },
        nullptr);
    ASSERT_NE(nullptr, sink_);
  }
  void TearDown() override {
    for (cir_module_t* m : made_) Free(m);
    made_.clear();
    for (auto& fn : after_) fn();
    after_.clear();
    cir_target_release(sink_);
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }

  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  // A node of the registered class whose output goes to a sink that takes
  // every block; freed at the end of the test.
  cir_module_t* Node(const char* name, void* arg = nullptr) {
    cir_module_t* m = nullptr;
    On([&] { m = cir_mod_factory_create_node(nullptr, name, "bmod", false, q_, evtq_, arg, "t"); });
    if (!m) return nullptr;
    made_.push_back(m);
    if (attach_sink_) cir_unit_attach_target(&m->unit, sink_);
    return m;
  }
  // Opens and starts the node for the format.
  bool Start(cir_module_t* m, uint32_t bw, uint32_t channels) {
    bool ok = false;
    const cir_media_attr_t a = Attr(bw, channels);
    On([&] { ok = cir_module_open(m, const_cast<cir_media_attr_t*>(&a)) && cir_module_start(m); });
    return ok;
  }
  int32_t Run(cir_module_t* m, cir_frame_t* f) {
    int32_t r = 0;
    On([&] { r = m->def.ops.on_media(m, nullptr, f); });
    return r;
  }
  // A control on the queue with its arguments.
  template <typename... A>
  int32_t Ctrl(cir_module_t* m, uint32_t id, A... args) {
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(m, id, args...); });
    return r;
  }
  void Free(cir_module_t* m) {
    On([&] {
      if (m->status == CIR_MOD_STATUS_STARTED || m->status == CIR_MOD_STATUS_PAUSED) cir_module_stop(m);
      if (m->status == CIR_MOD_STATUS_OPENED) cir_module_close(m);
      cir_module_release(m);
    });
  }
  void Forget(cir_module_t* m) {
    for (auto it = made_.begin(); it != made_.end(); ++it)
      if (*it == m) {
        made_.erase(it);
        return;
      }
  }
  // An argument pack of an instance and a type (pre_ns, ns), or of a type (aec).
  osm_ova_t* Pack(void* inst, int32_t type) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "node_attr");
    osm_ova_put(p, inst);
    osm_ova_put(p, type);
    packs_.push_back(p);
    return p;
  }
  osm_ova_t* TypePack(int32_t type) {
    osm_ova_t* p = osm_ova_create(nullptr, 1, "aec_attr");
    osm_ova_put(p, type);
    packs_.push_back(p);
    return p;
  }
  // Instances the flow would make, freed once the nodes are.
  cir_vqe_ns_t* Ns(uint32_t type) {
    cir_vqe_ns_t* ns = cir_vqe_ns_create(type);
    after_.push_back([ns] { cir_vqe_ns_release(ns); });
    return ns;
  }
  // A node of the class with what its init takes: the filter (hpf), a pack
  // of a new suppressor of `type` and the type (pre_ns, ns), a pack of the
  // type (aec), a new detector (vad) or gain control (agc); nothing else.
  cir_module_t* VqeNode(const std::string& name, uint32_t type = 0) {
    if (name == "hpf") {
      cir_hpf_t* h = cir_hpf_create();
      after_.push_back([h] { osm_mem_release(h); });
      return Node("hpf", h);
    }
    if (name == "pre_ns" || name == "ns") return Node(name.c_str(), Pack(Ns(type), static_cast<int32_t>(type)));
    if (name == "aec") return Node("aec", TypePack(static_cast<int32_t>(type)));
    if (name == "vad") {
      cir_vqe_vad_t* v = cir_vqe_vad_create();
      after_.push_back([v] { cir_vqe_vad_release(v); });
      return Node("vad", v);
    }
    if (name == "agc") {
      cir_vqe_agc_t* a = cir_vqe_agc_create();
      after_.push_back([a] { cir_vqe_agc_release(a); });
      return Node("agc", a);
    }
    return Node(name.c_str());
  }

  cir_frame_t* MakeBlock(uint32_t bw, uint32_t ch, const float* samples = nullptr, bool record = true) {
    return Block(zone_, bw, ch, samples, record);
  }

  ~NodeEnv() override {
    for (osm_ova_t* p : packs_) osm_ova_release(p);
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  bool attach_sink_ = true;  // off for nodes that go into a media line
  std::vector<cir_module_t*> made_;
  std::vector<osm_ova_t*> packs_;
  std::vector<std::function<void()>> after_;  // run once the nodes are freed
};

}  // namespace nodetest
