/*
 * Checks the audio wrapper's sample conversions, power meter and band filter through its C
 * interface. The conversion tests hold no state: fixed inputs go in and exact or near values come
 * out, partly with input and output sharing one array. The meter and the band filter are handles
 * that carry history from call to call, so their tests feed blocks in order and release the handle
 * at the end. Multi-channel blocks are planar for the filter, one channel's samples after
 * another's. The speech tests need the external speech tools, and one also needs a reference
 * program whose output files are compared bit for bit.
 */
#include "media/vqe/audio_wrapper/audio_wrapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "media/vqe/tests/vqe_test_support.h"

namespace {

// One input and its 16-bit result. Two tests share the type on different scales: the first puts
// 16-bit-scale values in it, the second values on [-1, 1].
struct ToS16Case {
  float value;
  int16_t expected;
};

TEST(SampleFunctions, FloatS16ToS16RoundsAndSaturates) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  static const ToS16Case kCases[] = {
      {32766.5f, 32767}, {32767.f, 32767}, {40000.f, 32767},   {32766.4f, 32766}, {-32767.5f, -32768},
      {-40000.f, -32768}, {-32767.4f, -32767}, {0.5f, 1},     {0.49f, 0},        {-0.5f, -1},
      {-0.49f, 0},       {1.5f, 2},         {-1.5f, -2},      {0.f, 0},          {-0.f, 0},
      {kInf, 32767},     {-kInf, -32768},   {kNan, 0},        {-kNan, 0},        {32766.498f, 32766},
      {-32767.498f, -32767},
  };
  // 21 entries, which is no multiple of 4 or 8, so a conversion that works in groups also has a
  // remainder to handle.
  constexpr size_t kCount = sizeof(kCases) / sizeof(kCases[0]);
  for (const auto& c : kCases) {
    int16_t out = 0;
    audio_wrapper_float_s16_to_s16(&c.value, 1, &out);
    EXPECT_EQ(out, c.expected) << c.value;
  }
  // The whole table at once (more values than one pass of the conversion
  // takes), into a separate array and in place.
  std::vector<float> values(kCount);
  for (size_t k = 0; k < kCount; ++k) values[k] = kCases[k].value;
  std::vector<int16_t> out(kCount);
  audio_wrapper_float_s16_to_s16(values.data(), kCount, out.data());
  // This call must come after the one above because it overwrites its own input. Result k lands in
  // bytes 2k and 2k+1 while float k starts at byte 4k, so a front-to-back conversion never
  // overwrites a float it has yet to read.
  audio_wrapper_float_s16_to_s16(values.data(), kCount, reinterpret_cast<int16_t*>(values.data()));
  const auto* in_place = reinterpret_cast<const int16_t*>(values.data());
  for (size_t k = 0; k < kCount; ++k) {
    EXPECT_EQ(out[k], kCases[k].expected) << k;
    EXPECT_EQ(in_place[k], kCases[k].expected) << k;
  }
}

// The two signs scale differently before rounding: 0.5 * 32767 = 16383.5 rounds up to 16384, while
// -0.5 * 32768 is exactly -16384.
TEST(SampleFunctions, FloatToS16RoundsAndSaturates) {
  static const ToS16Case kCases[] = {{1.0f, 32767}, {1.5f, 32767}, {-1.0f, -32768}, {-2.f, -32768},
                                     {0.5f, 16384}, {-0.5f, -16384}, {0.f, 0},
                                     // NaN has no 16-bit value: silence, never a conversion out of range.
                                     {std::numeric_limits<float>::quiet_NaN(), 0},
                                     {-std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : kCases) {
    // Starts at a value no case expects, so a conversion that skipped NaN and wrote nothing would
    // fail instead of passing on a leftover 0.
    int16_t out = 123;
    audio_wrapper_float_to_s16(&c.value, 1, &out);
    EXPECT_EQ(out, c.expected) << c.value;
  }
}

// Positive samples divide by 32767 and negative ones by 32768, so both 16-bit extremes map exactly
// to 1 and -1 and come back unchanged.
TEST(SampleFunctions, ScalesPositiveAndNegativeSidesSeparately) {
  const int16_t in[] = {32767, -32768, 0, 16384};
  float f[4];
  audio_wrapper_s16_to_float(in, 4, f);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], -1.0f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[3], 16384 / 32767.f);
  float s16[4];
  audio_wrapper_float_to_float_s16(f, 4, s16);
  EXPECT_EQ(s16[0], 32767.f);
  EXPECT_EQ(s16[1], -32768.f);
  float back[4];
  audio_wrapper_float_s16_to_float(s16, 4, back);
  EXPECT_EQ(back[0], 1.f);
  EXPECT_EQ(back[1], -1.f);
}

// The pair (-3, 0) must give -1; an arithmetic shift would round down to -2. The pair of 32767s
// sums to 65534, beyond 16 bits, so the sum has to be held in a wider type.
TEST(SampleFunctions, DownmixDividesTowardZero) {
  const int16_t stereo[] = {-3, 0, 3, 0, 32767, 32767, -32768, -32768};
  int16_t mono[4];
  audio_wrapper_downmix_s16(stereo, 4, 2, mono);
  EXPECT_EQ(mono[0], -1);
  EXPECT_EQ(mono[1], 1);
  EXPECT_EQ(mono[2], 32767);
  EXPECT_EQ(mono[3], -32768);
  const float fs[] = {1.f, 0.f, 0.25f, 0.75f};
  float fm[2];
  audio_wrapper_downmix_float(fs, 2, 2, fm);
  EXPECT_EQ(fm[0], 0.5f);
  EXPECT_EQ(fm[1], 0.5f);
}

// Round trip for one sample type, with the interleaved layout checked in between; without that
// check, two functions with the same wrong layout would cancel out.
template <typename T>
void CheckInterleaveRoundTrip() {
  for (size_t m : {1u, 2u, 3u}) {
    const size_t n = 7;
    std::vector<T> planar(n * m), inter(n * m), back(n * m);
    // k is unsigned, so the first three values wrap around before the cast brings them back as
    // -100, -63 and -26. The largest, 20 * 37 - 100 = 640, fits both types.
    for (size_t k = 0; k < planar.size(); ++k) planar[k] = static_cast<T>(k * 37 - 100);
    // Has to be a compile-time choice: the branch for the other width would not compile with
    // pointers to T.
    if constexpr (sizeof(T) == 2) {
      audio_wrapper_interleave_s16(planar.data(), n, m, inter.data());
      audio_wrapper_deinterleave_s16(inter.data(), n, m, back.data());
    } else {
      audio_wrapper_interleave_s32(planar.data(), n, m, inter.data());
      audio_wrapper_deinterleave_s32(inter.data(), n, m, back.data());
    }
    // Sample j of channel i moves from i * n + j to j * m + i. With two channels, sample 3 of
    // channel 1 goes from index 10 to index 7.
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < n; ++j) ASSERT_EQ(inter[j * m + i], planar[i * n + j]);
    EXPECT_EQ(back, planar);
  }
}

TEST(SampleFunctions, InterleaveThenDeinterleaveReturnsInput) {
  CheckInterleaveRoundTrip<int16_t>();
  CheckInterleaveRoundTrip<int32_t>();
}

TEST(SampleFunctions, UpmixRepeatsEachSample) {
  const int16_t mono[] = {1, -2, 3};
  int16_t out[6];
  audio_wrapper_upmix_s16(mono, 3, 2, out);
  const int16_t expected[] = {1, 1, -2, -2, 3, 3};
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof(out)));
  // 70000 does not fit in 16 bits, so a 32-bit path that narrowed its samples would show here.
  const int32_t mono32[] = {70000, -5};
  int32_t out32[6];
  audio_wrapper_upmix_s32(mono32, 2, 3, out32);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out32[k], 70000);
    EXPECT_EQ(out32[3 + k], -5);
  }
}

TEST(SampleFunctions, ConversionsRunInPlace) {
  // SHORT -> FLOATS16 in place: the shorts sit at the front of the float array.
  std::vector<float> buf(6);
  const int16_t src[] = {-32768, -1, 0, 1, 12345, 32767};
  std::memcpy(buf.data(), src, sizeof(src));
  // Widening in place has to protect the unread input: float 0 covers the bytes of shorts 0 and 1,
  // so writing from the front would destroy short 1 before it is read. Going from the last sample
  // down avoids this.
  audio_wrapper_s16_to_float_s16(reinterpret_cast<int16_t*>(buf.data()), 6, buf.data());
  const float expect16[] = {-32768.f, -1.f, 0.f, 1.f, 12345.f, 32767.f};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(buf[k], expect16[k], 0.01f) << k;
  // ... and back to SHORT in place.
  audio_wrapper_float_s16_to_s16(buf.data(), 6, reinterpret_cast<int16_t*>(buf.data()));
  // The comparison is exact although the floats above were allowed to be 0.01 off, because
  // rounding to the nearest integer removes so small a deviation.
  EXPECT_EQ(0, std::memcmp(buf.data(), src, sizeof(src)));
  // Float to float in place.
  float f[] = {0.5f, -0.5f};
  audio_wrapper_float_to_float_s16(f, 2, f);
  EXPECT_EQ(f[0], 0.5f * 32767.f);
  EXPECT_EQ(f[1], -16384.f);
  audio_wrapper_float_s16_to_float(f, 2, f);
  EXPECT_EQ(f[1], -0.5f);
}

// With blocks of 50, the 160 updates complete three blocks and leave ten updates in a fourth, so
// the later reset happens in the middle of a block.
TEST(PowerMeter, AverageOnlyAtTheEndOfEachBlock) {
  audio_wrapper_power_level_t* meter = audio_wrapper_power_level_create(50);
  ASSERT_NE(meter, nullptr);
  for (int update = 1; update <= 160; ++update) {
    ASSERT_EQ(audio_wrapper_power_level_update(meter, static_cast<float>(update)), 1);
    float avg = -1.f;
    const int got = audio_wrapper_power_level_get_average(meter, &avg);
    EXPECT_EQ(got, update % 50 == 0 ? 1 : 0) << update;
    EXPECT_EQ(audio_wrapper_power_level_end_of_block(meter), got);
    if (got) {
      // The values are consecutive integers, so the mean is that of the first and last: at update
      // 100 the block holds 51 to 100 and gives 75.5. Values from earlier blocks must not leak in.
      EXPECT_FLOAT_EQ(avg, (update - 49 + update) / 2.f);
    } else {
      // When no average is due, the caller's variable keeps its old content, so the return value
      // has to be checked first.
      EXPECT_EQ(avg, -1.f);
    }
  }
  // A reset drops the ten pending updates and leaves the meter at a block boundary, where an
  // average of 0 can be read at once.
  EXPECT_EQ(audio_wrapper_power_level_reset(meter), 1);
  float avg = -1.f;
  EXPECT_EQ(audio_wrapper_power_level_get_average(meter, &avg), 1);
  EXPECT_EQ(avg, 0.f);
  EXPECT_EQ(audio_wrapper_power_level_get_average(meter, nullptr), 0);
  audio_wrapper_power_level_release(meter);
}

// A null handle is reported through the return value 0, and releasing it does nothing. A block
// length of zero yields no meter at all.
TEST(PowerMeter, NullMeterGivesZero) {
  float avg = 0.f;
  EXPECT_EQ(audio_wrapper_power_level_update(nullptr, 1.f), 0);
  EXPECT_EQ(audio_wrapper_power_level_end_of_block(nullptr), 0);
  EXPECT_EQ(audio_wrapper_power_level_get_average(nullptr, &avg), 0);
  EXPECT_EQ(audio_wrapper_power_level_reset(nullptr), 0);
  audio_wrapper_power_level_release(nullptr);
  EXPECT_EQ(audio_wrapper_power_level_create(0), nullptr);
}

// ---- band filter ------------------------------------------------------------

struct BandCase {
  int rate;
  size_t bands;
  size_t channels;
};

// A 10 ms block is 320 or 480 samples per channel here, so both rates give 160 samples per band
// and bands 8 kHz wide.
const BandCase kBandCases[] = {{32000, 2, 1}, {32000, 2, 2}, {48000, 3, 1}, {48000, 3, 2}};

std::vector<float> Tone(double freq, int rate, size_t samples, double amplitude, double phase = 0) {
  std::vector<float> out(samples);
  for (size_t k = 0; k < samples; ++k)
    out[k] = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * k / rate + phase));
  return out;
}

// Band energies of `channel` summed over `blocks` analysed blocks of a tone.
std::vector<double> BandEnergies(const BandCase& c, double freq, size_t blocks) {
  const size_t n = static_cast<size_t>(c.rate / 100);
  audio_wrapper_band_filter_t* filter = audio_wrapper_band_filter_create(c.channels, c.bands, n);
  EXPECT_NE(filter, nullptr);
  const auto tone = Tone(freq, c.rate, n * blocks, 8000);
  std::vector<double> energy(c.channels * c.bands, 0.0);
  std::vector<float> in(c.channels * n), out(c.channels * n);
  for (size_t b = 0; b < blocks; ++b) {
    // The offset b * n continues the tone where the previous block ended; restarting it would add
    // jumps at the block edges that spread energy into other bands.
    for (size_t ch = 0; ch < c.channels; ++ch) std::memcpy(&in[ch * n], &tone[b * n], n * sizeof(float));
    EXPECT_EQ(audio_wrapper_band_filter_analysis(filter, in.data(), out.data()), 0);
    if (b < 2) continue;  // past the filters' start-up
    for (size_t ch = 0; ch < c.channels; ++ch)
      for (size_t j = 0; j < c.bands; ++j)
        for (size_t k = 0; k < n / c.bands; ++k) {
          // The output is ordered by channel, then band, then sample. At 48 kHz, sample 5 of band
          // 2 on channel 1 is at 480 + 320 + 5 = 805.
          const double v = out[ch * n + j * (n / c.bands) + k];
          energy[ch * c.bands + j] += v * v;
        }
  }
  audio_wrapper_band_filter_release(filter);
  return energy;
}

// 1 kHz belongs to the lowest band and 12 kHz is the centre of the middle one of three. The factor
// of 100 in energy asks for at least 20 dB of separation from the other bands.
TEST(BandFilter, TonesLandInTheirBands) {
  for (const auto& c : kBandCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
    const auto low = BandEnergies(c, 1000, 10);
    for (size_t ch = 0; ch < c.channels; ++ch)
      for (size_t j = 1; j < c.bands; ++j) EXPECT_GT(low[ch * c.bands], 100 * low[ch * c.bands + j]);
    if (c.rate == 48000) {
      const auto mid = BandEnergies(c, 12000, 10);
      for (size_t ch = 0; ch < c.channels; ++ch) {
        EXPECT_GT(mid[ch * c.bands + 1], 100 * mid[ch * c.bands]);
        EXPECT_GT(mid[ch * c.bands + 1], 100 * mid[ch * c.bands + 2]);
      }
    }
  }
}

TEST(BandFilter, AnalysisThenSynthesisReproducesSpeech) {
  for (const auto& c : kBandCases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch");
    const auto& speech = vqe_test::Speech(c.rate, 2.0);
    ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
    const size_t n = static_cast<size_t>(c.rate / 100);
    audio_wrapper_band_filter_t* filter = audio_wrapper_band_filter_create(c.channels, c.bands, n);
    ASSERT_NE(filter, nullptr);
    const size_t blocks = speech.size() / n;
    std::vector<float> in(c.channels * n), bands(c.channels * n), out(c.channels * n);
    std::vector<std::vector<float>> result(c.channels);
    for (size_t b = 0; b < blocks; ++b) {
      // The second channel carries the same speech inverted and halved, so swapped or mixed
      // channels would not match their own reference.
      for (size_t ch = 0; ch < c.channels; ++ch)
        for (size_t k = 0; k < n; ++k) in[ch * n + k] = speech[b * n + k] * (ch == 0 ? 1.f : -0.5f);
      ASSERT_EQ(audio_wrapper_band_filter_analysis(filter, in.data(), bands.data()), 0);
      ASSERT_EQ(audio_wrapper_band_filter_synthesis(filter, bands.data(), out.data()), 0);
      for (size_t ch = 0; ch < c.channels; ++ch) result[ch].insert(result[ch].end(), &out[ch * n], &out[ch * n + n]);
    }
    audio_wrapper_band_filter_release(filter);
    for (size_t ch = 0; ch < c.channels; ++ch) {
      const float gain = ch == 0 ? 1.f : -0.5f;
      double best = -1e9;
      // The filters delay the signal by an amount not fixed here, so each shift up to 99 samples
      // is tried and the best ratio of signal to error kept. The error is floored at 1e-9 to avoid
      // dividing by zero on an exact match.
      for (size_t lag = 0; lag < 100; ++lag) {
        double sig = 0, err = 0;
        for (size_t k = 0; k + lag < result[ch].size(); ++k) {
          const double ref = speech[k] * gain;
          const double d = result[ch][k + lag] - ref;
          sig += ref * ref;
          err += d * d;
        }
        best = std::max(best, 10 * std::log10(sig / std::max(err, 1e-9)));
      }
      // Both filters are the library's (the QMF pair called, the three-band
      // bank bit-identical, below). Neither is a pure delay: the all-pass QMF
      // pair and the 48-tap three-band prototype reconstruct speech to about
      // 15 and 13 dB against the best whole-sample delay.
      EXPECT_GE(best, 12.0) << "channel " << ch;
    }
  }
}

// Compares with the reference program's output instead of a quality figure, so a change in
// arithmetic that alters even one bit fails here.
TEST(BandFilter, ThreeBandsBitIdenticalToTheLibrary) {
  const auto& speech = vqe_test::Speech(48000, 1.0);
  ASSERT_FALSE(speech.empty()) << "espeak-ng and sox are needed";
  const size_t n = 480;
  for (size_t channels : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << channels << " ch");
    // Speech on channel 0, a mix of tones on channel 1.
    const auto tones = Tone(1000, 48000, speech.size(), 5000);
    // 13.5 kHz falls in the middle band while the 1 kHz tone falls in the lowest, so the second
    // channel drives two bands at once.
    const auto tones2 = Tone(13500, 48000, speech.size(), 3000, 0.3);
    const size_t blocks = speech.size() / n;
    std::vector<float> input(blocks * channels * n);
    for (size_t b = 0; b < blocks; ++b)
      for (size_t ch = 0; ch < channels; ++ch)
        for (size_t k = 0; k < n; ++k)
          input[(b * channels + ch) * n + k] =
              ch == 0 ? static_cast<float>(speech[b * n + k]) : tones[b * n + k] + tones2[b * n + k];
    const std::string dir = vqe_test::ScratchDir();
    ASSERT_TRUE(vqe_test::WriteFile(dir + "/tb_in.f32", input));
    // The conditional inverts the result: this step passes when the call returns false.
    ASSERT_TRUE(vqe_test::RunReference(std::to_string(channels) + " " + dir + "/tb_in.f32 " + dir + "/tb_bands.f32 " +
                                       dir + "/tb_synth.f32")
                    ? false
                    : true);  // a missing command word is refused
    ASSERT_TRUE(vqe_test::RunReference("threeband " + std::to_string(channels) + " " + dir + "/tb_in.f32 " + dir +
                                       "/tb_bands.f32 " + dir + "/tb_synth.f32"));
    std::vector<float> ref_bands, ref_synth;
    ASSERT_TRUE(vqe_test::ReadFile(dir + "/tb_bands.f32", &ref_bands));
    ASSERT_TRUE(vqe_test::ReadFile(dir + "/tb_synth.f32", &ref_synth));
    // The loop below indexes ref_bands by block, so its length must match the input before
    // anything is compared.
    ASSERT_EQ(ref_bands.size(), input.size());

    // Separate handles for the two directions: the synthesis result must not depend on analysis
    // calls made on the same handle. Each keeps history, so the blocks have to run in order from
    // the first.
    audio_wrapper_band_filter_t* analysis = audio_wrapper_band_filter_create(channels, 3, n);
    audio_wrapper_band_filter_t* synthesis = audio_wrapper_band_filter_create(channels, 3, n);
    std::vector<float> bands(channels * n), synth(channels * n);
    for (size_t b = 0; b < blocks; ++b) {
      const float* in = &input[b * channels * n];
      ASSERT_EQ(audio_wrapper_band_filter_analysis(analysis, in, bands.data()), 0);
      ASSERT_EQ(0, std::memcmp(bands.data(), &ref_bands[b * channels * n], bands.size() * sizeof(float)))
          << "analysis differs in block " << b;
      // The bands passed in have just been found identical to the reference bands, so a difference
      // after this call comes from the synthesis alone.
      ASSERT_EQ(audio_wrapper_band_filter_synthesis(synthesis, bands.data(), synth.data()), 0);
      ASSERT_EQ(0, std::memcmp(synth.data(), &ref_synth[b * channels * n], synth.size() * sizeof(float)))
          << "synthesis differs in block " << b;
    }
    audio_wrapper_band_filter_release(analysis);
    audio_wrapper_band_filter_release(synthesis);
  }
}

// Each refused shape has one reason: no channels, one band, four bands although 640 divides evenly
// into four, and 481 samples that do not divide into three. Null handles and blocks give -1, and
// releasing null does nothing.
TEST(BandFilter, RefusesUnsupportedShapesAndNullBlocks) {
  EXPECT_EQ(audio_wrapper_band_filter_create(0, 2, 320), nullptr);
  EXPECT_EQ(audio_wrapper_band_filter_create(1, 1, 160), nullptr);
  EXPECT_EQ(audio_wrapper_band_filter_create(1, 4, 640), nullptr);
  EXPECT_EQ(audio_wrapper_band_filter_create(1, 3, 481), nullptr);
  audio_wrapper_band_filter_t* f = audio_wrapper_band_filter_create(1, 2, 320);
  ASSERT_NE(f, nullptr);
  float buf[320] = {};
  EXPECT_EQ(audio_wrapper_band_filter_analysis(f, nullptr, buf), -1);
  EXPECT_EQ(audio_wrapper_band_filter_synthesis(f, buf, nullptr), -1);
  EXPECT_EQ(audio_wrapper_band_filter_analysis(nullptr, buf, buf), -1);
  audio_wrapper_band_filter_release(f);
  audio_wrapper_band_filter_release(nullptr);
}

}  // namespace
