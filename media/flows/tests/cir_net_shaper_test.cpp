// Net shaper driven tick by tick on the dispatch layer's manual clock.
#include "media/flows/cir_net_shaper.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "media/core/cir_task.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr int64_t kTick = 20 * kMs;

// What the target received: packet sizes in bytes, 0 for each end-of-burst null frame.
struct Sink {
  std::mutex mu;
  std::vector<uint32_t> got;
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    s->got.push_back(f ? cir_frame_get_pkt_len(f) : 0);
    return 0;
  }
  std::vector<uint32_t> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<uint32_t> v;
    v.swap(got);
    return v;
  }
};

class ShaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    zone_ = cir_frame_zone_create(nullptr, "shaper_test", 4, 0, 2);
    q_ = cir_taskqueue_create(nullptr, "shaper_test", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    target_ = cir_target_create("shaper_sink", &sink_, Sink::OnMedia, nullptr);
    cir_net_shaper_init(&s_);
  }
  void TearDown() override {
    OnQ([&] { cir_net_shaper_stop(&s_); });
    cir_target_release(target_);
    osm_taskqueue_release(q_);
    kdispatch_testclock_disable();
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  // Runs fn on the shaper's queue and waits for it.
  void OnQ(std::function<void()> fn) {
    ASSERT_TRUE(osm_taskqueue_sync(q_, [](void* a) { (*static_cast<std::function<void()>*>(a))(); }, &fn));
  }
  void Push(uint32_t bytes, int n = 1) {
    OnQ([&] {
      for (int i = 0; i < n; ++i) {
        cir_frame_t* f = cir_frame_create_data(zone_, bytes, "--", 0);
        ASSERT_NE(nullptr, f);
        cir_frame_set_payload_len(f, bytes);
        cir_net_shaper_push(&s_, f);
        cir_frame_release(f, nullptr, "test");
      }
    });
  }
  bool Start(int32_t rate, cir_target_t* target) {
    bool ok = false;
    OnQ([&] { ok = cir_net_shaper_start(&s_, q_, rate, kTick, target); });
    return ok;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) kdispatch_testclock_advance(kTick);
  }
  template <typename T>
  T Read(T cir_net_shaper_t::*field) {
    T v{};
    OnQ([&] { v = s_.*field; });
    return v;
  }

  LogCapture log_;
  cir_frame_zone_t* zone_ = nullptr;
  osm_taskqueue_t* q_ = nullptr;
  cir_target_t* target_ = nullptr;
  Sink sink_;
  cir_net_shaper_t s_;
};

TEST_F(ShaperTest, TickSpendsTheBudgetAndEndsTheBurstWithANullFrame) {
  ASSERT_TRUE(Start(1000000, target_));
  EXPECT_EQ(20000, Read(&cir_net_shaper_t::budget));
  EXPECT_TRUE(log_.Has("NSHAPER", "Start FEC by shaping. shaper rate: 1000.0kbps(was 0.0), intv : 20 ms"));
  Push(1250, 3);
  Ticks(1);
  EXPECT_EQ((std::vector<uint32_t>{1250, 1250, 0}), sink_.Take());
  EXPECT_EQ(1, Read(&cir_net_shaper_t::count));
  EXPECT_EQ(10000, Read(&cir_net_shaper_t::queued_bits));
  Ticks(1);
  EXPECT_EQ((std::vector<uint32_t>{1250, 0}), sink_.Take());
  // Nothing queued: the ticks send nothing and make no end-of-burst call.
  Ticks(3);
  EXPECT_TRUE(sink_.Take().empty());
}

TEST_F(ShaperTest, IdleTicksCarryAtMostHalfASecondOfCredit) {
  ASSERT_TRUE(Start(1000000, target_));
  // Without credit a 15000-bit frame leaves the 20000-bit tick no room for a second.
  Push(1875, 2);
  Ticks(1);
  EXPECT_EQ((std::vector<uint32_t>{1875, 0}), sink_.Take());
  EXPECT_EQ(5000, Read(&cir_net_shaper_t::carry));
  Ticks(1);
  sink_.Take();
  Ticks(30);
  EXPECT_EQ(500000, Read(&cir_net_shaper_t::carry));
  // The credit lets the tick pass its budget: the second frame goes too.
  Push(1875, 3);
  Ticks(1);
  EXPECT_EQ((std::vector<uint32_t>{1875, 1875, 0}), sink_.Take());
  EXPECT_EQ(490000, Read(&cir_net_shaper_t::carry));
  EXPECT_EQ(1, Read(&cir_net_shaper_t::count));
}

TEST_F(ShaperTest, AFrameOverBudgetAndCarryWaitsUntilTheCarryHasGrown) {
  ASSERT_TRUE(Start(1000000, target_));
  Push(10000);  // 80000 bits: four ticks of budget
  Ticks(3);
  EXPECT_TRUE(sink_.Take().empty());  // no send, no end-of-burst call
  EXPECT_EQ(60000, Read(&cir_net_shaper_t::carry));
  Ticks(1);
  EXPECT_EQ((std::vector<uint32_t>{10000, 0}), sink_.Take());
  EXPECT_EQ(0, Read(&cir_net_shaper_t::carry));
}

TEST_F(ShaperTest, DeliveredBitsFollowTheRateOverALongRun) {
  constexpr int kTicks = 500;
  constexpr int32_t kRate = 1000000;
  ASSERT_TRUE(Start(kRate, target_));
  int64_t bits = 0;
  for (int i = 0; i < kTicks; ++i) {
    Push(1000, 3);  // 24000 bits a tick against a budget of 20000
    Ticks(1);
    for (uint32_t n : sink_.Take()) bits += n * 8;
  }
  const int64_t expect = static_cast<int64_t>(kRate) * kTicks * kTick / 1000000000;
  EXPECT_LE(bits, expect);
  EXPECT_GT(bits, expect - 8000);
  // The surplus of 4000 bits a tick passed the one-second bound and was dropped.
  EXPECT_LE(Read(&cir_net_shaper_t::queued_bits), kRate);
  EXPECT_GT(Read(&cir_net_shaper_t::dropped), 0);
}

TEST_F(ShaperTest, QueueBoundDropsTheOldestFrames) {
  ASSERT_TRUE(Start(1000000, target_));
  Push(1250, 100);  // exactly one second
  EXPECT_EQ(0, Read(&cir_net_shaper_t::dropped));
  Push(1000);  // the oldest 1250-byte frame gives way
  Push(2500);  // two more
  EXPECT_EQ(3, Read(&cir_net_shaper_t::dropped));
  EXPECT_EQ(99, Read(&cir_net_shaper_t::count));
  EXPECT_EQ(97 * 10000 + 8000 + 20000, Read(&cir_net_shaper_t::queued_bits));
  EXPECT_TRUE(log_.HasPart("oldest frame dropped (dropped=1)"));
}

TEST_F(ShaperTest, StopAndRestartDropTheQueue) {
  // Pushed while stopped: kept and paced after the start.
  Push(100, 2);
  ASSERT_TRUE(Start(1000000, target_));
  Push(100, 3);
  EXPECT_EQ(5, Read(&cir_net_shaper_t::count));
  EXPECT_EQ(5, cir_frame_zone_get_live_frames(zone_));
  OnQ([&] { cir_net_shaper_stop(&s_); });
  EXPECT_TRUE(log_.Has("NSHAPER", "Stop FEC by shaping (pre buffered frame count=5)"));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
  EXPECT_EQ(0, Read(&cir_net_shaper_t::rate));
  EXPECT_EQ(nullptr, Read(&cir_net_shaper_t::timer));
  Ticks(2);
  EXPECT_TRUE(sink_.Take().empty());

  ASSERT_TRUE(Start(500000, target_));
  Push(100, 2);
  ASSERT_TRUE(Start(2000000, target_));
  EXPECT_TRUE(log_.Has("NSHAPER", "Already net_shaper is running.... will be restart"));
  EXPECT_TRUE(log_.Has("NSHAPER", "Start FEC by shaping. shaper rate: 2000.0kbps(was 0.0), intv : 20 ms"));
  EXPECT_EQ(0, Read(&cir_net_shaper_t::count));
  Push(100);
  Ticks(1);  // one timer only: one burst
  EXPECT_EQ((std::vector<uint32_t>{100, 0}), sink_.Take());
}

TEST_F(ShaperTest, WithoutATargetEveryTickIsALoggedNoOp) {
  ASSERT_TRUE(Start(1000000, nullptr));
  Push(100, 2);
  Ticks(2);
  EXPECT_TRUE(log_.Has("NSHAPER", "Target is not attached"));
  EXPECT_EQ(2, Read(&cir_net_shaper_t::count));
}

TEST_F(ShaperTest, QueueOperationsAndBadArguments) {
  OnQ([&] {
    EXPECT_EQ(nullptr, cir_net_shaper_peek(&s_));
    EXPECT_FALSE(cir_net_shaper_pop(&s_));
    cir_net_shaper_push(&s_, nullptr);
    EXPECT_EQ(0, s_.count);
    EXPECT_FALSE(cir_net_shaper_start(&s_, q_, 0, kTick, target_));
    EXPECT_FALSE(cir_net_shaper_start(&s_, q_, 1000000, 0, target_));
    EXPECT_FALSE(cir_net_shaper_start(nullptr, q_, 1000000, kTick, target_));
    EXPECT_EQ(nullptr, s_.timer);
  });
  // 64-bit budget: 200 Mbit/s with 20 ms ticks is 4,000,000 bits a tick.
  ASSERT_TRUE(Start(200000000, target_));
  EXPECT_EQ(4000000, Read(&cir_net_shaper_t::budget));
}

}  // namespace
