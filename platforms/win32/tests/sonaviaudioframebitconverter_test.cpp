// The sample converters against hand-computed vectors, and the choosers
// against the formats they accept and refuse.
#include "sonaviaudioframebitconverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/win32/coreaudio/w32_coreaudio_virtual.h"
#include "sonavi_core_fake.h"

namespace Sonavi {
namespace {

namespace va = w32::virtual_audio;

TEST(AudioFrameBitConverter, Pcm16DownMixTruncatesTheIntegerMeanBeforeScaling) {
  struct Case {
    int16_t l, r;
    float expect;
  };
  const Case cases[] = {{32767, 32767, 32767.0f / 32768.0f},
                        {-32768, -32768, -1.0f},
                        {30000, -30000, 0.0f},
                        {3, 4, 3.0f / 32768.0f},
                        {-3, -4, -3.0f / 32768.0f}};
  for (const Case& c : cases) {
    const int16_t in[2] = {c.l, c.r};
    float out = 99.0f;
    EXPECT_EQ(AudioFrameBitConverter::ConvertPcm16ToFloat32(in, 1, 2, &out, 1), 4u);
    EXPECT_EQ(out, c.expect) << c.l << "," << c.r;
  }
}

TEST(AudioFrameBitConverter, FloatToPcm16TruncatesTowardZeroAndClamps) {
  struct Case {
    float in;
    int16_t expect;
  };
  const Case cases[] = {{1.0f, 32767},   {-1.0f, -32768}, {0.99999f, 32767}, {-0.00001f, 0},
                        {0.5f, 16384},   {1e9f, 32767},   {-1e9f, -32768},   {-0.5f / 32768.0f * 3.0f, -1}};
  for (const Case& c : cases) {
    int16_t mono = 7;
    EXPECT_EQ(AudioFrameBitConverter::ConvertFloat32ToPcm16(&c.in, 1, 1, &mono, 1), 2u);
    EXPECT_EQ(mono, c.expect) << c.in;
    int16_t stereo[2] = {7, 7};
    EXPECT_EQ(AudioFrameBitConverter::ConvertFloat32ToPcm16(&c.in, 1, 1, stereo, 2), 4u);
    EXPECT_EQ(stereo[0], c.expect);
    EXPECT_EQ(stereo[1], c.expect);
  }
  // Float down-mix: the float mean, then the same scaling.
  const float pair[2] = {0.5f, 0.25f};
  int16_t mono = 0;
  AudioFrameBitConverter::ConvertFloat32ToPcm16(pair, 1, 2, &mono, 1);
  EXPECT_EQ(mono, 12288);
}

TEST(AudioFrameBitConverter, ChannelShapesAndByteCounts) {
  using Fn = uint32_t (*)(const void*, uint32_t, int32_t, void*, int32_t);
  struct Case {
    const char* name;
    Fn fn;
    uint32_t frames;
    int32_t src, dst;
    uint32_t expect;
  };
  const Case cases[] = {
      {"float up-mix to 6", &AudioFrameBitConverter::ConvertFloat32ToFloat32, 1, 1, 6, 24},
      {"float mono copy", &AudioFrameBitConverter::ConvertFloat32ToFloat32, 3, 1, 1, 12},
      {"float stereo down-mix", &AudioFrameBitConverter::ConvertFloat32ToFloat32, 2, 2, 1, 8},
      {"pcm 2 to 2", &AudioFrameBitConverter::ConvertPcm16ToFloat32, 1, 2, 2, 0},
      {"float 2 to 4", &AudioFrameBitConverter::ConvertFloat32ToFloat32, 1, 2, 4, 0},
      {"to pcm 2 to 2", &AudioFrameBitConverter::ConvertFloat32ToPcm16, 1, 2, 2, 0},
      {"no channels", &AudioFrameBitConverter::ConvertFloat32ToFloat32, 1, 0, 1, 0},
      {"pcm frame count 0", &AudioFrameBitConverter::ConvertPcm16ToFloat32, 0, 2, 1, 0},
      {"to pcm frame count 0", &AudioFrameBitConverter::ConvertFloat32ToPcm16, 0, 1, 2, 0},
      {"float frame count 0", &AudioFrameBitConverter::ConvertFloat32ToFloat32, 0, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> src(16, 0.25f);
    std::vector<float> dst(16, 9.0f);
    EXPECT_EQ(c.fn(src.data(), c.frames, c.src, dst.data(), c.dst), c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(dst, std::vector<float>(16, 9.0f)) << "dst untouched";
    }
  }
  const float stereo[4] = {0.5f, -0.5f, 1.0f, 0.0f};
  float mono[2];
  AudioFrameBitConverter::ConvertFloat32ToFloat32(stereo, 2, 2, mono, 1);
  EXPECT_EQ(mono[0], 0.0f);
  EXPECT_EQ(mono[1], 0.5f);
  float six[6];
  const float one = 0.75f;
  AudioFrameBitConverter::ConvertFloat32ToFloat32(&one, 1, 1, six, 6);
  EXPECT_EQ(std::vector<float>(six, six + 6), std::vector<float>(6, 0.75f));
}

TEST(AudioFrameBitConverter, ChoosersAcceptTheThreeFormatsOnly) {
  using Fn = BitConverterFunc;
  struct Case {
    const char* name;
    std::vector<uint8_t> format;
    Fn to, from;
  };
  const Case cases[] = {
      {"pcm16", va::PcmFormat(48000, 2), &AudioFrameBitConverter::ConvertPcm16ToFloat32,
       &AudioFrameBitConverter::ConvertFloat32ToPcm16},
      {"float32", va::FloatFormat(44100, 1), &AudioFrameBitConverter::ConvertFloat32ToFloat32,
       &AudioFrameBitConverter::ConvertFloat32ToFloat32},
      {"extensible float", va::ExtensibleFormat(48000, 2, 32, 32, w32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
       &AudioFrameBitConverter::ConvertFloat32ToFloat32, &AudioFrameBitConverter::ConvertFloat32ToFloat32},
      {"extensible float, 24 valid bits", va::ExtensibleFormat(48000, 2, 32, 24, w32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
       nullptr, nullptr},
      {"extensible pcm16", va::ExtensibleFormat(48000, 2, 16, 16, w32::KSDATAFORMAT_SUBTYPE_PCM), nullptr, nullptr},
      {"pcm24", va::PcmFormat(48000, 2, 24), nullptr, nullptr},
      {"pcm32", va::PcmFormat(48000, 2, 32), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_fake::Reset();
    const auto* f = reinterpret_cast<const w32::WAVEFORMATEX*>(c.format.data());
    EXPECT_EQ(AudioFrameBitConverter::GetBitConverterTo32BitFloatMono(f), c.to);
    EXPECT_EQ(AudioFrameBitConverter::GetBitConverterFrom32BitFloatMono(f), c.from);
    const auto logs = sonavi_fake::Logs();
    if (c.to != nullptr) {
      EXPECT_TRUE(logs.empty());
    } else {
      ASSERT_EQ(logs.size(), 2u);
      EXPECT_EQ(logs[0].level, 2);
      EXPECT_EQ(logs[0].text,
                "[ERROR] Sonavi::AudioFrameBitConverter::GetBitConverterTo32BitFloatMono(): No matching audio frame "
                "bit converter found");
      EXPECT_EQ(logs[1].text,
                "[ERROR] Sonavi::AudioFrameBitConverter::GetBitConverterFrom32BitFloatMono(): No matching audio "
                "frame bit converter found");
    }
  }
}

}  // namespace
}  // namespace Sonavi
