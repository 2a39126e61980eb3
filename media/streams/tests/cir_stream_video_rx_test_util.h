// Test support of the video receive stream: a stream over its modules on
// the dispatch layer's manual clock, decoded pictures handed to its
// completed-media handler, and scripted events ("verb T ...", T in ms from
// the clock's start) played on it.
#pragma once

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_stream_video_rx.h"
#include "runtime/osm_time.h"

namespace vrxtest {

using cirtest::InitEngine;
using cirtest::RunOn;

const int64_t kMs = OSM_NS_PER_MS;
const uint32_t kSsrc = 0x7777;

struct Sink {
  std::atomic<int> frames{0};
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    if (f->desc.media_type == CIR_MEDIA_TYPE_VIDEO) static_cast<Sink*>(user)->frames.fetch_add(1);
    return CIR_OK;
  }
};

// One stream on the manual clock; events are "verb T ..." with T in ms from
// the clock's start.
class VideoRxEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "vrx_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(nullptr, q_);
    s_ = cir_stream_video_rx_create(nullptr, "vrx", nullptr, q_, nullptr);
    ASSERT_NE(nullptr, s_);
    cir_target_t* t = cir_target_create("sink", &sink_, Sink::On, nullptr);
    ASSERT_EQ(0, cir_stream_attach_target(s_, t));
    cir_target_release(t);
    cir_media_attr_t rx{};
    cir_media_attr_t out{};
    ASSERT_TRUE(cir_stream_video_rx_make_attr(s_, kSsrc, CIR_VIDEO_CODEC_TYPE_RVK3, 0, 108, 0, 0, nullptr, 0, &rx,
                                              &out));
    ASSERT_TRUE(cir_stream_open(s_, &rx, &out));
  }
  void TearDown() override {
    cir_stream_stop(s_, nullptr);
    cir_stream_close_with_completion(s_);
    RunOn(q_, [] {});
    cir_stream_release(s_);
    RunOn(q_, [] {});
    kdispatch_testclock_disable();
    osm_taskqueue_release(q_);
  }

  void At(int64_t t_ms) {
    if (t_ms > now_ms_) kdispatch_testclock_advance(static_cast<uint64_t>((t_ms - now_ms_) * kMs));
    now_ms_ = std::max(now_ms_, t_ms);
  }

  // A decoded picture through the stream's completed-media handler.
  int32_t Decoded(int w, int h, int64_t ts, int64_t pid) {
    int32_t r = 0;
    RunOn(q_, [&] {
      cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(s_), CIR_MEDIA_TYPE_VIDEO, 64, "image");
      f->desc.format |= CIR_FRAME_FMT_VIDEO;
      f->desc.u.video.width = static_cast<uint16_t>(w);
      f->desc.u.video.height = static_cast<uint16_t>(h);
      f->desc.u.video.pic_ts = ts;
      f->desc.u.video.pic_id = static_cast<uint32_t>(pid);
      cir_frame_set_payload_len(f, 64);
      r = _cir_stream_video_rx_on_completed_media(s_, nullptr, f);
      cir_frame_release(f, nullptr, "test");
    });
    return r;
  }

  // Runs the events on the stream; the trace and the initial trace of the
  // statistics record taken at stop.
  std::pair<std::string, std::string> Play(const std::vector<std::string>& events) {
    std::pair<std::string, std::string> got;
    for (const std::string& e : events) {
      std::stringstream ss(e);
      std::string verb;
      int64_t t = 0;
      ss >> verb >> t;
      At(t);
      if (verb == "start") {
        EXPECT_TRUE(cir_stream_start_with_completion(s_));
      } else if (verb == "pause") {
        EXPECT_TRUE(cir_stream_pause_with_completion(s_));
      } else if (verb == "resume") {
        EXPECT_TRUE(cir_stream_resume_with_completion(s_));
      } else if (verb == "frame") {
        int w = 0;
        int h = 0;
        int64_t ts = 0;
        int64_t pid = 0;
        ss >> w >> h >> ts >> pid;
        Decoded(w, h, ts, pid);
      } else if (verb == "stop") {
        cir_stat_t* stat = cir_stat_create(nullptr, "stat", sizeof(cir_stream_video_rx_stat_t));
        EXPECT_TRUE(cir_stream_stop(s_, stat));
        const auto* rec = static_cast<const cir_stream_video_rx_stat_t*>(stat->data);
        got = {rec->rtst, rec->initial_rtst};
        cir_stat_release(stat);
      }
    }
    return got;
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_stream_t* s_ = nullptr;
  Sink sink_;
  int64_t now_ms_ = 0;
};

}  // namespace vrxtest
