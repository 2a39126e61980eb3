// One-way-delay tracker: reference points every `increase` ms of send time,
// the oldest dropped past max + 1, offsets of late points and the xod rule,
// and a peek that answers as the packet would without taking it.
#include "media/transport/cir_xod.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

std::vector<uint32_t> RefSendTimes(cir_xod_t* x) {
  std::vector<uint32_t> v;
  uint32_t tx;
  for (uint32_t i = 0; cir_xod_get_ref_point(x, i, &tx, nullptr, nullptr); ++i) v.push_back(tx);
  return v;
}

TEST(Xod, ReferencePointsFollowSendTimeAndKeepMaxPlusOne) {
  LogCapture cap;
  cir_xod_t* x = cir_xod_create(1000, 3);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(cap.Has("XOD", "Create Completed(increase = 1000ms, max=3count)"));
  struct Step {
    uint32_t tx_ms;
    std::vector<uint32_t> refs;
  } const steps[] = {
      {0, {0}},
      {500, {0}},
      {1000, {0, 1000}},
      {2000, {0, 1000, 2000}},
      {3000, {0, 1000, 2000, 3000}},
      {4000, {1000, 2000, 3000, 4000}},  // a fifth point, then the oldest goes
  };
  for (const auto& s : steps) {
    // Every packet in transit exactly as fast as the first: no extra delay.
    EXPECT_EQ(cir_xod_incoming_pkt(x, 5000 * kMs + s.tx_ms * kMs, s.tx_ms), 0u) << s.tx_ms;
    EXPECT_EQ(RefSendTimes(x), s.refs) << s.tx_ms;
  }
  cir_xod_release(x);
}

TEST(Xod, LateReferencePointGetsOffsetThenXod) {
  cir_xod_t* x = cir_xod_create(1000, 5);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(cir_xod_incoming_pkt(x, 10000 * kMs, 0), 0u);
  // rd 900 < sd 1000: the point itself came 100 ms late.
  EXPECT_EQ(cir_xod_incoming_pkt(x, 10900 * kMs, 1000), 0u);
  uint32_t tx, offset, xod;
  ASSERT_TRUE(cir_xod_get_ref_point(x, 0, &tx, &offset, &xod));
  EXPECT_EQ(offset, 100u);
  EXPECT_EQ(xod, 0u);
  EXPECT_EQ(cir_xod_incoming_pkt(x, 12200 * kMs, 2000), 300u);  // 100 + 2200 - 2000
  // A packet sent before the oldest point stops the walk and gets its last xod.
  cir_xod_t* y = cir_xod_create(1000, 5);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(cir_xod_incoming_pkt(y, 1000 * kMs, 5000), 0u);
  EXPECT_EQ(cir_xod_incoming_pkt(y, 1400 * kMs, 5200), 200u);
  EXPECT_EQ(cir_xod_incoming_pkt(y, 1500 * kMs, 4000), 200u);
  ASSERT_TRUE(cir_xod_get_ref_point(y, 0, &tx, &offset, &xod));
  EXPECT_EQ(xod, 200u);
  // Arrival before the point's own arrival reads as rd 0, not a wrapped delay.
  EXPECT_EQ(cir_xod_incoming_pkt(y, 900 * kMs, 5100), 0u);
  cir_xod_release(y);
  cir_xod_release(x);
}

TEST(Xod, SendTimesWrapModulo32Bits) {
  cir_xod_t* x = cir_xod_create(800, 5);
  ASSERT_NE(x, nullptr);
  const uint32_t t0 = 0xFFFFFF00u;
  EXPECT_EQ(cir_xod_incoming_pkt(x, 0, t0), 0u);
  EXPECT_EQ(cir_xod_incoming_pkt(x, 1000 * kMs, t0 + 1000), 0u);  // wraps past zero
  EXPECT_EQ(cir_xod_get_ref_count(x), 2u);
  EXPECT_EQ(cir_xod_incoming_pkt(x, 2050 * kMs, t0 + 2000), 50u);
  cir_xod_release(x);
}

struct RefPoint {
  uint32_t tx, offset, xod;
  bool operator==(const RefPoint& o) const { return tx == o.tx && offset == o.offset && xod == o.xod; }
};

std::vector<RefPoint> RefPoints(cir_xod_t* x) {
  std::vector<RefPoint> v;
  RefPoint p{};
  for (uint32_t i = 0; cir_xod_get_ref_point(x, i, &p.tx, &p.offset, &p.xod); ++i) v.push_back(p);
  return v;
}

TEST(Xod, PeekAnswersAsThePacketWouldAndChangesNothing) {
  // Jittered packets at 20 ms steps, with now and then one sent far ahead
  // (as a forged one would claim) or before the oldest point, for trackers
  // that keep one point and several.
  for (const int32_t max : {0, 1, 5}) {
    cir_xod_t* x = cir_xod_create(800, max);
    ASSERT_NE(x, nullptr);
    std::mt19937 rng(static_cast<uint32_t>(max) + 3);
    for (int i = 0; i < 600; ++i) {
      uint32_t tx = static_cast<uint32_t>(i) * 20u;
      const int64_t rx = 7000 * kMs + static_cast<int64_t>(tx) * kMs + static_cast<int64_t>(rng() % 90) * kMs;
      if (i % 97 == 50) tx += 2000000u;
      if (i % 89 == 40) tx -= 5000u;
      const std::vector<RefPoint> before = RefPoints(x);
      const uint32_t peeked = cir_xod_peek_pkt(x, rx, tx);
      ASSERT_EQ(RefPoints(x), before) << "max " << max << " packet " << i;
      if (i % 97 == 50) continue;  // peeked only, never taken
      ASSERT_EQ(cir_xod_incoming_pkt(x, rx, tx), peeked) << "max " << max << " packet " << i;
    }
    cir_xod_release(x);
  }
}

TEST(Xod, NullTrackerIsAnAssertion) {
  LogCapture cap;
  EXPECT_EQ(cir_xod_incoming_pkt(nullptr, 0, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "cir_xod_incoming_pkt", "xod is null"));
  EXPECT_EQ(cir_xod_peek_pkt(nullptr, 0, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "cir_xod_peek_pkt", "xod is null"));
  EXPECT_EQ(cir_xod_get_ref_count(nullptr), 0u);
  cir_xod_release(nullptr);
}

}  // namespace
