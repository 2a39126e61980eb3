// The video receive stream over its real modules on the manual clock: an
// oversized picture, the statistics record and its log lines, the
// frame-sync-buffer controls.
#include "media/streams/cir_stream_video_rx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "media/streams/tests/cir_stream_video_rx_test_util.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using VideoRxTest = vrxtest::VideoRxEnv;

TEST_F(VideoRxTest, OversizedPictureIsAssertedAndStillDelivered) {
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  At(100);
  LogCapture cap(4);
  EXPECT_EQ(CIR_OK, Decoded(4096, 4096, 3000, 1));
  EXPECT_TRUE(cap.HasPart("Invalid resolution (4096x4096), 5"));
  EXPECT_EQ(1, sink_.frames.load());
  // It left no trace: the stream still waits for its first picture.
  At(200);
  cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_rx_stat_t));
  ASSERT_TRUE(cir_stream_stop(s_, stat));
  EXPECT_STREQ("I20", static_cast<const cir_stream_video_rx_stat_t*>(stat->data)->rtst);
  cir_stat_release(stat);
}

TEST_F(VideoRxTest, StatisticsRecordAndLogLines) {
  EXPECT_EQ(2640u, sizeof(cir_stream_video_rx_stat_t));
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  At(100);
  Decoded(640, 480, 3000, 1);
  {
    LogCapture cap(4);
    cir_stat_t* shorter = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_rx_stat_t) - 1);
    ASSERT_TRUE(cir_stream_stop(s_, shorter));
    EXPECT_TRUE(cap.HasPart("Invalid buffer size"));
    EXPECT_TRUE(cap.HasPart("Invalid data size"));
    cir_stat_release(shorter);
  }
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  At(300);
  LogCapture cap(4);
  cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_rx_stat_t));
  ASSERT_TRUE(cir_stream_stop(s_, stat));
  EXPECT_EQ(2640u, stat->size);
  for (const char* line :
       {"[DESCRIPTION cir_stream_video_rx_stat_t]", "Common statistics for stream(cir_stream_stat_t): ",
        "Net statistics(cir_stat_net_rx_t): ", "Rtp statistics(cir_stat_rtp_rx_t): ",
        "Fec statistics(cir_stat_fec_rx_t): ", "Vid statistics(cir_stat_vid_rx_t): ", "Rtst(osm_char_t): I10",
        "Initial Real-time stat during 10 sec(osm_char_t): I10"})
    EXPECT_TRUE(cap.HasPart(line)) << line;
  const auto* rec = static_cast<const cir_stream_video_rx_stat_t*>(stat->data);
  // The frame-sync buffer's part replaced the decoder's.
  EXPECT_NE('\0', rec->vid.fsb.status[0]);
  cir_stat_release(stat);
}

TEST_F(VideoRxTest, ModifyKeysReachTheFrameSyncBuffer) {
  ASSERT_TRUE(cir_stream_start_with_completion(s_));
  struct Case {
    uint32_t key;
    uint32_t value;
    int32_t want;
  };
  const Case kCases[] = {{CIR_STREAM_VIDEO_RX_KEY_ENABLE_RETRANS, 1, CIR_OK},
                         {CIR_STREAM_VIDEO_RX_KEY_MAX_BUFF_TIME_MS, 600, CIR_OK},
                         {CIR_STREAM_VIDEO_RX_KEY_MIN_BUFF_TIME_MS, 9999, CIR_ERROR_INVALID_VALUE},
                         {0x100006, 1, CIR_ERROR_NOT_SUPPORTED}};
  for (const Case& c : kCases) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "modify");
    osm_ova_put<uint64_t>(pack, c.key);
    osm_ova_put<uint64_t>(pack, c.value);
    std::atomic<int32_t> result{1};
    std::atomic<bool> done{false};
    struct Ctx {
      std::atomic<int32_t>* r;
      std::atomic<bool>* d;
    } ctx{&result, &done};
    EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_ctrl_with_completion(s_, CIR_STREAM_CTRL_MODIFY_PARAM, pack, &ctx,
                                                               [](void* u, uint32_t r, osm_ova_t*) {
                                                                 auto* x = static_cast<Ctx*>(u);
                                                                 x->r->store(static_cast<int32_t>(r));
                                                                 x->d->store(true);
                                                               }));
    osm_ova_release(pack);
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(c.want, result.load()) << std::hex << c.key;
  }
}

}  // namespace
