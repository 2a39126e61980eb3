// Resampler node against outside references: the same frames through
// speexdsp called directly, sox's view of the output (frequency, rate) and
// sox's own high-quality rate conversion of the same input; the size checks
// with the conversions they allow and refuse; format-only conversions; the
// output format's checks.
#include "media/nodes/cir_node_resampler.h"

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/nodes/cir_node_resampler_int.h"
#include "media/nodes/tests/cir_node_audio_test_util.h"
#include "media/nodes/tests/cir_node_env.h"

namespace {

using audiotest::FloatFrame;
using audiotest::Tone;

cir_media_attr_t Attr(uint32_t bw, uint32_t channels, uint32_t sample_type) {
  cir_media_attr_t a{};
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_PCM;
  a.u.audio.bw_type = bw;
  a.u.audio.sample_type = sample_type;
  a.u.audio.channels = channels;
  return a;
}

class ResamplerTest : public audiotest::AudioNodeEnv {
 protected:
  cir_module_t* Make(uint32_t bw, uint32_t channels, uint32_t sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT) {
    cir_module_t* n = Node("resampler");
    if (!n) return nullptr;
    const cir_media_attr_t a = Attr(bw, channels, sample_type);
    return Open(n, &a) ? n : nullptr;
  }
  // A frame of the format holding `bytes` of payload (a ramp of bytes).
  cir_frame_t* Frame(uint32_t rate, uint32_t channels, uint32_t spc, uint32_t type, uint32_t bytes) {
    cir_frame_t* f = cir_audio_frame_create(zone_, bytes, rate, channels, spc, type, "--", __LINE__);
    for (uint32_t i = 0; i < bytes; ++i) cir_frame_get_payload(f)[i] = static_cast<uint8_t>(i * 7);
    cir_frame_set_payload_len(f, bytes);
    return f;
  }
};

TEST_F(ResamplerTest, OpenAndResetCheckTheOutputFormat) {
  LogCapture cap;
  cir_module_t* n = Node("resampler");
  ASSERT_NE(nullptr, n);
  EXPECT_FALSE(Open(n, nullptr));
  EXPECT_TRUE(cap.HasPart("med_attr is null"));
  const cir_media_attr_t floats16 = Attr(CIR_AUDIO_BW_TYPE_FB, 1, CIR_AUDIO_SAMPLE_TYPE_FLOATS16);
  EXPECT_FALSE(Open(n, &floats16));
  EXPECT_TRUE(cap.HasPart("Not supported sample type"));
  const cir_media_attr_t wb = Attr(CIR_AUDIO_BW_TYPE_WB, 2, CIR_AUDIO_SAMPLE_TYPE_SHORT);
  ASSERT_TRUE(Open(n, &wb));
  EXPECT_TRUE(cap.Has("N.RSMP", "resampler status sampling_rate out[16000], channel [2], channel_type [SHORT]"));
  // Refused formats change nothing.
  struct Case {
    uint32_t rate, channels, type;
    const char* text;
  } cases[] = {{48000, 1, CIR_AUDIO_SAMPLE_TYPE_FLOATS16, "Not supported sample type"},
               {48000, 0, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "invalid channel"},
               {0, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "invalid sampling_rate"}};
  for (const Case& c : cases) {
    cap.Clear();
    On([&] { cir_node_resampler_reset(n, 3, c.rate, c.channels, c.type); });
    EXPECT_TRUE(cap.HasPart(c.text)) << c.text;
    EXPECT_EQ(16000u, cir_node_resampler_get_out_sampling_rate(n));
    EXPECT_EQ(2u, cir_node_resampler_get_out_channel(n));
    EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_SHORT), cir_node_resampler_get_out_sample_type(n));
  }
  cap.Clear();
  EXPECT_EQ(0u, cir_node_resampler_get_out_sampling_rate(nullptr));
  EXPECT_EQ(0u, cir_node_resampler_get_out_channel(nullptr));
  EXPECT_EQ(0u, cir_node_resampler_get_out_sample_type(nullptr));
  EXPECT_TRUE(cap.HasPart("node is NULL"));
}

// 1 kHz mono FLOAT in 20 ms frames from 16 to 48 kHz: one state, at most 961
// samples per frame, sample for sample what speexdsp gives on the same
// frames, a 1 kHz tone at 48 kHz for sox, and close to sox's own conversion.
TEST_F(ResamplerTest, ToneFrom16To48kHzMatchesSpeexdspAndSox) {
  LogCapture cap;
  cir_module_t* n = Make(CIR_AUDIO_BW_TYPE_FB, 1);
  ASSERT_NE(nullptr, n);
  constexpr uint32_t kIn = 320;
  constexpr int kFrames = 50;
  const std::vector<float> in = Tone(16000, 1000, 0.5, kIn * kFrames);
  for (int k = 0; k < kFrames; ++k) ASSERT_EQ(CIR_OK, Feed(n, FloatFrame(zone_, 16000, 1, &in[k * kIn], kIn)));
  int states = 0;
  for (const auto& l : cap.Lines()) states += l.text == "initialized resampler [3|16000to48000|1]";
  EXPECT_EQ(1, states);

  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, 16000, 48000, 3, &err);
  ASSERT_NE(nullptr, st);
  const auto out = Out();
  ASSERT_EQ(static_cast<size_t>(kFrames), out.size());
  std::vector<float> ours, direct;
  for (int k = 0; k < kFrames; ++k) {
    const cir_audio_format_t& f = out[k]->desc.u.audio.format;
    EXPECT_LE(f.samples_per_ch, 961u);
    EXPECT_EQ(48000u, f.sample_rate);
    EXPECT_EQ(1u, f.channels);
    EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_FLOAT), f.sample_type);
    const std::vector<float> got = audiotest::Floats(out[k]);
    EXPECT_EQ(f.samples_per_ch, got.size());
    ours.insert(ours.end(), got.begin(), got.end());
    spx_uint32_t in_len = kIn, out_len = 961;
    std::vector<float> d(961);
    speex_resampler_process_interleaved_float(st, &in[k * kIn], &in_len, d.data(), &out_len);
    direct.insert(direct.end(), d.begin(), d.begin() + out_len);
  }
  const int latency = speex_resampler_get_input_latency(st) * 3;  // in output samples
  speex_resampler_destroy(st);
  ASSERT_EQ(direct.size(), ours.size());
  EXPECT_EQ(0, memcmp(direct.data(), ours.data(), ours.size() * sizeof(float)));

  const std::string in_wav = audiotest::Scratch("rsmp_in.wav");
  const std::string out_wav = audiotest::Scratch("rsmp_out.wav");
  const std::string ref_wav = audiotest::Scratch("rsmp_ref.wav");
  ASSERT_TRUE(audiotest::WriteFloatWav(in_wav, in, 16000, 1));
  ASSERT_TRUE(audiotest::WriteFloatWav(out_wav, ours, 48000, 1));
  EXPECT_NEAR(1000.0, audiotest::SoxStat(out_wav, "Rough   frequency"), 10.0);
  EXPECT_EQ("48000\n", audiotest::Output(std::string(CIR_TEST_SOX) + " --i -r " + out_wav));
  ASSERT_TRUE(vqe_test::Run(std::string(CIR_TEST_SOX) + " " + in_wav + " -r 48000 " + ref_wav + " rate -v"));
  const std::vector<float> ref = audiotest::ReadWithSox(ref_wav);
  ASSERT_GE(ref.size(), ours.size() - static_cast<size_t>(latency));
  // Away from the ends, with speexdsp's delay taken out.
  double signal = 0, diff = 0;
  for (size_t k = 4800; k + latency + 4800 < ours.size(); ++k) {
    const double r = ref[k], d = ours[k + static_cast<size_t>(latency)] - r;
    signal += r * r;
    diff += d * d;
  }
  const double sdr = 10 * std::log10(signal / diff);
  RecordProperty("signal_to_difference_db", std::to_string(sdr));
  printf("signal to difference against sox rate -v: %.1f dB\n", sdr);
  EXPECT_GE(sdr, 40.0);
}

TEST_F(ResamplerTest, FrameInTheOutputFormatPassesUntouched) {
  cir_module_t* n = Make(CIR_AUDIO_BW_TYPE_FB, 2);
  ASSERT_NE(nullptr, n);
  const std::vector<float> s = Tone(48000, 440, 0.3, 1920);
  cir_frame_t* f = FloatFrame(zone_, 48000, 2, s.data(), 960);
  EXPECT_EQ(CIR_OK, Run(n, f));
  ASSERT_EQ(1u, Out().size());
  EXPECT_EQ(f, Out()[0]);
  EXPECT_EQ(s, audiotest::Floats(Out()[0]));
  Release(f);
}

// The size check comes first and also covers the samples converted at the
// input rate; what fits is converted.
TEST_F(ResamplerTest, SizeChecksRefuseWhatWouldNotFit) {
  struct Case {
    uint32_t out_bw, out_type;
    uint32_t in_rate, in_spc, in_type;
    int32_t result;
    const char* text;  // the size in the refusal, or null
  } cases[] = {
      // 60 ms 48 kHz stereo FLOAT: 4 x 2881 x 2 bytes, even with nothing to convert.
      {CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 48000, 2880, CIR_AUDIO_SAMPLE_TYPE_FLOAT, CIR_ERROR,
       "buffer size(23048)"},
      // Into SHORT it needs 11524 bytes and is converted.
      {CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_SHORT, 48000, 2880, CIR_AUDIO_SAMPLE_TYPE_FLOAT, CIR_OK, nullptr},
      // 120 ms 48 kHz stereo SHORT into 16 kHz FLOAT: 46080 bytes at the input rate.
      {CIR_AUDIO_BW_TYPE_WB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 48000, 5760, CIR_AUDIO_SAMPLE_TYPE_SHORT, CIR_ERROR,
       "buffer size(46080)"},
      // Input rate 0 is refused before any arithmetic.
      {CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0, 960, CIR_AUDIO_SAMPLE_TYPE_FLOAT,
       CIR_ERROR_INVALID_VALUE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_spc);
    LogCapture cap;
    ClearOut();
    cir_module_t* n = Make(c.out_bw, 2, c.out_type);
    ASSERT_NE(nullptr, n);
    const uint32_t bytes = c.in_spc * 2 * cir_audio_sample_type_get_size(c.in_type);
    EXPECT_EQ(c.result, Feed(n, Frame(c.in_rate, 2, c.in_spc, c.in_type, bytes)));
    if (c.text) {
      EXPECT_TRUE(cap.HasPart(std::string("This frame cannot be handle, the ") + c.text +
                              " for deal this frame is bigger than max_size(23040)"));
    }
    ASSERT_EQ(c.result == CIR_OK ? 1u : 0u, Out().size());
    if (c.result != CIR_OK) continue;
    cir_frame_t* f = Out()[0];
    EXPECT_EQ(2880u * 2 * cir_audio_sample_type_get_size(c.out_type), cir_frame_get_payload_len(f));
    EXPECT_EQ(c.in_spc, f->desc.u.audio.format.samples_per_ch);
    EXPECT_EQ(c.out_type, f->desc.u.audio.format.sample_type);
  }
}

TEST_F(ResamplerTest, ChannelsAndRateChangeTogether) {
  cir_module_t* n = Make(CIR_AUDIO_BW_TYPE_FB, 2);
  ASSERT_NE(nullptr, n);
  const std::vector<float> in = Tone(16000, 500, 0.4, 640);
  ASSERT_EQ(CIR_OK, Feed(n, FloatFrame(zone_, 16000, 1, in.data(), 320, 0x77)));
  ASSERT_EQ(CIR_OK, Feed(n, FloatFrame(zone_, 16000, 1, in.data() + 320, 320, 0x77)));
  ASSERT_EQ(2u, Out().size());
  for (cir_frame_t* f : Out()) {
    const cir_audio_format_t& fmt = f->desc.u.audio.format;
    EXPECT_EQ(48000u, fmt.sample_rate);
    EXPECT_EQ(2u, fmt.channels);
    EXPECT_LE(fmt.samples_per_ch, 961u);
    EXPECT_EQ(0x77u, f->desc.ssrc);
    const std::vector<float> s = audiotest::Floats(f);
    ASSERT_EQ(fmt.samples_per_ch * 2, s.size());
    for (size_t i = 0; i < s.size(); i += 2) EXPECT_EQ(s[i], s[i + 1]);
  }
  EXPECT_GT(std::fabs(audiotest::Floats(Out()[1])[101]), 0.f);
}

TEST_F(ResamplerTest, FramesThatCannotBeConvertedLeaveNothing) {
  LogCapture cap;
  cir_module_t* n = Make(CIR_AUDIO_BW_TYPE_FB, 1);
  ASSERT_NE(nullptr, n);
  // A payload shorter than its audio part claims.
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, Feed(n, Frame(16000, 1, 320, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 640)));
  EXPECT_TRUE(cap.HasPart("Invalid payload size(640), needed(1280)"));
  // A rate speexdsp cannot convert from: no state, no frame.
  EXPECT_EQ(CIR_ERROR, Feed(n, Frame(4294967291u, 1, 0, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0)));
  EXPECT_TRUE(cap.HasPart("failed to initialize resampler code="));
  EXPECT_EQ(nullptr, reinterpret_cast<cir_node_resampler_t*>(n)->state);
  EXPECT_TRUE(Out().empty());
  // The next frame of a good rate gets its state.
  const std::vector<float> in = Tone(16000, 1000, 0.5, 320);
  EXPECT_EQ(CIR_OK, Feed(n, FloatFrame(zone_, 16000, 1, in.data(), 320)));
  EXPECT_EQ(1u, Out().size());
}

}  // namespace
