// The synthetic talkers' tones: the packets decoded by libopus through the
// relay's own TQA2 wrapping, the tone found at its frequency and level, and
// the loop's seam no worse than the middle of the loop.
#include "platforms/win32/tests/loopback_call/server/lc_synth_tone.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platforms/win32/tests/loopback_call/server/lc_conf_relay.h"

namespace lcall {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = kSynthToneRate;
constexpr int kFrame = kSynthToneFrameSamples;

using Packets = std::vector<std::vector<uint8_t>>;

// `passes` rounds of the packets through one decoder, each packet as the
// relay's mixer gets it: wrapped as a TQA2 payload and unwrapped again.
std::vector<float> DecodeLooped(const Packets& pk, int passes) {
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<float> out;
  std::vector<float> pcm(kFrame);
  for (int p = 0; p < passes && dec; ++p) {
    for (const auto& op : pk) {
      const std::vector<uint8_t> tqa2 = Tqa2FromOpus(op.data(), op.size(), true);
      const std::vector<uint8_t> back = OpusFromTqa2(tqa2.data(), tqa2.size());
      EXPECT_FALSE(back.empty()) << "a packet the mixer does not take";
      const int n = opus_decode_float(dec, back.data(), static_cast<opus_int32>(back.size()), pcm.data(), kFrame, 0);
      EXPECT_EQ(n, kFrame);
      out.insert(out.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
    }
  }
  if (dec) opus_decoder_destroy(dec);
  return out;
}

// The least-squares sine at `hz` over x[from, from + len): its peak
// amplitude and the RMS of what is left, both on the 1.0 scale.
struct Fit {
  double amp = 0;
  double residual_rms = 0;
};

Fit FitSine(const std::vector<float>& x, size_t from, size_t len, double hz) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < from + len; ++i) {
    const double w = 2 * kPi * hz * static_cast<double>(i) / kRate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double res = 0;
  for (size_t i = from; i < from + len; ++i) {
    const double w = 2 * kPi * hz * static_cast<double>(i) / kRate;
    const double e = x[i] - (a * std::sin(w) + b * std::cos(w));
    res += e * e;
  }
  return {std::hypot(a, b), std::sqrt(res / static_cast<double>(len))};
}

double Db(double v) { return 20 * std::log10(std::max(v, 1e-12)); }

// The loudest 10 ms of distortion in x[from, from + span): over windows of
// 10 ms, 2.5 ms apart, the residual of each window's own fitted sine, in dB
// below the tone's RMS. A click or a phase jump shows in the windows across
// it.
double WorstDistortionDb(const std::vector<float>& x, size_t from, size_t span, double hz) {
  constexpr size_t kWin = kRate / 100, kStep = kRate / 400;
  double worst = -std::numeric_limits<double>::infinity();
  for (size_t at = from; at + kWin <= from + span; at += kStep) {
    const Fit f = FitSine(x, at, kWin, hz);
    worst = std::max(worst, Db(f.residual_rms) - Db(f.amp / std::sqrt(2.0)));
  }
  return worst;
}

struct ToneCase {
  double hz;
  double dbfs;
};

class SynthTone : public ::testing::TestWithParam<ToneCase> {};

// One second of each tone, the second of three rounds (past the decoder's
// start) measured over the whole second: the level within 0.5 dB, and
// what is not the tone at least 20 dB below it.
TEST_P(SynthTone, DecodesToTheToneAtItsFrequencyAndLevel) {
  const ToneCase tc = GetParam();
  const Packets pk = SynthTonePackets(tc.hz, tc.dbfs, 1000);
  ASSERT_EQ(pk.size(), 50u);
  const std::vector<float> x = DecodeLooped(pk, 3);
  ASSERT_EQ(x.size(), 3u * kRate);
  const Fit f = FitSine(x, kRate, kRate, tc.hz);
  EXPECT_NEAR(Db(f.amp), tc.dbfs, 0.5) << tc.hz << " Hz";
  EXPECT_LT(Db(f.residual_rms) - Db(f.amp / std::sqrt(2.0)), -20.0) << tc.hz << " Hz: not a clean tone";
  // Nothing of it a little off its frequency: a 1 s window resolves 1 Hz.
  EXPECT_LT(Db(FitSine(x, kRate, kRate, tc.hz + 7).amp), tc.dbfs - 30) << tc.hz << " Hz";
}

// Around both seams (rounds 1 to 2 and 2 to 3, packet 49 to packet 0, and
// the decoder's delay behind it) the worst 10 ms is no more than 3 dB worse
// than the worst 10 ms of the same span in the middle of the loop.
TEST_P(SynthTone, LoopsWithoutAClick) {
  const ToneCase tc = GetParam();
  const std::vector<float> x = DecodeLooped(SynthTonePackets(tc.hz, tc.dbfs, 1000), 3);
  ASSERT_EQ(x.size(), 3u * kRate);
  constexpr size_t kSpan = 6 * kFrame;
  const double middle = WorstDistortionDb(x, kRate + kRate / 2 - kSpan / 2, kSpan, tc.hz);
  for (size_t seam : {size_t{kRate}, size_t{2 * kRate}}) {
    const double at_seam = WorstDistortionDb(x, seam - kSpan / 2, kSpan, tc.hz);
    EXPECT_LT(at_seam, middle + 3.0) << tc.hz << " Hz, seam at " << seam;
    EXPECT_LT(at_seam, -20.0) << tc.hz << " Hz, seam at " << seam;
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, SynthTone,
                         ::testing::Values(ToneCase{100, -20}, ToneCase{440, -20}, ToneCase{1000, -20},
                                           ToneCase{2900, -20}, ToneCase{7000, -20}, ToneCase{1000, -6},
                                           ToneCase{1000, -40}),
                         [](const ::testing::TestParamInfo<ToneCase>& i) {
                           return std::to_string(static_cast<int>(i.param.hz)) + "Hz_minus" +
                                  std::to_string(static_cast<int>(-i.param.dbfs)) + "dB";
                         });

// The measure above does see a seam: 440.5 Hz holds half a period more than
// a whole number in a second, so its loop turns the phase over at the seam.
TEST(SynthToneSeam, AHalfPeriodLeftOverShowsAtTheSeam) {
  const std::vector<float> x = DecodeLooped(SynthTonePackets(440.5, -20, 1000), 3);
  ASSERT_EQ(x.size(), 3u * kRate);
  constexpr size_t kSpan = 6 * kFrame;
  const double middle = WorstDistortionDb(x, kRate + kRate / 2 - kSpan / 2, kSpan, 440.5);
  const double at_seam = WorstDistortionDb(x, 2 * kRate - kSpan / 2, kSpan, 440.5);
  EXPECT_GT(at_seam, middle + 10.0);
  EXPECT_GT(at_seam, -10.0);
}

// Durations other than one second: ms / 20 packets, each one a single
// 20 ms frame the mixer takes.
TEST(SynthToneShape, OnePacketPerTwentyMilliseconds) {
  for (int ms : {20, 40, 200, 1000}) {
    const Packets pk = SynthTonePackets(1000, -20, ms);
    ASSERT_EQ(pk.size(), static_cast<size_t>(ms / 20)) << ms;
    for (const auto& p : pk) {
      ASSERT_FALSE(p.empty());
      EXPECT_EQ(p[0] & 0x03, 0) << "TOC code of one frame";
      EXPECT_EQ(opus_packet_get_samples_per_frame(p.data(), kRate), kFrame);
      EXPECT_FALSE(Tqa2FromOpus(p.data(), p.size(), true).empty());
    }
  }
  // Full scale is a level too.
  EXPECT_EQ(SynthTonePackets(1000, 0, 20).size(), 1u);
  EXPECT_EQ(SynthTonePackets(23999, -20, 20).size(), 1u);
}

TEST(SynthToneShape, RefusesWhatIsNoToneOfWholeFrames) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    double hz, dbfs;
    int ms;
  } bad[] = {
      {"no frequency", 0, -20, 1000},
      {"a negative frequency", -440, -20, 1000},
      {"the Nyquist frequency", 24000, -20, 1000},
      {"a frequency that is not a number", nan, -20, 1000},
      {"above full scale", 1000, 0.5, 1000},
      {"a level that is not a number", 1000, nan, 1000},
      {"an infinite level", 1000, -inf, 1000},
      {"no duration", 1000, -20, 0},
      {"a negative duration", 1000, -20, -20},
      {"half a frame", 1000, -20, 10},
      {"a frame and a half", 1000, -20, 30},
      {"over a minute", 1000, -20, 60020},
  };
  for (const auto& b : bad) EXPECT_TRUE(SynthTonePackets(b.hz, b.dbfs, b.ms).empty()) << b.what;
}

}  // namespace
}  // namespace lcall
