// The echo node: echo removed by both cancellers (metrics and sox levels),
// the record's echo fields, the echo-path change of exactly one block, the
// intensity functions and a type without canceller.
#include "media/nodes/cir_node_aec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/nodes/cir_node_aec_int.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/vqe/aec3_driver.h"
#include "media/vqe/cir_vqe_aec.h"
#include "runtime/tests/osm_test_log.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(Aec3ProcessCapture) __wrap_Aec3ProcessCapture, __real_Aec3ProcessCapture;

// Every capture block's level-change indication on its way to the AEC3 driver.
std::vector<bool> g_level_change;

extern "C" int __wrap_Aec3ProcessCapture(Aec3Driver* driver, float* samples, size_t n, bool level_change) {
  g_level_change.push_back(level_change);
  return __real_Aec3ProcessCapture(driver, samples, n, level_change);
}

namespace {

using nodetest::Info;
using nodetest::Payload;
using nodetest::Release;

class AecNode : public nodetest::NodeEnv {
 protected:
  struct Result {
    std::vector<float> near, out;  // the first channel, 16 kHz
    int echo_blocks = 0;
    cir_vqe_aec_metrics_t metrics{};
  };

  // Speech at the far end; the near end hears it 40 ms later at half level
  // with a little room noise. Every block goes through the node after its
  // reference.
  Result Echo(uint32_t type, double seconds) {
    Result r;
    cir_module_t* m = VqeNode("aec", type);
    EXPECT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
    const auto& speech = vqe_test::Speech(16000, seconds);
    EXPECT_FALSE(speech.empty());
    const auto room = vqe_test::Noise(speech.size(), 20, 11);
    const size_t delay = 640;
    for (size_t b = 0; b < speech.size() / 160; ++b) {
      std::vector<float> far(160), near(160);
      for (size_t i = 0; i < 160; ++i) {
        const size_t k = b * 160 + i;
        far[i] = speech[k];
        near[i] = room[k] + (k >= delay ? 0.5f * speech[k - delay] : 0.f);
      }
      cir_frame_t* ref = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, far.data());
      cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1, near.data());
      int32_t rr = -1;
      On([&] { rr = cir_node_aec_process_ref(m, ref); });
      EXPECT_EQ(0, rr);
      EXPECT_EQ(CIR_OK, Run(m, f));
      const cir_vqe_frame_info_t* info = Info(f);
      r.echo_blocks += info->echo;
      const auto p = Payload(f);
      r.near.insert(r.near.end(), near.begin(), near.end());
      r.out.insert(r.out.end(), p.begin(), p.end());
      if (b + 1 == speech.size() / 160) {
        EXPECT_EQ(0, Ctrl(m, CIR_VQE_CTRL_AEC_METRICS, &r.metrics));
        // The record carries the same metrics, field for field.
        EXPECT_EQ(r.metrics.metric_word0, info->aec_metric_word0);
        EXPECT_EQ(r.metrics.level1, info->aec_level1);
        EXPECT_EQ(r.metrics.level2, info->aec_level2);
        EXPECT_EQ(r.metrics.level3, info->aec_level3);
        EXPECT_EQ(r.metrics.level4, info->aec_level4);
        EXPECT_EQ(r.metrics.level5, info->aec_level5);
        EXPECT_EQ(r.metrics.level6, info->aec_level6);
        EXPECT_EQ(r.metrics.level7, info->aec_level7);
        EXPECT_EQ(r.metrics.metric_word1, info->aec_metric_word1);
        EXPECT_EQ(r.metrics.echo_delay_ms, info->aec_delay_ms);
      }
      Release(ref);
      Release(f);
    }
    return r;
  }

  // The echo suppression of the last three seconds in dB, from sox's RMS of
  // the two dumps.
  double SuppressionDb(const Result& r, const std::string& name) {
    const std::string dir = vqe_test::ScratchDir();
    EXPECT_TRUE(nodetest::WriteWav(dir + "/" + name + "_near.wav", r.near, 16000, 1));
    EXPECT_TRUE(nodetest::WriteWav(dir + "/" + name + "_out.wav", r.out, 16000, 1));
    const double seconds = static_cast<double>(r.near.size()) / 16000;
    const std::string tail = "trim " + std::to_string(seconds - 3);
    const double in = nodetest::SoxStat(dir + "/" + name + "_near.wav", "RMS     amplitude", tail);
    const double out = nodetest::SoxStat(dir + "/" + name + "_out.wav", "RMS     amplitude", tail);
    EXPECT_FALSE(std::isnan(in));
    EXPECT_FALSE(std::isnan(out));
    return 20 * std::log10(in / std::max(out, 0.5));
  }
};

TEST_F(AecNode, LegacyRemovesTheEchoAndReportsIt) {
  const Result r = Echo(CIR_VQE_AEC_TYPE_LEGACY, 10.0);
  // The enhancement after convergence, and the levels sox measures.
  EXPECT_GT(r.metrics.level6, 10.0);
  EXPECT_GT(SuppressionDb(r, "legacy"), 10.0);
  EXPECT_GT(r.echo_blocks, 0);
}

TEST_F(AecNode, Aec3RemovesTheEchoWithoutEchoFlag) {
  const Result r = Echo(CIR_VQE_AEC_TYPE_AEC3, 10.0);
  EXPECT_GE(SuppressionDb(r, "aec3"), 10.0);
  EXPECT_EQ(0, r.echo_blocks);
}

TEST_F(AecNode, EchoPathChangeReachesExactlyOneBlock) {
  cir_module_t* m = VqeNode("aec", CIR_VQE_AEC_TYPE_AEC3);
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
  auto* n = reinterpret_cast<cir_node_aec_t*>(m);
  g_level_change.clear();
  for (int b = 0; b < 6; ++b) {
    if (b == 2) {
      int32_t r = -1;
      On([&] { r = cir_node_aec_echo_path_change(m); });
      EXPECT_EQ(0, r);
      EXPECT_EQ(1, n->echo_path_change);
    }
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_WB, 1);
    EXPECT_EQ(CIR_OK, Run(m, f));
    EXPECT_EQ(0, n->echo_path_change);
    Release(f);
  }
  EXPECT_EQ((std::vector<bool>{false, false, true, false, false, false}), g_level_change);
  LogCapture cap(3);
  EXPECT_EQ(-100, cir_node_aec_echo_path_change(nullptr));
  EXPECT_TRUE(cap.Has("N.AEC", "Failed to set echo_path_change to OSM_TRUE. node_aec is NULL"));
}

TEST_F(AecNode, IntensityFunctions) {
  cir_module_t* m = VqeNode("aec", CIR_VQE_AEC_TYPE_LEGACY);
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
  LogCapture cap(4);
  EXPECT_EQ(5, cir_node_aec_get_intensity(m));
  // The same range as control 0x104 (a mend: arbitrary levels went through).
  EXPECT_EQ(-98, cir_node_aec_modify_intensity(m, 7));
  EXPECT_EQ(-98, cir_node_aec_modify_intensity(m, -1));
  // An unchanged value touches nothing.
  EXPECT_EQ(0, cir_node_aec_modify_intensity(m, 5));
  EXPECT_FALSE(cap.HasPart("Intensity has been changed"));
  On([&] { EXPECT_EQ(0, cir_node_aec_modify_intensity(m, 2)); });
  EXPECT_TRUE(cap.Has("N.AEC", "Intensity has been changed from 5 to 2"));
  int32_t v = 0;
  EXPECT_EQ(0, Ctrl(m, 0x103, 0x2401, &v));
  EXPECT_EQ(2, v);
  EXPECT_EQ(2, cir_node_aec_get_intensity(m));
  // A pending intensity is what get_intensity reports.
  EXPECT_EQ(0, Ctrl(m, 0x102, 0x2401, 4));
  EXPECT_EQ(4, cir_node_aec_get_intensity(m));
  EXPECT_EQ(0, Ctrl(m, 0x103, 0x2401, &v));
  EXPECT_EQ(2, v);
  // The other two attributes, logged in words.
  EXPECT_EQ(0, Ctrl(m, 0x104, 0x2402, 1));
  EXPECT_TRUE(cap.Has("N.AEC", "Extend filter's status has been changed from disabled to enabled"));
  EXPECT_EQ(0, Ctrl(m, 0x104, 0x2403, 0));
  EXPECT_TRUE(cap.Has("N.AEC", "Metric's status has been changed from enabled to disabled"));
  EXPECT_TRUE(cap.HasPart("Attr had been applied by ctrl on modify param"));
  cap.Clear();
  EXPECT_EQ(-100, cir_node_aec_modify_intensity(nullptr, 3));
  EXPECT_EQ(-100, cir_node_aec_get_intensity(nullptr));
  EXPECT_TRUE(cap.Has("N.AEC", "Failed to modify intensity(3). node_aec is NULL"));
  EXPECT_TRUE(cap.Has("N.AEC", "Failed to get intensity. node_aec is NULL"));
  EXPECT_EQ(-100, Ctrl(m, CIR_VQE_CTRL_AEC_METRICS, static_cast<cir_vqe_aec_metrics_t*>(nullptr)));
}

TEST_F(AecNode, ReferenceNeedsTheRecord) {
  cir_module_t* m = VqeNode("aec", CIR_VQE_AEC_TYPE_LEGACY);
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_FB, 1));
  LogCapture cap(1);
  cir_frame_t* bare = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, nullptr, false);
  int32_t r = 0;
  On([&] { r = cir_node_aec_process_ref(m, bare); });
  EXPECT_EQ(-100, r);
  EXPECT_TRUE(cap.HasPart("frame extension is NULL"));
  // A reference block is split for the legacy canceller like the capture.
  cir_frame_t* ref = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1);
  On([&] { r = cir_node_aec_process_ref(m, ref); });
  EXPECT_EQ(0, r);
  EXPECT_EQ(1, Info(ref)->band_split);
  Release(bare);
  Release(ref);
}

// A periodic far end and its exactly linear echo, high-passed at the near
// end as in the line: the legacy canceller gives non-finite samples for some
// blocks, which leave the node as silence instead.
TEST_F(AecNode, OutputIsAlwaysFinite) {
  LogCapture cap(3);
  cir_module_t* hpf = VqeNode("hpf");
  cir_module_t* aec = VqeNode("aec", CIR_VQE_AEC_TYPE_LEGACY);
  ASSERT_TRUE(Start(hpf, CIR_AUDIO_BW_TYPE_FB, 1));
  ASSERT_TRUE(Start(aec, CIR_AUDIO_BW_TYPE_FB, 1));
  std::vector<float> far(100 * 480), near(100 * 480);
  uint32_t x = 12345;
  float p = 0;
  for (size_t i = 0; i < far.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    p = 0.8f * p + (static_cast<float>(x >> 8) / 16777216.f - 0.5f) * 4000.f;
    far[i] = (i / 4800) % 2 ? p : 0.1f * p;
  }
  for (size_t i = 0; i < near.size(); ++i) near[i] = 0.5f * far[(i + far.size() - 1920) % far.size()];
  size_t bad = 0;
  for (size_t b = 0; b < 400; ++b) {
    const size_t at = (b % 100) * 480;
    cir_frame_t* r = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, far.data() + at);
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, near.data() + at);
    EXPECT_EQ(CIR_OK, Run(hpf, f));
    On([&] { cir_node_aec_process_ref(aec, r); });
    EXPECT_EQ(CIR_OK, Run(aec, f));
    for (float v : Payload(f)) bad += !std::isfinite(v);
    Release(r);
    Release(f);
  }
  EXPECT_EQ(0u, bad);
  EXPECT_TRUE(cap.HasPart(" non-finite samples from the canceller replaced by 0"));
}

// Settled: a type the adapter has no canceller for makes the node, whose
// open then fails.
TEST_F(AecNode, NoCancellerNoOpen) {
  LogCapture cap(4);
  cir_module_t* m = VqeNode("aec", 2);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(CIR_MOD_STATUS_INITED, m->status);
  EXPECT_TRUE(cap.Has("N.AEC", "node_aec init complete. aec_type:undef-aud-aec-type"));
  EXPECT_FALSE(Start(m, CIR_AUDIO_BW_TYPE_WB, 1));
  EXPECT_TRUE(cap.HasPart("aec_impl is NULL, aec_type:undef-aud-aec-type"));
  cap.Clear();
  cir_module_t* bare = Node("aec", nullptr);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, bare->status);
  EXPECT_TRUE(cap.Has("N.AEC", "failed to init aec node, ext_inst is null"));
}

}  // namespace
