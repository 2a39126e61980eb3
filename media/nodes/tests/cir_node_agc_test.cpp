// The gain-control node: the capture-level events of the adaptive analog
// mode, the digital modes without events, the level a quiet talker reaches in
// the digital modes against the audio-processing library, the pause key,
// and the reference path.
#include "media/nodes/cir_node_agc.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "media/vqe/tests/vqe_test_support.h"

#include "media/core/cir_event.h"
#include "media/nodes/cir_node_agc_int.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::Info;
using nodetest::Payload;
using nodetest::Release;

struct Events {
  std::mutex mu;
  std::vector<cir_event_t> got;
  static void Listener(osm_evtq_event_t* ev) {
    auto* e = static_cast<Events*>(ev->user_data);
    std::lock_guard<std::mutex> g(e->mu);
    e->got.push_back(*cir_event_from_evtq(ev));
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
};

class AgcNode : public nodetest::NodeEnv {
 protected:
  void SetUp() override {
    NodeEnv::SetUp();
    osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, Events::Listener, &events_, nullptr);
  }
  void TearDown() override {
    osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, Events::Listener);
    NodeEnv::TearDown();
  }
  // One block of quiet speech (or silence) at the resource level.
  std::vector<float> Block(cir_module_t* m, double resource, size_t b, bool speech = true,
                           std::vector<float>* input = nullptr) {
    const auto& s = vqe_test::Speech(16000, 4.0);
    std::vector<float> in(160, 0.f);
    if (speech)
      for (size_t i = 0; i < 160; ++i) in[i] = 0.1f * s[(b * 160 + i) % s.size()];
    if (input) *input = in;
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, in.data());
    Info(f)->tx_resource_level = resource;
    Info(f)->voice = 1;
    EXPECT_EQ(CIR_OK, Run(m, f));
    auto out = Payload(f);
    Release(f);
    return out;
  }
  Events events_;
};

TEST_F(AgcNode, AdaptiveAnalogAsksForCaptureLevelChanges) {
  cir_module_t* m = VqeNode("agc");
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
  ASSERT_EQ(0, Ctrl(m, 0x104, 0x2703, 0));
  auto* n = reinterpret_cast<cir_node_agc_t*>(m);
  LogCapture cap(4);
  // The first block: the current level moves from 0 to 127.
  Block(m, 0.5, 0);
  EXPECT_EQ(127u, n->last_current_level);
  ASSERT_EQ(1u, events_.Count());
  {
    const cir_event_t& e = events_.got[0];
    EXPECT_EQ(CIR_EVENT_VQE_CAPTURE_LEVEL_ADJ, e.id);
    EXPECT_EQ(CIR_EVENT_SRC_MODULE, e.src.kind);
    EXPECT_EQ(static_cast<void*>(m), e.src.obj);
    EXPECT_EQ(CIR_EVENT_PARAM_FLOAT, e.param_type);
    float r = static_cast<float>(n->last_requested_level) / 255.f + 0.00001f;
    if (r > 1.f) r = 1.f;
    EXPECT_EQ(r, e.param.f);
  }
  EXPECT_TRUE(cap.HasPart("[iagc] Request capture level changed from:0 to " +
                          std::to_string(n->last_requested_level)));
  EXPECT_TRUE(cap.HasPart("current_capture_level: from:0 to 127(0.500000). reason:"));
  // From then on an event exactly when one of the two levels changes.
  for (size_t b = 1; b < 300; ++b) {
    const uint32_t req = n->last_requested_level, cur = n->last_current_level;
    const size_t before = events_.Count();
    const double resource = b < 200 ? 0.5 : (b < 250 ? 1.5 : 0.2);
    Block(m, resource, b);
    const bool changed = req != n->last_requested_level || cur != n->last_current_level;
    ASSERT_EQ(before + (changed ? 1 : 0), events_.Count()) << "block " << b;
    if (b == 200) EXPECT_EQ(255u, n->last_current_level);  // above 1.0: 255
    if (b == 250) EXPECT_EQ(51u, n->last_current_level);
  }
}

TEST_F(AgcNode, DigitalModesSendNoEvent) {
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    cir_module_t* m = VqeNode("agc");
    ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
    if (mode != 2) ASSERT_EQ(0, Ctrl(m, 0x104, 0x2703, mode));
    for (size_t b = 0; b < 200; ++b) Block(m, (b % 10) / 10.0, b);
    EXPECT_EQ(0u, events_.Count());
  }
}

// A quiet talker (20 s of speech at -35 dBFS) through the node at 48 kHz,
// target 3 dB below full scale, compression gain 9 dB, every block voiced
// (the library has no voice input). Fixed digital: over the last 10 s the
// level is within 3 dB of what the library's own processing makes of the same
// input with the same settings. Adaptive digital: the level the changed core's
// own rule gives, which raises a talker by its analog steps (speech threshold
// 800, the short-term energy agreeing with the long-term one) more slowly than
// the library does: the node's output is sample for sample what our core gives
// when driven as the library drives its own, the virtual microphone's scaling
// included. Levels of both runs on this input: fixed -26.4 dBFS (library
// -26.5); adaptive -27.4 (library -17.0).
TEST_F(AgcNode, QuietTalkerLevelFollowsTheCoresRule) {
  constexpr uint32_t kRate = 48000;
  constexpr size_t kBlock = kRate / 100;
  constexpr int32_t kTarget = 3, kGain = 9;
  const std::vector<float> in = vqe_test::SpeechAtLevel(kRate, 20.0, -35.0);
  ASSERT_FALSE(in.empty()) << "espeak-ng and sox are needed";
  const std::vector<bool> active = vqe_test::ActiveBlocks(in, kBlock);
  const size_t last_half = in.size() / kBlock / 2;
  cir_node_vqe_attr_t attr{};
  attr.bw_type = CIR_AUDIO_BW_TYPE_FB;
  attr.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOATS16;
  attr.channels = 1;
  for (const int32_t mode : {CIR_VQE_AGC_MODE_ADAPTIVE_DIGITAL, CIR_VQE_AGC_MODE_FIXED_DIGITAL}) {
    SCOPED_TRACE(mode);
    cir_module_t* m = VqeNode("agc");
    ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_FB, 1));
    ASSERT_EQ(0, Ctrl(m, 0x104, 0x2703, mode));
    ASSERT_EQ(0, Ctrl(m, 0x104, 0x2701, kTarget));
    ASSERT_EQ(0, Ctrl(m, 0x104, 0x2702, kGain));
    // The node leaves its blocks split into bands: the test joins them, and
    // splits the input the same way for the core driven beside it.
    cir_audio_util_band_filter_t *split = nullptr, *merge = nullptr, *core_merge = nullptr;
    ASSERT_TRUE(cir_node_vqe_filter_renew(&split, &attr));
    ASSERT_TRUE(cir_node_vqe_filter_renew(&merge, &attr));
    ASSERT_TRUE(cir_node_vqe_filter_renew(&core_merge, &attr));
    vqe_test::AdaptiveDigitalCore core(kRate, kTarget, kGain);
    ASSERT_TRUE(core.ok());
    std::vector<float> out, core_out;
    for (size_t pos = 0; pos + kBlock <= in.size(); pos += kBlock) {
      cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, in.data() + pos);
      Info(f)->voice = 1;
      cir_frame_t* c = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, in.data() + pos);
      ASSERT_EQ(CIR_OK, Run(m, f));
      ASSERT_EQ(1, Info(f)->band_split);
      cir_node_vqe_merge(merge, f, Info(f));
      const auto block = Payload(f);
      out.insert(out.end(), block.begin(), block.end());
      cir_node_vqe_split(split, c, Info(c));
      ASSERT_TRUE(core.Process(reinterpret_cast<float*>(cir_frame_get_payload(c)), 1));
      cir_node_vqe_merge(core_merge, c, Info(c));
      const auto core_block = Payload(c);
      core_out.insert(core_out.end(), core_block.begin(), core_block.end());
      Release(f);
      Release(c);
    }
    for (auto* filter : {&split, &merge, &core_merge}) cir_node_vqe_filter_drop(filter);
    const double level = vqe_test::ActiveLevelDb(out, active, kBlock, last_half);
    if (mode == CIR_VQE_AGC_MODE_FIXED_DIGITAL) {
      std::vector<float> ref;
      ASSERT_TRUE(vqe_test::RunLibraryProcessing(kRate, mode, kTarget, kGain, false, in, &ref));
      EXPECT_NEAR(vqe_test::ActiveLevelDb(ref, active, kBlock, last_half), level, 3.0);
      continue;
    }
    // Only a level that moved makes the virtual microphone's scaling show.
    EXPECT_GT(core.level(), 127);
    size_t differing = 0;
    for (size_t k = 0; k < out.size(); ++k) differing += out[k] != core_out[k];
    EXPECT_EQ(0u, differing);
    EXPECT_EQ(vqe_test::ActiveLevelDb(core_out, active, kBlock, last_half), level);
  }
}

// The pause key is stored in every mode; outside the adaptive analog mode
// the gain control ignores it.
TEST_F(AgcNode, PauseInFixedDigitalChangesNothing) {
  cir_module_t* a = VqeNode("agc");
  cir_module_t* b = VqeNode("agc");
  ASSERT_TRUE(Start(a, CIR_AUDIO_BW_TYPE_WB, 1));
  ASSERT_TRUE(Start(b, CIR_AUDIO_BW_TYPE_WB, 1));
  LogCapture cap(4);
  EXPECT_EQ(0, Ctrl(b, 0x104, 0x2704, 1));
  EXPECT_TRUE(cap.Has("N.AGC", "pause_adt_analog(0:unpause, 1:pause) has been changed from 0 to 1"));
  EXPECT_FALSE(cap.HasPart("Attr had been applied by ctrl on modify param"));
  int32_t v = 0;
  EXPECT_EQ(0, Ctrl(b, 0x103, 0x2704, &v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(0, Ctrl(a, 0x104, 0x2702, 12));
  EXPECT_EQ(0, Ctrl(b, 0x104, 0x2702, 12));
  for (size_t k = 0; k < 200; ++k) ASSERT_EQ(Block(a, 0.5, k), Block(b, 0.5, k)) << k;
  // The compression gain raised the quiet speech.
  double in_rms = 0, out_rms = 0;
  for (size_t k = 200; k < 300; ++k) {
    std::vector<float> in;
    const auto out = Block(a, 0.5, k, true, &in);
    in_rms += nodetest::Rms(in.data(), 160);
    out_rms += nodetest::Rms(out.data(), 160);
  }
  EXPECT_GT(out_rms, 1.5 * in_rms);
}

TEST_F(AgcNode, ReferencePath) {
  cir_module_t* m = VqeNode("agc");
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_FB, 1));
  cir_frame_t* ref = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1);
  cir_frame_t* bare = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, nullptr, false);
  int32_t r1 = -1, r2 = 0;
  LogCapture cap(3);
  On([&] {
    r1 = cir_node_agc_process_ref(m, ref);
    r2 = cir_node_agc_process_ref(m, bare);
  });
  EXPECT_EQ(0, r1);
  EXPECT_EQ(1, Info(ref)->band_split);
  EXPECT_EQ(-100, r2);
  EXPECT_TRUE(cap.HasPart("frame extension is NULL"));
  Release(ref);
  Release(bare);
  // Without the gain control the node is not made ready.
  cap.Clear();
  cir_module_t* none = Node("agc", nullptr);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, none->status);
  EXPECT_TRUE(cap.Has("N.AGC", "failed to init agc node, ext_inst is null"));
}

}  // namespace
