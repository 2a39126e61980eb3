// The open RTT requests: each answered once, given up after the longest
// round trip taken, the oldest dropped when the table is full.
#include "media/transport/cir_rtt_pending.h"

#include <gtest/gtest.h>

#include "media/transport/cir_fci.h"
#include "runtime/osm_time.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;

TEST(RttPending, EachRequestIsAnsweredOnceWhileOpen) {
  cir_rtt_pending_t p{};
  cir_rtt_pending_add(&p, 1000, 1000 * kMs);
  cir_rtt_pending_add(&p, 1000, 1000 * kMs);  // the same request twice is one
  cir_rtt_pending_add(&p, 2000, 2000 * kMs);
  EXPECT_EQ(2u, p.count);
  struct Case {
    uint32_t t1;
    int64_t at_ms;
    bool taken;
  };
  const Case kCases[] = {
      {1500, 2010, false},  // answers nothing sent
      {2000, 2010, true},   // out of order is fine
      {2000, 2020, false},  // answered already
      {1000, 2030, true},
      {1000, 2040, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.t1);
    EXPECT_EQ(c.taken, cir_rtt_pending_take(&p, c.t1, c.at_ms * kMs));
  }
  EXPECT_EQ(0u, p.count);
}

TEST(RttPending, OldRequestsAreGivenUpAndAFullTableDropsTheOldest) {
  cir_rtt_pending_t p{};
  cir_rtt_pending_add(&p, 1, 0);
  EXPECT_TRUE(cir_rtt_pending_take(&p, 1, static_cast<int64_t>(CIR_FCI_RTT_MAX_MS) * kMs));  // at the bound
  cir_rtt_pending_add(&p, 1, 0);
  EXPECT_FALSE(cir_rtt_pending_take(&p, 1, (CIR_FCI_RTT_MAX_MS + 1) * kMs));

  for (uint32_t i = 0; i <= CIR_RTT_PENDING_MAX; ++i) cir_rtt_pending_add(&p, 100 + i, i * kMs);
  EXPECT_EQ(CIR_RTT_PENDING_MAX, p.count);
  EXPECT_FALSE(cir_rtt_pending_take(&p, 100, 20 * kMs));
  EXPECT_TRUE(cir_rtt_pending_take(&p, 100 + CIR_RTT_PENDING_MAX, 20 * kMs));
  cir_rtt_pending_clear(&p);
  EXPECT_FALSE(cir_rtt_pending_take(&p, 101, 20 * kMs));
  EXPECT_FALSE(cir_rtt_pending_take(nullptr, 1, 0));
}

}  // namespace
