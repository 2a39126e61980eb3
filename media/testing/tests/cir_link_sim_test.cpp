// The link simulator: bottleneck pacing and queue drops, base delay, seeded
// loss, jitter, reordering and duplication, parameter changes at a time, and
// the loopback UDP mode.
#include "media/testing/cir_link_sim.h"
#include "runtime/osm_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

struct Got {
  int32_t dir;
  size_t len;
  int64_t arrival;
  uint8_t tag;
};

void Collect(void* user, int32_t dir, const uint8_t* pkt, size_t len, int64_t arrival) {
  static_cast<std::vector<Got>*>(user)->push_back({dir, len, arrival, pkt[0]});
}

std::vector<Got> DrainAll(cir_link_sim_t* sim) {
  std::vector<Got> got;
  cir_link_sim_deliver(sim, INT64_MAX, Collect, &got);
  return got;
}

TEST(LinkSimTest, BottleneckPacesQueuesAndDrops) {
  // 1 Mbit/s, 3000-byte queue, 50 ms: 1000-byte packets leave 8 ms apart.
  const cir_link_sim_params_t p{1000000, 3000, 50, 0, 0, 0, 0};
  cir_link_sim_t* sim = cir_link_sim_create(&p, nullptr, 1);
  std::vector<uint8_t> pkt(1000, 0);
  int accepted = 0;
  for (int i = 0; i < 5; ++i) accepted += cir_link_sim_put(sim, CIR_LINK_SIM_FWD, pkt.data(), pkt.size(), 0);
  EXPECT_EQ(3, accepted);  // the fourth would queue beyond 3000 bytes
  EXPECT_EQ(2u, cir_link_sim_dropped(sim, CIR_LINK_SIM_FWD));
  EXPECT_EQ(58 * kMs, cir_link_sim_next_due(sim));
  std::vector<Got> got;
  EXPECT_EQ(1u, cir_link_sim_deliver(sim, 60 * kMs, Collect, &got));
  got = DrainAll(sim);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(66 * kMs, got[0].arrival);
  EXPECT_EQ(74 * kMs, got[1].arrival);
  EXPECT_EQ(-1, cir_link_sim_next_due(sim));
  // The other direction has no bottleneck: base delay only.
  cir_link_sim_put(sim, CIR_LINK_SIM_BWD, pkt.data(), 10, 100 * kMs);
  got = DrainAll(sim);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(CIR_LINK_SIM_BWD, got[0].dir);
  EXPECT_EQ(100 * kMs, got[0].arrival);
  cir_link_sim_release(sim);
}

TEST(LinkSimTest, ChangeAtTakesEffectForLaterPackets) {
  const cir_link_sim_params_t fast{8000000, 0, 10, 0, 0, 0, 0};
  cir_link_sim_params_t slow = fast;
  slow.rate_bps = 800000;
  slow.base_delay_ms = 30;
  cir_link_sim_t* sim = cir_link_sim_create(&fast, &fast, 1);
  cir_link_sim_change_at(sim, CIR_LINK_SIM_FWD, 100 * kMs, &slow);
  std::vector<uint8_t> pkt(1000, 0);
  cir_link_sim_put(sim, CIR_LINK_SIM_FWD, pkt.data(), pkt.size(), 0);
  cir_link_sim_put(sim, CIR_LINK_SIM_FWD, pkt.data(), pkt.size(), 200 * kMs);
  const auto got = DrainAll(sim);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(11 * kMs, got[0].arrival);
  EXPECT_EQ(240 * kMs, got[1].arrival);
  cir_link_sim_release(sim);
}

// Loss, jitter, reordering and duplication follow the seed and their rates.
TEST(LinkSimTest, SeededImpairments) {
  struct Case {
    double loss, reorder, dup;
    uint32_t jitter;
  };
  for (const Case& c : {Case{0.1, 0, 0, 0}, Case{0, 0.2, 0, 10}, Case{0, 0, 0.3, 0}}) {
    const cir_link_sim_params_t p{0, 0, 20, c.loss, c.jitter, c.reorder, c.dup};
    std::vector<std::vector<uint8_t>> runs;
    for (int run = 0; run < 2; ++run) {
      cir_link_sim_t* sim = cir_link_sim_create(&p, nullptr, 42);
      for (int i = 0; i < 2000; ++i) {
        const uint8_t tag = static_cast<uint8_t>(i);
        cir_link_sim_put(sim, CIR_LINK_SIM_FWD, &tag, 1, i * kMs);
      }
      std::vector<uint8_t> tags;
      int out_of_order = 0;
      int64_t last = -1;
      for (const Got& g : DrainAll(sim)) {
        tags.push_back(g.tag);
        EXPECT_GE(g.arrival, last);
        last = g.arrival;
        if (tags.size() > 1 && static_cast<uint8_t>(g.tag - tags[tags.size() - 2]) > 128) ++out_of_order;
      }
      const double n = static_cast<double>(tags.size());
      if (c.loss > 0) {
        EXPECT_NEAR(2000 * (1 - c.loss), n, 60);
      }
      if (c.dup > 0) {
        EXPECT_NEAR(2000 * (1 + c.dup), n, 60);
      }
      if (c.reorder > 0) {
        EXPECT_GT(out_of_order, 100);
      }
      if (c.reorder == 0 && c.jitter == 0) {
        EXPECT_EQ(0, out_of_order);
      }
      runs.push_back(tags);
      cir_link_sim_release(sim);
    }
    EXPECT_EQ(runs[0], runs[1]);  // same seed, same outcome
  }
}

// With keep_order, jitter is a delay wandering over [0, J] that packets do
// not overtake (delays stay within the jitter, averaging near J/2), and only
// the reorder share arrives out of order; without it, 40 ms of jitter at one
// packet per millisecond reorders most packets.
TEST(LinkSimTest, KeepOrderLeavesReorderingToTheReorderShare) {
  struct Case {
    bool keep_order;
    double reorder;
    int min_out_of_order, max_out_of_order;
  };
  for (const Case& c : {Case{true, 0, 0, 0}, Case{true, 0.01, 5, 45}, Case{false, 0, 500, 2000}}) {
    SCOPED_TRACE(testing::Message() << "keep_order " << c.keep_order << " reorder " << c.reorder);
    const cir_link_sim_params_t p{0, 0, 0, 0, 40, c.reorder, 0};
    cir_link_sim_t* sim = cir_link_sim_create(&p, nullptr, 7);
    cir_link_sim_keep_order(sim, CIR_LINK_SIM_FWD, c.keep_order);
    for (int i = 0; i < 2000; ++i) {
      const uint8_t tag = static_cast<uint8_t>(i);
      cir_link_sim_put(sim, CIR_LINK_SIM_FWD, &tag, 1, i * kMs);
    }
    int out_of_order = 0;
    int prev = -1, index = 0;
    int64_t delay_sum = 0;
    for (const Got& g : DrainAll(sim)) {
      // Tags wrap at 256; a packet is out of order when it is older than the one before it.
      if (prev >= 0 && static_cast<uint8_t>(g.tag - prev) > 128) ++out_of_order;
      if (c.keep_order && c.reorder == 0) {
        EXPECT_EQ(static_cast<uint8_t>(index), g.tag);
        EXPECT_LE(g.arrival - index * kMs, 40 * kMs) << "delay beyond the jitter at " << index;
        delay_sum += g.arrival - index * kMs;
      }
      prev = g.tag;
      ++index;
    }
    EXPECT_EQ(2000, index);
    if (c.keep_order && c.reorder == 0) {
      // 40 values of the wandering delay: their mean lies within 10 ms of
      // J/2 (over four standard deviations).
      EXPECT_NEAR(static_cast<double>(delay_sum) / 2000 / kMs, 20.0, 10.0);
    }
    EXPECT_GE(out_of_order, c.min_out_of_order);
    EXPECT_LE(out_of_order, c.max_out_of_order);
    cir_link_sim_release(sim);
  }
}

TEST(LinkSimTest, LoopbackUdpCarriesPacketsBothWays) {
  const cir_link_sim_params_t p{0, 0, 5, 0, 0, 0, 0};
  cir_link_sim_t* sim = cir_link_sim_create(&p, &p, 3);
  ASSERT_TRUE(cir_link_sim_use_udp(sim));
  std::vector<uint8_t> a(300, 'a'), b(40, 'b');
  cir_link_sim_put(sim, CIR_LINK_SIM_FWD, a.data(), a.size(), 0);
  cir_link_sim_put(sim, CIR_LINK_SIM_BWD, b.data(), b.size(), 0);
  std::vector<Got> got;
  cir_link_sim_deliver(sim, 1 * kMs, Collect, &got);
  EXPECT_TRUE(got.empty());  // not due yet
  // Loopback datagrams arrive within a bounded number of polls.
  for (int i = 0; i < 2000 && got.size() < 2; ++i) cir_link_sim_deliver(sim, 10 * kMs, Collect, &got);
  ASSERT_EQ(2u, got.size());
  for (const Got& g : got) {
    EXPECT_EQ(g.dir == CIR_LINK_SIM_FWD ? 300u : 40u, g.len);
    EXPECT_EQ(g.dir == CIR_LINK_SIM_FWD ? 'a' : 'b', g.tag);
  }
  cir_link_sim_release(sim);
}

}  // namespace
