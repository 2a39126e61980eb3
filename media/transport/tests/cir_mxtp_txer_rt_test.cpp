// MXTP retransmission sender: acknowledgement of runs, loss thresholds,
// repeated losses and the queue stage, RTT floors and caps, the
// responsiveness collection, and hostile ACKs checked against a reference
// expansion and a counting allocator. The clock rate is 1000 (1 tick = 1 ms).
#include "media/transport/cir_mxtp_txer_rt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/cir_mxtp_txer_rt_int.h"
#include "media/transport/tests/cir_mxtp_test_util.h"
#include "runtime/tests/osm_test_log.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested under the defined() test because a preprocessor without __has_feature could not parse the
// call. Without this macro the forged-ACK test still checks which packets are acknowledged, but
// not its memory peak.
#define MXTP_COUNTING_ALLOCATOR 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

#ifdef MXTP_COUNTING_ALLOCATOR
// Live bytes and their peak while counting is on, from the sanitizer's
// allocation hooks.
std::atomic<bool> g_counting{false};
// A net figure since the last reset, not the heap's size: freeing a block that was allocated
// before counting began takes it below zero.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
// Volatile, so the compiler must carry out the store of the probe's address and cannot drop the
// probe allocation as unused.
void* volatile benchmark_sink = nullptr;
// Runs inside the allocator for every block in the process, so it uses atomics and must not
// allocate itself.
void on_malloc(const volatile void*, size_t size) {
  if (!g_counting.load()) return;
  // fetch_add returns the value before the addition, so the size is added again to get the new
  // live total.
  int64_t v = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t p = g_peak.load();
  // A failed exchange reloads p with the current peak; the loop ends once v is stored or another
  // thread has stored a peak at least as high.
  while (v > p && !g_peak.compare_exchange_weak(p, v)) {
  }
}
// The hook is given no size, so the size is asked of the sanitizer.
void on_free(const volatile void* ptr) {
  if (!g_counting.load() || !ptr) return;
  g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))));
}
#endif

// Drives one sender by hand with explicit tick values. The static callbacks append what the sender
// reports to vectors, which the tests compare whole, so order and repetition count as well as
// content.
class MxtpTxerTest : public MxtpFixture {
 protected:
  void SetUp() override {
    MxtpFixture::SetUp();
    // Filled by position, so the order must match the struct's fields; the last entry is the user
    // pointer that each callback casts back to the fixture.
    ops_ = {&MxtpTxerTest::OnRetx, &MxtpTxerTest::OnSend, &MxtpTxerTest::OnQstage, &MxtpTxerTest::OnAcked, this};
    tx_ = cir_mxtp_txer_rt_create("tx", zone_, 1000, 2000, &ops_);
    ASSERT_NE(nullptr, tx_);
    frame_ = DataFrame(8, 0x5A);
  }
  // The sender was created from zone_, so it is released before the base fixture tears down.
  void TearDown() override {
    cir_mxtp_txer_rt_release(tx_);
    cir_frame_release(frame_, nullptr, "t");
    MxtpFixture::TearDown();
  }

  // Notes the number under which the packet was lost before renumbering it. Any configured answer
  // other than SENT is returned with the packet untouched.
  static int32_t OnRetx(cir_mxtp_packet_t* p, void* user) {
    auto* self = static_cast<MxtpTxerTest*>(user);
    self->lost_.push_back(cir_mxtp_packet_get_packet_num(p));
    if (self->retx_answer_ != CIR_MXTP_TXER_RETX_SENT) return self->retx_answer_;
    // What the transport does: renumber, rebuild and register again.
    if (!cir_mxtp_packet_update_retrans(p, self->next_num_++)) return CIR_MXTP_TXER_RETX_NOT_RESENDABLE;
    // Uses now_ as the new send time, so a test that answers SENT must set now_ to the tick it
    // passes to proc_scheduled; otherwise the next loss interval would count from a stale time.
    cir_mxtp_txer_rt_proc_send_packet(self->tx_, p, self->now_);
    return CIR_MXTP_TXER_RETX_SENT;
  }
  static void OnSend(cir_mxtp_pkt_elem_t* e, void* user) {
    static_cast<MxtpTxerTest*>(user)->sent_types_.push_back(e->type);
  }
  static void OnQstage(uint32_t q, void* user) { static_cast<MxtpTxerTest*>(user)->qstages_.push_back(q); }
  // Send() uses the packet number as the data offset, so acked_ reads as packet numbers for
  // packets sent that way.
  static void OnAcked(cir_mxtp_pkt_elem_t* e, void* user) {
    static_cast<MxtpTxerTest*>(user)->acked_.push_back(e->u.data.offset);
  }

  // Sends packet `num` holding one reliable data element whose offset is its number.
  cir_mxtp_packet_t* Send(uint64_t num, uint64_t now) {
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, num);
    cir_mxtp_pkt_elem_t* d =
        cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, num, CIR_MXTP_STRMDATA_FLAG_RELIABLE, frame_, 0, 0);
    EXPECT_TRUE(cir_mxtp_packet_attach_element(p, d));
    // The local reference goes once the packet holds the element. The caller receives the
    // reference to the packet itself and must release it.
    cir_mxtp_pkt_elem_release(d);
    cir_mxtp_txer_rt_proc_send_packet(tx_, p, now);
    return p;
  }
  // Both ends are included. The packets stay readable through Inflight() after the release here,
  // because the send list keeps them alive while they are in flight.
  void SendAll(uint64_t from, uint64_t to, uint64_t now) {
    for (uint64_t n = from; n <= to; ++n) cir_mxtp_packet_release(Send(n, now));
  }

  // Each pair is a gap followed by a run, read downwards from `largest`. With largest 12 and {3,
  // 2}, 12 is received, 9 to 11 are missing, and 8 and 7 are received. No pairs means that
  // `largest` alone is acknowledged.
  void Ack(uint64_t largest, std::vector<std::pair<uint32_t, uint32_t>> pairs, uint64_t now, uint32_t reason = 1,
           uint64_t late = 0) {
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
    cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(zone_, largest, reason, late, 0);
    for (auto& pr : pairs) cir_mxtp_pkt_ack_add_gapack_pair(a, pr.first, pr.second);
    cir_mxtp_packet_attach_element(p, a);
    cir_mxtp_pkt_elem_release(a);
    cir_mxtp_txer_rt_proc_rcvd_packet(tx_, p, now);
    // Handling a received packet must also take the ACK element out of it.
    EXPECT_FALSE(cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_N_ACK));
    cir_mxtp_packet_release(p);
  }

  std::vector<uint64_t> Inflight() {
    std::vector<uint64_t> out;
    // The head is a sentinel of a circular list, so the walk stops on coming back to it, and an
    // empty list yields an empty vector.
    osm_list_t* h = osm_array_head(tx_->send_list);
    for (osm_list_t* n = h->next; n != h; n = n->next)
      out.push_back(cir_mxtp_packet_get_packet_num(static_cast<cir_mxtp_packet_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj)));
    return out;
  }

  cir_mxtp_txer_rt_ops_t ops_{};
  cir_mxtp_txer_rt_t* tx_ = nullptr;
  cir_frame_t* frame_ = nullptr;
  // By default a lost packet is given up and leaves the send list.
  int32_t retx_answer_ = CIR_MXTP_TXER_RETX_NOT_RESENDABLE;
  // Starts well above the number 1 used in the repeated-loss test, so renumbered packets are told
  // apart from the first one.
  uint64_t next_num_ = 1000;
  uint64_t now_ = 0;
  std::vector<uint64_t> lost_, acked_;
  std::vector<uint32_t> qstages_, sent_types_;
};

TEST_F(MxtpTxerTest, AcknowledgesRuns) {
  SendAll(7, 12, 1);
  Ack(12, {{3, 2}}, 2);
  EXPECT_EQ((std::vector<uint64_t>{9, 10, 11}), Inflight());
  // The ACK lists its runs downwards, yet the callbacks are expected in ascending order.
  EXPECT_EQ((std::vector<uint64_t>{7, 8, 12}), acked_);
  uint64_t sent = 0, acked = 0;
  cir_mxtp_txer_rt_get_largest_pkt_num(tx_, &sent, &acked);
  EXPECT_EQ(12u, sent);
  EXPECT_EQ(12u, acked);
  // More than was ever sent is ignored entirely.
  Ack(13, {{0, 5}}, 3);
  EXPECT_EQ(3u, cir_mxtp_txer_rt_get_inflight(tx_));
}

// Each row checks both sides of one limit: a packet sent at 1000 with limit 100 is kept at 1100
// and lost at 1101. A packet that was already retransmitted waits longer, and an acknowledged
// higher number shortens the wait.
TEST_F(MxtpTxerTest, LossThresholds) {
  struct Case {
    uint32_t retx;        // retransmissions before the packet is registered
    bool later_acked;     // a higher number acknowledged
    uint64_t not_lost_at;  // elapsed ticks still kept
  } const kCases[] = {{0, false, 100}, {0, true, 50}, {1, false, 240}, {1, true, 80}};
  for (const Case& c : kCases) {
    cir_mxtp_txer_rt_t* tx = cir_mxtp_txer_rt_create("tx.loss", zone_, 1000, 2000, &ops_);
    // Send(), Ack() and OnRetx() work on tx_, so the row's own sender takes its place and the
    // fixture's is parked in the local.
    std::swap(tx, tx_);
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 5);
    cir_mxtp_pkt_elem_t* d = cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, CIR_MXTP_STRMDATA_FLAG_RELIABLE, frame_, 0, 0);
    cir_mxtp_packet_attach_element(p, d);
    cir_mxtp_pkt_elem_release(d);
    // Retransmission is simulated before registration, so the sender meets the packet for the
    // first time with its count already raised, under number 10.
    for (uint32_t i = 0; i < c.retx; ++i) cir_mxtp_packet_update_retrans(p, 10 + i);
    cir_mxtp_txer_rt_proc_send_packet(tx_, p, 1000);
    if (c.later_acked) {
      cir_mxtp_packet_release(Send(50, 1000));
      // Without pairs just 50 is acknowledged, which leaves the packet under test in flight below
      // it.
      Ack(50, {}, 1000);
    }
    lost_.clear();
    cir_mxtp_txer_rt_proc_scheduled(tx_, 1000 + c.not_lost_at);
    EXPECT_TRUE(lost_.empty()) << c.retx << c.later_acked;
    // Reset by hand because the second look comes a single tick after the first.
    tx_->last_loss_detect = 0;
    cir_mxtp_txer_rt_proc_scheduled(tx_, 1000 + c.not_lost_at + 1);
    EXPECT_EQ(1u, lost_.size()) << c.retx << c.later_acked;
    EXPECT_EQ(0u, cir_mxtp_txer_rt_get_inflight(tx_));  // not resendable: given up
    cir_mxtp_packet_release(p);
    // Puts the fixture's sender back for TearDown; the local now holds the row's sender, which is
    // released here.
    std::swap(tx, tx_);
    cir_mxtp_txer_rt_release(tx);
  }
}

TEST_F(MxtpTxerTest, RepeatedLossSwitchesTheQueueStage) {
  retx_answer_ = CIR_MXTP_TXER_RETX_SENT;
  cir_mxtp_packet_t* p = Send(1, 1000);
  // Lost after 100 (First), then 240, 320 and so on (Repeat, 80 ms).
  const uint64_t kLossAt[] = {1101, 1342, 1663};
  // The wait restarts at each resend: sent at 1000 and lost at 1101, then 1101 + 240 = 1341 is the
  // last tick kept, so 1342 is lost, and 1342 + 320 = 1662 gives 1663.
  for (uint64_t t : kLossAt) {
    now_ = t;
    tx_->last_loss_detect = 0;
    cir_mxtp_txer_rt_proc_scheduled(tx_, t);
  }
  EXPECT_EQ((std::vector<uint64_t>{1, 1000, 1001}), lost_);
  EXPECT_EQ(3u, cir_mxtp_packet_get_retrans_count(p));
  // The third loss of the same packet is what raises this count and moves the stage.
  EXPECT_EQ(1u, cir_mxtp_txer_rt_get_over_mul_loss_pkt_cnt(tx_));
  EXPECT_EQ(CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE, cir_mxtp_txer_rt_get_qstage(tx_));
  EXPECT_EQ((std::vector<uint64_t>{1002}), Inflight());
  Ack(1002, {}, 1700);
  EXPECT_EQ(0u, cir_mxtp_txer_rt_get_over_mul_loss_pkt_cnt(tx_));
  // One callback per change of stage, not one per loss.
  EXPECT_EQ((std::vector<uint32_t>{CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE, CIR_MXTP_TXER_QSTAGE_DEFAULT}), qstages_);
  // Cancelled for lack of budget: stays and ends the walk.
  retx_answer_ = CIR_MXTP_TXER_RETX_CANCELLED;
  cir_mxtp_packet_release(Send(2000, 2000));
  cir_mxtp_packet_release(Send(2001, 2000));
  lost_.clear();
  tx_->last_loss_detect = 0;
  cir_mxtp_txer_rt_proc_scheduled(tx_, 2200);
  // Both packets are equally old at 2200, but the cancelled answer for 2000 stops the walk before
  // 2001 is offered.
  EXPECT_EQ((std::vector<uint64_t>{2000}), lost_);
  EXPECT_EQ(2u, cir_mxtp_txer_rt_get_inflight(tx_));
  // The early-retransmission window counts the late delivery of a lost number.
  Ack(2001, {{0, 1}}, 2300);
  // The ACK covers 2001 and 2000, and 2000 alone had been reported lost, hence one and not two.
  EXPECT_EQ(1u, cir_mxtp_txer_rt_get_first_status(tx_).delivered_late);
  cir_mxtp_packet_release(p);
}

TEST_F(MxtpTxerTest, RttFloorsAndCaps) {
  struct Case {
    uint64_t rtt, first, repeat;
  } const kCases[] = {{200, 225, 250}, {400, 425, 400}, {10, 425, 400}};
  // The rows share one sender and build on each other: the sample of 10 comes after 400 and leaves
  // both thresholds where 400 put them.
  for (const Case& c : kCases) {
    cir_mxtp_txer_rt_update_rtt(tx_, c.rtt);
    EXPECT_EQ(c.first, tx_->first.threshold) << c.rtt;
    EXPECT_EQ(c.repeat, tx_->repeat.threshold) << c.rtt;
  }
}

// Ten retransmitted packets are acknowledged one by one. Seven with no lateness keep the threshold
// at 50; with six it rises by 20, as much as the smallest lateness used, to 70.
TEST_F(MxtpTxerTest, ResponsivenessRaisesTheThreshold) {
  struct Case {
    int valid;
    uint64_t want_threshold;
  } const kCases[] = {{6, 70}, {7, 50}};
  for (const Case& c : kCases) {
    cir_mxtp_txer_rt_t* tx = cir_mxtp_txer_rt_create("tx.resp", zone_, 1000, 2000, &ops_);
    std::swap(tx, tx_);
    for (int i = 0; i < 10; ++i) {
      cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 100 + i);
      cir_mxtp_pkt_elem_t* d =
          cir_mxtp_pkt_strmdata_create(zone_, 1, svc_, 0, CIR_MXTP_STRMDATA_FLAG_RELIABLE, frame_, 0, 0);
      cir_mxtp_packet_attach_element(p, d);
      cir_mxtp_pkt_elem_release(d);
      // Renumbers 100 + i to 200 + i, the number the ACKs below name, and marks the packet as a
      // retransmission.
      cir_mxtp_packet_update_retrans(p, 200 + i);
      cir_mxtp_txer_rt_proc_send_packet(tx_, p, 1000);
      cir_mxtp_packet_release(p);
    }
    for (int i = 0; i < 10; ++i) {
      // The first `valid` ACKs carry no lateness, the rest 20, 30, 40 and so on. With six valid,
      // ACKs 6 to 9 carry 20, 30, 40 and 50.
      const uint64_t late = i < c.valid ? 0 : 20 + 10 * (i - c.valid);
      // Spreads the ACKs over 10008 ticks, from 2000 to 12008.
      Ack(200 + i, {}, 2000 + 1112 * i, CIR_MXTP_PKT_ACK_RCVD_INC_RETRANS_PKT, late);
    }
    EXPECT_EQ(10u, cir_mxtp_txer_rt_get_first_status(tx_).total);
    EXPECT_EQ(static_cast<uint64_t>(c.valid), cir_mxtp_txer_rt_get_first_status(tx_).valid);
    EXPECT_EQ(c.want_threshold, tx_->first.threshold) << c.valid;
    // Raising the threshold empties the running collection, while the status read above still
    // reports all ten.
    EXPECT_EQ(c.want_threshold == 50 ? 10u : 0u, tx_->first.collection.total);
    std::swap(tx, tx_);
    cir_mxtp_txer_rt_release(tx);
  }
}

TEST_F(MxtpTxerTest, SwitchingAcknowledgementsOff) {
  SendAll(1, 3, 10);
  // Must announce the switch with one element and drop the three packets in flight, since no ACK
  // will come for them.
  cir_mxtp_txer_rt_enable_ack(tx_, false);
  EXPECT_EQ((std::vector<uint32_t>{CIR_MXTP_PKT_ELEM_R_SWITCH_ACK_ALL_STRM}), sent_types_);
  EXPECT_EQ(0u, cir_mxtp_txer_rt_get_inflight(tx_));
  SendAll(4, 5, 11);
  EXPECT_EQ(0u, cir_mxtp_txer_rt_get_inflight(tx_));
  cir_mxtp_txer_rt_enable_ack(tx_, true);
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 6);  // nothing reliable in it
  cir_mxtp_txer_rt_proc_send_packet(tx_, p, 12);
  cir_mxtp_packet_release(p);
  SendAll(7, 7, 12);
  // Closing reports the packets still held. Just 7 is left: 4 and 5 were sent while
  // acknowledgements were off, and 6 carries nothing reliable.
  EXPECT_EQ(1u, cir_mxtp_txer_rt_proc_closing(tx_));
}

// The packets a reference expansion of the ACK's in-range runs acknowledges,
// among those sent.
std::set<uint64_t> ReferenceAcked(uint64_t largest, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                  uint64_t first_sent, uint64_t last_sent) {
  std::set<uint64_t> out;
  if (largest >= first_sent && largest <= last_sent) out.insert(largest);
  // Signed and wider than 64 bits, so a gap or run reaching below zero turns negative instead of
  // wrapping to a huge packet number.
  __int128 c = largest;
  for (auto& pr : pairs) {
    const __int128 hi = c - (static_cast<__int128>(pr.first) + 1);
    // A run of length 0 gives lo = hi + 1 and matches nothing, yet the position still moves down
    // by the gap.
    const __int128 lo = hi - pr.second + 1;
    // A run that would pass below 0 is dropped whole, and so is everything after it: largest 1199
    // with {0, 0xFFFFFFF0} leaves 1199 alone.
    if (lo < 0) break;
    // Loops over the sent numbers and not over the run, so a run near 2^32 costs no more than a
    // short one.
    for (uint64_t n = first_sent; n <= last_sent; ++n)
      if (n >= lo && n <= hi) out.insert(n);
    c = lo;
  }
  return out;
}

TEST_F(MxtpTxerTest, HostileAcksAcknowledgeExactlyTheirRuns) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  // The fixed seed gives the same random pairs on every run.
  std::mt19937 rng(60);
  Pairs thousands;
  // Steps down by two from 1199, so the odd numbers are acknowledged. The 601st pair would fall
  // below 0, and the rest must have no effect.
  for (int i = 0; i < 5000; ++i) thousands.emplace_back(1, 1);
  Pairs random;
  // About one run in five is near 2^32 long, which from 1150 reaches below 0 and ends the
  // expansion there.
  for (int i = 0; i < 3000; ++i) random.emplace_back(rng() % 7, rng() % 5 == 0 ? 0xFFFFFF00u + rng() % 256 : rng() % 9);
  // In the third row {2, 4} covers 1196 to 1193, {1190, 3} covers 2 to 0, and {0, 1} would start
  // at -1.
  struct Case {
    uint64_t largest;
    Pairs pairs;
  } const kCases[] = {
      {1199, {{0, 0xFFFFFFF0u}}},               // a range near 2^32
      {1199, {{3, 2}, {0xFFFFFFFEu, 5}}},       // a gap past 0
      {1199, {{2, 4}, {1190, 3}, {0, 1}}},      // a run reaching exactly 0, then one past it
      {1199, thousands},
      {1150, random},
  };
  for (const Case& c : kCases) {
    cir_mxtp_txer_rt_t* tx = cir_mxtp_txer_rt_create("tx.hostile", zone_, 1000, 2000, &ops_);
    std::swap(tx, tx_);
    SendAll(1000, 1199, 1);
    // Lost numbers in the windows too, so that the lookups walk them.
    retx_answer_ = CIR_MXTP_TXER_RETX_CANCELLED;
    cir_mxtp_txer_rt_proc_scheduled(tx_, 500);
    acked_.clear();
    const std::set<uint64_t> want = ReferenceAcked(c.largest, c.pairs, 1000, 1199);

    cir_mxtp_packet_t* p = cir_mxtp_packet_create(zone_, 1);
    cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(zone_, c.largest, 1, 0, 0);
    for (auto& pr : c.pairs) cir_mxtp_pkt_ack_add_gapack_pair(a, pr.first, pr.second);
    cir_mxtp_packet_attach_element(p, a);
    cir_mxtp_pkt_elem_release(a);
#ifdef MXTP_COUNTING_ALLOCATOR
    // The send list's own entries, without the packets they hold.
    const int64_t send_list_bytes = static_cast<int64_t>(cir_mxtp_txer_rt_get_inflight(tx_) * sizeof(osm_array_elem_t));
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    {
      // The hooks see allocations: a block of 4000 bytes raises the peak.
      std::vector<uint8_t> probe(4000);
      benchmark_sink = probe.data();
    }
    // Without this proof that the hooks count, a peak of zero would pass the limit below for the
    // wrong reason.
    EXPECT_GE(g_peak.load(), 4000);
    g_live = 0;
    g_peak = 0;
#endif
    cir_mxtp_txer_rt_proc_rcvd_packet(tx_, p, 600);
#ifdef MXTP_COUNTING_ALLOCATOR
    // Counting stops before the checks, whose own allocations would otherwise be added.
    g_counting = false;
    // The limit depends on the packets in flight and not on the number of pairs, so expanding the
    // ACK into a list would break it. Growth of acked_ inside the callback is counted too.
    EXPECT_LE(g_peak.load(), send_list_bytes) << c.pairs.size();
#endif
    cir_mxtp_packet_release(p);
    EXPECT_EQ(want, std::set<uint64_t>(acked_.begin(), acked_.end())) << c.pairs.size();
    // The set comparison hides repeats; equal sizes show that no packet was acknowledged twice.
    EXPECT_EQ(want.size(), acked_.size());
    EXPECT_EQ(200 - want.size(), cir_mxtp_txer_rt_get_inflight(tx_));
    std::swap(tx, tx_);
    cir_mxtp_txer_rt_release(tx);
    retx_answer_ = CIR_MXTP_TXER_RETX_NOT_RESENDABLE;
  }
}

#ifdef MXTP_COUNTING_ALLOCATOR
// A namespace-scope object, so its constructor installs the hooks during static initialization;
// they do nothing until g_counting is set.
struct InstallHooks {
  InstallHooks() { __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free); }
} const g_install_hooks;
#endif

}  // namespace
