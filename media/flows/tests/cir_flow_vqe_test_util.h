// Test support of the voice-quality flow: doubles of the nine voice-quality
// nodes (registered under the real names with a higher priority, which the
// flow's node lookup prefers; the render line's resampler is the real one),
// a script the doubles
// follow, stand-ins of the echo canceller's and gain control's direct calls
// (linked in place of the real ones with --wrap by the programs that include
// this header once), and a fixture that makes and drives a flow on its task
// queue.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/flows/cir_flow_vqe.h"
#include "media/flows/cir_flow_vqe_int.h"
#include "media/nodes/cir_node_vqe.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_ova.h"

namespace flowtest {

using cirtest::InitEngine;
using cirtest::MakeQueue;
using cirtest::RunOn;

inline uint32_t Rate(uint32_t bw) { return cir_audio_bw_type_get_sample_rate(bw); }

inline const char* const kNodeNames[] = {"cd", "hpf", "pre_ns", "aec", "ns", "vad", "gs", "agc", "cng"};

// What a reference call received: the block's planar FLOATS16 samples.
struct RefBlock {
  std::vector<float> samples;
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint8_t planar = 0;
};

// One control a double answered.
struct CtrlCall {
  std::string node;
  uint32_t id;
  int32_t key;
  double value;
};

// What the doubles do and what they saw. Only the flow's task queue touches
// it while a test waits for that queue.
struct Script {
  // The echo canceller's metrics are on, as in the real node.
  Script() { current["aec"][CIR_VQE_KEY_AEC_METRICS] = 1; }
  // Called by each node double with its name, the block and its record.
  std::function<void(const std::string&, cir_frame_t*, cir_vqe_frame_info_t*)> on_block;
  std::map<std::string, int> seen;  // blocks per node
  std::vector<double> tx_levels;    // the transmit level of each block the cd double saw
  // Controls: stored values per node and key (pending and current), the calls.
  std::map<std::string, std::map<int32_t, double>> pending, current;
  std::vector<CtrlCall> calls;
  bool aec_refuses_metrics = false;
  // The canceller's direct calls.
  int32_t intensity = 5;
  std::vector<int32_t> intensity_set;
  int echo_path_changes = 0;
  std::vector<RefBlock> aec_refs, agc_refs;
};

inline Script& S() {
  static Script s;
  return s;
}

inline RefBlock CopyRef(cir_frame_t* frame) {
  RefBlock r;
  const auto* p = reinterpret_cast<const float*>(cir_frame_get_payload(frame));
  r.samples.assign(p, p + cir_frame_get_payload_len(frame) / sizeof(float));
  r.rate = frame->desc.u.audio.format.sample_rate;
  r.channels = frame->desc.u.audio.format.channels;
  auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VQE));
  r.planar = info ? info->planar : 0;
  return r;
}

// ---- node doubles ----------------------------------------------------------------

struct NodeDouble {
  cir_module_t mod;
};

inline bool DoubleIsDoubleKey(const std::string& node, int32_t key) {
  return (node == "cd" && key == CIR_VQE_KEY_CD_THRESHOLD) || (node == "gs" && key == CIR_VQE_KEY_GS_GAIN);
}

inline int32_t DoubleCtrl(cir_module_t* m, uint32_t id, va_list* args) {
  const std::string name = m->def.name;
  Script& s = S();
  if (id == CIR_MOD_CTRL_APPLY) {
    s.calls.push_back({name, id, 0, 0});
    for (auto& [k, v] : s.pending[name]) s.current[name][k] = v;
    return CIR_OK;
  }
  const int32_t key = va_arg(*args, int);
  if (id == CIR_MOD_CTRL_GET) {
    void* out = va_arg(*args, void*);
    auto it = s.current[name].find(key);
    s.calls.push_back({name, id, key, 0});
    if (it == s.current[name].end()) return CIR_ERROR_NOT_SUPPORTED;
    if (DoubleIsDoubleKey(name, key))
      *static_cast<double*>(out) = it->second;
    else
      *static_cast<int32_t*>(out) = static_cast<int32_t>(it->second);
    return CIR_OK;
  }
  const double v = DoubleIsDoubleKey(name, key) ? va_arg(*args, double) : static_cast<double>(va_arg(*args, int));
  s.calls.push_back({name, id, key, v});
  if (name == "aec" && key == CIR_VQE_KEY_AEC_METRICS && (s.aec_refuses_metrics || (v != 0 && v != 1)))
    return CIR_ERROR_INVALID_VALUE;
  if (id == CIR_MOD_CTRL_SET) {
    s.pending[name][key] = v;
  } else {
    s.pending[name][key] = v;
    s.current[name][key] = v;
  }
  return CIR_OK;
}

inline int32_t DoubleOnMedia(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  if (m->status != CIR_MOD_STATUS_STARTED) return CIR_ERROR_INVALID_STATUS;
  const std::string name = m->def.name;
  auto* info = static_cast<cir_vqe_frame_info_t*>(cir_frame_get_extension(frame, CIR_FRAME_EXT_ID_VQE));
  S().seen[name] += 1;
  if (name == "cd" && info) S().tx_levels.push_back(info->tx_resource_level);
  if (S().on_block) S().on_block(name, frame, info);
  return cir_unit_send_frame(&m->unit, frame);
}

inline const cir_ctrl_map_entry_t kDoubleCtrl[] = {
    {CIR_MOD_CTRL_APPLY, DoubleCtrl, nullptr},
    {CIR_MOD_CTRL_SET, DoubleCtrl, nullptr},
    {CIR_MOD_CTRL_GET, DoubleCtrl, nullptr},
    {CIR_MOD_CTRL_MODIFY, DoubleCtrl, nullptr},
};

inline cir_module_def_t DoubleDef(const char* name) {
  cir_module_def_t d{};
  d.name = name;
  d.class_word = "bmod";
  d.priority = 60;
  d.flags = CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_TEST;
  d.in_format = 2;
  d.out_format = 2;
  d.ops.on_media = DoubleOnMedia;
  d.ctrl_map = kDoubleCtrl;
  d.ctrl_count = 4;
  return d;
}

// Registers the node doubles once (when `nodes`).
inline void RegisterDoubles(bool nodes) {
  if (!nodes) return;
  static cir_module_def_t defs[sizeof(kNodeNames) / sizeof(kNodeNames[0])];
  static bool done = [] {
    bool ok = true;
    int i = 0;
    for (const char* name : kNodeNames) {
      defs[i] = DoubleDef(name);
      ok = cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, name, "bmod",
                                           static_cast<int32_t>(sizeof(NodeDouble)), &defs[i]) &&
           ok;
      ++i;
    }
    return ok;
  }();
  ASSERT_TRUE(done);
}

// ---- frames --------------------------------------------------------------------------

// An interleaved FLOAT frame of the samples (channels interleaved), stamped.
inline cir_frame_t* FloatFrame(cir_frame_zone_t* zone, uint32_t rate, uint32_t channels,
                               const std::vector<float>& samples, int64_t media_time) {
  const auto spc = static_cast<uint32_t>(samples.size() / channels);
  cir_frame_t* f = cir_audio_frame_create(zone, spc * channels * 4 + 64, rate, channels, spc,
                                          CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", __LINE__);
  if (!f) return nullptr;
  memcpy(cir_frame_get_payload(f), samples.data(), samples.size() * 4);
  cir_frame_set_payload_len(f, static_cast<uint32_t>(samples.size() * 4));
  f->desc.media_time = media_time;
  return f;
}

// `count` values of a ramp starting at `start` (step `step`).
inline std::vector<float> Ramp(size_t count, float start, float step) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = start + step * static_cast<float>(i);
  return v;
}

// The FLOATS16 value of a FLOAT sample, as the audio wrapper's kernel makes it.
inline float ToS16(float v) { return v > 0 ? v * 32767.f : v * 32768.f; }

// ---- fixture ---------------------------------------------------------------------------

class FlowEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    RegisterDoubles(use_node_doubles_);
    S() = Script{};
    q_ = MakeQueue("flowtest_q");
    evtq_ = osm_evtq_create(nullptr, "flowtest_evtq");
    zone_ = cir_frame_zone_create(nullptr, "flowtest_zone", 3, 0, 8);
    ASSERT_NE(nullptr, q_);
    ASSERT_NE(nullptr, evtq_);
    ASSERT_NE(nullptr, zone_);
    sink_ = cir_target_create("sink", this, &FlowEnv::SinkOnMedia, nullptr);
    ASSERT_NE(nullptr, sink_);
  }
  void TearDown() override {
    if (flow_) Free();
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "test");
    out_.clear();
    cir_target_release(sink_);
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
  }

  static int32_t SinkOnMedia(void* user, const cir_origin_t*, cir_frame_t* frame) {
    auto* self = static_cast<FlowEnv*>(user);
    if (cir_frame_retain(frame, nullptr, "test")) self->out_.push_back(frame);
    return CIR_OK;
  }

  void On(const std::function<void()>& fn) { RunOn(q_, fn); }

  // A new flow (init pack of the two types unless `no_pack`) whose output goes to the sink.
  cir_module_t* Make(int32_t ns_type = 0, int32_t aec_type = 0, bool no_pack = false) {
    osm_ova_t* pack = nullptr;
    if (!no_pack) {
      pack = osm_ova_create(nullptr, 1, "vqe_attr");
      osm_ova_put(pack, ns_type);
      osm_ova_put(pack, aec_type);
    }
    On([&] { flow_ = cir_mod_factory_create_flow(nullptr, "vqe", nullptr, true, q_, evtq_, pack, "t"); });
    osm_ova_release(pack);
    if (flow_) cir_unit_attach_target(&flow_->unit, sink_);
    return flow_;
  }
  cir_bfw_vqe_t* F() { return cir_bfw_vqe_of(flow_); }

  static cir_media_attr_t Attr(uint32_t bw, uint32_t channels, uint32_t sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    cir_media_attr_t a{};
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
    a.u.audio.bw_type = bw;
    a.u.audio.sample_type = sample_type;
    a.u.audio.channels = channels;
    return a;
  }
  bool Open(uint32_t bw, uint32_t channels) {
    bw_ = bw;
    ch_ = channels;
    cir_media_attr_t a = Attr(bw, channels);
    bool ok = false;
    On([&] { ok = cir_module_open(flow_, &a); });
    return ok;
  }
  bool Start() {
    bool ok = false;
    On([&] { ok = cir_module_start(flow_); });
    return ok;
  }
  bool OpenStart(uint32_t bw, uint32_t channels) { return Open(bw, channels) && Start(); }
  void Free() {
    On([&] {
      cir_module_close(flow_);
      cir_module_release(flow_);
    });
    flow_ = nullptr;
  }

  template <typename... A>
  int32_t Ctrl(uint32_t id, A... args) {
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(flow_, id, args...); });
    return r;
  }
  int32_t GetInt(int32_t key) {
    int32_t v = -12345;
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_GET, static_cast<int>(key), &v));
    return v;
  }
  double GetDouble(int32_t key) {
    double v = -12345;
    EXPECT_EQ(CIR_OK, Ctrl(CIR_MOD_CTRL_GET, static_cast<int>(key), &v));
    return v;
  }

  // One capture frame through the flow's interface operation.
  int32_t Capture(cir_frame_t* frame) {
    int32_t r = 0;
    On([&] { r = flow_->def.ops.on_media(flow_, nullptr, frame); });
    cir_frame_release(frame, nullptr, "test");
    return r;
  }
  // A 20 ms capture frame of the open format: the samples given or a ramp.
  int32_t CaptureAt(int64_t media_time, std::vector<float> samples = {}) {
    const uint32_t n = Rate(bw_) / 50 * ch_;
    if (samples.empty()) samples = Ramp(n, 0.001f, 1e-5f);
    return Capture(FloatFrame(zone_, Rate(bw_), ch_, samples, media_time));
  }
  // One far-end frame into the render line, on the flow's queue.
  int32_t Far(cir_frame_t* frame) {
    int32_t r = 0;
    On([&] { r = cir_media_line_run(F()->render_line, frame); });
    cir_frame_release(frame, nullptr, "test");
    return r;
  }
  int32_t FarAt(int64_t media_time, const std::vector<float>& samples) {
    return Far(FloatFrame(zone_, Rate(bw_), ch_, samples, media_time));
  }
  bool Enabled(cir_module_t* node) {
    int32_t r = 0;
    On([&] { r = cir_media_line_get_module_enable(flow_->line, node); });
    return r == 1;
  }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  cir_module_t* flow_ = nullptr;
  std::vector<cir_frame_t*> out_;  // what left the flow (retained)
  uint32_t bw_ = CIR_AUDIO_BW_TYPE_FB;
  uint32_t ch_ = 1;
  bool use_node_doubles_ = true;
};

}  // namespace flowtest
