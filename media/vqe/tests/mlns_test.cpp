#include "media/vqe/mlns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "MNN/Tensor.hpp"
#include "media/vqe/mlns_int.h"
#include "media/vqe/tests/mlns_test_networks.h"
#include "media/vqe/tests/vqe_test_support.h"
#include "mnn_test_model.h"

namespace {

constexpr double kRate = 48000.0;

// unique_ptr skips the deleter for a null pointer, so a refused creation simply gives an empty
// Suppressor, which the tests catch with ASSERT_TRUE.
struct Destroy {
  void operator()(MlnsNoiseSuppressor* ns) const { MlnsDestroy(ns); }
};
using Suppressor = std::unique_ptr<MlnsNoiseSuppressor, Destroy>;

// The fixed arguments give level 2 and a scale of 32768, as ConstructionBuildsWindowsAndArguments
// checks, so test signals are on the 16-bit scale. A hold time of 0 makes a bypass request take
// effect at once.
Suppressor Make(int hold_time_ms = 1000) { return Suppressor(MlnsNoiseSuppressorCreate(2, hold_time_ms, 2)); }

// Runs whole blocks of `in` through the suppressor.
std::vector<float> Process(MlnsNoiseSuppressor* ns, const std::vector<float>& in) {
  std::vector<float> out = in;
  // Works in place on the copy. Samples after the last whole block stay as they were in the input,
  // so callers pass lengths that are multiples of the block. A failed block is reported, but the
  // run goes on.
  for (size_t b = 0; b + kMlnsBlockSamples <= out.size(); b += kMlnsBlockSamples)
    EXPECT_EQ(MlnsProcess(ns, out.data() + b), 0);
  return out;
}

std::vector<float> Tones(size_t samples, const std::vector<std::pair<double, double>>& tones) {
  std::vector<float> x(samples, 0.f);
  for (size_t t = 0; t < samples; ++t)
    for (const auto& [hz, amplitude] : tones)
      x[t] += static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(t) / kRate));
  return x;
}

// The same seed gives the same samples again, which lets a test run one signal through several
// suppressors and compare the outputs exactly.
std::vector<float> Noise(size_t samples, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> x(samples);
  for (float& v : x) v = d(rng);
  return x;
}

// Amplitude of the `hz` component of x[from, from + count).
double Amplitude(const std::vector<float>& x, size_t from, size_t count, double hz) {
  // Correlates the stretch with a cosine and a sine and joins both, so the phase of the tone, and
  // with it any delay, does not matter. The stretch should hold whole cycles of every tone
  // present, or the others leak in: 57600 samples are 14400 cycles of 12 kHz and 9000 of 7.5 kHz.
  double re = 0, im = 0;
  for (size_t t = 0; t < count; ++t) {
    const double phase = 2 * M_PI * hz * static_cast<double>(t) / kRate;
    re += x[from + t] * std::cos(phase);
    im += x[from + t] * std::sin(phase);
  }
  // A sine of amplitude A over whole cycles sums to A x count / 2, hence the factor 2. With A =
  // 8000 and 57600 samples the sum is 230400000, and 2 x 230400000 / 57600 gives 8000 back.
  return 2 * std::hypot(re, im) / static_cast<double>(count);
}

// For amplitude ratios, not powers: 0.1 gives -20 dB. A ratio of 0 gives minus infinity.
double Db(double ratio) { return 20 * std::log10(ratio); }

template <typename T>
std::vector<T> ReadAll(const std::string& path) {
  // A file that cannot be opened reads as empty, so the callers' size checks fail instead of the
  // comparison running on nothing. Bytes that do not fill a whole T are dropped: 10 bytes read as
  // float give 2 values.
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// The arguments pass through a shell, so paths in them must not need quoting.
bool Reference(const std::string& args) {
  return vqe_test::Run(std::string(MLNS_PYTHON3) + " " + MLNS_REFERENCE_SCRIPT + " " + args);
}

// Loads the default set, with coupling 0, mask gain 1 and a very high band level, before each test
// and unloads it afterwards. A test that needs other options loads its own set over this one.
class Mlns : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mlns_test::LoadStandIns({})); }
  void TearDown() override { _mlns_unload_models(); }
};

TEST(MlnsReference, RampsAreKaiserBesselDerivedWindows) {
  for (size_t length : {kMlnsRampA, kMlnsOverlap}) {
    const std::string path = vqe_test::ScratchDir() + "/kbd_" + std::to_string(length);
    // The script takes the full window length, twice the ramp (240 for the ramp of 120), but must
    // write just the rising half. The 8.0 is spelled out, so a change to kMlnsKaiserAlpha alone
    // shows up as a mismatch.
    ASSERT_TRUE(Reference("kbd " + std::to_string(2 * length) + " 8.0 " + path)) << "python3-scipy is needed";
    const auto want = ReadAll<double>(path);
    ASSERT_EQ(want.size(), length);
    std::vector<float> ramp(length);
    _mlns_kbd_ramp(length, kMlnsKaiserAlpha, ramp.data());
    for (size_t n = 0; n < length; ++n) EXPECT_NEAR(ramp[n], want[n], 1e-6) << "ramp " << length << " [" << n << "]";
  }
}

TEST(MlnsReference, InverseTransformIsTheInverseRealFft) {
  for (size_t n : {kMlnsLowFft, kMlnsFft}) {
    const std::string spec_path = vqe_test::ScratchDir() + "/spec_" + std::to_string(n);
    const std::string signal_path = vqe_test::ScratchDir() + "/irfft_" + std::to_string(n);
    ASSERT_TRUE(Reference("irfft " + std::to_string(n) + " 43 " + spec_path + " " + signal_path))
        << "python3-numpy is needed";
    const auto spectrum = ReadAll<float>(spec_path);
    const auto want = ReadAll<double>(signal_path);
    // A real signal of n samples has n / 2 + 1 distinct bins, stored as real and imaginary pairs,
    // which makes n + 2 floats.
    ASSERT_EQ(spectrum.size(), n + 2);
    ASSERT_EQ(want.size(), n);
    // Bins above n/2 hold garbage: the transform must not read them.
    std::vector<kiss_fft_cpx> bins(n, kiss_fft_cpx{1e6f, -1e6f});
    for (size_t k = 0; k <= n / 2; ++k) bins[k] = {spectrum[2 * k], spectrum[2 * k + 1]};
    std::vector<kiss_fft_cpx> work_in(n), work_out(n);
    std::vector<float> out(n);
    // The 0 asks kiss_fft for a forward plan: _mlns_ifft has to get the inverse out of a forward
    // transform.
    kiss_fft_cfg plan = kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr);
    _mlns_ifft(plan, n, bins.data(), work_in.data(), work_out.data(), out.data());
    kiss_fft_free(plan);
    for (size_t t = 0; t < n; ++t) EXPECT_NEAR(out[t], want[t], 1e-5) << n << "-point [" << t << "]";
  }
}

TEST(MlnsModels, WithoutNetworksBlocksPassUnchanged) {
  // Clears whatever set may be loaded, since this test does without the fixture.
  _mlns_unload_models();
  EXPECT_FALSE(MlnsLoadModels());  // the library carries no networks
  EXPECT_EQ(_mlns_load_flag(), -1);
  Suppressor ns = Make();
  ASSERT_TRUE(ns);
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_UNUSABLE);
  const auto in = Noise(10 * kMlnsBlockSamples, 10000.f, 1);
  // An unusable suppressor still reports success for each block and adds no delay, so the output
  // equals the input exactly.
  EXPECT_EQ(Process(ns.get(), in), in);
  // Without networks there is nothing to switch between, so both directions are refused. The level
  // can still be set, but that does not make the suppressor usable.
  EXPECT_FALSE(MlnsSetBypass(ns.get(), true));
  EXPECT_FALSE(MlnsSetBypass(ns.get(), false));
  EXPECT_TRUE(MlnsSetLevel(ns.get(), 0));
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_UNUSABLE);
}

TEST(MlnsModels, NetworksOfAnotherInterfaceAreRefused) {
  auto set = mlns_test::StandInModels({});
  // Writes a model with the tensor names of model 1 and no real computation. Output layout, number
  // of state pairs and input size are the properties the cases vary.
  auto writer_bytes = [](bool packed_output, int states, uint32_t input_size) {
    mnn_test::ModelWriter w;
    const uint32_t in = w.Input("input", {1, 1, 1, input_size}, true);
    w.Value("output", {1, 1, 1, input_size}, mnn_test::kReshape, {in}, packed_output);
    for (int k = 1; k <= states; ++k) {
      const uint32_t s = w.Input(std::to_string(k), {1, 8, 2, 30});
      w.Value("o_" + std::to_string(k), {1, 8, 2, 30}, mnn_test::kReshape, {s});
    }
    return w.Bytes();
  };
  const struct {
    const char* what;
    std::vector<uint8_t> model1;
  } cases[] = {
      {"the model 1 stand-in itself", set[0]},
      {"plain output", writer_bytes(false, 8, 480)},
      {"seven state pairs", writer_bytes(true, 7, 480)},
      {"input of 240", writer_bytes(true, 8, 240)},
      {"not a model", {1, 2, 3}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    MlnsModelBlob blobs[kMlnsModels];
    for (int m = 0; m < kMlnsModels; ++m) {
      // Models 2 and 3 stay good in each case, so one bad model must be enough to refuse the set.
      const auto& bytes = m == 0 ? cases[i].model1 : set[static_cast<size_t>(m)];
      blobs[m] = {bytes.data(), bytes.size(), kMlnsStateCounts[m]};
    }
    // The accepted set comes first on purpose: the flag goes from 0 to -1 on the second case,
    // which shows that a refused load does not leave the earlier set in force.
    EXPECT_EQ(_mlns_load_model_set(blobs), i == 0) << cases[i].what;
    EXPECT_EQ(_mlns_load_flag(), i == 0 ? 0 : -1) << cases[i].what;
  }
  Suppressor ns = Make();
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_UNUSABLE);
  // There is no fixture here to unload the set.
  _mlns_unload_models();
}

TEST_F(Mlns, ConstructionBuildsWindowsAndArguments) {
  // A negative hold time and a level above 2 are refused at creation, and the calls below must
  // accept a null suppressor.
  EXPECT_EQ(MlnsNoiseSuppressorCreate(2, -1, 2), nullptr);
  EXPECT_EQ(MlnsNoiseSuppressorCreate(2, 1000, 3), nullptr);
  EXPECT_EQ(MlnsProcess(nullptr, nullptr), -1);
  EXPECT_FALSE(MlnsSetLevel(nullptr, 1));
  EXPECT_FALSE(MlnsSetBypass(nullptr, true));
  MlnsDestroy(nullptr);

  Suppressor ns = Make();
  ASSERT_TRUE(ns);
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_ACTIVE);
  EXPECT_EQ(ns->level, 2);
  EXPECT_EQ(ns->level_factor, 2.f);
  EXPECT_EQ(ns->scale, 32768.f);
  EXPECT_TRUE(MlnsSetLevel(ns.get(), 0));
  EXPECT_EQ(ns->level_factor, 0.5f);
  Suppressor unit = Suppressor(MlnsNoiseSuppressorCreate(1, 1000, 1));
  EXPECT_EQ(unit->scale, 1.f);
  // Window A: ramp 120, 240 ones, reversed ramp; window B: 360, 720, 360.
  const struct {
    // These refer to the windows inside ns, which has to outlive the table.
    const std::vector<float>& window;
    size_t ramp;
  } windows[] = {{ns->window_a, kMlnsRampA}, {ns->window_b, kMlnsOverlap}};
  for (const auto& w : windows) {
    std::vector<float> ramp(w.ramp);
    _mlns_kbd_ramp(w.ramp, kMlnsKaiserAlpha, ramp.data());
    const size_t size = w.window.size();
    // Ramp, flat part of twice the ramp, ramp: 4 x 120 = 480 for window A and 4 x 360 = 1440 for
    // window B.
    ASSERT_EQ(size, 4 * w.ramp);
    for (size_t n = 0; n < w.ramp; ++n) {
      EXPECT_EQ(w.window[n], ramp[n]);
      EXPECT_EQ(w.window[size - 1 - n], ramp[n]);
    }
    for (size_t n = w.ramp; n < size - w.ramp; ++n) EXPECT_EQ(w.window[n], 1.f);
  }
}

TEST_F(Mlns, BypassDelaysByExactly1320Samples) {
  Suppressor ns = Make(0);
  ASSERT_TRUE(MlnsSetBypass(ns.get(), true));  // hold time 0: at once
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_BYPASS);
  const auto in = Noise(40 * kMlnsBlockSamples, 12000.f, 2);
  const auto out = Process(ns.get(), in);
  // The delay is two blocks plus the overlap: 2 x 480 + 360 = 1320. The comparisons are exact, so
  // bypass must not change a sample's value even by rounding.
  for (size_t t = 0; t < kMlnsDelaySamples; ++t) ASSERT_EQ(out[t], 0.f) << t;
  for (size_t t = kMlnsDelaySamples; t < in.size(); ++t) ASSERT_EQ(out[t], in[t - kMlnsDelaySamples]) << t;
  // The cross-correlation peaks at the delay.
  size_t best = 0;
  double best_value = -1;
  for (size_t lag = 0; lag < 2000; ++lag) {
    double c = 0;
    // The sum starts at sample 2000 so that t - lag stays inside the signal: the largest lag,
    // 1999, reaches back to sample 1.
    for (size_t t = 2000; t < 8000; ++t) c += static_cast<double>(out[t]) * in[t - lag];
    if (c > best_value) {
      best_value = c;
      best = lag;
    }
  }
  EXPECT_EQ(best, kMlnsDelaySamples);
}

// High-band cases on 2 s of 48 kHz tones; the 12 kHz component's change in dB.
TEST_F(Mlns, HighBandsFollowTheCeilingAndTheTargets) {
  // The three numbers in `options` are the coupling, the mask gain and the band level.
  const struct {
    const char* what;
    mlns_test::StandInOptions options;
    std::vector<std::pair<double, double>> tones;
    double min_db, max_db;
  } cases[] = {
      // Nothing in 7-8 kHz: the ceiling is about 0 and cuts any target.
      {"lone 12 kHz tone", {}, {{12000, 8000}}, -200, -40},
      // A strong 7.5 kHz tone raises the ceiling above the band's mean: gain 1.
      {"under a high ceiling", {}, {{12000, 2000}, {7500, 8000}}, -1, 1},
      // Negative network outputs give gain 0.
      {"negative targets", {0.f, 1.f, -5.f}, {{12000, 2000}, {7500, 8000}}, -200, -60},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(mlns_test::LoadStandIns(c.options));
    Suppressor ns = Make();
    const auto in = Tones(200 * kMlnsBlockSamples, c.tones);
    const auto out = Process(ns.get(), in);
    // Skips the first 50 blocks, where the suppressor settles. The output stretch starts 1320
    // samples later to cover the same part of the signal: it runs from 25320 to 82920, within the
    // 96000 samples made.
    const size_t from = 50 * kMlnsBlockSamples, count = 120 * kMlnsBlockSamples;
    const double change = Db(Amplitude(out, from + kMlnsDelaySamples, count, 12000) / Amplitude(in, from, count, 12000));
    EXPECT_GE(change, c.min_db) << c.what;
    EXPECT_LE(change, c.max_db) << c.what;
  }
}

TEST_F(Mlns, ActiveToneKeepsItsLevelAfterTheDelay) {
  // Near-identity networks whose outputs still follow their states.
  ASSERT_TRUE(mlns_test::LoadStandIns({0.01f, 1.f, 1e9f}));
  Suppressor ns = Make();
  const auto in = Tones(300 * kMlnsBlockSamples, {{1000, 8000}});
  const auto out = Process(ns.get(), in);
  // The output ring is read before anything was written to it.
  for (size_t t = 0; t < 2 * kMlnsBlockSamples; ++t) ASSERT_EQ(out[t], 0.f) << t;
  // The rest of the first 1320 samples comes from the zeroed history, faded in
  // by window B: far below the tone.
  double early = 0;
  // The braces turn the sample into a double first, so that both arguments of std::max have the
  // same type.
  for (size_t t = 2 * kMlnsBlockSamples; t < kMlnsDelaySamples; ++t) early = std::max(early, std::fabs(double{out[t]}));
  EXPECT_LT(early, 8000 * 0.1);
  const size_t from = 50 * kMlnsBlockSamples, count = 200 * kMlnsBlockSamples;
  const double change = Db(Amplitude(out, from + kMlnsDelaySamples, count, 1000) / Amplitude(in, from, count, 1000));
  // Within 1 dB means an amplitude between about 0.89 and 1.12 times the input's.
  EXPECT_LT(std::fabs(change), 1.0) << change << " dB";
}

TEST_F(Mlns, SetBypassHoldsThenSwitchesAtASegmentBoundary) {
  Suppressor ns = Make(1000);
  EXPECT_FALSE(MlnsSetBypass(ns.get(), false));  // already active
  const auto in = Noise(400 * kMlnsBlockSamples, 8000.f, 3);
  std::vector<float> out = in;
  size_t block = 0;
  auto step = [&] {
    MlnsProcess(ns.get(), out.data() + block * kMlnsBlockSamples);
    ++block;
  };
  // Puts the request in the middle of a segment: block 13 is the 4th of its group of 9 and
  // completes none.
  for (int i = 0; i < 13; ++i) step();
  ASSERT_TRUE(MlnsSetBypass(ns.get(), true));
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_LEAVING);
  const size_t asked = block;
  size_t switched = 0;
  // The limit of 200 blocks ends the loop if the switch never comes. `switched` then stays 0 and
  // the check after the loop fails.
  while (switched == 0 && block < 200) {
    step();
    // A request repeated while leaving is refused and must not restart the hold. The calls stop
    // before block asked + 100, the first one on which the switch may happen.
    if (block - asked < 100) {
      EXPECT_FALSE(MlnsSetBypass(ns.get(), true));
    }
    if (MlnsGetState(ns.get()) == MLNS_STATE_BYPASS) switched = block;
  }
  // Segments complete on blocks 3, 5, 7 and 9 of every 9 (counted from 1).
  auto completes = [](size_t b) { return b % 9 == 3 || b % 9 == 5 || b % 9 == 7 || b % 9 == 0; };
  // The hold of 1000 ms is 100 blocks of 10 ms, so the earliest switch is on block 113. As 113 % 9
  // = 5, that block completes a segment, and these checks together allow no other block.
  ASSERT_GE(switched, asked + 100);
  EXPECT_TRUE(completes(switched));
  for (size_t b = asked + 100; b < switched; ++b) EXPECT_FALSE(completes(b)) << b;
  // From the first bypass segment on, the output is the input 1320 samples late.
  for (int i = 0; i < 40; ++i) step();
  // Starts two whole blocks after the switching one, because the output ring still delivers
  // earlier, processed samples until then. For block 113 that is sample 55200.
  for (size_t t = (switched + 2) * kMlnsBlockSamples; t < block * kMlnsBlockSamples; ++t)
    ASSERT_EQ(out[t], in[t - kMlnsDelaySamples]) << t;
  // The recurrent states and the tail were cleared on the way.
  for (const MlnsStage& st : ns->stages)
    for (const MNN::Tensor* t : st.state_in)
      for (int i = 0; i < t->elementSize(); ++i) ASSERT_EQ(t->host<float>()[t->HostIndex(static_cast<size_t>(i))], 0.f);
  for (float v : ns->tail) ASSERT_EQ(v, 0.f);

  // Leaving bypass: active again at once, starting from zero states and no tail.
  EXPECT_TRUE(MlnsSetBypass(ns.get(), false));
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_ACTIVE);
  EXPECT_FALSE(MlnsSetBypass(ns.get(), false));
  // Any 9 blocks in a row complete four segments, so the networks have run by the end wherever in
  // the cycle this starts.
  for (int i = 0; i < 9; ++i) step();
  bool states_moved = false;
  for (const MNN::Tensor* t : ns->stages[0].state_in) states_moved |= t->host<float>()[0] != 0.f;
  EXPECT_TRUE(states_moved);
}

TEST_F(Mlns, LeavingBeforeTheSwitchKeepsProcessing) {
  Suppressor ns = Make(1000);
  const auto in = Tones(60 * kMlnsBlockSamples, {{1000, 8000}});
  std::vector<float> out = in;
  for (size_t b = 0; b < 20; ++b) MlnsProcess(ns.get(), out.data() + b * kMlnsBlockSamples);
  ASSERT_TRUE(MlnsSetBypass(ns.get(), true));
  // Only 20 of the 100 hold blocks pass before the request is withdrawn, so the suppressor never
  // reaches bypass.
  for (size_t b = 20; b < 40; ++b) MlnsProcess(ns.get(), out.data() + b * kMlnsBlockSamples);
  ASSERT_TRUE(MlnsSetBypass(ns.get(), false));
  EXPECT_EQ(MlnsGetState(ns.get()), MLNS_STATE_ACTIVE);
  for (size_t b = 40; b < 60; ++b) MlnsProcess(ns.get(), out.data() + b * kMlnsBlockSamples);
  // The same output as a suppressor never asked to leave.
  Suppressor plain = Make(1000);
  // Equal to the last bit: waiting in the leaving state must not alter the processing.
  EXPECT_EQ(Process(plain.get(), in), out);
}

TEST_F(Mlns, SuppressorsKeepTheirOwnRecurrentStates) {
  // Outputs depend on the recurrent states, so shared states would show.
  ASSERT_TRUE(mlns_test::LoadStandIns({0.5f, 1.f, 1e9f}));
  const size_t blocks = 120;
  auto a_in = Tones(blocks * kMlnsBlockSamples, {{1000, 9000}, {10000, 1500}});
  const auto noise = Noise(blocks * kMlnsBlockSamples, 1500.f, 4);
  for (size_t t = 0; t < a_in.size(); ++t) a_in[t] += noise[t];
  // Much quieter than a_in, so the two suppressors build up clearly different states.
  const auto b_in = Noise(blocks * kMlnsBlockSamples, 300.f, 5);

  Suppressor solo_a = Make(), solo_b = Make();
  const auto a_alone = Process(solo_a.get(), a_in);
  const auto b_alone = Process(solo_b.get(), b_in);

  Suppressor a = Make(), b = Make();
  auto a_out = a_in, b_out = b_in;
  // Alternates the two after every block, so a state or buffer shared between them would carry one
  // signal into the other's output and break the exact match with the solo runs.
  for (size_t k = 0; k < blocks; ++k) {
    MlnsProcess(a.get(), a_out.data() + k * kMlnsBlockSamples);
    MlnsProcess(b.get(), b_out.data() + k * kMlnsBlockSamples);
  }
  EXPECT_EQ(a_out, a_alone);
  EXPECT_EQ(b_out, b_alone);

  // The states are carried from segment to segment: without the coupling the
  // output differs.
  ASSERT_TRUE(mlns_test::LoadStandIns({}));
  Suppressor uncoupled = Make();
  const auto a_uncoupled = Process(uncoupled.get(), a_in);
  double largest = 0;
  for (size_t t = 0; t < a_in.size(); ++t) largest = std::max(largest, std::fabs(double{a_uncoupled[t]} - a_alone[t]));
  // Shows that the states really reach the output in this setup. Without that, the equal outputs
  // above would prove nothing about separate states.
  EXPECT_GT(largest, 100.0);
}

}  // namespace
