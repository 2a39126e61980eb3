// The voice-quality high-pass filter and its node: formats, the kernel's
// state across blocks, and a tone with DC through the node checked with sox.
#include "media/nodes/cir_hpf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/nodes/cir_hpf_int.h"
#include "media/nodes/tests/cir_node_test_util.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_mem.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using nodetest::Info;
using nodetest::Payload;
using nodetest::Release;

struct Hpf {
  cir_hpf_t* h = cir_hpf_create();
  ~Hpf() { osm_mem_release(h); }
};

TEST(Hpf, FormatsItTakes) {
  struct Case {
    int32_t channels, rate;
    bool ok;
  };
  const Case cases[] = {{1, 8000, true},  {2, 16000, true}, {1, 32000, true},  {2, 48000, true},
                        {1, 44100, false}, {3, 48000, false}, {0, 16000, false}, {1, 0, false}};
  for (const Case& c : cases) {
    Hpf f;
    ASSERT_NE(nullptr, f.h);
    EXPECT_EQ(0, f.h->enabled);
    EXPECT_EQ(c.ok, cir_hpf_init(f.h, c.channels, c.rate, 3)) << c.channels << " x " << c.rate;
    if (!c.ok) continue;
    EXPECT_EQ(1, f.h->enabled);
    EXPECT_EQ(static_cast<float>(12.0 / c.rate), f.h->coef);
  }
  EXPECT_FALSE(cir_hpf_init(nullptr, 1, 16000, 3));
}

// The kernel as written: two one-pole trackers subtracted in cascade.
TEST(Hpf, KernelAndStateAcrossBlocks) {
  const auto x = nodetest::Tone(16000, 300, 5000, 960);
  std::vector<float> in(x);
  for (float& v : in) v += 2000.f;
  // Reference of the two stages in float.
  std::vector<float> want(in);
  const float a = static_cast<float>(12.0 / 16000);
  float s1 = 0, s2 = 0;
  for (float& v : want) {
    const float d = v - s1;
    s1 = d * a + s1 + 1e-30f;
    const float y = d - s2;
    s2 = (d - s2) * a + s2 + 1e-30f;
    v = y;
  }
  // Six blocks one after the other give what one run over all gives.
  Hpf blocks, whole;
  ASSERT_TRUE(cir_hpf_init(blocks.h, 1, 16000, 3));
  ASSERT_TRUE(cir_hpf_init(whole.h, 1, 16000, 3));
  std::vector<float> a1(in), a2(in);
  for (size_t b = 0; b < 6; ++b) cir_hpf_process(blocks.h, a1.data() + b * 160);
  cir_hpf_run(whole.h, a2.data(), 960);
  EXPECT_EQ(want, a1);
  EXPECT_EQ(want, a2);
  // Stereo: each channel its own state.
  Hpf st;
  ASSERT_TRUE(cir_hpf_init(st.h, 2, 16000, 3));
  std::vector<float> planar;
  for (size_t b = 0; b < 6; ++b) {
    std::vector<float> block(320);
    for (size_t i = 0; i < 160; ++i) {
      block[i] = in[b * 160 + i];
      block[160 + i] = -in[b * 160 + i];
    }
    cir_hpf_process(st.h, block.data());
    for (size_t i = 0; i < 160; ++i) {
      EXPECT_EQ(want[b * 160 + i], block[i]);
      EXPECT_EQ(-want[b * 160 + i], block[160 + i]);
    }
  }
}

TEST(Hpf, ConstantInputDecaysToZero) {
  Hpf f;
  ASSERT_TRUE(cir_hpf_init(f.h, 1, 48000, 3));
  std::vector<float> block(480);
  float first = 0, last = 0;
  for (int b = 0; b < 200; ++b) {
    std::fill(block.begin(), block.end(), 10000.f);
    cir_hpf_process(f.h, block.data());
    if (b == 0) first = block[0];
    last = block[479];
  }
  EXPECT_EQ(10000.f, first);
  EXPECT_LT(std::fabs(last), 1.f);
}

class HpfNode : public nodetest::NodeEnv {};

TEST_F(HpfNode, RemovesDcAndKeepsTheTone) {
  cir_module_t* m = VqeNode("hpf");
  ASSERT_TRUE(Start(m, CIR_AUDIO_BW_TYPE_FB, 1));
  const size_t total = 48000 * 2;
  const auto tone = nodetest::Tone(48000, 1000, 8000, total);
  std::vector<float> in(tone), out;
  for (float& v : in) v += 4000.f;
  for (size_t b = 0; b < total / 480; ++b) {
    cir_frame_t* f = MakeBlock(CIR_AUDIO_BW_TYPE_FB, 1, in.data() + b * 480);
    Info(f)->input_power = -1;
    EXPECT_EQ(CIR_OK, Run(m, f));
    const auto p = Payload(f);
    // The record's input power is the filtered block's mean power.
    EXPECT_EQ(static_cast<float>(cir_audio_util_power_calc(p.data(), 480, CIR_AUDIO_SAMPLE_TYPE_FLOATS16)),
              Info(f)->input_power);
    out.insert(out.end(), p.begin(), p.end());
    Release(f);
  }
  const std::string dir = vqe_test::ScratchDir();
  ASSERT_TRUE(nodetest::WriteWav(dir + "/hpf_out.wav", out, 48000, 1));
  ASSERT_TRUE(nodetest::WriteWav(dir + "/hpf_tone.wav", tone, 48000, 1));
  // After one second: mean near 0, the tone's level within 0.1 dB.
  const double mean = nodetest::SoxStat(dir + "/hpf_out.wav", "Mean    amplitude", "trim 1");
  const double rms = nodetest::SoxStat(dir + "/hpf_out.wav", "RMS     amplitude", "trim 1");
  const double tone_rms = nodetest::SoxStat(dir + "/hpf_tone.wav", "RMS     amplitude", "trim 1");
  ASSERT_FALSE(std::isnan(mean));
  EXPECT_LT(std::fabs(mean), 2.0);
  EXPECT_LT(std::fabs(20 * std::log10(rms / tone_rms)), 0.1);
  // Before the filter settles the DC is still there.
  const double early = nodetest::SoxStat(dir + "/hpf_out.wav", "Mean    amplitude", "trim 0 0.01");
  EXPECT_GT(early, 1000.0);
}

TEST_F(HpfNode, RefusesFormatsTheFilterCannotTake) {
  LogCapture cap(3);
  cir_module_t* m = VqeNode("hpf");
  EXPECT_FALSE(Start(m, CIR_AUDIO_BW_TYPE_WB, 3));
  EXPECT_TRUE(cap.Has("N.HPF", "Failed to hpf_open"));
  // Without the filter the node is not made ready.
  cap.Clear();
  cir_module_t* bare = Node("hpf", nullptr);
  EXPECT_EQ(CIR_MOD_STATUS_NONE, bare->status);
  EXPECT_TRUE(cap.Has("N.HPF", "failed to init hpf node, ext_inst is null"));
}

}  // namespace
