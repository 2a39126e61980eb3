/*
 * Steps the gain control through 10 ms frames of 160 samples at 16 kHz and checks return codes,
 * levels, text and internal state. Some tests queue a frame with add_mic and then process it in
 * place. Tests of the slow level logic write the state fields by hand and call process alone, so
 * one or two frames reach a decision that would otherwise take far more audio. The gain table is
 * checked apart from this, against the output of a reference program.
 */
#include "media/vqe/legacy_agc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/vqe/legacy_agc_internal.h"
#include "media/vqe/tests/vqe_test_support.h"

namespace {

// Instances are released with plain free, so all their state has to lie in the one block that
// create returns.
struct AgcFree {
  void operator()(legacy_agc_t* agc) const { std::free(agc); }
};
using Agc = std::unique_ptr<legacy_agc_t, AgcFree>;

Agc MakeAgc(int32_t min, int32_t max, int16_t mode, uint32_t rate = 16000) {
  Agc agc(legacy_agc_create());
  EXPECT_NE(agc, nullptr);
  EXPECT_EQ(legacy_agc_init(agc.get(), min, max, mode, rate), 0);
  return agc;
}

// One 10 ms frame at 16 kHz through add_mic and process.
struct Frame {
  int16_t samples[160];
  char text[256];
  int32_t out_level = 0;
  // Starts at 7, so a 0 after the call shows that process wrote it.
  uint8_t warning = 7;
  int rc = 0;
};

// Returns void so that ASSERT compiles; a failed ASSERT leaves this helper but not the calling
// test. The text is preset so that a caller can tell an untouched buffer, and the output
// overwrites samples.
void RunFrame(legacy_agc_t* agc, Frame* f, int32_t level, int16_t echo, int16_t voice) {
  int16_t* bands[1] = {f->samples};
  ASSERT_EQ(legacy_agc_add_mic(agc, bands, 1, 160), 0);
  std::strcpy(f->text, "none");
  f->rc = legacy_agc_process(agc, bands, 1, 160, bands, level, &f->out_level, f->text, sizeof(f->text), echo,
                             &f->warning, voice);
}

void FillTone(Frame* f, int amplitude) {
  // A square wave, eight samples up and eight down: a period of 16 samples is 1000 Hz at 16 kHz,
  // which gives ten whole periods a frame and a zero mean.
  for (int k = 0; k < 160; ++k) f->samples[k] = static_cast<int16_t>(k % 16 < 8 ? amplitude : -amplitude);
}

TEST(LegacyAgc, GainTableEqualsTheLibrarys) {
  struct Case {
    int gain, target, limiter, analog_target;
  };
  static const Case kCases[] = {{9, 3, 1, 9},  {9, 3, 0, 9},   {12, 3, 1, 9},  {0, 0, 1, 4},  {90, 31, 1, 45},
                                {20, 10, 0, 13}, {121, 31, 1, 121}, {15, 6, 1, 11}, {3, 3, 1, 9}, {50, 0, 0, 27}};
  for (const auto& c : kCases) {
    std::string out;
    ASSERT_TRUE(vqe_test::RunReference("gaintable " + std::to_string(c.gain) + " " + std::to_string(c.target) + " " +
                                           std::to_string(c.limiter) + " " + std::to_string(c.analog_target),
                                       &out));
    std::istringstream ref(out);
    int32_t table[32];
    ASSERT_EQ(legacy_agc_calculate_gain_table(table, static_cast<int16_t>(c.gain), static_cast<int16_t>(c.target),
                                              static_cast<uint8_t>(c.limiter), static_cast<int16_t>(c.analog_target)),
              0);
    for (int i = 0; i < 32; ++i) {
      // Set to 0 for each entry: if the reference output ends early, the extraction yields no
      // value and the entry is compared with 0.
      int32_t expected = 0;
      ref >> expected;
      EXPECT_EQ(table[i], expected) << "gain " << c.gain << " target " << c.target << " entry " << i;
    }
  }
}

TEST(LegacyAgc, InitAndConfigurationFailures) {
  Agc agc(legacy_agc_create());
  ASSERT_NE(agc, nullptr);
  legacy_agc_config_t config = {3, 9, 1};
  EXPECT_EQ(legacy_agc_set_config(agc.get(), config), -1);
  EXPECT_EQ(legacy_agc_get_last_error(agc.get()), LEGACY_AGC_UNINITIALIZED_ERROR);
  EXPECT_EQ(legacy_agc_init(agc.get(), 0, 255, 4, 16000), -1);
  // An empty range is refused: the maximum has to lie above the minimum.
  EXPECT_EQ(legacy_agc_init(agc.get(), 10, 10, 1, 16000), -1);
  EXPECT_EQ(legacy_agc_init(agc.get(), 0, 0x04000000, 1, 16000), -1);
  ASSERT_EQ(legacy_agc_init(agc.get(), 0, 255, 1, 16000), 0);
  config.target_level_dbfs = 32;
  EXPECT_EQ(legacy_agc_set_config(agc.get(), config), -1);
  EXPECT_EQ(legacy_agc_get_last_error(agc.get()), LEGACY_AGC_BAD_PARAMETER_ERROR);
  config = {3, 9, 2};
  EXPECT_EQ(legacy_agc_set_config(nullptr, config), -1);
  EXPECT_EQ(legacy_agc_set_config(agc.get(), config), -1);
  int16_t s[160] = {};
  // 80 samples are 5 ms at 16 kHz, half a frame; the far-end, process and add_mic calls each
  // refuse that length.
  EXPECT_EQ(legacy_agc_add_farend(agc.get(), s, 80), -1);
  EXPECT_EQ(legacy_agc_add_farend(agc.get(), s, 160), 0);
  int16_t* bands[1] = {s};
  int32_t level = 0;
  uint8_t warning = 0;
  EXPECT_EQ(legacy_agc_process(agc.get(), bands, 1, 80, bands, 100, &level, nullptr, 0, 0, &warning, 1), -1);
  EXPECT_EQ(legacy_agc_add_mic(agc.get(), bands, 1, 80), -1);
}

TEST(LegacyAgc, FirstCallRaisesALowStartLevel) {
  Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
  // 318 is 255 + 63, where 63 is a quarter of the range 0 to 255, rounded down.
  EXPECT_EQ(agc->max_level, 318);
  Frame f;
  FillTone(&f, 3000);
  RunFrame(agc.get(), &f, 10, 0, 1);
  ASSERT_EQ(f.rc, 0);
  EXPECT_STREQ(f.text, "micLvl:10 < initLevel:38. raise vol to 38");
  EXPECT_EQ(f.out_level, 38);
  EXPECT_EQ(f.warning, 0);
}

TEST(LegacyAgc, LevelOutsideTheRangeFailsAfterTheDigitalStage) {
  for (int32_t bad : {-1, 256}) {
    Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
    Frame f;
    FillTone(&f, 1000);
    int16_t original[160];
    std::memcpy(original, f.samples, sizeof(original));
    RunFrame(agc.get(), &f, bad, 0, 1);
    EXPECT_EQ(f.rc, -1) << bad;
    // The output already carries the digital gain.
    EXPECT_NE(0, std::memcmp(original, f.samples, sizeof(original))) << bad;
  }
}

TEST(LegacyAgc, AnalogHoldKeepsTheLevelAndWritesNothing) {
  Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
  // Set before the first frame, so it also holds back the first-call raise: the same tone and
  // level 10 give 38 without it.
  legacy_agc_set_analog_hold(agc.get(), 1);
  Frame f;
  FillTone(&f, 3000);
  RunFrame(agc.get(), &f, 10, 0, 1);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.out_level, 10);
  EXPECT_STREQ(f.text, "none");
  // Even a level outside the range passes untouched while held.
  RunFrame(agc.get(), &f, 300, 0, 1);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.out_level, 300);
}

// Presets the analog state so that the long-term energy lies far below the
// lower secondary limit and a raise is due on the next speech subframe.
void PresetTooLow(legacy_agc_t* agc) {
  // Marks the first-call step, the one that raises a low start level, as already done.
  agc->first_call = 1;
  agc->mic_vol = 100;
  agc->last_in_mic_level = 100;
  agc->long_term_energy = 1000;
  agc->short_term_energy = 10;
  // 1000 ms is past both step times, which start at 340 and 520 ms.
  agc->ms_too_low = 1000;
  agc->vad_mic.log_ratio = 2048;
  agc->vad_mic.std_long_term = 5000;
  agc->active_speech = 252;
}

TEST(LegacyAgc, VoiceFlagZeroTakesNoStep) {
  Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
  PresetTooLow(agc.get());
  Frame f;
  FillTone(&f, 20);
  int16_t* bands[1] = {f.samples};
  std::strcpy(f.text, "none");
  // Process without add_mic: the queued energies stay zero (very low).
  ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 0, &f.warning, 0), 0);
  EXPECT_EQ(f.out_level, 100);
  EXPECT_STREQ(f.text, "none");
  // Just the log ratio is renewed here. The raise that follows shows that the call without voice
  // left the pending step in place.
  agc->vad_mic.log_ratio = 2048;
  ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 0, &f.warning, 1), 0);
  EXPECT_GT(f.out_level, 100);
  EXPECT_STREQ(f.text, "frame energy < 2ndLowerLim");
}

TEST(LegacyAgc, EchoLatchesTheHoldAndSpeechWithoutEchoReleasesIt) {
  Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
  PresetTooLow(agc.get());
  Frame f;
  int16_t* bands[1] = {f.samples};
  std::memset(f.samples, 0, sizeof(f.samples));
  // A frame with echo latches the hold: the raise is taken back to P.
  ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 1, &f.warning, 1), 0);
  EXPECT_EQ(agc->echo_hold, 1);
  EXPECT_EQ(f.out_level, 100);
  // Later frames without echo but without speech keep it latched.
  PresetTooLow(agc.get());
  ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 0, &f.warning, 0), 0);
  EXPECT_EQ(agc->echo_hold, 1);
  EXPECT_EQ(f.out_level, 100);
  // A speech frame without echo releases it (restarting the step timers);
  // from then on raises go through.
  PresetTooLow(agc.get());
  ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 0, &f.warning, 1), 0);
  EXPECT_EQ(agc->echo_hold, 0);
  // The preset had put 1000 here. The release sets the timer back to 0 and this frame adds its 10
  // ms; without the restart it would read 1010.
  EXPECT_EQ(agc->ms_too_low, 10);
  PresetTooLow(agc.get());
  ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 0, &f.warning, 1), 0);
  EXPECT_GT(f.out_level, 100);
}

TEST(LegacyAgc, FourSecondsInRangeSwitchToThePrimaryLimits) {
  Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
  agc->first_call = 1;
  agc->mic_vol = 100;
  agc->last_in_mic_level = 100;
  // Each frame adds 10 ms: 3990 becomes 4000, then 4010, so two frames cross four seconds whether
  // or not the bound itself counts.
  agc->ms_in_range = 3990;
  const int32_t start_upper = agc->upper_limit;
  EXPECT_EQ(agc->outer_change_ms, 340);
  EXPECT_EQ(agc->inner_change_ms, 520);
  Frame f;
  int16_t* bands[1] = {f.samples};
  std::memset(f.samples, 0, sizeof(f.samples));
  for (int i = 0; i < 2; ++i) {
    // Subframe energies at the target keep the long-term energy in range.
    for (int k = 0; k < 5; ++k) agc->subframe_energy[0][k] = agc->analog_target_level / 10;
    agc->vad_mic.log_ratio = 2048;
    agc->vad_mic.std_long_term = 5000;
    ASSERT_EQ(legacy_agc_process(agc.get(), bands, 1, 160, bands, 100, &f.out_level, f.text, 256, 0, &f.warning, 1), 0);
  }
  EXPECT_EQ(agc->outer_change_ms, 500);
  EXPECT_EQ(agc->inner_change_ms, 1000);
  EXPECT_EQ(agc->upper_limit, agc->upper_primary_limit);
  // Rules out that the start limit already equalled the primary one, in which case the check above
  // would pass without a switch.
  EXPECT_NE(agc->upper_limit, start_upper);
  EXPECT_EQ(agc->lower_limit, agc->lower_primary_limit);
}

TEST(LegacyAgc, ThresholdsFollowTheTargetLevelTable) {
  Agc agc = MakeAgc(0, 255, LEGACY_AGC_MODE_ADAPTIVE_ANALOG);
  // The limits nest around the target by equal ratios up and down: the start limits lie about 1 dB
  // away (16895980 / 13420950 = 1.26), the primary ones about 2 dB and the secondary ones about 5
  // dB.
  EXPECT_EQ(agc->analog_target_level, 13420950);
  EXPECT_EQ(agc->start_upper_limit, 16895980);
  EXPECT_EQ(agc->start_lower_limit, 10660640);
  EXPECT_EQ(agc->upper_primary_limit, 21270780);
  EXPECT_EQ(agc->lower_primary_limit, 8468050);
  EXPECT_EQ(agc->upper_secondary_limit, 42440780);
  EXPECT_EQ(agc->lower_secondary_limit, 4244080);
  EXPECT_EQ(agc->vad_threshold, 800);
}

}  // namespace
