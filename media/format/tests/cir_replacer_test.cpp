// Frame replacer: a two-second raw PCM file over 20 ms frames, its rewind,
// frames too small, WAV and CIR1 sources, and the paths it refuses.
#include "media/format/cir_replacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/format/cir_fmt.h"
#include "media/format/tests/cir_format_test_util.h"

namespace {

class ReplacerTest : public ZoneTest {
 protected:
  int32_t Pass(cir_replacer_t* r, cir_frame_t* f) { return cir_iface_on_media(cir_replacer_get_iface(r), nullptr, f); }
};

TEST_F(ReplacerTest, RawPcmReplacesHundredFramesThenStartsAgain) {
  const std::string path = dir_.File("two_seconds.pcm");
  const std::vector<uint8_t> file = Pattern(192000, 11);  // 2 s of 48 kHz mono 16-bit
  WriteAll(path, file);
  cir_replacer_t* r = cir_replacer_create("mrpc", path.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("RPC.mrpc", cir_replacer_get_iface(r)->obj.label);
  for (int i = 0; i < 103; ++i) {
    SCOPED_TRACE(i);
    cir_frame_t* f = AudioFrame(std::vector<uint8_t>(1920, 0), 48000, 1);
    ASSERT_EQ(0, Pass(r, f));
    ASSERT_EQ(1920u, cir_frame_get_payload_len(f));
    const size_t at = static_cast<size_t>(i % 100) * 1920;
    EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), file.data() + at, 1920));
    Release(f);
  }
  // A frame whose buffer cannot take the file's frame stays as it was.
  std::vector<uint8_t> outside(100, 0x5A);
  cir_frame_t* small = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "small");
  ASSERT_TRUE(cir_frame_set_buf_with_offset(small, outside.data(), 100));
  cir_frame_set_payload_len(small, 100);
  small->desc.format |= CIR_FRAME_FMT_AUDIO;
  small->desc.u.audio.format = cir_audio_format_t{48000, 960, 1, CIR_AUDIO_SAMPLE_TYPE_SHORT};
  EXPECT_EQ(0, Pass(r, small));
  EXPECT_EQ(std::vector<uint8_t>(100, 0x5A), outside);
  EXPECT_EQ(100u, cir_frame_get_payload_len(small));
  Release(small);
  cir_replacer_release(r);
}

TEST_F(ReplacerTest, WavAndCir1SourcesLoopWithoutEmptyFrames) {
  // A WAV file of exactly two 10 ms frames: the third frame is the first again.
  const std::string wav = dir_.File("src.wav");
  const std::vector<uint8_t> samples = Pattern(320, 12);
  cir_fmt_t* w = cir_fmt_create_writer(CIR_FORMAT_TYPE_WAV, wav.c_str(), zone_);
  for (int i = 0; i < 2; ++i) {
    cir_frame_t* f = AudioFrame(std::vector<uint8_t>(samples.begin() + i * 160, samples.begin() + (i + 1) * 160), 8000,
                                1);
    EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, f, 0));
    Release(f);
  }
  cir_fmt_release(w);
  cir_replacer_t* r = cir_replacer_create("mrpc", wav.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    cir_frame_t* f = AudioFrame(std::vector<uint8_t>(160, 0), 8000, 1);
    ASSERT_EQ(0, Pass(r, f));
    ASSERT_EQ(160u, cir_frame_get_payload_len(f));
    EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), samples.data() + (i % 2) * 160, 160));
    Release(f);
  }
  cir_replacer_release(r);

  const std::string cir1 = dir_.File("src.CIR1");
  w = cir_fmt_create_writer(CIR_FORMAT_TYPE_CIR1, cir1.c_str(), zone_);
  for (int i = 0; i < 3; ++i) {
    cir_frame_t* f = AudioFrame(Pattern(100, static_cast<uint32_t>(i)), 8000, 1);
    EXPECT_EQ(0, cir_fmt_write_frame_with_time(w, f, 0));
    Release(f);
  }
  cir_fmt_release(w);
  r = cir_replacer_create("mrpc", cir1.c_str(), zone_);
  ASSERT_NE(nullptr, r);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    cir_frame_t* f = AudioFrame(std::vector<uint8_t>(100, 0), 8000, 1);
    ASSERT_EQ(0, Pass(r, f));
    EXPECT_EQ(0, memcmp(cir_frame_get_payload(f), Pattern(100, static_cast<uint32_t>(i % 3)).data(), 100));
    Release(f);
  }
  cir_replacer_release(r);
}

TEST_F(ReplacerTest, RefusedPaths) {
  EXPECT_EQ(nullptr, cir_replacer_create("mrpc", dir_.File("nodot").c_str(), zone_));
  EXPECT_TRUE(log_.HasPart("cannot create replacer. invalid path[" + dir_.File("nodot") + "]"));
  EXPECT_EQ(nullptr, cir_replacer_create("mrpc", dir_.File("missing.raw").c_str(), zone_));
  EXPECT_TRUE(log_.HasPart("cannot open the source file[" + dir_.File("missing.raw") + "]"));
  // Anything else is taken as WAV.
  WriteAll(dir_.File("text.txt"), {'h', 'i'});
  EXPECT_EQ(nullptr, cir_replacer_create("mrpc", dir_.File("text.txt").c_str(), zone_));
}

}  // namespace
