// The voice-quality adapters: creation by type, the operation tables (what
// each implementation ignores), the metric mappings, and each channel's far
// end reaching its own canceller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "media/vqe/aec3_driver.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"
#include "media/vqe/audio_wrapper/webrtc_echo_cancellation.h"
#include "media/vqe/cir_vqe_aec.h"
#include "media/vqe/cir_vqe_aec_int.h"
#include "media/vqe/cir_vqe_agc.h"
#include "media/vqe/cir_vqe_ns.h"
#include "media/vqe/cir_vqe_ns_int.h"
#include "media/vqe/cir_vqe_vad.h"
#include "media/vqe/tests/mlns_test_networks.h"
#include "media/vqe/tests/vqe_test_support.h"
#include "runtime/osm_list.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// Walks the zone's circular list until it comes back to the head embedded in the zone, so an empty
// zone gives 0. No lock is taken here; the count holds while nothing else allocates from the zone.
size_t ZoneBlocks(osm_zone_t* zone) {
  size_t n = 0;
  for (osm_list_t* p = zone->blocks.next; p != &zone->blocks; p = p->next) ++n;
  return n;
}

// Speech on the 16-bit scale at the rate, as floats.
std::vector<float> SpeechF(int rate, double seconds) {
  const auto& s = vqe_test::Speech(rate, seconds);
  return std::vector<float>(s.begin(), s.end());
}

// Far end and near end (the far end 40 ms later at half level, plus a little
// noise) for `channels` channels, each channel its own signal.
struct EchoScene {
  int rate;
  size_t n;  // samples per channel of a block
  std::vector<std::vector<float>> far, near;
  EchoScene(int rate_, int channels, double seconds) : rate(rate_), n(static_cast<size_t>(rate_ / 100)) {
    const auto speech = SpeechF(rate, seconds);
    // 40 ms in samples: 16000 / 1000 * 40 = 640, four blocks; 48 kHz gives 1920, also four blocks.
    const size_t delay = static_cast<size_t>(rate / 1000 * 40);
    for (int c = 0; c < channels; ++c) {
      const auto noise = vqe_test::Noise(speech.size(), 1500, 77 + static_cast<uint32_t>(c));
      std::vector<float> f(speech.size()), x(speech.size());
      // Channel 0 alone carries speech; the others carry just their own seeded noise. The far ends
      // are thus unrelated, and a canceller fed the wrong one gives different output.
      for (size_t i = 0; i < speech.size(); ++i) f[i] = (c == 0 ? speech[i] : 0.f) + noise[i];
      const auto room = vqe_test::Noise(speech.size(), 20, 900 + static_cast<uint32_t>(c));
      // The test on i guards the unsigned subtraction, which would wrap for the first 40 ms; those
      // samples hold room noise and no echo.
      for (size_t i = 0; i < speech.size(); ++i) x[i] = room[i] + (i >= delay ? 0.5f * f[i - delay] : 0.f);
      far.push_back(f);
      near.push_back(x);
    }
  }
  size_t Blocks() const { return far[0].size() / n; }
  // Block b of the given channels as a planar block.
  std::vector<float> Planar(const std::vector<std::vector<float>>& sig, size_t b, int first, int count) const {
    // Channels follow one another whole: at 48 kHz, first 0 and count 2 put channel 0 in samples 0
    // to 479 and channel 1 in 480 to 959. The caller keeps first + count within the scene's
    // channels.
    std::vector<float> out;
    for (int c = first; c < first + count; ++c)
      out.insert(out.end(), sig[static_cast<size_t>(c)].begin() + static_cast<long>(b * n),
                 sig[static_cast<size_t>(c)].begin() + static_cast<long>((b + 1) * n));
    return out;
  }
};

// Band-stacked form of planar blocks (the bands of each channel, lowest first).
struct Splitter {
  // Owned, and released by the destructor. An implicit copy would share the pointer and release it
  // twice, so a Splitter stays a local object and is not passed by value.
  audio_wrapper_band_filter_t* f;
  Splitter(size_t channels, size_t bands, size_t n) : f(audio_wrapper_band_filter_create(channels, bands, n)) {}
  ~Splitter() { audio_wrapper_band_filter_release(f); }
  std::vector<float> Split(const std::vector<float>& in) {
    // Splitting keeps the sample count: 480 samples become three bands of 160. Successive blocks
    // go through the same filter object, so each stream is fed in order through a splitter of its
    // own.
    std::vector<float> out(in.size());
    audio_wrapper_band_filter_analysis(f, in.data(), out.data());
    return out;
  }
};

TEST(VqeAdapters, UnknownTypesGiveNoneAndLeaveNothingAllocated) {
  LogCapture cap(3);
  // Baselines rather than zero, because blocks that other tests still hold in these zones would
  // otherwise count against this one.
  const size_t aec_before = ZoneBlocks(_cir_vqe_aec_zone());
  const size_t ns_before = ZoneBlocks(_cir_vqe_ns_zone());
  EXPECT_EQ(nullptr, cir_vqe_aec_create(2));
  EXPECT_EQ(nullptr, cir_vqe_ns_create(3));
  EXPECT_EQ(aec_before, ZoneBlocks(_cir_vqe_aec_zone()));
  EXPECT_EQ(ns_before, ZoneBlocks(_cir_vqe_ns_zone()));
  EXPECT_TRUE(cap.Has("AEC_IMPL", "Unavailable aec_type"));
  EXPECT_TRUE(cap.Has("NS_IMPL", "Unavailable ns_type"));

  // The known types take one block each, and give it back at release.
  cir_vqe_aec_t* legacy = cir_vqe_aec_create(CIR_VQE_AEC_TYPE_LEGACY);
  cir_vqe_aec_t* aec3 = cir_vqe_aec_create(CIR_VQE_AEC_TYPE_AEC3);
  ASSERT_NE(nullptr, legacy);
  ASSERT_NE(nullptr, aec3);
  EXPECT_STREQ("aec", legacy->obj.label);
  EXPECT_EQ(1, osm_obj_get_refcnt(legacy));
  EXPECT_EQ(&cir_vqe_aec_legacy_ops, legacy->ops);
  EXPECT_EQ(&cir_vqe_aec_aec3_ops, aec3->ops);
  EXPECT_EQ(aec_before + 2, ZoneBlocks(_cir_vqe_aec_zone()));
  cir_vqe_aec_release(legacy);
  cir_vqe_aec_release(aec3);
  EXPECT_EQ(aec_before, ZoneBlocks(_cir_vqe_aec_zone()));

  // Null instances are refused, never followed.
  cap.Clear();
  // Functions that return a bool refuse with false, those that return a status with -1. Each of
  // the five calls logs one ASSERT; the Clear above keeps earlier lines out of the count.
  EXPECT_FALSE(cir_vqe_aec_init(nullptr, 1, 16000));
  EXPECT_EQ(-1, cir_vqe_aec_process(nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(cir_vqe_ns_set_intensity(nullptr, 1));
  EXPECT_FALSE(cir_vqe_vad_set_likelihood(nullptr, 1));
  EXPECT_EQ(-1, cir_vqe_agc_analyze(nullptr, nullptr));
  EXPECT_EQ(5, cap.Count("ASSERT"));
}

// The noise-suppressor runs of one instance over 300 blocks of speech in
// noise at 48 kHz; `each` runs before every block.
std::vector<float> RunNs(uint32_t type, const std::function<void(cir_vqe_ns_t*, float*)>& each = nullptr) {
  const auto speech = SpeechF(48000, 2.0);
  const auto noise = vqe_test::Noise(speech.size(), 2000, 5);
  cir_vqe_ns_t* ns = cir_vqe_ns_create(type);
  EXPECT_NE(nullptr, ns);
  if (!ns) return {};
  EXPECT_TRUE(cir_vqe_ns_init(ns, 1, 48000));
  EXPECT_TRUE(cir_vqe_ns_set_intensity(ns, 2));
  std::vector<float> out;
  Splitter split(1, 3, 480);
  // Stops at the last whole block or after 150 blocks, 72000 samples or 1.5 s, whichever comes
  // first.
  for (size_t b = 0; b + 480 <= speech.size() && b < 150 * 480; b += 480) {
    std::vector<float> block(480);
    for (size_t i = 0; i < 480; ++i) block[i] = speech[b + i] + noise[b + i];
    // The WebRTC type gets band-stacked blocks, the ML types full-band ones. Its output is
    // compared in band form and never joined back.
    if (type == CIR_VQE_NS_TYPE_WEBRTC) block = split.Split(block);
    // Runs after the split, so the hook sees the same samples that process is about to change, and
    // a bypass set here already applies to this block.
    if (each) each(ns, block.data());
    cir_vqe_ns_process(ns, block.data());
    out.insert(out.end(), block.begin(), block.end());
  }
  cir_vqe_ns_release(ns);
  return out;
}

TEST(VqeAdapters, MlnsAndMlnsLightAreTheSameSuppressor) {
  ASSERT_TRUE(mlns_test::LoadStandIns({0.2f, 0.5f, 1e9f}));
  const auto ml = RunNs(CIR_VQE_NS_TYPE_MLNS);
  const auto light = RunNs(CIR_VQE_NS_TYPE_MLNS_LIGHT);
  ASSERT_FALSE(ml.empty());
  EXPECT_EQ(ml, light);
  // The ML table ignores the analysis; its bypass is the suppressor's.
  EXPECT_EQ(ml, RunNs(CIR_VQE_NS_TYPE_MLNS, [](cir_vqe_ns_t* ns, float* b) { cir_vqe_ns_analyze(ns, b); }));
  // Bypass is the one difference from the first run, so unequal output shows that the setting
  // reaches the suppressor.
  EXPECT_NE(ml, RunNs(CIR_VQE_NS_TYPE_MLNS, [](cir_vqe_ns_t* ns, float*) { cir_vqe_ns_set_bypass(ns, 1); }));
}

TEST(VqeAdapters, WebRtcTableIgnoresTheBypass) {
  const auto plain = RunNs(CIR_VQE_NS_TYPE_WEBRTC, [](cir_vqe_ns_t* ns, float* b) { cir_vqe_ns_analyze(ns, b); });
  const auto bypassed = RunNs(CIR_VQE_NS_TYPE_WEBRTC, [](cir_vqe_ns_t* ns, float* b) {
    cir_vqe_ns_set_bypass(ns, 1);
    cir_vqe_ns_analyze(ns, b);
  });
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, bypassed);
}

TEST(VqeAdapters, MlTableTakesOnly48kHzBlocks) {
  ASSERT_TRUE(mlns_test::LoadStandIns({0.2f, 0.5f, 1e9f}));
  cir_vqe_ns_t* ns = cir_vqe_ns_create(CIR_VQE_NS_TYPE_MLNS);
  ASSERT_NE(nullptr, ns);
  // Init accepts 32 kHz; the refusal shows in process, which has to leave the block untouched.
  EXPECT_TRUE(cir_vqe_ns_init(ns, 1, 32000));
  // A 32 kHz block is 320 samples: the suppressor's 480 would run past it.
  std::vector<float> block(320);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(1000 * ((i % 7) - 3));
  const auto before = block;
  for (int k = 0; k < 10; ++k) cir_vqe_ns_process(ns, block.data());
  EXPECT_EQ(before, block);
  cir_vqe_ns_release(ns);
}

TEST(VqeAdapters, Aec3AlwaysTakesIntensityAndAttributesAndChangesNothing) {
  EchoScene scene(16000, 1, 2.0);
  // With poke set, the intensity and the first attribute sweep 0 to 6 and the second attribute
  // flips between 0 and 1, block by block. Each call has to report success, yet the output has to
  // equal that of the run left alone.
  auto run = [&](bool poke) {
    cir_vqe_aec_t* aec = cir_vqe_aec_create(CIR_VQE_AEC_TYPE_AEC3);
    EXPECT_TRUE(cir_vqe_aec_init(aec, 1, 16000));
    std::vector<float> out;
    for (size_t b = 0; b < scene.Blocks(); ++b) {
      if (poke) {
        EXPECT_TRUE(cir_vqe_aec_set_intensity(aec, static_cast<int32_t>(b % 7)));
        EXPECT_TRUE(cir_vqe_aec_set_attr(aec, static_cast<int32_t>(b % 7), static_cast<int32_t>(b % 2), 0));
      }
      auto far = scene.Planar(scene.far, b, 0, 1);
      auto block = scene.Planar(scene.near, b, 0, 1);
      EXPECT_EQ(0, cir_vqe_aec_process_ref(aec, far.data()));
      // Starts at -1 so that the 0 expected below must have been written by the call.
      int32_t echo = -1;
      EXPECT_EQ(0, cir_vqe_aec_process(aec, block.data(), &echo, 0));
      EXPECT_EQ(0, echo);
      out.insert(out.end(), block.begin(), block.end());
    }
    cir_vqe_aec_release(aec);
    return out;
  };
  EXPECT_EQ(run(false), run(true));
}

// Each channel's canceller (and gain-control core) takes its own channel's
// lowest band of the far end: channel 1 of a stereo FB run equals a mono run
// of channel 1's signals.
TEST(VqeAdapters, EachChannelTakesItsOwnFarEndBand) {
  EchoScene scene(48000, 2, 1.0);
  // Runs count channels from first on and keeps the last channel's 480 samples of each block. For
  // run(0, 2) that is the second half of 960 samples, for run(1, 1) the whole block, so both
  // collect channel 1.
  auto run = [&](int first, int count, bool agc_path) {
    Splitter far_split(static_cast<size_t>(count), 3, 480), near_split(static_cast<size_t>(count), 3, 480);
    cir_vqe_aec_t* aec = cir_vqe_aec_create(CIR_VQE_AEC_TYPE_LEGACY);
    cir_vqe_agc_t* agc = cir_vqe_agc_create();
    EXPECT_TRUE(cir_vqe_aec_init(aec, static_cast<uint32_t>(count), 48000));
    EXPECT_TRUE(cir_vqe_agc_init(agc, static_cast<uint32_t>(count), 48000));
    std::vector<float> out;
    for (size_t b = 0; b < scene.Blocks(); ++b) {
      auto far = far_split.Split(scene.Planar(scene.far, b, first, count));
      auto block = near_split.Split(scene.Planar(scene.near, b, first, count));
      // Both objects are set up in either case, but a run drives just one of them. On the
      // gain-control path the far end is analyzed first, then the near end, then the block is
      // processed.
      if (agc_path) {
        EXPECT_EQ(0, cir_vqe_agc_analyze_render(agc, far.data()));
        EXPECT_EQ(0, cir_vqe_agc_analyze(agc, block.data()));
        EXPECT_EQ(0, cir_vqe_agc_process(agc, block.data(), false, 1));
      } else {
        EXPECT_EQ(0, cir_vqe_aec_process_ref(aec, far.data()));
        int32_t echo = 0;
        EXPECT_EQ(0, cir_vqe_aec_process(aec, block.data(), &echo, 0));
      }
      // The last channel of the block.
      out.insert(out.end(), block.end() - 480, block.end());
    }
    cir_vqe_aec_release(aec);
    cir_vqe_agc_release(agc);
    return out;
  };
  const auto stereo = run(0, 2, false);
  const auto mono = run(1, 1, false);
  ASSERT_EQ(mono.size(), stereo.size());
  EXPECT_EQ(mono, stereo);
  EXPECT_EQ(run(1, 1, true), run(0, 2, true));
}

TEST(VqeAdapters, PauseAnalogActsOnlyInAdaptiveAnalogMode) {
  const auto speech = SpeechF(16000, 2.0);
  auto run = [&](int32_t mode, bool pause) {
    cir_vqe_agc_t* agc = cir_vqe_agc_create();
    EXPECT_TRUE(cir_vqe_agc_init(agc, 1, 16000));
    EXPECT_TRUE(cir_vqe_agc_attr(agc, mode, 3, 9));
    EXPECT_EQ(mode, cir_vqe_agc_get_mode(agc));
    if (pause) cir_vqe_agc_pause_analog(agc, 1);
    std::vector<float> out;
    std::vector<int32_t> levels;
    for (size_t b = 0; b + 160 <= speech.size(); b += 160) {
      std::vector<float> block(speech.begin() + static_cast<long>(b), speech.begin() + static_cast<long>(b + 160));
      for (float& v : block) v *= 0.05f;
      // Reports 10 again before each block, so each returned level answers a microphone level of
      // 10 and not the level returned for the block before.
      cir_vqe_agc_set_analog_level(agc, 10);
      cir_vqe_agc_analyze(agc, block.data());
      cir_vqe_agc_process(agc, block.data(), false, 1);
      char text[256];
      levels.push_back(cir_vqe_agc_get_capture_level(agc, text, sizeof(text)));
      out.insert(out.end(), block.begin(), block.end());
    }
    cir_vqe_agc_release(agc);
    return std::make_pair(out, levels);
  };
  // FixedDigital: the pause changes nothing.
  EXPECT_EQ(run(CIR_VQE_AGC_MODE_FIXED_DIGITAL, false), run(CIR_VQE_AGC_MODE_FIXED_DIGITAL, true));
  // AdaptiveAnalog: a capture level below the gain control's starting level
  // is raised, unless its adaptation is held.
  const auto free_run = run(CIR_VQE_AGC_MODE_ADAPTIVE_ANALOG, false).second;
  const auto held = run(CIR_VQE_AGC_MODE_ADAPTIVE_ANALOG, true).second;
  // The first block is enough, as the raise comes on the very first call. With the pause, the
  // reported 10 comes straight back.
  EXPECT_GT(free_run.front(), 10);
  EXPECT_EQ(10, held.front());

  // Values the gain control refuses are named.
  LogCapture cap(3);
  cir_vqe_agc_t* agc = cir_vqe_agc_create();
  EXPECT_TRUE(cir_vqe_agc_init(agc, 1, 16000));
  // One refused value per call, so each refusal and its log line belong to that value: mode 3,
  // then target level 32, then a gain of 91 dB.
  EXPECT_FALSE(cir_vqe_agc_attr(agc, 3, 3, 9));
  EXPECT_FALSE(cir_vqe_agc_attr(agc, 2, 32, 9));
  EXPECT_FALSE(cir_vqe_agc_attr(agc, 2, 3, 91));
  EXPECT_TRUE(cap.Has("impl_agc", "Failed to set mode(3)"));
  EXPECT_TRUE(cap.Has("impl_agc", "Failed to set target level(32)"));
  EXPECT_TRUE(cap.Has("impl_agc", "Failed to set gain db(91)"));
  cir_vqe_agc_release(agc);
}

TEST(VqeAdapters, MetricsLandInTheirFields) {
  EchoScene scene(16000, 1, 4.0);
  for (uint32_t type : {CIR_VQE_AEC_TYPE_LEGACY, CIR_VQE_AEC_TYPE_AEC3}) {
    SCOPED_TRACE(cir_vqe_aec_type_to_str(type));
    cir_vqe_aec_t* aec = cir_vqe_aec_create(type);
    ASSERT_TRUE(cir_vqe_aec_init(aec, 1, 16000));
    ASSERT_TRUE(cir_vqe_aec_set_attr(aec, 5, 0, 1));
    for (size_t b = 0; b < scene.Blocks(); ++b) {
      auto far = scene.Planar(scene.far, b, 0, 1);
      auto block = scene.Planar(scene.near, b, 0, 1);
      cir_vqe_aec_process_ref(aec, far.data());
      int32_t echo = 0;
      cir_vqe_aec_process(aec, block.data(), &echo, 0);
    }
    cir_vqe_aec_metrics_t m;
    // Fills the struct with a nonzero pattern, so a field the mapping does not write cannot pass
    // for the zero expected of it.
    memset(&m, 0x5a, sizeof(m));
    EXPECT_EQ(0, cir_vqe_aec_get_metrics(aec, &m));
    if (type == CIR_VQE_AEC_TYPE_LEGACY) {
      // The cast is valid because type decides which class impl points to. No block is processed
      // between the adapter's reading and this one, so both describe the same moment.
      auto* impl = static_cast<webrtc::EchoCancellationImpl*>(aec->impl);
      webrtc::EchoCancellation::Metrics w;
      ASSERT_EQ(0, impl->GetMetrics(&w));
      int delay = 0, median = 0, spread = 0;
      float fraction = 0;
      ASSERT_EQ(0, impl->GetDelayMetrics(&delay, &median, &spread, &fraction));
      EXPECT_EQ(w.further[0].whole, m.metric_word0);
      EXPECT_EQ(w.further[0].instant, m.level1);
      // The further entries are spread out of order: index 0 goes to level1, 3 to level2, 2 to
      // level3 and 1 to level4. Mapping them by position would swap level2 and level4.
      EXPECT_EQ(w.further[3].instant, m.level2);
      EXPECT_EQ(w.further[2].instant, m.level3);
      EXPECT_EQ(w.further[1].instant, m.level4);
      EXPECT_EQ(w.echo_return_loss.instant, m.level5);
      EXPECT_EQ(w.echo_return_loss_enhancement.instant, m.level6);
      EXPECT_EQ(w.a_nlp.instant, m.level7);
      EXPECT_EQ(w.divergent_filter_fraction, m.metric_word1);
      EXPECT_EQ(delay, m.echo_delay_ms);
      EXPECT_EQ(median, m.delay_median);
      EXPECT_EQ(spread, m.delay_spread);
      EXPECT_EQ(fraction, m.fraction_poor_delays);
      EXPECT_GT(m.level6, 3.0);  // the enhancement after two seconds of echo
    } else {
      Aec3Metrics w;
      ASSERT_EQ(0, Aec3GetMetrics(static_cast<Aec3Driver*>(aec->impl), &w));
      // Fields without an AEC3 source have to read 0 instead of the fill pattern. The three
      // further values go to level1, level2 and level4, which leaves level3 at 0.
      EXPECT_EQ(0, m.metric_word0);
      EXPECT_EQ(w.further[0], m.level1);
      EXPECT_EQ(w.further[1], m.level2);
      EXPECT_EQ(0.0, m.level3);
      EXPECT_EQ(w.further[2], m.level4);
      EXPECT_EQ(w.echo_return_loss, m.level5);
      EXPECT_EQ(w.echo_return_loss_enhancement, m.level6);
      EXPECT_EQ(0.0, m.level7);
      EXPECT_EQ(0, m.metric_word1);
      EXPECT_EQ(w.delay_ms, m.echo_delay_ms);
      EXPECT_EQ(0, m.delay_median);
      EXPECT_EQ(0, m.delay_spread);
      EXPECT_EQ(0.f, m.fraction_poor_delays);
      // Zeros on both sides would satisfy the equalities above; a value over 3 shows that
      // cancelling was really measured.
      EXPECT_GT(m.level6, 3.0);
    }
    cir_vqe_aec_release(aec);
  }
}

TEST(VqeAdapters, VoiceDetectorDecidesOnBandZero) {
  const auto speech = SpeechF(16000, 2.0);
  cir_vqe_vad_t* vad = cir_vqe_vad_create();
  ASSERT_TRUE(cir_vqe_vad_init(vad, 16000));
  EXPECT_TRUE(cir_vqe_vad_set_likelihood(vad, 3));
  int voiced = 0, silent = 0;
  std::vector<float> zeros(160, 0.f);
  // One second of silence, 100 blocks of 160 samples, goes first, so no decision lingering from
  // speech can count as voice here.
  for (int b = 0; b < 100; ++b) {
    cir_vqe_vad_process(vad, zeros.data());
    silent += cir_vqe_vad_has_voice(vad);
  }
  for (size_t b = 0; b + 160 <= speech.size(); b += 160) {
    cir_vqe_vad_process(vad, speech.data() + b);
    voiced += cir_vqe_vad_has_voice(vad);
  }
  EXPECT_GT(voiced, 50);
  EXPECT_EQ(0, silent);
  cir_vqe_vad_release(vad);
}

}  // namespace
