#include "media/core/cir_inst.h"

#include <gtest/gtest.h>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "runtime/tests/osm_test_log.h"

namespace {

int CountText(LogCapture& cap, const std::string& tag, const std::string& text) {
  int n = 0;
  for (const auto& l : cap.Lines()) n += l.tag == tag && l.text == text;
  return n;
}

TEST(CirInst, CreateTwiceInitialisesOnce) {
  LogCapture cap(5);
  osm_zone_t* zone = osm_zone_create("cir_test");
  cir_inst_t* a = cir_create(zone, CIR_MEDIA_TYPE_ALL);
  cir_inst_t* b = cir_create(zone, CIR_MEDIA_TYPE_AUDIO);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_TRUE(a->initialized);
  EXPECT_TRUE(b->initialized);
  EXPECT_EQ(7, a->media_types);
  EXPECT_EQ(1, b->media_types);
  // The initialiser ran once: one model-load attempt, one default frame zone.
  EXPECT_EQ(1, CountText(cap, "NS_IMPL", "Failed to load mnn"));
  cir_frame_zone_t* dz = cir_frame_pool_get_default_zone();
  ASSERT_NE(nullptr, dz);

  osm_obj_release_default(zone);  // the instances hold the zone now
  cir_destroy(a);
  EXPECT_EQ(zone, b->zone);
  EXPECT_TRUE(osm_obj_retain_default(b->zone));  // still alive
  osm_obj_release_default(b->zone);
  cir_frame_t* f = cir_frame_create(dz, CIR_MEDIA_TYPE_AUDIO, 100, "frame");
  ASSERT_NE(nullptr, f);
  cir_frame_release(f, nullptr, "test");
  cir_destroy(b);
  cir_destroy(nullptr);
  EXPECT_EQ(dz, cir_frame_pool_get_default_zone());
}

// Without the platform setting that makes its H.264 encoder count as
// hardware (this test runs without it), the probes find no hardware encoder
// and the software decoder; they run once however often the engine asks, and
// a test's answers replace theirs.
TEST(CirInst, HardwareVideoAnswersComeFromOneProbe) {
  LogCapture cap(5);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(cir_is_hw_video_enc_supported(CIR_VIDEO_CODEC_TYPE_AVC));
    EXPECT_TRUE(cir_is_hw_video_dec_supported(CIR_VIDEO_CODEC_TYPE_AVC));
  }
  EXPECT_EQ(1, CountText(cap, "RVK3AVCCX", "The number of H/W encoder: 0"));
  EXPECT_EQ(1, CountText(cap, "RVK3AVCDX", "The number of S/W decoder: 1"));
  EXPECT_FALSE(cir_is_hw_video_enc_supported(CIR_VIDEO_CODEC_TYPE_VP8));
  EXPECT_FALSE(cir_is_hw_video_dec_supported(CIR_VIDEO_CODEC_TYPE_VP8));

  cir_test_set_hw_video_support(true, false);
  EXPECT_TRUE(cir_is_hw_video_enc_supported(CIR_VIDEO_CODEC_TYPE_AVC));
  EXPECT_FALSE(cir_is_hw_video_dec_supported(CIR_VIDEO_CODEC_TYPE_AVC));
  cir_test_set_hw_video_support(false, false);
}

}  // namespace
