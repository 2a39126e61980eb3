// Video codec statistics: the fps window, resolution slots, the encoder's
// allowed-bytes and interval figures, the decoder's picture-id gaps, and the
// printed texts against golden strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/core/cir_types.h"
#include "media/nodes/cir_rvk_stat.h"
#include "media/nodes/cir_rvk_stat_int.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

TEST(RvkFpsStat, Window) {
  cir_rvk_fps_stat_t* f = cir_rvk_fps_stat_create(2000);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0.f, cir_rvk_fps_stat_get_fps(f, 5 * kMs)) << "empty";
  // 40 pictures 50 ms apart, one of them out of order.
  for (int i = 0; i < 40; ++i) cir_rvk_fps_stat_add_time(f, (i == 20 ? 21 : i == 21 ? 20 : i) * 50 * kMs + kMs);
  EXPECT_FLOAT_EQ(20.f, cir_rvk_fps_stat_get_fps(f, 2001 * kMs));
  // Half a second later the oldest ten are outside the window.
  EXPECT_FLOAT_EQ(15.f, cir_rvk_fps_stat_get_fps(f, 2501 * kMs));
  EXPECT_EQ(0.f, cir_rvk_fps_stat_get_fps(f, 1 * kMs - kMs)) << "span <= 0";
  cir_rvk_fps_stat_reset(f);
  EXPECT_EQ(0.f, cir_rvk_fps_stat_get_fps(f, 3000 * kMs));
  // A time older than every entry goes first; the nodes are reused.
  cir_rvk_fps_stat_add_time(f, 1000 * kMs);
  cir_rvk_fps_stat_add_time(f, 500 * kMs);
  EXPECT_FLOAT_EQ(2.f * 1000.f / 1000.f, cir_rvk_fps_stat_get_fps(f, 1500 * kMs));
  cir_rvk_fps_stat_release(f);
  cir_rvk_fps_stat_release(nullptr);
}

TEST(RvkEncStat, AllowedBytesOfPictureTimesThatGoBackOrJumpFar) {
  cir_rvk_enc_stat_t st;
  cir_rvk_enc_stat_init(&st);
  cir_rvk_enc_stat_start(&st, 1000 * kMs);
  cir_rvk_enc_stat_update_encd_pic(&st, 100, 5000 * kMs, 640, 480, 800);
  // A time before the last allows nothing (the negative product is never
  // converted); an hour-long gap at a high rate is held at the counter's top.
  cir_rvk_enc_stat_update_encd_pic(&st, 100, 10 * kMs, 640, 480, 800);
  EXPECT_EQ(0, st.rec.expected_bytes);
  cir_rvk_enc_stat_update_encd_pic(&st, 100, 3600000 * kMs, 640, 480, 4000000);
  EXPECT_EQ(static_cast<int64_t>(UINT32_MAX), static_cast<int64_t>(st.rec.expected_bytes));
}

TEST(RvkEncStat, PicturesSlotsAndPrintedText) {
  osm_init();
  LogCapture cap;
  cir_rvk_enc_stat_t st;
  cir_rvk_enc_stat_init(&st);
  EXPECT_STREQ("N/A", st.rec.codec);
  cir_rvk_enc_stat_set_codec(&st, CIR_VIDEO_CODEC_TYPE_RVK3);
  cir_rvk_enc_stat_start(&st, 1000 * kMs);
  cir_rvk_enc_stat_count_received(&st);
  cir_rvk_enc_stat_count_received(&st);
  cir_rvk_enc_stat_count_dropped(&st);
  cir_rvk_enc_stat_count_packet(&st);
  // Three pictures 100 ms apart at 800 kbps: 10240 allowed bytes per gap.
  cir_rvk_enc_stat_update_encd_pic(&st, 5000, 1000 * kMs, 640, 480, 800);
  cir_rvk_enc_stat_update_encd_pic(&st, 3000, 1100 * kMs, 640, 480, 800);
  cir_rvk_enc_stat_update_encd_pic(&st, 1000, 1200 * kMs, 320, 240, 800);
  cir_rvk_enc_stat_add_psnr(&st, 40.0);
  EXPECT_EQ(3u, st.rec.encoded_frames);
  EXPECT_EQ(9000, st.rec.encoded_bytes);
  EXPECT_EQ(20480, st.rec.expected_bytes);
  EXPECT_EQ(2u, st.rec.encode_interval.count);
  EXPECT_EQ(100, st.rec.encode_interval.max);
  EXPECT_EQ(8000, st.res[0].bytes);
  EXPECT_EQ(200, st.res[0].time_ms);
  EXPECT_EQ(1u, st.res[1].frames);
  EXPECT_EQ(1u, st.res[1].psnr.count);

  // Four more sizes fill the slots; a sixth distinct size finds none, is
  // logged, and leaves the five slots as they were.
  const int sizes[][2] = {{1280, 720}, {1920, 1080}, {3840, 2160}, {160, 90}};
  int64_t t = 1200;
  for (const auto& s : sizes) cir_rvk_enc_stat_update_encd_pic(&st, 100, (t += 100) * kMs, s[0], s[1], 800);
  for (const cir_stat_vid_resolution_t& r : st.res) EXPECT_NE(0, r.width);
  cir_stat_vid_resolution_t before[CIR_RVK_STAT_RES_SLOTS];
  memcpy(before, st.res, sizeof(before));
  cir_rvk_enc_stat_update_encd_pic(&st, 100, (t += 100) * kMs, 7680, 4320, 800);
  EXPECT_TRUE(cap.Has("N.RVK", "Failed to update resolution stat for 7680x4320"));
  EXPECT_EQ(0, memcmp(before, st.res, sizeof(before)));

  cir_rvk_enc_stat_set_error(&st, "a place name longer than thirty-one characters", -7);
  const std::vector<std::string> lines = _rvk_enc_stat_print_lines(&st, "StatLog ssrc(1)");
  const std::vector<std::string> golden = {
      "[DESCRIPTION cir_stat_vid_encoder_t] StatLog ssrc(1)",
      "The type of video codec(osm_char_t): rvk3",
      "Count of frames that encoder received(osm_uint32_t): 2",
      "Count of frames that encoder encoded(osm_uint32_t): 8",
      "Count of frames that encoder skipped (determined by codec)(osm_uint32_t): 0",
      "Count of frames that encoder dropped (determined by application)(osm_uint32_t): 1",
      "Count of frames that encoder failed to encode(osm_uint32_t): 0",
      "Where the error occured(osm_char_t): a place name longer than thirty",
      "Error code when encoding failed(osm_int64_t): -7",
      "Count of packets that encoder sent(osm_uint32_t): 1",
      "Number of bytes to be output at the set bitrate(osm_int64_t): 71680",
      "Target encoding rate(osm_int64_t): 800",
      "Number of bytes that encoder encoded(osm_int64_t): 9500",
      "Interval time between encoded frames(osm_math_sti64_t): 100~100(m=100.000,s=0.000,cnt=7)",
      "Number of bytes per frame(osm_math_stu32_t): 100~5000(m=1187.500,s=1723.686,cnt=8)",
      "Duration of drop status by insufficient cpu resource(osm_math_stu32_t): 0~0(m=0.000,s=0.000,cnt=0)",
      "[DESCRIPTION cir_stat_vid_resolution_t] ",
      "The width of frame(osm_uint16_t): 640",
      "The height of frame(osm_uint16_t): 480",
      "Resolution class, see cir_resolution_type_e(osm_uint32_t): 2",
      "Layer Id, NO[0], BASE, ENHANCE_1, ENHANCE_2(osm_uint32_t): 0",
      "Time(ms) that codec stayed on this resolution(osm_time_t): 200",
      "Number of bytes that used on this resolution(osm_int64_t): 8000",
      "Count of frames that used on this resolution(osm_uint32_t): 2",
      "PSNR(db) from encoder(osm_math_stdbl_t): 0.00~0.00(m=0.000,s=0.000,cnt=0)",
      "SSIM from encoder(osm_math_stdbl_t): 0.000~0.000(m=0.000,s=0.000,cnt=0)",
  };
  ASSERT_GE(lines.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(golden[i], lines[i]) << i;
  EXPECT_EQ(golden.size() + 4 * 10, lines.size()) << "five used slots";
  EXPECT_EQ("PSNR(db) from encoder(osm_math_stdbl_t): 40.00~40.00(m=40.000,s=0.000,cnt=1)", lines[golden.size() + 8]);

  cir_stat_vid_encoder_t rec;
  cir_rvk_enc_stat_fill(&st, &rec);
  EXPECT_EQ(2u, rec.rx_frames);
  EXPECT_EQ(1u, rec.app_dropped);
  // Printing logs the block under CIR_STAT and clears the windows.
  cir_rvk_enc_stat_update_duration(&st, 2000 * kMs);
  cir_rvk_enc_stat_print_log(&st, "StatLog ssrc(1)");
  EXPECT_TRUE(cap.Has("N.RVK", "PRINT ENC STAT[duration=1000 ms]"));
  EXPECT_TRUE(cap.HasPart("TX BYTE during a window:"));
  EXPECT_EQ(0u, st.win_bytes.count);
}

TEST(RvkDecStat, GapsPicturesAndPrintedText) {
  osm_init();
  cir_rvk_dec_stat_t st{};
  ASSERT_TRUE(cir_rvk_dec_stat_init(&st));
  cir_rvk_dec_stat_set_codec(&st, CIR_VIDEO_CODEC_TYPE_SVC_HW);
  cir_rvk_dec_stat_start(&st, 0);
  const struct {
    uint32_t gap;
    uint32_t dropped_after;
  } gaps[] = {{1, 0}, {1, 0}, {3, 2}, {1, 2}};
  int64_t t = 1000;
  for (const auto& g : gaps) {
    cir_rvk_dec_stat_count_new_picture(&st, g.gap, (t += 40) * kMs);
    EXPECT_EQ(g.dropped_after, st.rec.dropped_frames);
  }
  EXPECT_EQ(6u, st.rec.sent_frames_est);
  EXPECT_EQ(3u, st.rec.input_interval.count);
  cir_rvk_dec_stat_count_packet(&st, 1200);
  cir_rvk_dec_stat_update_decd_pic(&st, 1200, 1100 * kMs, 80, 640, 480, 1100 * kMs);
  cir_rvk_dec_stat_update_decd_pic(&st, 800, 1140 * kMs, 60, 640, 480, 1140 * kMs);
  EXPECT_EQ(2u, st.rec.decoded_whole);
  EXPECT_EQ(40u, st.rec.decode_interval.max);
  EXPECT_EQ(2u, st.play_delay.count);
  const std::vector<std::string> lines = _rvk_dec_stat_print_lines(&st, "StopStat");
  const std::vector<std::string> head = {
      "[DESCRIPTION cir_stat_vid_decoder_t] StopStat",
      "The type of video codec(osm_char_t): r3sh",
      "Count of packets that decoder received(osm_uint32_t): 1",
      "Count of packets that decoder dropped because of de-fragment error(osm_uint32_t): 0",
      "Count of frames that the encoder sent (estimated)(osm_uint32_t): 6",
      "Count of frames that the decoder succeeded to decode whole layer(osm_uint32_t): 2",
      "Count of frames that the decoder succeeded to decode partial layer(osm_uint32_t): 0",
      "Count of frames that the decoder dropped(on network or de-fragment)(osm_uint32_t): 2",
      "Count of frames that the decoder failed to decode(osm_uint32_t): 0",
      "Where the error occured(osm_char_t): N/A",
      "Error code when decoding failed(osm_int64_t): 0",
      "Number of bytes that the decoder received(osm_int64_t): 1200",
      "Number of bytes that the decoder succeeded to decode(osm_int64_t): 2000",
      "Interval of received the last packets between input frame(osm_math_stu32_t): 40~40(m=40.000,s=0.000,cnt=3)",
      "Interval of decoded time between decoded frame(osm_math_stu32_t): 40~40(m=40.000,s=0.000,cnt=1)",
      "[DESCRIPTION cir_stat_vid_resolution_t] ",
  };
  ASSERT_EQ(head.size() + 9, lines.size());
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(head[i], lines[i]) << i;
  EXPECT_FLOAT_EQ(2.f * 1000.f / 80.f, cir_rvk_fps_stat_get_fps(st.fps, 1180 * kMs));
  cir_rvk_dec_stat_stop(&st, 1200 * kMs);
  cir_rvk_dec_stat_release(&st);
  EXPECT_EQ(nullptr, st.fps);
}

TEST(RvkStat, FourCharacterCodes) {
  const struct {
    uint32_t type;
    const char* code;
  } cases[] = {{CIR_VIDEO_CODEC_TYPE_AVC, "r3av"},    {CIR_VIDEO_CODEC_TYPE_SVC_SW, "r3ss"},
               {CIR_VIDEO_CODEC_TYPE_SVC_HW, "r3sh"}, {CIR_VIDEO_CODEC_TYPE_SVC, "r3sv"},
               {CIR_VIDEO_CODEC_TYPE_RVK1, "rvk1"},   {CIR_VIDEO_CODEC_TYPE_RVK2, "rvk2"},
               {CIR_VIDEO_CODEC_TYPE_RVK3, "rvk3"},   {CIR_VIDEO_CODEC_TYPE_VP8, "TN/A"},
               {99, "TN/A"}};
  for (const auto& c : cases) EXPECT_STREQ(c.code, cir_rvk_codec_fourcc(c.type)) << c.type;
}

}  // namespace
