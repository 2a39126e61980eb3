// Rate-control frame buffer: frames of one SSRC leave in the order they were
// put while several media threads put and one consumer fetches; argument
// faults; release and clear give every frame back.
#include "media/transport/cir_rc_frame_buff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "media/transport/tests/cir_rc_test_util.h"

namespace {

class FrameBuffTest : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = cir_frame_zone_create(nullptr, "fbuf_test", 5, 0, 2); }
  void TearDown() override {
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release(zone_, "test", "--", __LINE__);
  }
  cir_frame_zone_t* zone_ = nullptr;
};

TEST_F(FrameBuffTest, PerSsrcOrderUnderConcurrentPuts) {
  cir_rc_frame_buff_t* fb = cir_rc_frame_buff_create(nullptr, "txer.fbuff", 8, 10);
  ASSERT_NE(nullptr, fb);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 3000;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Two SSRCs per thread; SSRCs 2t and 2t + 8 share a bucket.
      for (int i = 0; i < kPerThread; ++i) {
        const uint32_t ssrc = static_cast<uint32_t>(i % 2 ? 2 * t : 2 * t + 8);
        cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, ssrc, 96, i);
        cir_rc_frame_buff_put_frame(fb, f, i);
        cir_frame_release(f, nullptr, "test");
      }
      done.fetch_add(1);
    });
  }
  std::map<uint32_t, int64_t> last;
  size_t total = 0;
  bool ordered = true;
  auto drain = [&] {
    osm_list_t list;
    osm_list_init(&list, nullptr);
    cir_rc_frame_buff_fetch_frame_list(fb, &list);
    for (osm_list_t* n = list.next; n != &list; n = n->next) {
      auto* e = static_cast<cir_rc_frame_buff_entry_t*>(n->owner);
      const uint32_t ssrc = cir_frame_get_desc(e->frame)->rtp_desc.ssrc;
      auto it = last.find(ssrc);
      if (it != last.end() && it->second >= e->value) ordered = false;
      last[ssrc] = e->value;
      ++total;
    }
    cir_rc_frame_buff_release_frame_list(fb, &list);
    EXPECT_TRUE(osm_list_is_empty(&list));
  };
  while (done.load() < kThreads) drain();
  for (auto& th : threads) th.join();
  drain();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), total);
  EXPECT_EQ(static_cast<size_t>(2 * kThreads), last.size());
  cir_rc_frame_buff_release(fb);
}

TEST_F(FrameBuffTest, ClearReleaseAndArgumentFaults) {
  EXPECT_EQ(nullptr, cir_rc_frame_buff_create(nullptr, "x", 0, 10));
  EXPECT_EQ(nullptr, cir_rc_frame_buff_create(nullptr, "x", 8, 0));
  cir_rc_frame_buff_t* fb = cir_rc_frame_buff_create(nullptr, "a-label-longer-than-fifteen", 3, 2);
  ASSERT_NE(nullptr, fb);
  for (int i = 0; i < 10; ++i) {
    cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, static_cast<uint32_t>(i), 96, i);
    cir_rc_frame_buff_put_frame(fb, f, i);
    cir_frame_release(f, nullptr, "test");
  }
  EXPECT_EQ(10, cir_frame_zone_get_live_frames(zone_));
  cir_rc_frame_buff_clear_frames(fb);
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
  cir_frame_t* f = cir_rc_test::MakeRtpFrame(zone_, 1, 96, 1);
  cir_rc_frame_buff_put_frame(fb, f, 1);
  cir_rc_frame_buff_put_frame(nullptr, f, 1);
  cir_rc_frame_buff_fetch_frame_list(fb, nullptr);
  cir_rc_frame_buff_release_frame_list(nullptr, nullptr);
  cir_frame_release(f, nullptr, "test");
  // Entries still filed are given back when the buffer goes.
  cir_rc_frame_buff_release(fb);
}

}  // namespace
